// What the terminal code works on: the machine's services, the standard
// streams, the caller's record, and the states of the layers up to the
// terminal. The console's session extends it, the door's session extends
// that; terminal code sees nothing above.
#pragma once

#include "platform/platform.h"
#include "platform/text_stream.h"
#include "serial/serial_state.h"
#include "terminal/terminal_state.h"
#include "text/exitinfo_record.h"
#include "text/text_state.h"

namespace tamix {

struct TerminalSession {
    platform::Platform platform;
    platform::TextStream input;   // the program's standard input
    platform::TextStream output;  // the program's standard output

    // The caller's record: the session reads and writes it, the lower layers
    // read it (the terminal its status page) and the console keeps its time.
    ExitInfoRecord exitinfo;

    SerialState serial;
    TextState text;
    TerminalState terminal;
};

}  // namespace tamix
