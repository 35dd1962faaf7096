// The door's hooks behind the console's: the time and idle hooks called
// through trampolines that find the kit's session, the hang-up hook kept
// for the end.
#include "console/input_poll.h"
#include "kit/kit_session.h"
#include "platform/program_end.h"

namespace tamix::kit {

namespace {

void time_trampoline(ConsoleSession& console, std::uint16_t minutes_left) {
    KitSession& session = kit_session(console);
    if (session.hooks.time(session.handle, minutes_left, session.hooks.time_data) != 0) platform::end_program(0);
}

bool idle_trampoline(ConsoleSession& console, std::uint16_t idle_minutes) {
    KitSession& session = kit_session(console);
    return session.hooks.idle(session.handle, idle_minutes, session.hooks.idle_data) != 0;
}

}  // namespace

void set_kit_time_hook(KitSession& session, tk_time_hook hook, void* data) {
    session.hooks.time = hook;
    session.hooks.time_data = data;
    set_time_hooks(session, hook != nullptr ? time_trampoline : default_time_hook, session.console.idle_hook);
}

void set_kit_idle_hook(KitSession& session, tk_idle_hook hook, void* data) {
    session.hooks.idle = hook;
    session.hooks.idle_data = data;
    set_time_hooks(session, session.console.time_hook, hook != nullptr ? idle_trampoline : default_idle_hook);
}

void set_kit_hangup_hook(KitSession& session, tk_hangup_hook hook, void* data) {
    session.hooks.hangup = hook;
    session.hooks.hangup_data = data;
}

}  // namespace tamix::kit
