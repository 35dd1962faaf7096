// Session-wide state owned by the screen and terminal subsystem.
#pragma once

#include <cstdint>

#include "platform/text_stream.h"

namespace tamix {

struct TerminalState {
    bool ansi_enabled = false;
    bool avatar_enabled = false;
    std::uint8_t remote_attr = 7;
    std::uint8_t console_attr = 7;

    // door device: standard input and output as they were before it was bound
    platform::TextStream saved_input;
    platform::TextStream local_console;
};

}  // namespace tamix
