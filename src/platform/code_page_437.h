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

// What a UTF-8 terminal is sent for a byte: the UTF-8 bytes of its glyph
// (two or three) for the upper half; bytes below 128 are their own form
// (ASCII, and control bytes that act rather than show).
struct Utf8Form {
    std::uint8_t bytes[3] = {};
    std::uint8_t length = 0;  // last, so a copy of all four bytes puts the form first
};
Utf8Form cp437_utf8(std::uint8_t ch);
// The same for all 256 bytes at once, indexed by byte, for code that turns
// long texts.
const Utf8Form* cp437_utf8_forms();

}  // namespace tamix::platform
