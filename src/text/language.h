// Language prompts: the caller's language from Language.Ra, its .RAL prompt
// file, and texts by prompt number with built-in English defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos_file.h"
#include "text/counted_string.h"
#include "text/record_image.h"

namespace tamix {

struct TextState;

// One record of Language.Ra; record n (from 1) describes language n.
inline constexpr std::size_t LANGUAGE_RECORD_SIZE = 466;
using LanguageRecord = RecordImage<LANGUAGE_RECORD_SIZE>;

namespace language_record {
inline constexpr StringField<20> name{0};
inline constexpr StringField<60> ral_file_name{22};  // absolute or relative to the current directory
inline constexpr StringField<60> text_path{144};     // directory of the language's display files
}  // namespace language_record

// The prompt file used when neither the caller's language nor language 1 can be used.
inline constexpr std::string_view FALLBACK_LANGUAGE_FILE = "ENGLISH.RAL";

// Language.Ra and the .RAL files are only read, and nobody may change them
// while the door holds them.
inline constexpr std::uint8_t LANGUAGE_OPEN_MODE = platform::OPEN_READ | platform::SHARE_DENY_WRITE;

inline constexpr std::string_view LANGUAGE_FILE = "Language.Ra";

// True when the .RAL file `name` exists and can be opened as the door opens it.
bool ral_file_opens(std::string_view name);

// Opens the .RAL file current_language names for the rest of the run. The
// file passed ral_file_opens a moment ago, so failing to open it now is a
// run-time error. A file too short to hold its prompt count has no prompts.
void open_ral_file(TextState& text);

// The text of a prompt in the caller's language with its colour code, or the
// built-in default, or the empty text.
Text get_prompt(TextState& text, int number);

// Closes the .RAL file; afterwards every prompt is the built-in default.
void close_language(TextState& text);

// The built-in English text of a prompt; empty for a number without one.
std::string_view default_prompt(int number);

// The byte position a .RAL index word stands for: the stored word less its
// own high byte, in 16 bits (0100h is position 255).
std::uint16_t ral_position(std::uint16_t stored);

}  // namespace tamix
