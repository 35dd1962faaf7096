// Session-wide state owned by the prompts: the caller's language and its .RAL file.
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

    // Set once at start-up by init_text_helpers. There is no multitasker to
    // detect here, so the door never pauses for one.
    bool desqview_present = false;
    std::uint16_t desqview_version = 0;
};

}  // namespace tamix
