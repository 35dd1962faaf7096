/*
 * Checks the writers for the prompt file and the language record file byte by byte. A prompt file
 * is a word count, one index word per prompt, then a colour byte and text for each;
 * ral_stored_position supplies words that ral_position can turn back into positions.
 */
#include "tools/language_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamix {
namespace {

// Compares positions, not words, because two words can mean the same place. The last one is
// 0xFF00, from word 0xFFFF less 0xFF.
TEST(RalStoredPosition, FindsTheWordForEveryAddressablePosition) {
    for (std::uint32_t position = 0; position <= 0xFF00; ++position) {
        const auto stored = ral_stored_position(position);
        ASSERT_TRUE(stored.has_value()) << position;
        ASSERT_EQ(ral_position(*stored), position);
    }
    EXPECT_FALSE(ral_stored_position(0xFF01).has_value());
    EXPECT_FALSE(ral_stored_position(0x10000).has_value());
}

TEST(RalFileBytes, LaysOutCountIndexColourAndText) {
    const std::vector<RalPrompt> prompts = {{0, "A"}, {3, "BC"}};
    // Two count bytes and two index words put the first prompt at 6; colour and "A" take 2 bytes,
    // so the next is at 8. The literal is split because "\x03BC" would read as one escape.
    const std::string expected(
        "\x02\x00\x06\x00\x08\x00\x00"
        "A\x03"
        "BC",
        11);
    EXPECT_EQ(ral_file_bytes(prompts), expected);
}

TEST(RalFileBytes, RefusesWhatTheFormatCannotHold) {
    EXPECT_FALSE(ral_file_bytes(std::vector<RalPrompt>{{0, std::string(256, 'x')}}).has_value());
    // 300 prompts of 255 bytes reach past the last addressable position.
    EXPECT_FALSE(ral_file_bytes(std::vector<RalPrompt>(300, {1, std::string(255, 'x')})).has_value());
}

TEST(LanguageFileBytes, RecordsAreConsecutiveFixedSizeImages) {
    const LanguageRecord records[] = {make_language_record("English", "C:\\RA\\ENGLISH.RAL", "C:\\RA\\TXT"),
                                      make_language_record("Deutsch", "GERMAN.RAL")};
    const std::string bytes = language_file_bytes(records);
    ASSERT_EQ(bytes.size(), 2 * LANGUAGE_RECORD_SIZE);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x07"
                                              "English"));
    EXPECT_EQ(bytes.substr(22, 18), std::string("\x11"
                                                "C:\\RA\\ENGLISH.RAL"));
    EXPECT_EQ(bytes.substr(144, 10), std::string("\x09"
                                                 "C:\\RA\\TXT"));
    EXPECT_EQ(bytes.substr(LANGUAGE_RECORD_SIZE, 8), std::string("\x07"
                                                                 "Deutsch"));
    // The omitted third argument leaves a zero length byte.
    EXPECT_EQ(bytes[LANGUAGE_RECORD_SIZE + 144], '\0');
}

}  // namespace
}  // namespace tamix
