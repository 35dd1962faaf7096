// The one session-wide state of the door. Each member belongs to the
// subsystem named by its type; the others only read it.
#pragma once

#include "console/console_state.h"
#include "platform/platform.h"
#include "platform/text_stream.h"
#include "serial/serial_state.h"
#include "session/display_state.h"
#include "session/exitinfo_record.h"
#include "session/session_state.h"
#include "session/system_config.h"
#include "terminal/terminal_state.h"
#include "text/text_state.h"

namespace tamix {

struct DoorSession {
    platform::Platform platform;
    platform::TextStream input;   // the program's standard input
    platform::TextStream output;  // the program's standard output

    ExitInfoRecord exitinfo;
    SystemConfig system_config;

    SessionState session;
    SerialState serial;
    TerminalState terminal;
    TextState text;
    ConsoleState console;
    DisplayState display;
};

}  // namespace tamix
