// The C interface in a process of its own: a door built on the header
// alone, started as a BBS starts it, on a pipe, a pty and a socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace tamix {
namespace {

using testing::ChildProcess;
using testing::TempDir;

const char* const DOOR32_LOCAL = "0\r\n0\r\n0\r\nExample BBS\r\n42\r\nKarl Lindner\r\nKalle\r\n50\r\n67\r\n1\r\n2\r\n";
const char* const DOOR32_SOCKET_3 =
    "2\r\n3\r\n38400\r\nExample BBS\r\n42\r\nKarl Lindner\r\nKalle\r\n50\r\n67\r\n0\r\n2\r\n";

// In the child: the door's settings only those given, in `cwd`, then the door.
[[noreturn]] void exec_test_door(const std::string& cwd, const std::map<std::string, std::string>& env,
                                 const std::vector<std::string>& args) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const char* name :
         {"RA", "FOSSIL_PORT0", "FOSSIL_PORT1", "TAMIX_WATCH_DIR", "TAMIX_CALLER_CHARSET", "TAMIX_SYSOP_TERMINAL"})
        ::unsetenv(name);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(KIT_TEST_DOOR)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KIT_TEST_DOOR, argv.data());
    ::_exit(127);
}

// Reads what is there on `fd` within `ms`; false at its end.
bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// In the child: standard input, output and error on /dev/null.
void standard_io() {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
}

struct PipeRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The door with standard input empty and its output and errors captured.
PipeRun run_on_pipes(const std::string& cwd, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {{"TAMIX_SYSOP_TERMINAL", "none"}}) {
    int out[2];
    int err[2];
    PipeRun run;
    if (::pipe(out) != 0 || ::pipe(err) != 0) return run;
    ChildProcess door;
    door.start([&] {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        exec_test_door(cwd, env, args);
    });
    ::close(out[1]);
    ::close(err[1]);
    bool out_open = true;
    bool err_open = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((out_open || err_open) && std::chrono::steady_clock::now() < until) {
        if (out_open) out_open = read_some(out[0], run.out, 10);
        if (err_open) err_open = read_some(err[0], run.err, 10);
    }
    ::close(out[0]);
    ::close(err[0]);
    if (door.wait_for_end(10)) run.code = door.exit_code();
    return run;
}

TEST(KitProcessTest, AStartThatFailsSaysWhyInOneLineOnStandardErrorAndWritesNothingElse) {
    TempDir node;
    testing::write_bytes(node.path() / "broken" / "DOOR32.SYS",
                         "7\r\n3\r\n38400\r\nBBS\r\n1\r\nA\r\nB\r\n1\r\n1\r\n1\r\n1\r\n");
    testing::write_bytes(node.path() / "local" / "door32.sys", DOOR32_LOCAL);
    struct Case {
        const char* name;
        const char* directory;
        std::vector<std::string> args;
        int code;            // 20 + the kit's reason
        std::string reason;  // a part of the line
    } cases[] = {
        {"no drop file", "", {}, 21, "no drop file in " + node.str()},
        {"an option the kit does not know", "local", {"--bogus"}, 20, "unknown option --bogus"},
        {"a broken DOOR32.SYS", "broken", {}, 21, "line 1"},
        {"a descriptor that is not open", "local", {"--fd", "77"}, 22, "cannot open the caller's line fd:77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PipeRun run = run_on_pipes((node.path() / c.directory).string(), c.args);
        EXPECT_EQ(run.code, c.code);
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.rfind("tamixkit: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // Nothing reached the local screen's copy on standard output.
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(node.path() / c.directory / "tamixkit.log"));
    }
}

TEST(KitProcessTest, ALocalSessionShowsItsTextOnTheLocalScreensCopy) {
    TempDir node;
    testing::write_bytes(node.path() / "DOOR32.SYS", DOOR32_LOCAL);
    const PipeRun run = run_on_pipes(node.str(), {});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("HELLO-FROM-DOOR"), std::string::npos);
}

// Under the sanitizers the address space cannot be limited.
#if !defined(__SANITIZE_ADDRESS__)
TEST(KitProcessTest, NoExceptionLeavesTheInterface) {
    TempDir node;
    testing::write_bytes(node.path() / "DOOR32.SYS", DOOR32_LOCAL);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    ChildProcess door;
    door.start([&] {
        // Room for the door, not for a text of 100 MB: the kit's buffer for
        // it cannot be had.
        const rlimit limit{64u << 20, 64u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        standard_io();
        ::dup2(err[1], 2);
        exec_test_door(node.str(), {{"TAMIX_SYSOP_TERMINAL", "none"}, {"KIT_TEST_DOOR", "huge"}}, {});
    });
    ::close(err[1]);
    ASSERT_TRUE(door.wait_for_end(20));
    std::string errors;
    while (read_some(err[0], errors, 10)) {}
    ::close(err[0]);
    EXPECT_EQ(door.exit_code(), 3) << errors;
}
#endif

TEST(KitProcessTest, OneSessionAtATimeInAProcess) {
    TempDir node;
    testing::write_bytes(node.path() / "DOOR32.SYS", DOOR32_LOCAL);
    const PipeRun run = run_on_pipes(node.str(), {}, {{"TAMIX_SYSOP_TERMINAL", "none"}, {"KIT_TEST_DOOR", "twice"}});
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.err, "tamixkit: a session is open already: one session per process\n");
}

TEST(KitProcessTest, TheSignalsAreTheDoorsAgainAfterTheClose) {
    TempDir node;
    testing::write_bytes(node.path() / "DOOR32.SYS", DOOR32_LOCAL);
    const PipeRun run = run_on_pipes(node.str(), {}, {{"TAMIX_SYSOP_TERMINAL", "none"}, {"KIT_TEST_DOOR", "term"}});
    EXPECT_EQ(run.code, 128 + SIGTERM);
}

// A BBS that runs doors with the caller on standard input and output, and a
// sysop terminal setting that names that very line: the caller gets the
// door's text and never the sysop's screen.
TEST(KitProcessTest, FdZeroOnAPtyNeverBecomesTheSysopsTerminal) {
    TempDir node;
    testing::write_bytes(node.path() / "door32.sys", DOOR32_LOCAL);
    const testing::Pty pty = testing::open_pty();
    ASSERT_GE(pty.master, 0);
    ChildProcess door;
    door.start([&] {
        ::setsid();
        const int slave = ::open(pty.slave.c_str(), O_RDWR);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        exec_test_door(node.str(), {{"TAMIX_SYSOP_TERMINAL", pty.slave}, {"TERM", "xterm"}}, {"--fd", "0"});
    });
    std::string caller;
    ASSERT_TRUE(door.wait_for_end(20, [&] { read_some(pty.master, caller, 10); }));
    while (read_some(pty.master, caller, 50) && caller.find("HELLO") == std::string::npos) {}
    EXPECT_EQ(door.exit_code(), 3);
    EXPECT_NE(caller.find("HELLO-FROM-DOOR"), std::string::npos);
    // The status line with the caller's name is the sysop's, and so is curses.
    EXPECT_EQ(caller.find("Karl Lindner"), std::string::npos);
    EXPECT_EQ(caller.find("\x1b[?1049h"), std::string::npos);
    ::close(pty.master);
}

TEST(KitProcessTest, ACallerWhoHangsUpDuringInputEndsTheDoorInOrder) {
    TempDir node;
    testing::write_bytes(node.path() / "DOOR32.SYS", DOOR32_SOCKET_3);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ChildProcess door;
    door.start([&] {
        // The caller's end stays the test's alone, or closing it would hang up nobody.
        ::close(pair[0]);
        ::dup2(pair[1], 3);
        if (pair[1] != 3) ::close(pair[1]);
        standard_io();
        exec_test_door(node.str(), {{"TAMIX_SYSOP_TERMINAL", "none"}, {"KIT_TEST_DOOR", "input"}}, {});
    });
    ::close(pair[1]);
    std::string caller;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (caller.find("Name? ") == std::string::npos && std::chrono::steady_clock::now() < until)
        read_some(pair[0], caller, 20);
    ASSERT_NE(caller.find("Name? "), std::string::npos);
    // The door spoke telnet on its socket: its offer of ECHO came first.
    EXPECT_NE(caller.find("\xff\xfb\x01"), std::string::npos);
    ::send(pair[0], "Ka", 2, 0);
    read_some(pair[0], caller, 200);
    ::close(pair[0]);
    ASSERT_TRUE(door.wait_for_end(10));
    // The forced end's code, not the one the door asked for.
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_NE(testing::read_bytes(node.path() / "tamixkit.log").find("Carrier lost."), std::string::npos);
}

}  // namespace
}  // namespace tamix
