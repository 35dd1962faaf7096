/*
 * Checks that ral_position turns a stored index word into a position by subtracting the word's
 * high byte: 0x1234 - 0x12 = 0x1222. Two words can therefore share a position, as 0x00FF and
 * 0x0100 both give 255.
 */
#include "text/language.h"

#include <gtest/gtest.h>

namespace tamix {
namespace {

// ---- Index words ------------------------------------------------------------

TEST(RalPosition, StoredWordLessItsHighByte) {
    struct Case {
        const char* name;
        std::uint16_t stored;
        std::uint16_t position;
    };
    const Case cases[] = {
        {"zero", 0x0000, 0},          {"small", 0x0006, 6},        {"high byte 0", 0x00FF, 255},
        {"high byte 1", 0x0100, 255}, {"0x0101", 0x0101, 256},     {"high byte 2", 0x0200, 510},
        {"0x1234", 0x1234, 0x1222},   {"highest", 0xFFFF, 0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ral_position(c.stored), c.position);
    }
}

}  // namespace
}  // namespace tamix
