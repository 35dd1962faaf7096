// The door's speed where the sysop sits, side by side with its references
// in one run:
//
//   1. node messages (0.3 MB of plain text) and the same text as a display
//      file with stop keys armed, to a pty caller, with a sysop terminal (a
//      second pty, drawn with curses) and headless; against `cat` of the
//      same file to the same pty;
//   2. caller input at a wait: 0.3 MB of keys and then Enter typed into the
//      caller's pty while the door waits for Enter; against `head -c`
//      reading the same bytes from a pty;
//   3. wake-ups while the door waits for a key that comes only after a
//      pause, headless, with the sysop terminal, and headless with the
//      screen published to one watcher: the waiting thread's voluntary
//      context switches a second.
//
// The caller's screen length is 0 (no paging).
//
// Usage: sysop_screen_bench [repetitions] [idle seconds] [output|input|idle]
// (defaults 5, 5 and all three parts)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "console/input_poll.h"
#include "console/multi_node_files.h"
#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_publisher.h"
#include "serial/fossil_port.h"
#include "session/control_codes.h"
#include "session/display_file.h"
#include "session/door_session.h"

namespace {

using tamix::bench::best_of;
using tamix::bench::Clock;
using tamix::bench::median_of;
using tamix::bench::seconds_since;

constexpr std::size_t TEXT_BYTES = 300 * 1024;

using Pty = tamix::bench::BenchPty;

// Runs a program with the given descriptors as its standard input and
// output and waits for it.
void run_program(std::vector<std::string> args, int in_fd, int out_fd) {
    int status = 0;
    ::waitpid(tamix::bench::spawn_program(std::move(args), in_fd, out_fd), &status, 0);
}

void make_raw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

// Writes everything to fd from a thread.
std::thread typist(int fd, const std::string& bytes) {
    return std::thread([fd, &bytes] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    });
}

long voluntary_switches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

void print_time(const char* what, const std::vector<double>& times, double megabytes) {
    std::printf("  %-46s %8.2f ms  %7.1f MB/s  (median %.2f ms)\n", what, best_of(times) * 1e3,
                megabytes / best_of(times), median_of(times) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double idle_seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const std::string only = argc > 3 ? argv[3] : "";
    const auto part = [&only](const char* name) { return only.empty() || only == name; };
    const std::string text = tamix::bench::plain_text(TEXT_BYTES);
    const double megabytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);

    char dir_template[] = "/tmp/tamix-sysop-bench.XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = dir_template;
    const std::string text_file = (dir / "TEXT.ASC").string();
    std::ofstream(text_file, std::ios::binary) << text;

    Pty caller;
    Pty sysop;
    tamix::platform::SystemClock clock;
    tamix::platform::ScreenMemory screen;
    tamix::platform::StdoutConsole console(screen);
    tamix::platform::NoKeyboard no_keyboard;
    tamix::platform::PosixFossilDriver fossil([&caller](const std::string& name) -> std::optional<std::string> {
        if (name == "FOSSIL_PORT0") return caller.slave;
        return std::nullopt;
    });
    auto session = std::make_unique<tamix::DoorSession>();
    tamix::DoorSession& s = *session;
    tamix::bench::start_bench_session(s, clock, console, screen, fossil, &no_keyboard);
    tamix::install_control_codes(s);
    s.exitinfo.set(tamix::exitinfo::screen_length, 0);
    s.console.node_number = 1;
    s.system_config.config.set(tamix::config::multi_line, 1);
    s.system_config.config.set(tamix::config::node_file_dir, dir.string() + "/");

    // The sysop's terminal: curses on a second pty whose far side a thread drains.
    ::setenv("TERM", "xterm-256color", 1);
    const int sysop_fd = ::open(sysop.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    tamix::platform::SysopTerminal terminal;
    if (sysop_fd < 0 || !tamix::platform::sysop_terminal_open(terminal, sysop_fd, sysop_fd, true)) {
        std::fprintf(stderr, "cannot open the sysop terminal on %s\n", sysop.slave.c_str());
        return 1;
    }
    tamix::platform::TerminalKeyboard sysop_keyboard(terminal);
    const auto with_terminal = [&](bool on) {
        s.platform.sysop_terminal = on ? &terminal : nullptr;
        s.platform.keyboard = on ? static_cast<tamix::platform::Keyboard*>(&sysop_keyboard) : &no_keyboard;
        console.set_bell_terminal(on ? &terminal : nullptr);
    };

    const int caller_out = ::open(caller.slave.c_str(), O_WRONLY | O_NOCTTY);
    std::vector<double> cat_times, node_sysop, node_headless, display_sysop, display_headless;
    {
        tamix::bench::PtyDrainer caller_side(caller.master);
        tamix::bench::PtyDrainer sysop_side(sysop.master);
        std::size_t expected = 0;
        const auto door_run = [&](bool terminal_on, bool node_messages, std::vector<double>& times) {
            with_terminal(terminal_on);
            if (node_messages) std::ofstream(dir / "NODE1.RA", std::ios::binary) << text;
            const auto t0 = Clock::now();
            if (node_messages) {
                tamix::show_node_messages(s);
            } else {
                tamix::display_file(s, text_file, "Ss", false);
            }
            tamix::fossil_wait_drained(s.serial, s.platform);
            expected += text.size();
            caller_side.wait_for(expected);
            times.push_back(seconds_since(t0));
            // The clear after the node messages; what else the door sent.
            tamix::fossil_wait_drained(s.serial, s.platform);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            expected = caller_side.received;
        };
        for (int r = 0; r < repetitions && part("output"); ++r) {
            const int file_fd = ::open(text_file.c_str(), O_RDONLY);
            auto t0 = Clock::now();
            run_program({"cat"}, file_fd, caller_out);
            expected += text.size();
            caller_side.wait_for(expected);
            cat_times.push_back(seconds_since(t0));
            ::close(file_fd);

            door_run(true, true, node_sysop);
            door_run(false, true, node_headless);
            door_run(true, false, display_sysop);
            door_run(false, false, display_headless);
        }
        with_terminal(true);
        tamix::platform::sysop_terminal_refresh(s.platform);
    }

    // Caller input at a wait: the keys, then Enter.
    std::string keys;
    for (std::size_t i = 0; i < TEXT_BYTES; ++i) keys += static_cast<char>('a' + i % 26);
    std::string keys_enter = keys + "\r";
    std::vector<double> head_times, input_sysop, input_headless;
    for (int r = 0; r < repetitions && part("input"); ++r) {
        {
            Pty reference;
            const int slave = ::open(reference.slave.c_str(), O_RDWR | O_NOCTTY);
            make_raw(slave);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            const auto t0 = Clock::now();
            std::thread writer = typist(reference.master, keys_enter);
            run_program({"head", "-c", std::to_string(keys_enter.size())}, slave, null_fd);
            head_times.push_back(seconds_since(t0));
            writer.join();
            ::close(null_fd);
            ::close(slave);
        }
        for (const bool terminal_on : {true, false}) {
            with_terminal(terminal_on);
            const auto t0 = Clock::now();
            std::thread writer = typist(caller.master, keys_enter);
            tamix::read_key_from(s, "\r");
            (terminal_on ? input_sysop : input_headless).push_back(seconds_since(t0));
            writer.join();
        }
    }

    // An idle wait: the door waits for a key the caller types after a pause;
    // headless, with the sysop terminal, and headless with the screen
    // published to a watcher.
    double wakeups[3] = {};
    long watched_screens = 0;
    s.exitinfo.set(tamix::exitinfo::status_page, 1);
    tamix::platform::PosixScreenWatch watch;
    const std::string socket_path = (dir / "tamix.watch").string();
    for (int mode = 0; mode < 3 && part("idle"); ++mode) {
        with_terminal(mode == 1);
        std::unique_ptr<tamix::bench::ScreenWatcher> watcher;
        if (mode == 2) {
            s.platform.keyboard = nullptr;
            s.platform.watch = &watch;
            if (!tamix::platform::screen_watch_start(s.platform, socket_path)) {
                std::fprintf(stderr, "cannot publish the screen on %s\n", socket_path.c_str());
                return 1;
            }
            watcher = std::make_unique<tamix::bench::ScreenWatcher>(socket_path);
        }
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
            (void)!::write(caller.master, "k", 1);
        });
        const long switches0 = voluntary_switches();
        const auto t0 = Clock::now();
        tamix::read_key(s);
        const double wall = seconds_since(t0);
        wakeups[mode] = static_cast<double>(voluntary_switches() - switches0) / wall;
        late.join();
        if (mode == 2) {
            watched_screens = watcher->screens;
            tamix::platform::screen_watch_stop(s.platform);
            s.platform.watch = nullptr;
        }
    }
    with_terminal(true);
    tamix::platform::sysop_terminal_close(s.platform);

    std::printf("0.3 MB of plain text to a pty caller, screen length 0, best of %d runs\n", repetitions);
    if (part("output")) {
        print_time("cat to the pty", cat_times, megabytes);
        print_time("node messages, sysop terminal present", node_sysop, megabytes);
        print_time("node messages, headless", node_headless, megabytes);
        print_time("display file (stop keys armed), sysop terminal", display_sysop, megabytes);
        print_time("display file (stop keys armed), headless", display_headless, megabytes);
    }
    if (part("input")) {
        print_time("head -c reading the keys from a pty", head_times, megabytes);
        print_time("caller input at a wait, sysop terminal present", input_sysop, megabytes);
        print_time("caller input at a wait, headless", input_headless, megabytes);
    }
    if (part("output")) {
        const double cat = best_of(cat_times);
        std::printf("  node messages / cat, sysop terminal: %.3f   headless: %.3f (target at least 0.80)\n",
                    cat / best_of(node_sysop), cat / best_of(node_headless));
        std::printf("  display file / cat,  sysop terminal: %.3f   headless: %.3f (target at least 0.80)\n",
                    cat / best_of(display_sysop), cat / best_of(display_headless));
    }
    if (part("input")) {
        const double head = best_of(head_times);
        std::printf("  caller input / head, sysop terminal: %.3f   headless: %.3f (target at least 0.50)\n",
                    head / best_of(input_sysop), head / best_of(input_headless));
    }
    if (part("idle")) {
        std::printf(
            "  wake-ups a second waiting for a key, headless: %.1f   sysop terminal: %.1f   watched: %.1f "
            "(target at most 2; the watcher took %ld screens)\n",
            wakeups[0], wakeups[1], wakeups[2], watched_screens);
    }

    ::close(caller_out);
    tamix::fossil_deinit(s.serial, s.platform);
    std::filesystem::remove_all(dir);
    return 0;
}
