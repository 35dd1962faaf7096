// What the sysop console's code works on: the terminal's session, the BBS
// configuration and the console's own state. The door's session extends it.
#pragma once

#include "console/console_state.h"
#include "terminal/terminal_session.h"
#include "text/system_config.h"

namespace tamix {

struct ConsoleSession : TerminalSession {
    SystemConfig system_config;
    ConsoleState console;
};

// The console's way from the terminal's view of the session (in a hook the
// console installed) to its own.
inline ConsoleSession& console_session(TerminalSession& session) { return static_cast<ConsoleSession&>(session); }

}  // namespace tamix
