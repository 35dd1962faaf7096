/*
 * Checks how bytes from the caller's line become PC keys: first the translator alone, then the
 * same translator behind poll_input with a scripted line. An ordinary key is one byte and an
 * extended key a 0 followed by its scan code, so the tests watch above all that such a pair is not
 * torn apart and that a held ESC is neither lost nor kept too long. The CallerLine tests look
 * mostly at console().remote_keys, which a poll fills and read_key empties.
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
    // One state serves the whole stream, because a sequence is spread over several feeds: in ESC [
    // A the first two bytes hand on nothing until the A settles that the key is Up.
    CallerKeyState state;
    std::string out;
    const auto add = [&](const CallerKeyBytes& k) { out.append(reinterpret_cast<const char*>(k.bytes), k.count); };
    for (const char b : bytes) add(caller_key_feed(state, static_cast<std::uint8_t>(b)));
    // Releases what is still held, such as a lone ESC; a pending 0 is dropped. The state has to be
    // back at ground afterwards, or the next key would be read as part of an old sequence.
    add(caller_key_give_up(state));
    EXPECT_EQ(state.step, CallerKeyStep::ground);
    return out;
}

struct TranslationCase {
    const char* name;
    std::string in;
    std::string out;
};

class CallerKeyTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(CallerKeyTranslation, GivesThePcKey) { EXPECT_EQ(translate(GetParam().in), GetParam().out); }

using namespace std::string_literals;

// Texts with the s suffix hold a 0 inside, at which a plain literal would be cut off. NulFlood
// shows the pairing: of five zeros the first four make two extended keys with scan code 0, and the
// fifth, left alone, is dropped.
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

TEST(CallerKeyStep, OnlyPlainCharactersCanBePauseKeys) {
    CallerKeyState state;
    EXPECT_TRUE(caller_key_feed(state, 'p').plain);
    EXPECT_FALSE(caller_key_feed(state, 3).plain);
    // ESC is held back, so the p after it comes out as the second half of ESC p and must not count
    // as a character typed by itself.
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
    // read_key has to refill the buffer from the line as it empties, since the loop does no
    // polling; the closing CR cannot occur among the letters and so marks the end.
    for (std::uint8_t k = 0; k != '\r';) {
        k = read_key(session());
        if (k != '\r') got += static_cast<char>(k);
    }
    EXPECT_EQ(got, flood);
}

TEST_F(CallerLine, ControlKeysTakenInBulkBecomeExtendedKeysAndStopAtTheLimit) {
    // Room for three bytes: the a takes one and ^C, which becomes a pair, the other two.
    console().remote_keys = std::string(KEY_BUFFER_FILL_LIMIT - 3, 'x');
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

TEST_F(CallerLine, ALoneNulAfterEscDoesNotTakeTheNextKey) {
    fossil_.add_input("\x1b\0"s);
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), "\x1b");
    // Had the 0 stayed pending, this a would be taken for its scan code and vanish into an
    // extended key.
    fossil_.add_input("a");
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(),
              "\x1b"
              "a");
}

TEST_F(CallerLine, EscBracketThenSilenceWaitsUntilTheTimeIsUp) {
    session().exitinfo.set(exitinfo::time_left, 1);
    fossil_.add_input("x\x1b[");
    poll_input(session());  // takes the x
    // ESC [ is not given up after a tenth of a second as a lone ESC is. One minute is 1092 ticks
    // at about a tick a wait, hence at least 1000 waits before time_left reaches 0.
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    EXPECT_EQ(time_left(), 0);
    // Each round waited a tick on the line; the buffer holds only whole keys.
    EXPECT_GE(keyboard_.waits, 1000);
    EXPECT_EQ(console().remote_keys.str(), "x");
}

TEST_F(CallerLine, EscBracketThenSilenceEndsWhenTheCarrierGoes) {
    fossil_.add_input("\x1b[");
    // A minute into the wait the caller hangs up.
    console().time_hook = [](ConsoleSession& s, std::uint16_t) {
        static_cast<platform::TestFossilDriver*>(s.platform.fossil)->set_carrier(false);
    };
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    // One minute was charged before the hook dropped the carrier, and the wait ended before a
    // second.
    EXPECT_EQ(time_left(), 59);
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
}

TEST_F(CallerLine, NulFloodNeverCorruptsTheBuffer) {
    // 500 pairs and one zero over. Pairs enter whole, so the size stays even and may pass the fill
    // limit by one byte.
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
    // Polling a full buffer takes nothing more, so the remaining bytes must still be in the driver
    // for the reads below.
    for (int i = 0; i < 400; ++i) poll_input(session());
    EXPECT_EQ(console().remote_keys.size(), KEY_BUFFER_FILL_LIMIT);
    std::string read;
    for (int i = 0; i < 1000; ++i) read += static_cast<char>(read_key(session()));
    EXPECT_EQ(read, burst);
}

TEST_F(CallerLine, ExtendedKeyAtTheEdgeOfAFullBufferIsNotSplit) {
    console().remote_keys = std::string(249, 'x');
    fossil_.add_input("\x1b[Bz");
    // The pair goes in whole and brings 249 to 251; after a 0 without its scan code a reader would
    // take the z for it.
    poll_input(session());
    EXPECT_EQ(console().remote_keys.str(), std::string(249, 'x') + "\0\x50"s);
    poll_input(session());  // full now: the z stays on the line
    EXPECT_EQ(console().remote_keys.size(), 251u);
}

}  // namespace
}  // namespace tamix
