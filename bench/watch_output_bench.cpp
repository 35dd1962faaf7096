// Throughput of the door's output path for 8 MB of ANSI text with watchers
// attached to the published screen, side by side with the same path when
// nothing is published (a headless door with TAMIX_WATCH_DIR=none).
//
// Both runs: write calls through the door device to a pty whose other side a
// thread drains, the local screen drawn by the interpreter, the poll after
// every write. With the watch, the poll also serves two watchers: one a
// thread plays, reading and decoding every screen the door sends, and one
// that connected and never reads (until the door drops it).
// A run ends when the drained side has received every byte.
//
// Usage: watch_output_bench [repetitions]   (default 7; the best run counts)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include "platform/local/screen_memory.h"
#include "platform/local/watch_publisher.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "terminal/door_device.h"

namespace {

using tamix::bench::best_of;
using tamix::bench::Clock;
using tamix::bench::median_of;
using tamix::bench::seconds_since;

using Watcher = tamix::bench::ScreenWatcher;

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // Long enough for several screens a run.
    const std::vector<std::string> lines = tamix::bench::ansi_text_lines({.seed = 4711, .bytes = 8 << 20});
    std::size_t text_size = 0;
    for (const auto& l : lines) text_size += l.size();
    const double megabytes = static_cast<double>(text_size) / (1024.0 * 1024.0);

    const tamix::bench::BenchPty pty;
    const int master = pty.master;
    const std::string& slave_path = pty.slave;
    char socket_dir[] = "/tmp/tamix-watch-bench.XXXXXX";
    if (::mkdtemp(socket_dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string socket_path = std::string(socket_dir) + "/tamix1.sock";

    // A headless door's session on the pty, as start-up leaves it for an
    // ANSI caller.
    tamix::platform::SystemClock clock;
    tamix::platform::ScreenMemory screen;
    tamix::platform::StdoutConsole console(screen);
    tamix::platform::PosixFossilDriver fossil([&slave_path](const std::string& name) -> std::optional<std::string> {
        if (name == "FOSSIL_PORT0") return slave_path;
        return std::nullopt;
    });
    tamix::platform::PosixScreenWatch watch;
    auto session = std::make_unique<tamix::DoorSession>();
    tamix::DoorSession& s = *session;
    tamix::bench::start_bench_session(s, clock, console, screen, fossil, nullptr);

    s.platform.watch = &watch;
    if (!tamix::platform::screen_watch_start(s.platform, socket_path)) {
        std::fprintf(stderr, "cannot publish on %s\n", socket_path.c_str());
        return 1;
    }
    tamix::platform::Keyboard* const watched_keyboard = s.platform.keyboard;

    std::vector<double> plain_times;
    std::vector<double> watched_times;
    long screens_sent = 0;
    {
        tamix::bench::PtyDrainer drainer(master);
        Watcher watcher(socket_path);
        const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
        if (::connect(stuck, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
        std::size_t expected = 0;
        const auto run = [&] {
            const auto t0 = Clock::now();
            for (const auto& line : lines) tamix::platform::stream_write(s.output, line);
            tamix::fossil_wait_drained(s.serial, s.platform);
            expected += text_size;
            drainer.wait_for(expected);
            return seconds_since(t0);
        };
        for (int r = 0; r < repetitions; ++r) {
            // Nothing published: no watch, no keyboard, as with TAMIX_WATCH_DIR=none.
            s.platform.watch = nullptr;
            s.platform.keyboard = nullptr;
            plain_times.push_back(run());

            s.platform.watch = &watch;
            s.platform.keyboard = watched_keyboard;
            const long before = watcher.screens;
            watched_times.push_back(run());
            // Give the watcher the screens of this run before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            screens_sent += watcher.screens - before;
        }
        tamix::platform::screen_watch_stop(s.platform);
        ::close(stuck);
    }

    const double plain = best_of(plain_times);
    const double watched = best_of(watched_times);
    std::printf("output path, %.2f MB of ANSI text in %zu write calls, best of %d runs\n", megabytes, lines.size(),
                repetitions);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "nothing published", plain * 1e3,
                megabytes / plain, median_of(plain_times) * 1e3);
    std::printf("  %-34s %9.2f ms  %8.1f MB/s   (median %.2f ms)\n", "published, two watchers", watched * 1e3,
                megabytes / watched, median_of(watched_times) * 1e3);
    std::printf("  screens the watcher took: %.1f a run\n", static_cast<double>(screens_sent) / repetitions);
    std::printf("  watched / unwatched speed: %.2f (target at least 0.80)\n", plain / watched);

    tamix::fossil_deinit(s.serial, s.platform);
    ::rmdir(socket_dir);
    return 0;
}
