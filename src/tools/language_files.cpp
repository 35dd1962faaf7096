/*
 * Turns language records and prompt texts into the byte images of the language files, leaving the
 * writing to the caller. ral_file_bytes reserves the count and index words first, then appends
 * each prompt and fills in its index word, which ral_stored_position works out as the inverse of
 * ral_position.
 */
#include "tools/language_files.h"

namespace tamix {

LanguageRecord make_language_record(std::string_view name, std::string_view ral_file_name, std::string_view text_path) {
    LanguageRecord record;
    record.set(language_record::name, name);
    record.set(language_record::ral_file_name, ral_file_name);
    record.set(language_record::text_path, text_path);
    return record;
}

std::string language_file_bytes(std::span<const LanguageRecord> records) {
    std::string bytes;
    bytes.reserve(records.size() * LANGUAGE_RECORD_SIZE);
    for (const LanguageRecord& record : records) {
        bytes.append(reinterpret_cast<const char*>(record.data()), LANGUAGE_RECORD_SIZE);
    }
    return bytes;
}

std::optional<std::uint16_t> ral_stored_position(std::uint32_t position) {
    // A word w stands for w - (w >> 8), so w = position + (w >> 8). Settling
    // that from w = position upwards finds the smallest such word; the high
    // byte grows by at most one a round.
    std::uint32_t word = position;
    // Position 1000 gives 1000 + 3 = 1003 in the first round and stays there, since 1003 >> 8 is
    // still 3.
    for (int round = 0; round < 4; ++round) word = position + (word >> 8);
    if (word > 0xFFFF || ral_position(static_cast<std::uint16_t>(word)) != position) return std::nullopt;
    return static_cast<std::uint16_t>(word);
}

std::optional<std::string> ral_file_bytes(std::span<const RalPrompt> prompts) {
    if (prompts.size() > 0xFFFE) return std::nullopt;
    const auto count = static_cast<std::uint16_t>(prompts.size());
    // Room for the count and one word per prompt: with two prompts, the first one starts at byte
    // 6.
    std::string bytes(2u * (count + 1u), '\0');
    const auto put_word = [&bytes](std::size_t at, std::uint16_t word) {
        // Words are stored low byte first.
        bytes[at] = static_cast<char>(word & 0xFF);
        bytes[at + 1] = static_cast<char>(word >> 8);
    };
    put_word(0, count);
    for (std::size_t k = 0; k < prompts.size(); ++k) {
        const RalPrompt& prompt = prompts[k];
        if (prompt.text.size() > 255) return std::nullopt;
        // The current size is where this prompt will start, so it must be taken before the prompt
        // is appended.
        const auto stored = ral_stored_position(static_cast<std::uint32_t>(bytes.size()));
        if (!stored) return std::nullopt;
        put_word(2 * (k + 1), *stored);
        bytes += static_cast<char>(prompt.colour);
        bytes += prompt.text;
    }
    return bytes;
}

}  // namespace tamix
