// The built door with a pty as the caller's line and another pty as the
// sysop's terminal (its standard input and output, drawn with curses). The
// sample caller is held by a node message that waits for Enter; meanwhile
// the sysop presses hot keys, and the record the door writes back shows what
// they did. Programs run from the keys are a small script that notes its
// arguments, its directory and its terminal's mode, and edits EXITINFO.BBS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "door_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"
#include "text/system_config.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using namespace std::string_literals;

using testing::FAKETIME;

const std::string NODE_MESSAGE = "Karl, press Enter";

// Keys of the sysop's terminal (xterm: Alt as an ESC prefix, cursor keys in
// application mode, Alt-F1 as a modified function key).
const std::string ALT_S = "\x1bs", ALT_O = "\x1bo", ALT_N = "\x1bn", ALT_Q = "\x1bq", ALT_H = "\x1bh", ALT_L = "\x1bl",
                  ALT_J = "\x1bj", UP = "\x1bOA", DOWN = "\x1bOB";
std::string alt_f(int n) {
    return n <= 4 ? "\x1b[1;3"s + char('P' + n - 1) : "\x1b[" + std::to_string(n + 10 + (n > 5)) + ";3~";
}

enum class To { sysop, caller, door_signal };

// One thing done during the run: once the caller has seen `after_text` (if
// any) and `after_file` exists (if any), wait `delay` seconds, then send.
struct Step {
    std::string after_text;
    std::string after_file;
    double delay = 0.3;
    To to = To::sysop;
    std::string bytes;
    int signal = 0;
};

struct DoorRun {
    int exit_code = -1;
    std::string caller_saw;
    bool steps_done = false;
    std::string caller_line, sysop_terminal;  // the two ptys' device names
    std::string sysop_saw;                    // what reached the sysop's terminal
    bool sysop_terminal_cooked = false;       // its modes after the door: echo and lines, as before
    // Seconds from the door's end until the caller's line was hung up (its
    // pty read at its end); -1: not within three seconds.
    double hang_up_after = -1;
    // Seconds from the start until the last step was taken, and until the
    // door ended (or was killed).
    double last_step_at = -1;
    double ended_at = -1;
};

class SysopKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        for (const char* left_over : {"ran.txt", "RA1.LOG", "PageStat.RA"}) fs::remove(tree_.path() / left_over);
        ExitInfoRecord r = record();
        r.set(exitinfo::baud_rate, 14400);
        testing::write_image(node_ / "EXITINFO.BBS", r);
        // A keyword that does not match: the record goes back as the keys left it.
        testing::write_bytes(node_ / "tamix.ctl",
                             "Field=1\r\nFlags=A1\r\nSecurity=50\r\nGroup=3\r\nBlank=nein\r\nKeyword=nomatch\r\n");
        testing::write_bytes(tree_.path() / "NODE1.RA", NODE_MESSAGE + "\x01\r\n");
        // The program the keys run: notes what it was given, then makes the
        // caller's security 99 in the record it was handed.
        script("rec.sh", "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; pwd; stty -a; tty; } >> " +
                             (tree_.path() / "ran.txt").string() +
                             "\nprintf '\\143\\000' | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc 2>/dev/null\n");
    }

    fs::path script(const std::string& name, const std::string& body) {
        const fs::path p = tree_.path() / name;
        testing::write_bytes(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    void set_macro(int n, const std::string& command) {
        auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(tree_.path() / "CONFIG.RA");
        cfg.set(config::sysop_macro(n), command);
        testing::write_image(tree_.path() / "CONFIG.RA", cfg);
    }
    ExitInfoRecord record() { return testing::read_image<ExitInfoRecord>(node_ / "EXITINFO.BBS"); }
    std::string log() { return testing::read_bytes(tree_.path() / "RA1.LOG"); }
    std::string ran() { return testing::read_bytes(tree_.path() / "ran.txt"); }

    // Runs the door with the caller's pty as FOSSIL_PORT0 and the sysop's pty
    // as its standard input, output and error (its controlling terminal).
    DoorRun run(const std::vector<Step>& steps, bool fast_clock = false, double limit_seconds = 30) {
        DoorRun result;
        const testing::Pty caller_pty = testing::open_pty();
        const testing::Pty sysop_pty = testing::open_pty();
        const int caller = caller_pty.master;
        const int sysop = sysop_pty.master;
        const std::string& caller_slave = caller_pty.slave;
        const std::string& sysop_slave = sysop_pty.slave;
        EXPECT_GE(caller, 0);
        EXPECT_GE(sysop, 0);
        const auto started = std::chrono::steady_clock::now();
        testing::ChildProcess door;
        door.start([&] {
            ::setsid();
            ::close(caller);
            ::close(sysop);
            if (caller_on_stdio_) {
                // As a BBS that hands native doors the caller on standard
                // input and output: the sysop's terminal is named apart.
                const int line = ::open(caller_slave.c_str(), O_RDWR);
                ::dup2(line, 0);
                ::dup2(line, 1);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
                ::setenv("FOSSIL_PORT0", "fd:0", 1);
                ::setenv("TAMIX_SYSOP_TERMINAL", sysop_slave.c_str(), 1);
            } else {
                const int tty = ::open(sysop_slave.c_str(), O_RDWR);
                ::dup2(tty, 0);
                ::dup2(tty, 1);
                ::dup2(tty, 2);
                ::setenv("FOSSIL_PORT0", caller_slave.c_str(), 1);
                ::unsetenv("TAMIX_SYSOP_TERMINAL");
            }
            if (::chdir(node_.c_str()) != 0) ::_exit(126);
            ::setenv("RA", tree_.path().c_str(), 1);
            if (term_ != nullptr) {
                ::setenv("TERM", term_, 1);
            } else {
                ::unsetenv("TERM");
            }
            ::setenv("COMSPEC", (tree_.path() / "rec.sh").c_str(), 1);
            for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
            testing::exec_door(fast_clock);
        });

        std::size_t next = 0;
        double ready_at = -1;  // when the next step's conditions first held
        const bool exited = door.wait_for_end(limit_seconds, [&] {
            const double now = Seconds(std::chrono::steady_clock::now() - started).count();
            if (next < steps.size()) {
                const Step& step = steps[next];
                const bool ready = result.caller_saw.find(step.after_text) != std::string::npos &&
                                   (step.after_file.empty() || fs::exists(step.after_file));
                if (ready && ready_at < 0) ready_at = now;
                if (ready && now - ready_at >= step.delay) {
                    if (step.to == To::door_signal) {
                        door.signal(step.signal);
                    } else {
                        const int fd = step.to == To::sysop ? sysop : caller;
                        EXPECT_EQ(::write(fd, step.bytes.data(), step.bytes.size()),
                                  static_cast<ssize_t>(step.bytes.size()));
                    }
                    ++next;
                    ready_at = -1;
                    result.last_step_at = now;
                }
            }
            // Both screens are read all the time, so the door never waits on a full pty.
            pollfd fds[2] = {{caller, POLLIN, 0}, {sysop, POLLIN, 0}};
            if (::poll(fds, 2, 20) > 0) {
                char buf[4096];
                if ((fds[0].revents & POLLIN) != 0) {
                    const ssize_t n = ::read(caller, buf, sizeof buf);
                    if (n > 0) result.caller_saw.append(buf, static_cast<std::size_t>(n));
                }
                if ((fds[1].revents & POLLIN) != 0) {
                    const ssize_t n = ::read(sysop, buf, sizeof buf);
                    if (n > 0) result.sysop_saw.append(buf, static_cast<std::size_t>(n));
                }
            }
        });
        result.ended_at = Seconds(std::chrono::steady_clock::now() - started).count();
        if (!exited) {
            door.kill();
            ADD_FAILURE() << "the door did not end within " << limit_seconds << " s; steps done: " << next;
        }
        if (exited) {
            // The line is hung up once nothing holds its other side open.
            const auto ended = std::chrono::steady_clock::now();
            while (Seconds(std::chrono::steady_clock::now() - ended).count() < 3) {
                pollfd p{caller, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                char buf[4096];
                const ssize_t n = ::read(caller, buf, sizeof buf);
                if (n > 0) {
                    result.caller_saw.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno == EIO) {
                    result.hang_up_after = Seconds(std::chrono::steady_clock::now() - ended).count();
                    break;
                }
            }
        }
        {
            const int tty = ::open(sysop_slave.c_str(), O_RDWR | O_NOCTTY);
            termios modes{};
            result.sysop_terminal_cooked = tty >= 0 && ::tcgetattr(tty, &modes) == 0 && (modes.c_lflag & ECHO) != 0 &&
                                           (modes.c_lflag & ICANON) != 0 && (modes.c_iflag & ICRNL) != 0;
            if (tty >= 0) ::close(tty);
        }
        result.steps_done = next == steps.size();
        result.caller_line = caller_slave;
        result.sysop_terminal = sysop_slave;
        ::close(caller);
        ::close(sysop);
        result.exit_code = door.exit_code();
        return result;
    }

    // A step the sysop takes once the door waits in the node message.
    static Step sysop_key(const std::string& bytes, double delay = 0.3) {
        return Step{NODE_MESSAGE, "", delay, To::sysop, bytes, 0};
    }
    static Step caller_enter(double delay = 0.5) { return Step{"", "", delay, To::caller, "\r", 0}; }

    static bool contains(const std::string& haystack, const std::string& needle) {
        return haystack.find(needle) != std::string::npos;
    }

    testing::TempDir tree_;
    fs::path node_;
    std::vector<std::pair<std::string, std::string>> env_;
    bool caller_on_stdio_ = false;
    const char* term_ = "xterm";  // TERM for the door; nullptr: unset
};

TEST_F(SysopKeys, KeysOnTheSysopTerminalChangeTheRecord) {
    const DoorRun r = run({sysop_key(ALT_S + "50\r", 0.5), sysop_key(UP), sysop_key(UP), sysop_key(DOWN),
                           sysop_key(ALT_N), sysop_key(ALT_O + "n"), caller_enter()});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    const ExitInfoRecord rec = record();
    EXPECT_EQ(rec.get(exitinfo::security), 50);
    // Level 50 gives 120 minutes a day, 5 used; then one minute more.
    EXPECT_EQ(rec.get(exitinfo::time_left), 116);
    EXPECT_EQ(rec.get(exitinfo::elapsed_today), 4);
    EXPECT_TRUE(rec.get(exitinfo::sysop_next));
    EXPECT_EQ(testing::read_bytes(tree_.path() / "PageStat.RA"), "3\r\n");
}

TEST_F(SysopKeys, KeysFromTheCallerRunNoHotKeys) {
    // ESC and a letter, a zero and a scan code, a cursor key: none is the
    // sysop's, and the node message reads and drops them until Enter.
    const DoorRun r =
        run({Step{NODE_MESSAGE, "", 0.3, To::caller, ALT_S + "5", 0},
             Step{"", "", 0.3, To::caller, "\0\x1f"s + "\0\x10"s + "\x1b[A" + ALT_Q + ALT_L, 0}, caller_enter()});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    const ExitInfoRecord rec = record();
    EXPECT_EQ(rec.get(exitinfo::security), 10);
    EXPECT_EQ(rec.get(exitinfo::time_left), 55);
    EXPECT_FALSE(fs::exists(tree_.path() / "PageStat.RA"));
}

TEST_F(SysopKeys, QuitHangUpAndLockOutEndTheSession) {
    struct Case {
        const char* name;
        std::string key;
        std::uint16_t security;
        std::uint16_t time_left;
        const char* logged;                  // nullptr: nothing
        const char* caller_saw;              // nullptr: nothing in particular
        const char* lockout_file = nullptr;  // the text of a LockOut display file in the node directory
    } cases[] = {
        {"quit", ALT_Q, 10, 55, nullptr, nullptr},
        {"hang_up", ALT_H, 10, 55, "Carrier lost.", nullptr},
        {"lock_out", ALT_L, 0, 0, "User disconnected after lockout message.",
         "Sorry, but your access to this system has been suspended by the sysop."},
        {"lock_out_with_its_file", ALT_L, 0, 0, "User disconnected after lockout message.", "Karl, you are locked out.",
         "Karl, you are locked out.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(node_ / "lockout.asc");
        if (c.lockout_file != nullptr) testing::write_bytes(node_ / "lockout.asc", c.lockout_file);
        const DoorRun r = run({sysop_key(c.key)});
        EXPECT_EQ(r.exit_code, 0);
        const ExitInfoRecord rec = record();
        EXPECT_EQ(rec.get(exitinfo::security), c.security);
        EXPECT_EQ(rec.get(exitinfo::time_left), c.time_left);
        if (c.logged != nullptr) {
            EXPECT_TRUE(contains(log(), c.logged)) << log();
        }
        if (c.caller_saw != nullptr) {
            EXPECT_TRUE(contains(r.caller_saw, c.caller_saw)) << r.caller_saw;
        }
        if (c.lockout_file != nullptr) {
            EXPECT_FALSE(contains(r.caller_saw, "suspended by the sysop")) << r.caller_saw;
        }
        // The colour codes before the message are the door's, never shown.
        EXPECT_FALSE(contains(r.caller_saw, "`a")) << r.caller_saw;
        EXPECT_FALSE(fs::exists(tree_.path() / "UserDoes.1"));
        fs::remove(tree_.path() / "RA1.LOG");
    }
}

TEST_F(SysopKeys, ANodeMessageTheSysopCutsShortIsNotShownToTheNextCaller) {
    const struct {
        const char* name;
        std::string key;
    } cases[] = {{"quit", ALT_Q}, {"hang_up", ALT_H}, {"lock_out", ALT_L}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const DoorRun r = run({sysop_key(c.key)});
        EXPECT_TRUE(r.steps_done);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(contains(r.caller_saw, NODE_MESSAGE)) << r.caller_saw;
        EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
        const DoorRun next = run({});
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_FALSE(contains(next.caller_saw, NODE_MESSAGE)) << next.caller_saw;
    }
}

TEST_F(SysopKeys, HangUpWorksWhileTheCallersKeyStopsHalfWay) {
    // The caller sends ESC [ and nothing more; the sysop hangs up.
    const DoorRun r = run({Step{NODE_MESSAGE, "", 0.3, To::caller, "\x1b[", 0}, sysop_key(ALT_H, 0.5)}, false, 10);
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LT(r.ended_at - r.last_step_at, 1.0);
    EXPECT_TRUE(contains(log(), "Carrier lost.")) << log();
    EXPECT_EQ(record().get(exitinfo::security), 10);  // ended before the upgrade
}

TEST_F(SysopKeys, KeysWorkOnATerminalThatTerminfoDoesNotKnow) {
    struct Case {
        const char* name;
        const char* term;  // nullptr: unset
    } cases[] = {{"term_unset", nullptr}, {"term_unknown", "no-such-terminal-9"}, {"term_dumb", "dumb"}};
    const std::string F9 = "\x1b[20~";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        term_ = c.term;
        // F9 and Alt-N, then Enter from the sysop answers the node message.
        const DoorRun r = run({sysop_key(F9), sysop_key(ALT_N), sysop_key(ALT_N + ALT_N), sysop_key("\r")}, false, 10);
        EXPECT_TRUE(r.steps_done);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(record().get(exitinfo::sysop_next));  // Alt-N three times, two of them in one write
        // The screen came as plain text, and nothing typed was echoed.
        EXPECT_TRUE(contains(r.sysop_saw, NODE_MESSAGE)) << r.sysop_saw;
        EXPECT_FALSE(contains(r.sysop_saw, "[20~")) << r.sysop_saw;
        EXPECT_FALSE(contains(r.sysop_saw, "^[")) << r.sysop_saw;
        EXPECT_TRUE(r.sysop_terminal_cooked);
    }
}

TEST_F(SysopKeys, ALockOutFileThatIsAFifoCountsAsMissing) {
    ASSERT_EQ(::mkfifo((node_ / "lockout.asc").c_str(), 0600), 0);
    const int writer = ::open((node_ / "lockout.asc").c_str(), O_RDWR | O_NONBLOCK);  // silent
    ASSERT_GE(writer, 0);
    const DoorRun r = run({sysop_key(ALT_L)});
    ::close(writer);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.caller_saw, "suspended by the sysop")) << r.caller_saw;
    EXPECT_TRUE(contains(log(), "User disconnected after lockout message.")) << log();
    EXPECT_FALSE(contains(log(), "Runtime error")) << log();
    EXPECT_EQ(record().get(exitinfo::security), 0);
}

TEST_F(SysopKeys, ShellAndMacroRunTheProgramAndTheRecordIsReadBack) {
    set_macro(1, (tree_.path() / "rec.sh").string() + " -n *N --name *F");
    for (const std::string& key : {ALT_J, alt_f(1)}) {
        SCOPED_TRACE(key.substr(1));
        SetUp();
        set_macro(1, (tree_.path() / "rec.sh").string() + " -n *N --name *F");
        const DoorRun r =
            run({sysop_key(key), Step{"", (tree_.path() / "ran.txt").string(), 0.5, To::caller, "\r", 0}});
        EXPECT_TRUE(r.steps_done);
        EXPECT_EQ(r.exit_code, 0);
        const std::string notes = ran();
        const std::string first_line = notes.substr(0, notes.find('\n'));
        EXPECT_EQ(first_line, key == ALT_J ? "" : "[-n][1][--name][Karl]");
        // Run in the directory the door started in; the shell on a terminal
        // back in its normal mode.
        EXPECT_TRUE(contains(notes, "\n" + fs::canonical(node_).string() + "\n")) << notes;
        if (key == ALT_J) {
            EXPECT_TRUE(std::regex_search(notes, std::regex("(^|\\s)icanon(\\s|$)"))) << notes;
            EXPECT_TRUE(std::regex_search(notes, std::regex("(^|\\s)echo(\\s|$)"))) << notes;
        } else {
            // A macro runs for the caller: the sysop's terminal is not its own.
            EXPECT_TRUE(contains(notes, "not a tty")) << notes;
        }
        // The program's change to the record came back and went to the BBS.
        EXPECT_EQ(record().get(exitinfo::security), 99);
    }
}

TEST_F(SysopKeys, ADisplayFromAMacroWhileANodeMessageWaitsRunsItsCodes) {
    // The door waits in a node message; the sysop's display shows a file and
    // runs a program through its codes, as every display the sysop starts.
    auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(tree_.path() / "CONFIG.RA");
    cfg.set(config::allow_exec_code, 1);
    testing::write_image(tree_.path() / "CONFIG.RA", cfg);
    testing::write_bytes(tree_.path() / "inner.txt", "[the inner file]");
    testing::write_bytes(node_ / "SYSOP.ASC", "[the sysop's file]\x0b!" + (tree_.path() / "inner.txt").string() +
                                                  "|\x18" + (tree_.path() / "rec.sh").string() + " from-display|");
    set_macro(1, "#SYSOP");
    const DoorRun r =
        run({sysop_key(alt_f(1)), Step{"", (tree_.path() / "ran.txt").string(), 0.5, To::caller, "\r", 0}});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.caller_saw, "[the sysop's file][the inner file]")) << r.caller_saw;
    const std::string notes = ran();
    EXPECT_EQ(notes.substr(0, notes.find('\n')), "[from-display]");
}

TEST_F(SysopKeys, WithTheCallerOnStandardIoTheShellIsStillTheSysops) {
    // The sysop's shell runs on the sysop's terminal; another program keeps
    // the door's standard input and output, the caller's line.
    caller_on_stdio_ = true;
    for (const std::string& key : {ALT_J, alt_f(1)}) {
        SCOPED_TRACE(key.substr(1));
        SetUp();
        set_macro(1, (tree_.path() / "rec.sh").string());
        const DoorRun r =
            run({sysop_key(key), Step{"", (tree_.path() / "ran.txt").string(), 0.5, To::caller, "\r", 0}});
        EXPECT_TRUE(r.steps_done);
        EXPECT_EQ(r.exit_code, 0);
        const std::string notes = ran();
        EXPECT_TRUE(contains(notes, "\n" + (key == ALT_J ? r.sysop_terminal : r.caller_line) + "\n")) << notes;
    }
}

TEST_F(SysopKeys, ACallersNameIsNeverMoreThanItsOwnArguments) {
    struct Case {
        const char* name;
        const char* user_name;
        const char* arguments;         // as rec.sh notes them
        const char* codes = " *F *L";  // the sysop command after the program
    } cases[] = {
        {"shell_command", "Eve;touch${IFS}a $(touch${IFS}b)", "[Eve;touch${IFS}a][$(touch${IFS}b)]"},
        {"options", "Eve -rf --output=/tmp/x", "[Eve][-rf --output=/tmp/x]"},
        {"tabs", "Eve\t-x\t--y z", "[Eve\t-x\t--y][z]"},
        // Values that begin with a dash are each one argument, and inside a
        // word of the sysop's they are that word's value.
        {"dash_led_name", "-rf --output=x", "[-rf][--output=x]"},
        {"dash_led_name_inside_words", "-rf --output=x", "[--first=-rf][--last=--output=x]", " --first=*F --last=*L"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ExitInfoRecord r = record();
        r.set(exitinfo::user_name, c.user_name);
        testing::write_image(node_ / "EXITINFO.BBS", r);
        set_macro(2, (tree_.path() / "rec.sh").string() + c.codes);
        const DoorRun run_result =
            run({sysop_key(alt_f(2)), Step{"", (tree_.path() / "ran.txt").string(), 0.5, To::caller, "\r", 0}});
        EXPECT_EQ(run_result.exit_code, 0);
        const std::string notes = ran();
        EXPECT_EQ(notes.substr(0, notes.find('\n')), c.arguments);
    }
    for (const fs::path& dir : {node_, tree_.path(), fs::current_path()}) {
        EXPECT_FALSE(fs::exists(dir / "a")) << dir;
        EXPECT_FALSE(fs::exists(dir / "b")) << dir;
    }
}

TEST_F(SysopKeys, WhatAProgramLeavesBehindDoesNotKeepTheCallersLine) {
    // The caller on the door's standard input and output, inherited by the
    // program, and by what it leaves running.
    caller_on_stdio_ = true;
    const fs::path left = tree_.path() / "left";
    script("leave.sh",
           "sleep 30 &\necho $! > " + left.string() + ".new\nmv " + left.string() + ".new " + left.string() + "\n");
    set_macro(7, (tree_.path() / "leave.sh").string());
    // Enter once the door has the line back: the leftover may take the whole
    // grace to go where nothing reaps the dead.
    const DoorRun r = run({sysop_key(alt_f(7)), Step{"", left.string(), 2.5, To::caller, "\r", 0}});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GE(r.hang_up_after, 0) << "the caller's line stayed open after the door had ended";
    EXPECT_LT(r.hang_up_after, 1);
    const pid_t leftover = static_cast<pid_t>(std::stol("0" + testing::read_bytes(left)));
    ASSERT_GT(leftover, 0);
    std::string state;
    {
        std::ifstream stat("/proc/" + std::to_string(leftover) + "/stat");
        std::getline(stat, state);
    }
    // Gone, or a zombie holding nothing open until it is reaped.
    EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << state;
    if (!state.empty() && state.find(") Z ") == std::string::npos) ::kill(leftover, SIGKILL);
}

// The state letter of a process ('Z' for a zombie); 0 once it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const std::size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() ? line[close_paren + 2] : 0;
}

TEST_F(SysopKeys, WhatAProgramLeavesInASessionOfItsOwnEndsWithIt) {
    // Two leftovers that leave the program's group and session: one keeps
    // writing to the caller, one reads the caller's keys (and would take
    // the password typed at the door's next wait).
    caller_on_stdio_ = true;
    const fs::path pids = tree_.path() / "pids", captured = tree_.path() / "captured";
    script("detach.sh", "setsid sh -c 'while :; do echo tick; sleep 0.1; done' &\necho $! > " + pids.string() +
                            ".new\nsetsid sh -c 'cat > " + captured.string() + "' &\necho $! >> " + pids.string() +
                            ".new\nmv " + pids.string() + ".new " + pids.string() + "\n");
    set_macro(7, (tree_.path() / "detach.sh").string());
    const DoorRun r = run({sysop_key(alt_f(7)), Step{"", pids.string(), 2.5, To::caller, "secret\r", 0}});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GE(r.hang_up_after, 0) << "the caller's line stayed open after the door had ended";
    EXPECT_LT(r.hang_up_after, 1);
    EXPECT_FALSE(contains(testing::read_bytes(captured), "secret")) << "a leftover took the caller's keys";
    std::ifstream listed(pids);
    int seen = 0;
    for (pid_t pid = 0; listed >> pid; ++seen) {
        const char state = process_state(pid);
        EXPECT_TRUE(state == 0 || state == 'Z') << pid << " is still there (" << state << ")";
        if (state != 0 && state != 'Z') ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(SysopKeys, AProgramThatStopsItselfDoesNotHoldTheNode) {
    struct Case {
        const char* name;
        const char* body;    // the program, after it has noted that it started
        std::string key;     // the sysop's key once it has started; empty: none
        const char* logged;  // nullptr: the caller's Enter ends the door
        int signal = 0;      // sent to the door instead of the key
    } cases[] = {
        // Continued, it goes on to its end and the session with it.
        {"stops_once", "kill -STOP $$\n", "", nullptr},
        {"suspends_once", "kill -TSTP $$\n", "", nullptr},
        // The sysop's hang-up ends a run that would never end by itself.
        {"stops_for_ever", "while :; do kill -STOP $$; done\n", ALT_H, "Carrier lost."},
        {"waits_for_ever", "exec sleep 600\n", ALT_H, "Carrier lost."},
        // The caller's line hangs up (the bridge's SIGHUP): heard by a stopped program too.
        {"line_hangs_up", "while :; do kill -STOP $$; done\n", "", "Carrier lost.", SIGHUP},
    };
    const fs::path started = tree_.path() / "started", finished = tree_.path() / "finished";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(started);
        fs::remove(finished);
        script("stop.sh", "touch " + started.string() + "\n" + c.body + "touch " + finished.string() + "\n");
        set_macro(8, (tree_.path() / "stop.sh").string());
        std::vector<Step> steps = {sysop_key(alt_f(8))};
        if (c.signal != 0) {
            steps.push_back(Step{"", started.string(), 0.5, To::door_signal, "", c.signal});
        } else if (c.key.empty()) {
            steps.push_back(Step{"", finished.string(), 0.3, To::caller, "\r", 0});
        } else {
            steps.push_back(Step{"", started.string(), 0.5, To::sysop, c.key, 0});
        }
        const auto begin = std::chrono::steady_clock::now();
        const DoorRun r = run(steps, false, 20);
        EXPECT_TRUE(r.steps_done);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - begin).count(), 10);
        EXPECT_GE(r.hang_up_after, 0) << "the caller's line stayed open after the door had ended";
        if (c.logged != nullptr) {
            EXPECT_TRUE(contains(log(), c.logged)) << log();
            EXPECT_FALSE(fs::exists(finished));
        } else {
            EXPECT_TRUE(fs::exists(finished));
            EXPECT_FALSE(contains(log(), "Carrier lost.")) << log();
        }
        EXPECT_FALSE(fs::exists(tree_.path() / "UserDoes.1"));
        fs::remove(tree_.path() / "RA1.LOG");
    }
}

TEST_F(SysopKeys, ProgramsThatCannotRunLeaveTheDoorGoingOn) {
    testing::write_bytes(tree_.path() / "plain.txt", "echo not a program\n");
    set_macro(3, "/nonexistent/program *F");
    set_macro(4, (tree_.path() / "plain.txt").string());
    const DoorRun r = run({sysop_key(alt_f(3)), sysop_key(alt_f(4)), sysop_key(ALT_N), caller_enter()});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(record().get(exitinfo::sysop_next));
}

TEST_F(SysopKeys, TerminationWhileAProgramNeverReturnsEndsTheDoorInOrder) {
    const fs::path started = tree_.path() / "started";
    script("forever.sh", "touch " + started.string() + "\nexec sleep 600\n");
    set_macro(5, (tree_.path() / "forever.sh").string());
    const auto begin = std::chrono::steady_clock::now();
    const DoorRun r =
        run({sysop_key(ALT_N), sysop_key(alt_f(5)), Step{"", started.string(), 0.3, To::door_signal, "", SIGTERM}});
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - begin).count(), 15);
    EXPECT_TRUE(record().get(exitinfo::sysop_next));
    EXPECT_FALSE(fs::exists(tree_.path() / "UserDoes.1"));
}

TEST_F(SysopKeys, MinutesInAProgramAreNotCharged) {
    if (::access(FAKETIME, X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    // Eight real seconds in the program are eight minutes on the door's clock.
    script("slow.sh", "env -u LD_PRELOAD -u FAKETIME sleep 8\ntouch " + (tree_.path() / "slept").string() + "\n");
    set_macro(6, (tree_.path() / "slow.sh").string());
    const DoorRun r =
        run({sysop_key(alt_f(6), 0.2), Step{"", (tree_.path() / "slept").string(), 0.3, To::caller, "\r", 0}}, true);
    EXPECT_TRUE(r.steps_done);
    EXPECT_EQ(r.exit_code, 0);
    const ExitInfoRecord rec = record();
    // The minutes outside the program (start-up, the wait before and after
    // it) are charged; those in it are not.
    EXPECT_LE(rec.get(exitinfo::elapsed_today) - 5, 3);
    EXPECT_GE(rec.get(exitinfo::time_left), 52);
    // Nor counted as inactivity: four idle minutes disconnect.
    EXPECT_FALSE(contains(log(), "inactivity")) << log();
}

}  // namespace
}  // namespace tamix
