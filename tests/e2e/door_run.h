// The end-to-end tests' door run: the door started on a fresh pty as the
// caller's line, the caller's keys typed on a timetable, what the caller
// receives read as it comes, a deadline, and the door reaped.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door_process.h"
#include "support/child_process.h"

namespace tamix::testing {

// Bytes the caller types, `at` seconds (real time) after the door started.
struct TimedKeys {
    double at;
    std::string bytes;
};

struct CallerRun {
    int exit_code = -1;  // 128 + the signal when it had to be killed
    bool ended = false;  // false: still running at the deadline, and killed
    std::string caller_saw;
    double seconds = 0;           // from the start to the end (or the kill)
    std::vector<double> sent_at;  // when each timed piece was written, from the start
};

// The caller's end of the line: a pty, or one end of a socket pair handed
// to the door as fd:3, plain or as a telnet connection (the door's telnet
// offers then arrive with its text).
enum class CallerLine { pty, socket, telnet };

inline const char* case_name(CallerLine kind) {
    switch (kind) {
    case CallerLine::pty: return "pty";
    case CallerLine::socket: return "socket";
    case CallerLine::telnet: return "telnet";
    }
    return "line";
}

// Runs the door in the node directory `node` of the BBS at `ra` with the
// caller's line as FOSSIL_PORT0 and no sysop terminal; its clock sped up
// sixty-fold when `sped_up`. A door still running after `limit_seconds` is
// killed, and the test fails.
inline CallerRun run_door_on_caller_line(CallerLine kind, const std::filesystem::path& node,
                                         const std::filesystem::path& ra, const std::vector<TimedKeys>& keys = {},
                                         double limit_seconds = 30, bool sped_up = false) {
    CallerRun result;
    int master = -1;
    int door_end = -1;
    std::string line;
    if (kind == CallerLine::socket || kind == CallerLine::telnet) {
        int pair[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        master = pair[0];
        door_end = pair[1];
        line = kind == CallerLine::telnet ? "telnet:fd:3" : "fd:3";
    } else {
        const Pty pty = open_pty();
        EXPECT_GE(pty.master, 0);
        master = pty.master;
        line = pty.slave;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    ChildProcess door;
    door.start([&] {
        ::close(master);
        if (door_end >= 0) ::dup2(door_end, 3);  // dup2 clears close-on-exec
        prepare_door_child(node, ra, line);
        exec_door(sped_up);
    });
    if (door_end >= 0) ::close(door_end);
    // True when it read something within 20 ms.
    const auto read_some = [&] {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0 || (fd.revents & POLLIN) == 0) return false;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        result.caller_saw.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t next_key = 0;
    result.ended = door.wait_for_end(limit_seconds, [&] {
        while (next_key < keys.size() && keys[next_key].at <= elapsed()) {
            const std::string& k = keys[next_key++].bytes;
            EXPECT_EQ(::write(master, k.data(), k.size()), static_cast<ssize_t>(k.size()));
            result.sent_at.push_back(elapsed());
        }
        read_some();
    });
    // What the door wrote just before it ended.
    while (result.ended && read_some()) {}
    if (!result.ended) {
        door.kill();
        ADD_FAILURE() << "the door did not end within " << limit_seconds << " s";
    }
    ::close(master);
    result.seconds = elapsed();
    result.exit_code = door.exit_code();
    return result;
}

inline CallerRun run_door_on_caller_pty(const std::filesystem::path& node, const std::filesystem::path& ra,
                                        const std::vector<TimedKeys>& keys = {}, double limit_seconds = 30,
                                        bool sped_up = false) {
    return run_door_on_caller_line(CallerLine::pty, node, ra, keys, limit_seconds, sped_up);
}

}  // namespace tamix::testing
