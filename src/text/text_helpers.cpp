/*
 * Converts numbers, strips, pads and upper-cases short texts, formats dates and times, and writes
 * characters straight into the screen buffer. The public functions lean on a few file-local
 * helpers: blank stripping goes through is_blank_char, hexadecimal input through hex_digit_value,
 * and two-digit numbers through append_two_digits. format_date ties several together: it slices
 * with copy_chars, reads the numbers with text_to_long and fetches the month name with get_prompt.
 * No function keeps data of its own between calls; services and state come in as parameters.
 */
#include "text/text_helpers.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "platform/local/screen_memory.h"
#include "platform/program_end.h"
#include "text/language.h"
#include "text/text_state.h"

namespace tamix {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
int hex_digit_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// count characters from the 1-based position pos, as far as the text goes.
std::string_view copy_chars(std::string_view text, std::size_t pos, std::size_t count) {
    // The range test must come first: position 0 would wrap round in pos - 1, and substr throws
    // when its start lies beyond the end.
    if (pos < 1 || pos > text.size()) return {};
    return text.substr(pos - 1, count);
}

// A number 0..99 as exactly two digits; other values keep their last two.
void append_two_digits(Text& out, int value) {
    // The remainder of a negative number is negative in C++, so 100 is added and the remainder
    // taken again: -7 gives 93. Without this the sums below would yield characters that are not
    // digits.
    const int v = ((value % 100) + 100) % 100;
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// The result points into the caller's characters, so it is valid only as long as they are.
std::string_view strip_view(std::string_view text) {
    while (!text.empty() && is_blank_char(text.back())) text.remove_suffix(1);
    while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace

// ---- Number and text conversion -------------------------------------------

Text long_to_text(std::int32_t value) {
    if (value <= 0) return Text("0");
    // Ten places are exactly enough for 2147483647. Remainders give the lowest digit first, so the
    // array is filled from its end: 305 stores 5, 0, 3 and leaves start at 7.
    std::array<char, 10> digits{};
    std::size_t start = digits.size();
    while (value > 0) {
        digits[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return Text(std::string_view(digits.data() + start, digits.size() - start));
}

std::optional<std::int32_t> parse_long(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '$') {
        text.remove_prefix(1);
        // A "$" with no digits behind it must fail here, or the loop would be skipped and the
        // result would be 0.
        if (text.empty()) return std::nullopt;
        std::uint64_t pattern = 0;
        for (const char ch : text) {
            const int digit = hex_digit_value(ch);
            if (digit < 0) return std::nullopt;
            pattern = pattern * 16 + static_cast<std::uint64_t>(digit);
            // Testing after each digit keeps pattern far below the 64-bit limit however long the
            // text is. Leading zeros do no harm, since the value is tested and not the digit
            // count.
            if (pattern > 0xFFFFFFFFu) return std::nullopt;
        }
        // A 32-bit pattern; the sign applies after it, wrapping like the
        // machine word does ("-$80000000" stays the lowest value).
        auto bits = static_cast<std::uint32_t>(pattern);
        // Unsigned subtraction wraps by definition: "-$1" becomes $FFFFFFFF, which is returned as
        // -1.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    if (text.empty()) return std::nullopt;
    // One more than the largest positive value, so that "-2147483648" gets through the loop. The
    // same digits without a minus are turned away after it.
    constexpr std::uint64_t lowest_magnitude = 2147483648u;
    std::uint64_t magnitude = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(ch - '0');
        if (magnitude > lowest_magnitude) return std::nullopt;
    }
    // Negated in 64 bits, because 2147483648 does not fit a positive 32-bit value.
    if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    if (magnitude == lowest_magnitude) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

// The stripping matters at the end of the text, where parse_long accepts no blank: "7 " has no
// value there but reads as 7 here.
std::int32_t text_to_long(std::string_view text) { return parse_long(strip_view(text)).value_or(0); }

Text byte_to_hex(std::uint8_t value) {
    // The two characters have no zero byte behind them, so the length is passed along with them.
    const char digits[2] = {HEX_DIGITS[value >> 4], HEX_DIGITS[value & 0x0F]};
    return Text(std::string_view(digits, 2));
}

std::uint8_t hex_to_byte(std::string_view text) {
    std::uint8_t result = 0;
    for (const char ch : text) {
        const int digit = hex_digit_value(ch);
        if (digit < 0) continue;
        // The cast drops the digits shifted out at the top: "1A3" goes through 0x01 and 0x1A to
        // 0xA3.
        result = static_cast<std::uint8_t>(result * 16 + digit);
    }
    return result;
}

Text zstring_to_text(const char* zstring) {
    // A null pointer gives an empty text. In the loop the length is tested before the byte is
    // read, which keeps the read within the capacity.
    if (zstring == nullptr) return {};
    std::size_t n = 0;
    while (n < Text::capacity && zstring[n] != '\0') ++n;
    return Text(std::string_view(zstring, n));
}

Text zstring_to_text(std::span<const char> array) {
    const std::size_t limit = std::min(array.size(), Text::capacity);
    std::size_t n = 0;
    while (n < limit && array[n] != '\0') ++n;
    return Text(std::string_view(array.data(), n));
}

Text flags_to_text(std::uint8_t flags) {
    Text out;
    // The lowest bit comes first, so 0x05 gives "X-X-----".
    for (unsigned bit = 0; bit < 8; ++bit) out += ((flags >> bit) & 1u) != 0 ? 'X' : '-';
    return out;
}

// ---- Shaping ---------------------------------------------------------------

Text repeat_char(char ch, int count) {
    Text out;
    const int n = std::clamp(count, 0, static_cast<int>(Text::capacity));
    for (int i = 0; i < n; ++i) out += ch;
    return out;
}

Text pad_left(std::string_view text, int width, char fill) {
    // Clamped before the cast, since a negative width would turn into a huge unsigned number.
    const auto target = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(Text::capacity)));
    // This test also protects the unsigned subtraction below, which would wrap for a text longer
    // than target.
    if (text.size() >= target) return Text(text);
    Text out = repeat_char(fill, static_cast<int>(target - text.size()));
    out += text;
    return out;
}

Text pad_left_blank(std::string_view text, int width) { return pad_left(text, width, ' '); }

Text pad_right(std::string_view text, int width, char fill) {
    // The upper clamp lets the loop end: out stops growing at 255 characters, so a target of 300
    // would never be reached.
    const auto target = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(Text::capacity)));
    Text out(text);
    while (out.size() < target) out += fill;
    return out;
}

Text pad_right_blank(std::string_view text, int width) { return pad_right(text, width, ' '); }

bool is_blank_char(char ch) {
    // Plain char may be signed, and byte 255 would then compare as -1.
    const auto b = static_cast<unsigned char>(ch);
    return b == 0 || b == 9 || b == 32 || b == 255;
}

Text strip_leading_blanks(std::string_view text) {
    while (!text.empty() && is_blank_char(text.front())) text.remove_prefix(1);
    return Text(text);
}

Text strip_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank_char(text.back())) text.remove_suffix(1);
    return Text(text);
}

Text strip_blanks(std::string_view text) { return Text(strip_view(text)); }

char upcase_char(char ch) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 'a' + 'A');
    // These letters have no fixed distance to their capitals as a..z do: 0x81 to 0x9A is 25, 0x82
    // to 0x90 is 14. So each pair is listed.
    switch (b) {
    case 0x81: return static_cast<char>(0x9A);  // ü
    case 0x82: return static_cast<char>(0x90);  // é
    case 0x84: return static_cast<char>(0x8E);  // ä
    case 0x86: return static_cast<char>(0x8F);  // å
    case 0x87: return static_cast<char>(0x80);  // ç
    case 0x91: return static_cast<char>(0x92);  // æ
    case 0x94: return static_cast<char>(0x99);  // ö
    case 0xA4: return static_cast<char>(0xA5);  // ñ
    default: return ch;
    }
}

Text upcase_text(std::string_view text) {
    Text out(text);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = upcase_char(out[i]);
    return out;
}

char last_char(std::string_view text) { return text.empty() ? '\0' : text.back(); }

Text add_backslash(std::string_view directory) {
    // An empty name stays empty because a lone backslash would mean the root directory. "C:" is
    // left alone for a like reason: it means the current directory of that drive, "C:\" its root.
    Text out = strip_blanks(directory);
    if (out.empty()) return out;
    const char last = last_char(out);
    if (last != ':' && last != '\\') out += '\\';
    return out;
}

// ---- Date and time ---------------------------------------------------------

Text today_text(platform::Clock& clock) {
    const platform::LocalDateTime now = clock.local_time();
    Text out;
    append_two_digits(out, now.month);
    out += '-';
    append_two_digits(out, now.day);
    out += '-';
    append_two_digits(out, now.year % 100);
    return out;
}

TimeText time_text(platform::Clock& clock, bool with_seconds, bool with_hundredths) {
    // The clock is read once, so all parts belong to the same moment even when a minute is just
    // ending.
    const platform::LocalDateTime now = clock.local_time();
    Text out;
    append_two_digits(out, now.hour);
    out += ':';
    append_two_digits(out, now.minute);
    if (with_seconds) {
        out += ':';
        append_two_digits(out, now.second);
    }
    // The two switches are independent: hundredths without seconds give "HH:MM.hh".
    if (with_hundredths) {
        out += '.';
        append_two_digits(out, now.hundredths);
    }
    return TimeText(out);
}

Text format_date(TextState& text, std::uint8_t caller_format, std::string_view date, std::uint8_t format) {
    date = date.substr(0, 8);
    const std::string_view month_chars = copy_chars(date, 1, 2);
    const std::string_view day_chars = copy_chars(date, 4, 2);
    const std::string_view year_chars = copy_chars(date, 7, 2);
    // Each number is kept as a byte, so "-1" reads as 255 and fails below.
    const auto month = static_cast<std::uint8_t>(text_to_long(month_chars));
    const auto day = static_cast<std::uint8_t>(text_to_long(day_chars));
    const auto year = static_cast<std::uint8_t>(text_to_long(year_chars));
    // A part that is not a number reads as 0, which fails for month and day but counts as year 0.
    // The answer is padded to 9 characters, the width of the other layouts.
    if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return Text("Invalid  ");

    // The replacement comes before the range test, so a caller_format outside 1..4 ends up as 4
    // too.
    if (format == 0) format = caller_format;
    if (format < 1 || format > 4) format = 4;

    // Formats 1 to 3 rebuild the date from its own characters, one blank
    // behind so that every layout is 9 wide.
    const auto dashed = [](std::string_view a, std::string_view b, std::string_view c) {
        Text t(a);
        t += '-';
        t += b;
        t += '-';
        t += c;
        t += ' ';
        return t;
    };
    switch (format) {
    case 1: return dashed(day_chars, month_chars, year_chars);
    case 2: return dashed(month_chars, day_chars, year_chars);
    case 3: return dashed(year_chars, month_chars, day_chars);
    default: break;
    }
    Text out(copy_chars(date, 4, 3));  // "DD-"
    // Prompts 384 to 395 are the month names. For "12-20-26" the parts are "20-", prompt 395 and
    // "-26"; the character at position 6 serves as separator on both sides of the name.
    out += get_prompt(text, 383 + month);
    out += copy_chars(date, 6, 3);  // "-YY"
    return out;
}

// ---- Screen ----------------------------------------------------------------

void video_write_at(platform::ScreenMemory* screen, std::uint8_t attr, int column, int row, std::string_view text) {
    text = text.substr(0, platform::SCREEN_COLUMNS);
    // Tested before the column and the screen pointer, so a bad row is reported even when nothing
    // would be written.
    if (row < 0 || row >= platform::SCREEN_ROWS) platform::raise_runtime_error(platform::RTE_USER);
    if (column < 0 || column >= platform::SCREEN_COLUMNS) return;
    // The column is known to be in range here, so the difference is at least 1. At column 78 of
    // 80, two characters remain.
    text = text.substr(0, static_cast<std::size_t>(platform::SCREEN_COLUMNS - column));
    if (text.empty() || screen == nullptr) return;

    // A cell is two bytes, the character and then its attribute. The cut above keeps the pointer
    // within this row, so marking one row as dirty is enough.
    std::uint8_t* cell = screen->cell(column, row);
    for (const char ch : text) {
        *cell++ = static_cast<std::uint8_t>(ch);
        *cell++ = attr;
    }
    screen->mark_dirty(row);
}

// ---- Start-up ---------------------------------------------------------------

void init_text_helpers(TextState& text) {
    // These are also the defaults in TextState, so a fresh state keeps its values.
    text.desqview_present = false;
    text.desqview_version = 0;
}

}  // namespace tamix
