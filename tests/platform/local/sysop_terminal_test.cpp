/*
 * Checks how the local screen is chosen, opened, drawn on and given back. Table cases feed
 * hand-made facts to choose_local_screen, while other tests gather real facts in child processes,
 * so that replaced descriptors and changed variables end with the child. The drawing and key tests
 * share a fixture that hands the slave end of a pty to the code as the sysop's terminal and reads
 * or types at the master end. Their usual order is open, fill screen memory, draw, drain the
 * master, then close and compare the termios modes with those saved at set-up. The last tests run
 * start_local_screen as a whole and check the kind it returns and where the console echoes.
 */
#include "platform/local/sysop_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/local/console.h"
#include "platform/local/local_screen.h"
#include "platform/local/screen_memory.h"
#include "platform/platform.h"
#include "support/case_table.h"

namespace tamix::platform {
namespace {

// One row of the choice table. The fallback is the kind to use when the chosen one cannot be
// opened, so it must keep off the caller's line just as strictly as the first choice.
struct ChoiceCase {
    const char* name;
    LocalScreenFacts facts;
    LocalScreenKind kind;
    LocalScreenKind fallback;
};

// Builds facts without asking the system. Port strings go through read_line_setting, so a case
// like " FD:1 " also needs that parser to accept blanks and capitals. A null setting means the
// variable is absent, while an empty one is present but empty. Both ends of stdio get the same tty
// value; a case that needs them to differ changes the result in a lambda.
LocalScreenFacts facts(bool tty, std::vector<std::string> ports = {}, const char* setting = nullptr,
                       bool port_device = false) {
    LocalScreenFacts f;
    f.setting_present = setting != nullptr;
    f.setting = setting != nullptr ? setting : "";
    for (const auto& port : ports) f.fossil_ports.push_back(read_line_setting(port, 1));
    f.stdin_terminal = tty;
    f.stdout_terminal = tty;
    f.stdio_is_port_device = port_device;
    return f;
}

using K = LocalScreenKind;
const ChoiceCase CHOICE_CASES[] = {
    {"terminal_on_stdio", facts(true), K::stdio_terminal, K::plain_text},
    {"no_terminal_plain_text", facts(false), K::plain_text, K::plain_text},
    {"stdout_only_terminal_is_not_enough",
     [] {
         auto f = facts(true);
         f.stdin_terminal = false;
         return f;
     }(),
     K::plain_text, K::plain_text},
    {"caller_on_fd0_never_shown", facts(true, {"fd:0"}), K::memory_only, K::memory_only},
    {"caller_on_fd1_never_shown", facts(false, {"/dev/ttyS1", " FD:1 "}), K::memory_only, K::memory_only},
    {"telnet_caller_on_fd0_never_shown", facts(true, {"telnet:fd:0"}), K::memory_only, K::memory_only},
    {"other_descriptor_leaves_stdio", facts(true, {"fd:5"}), K::stdio_terminal, K::plain_text},
    {"telnet_on_other_descriptor_leaves_stdio", facts(true, {"Telnet:FD:4"}), K::stdio_terminal, K::plain_text},
    {"malformed_descriptor_leaves_stdio", facts(true, {"fd:0x"}), K::stdio_terminal, K::plain_text},
    {"port_device_is_stdio", facts(true, {"/dev/pts/7"}, nullptr, true), K::memory_only, K::memory_only},
    {"setting_none", facts(true, {}, "none"), K::plain_text, K::plain_text},
    {"setting_none_caller_on_stdio", facts(true, {"fd:0"}, "NONE"), K::memory_only, K::memory_only},
    {"setting_device", facts(false, {}, "/dev/pts/3"), K::device_terminal, K::plain_text},
    {"setting_device_caller_on_stdio", facts(true, {"fd:1"}, "/dev/tty2"), K::device_terminal, K::memory_only},
    {"empty_setting_counts_as_unset", facts(true, {}, ""), K::stdio_terminal, K::plain_text},
    // A setting that names the caller's own line is never the sysop's terminal.
    {"setting_is_the_port_device",
     [] {
         // No devices are compared when facts are made by hand, so the flag has to be set here.
         // Stdio is not the caller's line in this case, which is why plain text is still allowed.
         auto f = facts(false, {"/dev/pts/7"}, "/dev/pts/7");
         f.setting_is_port_device = true;
         return f;
     }(),
     K::plain_text, K::plain_text},
    {"setting_is_stdio_and_caller_on_stdio",
     [] {
         // The setting and the caller both mean standard input. Neither a device terminal nor a
         // plain-text copy may go there, which leaves memory_only, even as the fallback.
         auto f = facts(true, {"fd:0"}, "/dev/stdin");
         f.setting_is_stdio_device = true;
         return f;
     }(),
     K::memory_only, K::memory_only},
    {"setting_is_stdio_without_caller_there",
     [] {
         // The caller is on descriptor 5, so a setting that leads back to stdio harms nobody and
         // is followed.
         auto f = facts(true, {"fd:5"}, "/dev/tty");
         f.setting_is_stdio_device = true;
         return f;
     }(),
     K::device_terminal, K::plain_text},
};

class LocalScreenChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LocalScreenChoiceTest, FollowsSettingsAndNeverUsesTheCallersLine) {
    const ChoiceCase& c = GetParam();
    const LocalScreenChoice choice = choose_local_screen(c.facts);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.fallback, c.fallback);
    if (c.kind == K::device_terminal) {
        EXPECT_EQ(choice.device, c.facts.setting);
    }
}

INSTANTIATE_TEST_SUITE_P(SysopTerminal, LocalScreenChoiceTest, testing::ValuesIn(CHOICE_CASES), CaseName());

// Runs in a child: standard input becomes a pty named by FOSSIL_PORT1.
[[noreturn]] void check_port_device_on_stdin() {
    // The exit code carries the result to the parent: 2 when no pty could be opened, 1 when the
    // facts are wrong, 0 when they are right.
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
    const std::string path = ttyname(slave);
    dup2(slave, STDIN_FILENO);
    setenv("FOSSIL_PORT1", path.c_str(), 1);
    const LocalScreenFacts f = read_local_screen_facts();
    bool listed = false;
    for (const auto& p : f.fossil_ports) listed = listed || p.device == path;
    _exit(f.stdio_is_port_device && listed ? 0 : 1);
}

TEST(LocalScreenFactsTest, StandardInputThatIsTheNamedPortDeviceIsTheCallersLine) {
    // EXPECT_EXIT runs the check in a child process, so the dup2 and setenv calls leave the test
    // program's own standard input and environment alone.
    EXPECT_EXIT(check_port_device_on_stdin(), testing::ExitedWithCode(0), "");
}

// Runs in a child: TAMIX_SYSOP_TERMINAL names the pty FOSSIL_PORT1 names,
// by another path to the same device.
[[noreturn]] void check_setting_on_port_device() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
    const std::string path = ttyname(slave);
    setenv("FOSSIL_PORT1", path.c_str(), 1);
    // The path under /proc/self/fd leads to the same slave as ttyname's path but is spelled
    // differently, so comparing the two strings would miss the match; the devices have to be
    // compared. The leading blank must be dropped first, or the path would name nothing.
    setenv("TAMIX_SYSOP_TERMINAL", (" /proc/self/fd/" + std::to_string(slave)).c_str(), 1);
    const LocalScreenFacts f = read_local_screen_facts();
    _exit(f.setting_is_port_device && choose_local_screen(f).kind != LocalScreenKind::device_terminal ? 0 : 1);
}

TEST(LocalScreenFactsTest, ASysopTerminalSettingThatNamesTheCallersLineIsNotUsed) {
    EXPECT_EXIT(check_setting_on_port_device(), testing::ExitedWithCode(0), "");
}

// Runs in a child: standard input is a pty, and TAMIX_SYSOP_TERMINAL names
// it by another path. The environment names no FOSSIL_PORT: only the
// settings given say that standard input and output are the caller's line.
[[noreturn]] void check_given_settings_keep_off_the_line() {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(2);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    // Port variables inherited from whoever runs the tests would put a caller into the first
    // choice, which has to see none.
    unsetenv("FOSSIL_PORT0");
    unsetenv("FOSSIL_PORT1");
    setenv("TAMIX_SYSOP_TERMINAL", ("/proc/self/fd/" + std::to_string(slave)).c_str(), 1);
    // Without the given settings the pty is a sysop terminal like any other.
    const LocalScreenChoice from_environment = choose_local_screen(read_local_screen_facts());
    // With fd:0 given, standard input is the caller's line. The setting leads to the same pty, so
    // the choice must also report setting_is_callers_line and fall to memory_only, where the
    // environment alone gave device_terminal.
    const LocalScreenFacts given = read_local_screen_facts({{"FOSSIL_PORT0", "fd:0"}});
    const LocalScreenChoice choice = choose_local_screen(given);
    const bool ok = from_environment.kind == LocalScreenKind::device_terminal &&
                    choice.kind == LocalScreenKind::memory_only && choice.setting_is_callers_line &&
                    given.fossil_ports.size() == 1 && given.fossil_ports[0].descriptor == 0;
    _exit(ok ? 0 : 1);
}

TEST(LocalScreenFactsTest, SettingsGivenInsteadOfTheEnvironmentKeepTheScreenOffTheCallersLine) {
    EXPECT_EXIT(check_given_settings_keep_off_the_line(), testing::ExitedWithCode(0), "");
}

// Bytes below 0x20 are pictures in screen memory, not control codes, so 0x07 has to come out as a
// bullet and 0x1B as a left arrow. 0x00 and 0xFF both look blank but map to different characters,
// a space and a no-break space.
TEST(Cp437Glyphs, ControlRangeAndHighHalfAreThePcGlyphs) {
    const struct {
        const char* name;
        std::uint8_t ch;
        char32_t glyph;
    } cases[] = {{"NUL is a space", 0x00, U' '},      {"smiley", 0x01, U'\u263A'},
                 {"heart", 0x03, U'\u2665'},          {"bullet", 0x07, U'\u2022'},
                 {"inverse circle", 0x0A, U'\u25D9'}, {"left arrow", 0x1B, U'\u2190'},
                 {"down triangle", 0x1F, U'\u25BC'},  {"letter", 'A', U'A'},
                 {"house", 0x7F, U'\u2302'},          {"C cedilla", 0x80, U'\u00C7'},
                 {"vertical line", 0xB3, U'\u2502'},  {"full block", 0xDB, U'\u2588'},
                 {"sharp s", 0xE1, U'\u00DF'},        {"square", 0xFE, U'\u25A0'},
                 {"no-break space", 0xFF, U'\u00A0'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cp437_to_unicode(c.ch), c.glyph);
    }
}

// A pty whose slave is the sysop's terminal and whose master the test reads.
class PtyTerminal : public testing::Test {
protected:
    void SetUp() override {
        const char* term = std::getenv("TERM");
        // The text is copied because the setenv below may make the pointer from getenv invalid.
        if (term != nullptr) saved_term_ = term, had_term_ = true;
        setenv("TERM", "xterm", 1);
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        // Saved before the code under test touches the slave; the tests compare against these
        // modes after a suspend or close.
        tcgetattr(slave_, &original_);
    }
    // The terminal is closed while the slave is still open, because closing has to write the saved
    // modes back to it. Tests that closed it themselves are fine, since a second close does
    // nothing.
    void TearDown() override {
        sysop_terminal_close(terminal_);
        close(master_);
        close(slave_);
        if (had_term_)
            setenv("TERM", saved_term_.c_str(), 1);
        else
            unsetenv("TERM");
    }
    // Everything the terminal has been sent so far.
    std::string drain() {
        std::string text;
        char buffer[4096];
        // Output counts as finished once nothing arrives for 20 ms. An empty result therefore
        // means silence for that long, which is how the tests check that nothing was sent.
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) break;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    tcflag_t local_modes() {
        termios t{};
        tcgetattr(slave_, &t);
        return t.c_lflag;
    }
    bool open_terminal() { return sysop_terminal_open(terminal_, slave_, slave_, false); }
    // A cleared full-screen console whose platform draws on the terminal.
    struct DrawnConsole {
        explicit DrawnConsole(SysopTerminal& terminal) {
            console.set_window(1, 1, 80, 25);
            console.clear_window();
            // Platform gets pointers into this object, so a DrawnConsole has to stay where it was
            // built and outlive the use of its platform.
            platform.console = &console;
            platform.screen = &screen;
            platform.sysop_terminal = &terminal;
        }
        // Must stay declared before console, which is constructed from it.
        ScreenMemory screen;
        StdoutConsole console{screen};
        Platform platform;
    };
    // Takes positions counted from 1, as the console does, so put(80, 25, ...) writes cell(79,
    // 24). A cell is the character followed by its attribute. Writing cells directly goes round
    // the console, so the row has to be marked dirty here or a draw could take it for unchanged.
    void put(int column, int row, std::uint8_t ch, std::uint8_t attr) {
        std::uint8_t* cell = screen_.cell(column - 1, row - 1);
        cell[0] = ch;
        cell[1] = attr;
        screen_.mark_dirty(row - 1);
    }
    void blank_screen() {
        for (int r = 1; r <= SCREEN_ROWS; ++r)
            for (int c = 1; c <= SCREEN_COLUMNS; ++c) put(c, r, ' ', 0x07);
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
    std::string saved_term_;
    bool had_term_ = false;
    SysopTerminal terminal_;
    ScreenMemory screen_;
};

TEST_F(PtyTerminal, UndrivableTerminalTypesCountAsNone) {
    const char* types[] = {nullptr, "", "dumb", "no-such-terminal-type"};
    for (const char* type : types) {
        if (type == nullptr)
            unsetenv("TERM");
        else
            setenv("TERM", type, 1);
        EXPECT_FALSE(open_terminal()) << (type ? type : "(unset)");
        // A refused open must leave no trace: no descriptor to wait on, no keys, not a byte sent,
        // and the terminal's modes as they were.
        EXPECT_FALSE(terminal_.active());
        EXPECT_EQ(terminal_.descriptor(), -1);
        EXPECT_EQ(terminal_.read_raw_key(), -1);
        EXPECT_EQ(drain(), "") << (type ? type : "(unset)");
        EXPECT_EQ(local_modes(), original_.c_lflag);
    }
}

TEST_F(PtyTerminal, DrawsPcGlyphsAsUnicodeAndNeverAsControlCharacters) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    for (int ch = 1; ch < 32; ++ch) put(ch, 2, static_cast<std::uint8_t>(ch), 0x07);
    put(40, 2, 0x7F, 0x07);
    put(41, 2, 0xDB, 0x07);
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    const std::string out = drain();
    for (const char* glyph :
         {"\u263A", "\u263B", "\u2665", "\u25D8", "\u2642", "\u266A", "\u25BA", "\u2190", "\u25BC", "\u2302", "\u2588"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    // Moving the cursor may use escape, carriage return, line feed and backspace, so these four
    // pass. A cell holding 0x07 sent as it is would ring the bell and fail here. Codes 0x08, 0x0D
    // and 0x1B would slip through this loop, but their glyphs are in the list above.
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        const bool motion_or_escape = b == 0x1B || b == '\r' || b == '\n' || b == '\b';
        EXPECT_FALSE(b < 0x20 && !motion_or_escape) << "control byte " << int(b);
    }
}

TEST_F(PtyTerminal, PcColoursBrightAndBlinkReachTheTerminal) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    // 0x1E splits into background 1 and foreground 14, which is colour 6 with the bright bit. PC
    // colours keep blue in bit 0 and red in bit 2, the terminal's the other way round, so 6
    // becomes 3, 1 becomes 4, and brightness is sent as bold.
    put(1, 3, 'Y', 0x1E);  // yellow on blue
    // 0xC0 has the blink bit, 0x80, over background 4; with red and blue exchanged, 4 becomes 1.
    put(2, 3, 'K', 0xC0);  // black on red, blinking
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    const std::string out = drain();
    // xterm: setaf 3 (yellow), setab 4 (blue), setab 1 (red); bold and blink
    // in the attribute sequence.
    EXPECT_NE(out.find("\x1b[33m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[44m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[41m"), std::string::npos);
    // Only the tail is matched, because bold and blink follow another parameter in the same escape
    // sequence.
    EXPECT_NE(out.find(";1m"), std::string::npos);
    EXPECT_NE(out.find(";5m"), std::string::npos);
}

TEST_F(PtyTerminal, DrawsOnlyWhatChanged) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    for (int c = 1; c <= 80; ++c) put(c, 10, 'r', 0x07);
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    ASSERT_NE(drain(), "");

    sysop_terminal_draw(terminal_, screen_, 1, 1);
    EXPECT_EQ(drain(), "") << "an unchanged screen is not sent again";

    put(5, 10, 'Z', 0x07);
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    const std::string out = drain();
    EXPECT_NE(out.find('Z'), std::string::npos);
    // The rest of row 10 is still full of this letter, so finding none shows that the neighbours
    // of the changed cell were not sent again.
    EXPECT_EQ(out.find('r'), std::string::npos);
    // A cursor move, one character and a move back fit in 32 bytes; a row of 80 cells does not.
    EXPECT_LT(out.size(), 32u);
}

// A Ctrl-S typed on the sysop's terminal is a key for the door; as the
// terminal's flow control it stopped the screen, and with it the door.
TEST_F(PtyTerminal, CtrlSAndCtrlQAreKeysNotFlowControl) {
    ASSERT_NE(original_.c_iflag & IXON, 0u) << "a new pty starts with flow control on";
    ASSERT_TRUE(open_terminal());
    const auto iflag = [&] {
        termios t{};
        tcgetattr(slave_, &t);
        return t.c_iflag;
    };
    EXPECT_EQ(iflag() & IXON, 0u);
    // These bytes are Ctrl-S and Ctrl-Q. With IXON still on, the kernel would take them as stop
    // and start and no key would reach the keyboard.
    ASSERT_EQ(write(master_, "\x13\x11", 2), 2);
    TerminalKeyboard keyboard(terminal_);
    std::vector<PcKey> keys;
    // The rounds are bounded, so a lost key shows up as a failed comparison and not as a hang.
    for (int i = 0; i < 200 && keys.size() < 2; ++i) {
        terminal_.look_now();
        if (keyboard.key_waiting()) {
            keys.push_back(keyboard.read_key());
        } else {
            usleep(1000);
        }
    }
    EXPECT_EQ(keys, (std::vector<PcKey>{{0x13, 0}, {0x11, 0}}));

    // A program run meanwhile gets the terminal as the door found it; the
    // door takes the keys again when it comes back.
    sysop_terminal_suspend(terminal_);
    EXPECT_EQ(iflag(), original_.c_iflag);
    sysop_terminal_resume(terminal_);
    EXPECT_EQ(iflag() & IXON, 0u);
    sysop_terminal_close(terminal_);
    EXPECT_EQ(iflag(), original_.c_iflag);
}

TEST_F(PtyTerminal, CursorGoesWhereTheConsoleCursorIs) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    drain();
    sysop_terminal_draw(terminal_, screen_, 33, 12);
    // The whole output must be this one move. The sequence names the row first, so column 33, row
    // 12 becomes 12;33.
    EXPECT_EQ(drain(), "\x1b[12;33H");
}

TEST_F(PtyTerminal, AnUndrivableTerminalStillGivesItsKeys) {
    unsetenv("TERM");
    ASSERT_FALSE(open_terminal());
    ASSERT_TRUE(sysop_terminal_open_keys(terminal_, slave_));
    EXPECT_FALSE(terminal_.active());
    EXPECT_TRUE(terminal_.reads_keys_only());
    EXPECT_EQ(terminal_.descriptor(), slave_);
    termios modes{};
    tcgetattr(slave_, &modes);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(modes.c_lflag & ISIG, original_.c_lflag & ISIG);  // Ctrl-C still ends the door
    EXPECT_EQ(modes.c_iflag & ICRNL, 0u);                       // Enter is CR
    EXPECT_EQ(modes.c_iflag & IXON, 0u);                        // Ctrl-S is a key

    TerminalKeyboard keyboard(terminal_);
    EXPECT_FALSE(keyboard.key_waiting());
    // A letter, then F9 in two pieces 10 ms apart, then Alt-N and Enter.
    ASSERT_EQ(write(master_, "x\x1b[2", 4), 4);
    std::thread rest([&] {
        usleep(10 * 1000);
        (void)!write(master_, "0~\x1bn\r", 5);
    });
    std::vector<PcKey> keys;
    for (int i = 0; i < 200 && keys.size() < 4; ++i) {
        terminal_.look_now();
        if (keyboard.key_waiting()) {
            keys.push_back(keyboard.read_key());
        } else {
            usleep(1000);
        }
    }
    // Keep ASSERT checks out of the lines between the thread's start and this join: returning
    // early would destroy a running std::thread, which terminates the program.
    rest.join();
    // Extended keys have character 0 and a PC scan code: 0x43 for F9, 0x31 for Alt-N. F9 is sent
    // as ESC [ 2 0 ~ with a pause after the 2; if the pause ended the sequence, its pieces would
    // arrive as separate keys. ESC directly followed by n counts as Alt-N.
    EXPECT_EQ(keys, (std::vector<PcKey>{{'x', 0}, {0, 0x43}, {0, 0x31}, {13, 0}}));
    EXPECT_EQ(drain(), "") << "nothing is drawn or echoed";

    sysop_terminal_suspend(terminal_);
    EXPECT_EQ(local_modes(), original_.c_lflag);
    sysop_terminal_resume(terminal_);
    EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
    sysop_terminal_close(terminal_);
    EXPECT_FALSE(terminal_.reads_keys_only());
    tcgetattr(slave_, &modes);
    EXPECT_EQ(modes.c_lflag, original_.c_lflag);
    EXPECT_EQ(modes.c_iflag, original_.c_iflag);
}

TEST_F(PtyTerminal, AKeysOnlyTerminalThatHangsUpIsNoLongerWaitedOn) {
    unsetenv("TERM");
    ASSERT_TRUE(sysop_terminal_open_keys(terminal_, slave_));
    close(master_);
    // Keeps TearDown from closing the same number again, which by then might belong to another
    // open file.
    master_ = -1;
    usleep(10 * 1000);
    terminal_.look_now();
    EXPECT_EQ(terminal_.read_raw_key(), -1);
    // A wait on it would wake at once, for ever.
    EXPECT_EQ(terminal_.descriptor(), -1);
}

TEST_F(PtyTerminal, SuspendHandsBackCookedModeAndResumeRedrawsEverything) {
    ASSERT_TRUE(open_terminal());
    EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
    blank_screen();
    put(1, 1, 'M', 0x07);
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    drain();

    sysop_terminal_suspend(terminal_);
    EXPECT_TRUE(terminal_.suspended());
    EXPECT_EQ(local_modes() & (ICANON | ECHO), original_.c_lflag & (ICANON | ECHO));
    // Discards what suspending itself sent, so that the next check sees only the effect of the
    // draw.
    drain();
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    EXPECT_EQ(drain(), "") << "nothing is drawn while another program has the terminal";

    sysop_terminal_resume(terminal_);
    EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
    // Screen memory has not changed since the first draw, and an unchanged screen is normally not
    // sent again. After a resume that memory of what was sent must not count, because another
    // program may have written over the terminal.
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    EXPECT_NE(drain().find('M'), std::string::npos) << "the unchanged screen is drawn again after resuming";
}

TEST_F(PtyTerminal, CloseAndDestructionRestoreTheTerminal) {
    ASSERT_TRUE(open_terminal());
    sysop_terminal_close(terminal_);
    EXPECT_FALSE(terminal_.active());
    EXPECT_EQ(local_modes(), original_.c_lflag);
    sysop_terminal_close(terminal_);  // a second close does nothing

    {
        SysopTerminal forgotten;
        ASSERT_TRUE(sysop_terminal_open(forgotten, slave_, slave_, false));
        // Shows that the open really changed the modes; without this the check after the block
        // would prove nothing about the destructor.
        EXPECT_NE(local_modes(), original_.c_lflag);
    }
    EXPECT_EQ(local_modes(), original_.c_lflag);
}

TEST_F(PtyTerminal, WhatTheDoorLastShowedStaysReadableAfterClosing) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    const char* first = "Goodbye";
    for (int i = 0; first[i] != 0; ++i) put(1 + i, 1, static_cast<std::uint8_t>(first[i]), 0x07);
    put(3, 3, 0xFE, 0x0C);
    put(4, 3, 'X', 0x0C);
    put(80, 25, ' ', 0x70);  // blanks, even in colour, end nothing
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    drain();
    sysop_terminal_close(terminal_);
    const std::string out = drain();
    // Row 1 is the greeting, row 2 is empty, and row 3 keeps its two leading blanks before the
    // square and the X. Rows 4 to 25 are blank and are left out, the coloured blank in the last
    // corner included.
    const std::string lines = "Goodbye\r\n\r\n  \u25A0X\r\n";
    ASSERT_GE(out.size(), lines.size());
    // Only the end is compared, since leaving the full screen sends its own sequences before these
    // lines.
    EXPECT_EQ(out.substr(out.size() - lines.size()), lines);
}

TEST_F(PtyTerminal, ScrolledRowsAreDrawnWhereTheScreenShowsThem) {
    ASSERT_TRUE(open_terminal());
    blank_screen();
    // Gives each row its own letter three times over, aaa in row 1 to yyy in row 25, so that a
    // misplaced row can be recognised.
    for (int row = 1; row <= SCREEN_ROWS; ++row)
        for (int column = 1; column <= 3; ++column) put(column, row, static_cast<std::uint8_t>('a' + row - 1), 0x07);
    sysop_terminal_draw(terminal_, screen_, 1, 1);
    drain();
    // Two lines scrolled into a status window: its rows move by their
    // order in screen memory, the status rows stay.
    Console console(screen_);
    console.set_window(1, 1, SCREEN_COLUMNS, 23);
    console.go_to(1, 23);
    // The cursor stands on the window's last row, so both line feeds scroll rows 1 to 23 up by
    // two. Z then lands in row 23, with row 22 left blank.
    console.write("\r\n\r\nZ");
    sysop_terminal_draw(terminal_, screen_, console.screen_column(), console.screen_row());
    drain();
    sysop_terminal_close(terminal_);
    const std::string out = drain();
    std::string lines;
    // The letters c to w fill rows 1 to 21. After them come the blank row 22, Z in row 23, and the
    // status rows 24 and 25, still holding x and y.
    for (char letter = 'c'; letter <= 'w'; ++letter) lines += std::string(3, letter) + "\r\n";
    lines += "\r\nZ\r\nxxx\r\nyyy\r\n";
    ASSERT_GE(out.size(), lines.size());
    EXPECT_EQ(out.substr(out.size() - lines.size()), lines);
}

TEST_F(PtyTerminal, RawKeysArriveWithoutBlocking) {
    ASSERT_TRUE(open_terminal());
    EXPECT_EQ(terminal_.descriptor(), slave_);
    EXPECT_EQ(terminal_.read_raw_key(), -1);
    ASSERT_EQ(write(master_, "x\x1bOA", 4), 4);  // a letter, then cursor up in keypad mode
    usleep(50 * 1000);
    EXPECT_EQ(terminal_.read_raw_key(), 'x');
    // The three bytes of the cursor key must come back as one code from a single call; the -1 at
    // the end shows that none of them was left over.
    const int up = terminal_.read_raw_key();
    EXPECT_NE(up, -1);
    EXPECT_STREQ(terminal_.key_name(up), "KEY_UP");
    EXPECT_EQ(terminal_.read_raw_key(), -1);
}

TEST_F(PtyTerminal, PlatformRefreshDrawsTheConsoleScreenAndCursor) {
    ASSERT_TRUE(open_terminal());
    DrawnConsole drawn(terminal_);
    StdoutConsole& console = drawn.console;
    Platform& platform = drawn.platform;
    sysop_terminal_refresh(platform);
    drain();
    console.go_to(3, 4);
    console.write("hi");
    sysop_terminal_refresh(platform);
    const std::string out = drain();
    EXPECT_NE(out.find("hi"), std::string::npos);
    console.go_to(10, 20);
    sysop_terminal_refresh(platform);
    EXPECT_EQ(drain(), "\x1b[20;10H");
    EXPECT_EQ(sysop_terminal_read_raw_key(platform), -1);
    EXPECT_EQ(sysop_terminal_descriptor(platform), slave_);
}

// What the door draws while it starts is paced like any other output: the
// first frame comes once a frame is due (or at the first wait), so the
// caller's first text does not wait for a draw.
TEST_F(PtyTerminal, StartUpDrawsNoFrameBeforeOneIsDue) {
    ASSERT_TRUE(open_terminal());
    DrawnConsole drawn(terminal_);
    StdoutConsole& console = drawn.console;
    Platform& platform = drawn.platform;
    drain();
    console.go_to(3, 4);
    console.write("starting");
    // This call keeps to the frame rate, unlike sysop_terminal_refresh, which the test above calls
    // several times in a row and expects to draw at once.
    sysop_terminal_draw_changes(platform);
    EXPECT_EQ(drain().find("starting"), std::string::npos) << "drawn ahead of its time";
    std::this_thread::sleep_for(std::chrono::milliseconds(SYSOP_FRAME_MS + 15));
    sysop_terminal_draw_changes(platform);
    EXPECT_NE(drain().find("starting"), std::string::npos) << "a due frame was not drawn";
}

// Curses starts with the first frame, not at the open: the open sends the
// terminal nothing (its start would come before the caller's first text),
// yet keys are taken raw from the open on, and a close before any frame
// gives the modes back.
TEST_F(PtyTerminal, CursesStartsWithTheFirstFrame) {
    ASSERT_TRUE(open_terminal());
    EXPECT_EQ(local_modes() & (ICANON | ECHO), 0u);
    EXPECT_EQ(drain(), "");
    // No frame was drawn, so there is no full screen to leave: the close has to restore the modes
    // without sending a byte.
    sysop_terminal_close(terminal_);
    EXPECT_FALSE(terminal_.active());
    EXPECT_EQ(local_modes(), original_.c_lflag);
    EXPECT_EQ(drain(), "");

    ASSERT_TRUE(open_terminal());
    blank_screen();
    put(1, 1, 'F', 0x07);
    sysop_terminal_draw(terminal_, screen_, 2, 1);
    const std::string frame = drain();
    EXPECT_NE(frame.find("\x1b[?1049h"), std::string::npos) << "no alternate screen: " << frame;
    EXPECT_NE(frame.find('F'), std::string::npos);
}

TEST(StartLocalScreen, SettingNoneGivesPlainTextUnlessStdioIsTheCallersLine) {
    ScreenMemory screen;
    StdoutConsole console(screen);
    SysopTerminal terminal;
    setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
    unsetenv("FOSSIL_PORT1");
    EXPECT_EQ(start_local_screen(terminal, console), LocalScreenKind::plain_text);
    EXPECT_EQ(console.echo_descriptor(), STDOUT_FILENO);
    setenv("FOSSIL_PORT1", "fd:0", 1);
    // The console still echoes to standard output from the first call, so starting again must also
    // turn that copy off.
    EXPECT_EQ(start_local_screen(terminal, console), LocalScreenKind::memory_only);
    EXPECT_EQ(console.echo_descriptor(), -1);
    EXPECT_FALSE(terminal.active());
    unsetenv("FOSSIL_PORT1");
    unsetenv("TAMIX_SYSOP_TERMINAL");
}

// Headless with standard output on the null device: no plain-text copy is
// made, the screen is still kept.
TEST(StartLocalScreen, NoCopyIsMadeForTheNullDevice) {
    ScreenMemory screen;
    StdoutConsole console(screen);
    SysopTerminal terminal;
    setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
    unsetenv("FOSSIL_PORT1");
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    // The ASSERT checks come before this swap, so a failed one cannot leave the test program
    // writing to the null device.
    dup2(null, STDOUT_FILENO);
    const LocalScreenKind kind = start_local_screen(terminal, console);
    const int echo = console.echo_descriptor();
    // Standard output is put back before the EXPECT checks, because the test framework reports
    // failures there.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    EXPECT_EQ(kind, LocalScreenKind::plain_text);
    EXPECT_EQ(echo, -1);
    unsetenv("TAMIX_SYSOP_TERMINAL");
}

TEST(StartLocalScreen, UnopenableDeviceFallsBack) {
    ScreenMemory screen;
    StdoutConsole console(screen);
    SysopTerminal terminal;
    setenv("TAMIX_SYSOP_TERMINAL", "/nonexistent/tty", 1);
    // The caller sits on standard output, so when the device cannot be opened the fallback has to
    // be memory_only; plain text would be sent to the caller.
    setenv("FOSSIL_PORT1", "fd:1", 1);
    EXPECT_EQ(start_local_screen(terminal, console), LocalScreenKind::memory_only);
    EXPECT_FALSE(terminal.active());
    EXPECT_EQ(console.echo_descriptor(), -1);
    unsetenv("FOSSIL_PORT1");
    unsetenv("TAMIX_SYSOP_TERMINAL");
}

TEST_F(PtyTerminal, StartLocalScreenOpensTheNamedDevice) {
    setenv("TAMIX_SYSOP_TERMINAL", ttyname(slave_), 1);
    StdoutConsole console(screen_);
    EXPECT_EQ(start_local_screen(terminal_, console), LocalScreenKind::device_terminal);
    EXPECT_TRUE(terminal_.active());
    EXPECT_EQ(console.echo_descriptor(), -1);
    unsetenv("TAMIX_SYSOP_TERMINAL");
    sysop_terminal_close(terminal_);
    // Modes belong to the terminal device, not to a descriptor, so the fixture's own slave_ shows
    // what was restored even though the terminal was opened by its path.
    EXPECT_EQ(local_modes(), original_.c_lflag);
}

}  // namespace
}  // namespace tamix::platform
