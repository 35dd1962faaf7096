// Session-wide state owned by the prompts and display files subsystem.
#pragma once

#include <cstdint>

namespace tamix {

struct TextState {
    std::uint8_t current_language = 0;
};

}  // namespace tamix
