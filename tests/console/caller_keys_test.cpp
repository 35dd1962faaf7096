/*
 * Checks how bytes from the caller's line become PC keys, where an extended key is a zero byte
 * followed by a scan code. The first tests feed the translator directly, without a session; the
 * CallerLine tests script the serial driver and poll, so they also cover split sequences, the fill
 * limit and the order of keys. The translator's step lives in the session between polls and must
 * be back at ground once the line is quiet. What does not fit in remote_keys has to wait in the
 * driver.
 */
#include "console/caller_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_fixture.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using testing::ConsoleFixture;

// Feeds a whole byte stream and gives up at its end, as when the line falls
// silent: the keys the translator hands on, in order.
std::string translate(std::string_view bytes) {
    CallerKeyState state;
    std::string out;
    const auto add = [&](const CallerKeyBytes& k) { out.append(reinterpret_cast<const char*>(k.bytes), k.count); };
    for (const char b : bytes) add(caller_key_feed(state, static_cast<std::uint8_t>(b)));
    // Hands on what is still pending: a lone ESC comes out here, a lone zero byte vanishes. Either
    // way the state must return to ground, or the next key would be read as part of the old one.
    add(caller_key_give_up(state));
    EXPECT_EQ(state.step, CallerKeyStep::ground);
    return out;
}

struct TranslationCase {
    const char* name;
    // A literal with a zero byte needs the s suffix; without it "\0\x48" would convert to an empty
    // string.
    std::string in;
    std::string out;
};

class CallerKeyTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(CallerKeyTranslation, GivesThePcKey) { EXPECT_EQ(translate(GetParam().in), GetParam().out); }

using namespace std::string_literals;

// Unknown sequences come out unchanged instead of being swallowed. NulFlood shows the pairing:
// five zero bytes make two keys of two bytes each, and the fifth, with no scan code after it, is
// dropped. In SequencesInARow the q between two translated keys stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CallerKeyTranslation,
    ::testing::Values(TranslationCase{"AnsiUp", "\x1b[A", "\0\x48"s}, TranslationCase{"AnsiDown", "\x1b[B", "\0\x50"s},
                      TranslationCase{"AnsiRight", "\x1b[C", "\0\x4d"s},
                      TranslationCase{"AnsiLeft", "\x1b[D", "\0\x4b"s},
                      TranslationCase{"AnsiHome", "\x1b[H", "\0\x47"s}, TranslationCase{"AnsiEnd", "\x1b[K", "\0\x4f"s},
                      TranslationCase{"AnsiUnknownFinal", "\x1b[Z", "\x1b[Z"},
                      TranslationCase{"EscAndLetter", "\x1bx", "\x1bx"},
                      TranslationCase{"EscEsc", "\x1b\x1b", "\x1b\x1b"}, TranslationCase{"LoneEsc", "\x1b", "\x1b"},
                      TranslationCase{"EscBracketThenSilence", "\x1b[", "\x1b["},
                      // A 0 after ESC or ESC [ starts an extended key; alone it is dropped.
                      TranslationCase{"EscThenExtendedKey", "\x1b\0\x3b"s, "\x1b\0\x3b"s},
                      TranslationCase{"EscThenLoneNul", "\x1b\0"s, "\x1b"},
                      TranslationCase{"EscBracketThenLoneNul", "\x1b[\0"s, "\x1b["},
                      TranslationCase{"EscBracketThenExtendedKey", "\x1b[\0\x48"s, "\x1b[\0\x48"s},
                      TranslationCase{"CtrlA", "\x01", "\0\x73"s}, TranslationCase{"CtrlC", "\x03", "\0\x51"s},
                      TranslationCase{"CtrlF", "\x06", "\0\x74"s}, TranslationCase{"CtrlG", "\x07", "\0\x53"s},
                      TranslationCase{"CtrlR", "\x12", "\0\x49"s}, TranslationCase{"CtrlV", "\x16", "\0\x52"s},
                      TranslationCase{"Del", "\x7f", "\0\x53"s}, TranslationCase{"NulAndScan", "\0\x3b"s, "\0\x3b"s},
                      TranslationCase{"LoneNul", "\0"s, ""}, TranslationCase{"NulFlood", "\0\0\0\0\0"s, "\0\0\0\0"s},
                      TranslationCase{"Ordinary", "aZ\r\x08\x1a\xe1", "aZ\r\x08\x1a\xe1"},
                      TranslationCase{"SequencesInARow", "\x1b[A\x03q\x1b[D", "\0\x48\0\x51q\0\x4b"s}),
    CaseName());

// The order of the calls matters: the last p follows an ESC in the same state, so it is not plain,
// although the same letter was at first.
TEST(CallerKeyStep, OnlyPlainCharactersCanBePauseKeys) {
    CallerKeyState state;
    EXPECT_TRUE(caller_key_feed(state, 'p').plain);
    EXPECT_FALSE(caller_key_feed(state, 3).plain);
    caller_key_feed(state, 27);
    EXPECT_FALSE(caller_key_feed(state, 'p').plain);
}

// The translator on the line, through the poll.
class CallerLine : public ConsoleFixture {};

TEST_F(CallerLine, EscapeSequenceArrivesAsTheLocalExtendedKey) {
    fossil_.add_input("\x1b[A");
    keyboard_.add_extended(0, platform::scan::UP);
    EXPECT_TRUE(poll_input(session()));
    EXPECT_EQ(console().local_keys.str(), "\0\x48"s);
    EXPECT_EQ(console().remote_keys.str(), "\0\x48"s);
}

// The first poll stops before the ESC, so a sequence, which may need waiting, begins a poll of its
// own; the second poll takes it and goes on with def.
TEST_F(CallerLine, KeysAtHandAreTakenInOnePollUpToASequence) {
    fossil_.add_input("abc\x1b[Adef");
    EXPECT_TRUE(poll_input(session()));
    EXPECT_EQ(console().remote_keys.str(), "abc");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(),
              "abc\0\x48"
              "def"s);
}

TEST_F(CallerLine, AFloodFillsTheBufferToItsLimitAndEveryKeyArrivesInOrder) {
    std::string flood;
    for (int i = 0; i < 600; ++i) flood += static_cast<char>('a' + i % 26);
    fossil_.add_input(flood + "\r");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.size(), KEY_BUFFER_FILL_LIMIT);
    std::string got;
    // Reading makes room for what still waits on the line. The closing \r ends the loop, so it has
    // to survive the flood as well.
    for (std::uint8_t k = 0; k != '\r';) {
        k = read_key(session());
        if (k != '\r') got += static_cast<char>(k);
    }
    EXPECT_EQ(got, flood);
}

// Three bytes are free: a takes one and Page Down two. The limit counts bytes, not keys, so the
// reads below take an extended key in two steps.
TEST_F(CallerLine, ControlKeysTakenInBulkBecomeExtendedKeysAndStopAtTheLimit) {
    console().remote_keys = std::string(KEY_BUFFER_FILL_LIMIT - 3, 'x');
    // The literal is split because a hex escape runs on over hex digits: \x16b would be one
    // character.
    fossil_.add_input(
        "a\x03\x12\x16"
        "b");  // ^C ^R ^V: Page Down, Page Up, Insert
    poll_input(session());
    // a, then Page Down reaches the limit; the rest waits on the line.
    EXPECT_EQ(console().remote_keys.str(), std::string(KEY_BUFFER_FILL_LIMIT - 3, 'x') + "a\0\x51"s);
    for (std::size_t i = 0; i < KEY_BUFFER_FILL_LIMIT; ++i) read_key(session());
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(),
              "\0\x49\0\x52"
              "b"s);
}

TEST_F(CallerLine, LoneEscWaitsAboutATenthOfASecondOnTheLine) {
    fossil_.add_input("\x1b");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), "\x1b");
    // Ten short waits, none of them a busy loop on the status word.
    EXPECT_EQ(keyboard_.waits, 10);
    EXPECT_LE(fossil_.count(platform::FossilFunction::status), 13u);
}

// The zero byte is given up when the wait ends, so the a sent later is an ordinary key and not its
// scan code.
TEST_F(CallerLine, ALoneNulAfterEscDoesNotTakeTheNextKey) {
    fossil_.add_input("\x1b\0"s);
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), "\x1b");
    fossil_.add_input("a");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(),
              "\x1b"
              "a");
}

TEST_F(CallerLine, EscBracketThenSilenceIsHandedOnAfterATenthOfASecond) {
    fossil_.add_input("x\x1b[");
    poll_input(session());  // takes the x
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), "x\x1b[");
    // The same ten short waits as after a lone ESC.
    EXPECT_EQ(keyboard_.waits, 10);
    EXPECT_EQ(console().caller_keys.step, CallerKeyStep::ground);
}

TEST_F(CallerLine, EscBracketThenSilenceLeavesTheSysopKeysAndTheIdleLimit) {
    console().idle_hook = default_idle_hook;
    fossil_.add_input("\x1b[");
    // Due one tick later, so waiting for the rest of the sequence must not lose it.
    keyboard_.add_text(clock_.bios_ticks() + 1, "q");
    EXPECT_TRUE(poll_input(session()));
    EXPECT_EQ(read_key(session()), 27);
    EXPECT_EQ(read_key(session()), '[');
    poll_ticks(1);
    EXPECT_EQ(console().local_keys.str(), "q");
    read_key(session());
    // Nothing more from the caller: four idle minutes disconnect.
    EXPECT_TRUE(ends_program([&] { poll_ticks(5 * TICKS_PER_MINUTE); }));
    EXPECT_NE(log_text().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
    // The session began with 60 minutes, so 55 or more left shows that idleness ended it and not
    // the time limit.
    EXPECT_GE(time_left(), 55);
}

// A key whose bytes come in two pieces, `gap_ms` apart (never: -1): what
// the first poll makes of it, and what is there once the line is quiet.
struct SplitKeyCase {
    const char* name;
    std::string first;
    long long gap_ms;
    std::string rest;
    // Differs from in_the_end only when the rest comes too late: after 150 ms a \r is an ordinary
    // Enter, after 30 ms it is the scan code of the waiting zero byte.
    std::string after_first_poll;
    std::string in_the_end;
};

TEST_F(CallerLine, AKeyInPiecesIsWaitedForAboutATenthOfASecond) {
    const SplitKeyCase cases[] = {
        {"nul_then_scan_code", "\0"s, 30, "\r", "\0\r"s, "\0\r"s},
        {"nul_then_scan_code_at_the_limit", "\0"s, 90, "\x3b", "\0\x3b"s, "\0\x3b"s},
        {"nul_then_scan_code_too_late", "\0"s, 150, "\r", "", "\r"},
        {"lone_nul", "\0"s, -1, "", "", ""},
        {"esc_then_bracket_and_final", "\x1b", 30, "[A", "\0\x48"s, "\0\x48"s},
        {"esc_bracket_then_final", "\x1b[", 30, "D", "\0\x4b"s, "\0\x4b"s},
        {"esc_bracket_then_final_too_late", "\x1b[", 150, "A", "\x1b[", "\x1b[A"},
        {"esc_bracket_then_silence", "\x1b[", -1, "", "\x1b[", "\x1b["},
        {"esc_bracket_nul_then_scan_code", "\x1b[\0"s, 30, "\x48", "\x1b[\0\x48"s, "\x1b[\0\x48"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new session; the driver is kept, which is why its waited time is taken
        // as a difference.
        SetUp();
        // Without a keyboard the waits are the line's own, timed by the driver.
        session().platform.keyboard = nullptr;
        const long long waited_before = fossil_.waited_ms();
        fossil_.add_input(c.first);
        if (c.gap_ms >= 0) fossil_.add_input_after(c.gap_ms, c.rest);
        poll_input(session());
        EXPECT_EQ(console().remote_keys.str(), c.after_first_poll);
        // Each byte still to come is waited for at most about 100 ms.
        EXPECT_LE(fossil_.waited_ms() - waited_before, 100 * static_cast<long long>(c.first.size()));
        for (int i = 0; i < 3; ++i) {
            release_time_slice(session());
            poll_input(session());
        }
        EXPECT_EQ(console().remote_keys.str(), c.in_the_end);
        EXPECT_EQ(console().caller_keys.step, CallerKeyStep::ground);
    }
}

// Nothing is read, so the buffer fills with pairs. An even size shows that no pair was split, and
// a pair begun one byte below the limit may end one above it.
TEST_F(CallerLine, NulFloodNeverCorruptsTheBuffer) {
    fossil_.add_input(std::string(1001, '\0'));
    for (int i = 0; i < 600; ++i) poll_input(session());
    const std::string keys = console().remote_keys.str();
    EXPECT_GE(keys.size(), KEY_BUFFER_FILL_LIMIT);
    EXPECT_LE(keys.size(), KEY_BUFFER_FILL_LIMIT + 1);
    EXPECT_EQ(keys.size() % 2, 0u);
    EXPECT_EQ(keys, std::string(keys.size(), '\0'));
}

TEST_F(CallerLine, BytesFasterThanTheDoorReadsStayInTheDriver) {
    std::string burst;
    for (int i = 0; i < 1000; ++i) burst += static_cast<char>('a' + i % 26);
    fossil_.add_input(burst);
    // Polls without reading must leave the surplus with the driver: the buffer stays at the limit,
    // and the 1000 reads then bring back the whole burst in order.
    for (int i = 0; i < 400; ++i) poll_input(session());
    EXPECT_EQ(console().remote_keys.size(), KEY_BUFFER_FILL_LIMIT);
    std::string read;
    for (int i = 0; i < 1000; ++i) read += static_cast<char>(read_key(session()));
    EXPECT_EQ(read, burst);
}

TEST_F(CallerLine, ExtendedKeyAtTheEdgeOfAFullBufferIsNotSplit) {
    // Down needs two bytes: 249 and 2 make 251, and both go in together. A scan code left behind
    // would later be read as the letter P.
    console().remote_keys = std::string(249, 'x');
    fossil_.add_input("\x1b[Bz");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), std::string(249, 'x') + "\0\x50"s);
    poll_input(session());  // full now: the z stays on the line
    EXPECT_EQ(console().remote_keys.size(), 251u);
}

}  // namespace
}  // namespace tamix
