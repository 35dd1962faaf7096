#include "text/language.h"

#include <gtest/gtest.h>

namespace tamix {
namespace {

// ---- Index words ------------------------------------------------------------

TEST(RalPosition, StoredWordLessItsHighByte) {
    struct Case {
        std::uint16_t stored;
        std::uint16_t position;
    };
    const Case cases[] = {
        {0x0000, 0},   {0x0006, 6},   {0x00FF, 255},    {0x0100, 255},
        {0x0101, 256}, {0x0200, 510}, {0x1234, 0x1222}, {0xFFFF, 0xFF00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ral_position(c.stored), c.position) << "stored " << c.stored;
    }
}

}  // namespace
}  // namespace tamix
