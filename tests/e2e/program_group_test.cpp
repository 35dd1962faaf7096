// The built door in a process-number space of its own (a user and pid
// namespace), where the test can hand a chosen number to a new process: once
// a program has ended and its group is empty, its number is free, and a
// group that takes it belongs to somebody else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "door_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"
#include "text/system_config.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Exit codes of the helper that runs the door inside the namespaces.
constexpr int LEFT_ALONE = 0;
constexpr int KILLED = 1;
constexpr int DOOR_FAILED = 2;
constexpr int NO_NAMESPACES = 77;

double seconds_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

bool write_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

int open_master(std::string& slave) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
    slave = ::ptsname(master);
    return master;
}

void drain(int fd) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0 && ::read(fd, buffer, sizeof buffer) > 0) {}
}

// Process number 1 of the new namespace: runs the door with a sysop's pty,
// presses Alt-F7 (the program), and as soon as the program is gone starts a
// group leader of its own under the program's number. The caller's Enter
// then ends the door. The result says what became of that process.
[[noreturn]] void run_in_namespace(const fs::path& node, const fs::path& ra, const fs::path& pid_file) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", 0, nullptr) != 0)
        ::_exit(NO_NAMESPACES);
    std::string caller_slave, sysop_slave;
    const int caller = open_master(caller_slave);
    const int sysop = open_master(sysop_slave);
    if (caller < 0 || sysop < 0) ::_exit(DOOR_FAILED);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(sysop, TIOCSWINSZ, &size);
    const pid_t door = ::fork();
    if (door == 0) {
        ::setsid();
        const int terminal = ::open(sysop_slave.c_str(), O_RDWR);  // the controlling terminal
        for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
        if (::chdir(node.c_str()) != 0) ::_exit(126);
        ::setenv("RA", ra.c_str(), 1);
        ::setenv("FOSSIL_PORT0", caller_slave.c_str(), 1);
        ::setenv("TERM", "xterm", 1);
        ::execl(TAMIX_BINARY, TAMIX_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto started = std::chrono::steady_clock::now();
    bool pressed = false, entered = false;
    pid_t other = -1;
    auto other_started = started;
    int status = 0;
    while (::waitpid(door, &status, WNOHANG) == 0) {
        if (seconds_since(started) > 25) {
            ::kill(door, SIGKILL);
            ::_exit(DOOR_FAILED);
        }
        drain(caller);
        drain(sysop);
        if (!pressed && seconds_since(started) > 1) {
            pressed = ::write(sysop, "\x1b[18;3~", 7) == 7;  // Alt-F7 as xterm sends it
        }
        if (other < 0 && fs::exists(pid_file)) {
            const pid_t program = static_cast<pid_t>(std::stol("0" + testing::read_bytes(pid_file)));
            if (program <= 1) ::_exit(DOOR_FAILED);
            const std::string entry = "/proc/" + std::to_string(program);
            while (fs::exists(entry)) ::usleep(1000);
            ::usleep(100000);  // the door has looked at the empty group meanwhile
            if (!write_file("/proc/sys/kernel/ns_last_pid", std::to_string(program - 1))) ::_exit(NO_NAMESPACES);
            other = ::fork();
            if (other == 0) {
                ::setsid();
                ::pause();
                ::_exit(0);
            }
            if (other != program) ::_exit(DOOR_FAILED);
            other_started = std::chrono::steady_clock::now();
        }
        if (other > 0 && !entered && seconds_since(other_started) > 3.5) {
            entered = ::write(caller, "\r", 1) == 1;  // the node message's wait
        }
        ::usleep(10000);
    }
    if (other < 0) ::_exit(DOOR_FAILED);
    int other_status = 0;
    if (::waitpid(other, &other_status, WNOHANG) == other) ::_exit(KILLED);
    ::kill(other, SIGKILL);
    ::_exit(LEFT_ALONE);
}

// Enters a new user, pid and mount namespace and runs the rest in its first process.
[[noreturn]] void helper(const fs::path& node, const fs::path& ra, const fs::path& pid_file) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(NO_NAMESPACES);
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        ::_exit(NO_NAMESPACES);
    const pid_t first = ::fork();
    if (first == 0) run_in_namespace(node, ra, pid_file);
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(DOOR_FAILED);
    ::_exit(WEXITSTATUS(status));
}

TEST(ProgramGroup, AGroupThatTakesAnEndedProgramsNumberIsLeftAlone) {
    testing::TempDir tree;
    ASSERT_TRUE(testing::sample_bbs_by_tool(tree.path()));
    const fs::path node = tree.path() / "NODE1";
    testing::make_caller_remote(node);
    // The node message waits for Enter, so the door is there while the program runs and after.
    testing::write_bytes(tree.path() / "NODE1.RA", "Press Enter\x01 done\r\n");
    // The program leaves a process in a session of its own that ignores the
    // hang-up (the door's leftover handling goes on for its whole grace),
    // notes its own number and ends.
    const fs::path pid_file = tree.path() / "program.pid";
    const fs::path program = tree.path() / "program.sh";
    testing::write_bytes(program, "#!/bin/sh\nsetsid sh -c \"trap '' HUP; exec sleep 20\" &\necho $$ > " +
                                      pid_file.string() + ".new\nmv " + pid_file.string() + ".new " +
                                      pid_file.string() + "\n");
    fs::permissions(program, fs::perms::owner_all);
    auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(tree.path() / "CONFIG.RA");
    cfg.set(config::sysop_macro(7), program.string());
    testing::write_image(tree.path() / "CONFIG.RA", cfg);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) helper(node, tree.path(), pid_file);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int result = WEXITSTATUS(status);
    if (result == NO_NAMESPACES) GTEST_SKIP() << "user and pid namespaces are not available";
    EXPECT_NE(result, KILLED) << "the door killed a process group that was not its program's";
    EXPECT_EQ(result, LEFT_ALONE);
}

}  // namespace
}  // namespace tamix
