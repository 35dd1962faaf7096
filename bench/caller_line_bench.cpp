// Throughput of the door's whole output path on three kinds of caller
// line, side by side in one run: a plain socket (fd:), the same with telnet
// (telnet:fd:), and a plain socket to a UTF-8 caller
// (TAMIX_CALLER_CHARSET=utf-8). Two texts of 1 MB each: ANSI text in plain
// ASCII, where the translators only look at the bytes, and ANSI art with PC
// line and shade characters (about a quarter of its bytes, two or three
// bytes each in UTF-8), the odd byte 255 and lone CRs, where the line
// carries more than the door writes.
//
// Each line is a socket pair whose far side a thread drains; a run ends
// when the door's output has drained. The three lines take turns in every
// round, so a busy machine slows them alike.
//
// Usage: caller_line_bench [repetitions]   (default 7; the best run counts)

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "session/door_session.h"
#include "terminal/door_device.h"

namespace {

using tamix::bench::Clock;

// One caller line with a door session on it, and the thread that drains
// its far side.
struct BenchLine {
    const char* name;
    int door_fd = -1;
    int caller_fd = -1;
    tamix::platform::SystemClock clock;
    tamix::platform::ScreenMemory screen;
    tamix::platform::StdoutConsole console{screen};  // screen memory only
    tamix::platform::NoKeyboard keyboard;
    std::unique_ptr<tamix::platform::PosixFossilDriver> fossil;
    std::unique_ptr<tamix::DoorSession> session = std::make_unique<tamix::DoorSession>();
    std::atomic<bool> stop{false};
    std::thread drainer;
    std::vector<double> times[2];  // for each text
    BenchLine(const char* label, const std::string& prefix, const char* charset) : name(label) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        door_fd = pair[0];
        caller_fd = pair[1];
        const std::string port = prefix + std::to_string(door_fd);
        fossil = std::make_unique<tamix::platform::PosixFossilDriver>(
            [port, charset](const std::string& key) -> std::optional<std::string> {
                if (key == "FOSSIL_PORT0") return port;
                if (key == "TAMIX_CALLER_CHARSET" && charset != nullptr) return std::string(charset);
                return std::nullopt;
            });
        tamix::bench::start_bench_session(*session, clock, console, screen, *fossil, &keyboard);
        drainer = std::thread([this] {
            char buffer[65536];
            while (!stop.load(std::memory_order_relaxed))
                if (::read(caller_fd, buffer, sizeof buffer) <= 0) break;
        });
    }
    ~BenchLine() {
        tamix::fossil_deinit(session->serial, session->platform);
        stop = true;
        ::shutdown(door_fd, SHUT_RDWR);  // ends the drainer's read
        drainer.join();
        ::close(door_fd);
        ::close(caller_fd);
    }

    void run(int text, const std::vector<std::string>& lines) {
        const auto t0 = Clock::now();
        for (const auto& line : lines) tamix::platform::stream_write(session->output, line);
        tamix::fossil_wait_drained(session->serial, session->platform);
        times[text].push_back(tamix::bench::seconds_since(t0));
    }
    double best(int text) const { return tamix::bench::best_of(times[text]); }
    double median(int text) const { return tamix::bench::median_of(times[text]); }
};

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<std::string> texts[2] = {tamix::bench::ansi_text_lines({.seed = 4711}),
                                               tamix::bench::ansi_text_lines({.seed = 4711, .pc_art = true})};
    const char* const text_names[2] = {"ANSI text in ASCII", "ANSI art with PC characters"};

    BenchLine plain("plain line (fd:)", "fd:", nullptr);
    BenchLine telnet("telnet line (telnet:fd:)", "telnet:fd:", nullptr);
    BenchLine utf8("UTF-8 caller (fd:, utf-8)", "fd:", "utf-8");
    BenchLine* all[] = {&plain, &telnet, &utf8};
    for (int r = 0; r < repetitions; ++r)
        for (int t = 0; t < 2; ++t)
            for (BenchLine* line : all) line->run(t, texts[t]);

    for (int t = 0; t < 2; ++t) {
        std::size_t bytes = 0;
        for (const auto& l : texts[t]) bytes += l.size();
        const double megabytes = static_cast<double>(bytes) / (1024.0 * 1024.0);
        std::printf("%s, %.2f MB in %zu write calls, best of %d runs\n", text_names[t], megabytes, texts[t].size(),
                    repetitions);
        for (const BenchLine* line : all)
            std::printf("  %-28s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", line->name, line->best(t) * 1e3,
                        megabytes / line->best(t), line->median(t) * 1e3);
        std::printf("  telnet / plain line speed: %.2f (target at least 0.80)\n", plain.best(t) / telnet.best(t));
        std::printf("  UTF-8 / plain line speed:  %.2f (target at least 0.80)\n", plain.best(t) / utf8.best(t));
    }
    return 0;
}
