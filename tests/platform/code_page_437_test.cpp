/*
 * Checks the mapping between PC bytes and Unicode in both directions: the UTF-8 bytes that
 * cp437_utf8 gives for sample bytes, and the way back from a code point to its byte for the upper
 * half. On the way back 0 means that the character has no upper-half byte.
 */
#include "platform/code_page_437.h"

#include <gtest/gtest.h>

#include <string>

namespace tamix::platform {
namespace {

// Takes the length from the form, so the bytes need no terminator behind them.
std::string utf8_of(std::uint8_t ch) {
    const Utf8Form form = cp437_utf8(ch);
    return std::string(reinterpret_cast<const char*>(form.bytes), form.length);
}

TEST(CodePage437, UpperHalfGlyphsHaveTheirUtf8Forms) {
    const struct {
        const char* name;
        std::uint8_t ch;
        const char* utf8;
    } cases[] = {{"letter", 'A', "A"},
                 {"control byte", 0x07, "\x07"},
                 {"u umlaut", 0x81, "\xc3\xbc"},
                 {"cent", 0x9b, "\xc2\xa2"},
                 {"light shade", 0xb0, "\xe2\x96\x91"},
                 {"horizontal line", 0xc4, "\xe2\x94\x80"},
                 {"full block", 0xdb, "\xe2\x96\x88"},
                 {"sharp s", 0xe1, "\xc3\x9f"},
                 {"pi", 0xe3, "\xcf\x80"},
                 {"square", 0xfe, "\xe2\x96\xa0"},
                 {"no-break space", 0xff, "\xc2\xa0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_of(c.ch), c.utf8);
    }
}

TEST(CodePage437, EveryUpperHalfGlyphLeadsBackToItsByte) {
    // Counts in an int because a uint8_t would wrap from 255 to 0 and never end the loop. Two
    // bytes sharing one code point would fail here, since only one of them could come back.
    for (int b = 128; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(byte)), byte) << b;
    }
}

TEST(CodePage437, CharactersWithoutAnUpperHalfByteGiveNone) {
    // ASCII is its own byte; a control-range glyph typed must not become a
    // control byte; the euro sign and CJK have no PC byte at all.
    for (const char32_t c : {U'A', U'\0', U'\u263A', U'\u2302', U'\u20AC', U'\u4E2D', U'\U0001F600'})
        EXPECT_EQ(cp437_from_unicode(c), 0) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace tamix::platform
