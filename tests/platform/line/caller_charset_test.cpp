/*
 * Checks the translation between code page 437 and UTF-8 in both directions, and the setting that
 * picks the caller's charset. encode() and decode() give the two raw buffer calls one string
 * signature, so run_cases() can drive either of them over a table. Each call takes a state that
 * carries an unfinished sequence into the next call, which is why the tables are run both whole
 * and byte by byte. The last two tests do without tables: one sends the upper half of the code
 * page out and back, the other feeds random bytes and watches the ends of the output buffers.
 */
#include "platform/line/caller_charset.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tamix::platform {
namespace {

using namespace std::string_literals;

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string encode(CallerCharsetState& state, const std::string& in) {
    // The buffer is sized for the worst case and then cut to the returned count, because the
    // output length is known only after the translation.
    std::string out(utf8_encode_room(in.size()), '\0');
    out.resize(utf8_encode(state, bytes(in), in.size(), reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

std::string decode(CallerCharsetState& state, const std::string& in) {
    // The input size is room enough here: a character above 127 arrives as two or more UTF-8 bytes
    // and leaves as one, as c3 a9 becomes 82.
    std::string out(in.size(), '\0');
    out.resize(utf8_decode(state, bytes(in), in.size(), reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

TEST(CallerCharset, TheSettingNamesUtf8OrKeepsCodePage437) {
    // An unrecognised name falls back to code page 437 just as a missing one does; utf-16 shows
    // that beginning with "utf" is not enough.
    const struct {
        const char* name;
        std::optional<std::string> setting;
        CallerCharset charset;
    } cases[] = {
        {"unset", std::nullopt, CallerCharset::cp437},
        {"empty", "", CallerCharset::cp437},
        {"cp437", "cp437", CallerCharset::cp437},
        {"utf-8", "utf-8", CallerCharset::utf8},
        {"upper case", "UTF-8", CallerCharset::utf8},
        {"no hyphen, blanks around", " utf8\t", CallerCharset::utf8},
        {"mixed case, blank after", "Utf-8 ", CallerCharset::utf8},
        {"another unicode form", "utf-16", CallerCharset::cp437},
        {"another code page", "latin1", CallerCharset::cp437},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caller_charset_from(c.setting), c.charset);
    }
}

// Each case is written in one piece and again one byte at a time.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

void run_cases(const std::vector<Case>& cases, std::string (*translate)(CallerCharsetState&, const std::string&)) {
    for (const auto& c : cases) {
        for (const bool by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_byte ? ", one byte at a time" : ", in one piece"));
            // One state serves all bytes of a pass but is fresh for the next pass. With a new
            // state per byte, the e2 of e2 94 80 would be forgotten before 94 came.
            CallerCharsetState state;
            std::string out;
            if (by_byte) {
                for (const char ch : c.in) out += translate(state, std::string(1, ch));
            } else {
                out = translate(state, c.in);
            }
            EXPECT_EQ(out, c.out);
        }
    }
}

// Command parameters must pass unchanged even when they look like glyphs. In 19 c4 80 c4 the first
// c4 and the 80 belong to the repeat and stay; the last c4 is text and becomes e2 94 80. A glyph
// right after a command shows a parameter count that is off by one.
TEST(CallerCharset, TheDoorsTextGoesOutAsUtf8) {
    // Literals are split where a hex digit follows a hex escape, as in \xe1 before the letter e,
    // which would otherwise join the escape. The s suffix keeps embedded zero bytes.
    run_cases(
        {
            {"ASCII and control bytes", "Hello\r\n\a\b\x0c\x7f"s, "Hello\r\n\a\b\x0c\x7f"s},
            {"letters and box drawing",
             "Gr\x81\xe1"
             "e \xc9\xcd\xbb\xb0\xdb"s,
             "Gr\xc3\xbc\xc3\x9f"
             "e \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x96\x91\xe2\x96\x88"s},
            {"an ANSI sequence and a glyph after it", "\x1b[1;33m\xfe\x1b[K\xfe"s,
             "\x1b[1;33m\xe2\x96\xa0\x1b[K\xe2\x96\xa0"s},
            {"a broken ANSI sequence ends before a glyph",
             "\x1b[1\xc4"
             "a\x1b\xc4"s,
             "\x1b[1\xe2\x94\x80"
             "a\x1b\xe2\x94\x80"s},
            {"AVATAR colour with blink",
             "\x16\x01\x8f"
             "x\xb3"s,
             "\x16\x01\x8f"
             "x\xe2\x94\x82"s},
            {"AVATAR repeat of a line character", "\x19\xc4\x80\xc4"s, "\x19\xc4\x80\xe2\x94\x80"s},
            {"AVATAR cursor, clear and fill areas", "\x16\x08\x05\x0a\x16\x0c\x9f\x05\x28\x16\x0d\x1e\xdb\x03\x14\xb1"s,
             "\x16\x08\x05\x0a\x16\x0c\x9f\x05\x28\x16\x0d\x1e\xdb\x03\x14\xe2\x96\x92"s},
            {"AVATAR scroll areas", "\x16\x0a\x01\x02\x01\x90\xa0\x16\x0b\x01\x02\x01\x90\xa0\xa0"s,
             "\x16\x0a\x01\x02\x01\x90\xa0\x16\x0b\x01\x02\x01\x90\xa0\xc3\xa1"s},
            {"AVATAR commands without parameters", "\x16\x02\xb0\x16\x07\xb0"s,
             "\x16\x02\xe2\x96\x91\x16\x07\xe2\x96\x91"s},
            {"AVATAR repeated pattern", "\x16\x19\x03\xb0\xb1\xb2\x05\xb2"s,
             "\x16\x19\x03\xb0\xb1\xb2\x05\xe2\x96\x93"s},
            {"AVATAR empty pattern", "\x16\x19\x00\x09\xb2"s, "\x16\x19\x00\x09\xe2\x96\x93"s},
            {"^V before a byte that starts no command", "\x16\x82"s, "\x16\xc3\xa9"s},
        },
        encode);
}

// Refused input leaves no replacement character. In c3 41 the lead byte waits for a continuation,
// 41 is none, so c3 is dropped and 41 still comes out as A.
TEST(CallerCharset, TheCallersUtf8ComesBackAsCodePage437) {
    run_cases(
        {
            {"ASCII, control bytes and cursor keys", "abc\r\x1b[A\x7f"s, "abc\r\x1b[A\x7f"s},
            {"letters", "\xc3\xa9t\xc3\xa9 \xc3\x9f"s, "\x82t\x82 \xe1"s},
            {"box drawing and a no-break space", "\xe2\x94\x80\xe2\x95\x94\xc2\xa0"s, "\xc4\xc9\xff"s},
            {"characters without a PC byte are dropped",
             "a\xe2\x82\xac"
             "b\xf0\x9f\x98\x80"
             "c\xe4\xb8\xad"s,
             "abc"},
            {"a control-range glyph does not become a control byte", "\xe2\x98\xba\xe2\x8c\x82"s, ""},
            {"overlong forms are refused", "\xc0\x8d\xc1\x81\xe0\x81\x81\xe0\x83\xa9\xf0\x80\x83\xa9"s, ""},
            {"surrogates and code points beyond Unicode",
             "\xed\xa0\x80\xf4\x90\x80\x80"
             "x"s,
             "x"},
            {"stray continuation and impossible bytes",
             "\x80\xbf"
             "a\xf8\xfe\xff"
             "b"s,
             "ab"},
            {"a sequence broken by ASCII keeps the ASCII",
             "\xc3"
             "A\xe2\x94"
             "B\xe2\r"s,
             "AB\r"},
            {"a broken sequence followed by a good one", "\xe2\xc3\xbc"s, "\x81"s},
        },
        decode);
}

TEST(CallerCharset, EveryPcByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 128; b < 256; ++b) all += static_cast<char>(b);
    CallerCharsetState out_state;
    CallerCharsetState in_state;
    EXPECT_EQ(decode(in_state, encode(out_state, all)), all);
}

TEST(CallerCharset, RandomBytesNeverOverrunTheOutput) {
    std::mt19937 random(99);
    CallerCharsetState state;
    for (int round = 0; round < 2000; ++round) {
        std::string in(1 + random() % 64, '\0');
        for (auto& ch : in) ch = static_cast<char>(random() % 256);
        // Four bytes of a5 past the permitted size act as a guard: a write beyond the end changes
        // them.
        std::vector<std::uint8_t> decoded(in.size() + 4, 0xa5);
        const std::size_t n = utf8_decode(state, bytes(in), in.size(), decoded.data());
        ASSERT_LE(n, in.size());
        for (std::size_t i = in.size(); i < decoded.size(); ++i) ASSERT_EQ(decoded[i], 0xa5);
        std::vector<std::uint8_t> encoded(utf8_encode_room(in.size()) + 4, 0xa5);
        // The decoder has just used this same state, and it also lives on from round to round, so
        // the bound must hold from whatever random input left behind.
        const std::size_t m = utf8_encode(state, bytes(in), in.size(), encoded.data());
        ASSERT_LE(m, in.size() * UTF8_ENCODE_MAX);
        for (std::size_t i = utf8_encode_room(in.size()); i < encoded.size(); ++i) ASSERT_EQ(encoded[i], 0xa5);
    }
}

}  // namespace
}  // namespace tamix::platform
