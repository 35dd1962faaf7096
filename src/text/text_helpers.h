// Text and number routines used all over the door: number and text
// conversion, padding, blank stripping, upper-casing, dates and times, and the
// direct write into the local screen buffer.
//
// Every result is a Text (at most 255 characters); a longer result is cut at
// that capacity by the type itself. Inputs are taken by value or as views and
// never changed. Only the date and time routines and video_write_at take
// services (the clock, the prompts, the screen buffer); the rest are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text/counted_string.h"

namespace tamix {

struct TextState;
namespace platform {
class Clock;
struct ScreenMemory;
}  // namespace platform

// What time_text returns: "HH:MM:SS.hh" at most, within 15 characters.
using TimeText = CountedString<15>;

// ---- Number and text conversion -------------------------------------------

// Decimal digits, no sign, no padding; "0" for zero and every negative value.
Text long_to_text(std::int32_t value);

// The whole-number syntax with failure told apart from 0: optional leading
// spaces, an optional "+" or "-", then decimal digits or "$" and hexadecimal
// digits (either case), and nothing after them, not even a blank. A decimal
// number must fit a signed 32-bit value; a hexadecimal one is a 32-bit
// pattern ("$FFFFFFFF" is -1) with the sign applied after it. Anything else,
// an overflow included, gives no value.
std::optional<std::int32_t> parse_long(std::string_view text);

// parse_long of the text with its blanks stripped; anything that is not a
// number reads as 0.
std::int32_t text_to_long(std::string_view text);

// Two upper-case hexadecimal digits, high nibble first.
Text byte_to_hex(std::uint8_t value);

// Hexadecimal digits (either case) taken left to right in 8 bits, so only the
// last two survive; every other character is skipped. "" gives 0.
std::uint8_t hex_to_byte(std::string_view text);

// The characters before the first zero byte, at most 255. The pointer form
// reads no further than the zero byte or the 255th byte, whichever comes
// first; the span form also stops at the end of the array.
Text zstring_to_text(const char* zstring);
Text zstring_to_text(std::span<const char> array);

// Eight characters, the k-th "X" when bit k-1 is set, else "-".
Text flags_to_text(std::uint8_t flags);

// ---- Shaping ---------------------------------------------------------------

// count copies of ch; a count of 0 or less gives "", more than 255 is cut.
Text repeat_char(char ch, int count);

// Right-justifies text by putting fill characters in front until it is width
// long; a text already that long or longer comes back unchanged, never cut.
Text pad_left(std::string_view text, int width, char fill);
Text pad_left_blank(std::string_view text, int width);

// Left-justifies text by appending fill characters until it is width long;
// never cuts.
Text pad_right(std::string_view text, int width, char fill);
Text pad_right_blank(std::string_view text, int width);

// Blank characters are exactly the bytes 0, 9, 32 and 255.
bool is_blank_char(char ch);
Text strip_leading_blanks(std::string_view text);
Text strip_trailing_blanks(std::string_view text);
Text strip_blanks(std::string_view text);

// "a".."z" and the CP437 letters ü é ä å ç æ ö ñ to their capitals; every
// other byte unchanged.
char upcase_char(char ch);

// The back-quote codes' grammar (after upcase_char): the letters that name a
// code, and the characters of its arguments up to and with the closing colon.
constexpr bool back_quote_code_letter(char u) {
    return (u >= 'A' && u <= 'H') || u == 'L' || u == 'S' || u == 'X' || u == 'Y';
}
constexpr bool back_quote_argument_char(char u) {
    return u == '+' || u == ',' || u == '-' || (u >= '0' && u <= '9') || u == ':';
}
Text upcase_text(std::string_view text);

// The last character; the character 0 for an empty text.
char last_char(std::string_view text);

// Blanks stripped, then "\" appended unless the text is empty or already
// ends in ":" or "\".
Text add_backslash(std::string_view directory);

// ---- Date and time ---------------------------------------------------------

// Today as "MM-DD-YY" from the platform clock.
Text today_text(platform::Clock& clock);

// Now as "HH:MM", then ":SS" and ".hh" (hundredths) when asked for.
TimeText time_text(platform::Clock& clock, bool with_seconds, bool with_hundredths);

// A date "MM-DD-YY" (only its first 8 characters count) in one of four
// layouts: 1 "DD-MM-YY ", 2 "MM-DD-YY ", 3 "YY-MM-DD ", 4 "DD-Mmm-YY" with the
// month name from the caller's language (`text`'s prompts). Format 0 is the
// caller's own date_format, `caller_format`; anything outside 1..4 then
// becomes 4. A month outside 1..12, a
// day outside 1..31 or a year above 99 gives "Invalid  ".
Text format_date(TextState& text, std::uint8_t caller_format, std::string_view date, std::uint8_t format);

// ---- Screen ----------------------------------------------------------------

// Writes text into the local screen buffer at column 0..79, row 0..24 (both
// counted from 0), each character with attribute `attr`,
// without moving the cursor; the text is cut at the right screen edge. A row
// above 24 (or below 0) is run-time error 255. A column outside 0..79 writes
// nothing.
// Without a screen buffer nothing is written (the row is still checked).
void video_write_at(platform::ScreenMemory* screen, std::uint8_t attr, int column, int row, std::string_view text);

// ---- Start-up ---------------------------------------------------------------

// Runs once when the program starts, before the door session: there is no
// multitasker to ask on this platform, and direct screen writes go to the
// platform's screen buffer.
void init_text_helpers(TextState& text);

}  // namespace tamix
