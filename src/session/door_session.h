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

// The door's session behind a hook's ConsoleSession: every console session
// the program runs is a door session.
inline DoorSession& door_session(ConsoleSession& session) { return static_cast<DoorSession&>(session); }

}  // namespace tamix
