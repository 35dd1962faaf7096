// Pieces every output benchmark shares: the draining far side of a pty, the
// timing figures, and a door session wired onto a serial line as start-up
// leaves it for an ANSI caller.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/local/console.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"
#include "session/door_session.h"

namespace tamix::bench {

using Clock = std::chrono::steady_clock;

// What the generated text looks like; the same shape gives the same text.
struct TextShape {
    std::uint32_t seed = 4711;
    std::size_t bytes = 1 << 20;  // at least this much text
    bool cursor_moves = false;    // now and then a cursor move between words
    bool pc_art = false;          // PC characters in every third word, 255 and lone CRs now and then
};

// Plain text: lines of lower-case words, CR LF at the end of each.
std::string plain_text(std::size_t bytes);

// A pseudo-terminal opened for a benchmark: the master side and the slave's
// path; ends the benchmark when none can be opened.
struct BenchPty {
    int master = -1;
    std::string slave;
    BenchPty();
    ~BenchPty();
    BenchPty(const BenchPty&) = delete;
    BenchPty& operator=(const BenchPty&) = delete;
};

// Starts a program (looked up on PATH) with the given descriptors as its
// standard input and output; ends the benchmark when it cannot start.
pid_t spawn_program(std::vector<std::string> args, int in_fd, int out_fd);

// ANSI art-like text: lines of words in changing colours, now and then a
// cleared screen; every line fits in 79 columns.
std::vector<std::string> ansi_text_lines(const TextShape& shape);

// The far side of a pty: a thread reads and counts everything.
struct PtyDrainer {
    int fd;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit PtyDrainer(int master);
    PtyDrainer(const PtyDrainer&) = delete;
    PtyDrainer& operator=(const PtyDrainer&) = delete;
    ~PtyDrainer();
    void wait_for(std::size_t total) const;
};

// A watcher on the door's watch socket that takes every screen as it comes.
struct ScreenWatcher {
    int fd = -1;
    std::atomic<long> screens{0};
    std::thread thread;

    explicit ScreenWatcher(const std::string& socket_path);
    ScreenWatcher(const ScreenWatcher&) = delete;
    ScreenWatcher& operator=(const ScreenWatcher&) = delete;
    ~ScreenWatcher();
};

double seconds_since(Clock::time_point t0);
double best_of(std::vector<double> v);
double median_of(std::vector<double> v);

// Wires `s` onto port 0 of `fossil`, with the local screen in `screen`
// through `console` and the given keyboard (none when null), and starts
// the session for an ANSI caller at 38400 baud with ten minutes left.
void start_bench_session(DoorSession& s, platform::Clock& clock, platform::StdoutConsole& console,
                         platform::ScreenMemory& screen, platform::FossilDriver& fossil, platform::Keyboard* keyboard);

}  // namespace tamix::bench
