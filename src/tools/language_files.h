// Builders for the language files a BBS keeps: Language.Ra records and .RAL
// prompt files, as byte images ready to be written. Used by the sample-BBS
// tool and by tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/language.h"

namespace tamix {

// One Language.Ra record; the bytes no field names are zero.
LanguageRecord make_language_record(std::string_view name, std::string_view ral_file_name,
                                    std::string_view text_path = {});

// The bytes of Language.Ra: the records in order, language 1 first.
std::string language_file_bytes(std::span<const LanguageRecord> records);

struct RalPrompt {
    std::uint8_t colour = 0;  // 0: no colour
    std::string text;         // CP437, at most 255 bytes; may end in filler bytes 0 and 255
};

// The bytes of a .RAL file holding prompts 1..n in order: the prompt count,
// one stored index word per prompt, then each prompt's colour byte and text.
// Nothing when a text is longer than 255 bytes or the prompts reach past the
// positions an index word can address.
std::optional<std::string> ral_file_bytes(std::span<const RalPrompt> prompts);

// The index word that stands for a byte position (the smallest one when two
// do); nothing for a position above the largest one a word can address.
std::optional<std::uint16_t> ral_stored_position(std::uint32_t position);

}  // namespace tamix
