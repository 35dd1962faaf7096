/*
 * Checks how terminal input becomes PC keys, each a character or a scan code. A fake raw source
 * feeds chosen codes to TerminalKeyboard, and a pty carries the byte sequences of several terminal
 * types through curses to the same class. A scripted keyboard on a test clock is checked apart
 * from these; it hands out keys at set ticks. Reading follows one pattern: ask key_waiting, take
 * the key with read_key, and sleep in wait_for_input when there is none.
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
    // An empty queue answers -1, the sign for no key at the moment, and the call is still counted.
    int read_raw_key() override {
        ++reads;
        if (codes.empty()) return -1;
        const int c = codes.front();
        codes.pop_front();
        return c;
    }
    int descriptor() const override { return -1; }
    const char* key_name(int code) override {
        const auto it = names.find(code);
        return it == names.end() ? nullptr : it->second;
    }
    std::deque<int> codes;
    std::map<int, const char*> names;
    int reads = 0;
};

constexpr PcKey ch(std::uint8_t c) { return PcKey{c, 0}; }
// An extended key has character 0 and its scan code in the second field; a plain character has
// scan 0.
constexpr PcKey ext(std::uint8_t s) { return PcKey{0, s}; }

struct RawCase {
    const char* name;
    std::vector<int> raw;
    std::vector<PcKey> keys;
};

class TerminalKeys : public ::testing::TestWithParam<RawCase> {};

TEST_P(TerminalKeys, BecomePcKeys) {
    FakeRawKeys raw;
    raw.codes.assign(GetParam().raw.begin(), GetParam().raw.end());
    // These codes can be told by their terminfo names alone, so the translation has to ask
    // key_name. kxIN has a name but yields no PC key and must be dropped.
    raw.names = {{600, "kUP3"}, {601, "kLFT5"}, {602, "kRIT5"}, {603, "kDC3"}, {604, "kxIN"}};
    TerminalKeyboard keyboard(raw);
    // Codes without a PC key must be skipped inside key_waiting: were it to answer false for 9999,
    // the loop would stop before the 'k' that follows.
    std::vector<PcKey> keys;
    while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.read_key(), PcKey{});
}

// An escape makes an Alt key when the next code has one, as 27 and 'q' give scan 0x10; otherwise
// it is a key of its own. So 27, 27, 'q' is Esc, then Alt-Q. Shifted function keys are numbered on
// from 12: KEY_F(13) is Shift-F1, KEY_F(25) Ctrl-F1, KEY_F(49) Alt-F1. The UTF-8 pair C3 A4
// becomes the single byte 0x84, a character outside code page 437 yields nothing, and a broken
// sequence costs its lead byte but not the 'x' after it.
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

TEST(TerminalKeyboard, EachCheckReadsTheTerminalOnceWhenNothingWaits) {
    FakeRawKeys raw;
    TerminalKeyboard keyboard(raw);
    // Five checks must make five reads: a check neither skips the terminal nor polls it twice.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_EQ(raw.reads, 5);
}

// The fake has no descriptor to wake the sleeper, so the wait must look for a key before it
// sleeps.
TEST(TerminalKeyboard, WaitReturnsAtOnceForAKeyAlreadyRead) {
    FakeRawKeys raw;
    raw.codes = {'a'};
    TerminalKeyboard keyboard(raw);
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
    // Flipping bit 5 changes the letter's case: 'q' is 0x71 and 'Q' 0x51, and both must give 0x10.
    EXPECT_EQ(alt_scan_code(static_cast<char>(GetParam().key ^ 0x20)), GetParam().key >= 'a' ? GetParam().scan : 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, AltScanCodes,
                         ::testing::Values(AltCase{"q", 'q', 0x10}, AltCase{"w", 'w', 0x11}, AltCase{"e", 'e', 0x12},
                                           AltCase{"p", 'p', 0x19}, AltCase{"a", 'a', 0x1E}, AltCase{"s", 's', 0x1F},
                                           AltCase{"g", 'g', 0x22}, AltCase{"h", 'h', 0x23}, AltCase{"j", 'j', 0x24},
                                           AltCase{"l", 'l', 0x26}, AltCase{"z", 'z', 0x2C}, AltCase{"c", 'c', 0x2E},
                                           AltCase{"n", 'n', 0x31}, AltCase{"m", 'm', 0x32}, AltCase{"o", 'o', 0x18},
                                           AltCase{"i", 'i', 0x17}),
                         CaseName());

TEST(AltScanCodes, OtherCharactersHaveNone) {
    for (const char c : std::string("!@#[]\\;',./` \t\x1b")) EXPECT_EQ(alt_scan_code(c), 0) << int(c);
}

// ---- scripted keyboard -----------------------------------------------------------

class Scripted : public ::testing::Test {
protected:
    void SetUp() override { clock.set_ticks(1000); }
    // Declared before the keyboard, which is built on it and moves it forward while waiting.
    TestClock clock;
    ScriptedKeyboard keyboard{clock};
};

// Both letters of one text fall due at the same tick. The early read_key returns an empty key
// without using up the 'h'.
TEST_F(Scripted, KeysBecomeAvailableAtTheirTick) {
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

// A BIOS tick is about 55 ms, so the first wait takes one tick. The second has room for 18 but
// stops at 1003, where 'x' falls due. With the last argument false the due key is ignored and 110
// ms pass as two ticks.
TEST_F(Scripted, WaitAdvancesTheClockButNotPastTheNextKey) {
    keyboard.add_text(1003, "x");
    keyboard.wait_for_input(-1, 55, true);
    EXPECT_EQ(clock.bios_ticks(), 1001u);
    keyboard.wait_for_input(-1, 1000, true);
    EXPECT_EQ(clock.bios_ticks(), 1003u);
    keyboard.wait_for_input(-1, 55, true);  // the key is due: no time passes
    EXPECT_EQ(clock.bios_ticks(), 1003u);
    keyboard.wait_for_input(-1, 110, false);  // a wait that does not wake on keys
    EXPECT_EQ(clock.bios_ticks(), 1005u);
}

// Each 10 ms wait is shorter than a tick, so the remainder must be carried over: 100 ms in total
// is one full tick and a part, hence 1001.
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
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const char* old_term = ::getenv("TERM");
    // Copied because the setenv below may invalidate what getenv returned; afterwards old_term is
    // just compared with null.
    const std::string saved = old_term != nullptr ? old_term : "";
    ::setenv("TERM", c.term, 1);
    SysopTerminal terminal;
    // TERM needs its test value during the open alone, and is put back before the skip below can
    // leave the test.
    const bool opened = sysop_terminal_open(terminal, slave, slave, true);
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
    // At most 50 waits of 20 ms, about a second, so a key that does not arrive fails the
    // comparison instead of hanging. The inner loop drains what is there, so surplus keys that
    // came along show up too.
    for (int round = 0; round < 50 && keys.size() < c.keys.size(); ++round) {
        keyboard.wait_for_input(-1, 20, true);
        while (keyboard.key_waiting()) keys.push_back(keyboard.read_key());
    }
    EXPECT_EQ(keys, c.keys);
    sysop_terminal_close(terminal);
    ::close(master);
}

// In xterm's sequences the number after the semicolon is the modifier, 3 for Alt and 5 for Ctrl:
// ESC [1;3P is Alt-F1, scan 0x68, and ESC [1;5D is Ctrl-Left, 0x73. The linux and screen cases
// send Alt as an extra escape in front of the key's own sequence, so they rest on the escape
// prefix rule.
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
    if (!sysop_terminal_open(terminal, slave, slave, true)) {
        ::close(master);
        GTEST_SKIP() << "no terminfo entry for this TERM";
    }
    TerminalKeyboard keyboard(terminal);
    // One good round proves little, since whether the clock steps between the check and the read
    // depends on timing.
    for (int round = 0; round < 20; ++round) {
        // Checks in a row look at the terminal once per clock step; a key
        // typed in between is still taken right after the wait that saw it.
        EXPECT_FALSE(keyboard.key_waiting());
        ASSERT_EQ(::write(master, "k", 1), 1);
        keyboard.wait_for_input(-1, 10000, true);
        ASSERT_TRUE(keyboard.key_waiting()) << "round " << round;
        EXPECT_EQ(keyboard.read_key(), ch('k'));
    }
    sysop_terminal_close(terminal);
    ::close(master);
}

}  // namespace
}  // namespace tamix::platform
