// The C session behind a tk_session pointer, and the one way a C call runs
// the kit's procedures: no exception leaves it.
#pragma once

#include <memory>

#include "kit/kit_session.h"
#include "platform/termination_signals.h"

namespace tamix::platform {
class PosixPlatform;
}

// The machine (nullptr where the session runs on doubles) and the session.
struct tk_session {
    // The signals the session ends on, given back when it has gone; the
    // machine, which outlives the session that uses it.
    std::unique_ptr<tamix::platform::ScopedTerminationHandlers> signals;
    std::unique_ptr<tamix::platform::PosixPlatform> machine;
    std::unique_ptr<tamix::kit::KitSession> session;
};

namespace tamix::kit {

// Runs a call of a started session: TK_HANGUP once the session has ended
// (the end it meets now included, which is recorded and reported to the
// hang-up hook), TK_ERROR for anything else thrown. tk_user is brought up to
// date afterwards.
template <typename Call>
int guarded_call(tk_session* handle, Call&& call) {
    if (handle == nullptr || !handle->session) return TK_ERROR;
    KitSession& session = *handle->session;
    if (session.ended || !session.started) return session.ended ? TK_HANGUP : TK_ERROR;
    int result = TK_ERROR;
    try {
        result = call(session);
    } catch (const platform::ProgramEnd& end) {
        try {
            end_kit_session(session, end);
        } catch (...) {
            // A hang-up hook that throws changes nothing: the session has ended.
        }
        result = TK_HANGUP;
    } catch (...) {
        result = TK_ERROR;
    }
    refresh_user(session);
    // A call the door made from one of its hooks meanwhile may have met the end.
    return session.ended ? TK_HANGUP : result;
}

}  // namespace tamix::kit
