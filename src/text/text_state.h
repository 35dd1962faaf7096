// Session-wide state owned by the prompts and display files subsystem.
#pragma once

#include <cstdint>

namespace tamix {

struct TextState {
    std::uint8_t current_language = 0;

    // Set once at start-up by init_text_helpers. There is no multitasker to
    // detect here, so the door never pauses for one.
    bool desqview_present = false;
    std::uint16_t desqview_version = 0;
};

}  // namespace tamix
