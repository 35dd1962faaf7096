// Code page 437, the PC's character set, and the Unicode glyph of each of
// its bytes: the one table behind every place that shows PC text on a
// Unicode terminal or turns Unicode typed somewhere back into PC bytes.
#pragma once

#include <cstdint>

namespace tamix::platform {

// The glyph the PC shows for a byte, the control range included.
char32_t cp437_to_unicode(std::uint8_t ch);

// The byte 128-255 whose glyph is `ch`; 0 when there is none. ASCII code
// points give 0 too: they are their own bytes, and a glyph of the control
// range typed somewhere must not turn into a control byte.
std::uint8_t cp437_from_unicode(char32_t ch);

// The UTF-8 bytes of one byte's glyph (one to three of them).
struct Utf8Form {
    std::uint8_t length = 0;
    std::uint8_t bytes[3] = {};
};
Utf8Form cp437_utf8(std::uint8_t ch);

}  // namespace tamix::platform
