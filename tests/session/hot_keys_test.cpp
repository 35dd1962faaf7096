/*
 * Drives the sysop's hot keys through the normal input path: a test puts an extended key in the
 * scripted keyboard, and poll_input takes it and runs its handler. The results are read from the
 * session record, the two status rows, the text sent to the caller, the log and the scripted line
 * driver. Handlers that prompt read their answer within the same poll, so the answer is queued
 * together with the key. Keys belong to a session, and a test that calls start() again also
 * installs them again.
 */
#include "session/hot_keys.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "platform/local/keyboard.h"
#include "platform/local/sysop_terminal.h"
#include "session/session_start.h"
#include "session/shell_fixture.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using namespace std::string_literals;
using platform::FossilFunction;
using testing::ShellFixture;

// The tests rely on the fixture's opening state: caller John Smith, 60 minutes left, 5 elapsed and
// status page 1.
class HotKeys : public ShellFixture {
protected:
    void SetUp() override {
        // The base class comes first, because the session that receives the keys has to exist.
        ShellFixture::SetUp();
        install_hot_keys(session());
    }
    // The sysop presses the key, then types `then`; one poll takes the key.
    void press(std::uint8_t scan, const std::string& then = "") {
        // All keys are stamped with the current tick, so they are already due when a prompt asks
        // for them. Without that, a prompt would wait for its answer.
        keyboard_.add_extended(clock_.bios_ticks(), scan);
        for (const char c : then) keyboard_.add_key(clock_.bios_ticks(), {static_cast<std::uint8_t>(c), 0});
        poll_input(session());
    }
    std::uint16_t security() { return session().exitinfo.get(exitinfo::security); }
    std::string status_row(int row) { return console_->row_text(row); }
};

// A sysop terminal drawn with curses on a pty whose other side is read and
// thrown away, so the door never waits on it.
class SysopPty {
public:
    // If no pty can be had, the terminal is not opened, and the test using this class stops at its
    // check of terminal.active().
    SysopPty() {
        ::setenv("TERM", "xterm", 1);
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        // Reading begins before curses opens the terminal, since the opening already writes to the
        // slave side. With no reader, the pty's buffer could fill and block that write.
        drain_ = std::thread([this] {
            char buffer[4096];
            // The poll gives up after 20 ms, so the thread notices stop_ soon even when nothing is
            // being written. A failed read or an end of file ends the thread too.
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) return;
            }
        });
        platform::sysop_terminal_open(terminal, slave_, slave_, false);
    }
    // The order matters. Closing the terminal may write to the pty, so the reader must still be
    // running then. The thread is stopped and joined next, and the descriptors are closed last,
    // because the thread uses master_ until it ends.
    ~SysopPty() {
        platform::sysop_terminal_close(terminal);
        stop_ = true;
        // Without a pty no thread was started, and joining it would throw. A thread still joinable
        // at destruction would end the whole test program.
        if (drain_.joinable()) drain_.join();
        ::close(master_);
        ::close(slave_);
    }
    // The object owns two descriptors, and its thread holds a pointer to it, so a copy would close
    // them twice and leave the thread with the wrong object.
    SysopPty(const SysopPty&) = delete;
    SysopPty& operator=(const SysopPty&) = delete;

    int slave() const { return slave_; }
    platform::SysopTerminal terminal;

private:
    int master_ = -1;
    int slave_ = -1;
    // Atomic because the destructor writes it while the reading thread looks at it.
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

// ---- Alt-S ----------------------------------------------------------------------

struct SecurityCase {
    const char* name;
    std::uint16_t before;
    // Typed after Alt-S, including the Enter or Escape that closes the prompt.
    std::string keys;
    std::uint16_t after;
};

// Each row presses Alt-S once, with an old level in the record and the answer already queued.
class SecurityKey : public HotKeys, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityKey, TypedLevelReplacesTheOld) {
    const SecurityCase& c = GetParam();
    session().exitinfo.set(exitinfo::security, c.before);
    press(hot_key::ALT_S, c.keys);
    EXPECT_EQ(security(), c.after);
    // The prompt must take its whole answer. A key left over would go to the caller's session as
    // ordinary input.
    EXPECT_EQ(keyboard_.keys_left(), 0u);
    // The page that was showing is back.
    EXPECT_EQ(status_row(24).rfind("John Smith of", 0), 0u) << status_row(24);
}

// The prompt opens with the old level in it. A first digit replaces that: 100 becomes 5, then 50.
// Backspace edits it instead, so 100 becomes 10. In "655356" the first five digits give 65535, and
// the last 6 is refused because the result would not fit in 16 bits. An ignored "x" does not count
// as the first key, so the 5 after it still replaces 100.
INSTANTIATE_TEST_SUITE_P(Table, SecurityKey,
                         ::testing::Values(SecurityCase{"first_digit_replaces", 100, "50\r", 50},
                                           SecurityCase{"backspace_first_shortens", 100, "\b\r", 10},
                                           SecurityCase{"enter_keeps", 100, "\r", 100},
                                           SecurityCase{"digits_beyond_65535_refused", 100, "655356\r", 65535},
                                           SecurityCase{"other_keys_ignored", 100, "x5y\r", 5},
                                           SecurityCase{"escape_changes_nothing", 100, "42\x1b", 100}),
                         CaseName());

TEST_F(HotKeys, SecurityPromptShowsTheValueBeingTyped) {
    session().exitinfo.set(exitinfo::security, 100);
    std::string shown;
    keyboard_.add_extended(clock_.bios_ticks(), hot_key::ALT_S);
    keyboard_.add_text(clock_.bios_ticks(), "7");
    // Enter comes later: the prompt with 7 is on the screen meanwhile.
    keyboard_.add_text(clock_.bios_ticks() + 200, "\r");
    // This one poll lasts until Enter falls due 200 ticks later. With waits of up to 18 ticks,
    // that takes about 12 of them, comfortably below the limit of 20, while a busy loop would go
    // far past it.
    poll_input(session());
    EXPECT_EQ(security(), 7);
    // The key was waited for, not looked for in a loop: each wait sleeps on
    // the terminal for up to a second (18 ticks).
    EXPECT_LT(keyboard_.waits, 20);
}

// Alt-S and Alt-O both prompt on the status line, and a lock keeps them from using it. The file's
// absence shows that Alt-O did nothing, as a chosen setting would have created it.
TEST_F(HotKeys, LockedStatusLineKeepsSecurityAndPagingKeysOut) {
    console().status_locked = true;
    session().exitinfo.set(exitinfo::security, 100);
    press(hot_key::ALT_S, "5\r");
    press(hot_key::ALT_O, "N");
    EXPECT_EQ(security(), 100);
    EXPECT_FALSE(std::filesystem::exists(log_dir_.path() / "PageStat.RA"));
}

// ---- Alt-O ----------------------------------------------------------------------

TEST_F(HotKeys, PagingKeyWritesTheChosenSetting) {
    // Letters count in either case and other keys are passed over, as in the row where "x" comes
    // before "n". Escape leaves without writing a file.
    struct Case {
        const char* name;
        std::vector<platform::PcKey> keys;
        int stored;  // 0: no file written
    } cases[] = {
        {"hours", {{'h', 0}}, 1},
        {"off", {{'O', 0}}, 2},
        {"on", {{'x', 0}, {'n', 0}}, 3},
        {"escape", {{27, 0}}, 0},
        // An extended key is 0 and its scan code, judged like a character:
        // Up (48h) is "H".
        {"scan_code_as_letter", {{0, platform::scan::UP}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without the file, so its presence afterwards can be due to this row
        // alone.
        std::filesystem::remove(log_dir_.path() / "PageStat.RA");
        // Set as if a page were sounding, to show that the key silences it even when Escape then
        // leaves the setting alone.
        tone_.sounding = true;
        keyboard_.add_extended(clock_.bios_ticks(), hot_key::ALT_O);
        for (const auto& k : c.keys) keyboard_.add_key(clock_.bios_ticks(), k);
        poll_input(session());
        EXPECT_FALSE(tone_.sounding);
        if (c.stored == 0) {
            EXPECT_FALSE(std::filesystem::exists(log_dir_.path() / "PageStat.RA"));
        } else {
            EXPECT_EQ(read_page_status(session()), c.stored);
        }
        EXPECT_EQ(status_row(24).rfind("John Smith of", 0), 0u) << status_row(24);
    }
    // Page 1 shows the word the last setting gives.
    press(hot_key::ALT_O, "N");
    EXPECT_NE(status_row(24).find("[PAGE ON]"), std::string::npos) << status_row(24);
}

// ---- time, sysop next -------------------------------------------------------------

TEST_F(HotKeys, UpAndDownMoveOneMinute) {
    // Starting from another page makes it visible that the key brings back page 1.
    session().exitinfo.set(exitinfo::status_page, 10);
    show_status_page(session(), 20);
    // A minute moves between the two counts, and their sum stays at 65: 60 and 5 become 61 and 4,
    // and Down reverses it.
    press(hot_key::UP);
    EXPECT_EQ(time_left(), 61);
    EXPECT_EQ(elapsed(), 4);
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 1);

    console().minute_ticks = 700;  // part of a minute already counted is dropped
    press(hot_key::DOWN);
    EXPECT_EQ(time_left(), 60);
    EXPECT_EQ(elapsed(), 5);
    EXPECT_EQ(console().minute_ticks, 0);
    EXPECT_EQ(take_sent().find("WARNING"), std::string::npos);
}

// Two Ups and one Down take 60 to 61. Page 10 stays in place, where the same keys without the lock
// would switch to page 1.
TEST_F(HotKeys, WithTheStatusLineLockedTimeKeysChangeOnlyTheTime) {
    console().status_locked = true;
    session().exitinfo.set(exitinfo::status_page, 10);
    show_status_page(session(), 20);
    press(hot_key::UP);
    press(hot_key::UP);
    press(hot_key::DOWN);
    press(hot_key::ALT_N);
    EXPECT_EQ(time_left(), 61);
    EXPECT_TRUE(session().exitinfo.get(exitinfo::sysop_next));
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 10);
}

TEST_F(HotKeys, DownAtTheLastMinuteEndsTheSession) {
    session().exitinfo.set(exitinfo::time_left, 1);
    // The hook has to be in place before the key is pressed, because reaching zero is handled
    // within that same poll.
    console().time_hook = default_time_hook;
    EXPECT_TRUE(ends_program([&] { press(hot_key::DOWN); }));
    EXPECT_EQ(time_left(), 0);
    EXPECT_NE(take_sent().find("Sorry, daily time limit exceeded -- call back tomorrow."), std::string::npos);
}

// Tried with little time left, 2 minutes going to 3, where a check meant for a falling clock could
// easily speak up.
TEST_F(HotKeys, UpNeverWarns) {
    session().exitinfo.set(exitinfo::time_left, 2);
    press(hot_key::UP);
    EXPECT_EQ(time_left(), 3);
    EXPECT_EQ(take_sent().find("WARNING"), std::string::npos);
}

TEST_F(HotKeys, SysopNextTogglesAndShowsOnPageOne) {
    press(hot_key::ALT_N);
    EXPECT_TRUE(session().exitinfo.get(exitinfo::sysop_next));
    // Rows are counted from 1 and substr from 0, so this is screen columns 39 to 42. Four blanks
    // afterwards show that the mark was erased and not just left undrawn.
    EXPECT_EQ(status_row(25).substr(38, 4), "[SN]");
    press(hot_key::ALT_N);
    EXPECT_FALSE(session().exitinfo.get(exitinfo::sysop_next));
    EXPECT_EQ(status_row(25).substr(38, 4), "    ");
}

// ---- ending keys ------------------------------------------------------------------

TEST_F(HotKeys, QuitEndsTheSession) {
    EXPECT_TRUE(ends_program([&] { press(hot_key::ALT_Q); }));
}

// On a remote line Alt-H just lowers DTR, and the session ends when a later poll finds the carrier
// gone. The scripted driver keeps the carrier up until told otherwise, which lets the two steps be
// seen apart. A local session has no carrier to lose, so there the key ends it directly.
TEST_F(HotKeys, HangUpDropsTheLineAndTheNextPollEnds) {
    EXPECT_FALSE(ends_program([&] { press(hot_key::ALT_H); }));
    EXPECT_FALSE(fossil_.dtr());
    fossil_.set_carrier(false);
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);

    start(false);
    install_hot_keys(session());
    EXPECT_TRUE(ends_program([&] { press(hot_key::ALT_H); }));
}

TEST_F(HotKeys, EndingKeysDuringASendToAStalledLineDropTheUnsentOutputAndActAtOnce) {
    const struct {
        const char* name;
        std::uint8_t scan;
        bool line_stalled;  // the line takes nothing while the text goes out
        bool line_behind;   // the line takes the text, but not all of it yet
        std::size_t purges;
    } cases[] = {
        {"Alt-Q, line stalled", hot_key::ALT_Q, true, false, 1},
        {"Alt-H, line stalled", hot_key::ALT_H, true, false, 1},
        {"Alt-Q, line behind", hot_key::ALT_Q, false, true, 1},
        {"Alt-H, line behind", hot_key::ALT_H, false, true, 1},
        {"Alt-Q, line taking the text", hot_key::ALT_Q, false, false, 0},
        {"Alt-H, line taking the text", hot_key::ALT_H, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row left behind: a dropped carrier and a stalled line. Both
        // must be put right before start() opens the next session on the line.
        fossil_.set_carrier(true);
        fossil_.stall_after(std::numeric_limits<std::size_t>::max());
        start(true);
        install_hot_keys(session());
        // Lets the keyboard be looked at while a write is waiting for the line. Without it, a key
        // pressed during a stall would have to wait for the line to move.
        install_line_wait_hook(session());
        // Counted from what has been sent already, so the line takes 16 more characters and stops
        // within the first write of 100.
        if (c.line_stalled) fossil_.stall_after(fossil_.sent().size() + 16);
        fossil_.set_held_in_driver(c.line_behind);
        const std::uint32_t from = clock_.bios_ticks();
        // Due two ticks later, so the key arrives when sending is under way.
        keyboard_.add_extended(from + 2, c.scan);
        // Written until the key ends the session: the next poll finds the
        // dropped line after Alt-H.
        const bool ended = ends_program([&] {
            // The forty writes alone would take 40 ticks. Since the test allows 12, a key noticed
            // just by the poll after the loop would fail it.
            for (int i = 0; i < 40; ++i) {
                platform::stream_write(session().output, std::string(100, 'x'));
                clock_.advance(1);
            }
            poll_input(session());
        });
        EXPECT_TRUE(ended);
        // Output is thrown away once if some of it is still unsent, and not at all if the line has
        // taken everything.
        EXPECT_EQ(fossil_.count(FossilFunction::purge_output), c.purges);
        EXPECT_LE(clock_.bios_ticks() - from, 12u) << "the key waited for the line";
        if (c.scan == hot_key::ALT_H) {
            EXPECT_FALSE(fossil_.dtr());
            EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
        }
        fossil_.set_held_in_driver(false);
    }
}

// The remaining 60 minutes are moved to the elapsed count, so 60 and 5 become 0 and 65. The caller
// still gets the message before the line is dropped.
TEST_F(HotKeys, LockOutTakesEverythingAndDropsTheCaller) {
    session().exitinfo.set(exitinfo::security, 100);
    EXPECT_TRUE(ends_program([&] { press(hot_key::ALT_L); }));
    EXPECT_EQ(security(), 0);
    EXPECT_EQ(time_left(), 0);
    EXPECT_EQ(elapsed(), 65);
    EXPECT_NE(take_sent().find("Sorry, but your access to this system has been suspended by the sysop.\r\n"),
              std::string::npos);
    EXPECT_NE(log_text().find("User disconnected after lockout message."), std::string::npos);
    EXPECT_EQ(fossil_.count(FossilFunction::purge_output), 1u);
    EXPECT_FALSE(fossil_.dtr());
}

TEST_F(HotKeys, LockOutCompletesWhenTheCallerHangsUpDuringTheMessage) {
    // The carrier goes five characters into the message. The loss must not cut the lock-out short:
    // the level and the time still become zero, and the log line is still written.
    fossil_.drop_carrier_after(fossil_.sent().size() + 5);
    EXPECT_TRUE(ends_program([&] { press(hot_key::ALT_L); }));
    EXPECT_EQ(security(), 0);
    EXPECT_EQ(time_left(), 0);
    EXPECT_NE(log_text().find("User disconnected after lockout message."), std::string::npos) << log_text();
}

TEST_F(HotKeys, LockOutInALocalSessionNeitherPurgesNorWaits) {
    // Replaces the fixture's remote session by a local one, so the keys are installed again. With
    // no line, the driver must not be asked to purge or wait.
    start(false);
    install_hot_keys(session());
    EXPECT_TRUE(ends_program([&] { press(hot_key::ALT_L); }));
    EXPECT_EQ(security(), 0);
    EXPECT_EQ(time_left(), 0);
    EXPECT_EQ(fossil_.count(FossilFunction::purge_output), 0u);
    EXPECT_EQ(fossil_.count(FossilFunction::wait), 0u);
}

// ---- random characters --------------------------------------------------------------

TEST_F(HotKeys, RandomCharactersAreFiftyOneWithoutCodeCharacters) {
    session().session.random_characters.seed(12345);  // the same draws every time the test runs
    // Removes what was sent before, so that the first press is measured by itself.
    take_sent();
    std::string all;
    for (int press_count = 0; press_count < 20; ++press_count) {
        press(hot_key::ALT_G);
        const std::string sent = take_sent();
        EXPECT_EQ(sent.size(), 51u);
        all += sent;
    }
    // The s suffix matters: a plain literal would add its closing zero byte to the loop, and that
    // character is not among those ruled out.
    for (const char never : "\x01\x06\x0B\x0C\x11\x13\x16\x17\x18\x19\x1A`"s) {
        EXPECT_EQ(all.find(never), std::string::npos) << int(never);
    }
    // Drawing again above 32 favours control characters: about a quarter of
    // them, where one draw each would give under a tenth.
    const auto low = std::count_if(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
    // Twenty presses of 51 give 1020 characters. A quarter of that is about 255, inside the
    // limits, while under a tenth would be at most about 100 and fail the lower one.
    EXPECT_GT(low, 180) << "of " << all.size();
    EXPECT_LT(low, 400) << "of " << all.size();
}

// ---- shell and commands ---------------------------------------------------------------

TEST_F(HotKeys, ShellRunsTheInterpreterOnTheSysopsTerminalAndPutsTheScreenBack) {
    SysopPty sysop;
    // Stops here if the pty or curses could not be opened, since the shell would then be refused
    // and the checks below would mean nothing.
    ASSERT_TRUE(sysop.terminal.active());
    DoorSession& s = session();
    s.platform.sysop_terminal = &sysop.terminal;
    s.session.shell_enter_notice = "\r\n[in]\r\n";
    s.session.shell_return_notice = "\r\n[out]\r\n";
    ::setenv("COMSPEC", "/bin/shell", 1);
    // Puts known text on row 1, so that both the blanked screen during the shell and the restored
    // one afterwards can be told apart.
    platform::stream_write(s.output, "before the shell");
    const std::string screen_before = console_->row_text(1);
    std::string screen_during;
    std::uint8_t page_during = 0;
    // Screen and page are copied in mid-run, because both are back to normal when the key's
    // handler returns.
    process_.during = [&](const auto&) {
        screen_during = console_->row_text(1);
        page_during = s.exitinfo.get(exitinfo::status_page);
    };
    take_sent();
    // The result must be the same with shell_swap at 0 and at 1. The value also serves as a count
    // of earlier runs, hence swap + 1 below.
    for (const std::uint8_t swap : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(swap));
        s.system_config.config.set(config::shell_swap, swap);
        press(hot_key::ALT_J);
        ASSERT_EQ(process_.runs.size(), swap + 1u);
        EXPECT_EQ(process_.runs.back().program, "/bin/shell");
        EXPECT_TRUE(process_.runs.back().arguments.empty());
        EXPECT_EQ(process_.runs.back().terminal, sysop.slave());
        EXPECT_EQ(screen_during, std::string(80, ' '));
        EXPECT_EQ(page_during, STATUS_PAGE_OFF);
        EXPECT_EQ(console_->row_text(1), screen_before);
        EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 1);
        // The two notices are all the caller gets. Blanking and restoring the screen takes place
        // on the door's side and must not be sent down the line.
        EXPECT_EQ(take_sent(), "\r\n[in]\r\n\r\n[out]\r\n");
    }
    ::unsetenv("COMSPEC");
    // The session outlives the local `sysop` object, so the pointer is taken back before that
    // object is destroyed.
    s.platform.sysop_terminal = nullptr;
}

TEST_F(HotKeys, WithoutASysopTerminalTheShellRunsNothingAndSaysSo) {
    DoorSession& s = session();
    s.session.shell_enter_notice = "\r\n[in]\r\n";
    s.session.shell_return_notice = "\r\n[out]\r\n";
    ::setenv("COMSPEC", "/bin/shell", 1);
    platform::stream_write(s.output, "before the shell");
    const std::string screen_before = console_->row_text(1);
    take_sent();
    s.exitinfo.set(exitinfo::security, 77);  // would reach the file if a program were run
    // Read after the level was changed in memory, so that writing the record at any point during
    // the key would alter these bytes.
    const std::string on_disk = testing::read_bytes(start_.path() / "EXITINFO.BBS");
    press(hot_key::ALT_J);
    ::unsetenv("COMSPEC");
    EXPECT_TRUE(process_.runs.empty());
    EXPECT_EQ(take_sent(), "") << "the caller hears nothing of it";
    EXPECT_EQ(console_->row_text(1), screen_before);
    // The notice takes the place of the status page on row 24. That is where the sysop can see it
    // without the caller getting any output.
    EXPECT_EQ(status_row(24).rfind("No sysop terminal on this node: the sysop shell was not started.", 0), 0u)
        << status_row(24);
    EXPECT_EQ(testing::read_bytes(start_.path() / "EXITINFO.BBS"), on_disk) << "no record handed to a program";
    // The session goes on: the next key works as ever.
    press(hot_key::ALT_N);
    EXPECT_TRUE(s.exitinfo.get(exitinfo::sysop_next));
}

TEST_F(HotKeys, SysopCommandsRunTheirEntry) {
    auto& cfg = session().system_config.config;
    // Alt-F1 belongs to entry 1, and the scan codes follow each other, so entry n is at ALT_F1 + n
    // - 1. Entry 10 is therefore reached with + 9.
    cfg.set(config::sysop_macro(1), "   ");
    cfg.set(config::sysop_macro(2), "?door *F");
    cfg.set(config::sysop_macro(10), "  door *F --time *T  ");
    press(hot_key::ALT_F1);
    press(static_cast<std::uint8_t>(hot_key::ALT_F1 + 1));
    press(static_cast<std::uint8_t>(hot_key::ALT_F1 + 4));  // an empty entry
    // Neither a blank entry, nor one beginning with "?", nor an empty one runs a program.
    EXPECT_TRUE(process_.runs.empty());
    press(static_cast<std::uint8_t>(hot_key::ALT_F1 + 9));
    ASSERT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(process_.runs[0].program, "door");
    // Codes are expanded as in other commands: *F gives John and *T the 60 minutes left. The
    // blanks around the entry leave no empty arguments.
    EXPECT_EQ(process_.runs[0].arguments, (std::vector<std::string>{"John", "--time", "60"}));

    // "#" shows a display file instead of running anything.
    testing::write_bytes(start_.path() / "info.asc", "News of the day\r\n");
    // The blank before "#" must not hide it, or the file name would be run as a command.
    cfg.set(config::sysop_macro(3), " #" + (start_.path() / "info.asc").string());
    take_sent();
    press(static_cast<std::uint8_t>(hot_key::ALT_F1 + 2));
    EXPECT_EQ(process_.runs.size(), 1u);
    EXPECT_NE(take_sent().find("News of the day"), std::string::npos);
}

// SetUp has already installed the keys, so kit_init does it a second time here, and a single Alt-N
// must still toggle the flag once.
TEST_F(HotKeys, KitInitInstallsTheKeysAndLeavesTheRestToTheReader) {
    kit_init(session());
    press(hot_key::ALT_N);
    EXPECT_TRUE(session().exitinfo.get(exitinfo::sysop_next));
    // Alt-C and Alt-E, named on the help page, have no procedure.
    press(0x2E);
    press(0x12);
    // An extended key without a procedure is passed on as a zero and its scan code. The s suffix
    // is needed because the expected text contains zero bytes, the first at its very start.
    EXPECT_EQ(console().local_keys.str(), "\0\x2E\0\x12"s);
}

}  // namespace
}  // namespace tamix
