// Session-wide state of the control-code expander and the display files.
#pragma once

#include <cstdint>

#include "text/counted_string.h"

namespace tamix {

// The expander's collections. Each runs while its text is not empty; the
// leading "x" of the last four only marks a collection as running.
struct ControlCodeState {
    CountedString<10> code_text;  // a back-quote code, starting with the back-quote
    bool k_pending = false;       // ^K seen: the next character selects
    bool f_pending = false;       // ^F seen: the next character selects
    CountedString<3> hex_colour_text;
    CountedString<4> prompt_number_text;
    CountedString<81> embedded_file_text;
    CountedString<81> embedded_command_text;
};

struct DisplayState {
    ControlCodeState codes;
    // The collections of text callers on other nodes may have written (the
    // node messages), kept apart from the door's own and dropped at its end.
    ControlCodeState untrusted_codes;
    bool display_busy = false;    // a top-level display file is being shown
    bool display_paging = false;  // the paging setting of the display started last
    // Displays running inside each other right now, and displays started from
    // inside the current top-level one; both bound what ^K ! can start.
    std::uint8_t display_depth = 0;
    std::uint16_t nested_displays = 0;
};

}  // namespace tamix
