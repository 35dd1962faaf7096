// Throughput of the door's output path for 1 MB of ANSI text, side by side
// with writing the same bytes straight to the same pty, and the local ANSI
// interpreter on its own.
//
// The whole path: write calls on standard output through door_write_buffer,
// the AVATAR collector, the control-code expander, the serial-driver
// emulation to a pty whose other side a thread drains, and ansi_feed onto
// the local screen. A run ends when the drained side has received every
// byte.
//
// The same path once more headless: the door without a sysop terminal,
// whose local screen is also copied to standard output, here a pipe that a
// second thread drains.
//
// The whole path is also timed without the control-code expander (as the
// door was before it had one), alternating with it in every repetition.
//
// The built door as a process: 8 MB of node messages (plain text) shown to
// a pty caller, headless (no sysop terminal, standard output /dev/null),
// side by side with cat of the same file to the same pty, in turns. A run
// is timed from the start of the process to the last byte the pty's far
// side received; the CPU time is the process's own (user and system).
// Given another build of the door, that one runs too, in the same turns.
//
// Usage: output_path_bench [repetitions] [path|door] [other tamix]
//        (default 7; the best run counts; both parts)

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/control_codes.h"
#include "session/door_session.h"
#include "terminal/door_device.h"
#include "terminal/local_interpreter.h"
#include "text/exitinfo_record.h"
#include "tools/sample_bbs.h"

namespace {

using tamix::bench::best_of;
using tamix::bench::Clock;
using tamix::bench::median_of;
using tamix::bench::seconds_since;

// The far side of standard output when it is a pipe: reads and drops everything.
struct PipeDrainer {
    int read_fd = -1;
    int write_fd = -1;
    std::thread thread;

    PipeDrainer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        read_fd = fds[0];
        write_fd = fds[1];
        thread = std::thread([this] {
            char buffer[65536];
            while (::read(read_fd, buffer, sizeof buffer) > 0) {}
        });
    }
    ~PipeDrainer() {
        if (write_fd >= 0) ::close(write_fd);  // ends the reader
        if (thread.joinable()) thread.join();
        if (read_fd >= 0) ::close(read_fd);
    }
};

struct ProcessRun {
    double wall = 0;  // from the start to the last byte the caller received
    double cpu = 0;   // user and system time of the process
    double system = 0;
    std::size_t received = 0;
};

// Starts `argv` with standard output on `out_fd` and `env` added to the
// environment, in `dir`; drains `master` until the process has ended and
// the pty has been quiet for 100 ms.
ProcessRun run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::string& dir, int master, int out_fd) {
    ProcessRun run;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(null_fd, 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    auto last = t0;
    bool ended = false;
    rusage usage{};
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, ended ? 100 : 10) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[65536];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.received += static_cast<std::size_t>(n);
                last = Clock::now();
                continue;
            }
        }
        if (ended) break;
        int status = 0;
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            ended = true;
            last = std::max(last, Clock::now());
        }
    }
    run.wall = std::chrono::duration<double>(last - t0).count();
    run.system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    run.cpu =
        static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6 + run.system;
    return run;
}

// The built door, headless, shows 8 MB of node messages to a pty caller;
// cat writes the same file to the same pty.
int door_process_part(int repetitions, const std::string& reference) {
    constexpr std::size_t TEXT_BYTES = 8u << 20;
    const std::string text = tamix::bench::plain_text(TEXT_BYTES);
    char dir_template[] = "/tmp/tamix-output-bench.XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = dir_template;
    if (!tamix::write_sample_bbs(root.string())) {
        std::fprintf(stderr, "cannot write the sample BBS under %s\n", root.c_str());
        return 1;
    }
    const std::filesystem::path node = root / "NODE1";
    {
        // A remote caller with no paging.
        tamix::ExitInfoRecord record = tamix::sample_caller();
        std::ifstream in(node / "EXITINFO.BBS", std::ios::binary);
        in.read(reinterpret_cast<char*>(record.data()), tamix::EXITINFO_SIZE);
        record.set(tamix::exitinfo::baud_rate, 14400);
        record.set(tamix::exitinfo::screen_length, 0);
        std::ofstream(node / "EXITINFO.BBS", std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), tamix::EXITINFO_SIZE);
    }
    const std::string messages = (root / "NODE1.RA").string();
    const std::string copy = (root / "TEXT.ASC").string();
    std::ofstream(copy, std::ios::binary) << text;

    const tamix::bench::BenchPty pty;
    const int master = pty.master;
    const std::string& slave_path = pty.slave;
    // The far side stays open, so the line keeps its settings between runs.
    const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const int null_fd = ::open("/dev/null", O_WRONLY);

    const std::vector<std::string> door_env = {"RA=" + root.string() + "/", "FOSSIL_PORT0=" + slave_path,
                                               "TAMIX_SYSOP_TERMINAL=none", "TAMIX_WATCH_DIR=none"};
    std::vector<double> cat_wall, cat_cpu, cat_system, door_wall, door_cpu, door_system, ref_wall, ref_cpu;
    std::size_t door_received = 0;
    for (int r = 0; r < repetitions; ++r) {
        const ProcessRun cat = run_process({"/bin/cat", copy}, {}, root.string(), master, slave);
        cat_wall.push_back(cat.wall);
        cat_cpu.push_back(cat.cpu);
        cat_system.push_back(cat.system);
        std::ofstream(messages, std::ios::binary) << text;
        const ProcessRun door = run_process({TAMIX_BINARY}, door_env, node.string(), master, null_fd);
        door_wall.push_back(door.wall);
        door_cpu.push_back(door.cpu);
        door_system.push_back(door.system);
        door_received = door.received;
        if (door.received < text.size()) {
            std::fprintf(stderr, "the door sent %zu bytes of %zu\n", door.received, text.size());
            return 1;
        }
        if (reference.empty()) continue;
        std::ofstream(messages, std::ios::binary) << text;
        const ProcessRun other = run_process({reference}, door_env, node.string(), master, null_fd);
        ref_wall.push_back(other.wall);
        ref_cpu.push_back(other.cpu);
        if (other.received < text.size()) {
            std::fprintf(stderr, "the other door sent %zu bytes of %zu\n", other.received, text.size());
            return 1;
        }
    }
    ::close(null_fd);
    ::close(slave);
    std::filesystem::remove_all(root);

    const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("the built door, %.2f MB of node messages to a pty caller, headless, best of %d runs\n", megabytes,
                repetitions);
    std::printf("  %-16s %9.2f ms wall (median %.2f)  %7.3f s CPU (median %.3f, system %.3f)\n", "cat to the pty",
                best_of(cat_wall) * 1e3, median_of(cat_wall) * 1e3, best_of(cat_cpu), median_of(cat_cpu),
                median_of(cat_system));
    std::printf("  %-16s %9.2f ms wall (median %.2f)  %7.3f s CPU (median %.3f, system %.3f)  %zu bytes\n", "door",
                best_of(door_wall) * 1e3, median_of(door_wall) * 1e3, best_of(door_cpu), median_of(door_cpu),
                median_of(door_system), door_received);
    if (!reference.empty()) {
        std::printf("  %-16s %9.2f ms wall (median %.2f)  %7.3f s CPU (median %.3f)  %s\n", "other door",
                    best_of(ref_wall) * 1e3, median_of(ref_wall) * 1e3, best_of(ref_cpu), median_of(ref_cpu),
                    reference.c_str());
        std::printf("  other / cat speed: %.2f best, %.2f median; CPU %.2f best, %.2f median\n",
                    best_of(cat_wall) / best_of(ref_wall), median_of(cat_wall) / median_of(ref_wall),
                    best_of(ref_cpu) / best_of(cat_cpu), median_of(ref_cpu) / median_of(cat_cpu));
    }
    std::printf("  door / cat speed: %.2f best, %.2f median (target at least 0.90)\n",
                best_of(cat_wall) / best_of(door_wall), median_of(cat_wall) / median_of(door_wall));
    std::printf("  door / cat CPU:   %.2f best, %.2f median (target at most 2)\n", best_of(door_cpu) / best_of(cat_cpu),
                median_of(door_cpu) / median_of(cat_cpu));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string part = argc > 2 ? argv[2] : "";
    if (part == "door") return door_process_part(repetitions, argc > 3 ? argv[3] : "");
    const std::vector<std::string> lines = tamix::bench::ansi_text_lines({.seed = 12345, .cursor_moves = true});
    std::string text;
    for (const auto& l : lines) text += l;
    const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    const tamix::bench::BenchPty pty;
    const int master = pty.master;
    const std::string& slave_path = pty.slave;

    // The door's session on the pty, as start-up leaves it for an ANSI caller.
    tamix::platform::SystemClock clock;
    tamix::platform::ScreenMemory screen;
    tamix::platform::StdoutConsole console(screen);  // screen memory only: no sysop terminal, no text copy
    tamix::platform::NoKeyboard keyboard;
    tamix::platform::PosixFossilDriver fossil([&slave_path](const std::string& name) -> std::optional<std::string> {
        if (name == "FOSSIL_PORT0") return slave_path;
        return std::nullopt;
    });
    auto session = std::make_unique<tamix::DoorSession>();
    tamix::DoorSession& s = *session;
    tamix::bench::start_bench_session(s, clock, console, screen, fossil, &keyboard);
    tamix::install_control_codes(s);  // as start-up does: every write passes the expander

    const int straight_fd = ::open(slave_path.c_str(), O_WRONLY | O_NOCTTY);
    if (straight_fd < 0) {
        std::perror(slave_path.c_str());
        return 1;
    }

    // One run of the whole path, with or without the expander.
    const tamix::ControlCodeHook expander = s.terminal.control_codes;
    const auto door_path_run = [&](bool with_expander) {
        tamix::install_control_code_hook(s, with_expander ? expander : tamix::ControlCodeHook{});
        const auto t0 = Clock::now();
        for (const auto& line : lines) tamix::platform::stream_write(s.output, line);
        tamix::fossil_wait_drained(s.serial, s.platform);
        return t0;
    };

    std::vector<double> straight_times;
    std::vector<double> path_times;
    std::vector<double> bare_path_times;
    std::vector<double> headless_times;
    {
        tamix::bench::PtyDrainer drainer(master);
        PipeDrainer standard_output;
        if (standard_output.write_fd < 0) {
            std::perror("pipe");
            return 1;
        }
        std::size_t expected = 0;
        for (int r = 0; r < repetitions; ++r) {
            auto t0 = Clock::now();
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(straight_fd, text.data() + done, text.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
            }
            expected += text.size();
            drainer.wait_for(expected);
            straight_times.push_back(seconds_since(t0));

            // With and without the expander, in turns which goes first.
            for (const bool with_expander : {r % 2 == 0, r % 2 != 0}) {
                t0 = door_path_run(with_expander);
                expected += text.size();
                drainer.wait_for(expected);
                (with_expander ? path_times : bare_path_times).push_back(seconds_since(t0));
            }
            tamix::install_control_code_hook(s, expander);

            console.set_echo_descriptor(standard_output.write_fd);
            t0 = Clock::now();
            for (const auto& line : lines) tamix::platform::stream_write(s.output, line);
            tamix::fossil_wait_drained(s.serial, s.platform);
            console.flush();
            expected += text.size();
            drainer.wait_for(expected);
            headless_times.push_back(seconds_since(t0));
            console.set_echo_descriptor(-1);
        }
    }

    std::vector<double> local_times;
    for (int r = 0; r < repetitions; ++r) {
        const auto t0 = Clock::now();
        tamix::LocalScreen local_screen{s.terminal, *s.platform.console, tamix::platform::SCREEN_ROWS};
        tamix::ansi_feed_text(local_screen, text);
        local_times.push_back(seconds_since(t0));
    }

    const double straight = best_of(straight_times);
    const double path = best_of(path_times);
    const double bare_path = best_of(bare_path_times);
    const double local = best_of(local_times);
    const double headless = best_of(headless_times);
    std::printf("output path, %.2f MB of ANSI text in %zu write calls, best of %d runs\n", megabytes, lines.size(),
                repetitions);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "straight write to the pty", straight * 1e3,
                megabytes / straight, median_of(straight_times) * 1e3);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "whole door output path", path * 1e3,
                megabytes / path, median_of(path_times) * 1e3);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "the same without the expander", bare_path * 1e3,
                megabytes / bare_path, median_of(bare_path_times) * 1e3);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "headless, standard output a pipe", headless * 1e3,
                megabytes / headless, median_of(headless_times) * 1e3);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "local ANSI interpreter alone", local * 1e3,
                megabytes / local, median_of(local_times) * 1e3);
    std::printf("  whole path / straight write speed: %.2f (target at least 0.50)\n", straight / path);
    std::printf("  headless / straight write speed:   %.2f (target at least 0.50)\n", straight / headless);
    std::printf("  headless / whole path speed:       %.2f\n", path / headless);
    std::printf("  whole path / path without the expander speed: %.2f best, %.2f median (target at least 0.90)\n",
                bare_path / path, median_of(bare_path_times) / median_of(path_times));

    ::close(straight_fd);
    tamix::fossil_deinit(s.serial, s.platform);
    if (part.empty()) return door_process_part(repetitions, "");
    return 0;
}
