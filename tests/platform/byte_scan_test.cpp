#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace tamix::platform {
namespace {

ByteStops stops_of(std::string_view bytes) {
    ByteStops stops;
    for (const char b : bytes) stops.add(static_cast<std::uint8_t>(b));
    return stops;
}

// The plain answer: the first byte the table holds.
std::size_t first_stop(std::string_view text, const ByteStops& stops) {
    std::size_t i = 0;
    while (i < text.size() && !stops[static_cast<std::uint8_t>(text[i])]) ++i;
    return i;
}

TEST(ByteScan, ARunEndsAtTheFirstStopWhereverItLiesInAWord) {
    const std::string line = "The quick brown fox jumps over the lazy dog, twice over";
    const struct {
        const char* name;
        std::string text;
        std::size_t run;
    } cases[] = {
        {"empty", "", 0},
        {"no stop", line, line.size()},
        {"stop first", "\x0b" + line, 0},
        {"stop in the first word", "abc\x01" + line, 3},
        {"stop at a word's last byte", "abcdefg\x16" + line, 7},
        {"stop in a later word", line + "\x19x", line.size()},
        {"the byte above 20h", "costs `10", 6},
        {"stop in the tail", "abcdefgh\x0c", 8},
        {"bytes that are no stops but flag a word", "\x1b[0m\x1e\x1f\x7f\xff" + line + "`", 8 + line.size()},
        {"high bytes only", std::string(20, '\xc4') + "\x06", 20},
        {"control bytes that are no stops before a stop in one word", std::string("a\x1b\x1b\x00\x1e\x0b", 6) + line,
         5},
        {"a stop right after a word of control bytes", std::string("\x1b\x1c\x1d\x1e\x1f\x00\x02\x03`", 9), 8}};
    const ByteStops stops = stops_of("`\x01\x06\x07\x0b\x0c\x16\x17\x18\x19\x1a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_before_stop(c.text, stops), c.run);
    }
}

TEST(ByteScan, EveryByteAsAStopAtEveryPlaceIsFound) {
    // Stops below 20h with one above (with and without the line ends), and
    // a table with two above 20h, which is scanned byte by byte.
    for (const std::string_view set :
         {std::string_view("\r\n\x1a"), std::string_view("\r`\x01"), std::string_view("`\x01\x1a"),
          std::string_view("\n\x0b"), std::string_view("\x80\xff\x07")}) {
        const ByteStops stops = stops_of(set);
        for (int b = 0; b < 256; ++b) {
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, 'a');
                text[at] = static_cast<char>(b);
                SCOPED_TRACE(std::to_string(b) + " at " + std::to_string(at));
                ASSERT_EQ(run_before_stop(text, stops), first_stop(text, stops));
            }
        }
    }
}

TEST(ByteScan, AStopBehindBytesThatOnlyLookLikeOnesIsFoundInLongText) {
    // Bytes below 20h that are no stops, and the byte above 20h, scattered
    // over several blocks of the scan before and after the stop.
    const ByteStops stops = stops_of("\r\n\a\b");
    for (std::size_t at = 0; at < 70; ++at) {
        for (const char noise : {'\x1b', '\x00', '\x1f'}) {
            std::string text(70, 'x');
            for (std::size_t i = 1; i < text.size(); i += 5) text[i] = noise;
            text[at] = '\n';
            SCOPED_TRACE(std::to_string(at) + " after " + std::to_string(static_cast<int>(noise)));
            ASSERT_EQ(run_before_stop(text, stops), first_stop(text, stops));
        }
    }
}

}  // namespace
}  // namespace tamix::platform
