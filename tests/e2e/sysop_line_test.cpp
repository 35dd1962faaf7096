// A sysop-terminal setting that names the caller's line, in each of the ways
// a line can be named: the built door must take it as no sysop terminal (the
// caller sees no sysop screen, and a caller who floods the line and types
// ESC j during a pause gets no sysop shell), and tamix-tool check calls the
// setting an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "door_process.h"
#include "support/case_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// The door's own text, the control file's error line, which shows the line
// as the sysop wrote it (upper case) with its codes.
const std::string BEFORE_PAUSE = "KARL, ONE MOMENT";
const std::string PRESS_ENTER = "KARL, PRESS ENTER";
const std::string ESC_J = "\x1bj";

// What the caller types during the pauses: enough to fill the line driver's
// receive buffer and the door's key buffer (4095 + 1 + 250 bytes), so that
// anything else reading the line gets what follows, then ESC j (Alt-J on a
// terminal) again and again between runs of filler, so that one of them
// lands there however the buffers stand.
std::string caller_flood() {
    std::string bytes = std::string(4095 + 1 + 250, 'x') + ESC_J;
    for (const std::size_t filler : {250, 50})
        for (int i = 0; i < 12; ++i) bytes += std::string(filler, 'x') + ESC_J;
    return bytes;
}
// What curses sends first on an xterm: the alternate screen, keypad mode.
const std::string CURSES_START[] = {"\x1b[?1049h", "\x1b[?1h\x1b="};

// How the child names the caller's line (the pty's slave) to the door, and
// names it again as the sysop's terminal. Runs in the forked child after
// setsid(); standard input, output and error are /dev/null unless the
// way says otherwise. False: this machine cannot set it up.
using NameLine = std::function<bool(const std::string& slave)>;

void null_stdio() {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
}

bool controlling_terminal_by_path(const std::string& slave) {
    null_stdio();
    const int line = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (line < 0) return false;
    ::close(line);
    ::setenv("FOSSIL_PORT0", slave.c_str(), 1);
    ::setenv("TAMIX_SYSOP_TERMINAL", "/dev/tty", 1);
    return true;
}

bool controlling_terminal_on_stdio(const std::string& slave) {
    null_stdio();
    const int line = ::open(slave.c_str(), O_RDWR);
    if (line < 0) return false;
    ::dup2(line, 0);
    ::dup2(line, 1);
    ::close(line);
    ::setenv("FOSSIL_PORT0", "fd:0", 1);
    ::setenv("TAMIX_SYSOP_TERMINAL", "/dev/tty", 1);
    return true;
}

bool descriptor_five(const std::string& slave, const std::string& sysop_terminal) {
    null_stdio();
    const int line = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (line < 0 || ::dup2(line, 5) != 5) return false;
    ::close(line);
    ::setenv("FOSSIL_PORT0", "fd:5", 1);
    ::setenv("TAMIX_SYSOP_TERMINAL", sysop_terminal.empty() ? slave.c_str() : sysop_terminal.c_str(), 1);
    return true;
}

// The caller on the first serial port, which the door opens by default:
// the pty put in place of /dev/ttyS0 in a mount namespace of the child's own.
bool default_serial_port(const std::string& slave) {
    null_stdio();
    if (!fs::exists("/dev/ttyS0") || ::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(slave.c_str(), "/dev/ttyS0", nullptr, MS_BIND, nullptr) != 0) return false;
    ::unsetenv("FOSSIL_PORT0");
    ::setenv("TAMIX_SYSOP_TERMINAL", "/dev/ttyS0", 1);
    return true;
}

constexpr int CANNOT_SET_UP = 77;

struct LineRun {
    int exit_code = -1;
    std::string caller_saw;
    bool flooded = false;
};

class SysopTerminalOnTheLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        testing::make_caller_remote(node_);
        // Pauses of a second each, then a wait for Enter; the record goes
        // back unchanged.
        testing::write_bytes(node_ / "tamix.ctl", "Karl, one moment\x17\x17\x17\x17Karl, press Enter\x01 =\r\n");
        // The sysop's shell: notes that it ran.
        const fs::path shell = tree_.path() / "shell.sh";
        testing::write_bytes(shell, "#!/bin/sh\necho ran >> " + ran_file().string() + "\n");
        fs::permissions(shell, fs::perms::owner_all);
    }

    fs::path ran_file() const { return tree_.path() / "ran.txt"; }

    void settings_of_the_run() const {
        if (::chdir(node_.c_str()) != 0) ::_exit(126);
        ::setenv("RA", tree_.path().c_str(), 1);
        ::setenv("TERM", "xterm", 1);
        ::setenv("COMSPEC", (tree_.path() / "shell.sh").c_str(), 1);
        ::unsetenv("TAMIX_WATCH_DIR");
    }

    // The door on the line named so; during the pause the caller floods
    // the line and types ESC j, then Enter once the message is shown.
    LineRun run_door(const NameLine& name_line) {
        LineRun result;
        const testing::Pty pty = testing::open_pty();
        EXPECT_GE(pty.master, 0);
        testing::ChildProcess door;
        door.start([&] {
            ::setsid();
            ::close(pty.master);
            if (!name_line(pty.slave)) ::_exit(CANNOT_SET_UP);
            settings_of_the_run();
            testing::exec_door();
        });
        ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
        std::string to_send;
        bool enter_sent = false;
        auto flood_at = std::chrono::steady_clock::time_point::max();
        const bool ended = door.wait_for_end(40, [&] {
            if (!result.flooded && result.caller_saw.find(BEFORE_PAUSE) != std::string::npos) {
                result.flooded = true;
                to_send = caller_flood();
                flood_at = std::chrono::steady_clock::now();
            }
            if (!to_send.empty()) {
                const ssize_t n = ::write(pty.master, to_send.data(), to_send.size());
                if (n > 0) to_send.erase(0, static_cast<std::size_t>(n));
            }
            if (result.flooded && !enter_sent && to_send.empty() &&
                Seconds(std::chrono::steady_clock::now() - flood_at).count() > 5 &&
                result.caller_saw.find(PRESS_ENTER) != std::string::npos) {
                enter_sent = ::write(pty.master, "\r", 1) == 1;
            }
            pollfd p{pty.master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
                char buf[4096];
                const ssize_t n = ::read(pty.master, buf, sizeof buf);
                if (n > 0) result.caller_saw.append(buf, static_cast<std::size_t>(n));
            }
        });
        if (!ended) {
            door.kill();
            ADD_FAILURE() << "the door did not end within 40 s";
        }
        ::close(pty.master);
        result.exit_code = door.exit_code();
        return result;
    }

    // tamix-tool check with the line named so: its exit code and output.
    std::pair<int, std::string> run_check(const NameLine& name_line) {
        const testing::Pty pty = testing::open_pty();
        EXPECT_GE(pty.master, 0);
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        testing::ChildProcess check;
        check.start([&] {
            ::setsid();
            ::close(pty.master);
            ::close(out[0]);
            // Out of the way of the descriptors the line is named by.
            const int report = ::fcntl(out[1], F_DUPFD, 20);
            ::close(out[1]);
            if (!name_line(pty.slave)) ::_exit(CANNOT_SET_UP);
            ::dup2(report, 1);
            ::close(report);
            settings_of_the_run();
            ::execl(TAMIX_TOOL_BINARY, TAMIX_TOOL_BINARY, "check", static_cast<char*>(nullptr));
        });
        ::close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        check.wait_for_end(30);
        ::close(pty.master);
        return {check.exit_code(), text};
    }

    void expect_no_sysop_terminal(const NameLine& name_line) {
        const LineRun run = run_door(name_line);
        if (run.exit_code == CANNOT_SET_UP) GTEST_SKIP() << "this machine cannot name the line so";
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.flooded) << run.caller_saw;
        EXPECT_NE(run.caller_saw.find(PRESS_ENTER), std::string::npos) << run.caller_saw;
        for (const std::string& start : CURSES_START)
            EXPECT_EQ(run.caller_saw.find(start), std::string::npos) << "the sysop's screen reached the caller";
        EXPECT_FALSE(fs::exists(ran_file())) << "the caller started the sysop's shell";
        // Keys from the caller never run hot keys: the record is as it was.
        const ExitInfoRecord rec = testing::read_exitinfo(node_ / "EXITINFO.BBS");
        EXPECT_EQ(rec.get(exitinfo::security), 10);

        const auto [code, text] = run_check(name_line);
        EXPECT_EQ(code, 1) << text;
        EXPECT_NE(text.find("error   TAMIX_SYSOP_TERMINAL="), std::string::npos) << text;
        EXPECT_NE(text.find(" names the caller's line: the door takes it as no sysop terminal"), std::string::npos)
            << text;
    }

    testing::TempDir tree_;
    fs::path node_;
};

struct LineNaming {
    const char* name;
    NameLine name_line;
};

void PrintTo(const LineNaming& naming, std::ostream* os) { *os << naming.name; }

class SysopTerminalNaming : public SysopTerminalOnTheLine, public ::testing::WithParamInterface<LineNaming> {};

TEST_P(SysopTerminalNaming, CountsAsNoSysopTerminal) { expect_no_sysop_terminal(GetParam().name_line); }

INSTANTIATE_TEST_SUITE_P(
    SysopLine, SysopTerminalNaming,
    ::testing::Values(LineNaming{"DevTtyWhileTheLineIsTheControllingTerminal", controlling_terminal_by_path},
                      LineNaming{"DevTtyWhileTheLineIsStandardInput", controlling_terminal_on_stdio},
                      LineNaming{"PtyPathWhileTheLineIsADescriptor",
                                 [](const std::string& slave) { return descriptor_five(slave, ""); }},
                      LineNaming{"DevFdWhileTheLineIsThatDescriptor",
                                 [](const std::string& slave) { return descriptor_five(slave, "/dev/fd/5"); }},
                      LineNaming{"DefaultSerialPortWithoutASetting", default_serial_port}),
    CaseName());

}  // namespace
}  // namespace tamix
