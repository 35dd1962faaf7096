// Session-wide state owned by the prompts and display files subsystem.
#pragma once

#include <cstdint>

#include "platform/dos_file.h"
#include "text/counted_string.h"
#include "text/language.h"

namespace tamix {

struct TextState {
    // language prompts
    LanguageRecord current_language;  // the chosen Language.Ra record; zero bytes until one is read
    platform::DosFile ral_file;       // open while prompt_count is not 0
    std::uint16_t prompt_count = 0;   // 0: every prompt is the built-in default
    CountedString<80> fallback_language_file = FALLBACK_LANGUAGE_FILE;
};

}  // namespace tamix
