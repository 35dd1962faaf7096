// Session-wide state owned by the screen and terminal subsystem.
#pragma once

#include <cstdint>

namespace tamix {

struct TerminalState {
    bool ansi_enabled = false;
    bool avatar_enabled = false;
    std::uint8_t remote_attr = 7;
    std::uint8_t console_attr = 7;
};

}  // namespace tamix
