/*
 * Checks how keys typed on a terminal turn into PC keys, a pair of character and scan code. The
 * first tests feed a TerminalKeyboard from in-memory sources, either ready curses codes or bytes
 * that VtKeyDecoder splits into codes, and drain it with key_waiting and read_key until nothing is
 * left. The middle ones cover the Alt scan codes and a scripted keyboard that runs on a test
 * clock. The last ones open a SysopTerminal on a pty and write bytes to the master side, so curses
 * does the decoding. Tables of cases drive most of this, and one PcKey notation serves them all.
 */
#include "platform/local/keyboard.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/local/sysop_terminal.h"
#include "support/case_table.h"
#include "support/pty.h"
#include "testing/scripted_keyboard.h"

namespace tamix::platform {
namespace {

// Raw keys as the curses layer would hand them out, and the terminfo names
// of the extended codes.
class FakeRawKeys final : public RawKeySource {
public:
    // Counts calls, not keys, so a read that finds the queue empty raises the number too. That
    // empty read returns -1, the sign for nothing typed.
    int read_raw_key() override {
        ++reads;
        if (codes.empty()) return -1;
        const int c = codes.front();
        codes.pop_front();
        return c;
    }
    int descriptor() const override { return -1; }
    // A code missing from the map gives a null name; 9999 in the UnknownCodes case takes this path
    // and must yield no key.
    const char* key_name(int code) override {
        const auto it = names.find(code);
        return it == names.end() ? nullptr : it->second;
    }
    std::deque<int> codes;
    std::map<int, const char*> names;
    int reads = 0;
};

// A PcKey carries either a character or a scan code, with the other half zero. Both halves zero,
// PcKey{}, is what read_key returns when there is no key.
constexpr PcKey ch(std::uint8_t c) { return PcKey{c, 0}; }
constexpr PcKey ext(std::uint8_t s) { return PcKey{0, s}; }

// The two lists need not match in length: an Esc prefix and its letter make one key, a UTF-8
// letter takes several codes, and an unknown code makes none.
struct RawCase {
    const char* name;
    std::vector<int> raw;
    std::vector<PcKey> keys;
};

class TerminalKeys : public ::testing::TestWithParam<RawCase> {};

TEST_P(TerminalKeys, BecomePcKeys) {
    FakeRawKeys raw;
    raw.codes.assign(GetParam().raw.begin(), GetParam().raw.end());
    // These numbers lie above the range of curses' own KEY_ constants, so the name is the only
    // clue to the key: 600 is "kUP3", Alt with cursor up, and must become 0x98.
    raw.names = {{600, "kUP3"}, {601, "kLFT5"}, {602, "kRIT5"}, {603, "kDC3"}, {604, "kxIN"}};
    TerminalKeyboard keyboard(raw);
    std::vector<PcKey> keys;
    while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_FALSE(keyboard.key_waiting());
    // Reading past the end must hand back the empty key rather than block or repeat the last one.
    EXPECT_EQ(keyboard.read_key(), PcKey{});
}

// Curses numbers modified function keys in blocks of twelve: 13 is Shift-F1, 25 Ctrl-F1 and 49
// Alt-F1. So KEY_F(58) is Alt-F10, nine past Alt-F1, and 0x68 + 9 = 0x71. An Esc merges only with
// a key that has an Alt form: 27, 'q' is the single key 0x10, while 27, KEY_DC stays two keys.
// With 27, 27, 'q' the first Esc stands alone and the second pairs with the letter. UTF-8 without
// a code page 437 glyph, or broken off, vanishes without harming the key after it.
INSTANTIATE_TEST_SUITE_P(
    Codes, TerminalKeys,
    ::testing::Values(
        RawCase{"Letter", {'a', 'Z', ' '}, {ch('a'), ch('Z'), ch(' ')}},
        RawCase{"F1toF10", {KEY_F(1), KEY_F(5), KEY_F(10)}, {ext(0x3B), ext(0x3F), ext(0x44)}},
        RawCase{"F11F12", {KEY_F(11), KEY_F(12)}, {ext(0x85), ext(0x86)}},
        RawCase{"ShiftAndCtrlF", {KEY_F(13), KEY_F(25)}, {ext(0x54), ext(0x5E)}},
        RawCase{"AltFAsNumberedKeys", {KEY_F(49), KEY_F(58)}, {ext(0x68), ext(0x71)}},
        RawCase{"AltFAsEscPrefix", {27, KEY_F(1), 27, KEY_F(10)}, {ext(0x68), ext(0x71)}},
        RawCase{"Cursor", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT}, {ext(0x48), ext(0x50), ext(0x4B), ext(0x4D)}},
        RawCase{"Navigation",
                {KEY_HOME, KEY_END, KEY_PPAGE, KEY_NPAGE, KEY_IC, KEY_DC},
                {ext(0x47), ext(0x4F), ext(0x49), ext(0x51), ext(0x52), ext(0x53)}},
        RawCase{"KeypadCorners", {KEY_A1, KEY_A3, KEY_C1, KEY_C3}, {ext(0x47), ext(0x49), ext(0x4F), ext(0x51)}},
        RawCase{"AltLetters",
                {27, 'q', 27, 'o', 27, 'S', 27, 'j', 27, 'c', 27, 'E'},
                {ext(0x10), ext(0x18), ext(0x1F), ext(0x24), ext(0x2E), ext(0x12)}},
        RawCase{"AltDigits", {27, '1', 27, '0'}, {ext(0x78), ext(0x81)}},
        RawCase{"AltArrow", {27, KEY_UP}, {ext(0x98)}}, RawCase{"LoneEsc", {27}, {ch(27)}},
        RawCase{"EscThenNonAltKey", {27, KEY_DC, 27, '\t'}, {ch(27), ext(0x53), ch(27), ch('\t')}},
        RawCase{"EscEscLetter", {27, 27, 'q'}, {ch(27), ext(0x10)}},
        RawCase{
            "BackspaceEnterCtrlJ", {127, KEY_BACKSPACE, '\r', KEY_ENTER, '\n'}, {ch(8), ch(8), ch(13), ch(13), ch(10)}},
        RawCase{"ShiftTab", {KEY_BTAB}, {ext(0x0F)}},
        RawCase{"Utf8ToCodePage437", {0xC3, 0xA4, 0xC3, 0xA9, 0xE2, 0x96, 0xA0}, {ch(0x84), ch(0x82), ch(0xFE)}},
        RawCase{"Utf8WithoutCp437Glyph", {0xE2, 0x82, 0xAC, 'x'}, {ch('x')}},
        RawCase{"BrokenUtf8", {0xC3, 'x'}, {ch('x')}}, RawCase{"StrayContinuationByte", {0xA4, 'y'}, {ch('y')}},
        RawCase{"NamedModifiedKeys", {600, 601, 602, 603}, {ext(0x98), ext(0x73), ext(0x74), ext(0xA3)}},
        RawCase{"UnknownCodes", {604, 9999, KEY_RESIZE, 'k'}, {ch('k')}}),
    CaseName());

// Bytes typed on a terminal terminfo does not describe, through the
// built-in sequences and the keyboard: the PC keys the door sees.
class DecodedBytes final : public RawKeySource {
public:
    explicit DecodedBytes(std::string_view bytes) {
        decoder.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // Everything typed is there: an unfinished sequence is given up.
    int read_raw_key() override { return decoder.next(true); }
    int descriptor() const override { return -1; }
    // Codes and names both come from the decoder here, so these cases do not depend on the
    // terminfo entries installed.
    const char* key_name(int code) override { return VtKeyDecoder::key_name(code); }
    VtKeyDecoder decoder;
};

struct TypedCase {
    const char* name;
    std::string typed;
    std::vector<PcKey> keys;
};

using namespace std::string_literals;

// In the modified sequences the number after the semicolon is 1 plus 1 for Shift, 2 for Alt and 4
// for Ctrl. "\x1b[15;5~" is thus Ctrl-F5: 0x5E for Ctrl-F1 plus 4 gives 0x62. When writing a new
// case, note that C++ hex escapes take every hex digit that follows, so Alt with a letter from a
// to f needs a split literal, "\x1b" "a".
TEST(BuiltInSequences, BecomePcKeys) {
    // An abandoned start falls back to what its bytes mean alone: Esc and '[' become two keys, but
    // Esc and 'O' become Alt-O, 0x18. A complete but unknown sequence yields nothing, and a
    // control byte inside one discards the start yet still counts as a key itself.
    const TypedCase cases[] = {
        {"f1_to_f4_ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(0x3B), ext(0x3C), ext(0x3D), ext(0x3E)}},
        {"f1_to_f4_csi", "\x1b[P\x1b[11~\x1b[12~\x1b[14~", {ext(0x3B), ext(0x3B), ext(0x3C), ext(0x3E)}},
        {"f5_to_f10",
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {ext(0x3F), ext(0x40), ext(0x41), ext(0x42), ext(0x43), ext(0x44)}},
        {"f11_f12", "\x1b[23~\x1b[24~", {ext(0x85), ext(0x86)}},
        {"linux_console_f1_to_f5", "\x1b[[A\x1b[[E", {ext(0x3B), ext(0x3F)}},
        {"cursor_keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(0x48), ext(0x50), ext(0x4D), ext(0x4B)}},
        {"cursor_keys_application_mode", "\x1bOA\x1bOD", {ext(0x48), ext(0x4B)}},
        {"home_and_end",
         "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1b[7~\x1b[8~",
         {ext(0x47), ext(0x4F), ext(0x47), ext(0x4F), ext(0x47), ext(0x47), ext(0x4F)}},
        {"editing_keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(0x52), ext(0x53), ext(0x49), ext(0x51)}},
        {"alt_letters", "\x1bh\x1bn\x1bQ", {ext(0x23), ext(0x31), ext(0x10)}},
        {"alt_f_keys_xterm", "\x1b[1;3P\x1b[1;3S\x1b[15;3~\x1b[21;3~", {ext(0x68), ext(0x6B), ext(0x6C), ext(0x71)}},
        {"alt_f_keys_as_esc_prefix", "\x1b\x1b[11~\x1b\x1bOQ", {ext(0x68), ext(0x69)}},
        {"shift_and_ctrl_f_keys", "\x1b[1;2P\x1b[15;5~", {ext(0x54), ext(0x62)}},
        {"ctrl_and_alt_cursor_keys",
         "\x1b[1;5D\x1b[1;5C\x1b[1;3A\x1b[3;3~",
         {ext(0x73), ext(0x74), ext(0x98), ext(0xA3)}},
        {"shift_cursor_key_is_the_key", "\x1b[1;2A", {ext(0x48)}},
        {"shift_tab", "\x1b[Z", {ext(0x0F)}},
        {"keypad_application_mode", "\x1bOM\x1bOp\x1bOy\x1bOk", {ch(13), ch('0'), ch('9'), ch('+')}},
        {"enter_backspace_and_delete", "\r\x7f\x08", {ch(13), ch(8), ch(8)}},
        {"lone_esc", "\x1b", {ch(27)}},
        {"esc_bracket_given_up", "\x1b[", {ch(27), ch('[')}},
        {"esc_o_given_up", "\x1bO", {ext(0x18)}},
        {"unknown_sequences_are_no_keys", "\x1b[99~\x1b[1;9Xa\x1bOz", {ch('a')}},
        {"overlong_sequence_is_dropped",
         "\x1b[" + std::string(20, '1') + "~b",
         // The first 16 bytes go as one; what is left is typed text.
         {ch('1'), ch('1'), ch('1'), ch('1'), ch('1'), ch('~'), ch('b')}},
        {"control_byte_breaks_a_sequence", "\x1b[1\r", {ch(13)}},
        {"utf8_letters", "\xc3\xbc\xc3\x9f", {ch(0x81), ch(0xE1)}},
        {"keys_in_a_row", "a\x1b[20~\x1bnb\r", {ch('a'), ext(0x43), ext(0x31), ch('b'), ch(13)}},
    };
    for (const auto& c : cases) {
        // All rows run inside one test, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        // Each row gets a new decoder and keyboard, so bytes left over from one cannot leak into
        // the next.
        DecodedBytes raw(c.typed);
        TerminalKeyboard keyboard(raw);
        std::vector<PcKey> keys;
        while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
        EXPECT_EQ(keys, c.keys);
    }
}

// Passing false to next says that more bytes may follow, so even a lone Esc is kept back instead
// of being reported as a key.
TEST(BuiltInSequences, AnUnfinishedSequenceWaitsForItsRest) {
    VtKeyDecoder decoder;
    const auto feed = [&](std::string_view bytes) {
        decoder.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    for (std::string_view piece : {"\x1b", "[", "2", "0"}) {
        feed(piece);
        EXPECT_EQ(decoder.next(false), -1) << piece;
        // next returns -1 both for no input and for half a key; holding is what tells the two
        // apart.
        EXPECT_TRUE(decoder.holding());
    }
    feed("~");
    // The pieces join to "\x1b[20~", which is F9. The checks after it prove that the key is handed
    // out once and nothing stays behind.
    EXPECT_EQ(decoder.next(false), KEY_F(9));
    EXPECT_FALSE(decoder.holding());
    EXPECT_EQ(decoder.next(false), -1);
}

TEST(TerminalKeyboard, EachCheckReadsTheTerminalOnceWhenNothingWaits) {
    FakeRawKeys raw;
    TerminalKeyboard keyboard(raw);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(keyboard.key_waiting());
    // Exactly one read for each of the five checks: a check that retried or skipped the source
    // would change the count.
    EXPECT_EQ(raw.reads, 5);
}

TEST(TerminalKeyboard, WaitReturnsAtOnceForAKeyAlreadyRead) {
    FakeRawKeys raw;
    raw.codes = {'a'};
    TerminalKeyboard keyboard(raw);
    // The source has no descriptor to poll, so the wait has to find the key by reading the source.
    // It must also keep that key for the read_key below.
    keyboard.wait_for_input(-1, 10000, true);  // would sleep ten seconds otherwise
    EXPECT_EQ(keyboard.read_key(), ch('a'));
}

struct AltCase {
    const char* name;
    char key;
    std::uint8_t scan;
};

class AltScanCodes : public ::testing::TestWithParam<AltCase> {};

TEST_P(AltScanCodes, FollowThePcKeyboard) {
    EXPECT_EQ(alt_scan_code(GetParam().key), GetParam().scan);
    // Flipping bit 0x20 swaps the case of a letter: 'q' (0x71) becomes 'Q' (0x51), and both must
    // give 0x10.
    EXPECT_EQ(alt_scan_code(static_cast<char>(GetParam().key ^ 0x20)), GetParam().key >= 'a' ? GetParam().scan : 0);
}

// The codes run along the rows of the PC keyboard: q starts at 0x10, a at 0x1E and z at 0x2C. So
// i, seven keys right of q, is 0x10 + 7 = 0x17.
INSTANTIATE_TEST_SUITE_P(Keys, AltScanCodes,
                         ::testing::Values(AltCase{"q", 'q', 0x10}, AltCase{"w", 'w', 0x11}, AltCase{"e", 'e', 0x12},
                                           AltCase{"p", 'p', 0x19}, AltCase{"a", 'a', 0x1E}, AltCase{"s", 's', 0x1F},
                                           AltCase{"g", 'g', 0x22}, AltCase{"h", 'h', 0x23}, AltCase{"j", 'j', 0x24},
                                           AltCase{"l", 'l', 0x26}, AltCase{"z", 'z', 0x2C}, AltCase{"c", 'c', 0x2E},
                                           AltCase{"n", 'n', 0x31}, AltCase{"m", 'm', 0x32}, AltCase{"o", 'o', 0x18},
                                           AltCase{"i", 'i', 0x17}),
                         CaseName());

TEST(AltScanCodes, OtherCharactersHaveNone) {
    // Digits are left out because Alt with a digit does have a code, as the AltDigits case shows.
    // The character is printed as a number since tab and Esc would be unreadable.
    for (const char c : std::string("!@#[]\\;',./` \t\x1b")) EXPECT_EQ(alt_scan_code(c), 0) << int(c);
}

// ---- scripted keyboard -----------------------------------------------------------

class Scripted : public ::testing::Test {
protected:
    // The scripts below use ticks from 1003 on, so at the start every key still lies in the
    // future.
    void SetUp() override { clock.set_ticks(1000); }
    // Must stay above the keyboard: members are built in this order, and the keyboard is given
    // this clock, which its waits move forward.
    TestClock clock;
    ScriptedKeyboard keyboard{clock};
};

TEST_F(Scripted, KeysBecomeAvailableAtTheirTick) {
    // One call queues a key per character, all due at the same tick and read in text order.
    keyboard.add_text(1005, "hi");
    keyboard.add_extended(1010, 0x3B);
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), PcKey{});
    clock.set_ticks(1005);
    EXPECT_EQ(keyboard.read_key(), ch('h'));
    EXPECT_EQ(keyboard.read_key(), ch('i'));
    EXPECT_FALSE(keyboard.key_waiting());
    clock.set_ticks(1010);
    EXPECT_EQ(keyboard.read_key(), ext(0x3B));
    EXPECT_EQ(keyboard.keys_left(), 0u);
}

TEST_F(Scripted, WaitAdvancesTheClockButNotPastTheNextKey) {
    keyboard.add_text(1003, "x");
    // Waits are in milliseconds, and a BIOS tick lasts about 55 of them, so this one moves the
    // clock from 1000 to 1001.
    keyboard.wait_for_input(-1, 55, true);
    EXPECT_EQ(clock.bios_ticks(), 1001u);
    // A full second would be some 18 ticks, but the wait ends at 1003, when the key falls due.
    keyboard.wait_for_input(-1, 1000, true);
    EXPECT_EQ(clock.bios_ticks(), 1003u);
    keyboard.wait_for_input(-1, 55, true);  // the key is due: no time passes
    EXPECT_EQ(clock.bios_ticks(), 1003u);
    keyboard.wait_for_input(-1, 110, false);  // a wait that does not wake on keys
    EXPECT_EQ(clock.bios_ticks(), 1005u);
}

// Ten waits of 10 ms make 100 ms: one whole tick and a rest of about 45 ms. If each wait dropped
// its fraction, the clock would stay at 1000.
TEST_F(Scripted, ShortWaitsAddUpToTicks) {
    for (int i = 0; i < 10; ++i) keyboard.wait_for_input(-1, 10, false);
    EXPECT_EQ(clock.bios_ticks(), 1001u);
    EXPECT_EQ(keyboard.waits, 10);
}

// ---- real terminals -------------------------------------------------------------------
//
// The sysop's terminal on a pty, driven with the bytes each kind of terminal
// sends for its keys, read through curses and terminfo.

struct TerminalCase {
    const char* name;
    const char* term;
    std::string typed;
    std::vector<PcKey> keys;
};

class RealTerminalKeys : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(RealTerminalKeys, ArriveAsPcKeys) {
    const TerminalCase& c = GetParam();
    const ::tamix::testing::Pty pty = ::tamix::testing::open_pty();
    ASSERT_GE(pty.master, 0);
    const int master = pty.master;
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const char* old_term = ::getenv("TERM");
    // Copied because the setenv below may invalidate the pointer from getenv.
    const std::string saved = old_term != nullptr ? old_term : "";
    ::setenv("TERM", c.term, 1);
    SysopTerminal terminal;
    const bool opened = sysop_terminal_open(terminal, slave, slave, true);
    // TERM matters only while the terminal is opened, so it is put back before any skip or failure
    // can leave the test. A variable that was unset is removed again, not set to an empty string.
    if (old_term != nullptr)
        ::setenv("TERM", saved.c_str(), 1);
    else
        ::unsetenv("TERM");
    if (!opened) {
        ::close(master);
        GTEST_SKIP() << "no terminfo entry for " << c.term;
    }
    TerminalKeyboard keyboard(terminal);
    ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));

    std::vector<PcKey> keys;
    // Bytes may arrive in portions, so this tries up to 50 times 20 ms, about a second, and stops
    // early once enough keys are in. The inner loop drains everything, so surplus keys read in the
    // same round still fail the comparison.
    for (int round = 0; round < 50 && keys.size() < c.keys.size(); ++round) {
        keyboard.wait_for_input(-1, 20, true);
        while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
    }
    // An EXPECT, so that a mismatch still reaches the cleanup below.
    EXPECT_EQ(keys, c.keys);
    // The terminal is closed while the master is still open; closing the master first would hang
    // up the slave.
    sysop_terminal_close(terminal);
    ::close(master);
}

// The same key differs by terminal: Alt-F1 is "\x1b[1;3P" on xterm but Esc before the plain F1
// sequence on the Linux console, and both must give 0x68.
INSTANTIATE_TEST_SUITE_P(
    Terminals, RealTerminalKeys,
    ::testing::Values(
        TerminalCase{"XtermFunctionKeys",
                     "xterm",
                     "\x1bOP\x1b[21~\x1b[1;3P\x1b[21;3~",
                     {ext(0x3B), ext(0x44), ext(0x68), ext(0x71)}},
        TerminalCase{"XtermCursorKeys",
                     "xterm",
                     "\x1bOA\x1bOB\x1bOD\x1bOC\x1bOH\x1bOF",
                     {ext(0x48), ext(0x50), ext(0x4B), ext(0x4D), ext(0x47), ext(0x4F)}},
        TerminalCase{
            "XtermEditKeys", "xterm", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {ext(0x49), ext(0x51), ext(0x52), ext(0x53)}},
        TerminalCase{
            "XtermAltLetterAndModifiedArrows", "xterm", "\x1bq\x1b[1;3A\x1b[1;5D", {ext(0x10), ext(0x98), ext(0x73)}},
        TerminalCase{"XtermUtf8Letter", "xterm", "\xc3\xa4x", {ch(0x84), ch('x')}},
        TerminalCase{
            "LinuxConsoleFunctionKeys", "linux", "\x1b[[A\x1b[21~\x1b\x1b[[A", {ext(0x3B), ext(0x44), ext(0x68)}},
        TerminalCase{"LinuxConsoleCursorKeys",
                     "linux",
                     "\x1b[A\x1b[1~\x1b[4~\x1b[3~",
                     {ext(0x48), ext(0x47), ext(0x4F), ext(0x53)}},
        TerminalCase{"ScreenAltPrefix", "screen", "\x1bOP\x1bh\x1b\x1bOP", {ext(0x3B), ext(0x23), ext(0x68)}},
        TerminalCase{"TmuxKeys", "tmux-256color", "\x1bOA\x1bj\x1b[1;3P", {ext(0x48), ext(0x24), ext(0x68)}}),
    CaseName());

TEST(RealTerminalKeyboard, AKeyAWaitSawIsTakenAtOnceThoughTheTerminalWasJustLookedAt) {
    const ::tamix::testing::Pty pty = ::tamix::testing::open_pty();
    ASSERT_GE(pty.master, 0);
    const int master = pty.master;
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    SysopTerminal terminal;
    // This test uses the TERM of the environment, since a plain 'k' needs no particular terminal
    // type.
    if (!sysop_terminal_open(terminal, slave, slave, true)) {
        ::close(master);
        GTEST_SKIP() << "no terminfo entry for this TERM";
    }
    TerminalKeyboard keyboard(terminal);
    for (int round = 0; round < 20; ++round) {
        // Checks in a row look at the terminal once per clock step; a key
        // typed in between is still taken right after the wait that saw it.
        EXPECT_FALSE(keyboard.key_waiting());
        ASSERT_EQ(::write(master, "k", 1), 1);
        keyboard.wait_for_input(-1, 10000, true);
        // Stops at the first bad round, because a key left unread would confuse the rounds after
        // it.
        ASSERT_TRUE(keyboard.key_waiting()) << "round " << round;
        EXPECT_EQ(keyboard.read_key(), ch('k'));
    }
    sysop_terminal_close(terminal);
    ::close(master);
}

}  // namespace
}  // namespace tamix::platform
