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
// Usage: output_path_bench [repetitions]   (default 7; the best run counts)

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<std::string> lines = tamix::bench::ansi_text_lines({.seed = 12345, .cursor_moves = true});
    std::string text;
    for (const auto& l : lines) text += l;
    const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    const std::string slave_path = ::ptsname(master);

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
    ::close(master);
    return 0;
}
