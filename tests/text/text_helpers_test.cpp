/*
 * Pins down the exact results of the text helpers: number and hex conversion, zero-terminated
 * strings, padding and stripping, upper case, dates and times, and direct writes to screen memory.
 * Most tests run a table of named cases through one helper, with SCOPED_TRACE naming the case that
 * fails. Text results hold at most 255 characters, so many tables include an input that would pass
 * that limit. The date and screen tests share a fixture that supplies a settable clock, a screen
 * buffer and a small session record.
 */
#include "text/text_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local/screen_memory.h"
#include "platform/program_end.h"
#include "testing/test_clock.h"
#include "text/exitinfo_record.h"
#include "text/text_state.h"

namespace tamix {
namespace {

using namespace std::string_literals;

// A text from raw bytes, so cases can hold zero bytes and CP437 letters.
std::string bytes(std::initializer_list<int> values) {
    // Each value must fit in a byte. Values above 127 keep their bit pattern in the cast, even
    // where char is signed and the result is negative.
    std::string s;
    for (const int v : values) s += static_cast<char>(v);
    return s;
}

// Serves as binary input: it starts with a zero byte and ends with 255, and holds digits, signs
// and letters in between.
std::string all_256_bytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

// ---- long_to_text / text_to_long -------------------------------------------

TEST(LongToText, DigitsWithoutSignOrPadding) {
    struct Case {
        const char* name;
        std::int32_t value;
        std::string_view expected;
    };
    // Negative values collapse to "0", so the text does not tell them from a real zero.
    const Case cases[] = {
        {"zero", 0, "0"},      {"negative shows as zero", -5, "0"}, {"lowest value shows as zero", INT32_MIN, "0"},
        {"one digit", 7, "7"}, {"inner zeros kept", 1005, "1005"},  {"highest value", INT32_MAX, "2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(long_to_text(c.value).view(), c.expected);
    }
}

// Blanks are dropped from both ends, then an optional sign, an optional $ and at least one digit
// must fill the rest. A text that breaks this gives 0, the same result as a real zero; parse_long
// is the call that tells them apart.
TEST(TextToLong, AcceptsOnlyTheWholeNumberSyntax) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t expected;
    };
    // Decimal input must fit the signed range, but hex input is read as a 32-bit pattern and the
    // sign is applied afterwards: $FFFFFFFF is -1, so -$FFFFFFFF is 1. Leading zeros do not count
    // towards overflow, which is why 22 decimal digits can still give 42.
    const Case cases[] = {
        {"plain", "42", 42},
        {"blanks around", " 42 ", 42},
        {"tab, zero byte and 255 around", bytes({9, 0, '4', '2', 255, 0}), 42},
        {"plus sign", "+17", 17},
        {"minus sign", "-7", -7},
        {"leading zeros", "0000000000000000000042", 42},
        {"negative zero", "-0", 0},
        {"highest decimal", "2147483647", INT32_MAX},
        {"lowest decimal", "-2147483648", INT32_MIN},
        {"decimal one above highest", "2147483648", 0},
        {"decimal one below lowest", "-2147483649", 0},
        {"decimal far too big", "99999999999999999999999", 0},
        {"hex upper case", "$1F", 31},
        {"hex lower case", "$1f", 31},
        {"hex with sign", "-$1F", -31},
        {"hex highest pattern is -1", "$FFFFFFFF", -1},
        {"hex sign applied after pattern", "-$FFFFFFFF", 1},
        {"hex top bit", "$80000000", INT32_MIN},
        {"hex leading zeros", "$000000000000FF", 255},
        {"hex beyond 32 bits", "$100000000", 0},
        {"hex beyond 32 bits, low bits set", "$123456789", 0},
        {"hex digits without $", "1F", 0},
        {"trailing letter", "12a", 0},
        {"empty", "", 0},
        {"only blanks", "   ", 0},
        {"lone minus", "-", 0},
        {"lone plus", "+", 0},
        {"lone dollar", "$", 0},
        {"sign then lone dollar", "-$", 0},
        {"two signs", "--5", 0},
        {"sign after dollar", "$-5", 0},
        {"blank inside", "1 2", 0},
        {"blank after sign", "- 5", 0},
        {"decimal point", "1.5", 0},
        {"binary garbage", all_256_bytes(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_to_long(c.text), c.expected);
    }
}

// This parser is stricter about blanks than text_to_long: spaces before the number are skipped,
// but a leading tab or a trailing space makes it fail. Failure is nullopt, so a valid "0" stays
// distinct from an empty text.
TEST(ParseLong, TellsFailureFromZero) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int32_t> expected;
    };
    // For "-$80000000" the pattern is already the lowest value, and negating it in 32 bits wraps
    // back to itself.
    const Case cases[] = {
        {"zero", "0", 0},
        {"negative zero", "-0", 0},
        {"hex zero", "$0", 0},
        {"leading spaces skipped", "   7", 7},
        {"trailing space fails", "7 ", std::nullopt},
        {"leading tab fails", "\t7", std::nullopt},
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"lone sign", "-", std::nullopt},
        {"lone dollar", "$", std::nullopt},
        {"hex pattern with sign", "-$FFFFFFFF", 1},
        {"hex lowest value negated wraps", "-$80000000", INT32_MIN},
        {"lowest decimal", "-2147483648", INT32_MIN},
        {"decimal overflow", "2147483648", std::nullopt},
        {"trailing letter", "12a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_long(c.text), c.expected);
    }
}

// The round trip holds for zero and above. A negative value would not survive it, because
// long_to_text writes it as "0". 65535 and 65536 sit on either side of the 16-bit limit.
TEST(TextToLong, ReadsBackEveryLongToTextResult) {
    for (const std::int32_t v : {0, 1, 9, 10, 65535, 65536, 123456789, INT32_MAX}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(text_to_long(long_to_text(v)), v);
    }
}

// ---- hexadecimal -----------------------------------------------------------

TEST(ByteToHex, TwoUpperCaseDigitsHighNibbleFirst) {
    EXPECT_EQ(byte_to_hex(0).view(), "00");
    EXPECT_EQ(byte_to_hex(10).view(), "0A");
    EXPECT_EQ(byte_to_hex(0xA5).view(), "A5");
    EXPECT_EQ(byte_to_hex(0xFF).view(), "FF");
}

// Runs through all 256 values, so a swapped nibble or a wrong letter digit shows up here even if
// the four samples above miss it.
TEST(ByteToHex, HexToByteReadsEveryValueBack) {
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(hex_to_byte(byte_to_hex(static_cast<std::uint8_t>(v))), v);
    }
}

// There is no error result: characters that are not hex digits are passed over, and a text without
// digits gives 0. Each digit shifts the earlier ones up by four bits within a byte, so "123" goes
// 0x01, 0x12, 0x23 and the first digit falls out.
TEST(HexToByte, SkipsNonDigitsAndKeepsTheLastTwoDigits) {
    struct Case {
        const char* name;
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"one digit", "F", 15},
        {"leading zero", "0F", 15},
        {"lower case", "1f", 31},
        {"other characters skipped", "x7z", 7},
        {"three digits keep the last two", "123", 0x23},
        {"1FF", "1FF", 255},
        {"letters beyond F skipped", "GHZ", 0},
        {"dollar and blanks skipped", " $A0 ", 0xA0},
        {"binary bytes", all_256_bytes(), 0xEF},  // last hex digits in byte order: ...'e','f'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_to_byte(c.text), c.expected);
    }
}

// ---- zstring_to_text / flags_to_text ----------------------------------------

TEST(ZstringToText, StopsAtZeroOr255Characters) {
    EXPECT_EQ(zstring_to_text("abc").view(), "abc");
    EXPECT_EQ(zstring_to_text("").view(), "");
    EXPECT_EQ(zstring_to_text(static_cast<const char*>(nullptr)).view(), "");

    // The letters after the inner zero must not appear in the result.
    const char inner_zero[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    EXPECT_EQ(zstring_to_text(inner_zero).view(), "ab");

    // No zero among the first 255 bytes: exactly those 255 come back, and
    // nothing behind them is read (ASan watches the end of the array).
    std::array<char, 255> full{};
    // The array is filled to its last byte, leaving no room for a terminator; the 255-character
    // limit is what ends the scan.
    full.fill('q');
    EXPECT_EQ(zstring_to_text(full.data()).view(), std::string(255, 'q'));
    std::array<char, 300> longer{};
    longer.fill('r');
    EXPECT_EQ(zstring_to_text(longer.data()).view(), std::string(255, 'r'));
}

// A span carries its own length, so four letters without a zero are valid input and end at the
// array's edge. The 255 limit still applies to a longer span: 400 bytes give 255.
TEST(ZstringToText, ArrayFormStopsAtItsEnd) {
    const std::array<char, 4> no_zero = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(zstring_to_text(std::span<const char>(no_zero)).view(), "wxyz");
    EXPECT_EQ(zstring_to_text(std::span<const char>()).view(), "");
    std::array<char, 400> big{};
    big.fill('s');
    EXPECT_EQ(zstring_to_text(std::span<const char>(big)).size(), 255u);
}

// Bit 0 is the leftmost character, the reverse of how a binary number is written. 0x5A has bits 1,
// 3, 4 and 6 set, which gives "-X-XX-X-".
TEST(FlagsToText, OneCharacterPerBitLowestFirst) {
    struct Case {
        const char* name;
        int flags;
        std::string_view expected;
    };
    const Case cases[] = {
        {"none", 0, "--------"},      {"lowest", 1, "X-------"}, {"two", 5, "X-X-----"},
        {"highest", 128, "-------X"}, {"all", 255, "XXXXXXXX"},  {"alternating", 0x5A, "-X-XX-X-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flags_to_text(static_cast<std::uint8_t>(c.flags)).view(), c.expected);
    }
}

// ---- shaping -----------------------------------------------------------------

TEST(RepeatChar, CountCopiesCutAtCapacity) {
    // A negative count is treated like zero and must not turn into a huge unsigned length.
    EXPECT_EQ(repeat_char('*', 0).view(), "");
    EXPECT_EQ(repeat_char('*', -3).view(), "");
    EXPECT_EQ(repeat_char('*', 3).view(), "***");
    // 255 copies are exactly the capacity; the 1000 below are cut to the same length.
    EXPECT_EQ(repeat_char('\xC4', 255).view(), std::string(255, '\xC4'));
    EXPECT_EQ(repeat_char('-', 1000).view(), std::string(255, '-'));
}

// A width at or below the text's length leaves the text as it is, so zero and negative widths need
// no special handling by callers. The one cut comes from the result's own capacity: 300 characters
// end up as 255 even though the width is 10.
TEST(Padding, FillsToWidthAndNeverCuts) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        char fill;
        std::string left;
        std::string right;
    };
    // The s suffix on the zero-fill results keeps their zero bytes; a plain literal would end at
    // the first one. In the case with width 400 the fill stops at 255 in total: 253 fill
    // characters plus the two of "ab".
    const Case cases[] = {
        {"one digit to two", "7", 2, '0', "07", "70"},
        {"already longer", "123", 2, '0', "123", "123"},
        {"exactly width", "12", 2, '0', "12", "12"},
        {"width zero", "abc", 0, '.', "abc", "abc"},
        {"negative width", "abc", -4, '.', "abc", "abc"},
        {"empty text", "", 3, '.', "...", "..."},
        {"zero byte fill", "a", 2, '\0', "\0a"s, "a\0"s},
        {"width beyond capacity stops at 255", "ab", 400, '#', std::string(253, '#') + "ab",
         "ab" + std::string(253, '#')},
        {"huge text cut at capacity", std::string(300, 'z'), 10, '#', std::string(255, 'z'), std::string(255, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pad_left(c.text, c.width, c.fill).str(), c.left);
        EXPECT_EQ(pad_right(c.text, c.width, c.fill).str(), c.right);
    }
    EXPECT_EQ(pad_left_blank("ab", 5).view(), "   ab");
    EXPECT_EQ(pad_right_blank("ab", 5).view(), "ab   ");
}

// Blank means the bytes 0, 9, 32 and 255 here, not the C library's idea of white space: carriage
// return, line feed and 1Ah are kept. Blanks between other characters are kept too, so the byte
// 255 inside a word survives.
TEST(Stripping, RemovesExactlyTheFourBlankBytes) {
    const std::string blanks = bytes({0, 9, 32, 255});
    struct Case {
        const char* name;
        std::string text;
        std::string leading;   // strip_leading_blanks
        std::string trailing;  // strip_trailing_blanks
        std::string both;      // strip_blanks
    };
    const Case cases[] = {
        {"empty", "", "", "", ""},
        {"no blanks", "a b", "a b", "a b", "a b"},
        {"spaces", "  a b  ", "a b  ", "  a b", "a b"},
        {"every blank kind", blanks + "x" + blanks, "x" + blanks, blanks + "x", "x"},
        {"other control bytes stay", "\r\nx\x1A", "\r\nx\x1A", "\r\nx\x1A", "\r\nx\x1A"},
        {"non-breaking 255 among letters", bytes({'a', 255, 'b'}), bytes({'a', 255, 'b'}), bytes({'a', 255, 'b'}),
         bytes({'a', 255, 'b'})},
        {"blanks only", blanks, "", "", ""},
        {"255 blanks", std::string(255, ' '), "", "", ""},
        {"1000 mixed blanks", std::string(500, '\t') + std::string(500, '\xFF'), "", "", ""},
    };
    // All three functions run on the same text, so a case also shows that the one-sided forms
    // leave the far end untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_leading_blanks(c.text).str(), c.leading);
        EXPECT_EQ(strip_trailing_blanks(c.text).str(), c.trailing);
        EXPECT_EQ(strip_blanks(c.text).str(), c.both);
    }
}

// Byte 255 becomes -1 where char is signed, so this loop also catches a test in is_blank_char that
// compares the plain char with 255.
TEST(IsBlankChar, ExactlyFourByteValues) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(is_blank_char(static_cast<char>(b)), b == 0 || b == 9 || b == 32 || b == 255);
    }
}

TEST(UpcaseChar, LettersAndEightCodePageLettersOnly) {
    // Every byte not listed here comes back unchanged, accented letters
    // outside the list (à 85h, ê 88h, ...) included.
    std::array<int, 256> expected{};
    // The table starts as "unchanged" and the two steps below overwrite entries, so it must be
    // filled in this order. Any byte that neither step touches is thereby checked to come back as
    // it went in.
    for (int b = 0; b < 256; ++b) expected[static_cast<std::size_t>(b)] = b;
    for (int b = 'a'; b <= 'z'; ++b) expected[static_cast<std::size_t>(b)] = b - 'a' + 'A';
    // Pairs of lower-case and upper-case byte in code page 437. The gap between the two differs
    // from pair to pair, so no fixed offset like the one for a to z would do.
    const std::pair<int, int> code_page[] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                             {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& [from, to] : code_page) expected[static_cast<std::size_t>(from)] = to;

    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // The cast to unsigned char is needed where char is signed: 0x9A would otherwise compare
        // as a negative number and never equal 154.
        EXPECT_EQ(static_cast<unsigned char>(upcase_char(static_cast<char>(b))), expected[static_cast<std::size_t>(b)]);
    }
}

// Mixes plain letters, a listed code page letter (0x81 becomes 0x9A), an unlisted one (0x85 stays)
// and a digit. The result is also cut to 255 characters, as the 300 letters show.
TEST(UpcaseText, EveryCharacterThroughUpcaseChar) {
    EXPECT_EQ(upcase_text(bytes({'m', 0x81, 'l', 'l', 'e', 'r', 0x85, '1'})).str(),
              bytes({'M', 0x9A, 'L', 'L', 'E', 'R', 0x85, '1'}));
    EXPECT_EQ(upcase_text("").view(), "");
    EXPECT_EQ(upcase_text(std::string(300, 'a')).str(), std::string(255, 'A'));
}

// A zero result is ambiguous: it comes back for an empty text and also for a text that really ends
// in a zero byte.
TEST(LastChar, LastCharacterOrZero) {
    EXPECT_EQ(last_char("abc"), 'c');
    EXPECT_EQ(last_char("a\0"s), '\0');
    EXPECT_EQ(last_char(""), '\0');
}

// Surrounding blanks go first, so a text of blanks counts as empty and stays empty instead of
// becoming the root directory. "C:" stays bare, since a backslash would change it from the drive's
// current directory to its root.
TEST(AddBackslash, EndsADirectoryWithOneBackslash) {
    struct Case {
        const char* name;
        std::string directory;
        std::string expected;
    };
    // At 255 characters there is no room for the backslash, so the result comes back without one
    // and a caller cannot rely on it being there for a text of that length.
    const Case cases[] = {
        {"empty", "", ""},
        {"only blanks", "  \t ", ""},
        {"drive only", "C:", "C:"},
        {"blanks around", " C:\\DOOR ", "C:\\DOOR\\"},
        {"already ends in backslash", "D:\\X\\", "D:\\X\\"},
        {"relative", "NODE2", "NODE2\\"},
        {"forward slash is not a separator", "C:/DOOR/", "C:/DOOR/\\"},
        {"full text cannot grow", std::string(255, 'd'), std::string(255, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add_backslash(c.directory).str(), c.expected);
    }
}

// ---- date and time -----------------------------------------------------------

// The services the date, time and screen routines take: a test clock, a
// screen buffer, the prompts (none open: the built-in defaults), the console
// attribute and the caller's record for its date format.
class SessionTest : public ::testing::Test {
protected:
    // The pointer starts as null, which video_write_at accepts by writing nothing, so without this
    // line tests that look at cells would find none changed.
    SessionTest() { session.screen = &screen; }
    void set_time(int year, int month, int day, int hour, int minute, int second, int hundredths) {
        // Designated initialisers must follow the order in which the fields are declared, so this
        // order is fixed by the clock's time type.
        clock.set_time({.year = year,
                        .month = month,
                        .day = day,
                        .hour = hour,
                        .minute = minute,
                        .second = second,
                        .hundredths = hundredths});
    }

    platform::TestClock clock;
    platform::ScreenMemory screen;
    struct {
        platform::ScreenMemory* screen = nullptr;
        TextState text;
        std::uint8_t console_attr = 7;
        ExitInfoRecord exitinfo;
    } session;
};

using DateTimeTest = SessionTest;

// The year is its last two digits, so the century is lost: 1995 gives 95 and 2026 gives 26.
TEST_F(DateTimeTest, TodayTextIsMonthDayTwoDigitYear) {
    struct Case {
        const char* name;
        int year, month, day;
        std::string_view expected;
    };
    const Case cases[] = {
        {"single digits padded", 1995, 2, 8, "02-08-95"},
        {"two digits", 1999, 12, 31, "12-31-99"},
        {"year 2000 is 00", 2000, 1, 1, "01-01-00"},
        {"later century", 2026, 10, 15, "10-15-26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_time(c.year, c.month, c.day, 0, 0, 0, 0);
        EXPECT_EQ(today_text(clock).view(), c.expected);
    }
}

// Seconds and hundredths are switched separately. Asking for hundredths without seconds puts them
// straight after the minutes: 07:05:09 and 3 hundredths give "07:05.03".
TEST_F(DateTimeTest, TimeTextPartsOnRequest) {
    set_time(1995, 2, 8, 7, 5, 9, 3);
    EXPECT_EQ(time_text(clock, false, false).view(), "07:05");
    EXPECT_EQ(time_text(clock, true, false).view(), "07:05:09");
    EXPECT_EQ(time_text(clock, true, true).view(), "07:05:09.03");
    EXPECT_EQ(time_text(clock, false, true).view(), "07:05.03");
    set_time(1995, 2, 8, 23, 59, 59, 99);
    EXPECT_EQ(time_text(clock, true, true).view(), "23:59:59.99");
    set_time(1995, 2, 8, 0, 0, 0, 0);
    EXPECT_EQ(time_text(clock, true, true).view(), "00:00:00.00");
}

// The date comes in as MM-DD-YY and is split by position. Valid dates of full length and the word
// "Invalid" all come out nine characters wide: the numeric layouts add one blank and "Invalid"
// adds two, to match "28-Feb-95".
TEST_F(DateTimeTest, FormatDateLayoutsAndInvalidDates) {
    struct Case {
        const char* name;
        std::string date;
        int format;
        int caller_format;  // the caller's date_format in the record
        std::string expected;
    };
    // Format 0 takes the caller's format, and a final value of 0 or above 4 becomes 4. Parts are
    // range-checked as bytes, so -1 turns into 255 and fails both the month and the year limit. A
    // year of "xx" reads as 0 and passes, yet its characters are copied to the result unchanged.
    const Case cases[] = {
        {"format 1 day first", "02-28-95", 1, 0, "28-02-95 "},
        {"format 2 month first", "02-28-95", 2, 0, "02-28-95 "},
        {"format 3 year first", "02-28-95", 3, 0, "95-02-28 "},
        {"format 4 month name", "02-28-95", 4, 0, "28-Feb-95"},
        {"format 4 January", "01-05-00", 4, 0, "05-Jan-00"},
        {"format 4 December", "12-31-99", 4, 0, "31-Dec-99"},
        {"format 9 becomes 4", "02-28-95", 9, 0, "28-Feb-95"},
        {"format 0 follows the caller", "02-28-95", 0, 3, "95-02-28 "},
        {"format 0 with caller 0 gives 4", "02-28-95", 0, 0, "28-Feb-95"},
        {"format 0 with caller above 4 gives 4", "02-28-95", 0, 7, "28-Feb-95"},
        {"explicit format ignores the caller", "02-28-95", 1, 3, "28-02-95 "},
        {"only the first 8 characters count", "02-28-95 and more", 1, 0, "28-02-95 "},
        {"blank-padded parts keep their characters", " 2- 8-95", 1, 0, " 8- 2-95 "},
        {"year that is no number passes", "02-28-xx", 2, 0, "02-28-xx "},
        {"month 13", "13-01-95", 1, 0, "Invalid  "},
        {"month 0", "00-01-95", 1, 0, "Invalid  "},
        {"day 0", "01-00-95", 2, 0, "Invalid  "},
        {"day 32", "01-32-95", 2, 0, "Invalid  "},
        {"negative month is a byte above 12", "-1-01-95", 1, 0, "Invalid  "},
        {"negative year is a byte above 99", "01-01--1", 1, 0, "Invalid  "},
        {"empty", "", 1, 0, "Invalid  "},
        {"binary", all_256_bytes(), 4, 0, "Invalid  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, because the record lives as long as the test and would otherwise
        // carry the previous case's format into the next.
        session.exitinfo.set(exitinfo::date_format, static_cast<std::uint8_t>(c.caller_format));
        EXPECT_EQ(format_date(session.text, session.exitinfo.get(exitinfo::date_format), c.date,
                              static_cast<std::uint8_t>(c.format))
                      .str(),
                  c.expected);
    }
}

TEST_F(DateTimeTest, FormatDateOfAShortDateReadsNoFurtherThanItsEnd) {
    // The year is missing, reads as 0 and passes; the layout takes what is there.
    EXPECT_EQ(format_date(session.text, session.exitinfo.get(exitinfo::date_format), "02-28", 1).view(), "28-02- ");
    // Layout 4 loses both dashes on this input, while layout 1 above keeps them. Neither result is
    // padded to the usual nine characters.
    EXPECT_EQ(format_date(session.text, session.exitinfo.get(exitinfo::date_format), "02-28", 4).view(), "28Feb");
}

// ---- video_write_at ----------------------------------------------------------

class VideoWriteAtTest : public SessionTest {
protected:
    VideoWriteAtTest() {
        for (std::uint8_t& b : screen.bytes) b = 0xEE;  // recognisable fill
        // Must differ from the fill 0xEE; otherwise a written attribute byte would be counted as
        // untouched.
        session.console_attr = 0x1E;
    }
    // The characters of row0 from column0, count cells.
    std::string chars_at(int column0, int row0, int count) {
        std::string s;
        // Byte 0 of a cell is the character and byte 1 the attribute, which is skipped here.
        for (int i = 0; i < count; ++i) s += static_cast<char>(screen.cell(column0 + i, row0)[0]);
        return s;
    }
    // How many bytes of the whole screen still hold the fill.
    int untouched_bytes() {
        // Comparing this count with the expected total proves that nothing outside the target
        // cells changed, as long as the written bytes are not 0xEE themselves.
        int n = 0;
        for (const std::uint8_t b : screen.bytes) n += b == 0xEE ? 1 : 0;
        return n;
    }
};

// Column and row count from 0. Two characters fill two cells of two bytes, so all but 4 bytes keep
// the fill, and the write marks its row by setting bit 23 in dirty_rows.
TEST_F(VideoWriteAtTest, WritesCharacterAndAttributeCells) {
    video_write_at(session.screen, session.console_attr, 3, 23, "Hi");
    EXPECT_EQ(screen.cell(3, 23)[0], 'H');
    EXPECT_EQ(screen.cell(3, 23)[1], 0x1E);
    EXPECT_EQ(screen.cell(4, 23)[0], 'i');
    EXPECT_EQ(screen.cell(4, 23)[1], 0x1E);
    EXPECT_EQ(untouched_bytes(), static_cast<int>(sizeof screen.bytes) - 4);
    EXPECT_EQ(screen.dirty_rows, 1u << 23);
}

TEST_F(VideoWriteAtTest, CutsAtTheRightEdge) {
    struct Case {
        const char* name;
        int column;
        int row;
        std::string text;
        int cells_written;
    };
    // From column 56 there are 80 - 56 = 24 cells left, and the rest of the text is dropped, not
    // wrapped to the next row. In the binary case the 80 cells take the bytes 0 to 79, so a zero
    // byte does not end the text.
    const Case cases[] = {
        {"30 characters at column 56 write 24", 56, 24, std::string(30, 'a'), 24},
        {"fits exactly", 56, 23, std::string(24, 'b'), 24},
        {"full row", 0, 0, std::string(80, 'c'), 80},
        {"longer than a row is cut to 80", 0, 1, std::string(200, 'd'), 80},
        {"last cell of the screen", 79, 24, "ef", 1},
        {"empty text writes nothing", 10, 10, "", 0},
        {"binary bytes stored as they are", 0, 5, all_256_bytes(), 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one screen, so fill and dirty bits are reset; leftovers from an earlier
        // case would spoil the counts.
        for (std::uint8_t& b : screen.bytes) b = 0xEE;
        screen.dirty_rows = 0;
        video_write_at(session.screen, session.console_attr, c.column, c.row, c.text);
        EXPECT_EQ(chars_at(c.column, c.row, c.cells_written),
                  c.text.substr(0, static_cast<std::size_t>(c.cells_written)));
        EXPECT_EQ(untouched_bytes(), static_cast<int>(sizeof screen.bytes) - 2 * c.cells_written);
        // An empty text must leave the row unmarked as well as unwritten.
        EXPECT_EQ(screen.dirty_rows, c.cells_written > 0 ? 1u << c.row : 0u);
    }
}

// A column of -1 drops the whole text: "abc" is not shifted so that its "b" lands in column 0.
// Unlike a bad row, a bad column raises no error.
TEST_F(VideoWriteAtTest, ColumnOutsideTheRowWritesNothing) {
    for (const int column : {80, 255, -1}) {
        SCOPED_TRACE(column);
        video_write_at(session.screen, session.console_attr, column, 24, "abc");
        EXPECT_EQ(untouched_bytes(), static_cast<int>(sizeof screen.bytes));
        EXPECT_EQ(screen.dirty_rows, 0u);
    }
}

// Valid rows are 0 to 24. Any other row ends the program through a ProgramEnd exception that
// carries RTE_USER as both error code and exit code, with the screen left unchanged.
TEST_F(VideoWriteAtTest, RowBelowTheScreenIsRunTimeError255) {
    for (const int row : {25, 200, -1}) {
        SCOPED_TRACE(row);
        try {
            video_write_at(session.screen, session.console_attr, 0, row, "x");
            // Reached when the call above returns normally, which would otherwise let the test
            // pass without checking anything.
            ADD_FAILURE() << "no run-time error";
        } catch (const platform::ProgramEnd& end) {
            EXPECT_EQ(end.error_code, platform::RTE_USER);
            EXPECT_EQ(end.exit_code, platform::RTE_USER);
            EXPECT_TRUE(end.runtime_error());
        }
        // The check comes before anything else: an empty text stops too.
        EXPECT_THROW(video_write_at(session.screen, session.console_attr, 0, row, ""), platform::ProgramEnd);
        EXPECT_EQ(untouched_bytes(), static_cast<int>(sizeof screen.bytes));
    }
}

// The row is checked before the buffer: row 24 without a screen is silently ignored, but row 25
// still raises the error.
TEST_F(VideoWriteAtTest, NoScreenBufferWritesNothing) {
    session.screen = nullptr;
    EXPECT_NO_THROW(video_write_at(session.screen, session.console_attr, 0, 24, "abc"));
    EXPECT_THROW(video_write_at(session.screen, session.console_attr, 0, 25, "abc"), platform::ProgramEnd);
}

// Both fields are preset to values other than the expected ones, so the test fails if
// init_text_helpers leaves them alone.
TEST(InitTextHelpers, NoMultitaskerOnThisPlatform) {
    TextState text;
    text.desqview_present = true;
    text.desqview_version = 0x0211;
    init_text_helpers(text);
    EXPECT_FALSE(text.desqview_present);
    EXPECT_EQ(text.desqview_version, 0);
}

}  // namespace
}  // namespace tamix
