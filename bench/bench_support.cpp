/*
 * Supplies the output benchmarks with repeatable input, the far ends that take the output, child
 * programs, timing figures and a wired door session. The two text generators draw from the same
 * fixed formula, so runs can be compared. Both readers work on a thread of their own and share
 * only atomic values with their owner, whose destructor first ends the blocked read and then
 * joins. A pty, child program or watch connection that cannot be set up ends the process, so
 * callers get no error to check.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "console/input_poll.h"
#include "platform/local/watch_publisher.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "terminal/door_device.h"

extern char** environ;

namespace tamix::bench {

std::string plain_text(std::size_t bytes) {
    std::string text;
    std::uint32_t seed = 99;
    const auto next = [&seed](std::uint32_t n) {
        // Unsigned arithmetic wraps at 32 bits, and the upper half is used: seed 99 becomes
        // 1873839200, whose upper half is 28592, so next(8) gives 0 and the first word has 2
        // letters.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    while (text.size() < bytes) {
        std::string line;
        while (line.size() < 70) {
            const auto word = 2 + next(8);
            for (std::uint32_t i = 0; i < word; ++i) line += static_cast<char>('a' + next(26));
            line += ' ';
        }
        text += line + "\r\n";
    }
    return text;
}

BenchPty::BenchPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("posix_openpt");
        std::exit(1);
    }
    // ptsname may reuse its buffer on the next call, so the path is copied at once.
    slave = ::ptsname(master);
}

BenchPty::~BenchPty() { ::close(master); }

pid_t spawn_program(std::vector<std::string> args, int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input is placed first, so an out_fd of 0 would name the new input by the time it is copied.
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    std::vector<char*> argv;
    // These pointers reach into the by-value args, which must stay unchanged until the spawn; args
    // needs at least the program name.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> ansi_text_lines(const TextShape& shape) {
    std::vector<std::string> lines;
    std::uint32_t seed = shape.seed;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    static const char* const colours[] = {"\x1b[0;36m", "\x1b[1;33m",    "\x1b[1;44m", "\x1b[0m",
                                          "\x1b[31m",   "\x1b[1;32;40m", "\x1b[5;35m", "\x1b[0;37;41m"};
    static const char glyphs[] = "\xb0\xb1\xb2\xdb\xc4\xcd\xb3\xba\xc9\xbb\xc8\xbc\xda\xbf\xc0\xd9\xfe\x81\x84\x94";
    const bool art = shape.pc_art;
    std::size_t total = 0;
    while (total < shape.bytes) {
        std::string line;
        // Counts screen columns, not bytes, because colour sequences take no room. Without cursor
        // moves, the last word starts by column 69, so nine letters and the blank end by column
        // 78.
        int column = 1;
        if (next(40) == 0) line += "\x1b[2J\x1b[H";
        while (column < 70) {
            if (next(4) == 0) line += colours[next(8)];
            if (shape.cursor_moves && next(12) == 0) {
                line += "\x1b[2C";
                column += 2;
            }
            const int word = 2 + static_cast<int>(next(8));
            // With art off nothing is drawn here, so the same seed gives different words with and
            // without art.
            const bool pc_word = art && next(3) == 0;
            for (int i = 0; i < word; ++i)
                line += pc_word ? glyphs[next(sizeof glyphs - 1)] : static_cast<char>('a' + next(26));
            line += art && next(50) == 0 ? '\xff' : ' ';
            column += word + 1;
        }
        // A lone CR leaves the cursor on the same row, so the next line overwrites this one.
        line += art && next(10) == 0 ? "\r" : "\r\n";
        total += line.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

PtyDrainer::PtyDrainer(int master) : fd(master) {
    thread = std::thread([this] {
        char buffer[65536];
        while (!stop.load(std::memory_order_relaxed)) {
            // A failed or empty read is simply tried again; only the stop flag ends this loop.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) received.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
        }
    });
}

PtyDrainer::~PtyDrainer() {
    // Set before the wake-up byte, or the thread could go back into a read that nothing ends. The
    // master must stay open until the join.
    stop = true;
    const int slave_wake = ::open(::ptsname(fd), O_WRONLY | O_NOCTTY);
    if (slave_wake >= 0) {
        (void)!::write(slave_wake, "x", 1);  // wakes the blocked read
        ::close(slave_wake);
    }
    thread.join();
}

// Spins without a time limit on the count since construction, so total must include whatever the
// pty adds, such as a CR before LF.
void PtyDrainer::wait_for(std::size_t total) const {
    while (received.load(std::memory_order_relaxed) < total) std::this_thread::yield();
}

ScreenWatcher::ScreenWatcher(const std::string& socket_path) {
    // A failed socket needs no check of its own, since connect then fails on -1.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied at most, so the zeroed address keeps its terminator.
    std::memcpy(address.sun_path, socket_path.data(), std::min(socket_path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    (void)!::send(fd, platform::WATCH_MAGIC, sizeof platform::WATCH_MAGIC, MSG_NOSIGNAL);
    thread = std::thread([this] {
        auto reader = std::make_unique<platform::WatchScreenReader>();
        std::uint8_t buffer[16384];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            screens += platform::watch_screen_feed(*reader, buffer, static_cast<std::size_t>(n));
    });
}

ScreenWatcher::~ScreenWatcher() {
    ::shutdown(fd, SHUT_RDWR);
    // Shutdown makes the blocked recv return; closing waits for the join so the thread never reads
    // a reused descriptor.
    thread.join();
    ::close(fd);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double best_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

// Sorts a copy, so the caller's run order survives. An even count gives the upper middle value: 1,
// 2, 3, 4 yields 3. The list must not be empty.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The session keeps plain pointers to these objects, so they must outlive its use.
void start_bench_session(DoorSession& s, platform::Clock& clock, platform::StdoutConsole& console,
                         platform::ScreenMemory& screen, platform::FossilDriver& fossil, platform::Keyboard* keyboard) {
    s.platform.clock = &clock;
    s.platform.console = &console;
    s.platform.screen = &screen;
    s.platform.fossil = &fossil;
    s.platform.keyboard = keyboard;
    console.use_attribute(s.terminal.console_attr);
    init_input_poll(s);
    s.exitinfo.set(exitinfo::baud_rate, 38400);
    s.exitinfo.set(exitinfo::status_page, 10);
    s.exitinfo.set(exitinfo::time_left, 600);
    platform::bind_to_console(s.output, console);
    fossil_set_port(s.serial, 0);
    fossil_init(s.serial, s.platform, s.output);
    install_door_device(s);
    s.terminal.ansi_enabled = true;
    s.terminal.session_started = true;
}

}  // namespace tamix::bench
