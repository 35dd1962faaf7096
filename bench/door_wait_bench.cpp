// The built door as a process on a pty, timed from its start to what the
// caller's pty receives, side by side in one run with programs that need no
// waiting on the same pty:
//
//   1. the door's start to its first text at the caller, and to its end
//      (no node message); against `cat` of a short file to the same pty;
//   2. a caller's Enter at a ^A wait to the next text (a node message of
//      parts each ending in ^A); against the pty's own turnaround, a `cat`
//      that echoes on the same pty;
//   3. 0.5 MB of node messages, start to last byte; against `cat` of the
//      same text to the same pty.
//
// Each with a sysop terminal (a second pty as the door's standard input and
// output, drawn with curses, its far side read all the time) and headless.
//
// Usage: door_wait_bench [repetitions] [parts] [first|enter|bulk|all] [door] [other]
// (defaults 7, 20, all three and the door built with this bench; another
// build of the door can be named to time it the same way; with `other` as
// well, the first and bulk parts run both doors in turns in each
// repetition and print their run-by-run ratios)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamix::bench::Clock;
using tamix::bench::median_of;
using tamix::bench::seconds_since;

constexpr std::size_t BULK_BYTES = 512 * 1024;
const std::string BULK_END = "-- end of the node messages --";

using Pty = tamix::bench::BenchPty;

void make_raw(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
}

// Reads whatever waits on fd into `into` (when given); true when anything came.
bool drain(int fd, std::string* into) {
    char buffer[65536];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return any;
        any = true;
        if (into != nullptr) into->append(buffer, static_cast<std::size_t>(n));
    }
}

// Polls the caller's master (collected into `caller_saw`) and the sysop's
// master (thrown away) until `done` holds or `limit` seconds pass. `wake`
// (a process's pidfd, or -1) also ends a poll, so that a process's end is
// seen when it happens, not at the poll's next timeout.
bool follow(int caller, int sysop, std::string& caller_saw, double limit, const std::function<bool()>& done,
            int wake = -1) {
    const auto from = Clock::now();
    while (!done()) {
        if (seconds_since(from) > limit) return false;
        pollfd fds[3] = {{caller, POLLIN, 0}, {sysop, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 3, 5) <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) drain(caller, &caller_saw);
        if (sysop >= 0 && (fds[1].revents & POLLIN) != 0) drain(sysop, nullptr);
    }
    return true;
}

// A descriptor that becomes readable when the process ends (-1 where the
// kernel has none).
int process_fd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class Bench {
public:
    Bench() {
        const std::string cmd = std::string(TAMIX_TOOL_BINARY) + " sample " + tree_.str() + " > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "the sample BBS could not be written\n");
            std::exit(1);
        }
        node_ = tree_.path() / "NODE1";
        auto r = tamix::testing::read_image<tamix::ExitInfoRecord>(node_ / "EXITINFO.BBS");
        r.set(tamix::exitinfo::baud_rate, 38400);
        r.set(tamix::exitinfo::screen_length, 0);
        record_ = r;
        tamix::testing::write_bytes(
            node_ / "tamix.ctl", "Field=1\r\nFlags=A1\r\nSecurity=50\r\nGroup=3\r\nBlank=nein\r\nKeyword=nomatch\r\n");
    }

    fs::path node_file() const { return tree_.path() / "NODE1.RA"; }
    const fs::path& dir() const { return tree_.path(); }

    // A door's start as the BBS makes it: a session of its own in the node
    // directory, `sysop` (or /dev/null, headless) as its standard streams
    // and controlling terminal, the caller on FOSSIL_PORT0. Prepared ahead
    // of the start, so the time taken is the door's alone.
    struct Start {
        std::vector<std::string> environment;
        std::string streams;
    };
    Start prepare(const Pty& caller, const Pty* sysop) const {
        tamix::testing::write_image(node_ / "EXITINFO.BBS", record_);
        Start start;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry = *e;
            const auto is = [&entry](std::string_view name) {
                return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
            };
            if (!is("RA") && !is("FOSSIL_PORT0") && !is("TERM") && !is("TAMIX_SYSOP_TERMINAL"))
                start.environment.emplace_back(entry);
        }
        start.environment.push_back("RA=" + tree_.str());
        start.environment.push_back("FOSSIL_PORT0=" + caller.slave);
        start.environment.push_back("TERM=xterm");
        if (sysop == nullptr) start.environment.push_back("TAMIX_SYSOP_TERMINAL=none");
        start.streams = sysop != nullptr ? sysop->slave : "/dev/null";
        return start;
    }

    // Starts `door` as prepared, the way the bench starts cat.
    pid_t start_door(const std::string& door, Start& start) const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, start.streams.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawn_file_actions_addchdir_np(&actions, node_.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<char*> envp;
        for (auto& e : start.environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = door;
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, door.c_str(), &actions, &attributes, argv, envp.data()) != 0) {
            std::perror(door.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return pid;
    }

private:
    tamix::testing::TempDir tree_;
    fs::path node_;
    tamix::ExitInfoRecord record_;
};

bool reap(pid_t pid, double limit) {
    const auto from = Clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (seconds_since(from) > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        ::usleep(1000);
    }
    return true;
}

// The median of b[i] / a[i], run by run.
double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(b[i] / a[i]);
    return ratios.empty() ? 0 : median_of(ratios);
}

void print_ms(const char* what, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("  %-58s median %8.2f ms  (min %.2f, max %.2f, %zu)\n", what, median_of(v) * 1e3,
                *std::min_element(v.begin(), v.end()) * 1e3, *std::max_element(v.begin(), v.end()) * 1e3, v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int parts = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
    const std::string only = argc > 3 ? argv[3] : "all";
    // Started in the node directory: a door named by a relative path is
    // found from here.
    std::vector<std::string> doors = {fs::absolute(argc > 4 ? argv[4] : TAMIX_BINARY).string()};
    if (argc > 5) doors.push_back(fs::absolute(argv[5]).string());
    const std::string& door = doors[0];
    const auto part = [&only](const char* name) { return only == "all" || only == name; };
    ::signal(SIGPIPE, SIG_IGN);

    Bench bench;
    // The doors in turns, the order swapped every repetition.
    const auto in_turns = [&doors](int r) {
        std::vector<std::size_t> order;
        for (std::size_t d = 0; d < doors.size(); ++d) order.push_back(d);
        if (r % 2 == 1) std::reverse(order.begin(), order.end());
        return order;
    };
    Pty caller;
    Pty sysop;
    ::fcntl(caller.master, F_SETFL, O_NONBLOCK);
    ::fcntl(sysop.master, F_SETFL, O_NONBLOCK);
    // Held open for the whole run, so the line's settings and the far side's
    // reads outlast each door.
    const int caller_hold = ::open(caller.slave.c_str(), O_RDWR | O_NOCTTY);
    const int sysop_hold = ::open(sysop.slave.c_str(), O_RDWR | O_NOCTTY);
    const int null_in = ::open("/dev/null", O_RDONLY);
    std::string saw;

    // 1. Start to first text, start to end.
    std::vector<double> cat_first, first[2][2], whole[2][2];
    const fs::path short_file = bench.dir() / "short.txt";
    tamix::testing::write_bytes(short_file, "Hello, caller.\r\n");
    for (int r = 0; r < repetitions && part("first"); ++r) {
        fs::remove(bench.node_file());
        make_raw(caller.slave);
        drain(caller.master, nullptr);
        {
            saw.clear();
            const int in = ::open(short_file.c_str(), O_RDONLY);
            const auto t0 = Clock::now();
            const pid_t pid = tamix::bench::spawn_program({"cat"}, in, caller_hold);
            follow(caller.master, -1, saw, 5, [&] { return !saw.empty(); });
            cat_first.push_back(seconds_since(t0));
            reap(pid, 5);
            ::close(in);
        }
        for (const int with_sysop : {1, 0}) {
            for (const std::size_t d : in_turns(r)) {
                drain(caller.master, nullptr);
                saw.clear();
                auto start = bench.prepare(caller, with_sysop ? &sysop : nullptr);
                const auto t0 = Clock::now();
                const pid_t pid = bench.start_door(doors[d], start);
                follow(caller.master, sysop.master, saw, 10, [&] { return !saw.empty(); });
                first[d][with_sysop].push_back(seconds_since(t0));
                int status = 0;
                const int ended = process_fd(pid);
                follow(
                    caller.master, sysop.master, saw, 10, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                    ended);
                whole[d][with_sysop].push_back(seconds_since(t0));
                if (ended >= 0) ::close(ended);
            }
        }
    }

    // 2. Enter at a ^A wait to the next text.
    std::vector<double> echo_turn, enter[2];
    if (part("enter")) {
        std::string message;
        for (int i = 0; i < parts; ++i) message += "Part " + std::to_string(i) + " of the message, press Enter\x01\r\n";
        for (int r = 0; r < repetitions; ++r) {
            // The pty's own turnaround: a cat that echoes what the caller types.
            make_raw(caller.slave);
            drain(caller.master, nullptr);
            const pid_t echo = tamix::bench::spawn_program({"cat"}, caller_hold, caller_hold);
            for (int i = 0; i < parts; ++i) {
                saw.clear();
                ::usleep(20000);
                const auto t0 = Clock::now();
                (void)!::write(caller.master, "\r", 1);
                follow(caller.master, -1, saw, 5, [&] { return !saw.empty(); });
                echo_turn.push_back(seconds_since(t0));
            }
            ::kill(echo, SIGTERM);
            reap(echo, 5);
            for (const int with_sysop : {1, 0}) {
                tamix::testing::write_bytes(bench.node_file(), message);
                drain(caller.master, nullptr);
                saw.clear();
                auto start = bench.prepare(caller, with_sysop ? &sysop : nullptr);
                const pid_t pid = bench.start_door(door, start);
                bool ok = true;
                for (int i = 0; i < parts && ok; ++i) {
                    const std::string prompt = "Part " + std::to_string(i) + " of the message, press Enter";
                    ok = follow(caller.master, sysop.master, saw, 10,
                                [&] { return saw.find(prompt) != std::string::npos; });
                    if (!ok) std::fprintf(stderr, "[%s] not in [%s]\n", prompt.c_str(), saw.c_str());
                    // The door is in its wait, asleep, when the caller presses Enter.
                    follow(caller.master, sysop.master, saw, 0.02, [] { return false; });
                    saw.clear();
                    const auto t0 = Clock::now();
                    (void)!::write(caller.master, "\r", 1);
                    ok = ok && follow(caller.master, sysop.master, saw, 5, [&] { return !saw.empty(); });
                    enter[with_sysop].push_back(seconds_since(t0));
                }
                int status = 0;
                follow(caller.master, sysop.master, saw, 10, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
                if (!ok) std::fprintf(stderr, "a part of the message did not come\n");
            }
        }
    }

    // 3. 0.5 MB of node messages, start to last byte.
    std::vector<double> cat_bulk, bulk[2][2];
    if (part("bulk")) {
        std::string text;
        std::uint32_t seed = 99;
        while (text.size() < BULK_BYTES) {
            std::string line;
            while (line.size() < 70) {
                seed = seed * 1103515245u + 12345u;
                const auto word = 2 + (seed >> 16) % 8;
                for (std::uint32_t i = 0; i < word; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    line += static_cast<char>('a' + (seed >> 16) % 26);
                }
                line += ' ';
            }
            text += line + "\r\n";
        }
        text += BULK_END + "\r\n";
        const fs::path text_file = bench.dir() / "bulk.txt";
        tamix::testing::write_bytes(text_file, text);
        // Only what came since the last look is searched (with the marker's
        // length before it): a search of all the text at every look cost
        // this bench more the smaller the pieces the program wrote.
        std::size_t searched = 0;
        const auto ended = [&saw, &searched] {
            if (saw.size() < searched) searched = 0;
            const std::size_t from = searched >= BULK_END.size() ? searched - BULK_END.size() : 0;
            searched = saw.size();
            return saw.find(BULK_END, from) != std::string::npos;
        };
        for (int r = 0; r < repetitions; ++r) {
            make_raw(caller.slave);
            drain(caller.master, nullptr);
            {
                saw.clear();
                const int in = ::open(text_file.c_str(), O_RDONLY);
                const auto t0 = Clock::now();
                const pid_t pid = tamix::bench::spawn_program({"cat"}, in, caller_hold);
                follow(caller.master, -1, saw, 20, ended);
                cat_bulk.push_back(seconds_since(t0));
                reap(pid, 5);
                ::close(in);
            }
            for (const int with_sysop : {1, 0}) {
                for (const std::size_t d : in_turns(r)) {
                    tamix::testing::write_bytes(bench.node_file(), text);
                    drain(caller.master, nullptr);
                    saw.clear();
                    auto start = bench.prepare(caller, with_sysop ? &sysop : nullptr);
                    const auto t0 = Clock::now();
                    const pid_t pid = bench.start_door(doors[d], start);
                    if (!follow(caller.master, sysop.master, saw, 30, ended))
                        std::fprintf(stderr, "the node messages did not all come\n");
                    bulk[d][with_sysop].push_back(seconds_since(t0));
                    int status = 0;
                    follow(caller.master, sysop.master, saw, 10,
                           [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
                }
            }
        }
    }

    std::printf("%s on a pty, from its start; medians of %d runs\n", door.c_str(), repetitions);
    if (part("first")) {
        print_ms("cat of a short file: its first text at the caller", cat_first);
        print_ms("door, sysop terminal present: first text at the caller", first[0][1]);
        print_ms("door, headless: first text at the caller", first[0][0]);
        print_ms("door, sysop terminal present: start to end", whole[0][1]);
        print_ms("door, headless: start to end", whole[0][0]);
    }
    if (part("enter")) {
        print_ms("the pty's own turnaround (cat echoing)", echo_turn);
        print_ms("Enter at a ^A wait to the next text, sysop terminal present", enter[1]);
        print_ms("Enter at a ^A wait to the next text, headless", enter[0]);
    }
    if (part("bulk")) {
        print_ms("cat of 0.5 MB to the pty: start to last byte", cat_bulk);
        print_ms("0.5 MB node messages, sysop terminal present: start to last byte", bulk[0][1]);
        print_ms("0.5 MB node messages, headless: start to last byte", bulk[0][0]);
        std::printf("  node messages / cat (median), sysop terminal: %.3f   headless: %.3f\n",
                    median_of(cat_bulk) / median_of(bulk[0][1]), median_of(cat_bulk) / median_of(bulk[0][0]));
    }
    if (doors.size() > 1 && (part("first") || part("bulk"))) {
        std::printf("%s in turns with the door above, same runs\n", doors[1].c_str());
        if (part("first")) {
            print_ms("door, sysop terminal present: first text at the caller", first[1][1]);
            print_ms("door, headless: first text at the caller", first[1][0]);
            print_ms("door, sysop terminal present: start to end", whole[1][1]);
            print_ms("door, headless: start to end", whole[1][0]);
            std::printf(
                "  this door / the one above, run by run (median): first text %.3f / %.3f (sysop / "
                "headless), start to end %.3f / %.3f\n",
                paired_ratio(first[0][1], first[1][1]), paired_ratio(first[0][0], first[1][0]),
                paired_ratio(whole[0][1], whole[1][1]), paired_ratio(whole[0][0], whole[1][0]));
        }
        if (part("bulk")) {
            print_ms("0.5 MB node messages, sysop terminal present: start to last byte", bulk[1][1]);
            print_ms("0.5 MB node messages, headless: start to last byte", bulk[1][0]);
            std::printf("  node messages / cat (median), sysop terminal: %.3f   headless: %.3f\n",
                        median_of(cat_bulk) / median_of(bulk[1][1]), median_of(cat_bulk) / median_of(bulk[1][0]));
            std::printf("  this door / the one above, run by run (median): sysop terminal %.3f   headless %.3f\n",
                        paired_ratio(bulk[0][1], bulk[1][1]), paired_ratio(bulk[0][0], bulk[1][0]));
        }
    }
    ::close(caller_hold);
    ::close(sysop_hold);
    ::close(null_in);
    return 0;
}
