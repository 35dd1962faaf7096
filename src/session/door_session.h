// The one session-wide state of the door. Each member belongs to the
// subsystem named by its type; the others only read it. The layers below see
// only the part of it they may use: TerminalSession, then ConsoleSession.
#pragma once

#include "console/console_session.h"
#include "session/display_state.h"
#include "session/session_state.h"

namespace tamix {

struct DoorSession : ConsoleSession {
    SessionState session;
    DisplayState display;
};

// The session layer's one way to the door's session behind a hook's
// terminal or console session: every session the program runs is a door
// session.
inline DoorSession& door_session(TerminalSession& session) { return static_cast<DoorSession&>(session); }

}  // namespace tamix
