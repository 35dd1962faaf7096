// What a door costs while nothing happens: the CPU time used while it waits
// for a key that comes only after a long pause, against the wall time of
// that wait, and the work and time of one idle poll.
//
//   idle_wait_bench [seconds]    (default 30)
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "console/input_poll.h"
#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/keyboard.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"

namespace {

// Atomic because operator new runs on whichever thread allocates. Readers take the difference
// between two values, since the count also includes everything allocated at start-up.
std::atomic<long> allocations{0};

}  // namespace

// Counting allocations means replacing the global operators; the optimiser
// then pairs the inlined malloc with the free below and warns wrongly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++allocations;
    // malloc may return null for a size of zero, which would look like a failure here, so one byte
    // is requested instead.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced too, because the memory comes from malloc whichever form the
// compiler calls.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace tamix;
using Clock = std::chrono::steady_clock;

// Adds user and system time over all threads of the process, so the sleeping caller thread counts
// as well. With 1.25 s of user time and 0.5 s of system time it returns 1.75.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A clock that counts its reads.
class CountingClock final : public platform::Clock {
public:
    std::uint32_t bios_ticks() override {
        ++reads;
        return inner.bios_ticks();
    }
    platform::LocalDateTime local_time() override {
        ++reads;
        return inner.local_time();
    }
    // Public so that a test can set the time, or hand this clock to another part, without adding
    // to reads.
    platform::TestClock inner;
    long reads = 0;
};

// A remote session on the real clock and serial emulation, the caller's line
// a pty whose other end this program holds.
// A remote caller's session on the given services, its line opened.
void start_remote_session(DoorSession& s, platform::Clock& clock, platform::TestConsole& console,
                          platform::FossilDriver& fossil, platform::Keyboard* keyboard, std::uint8_t status_page) {
    s.platform.clock = &clock;
    s.platform.console = &console;
    s.platform.screen = &console.screen();
    s.platform.fossil = &fossil;
    s.platform.keyboard = keyboard;
    // Runs after the platform pointers are in place; likewise the port is chosen before
    // fossil_init opens it.
    init_input_poll(s);
    s.exitinfo.set(exitinfo::baud_rate, 14400);
    s.exitinfo.set(exitinfo::status_page, status_page);
    s.exitinfo.set(exitinfo::time_left, 600);
    fossil_set_port(s.serial, 0);
    fossil_init(s.serial, s.platform, s.output);
}

// Owns the caller's end of the pty and all services the session points to. The session is declared
// last and so destroyed first, while those services still exist. Call start once and use the
// session only if it returned true.
struct RealSession {
    int master = -1;
    std::string slave_path;
    std::unique_ptr<platform::PosixFossilDriver> fossil;
    platform::SystemClock clock;
    platform::TestConsole console;
    platform::NoKeyboard keyboard;
    std::unique_ptr<DoorSession> session = std::make_unique<DoorSession>();

    bool start(bool with_keyboard) {
        int slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        // The driver gets the slave by path rather than by descriptor, so this one is not needed.
        close(slave);
        slave_path = name;
        const std::string path = slave_path;
        fossil = std::make_unique<platform::PosixFossilDriver>(
            [path](const std::string& setting) -> std::optional<std::string> {
                // Matches port 0 chosen in start_remote_session; every other setting is reported
                // as absent.
                if (setting == "FOSSIL_PORT0") return path;
                return std::nullopt;
            });
        DoorSession& s = *session;
        start_remote_session(s, clock, console, *fossil, with_keyboard ? &keyboard : nullptr, 10);
        if (!fossil_carrier(s.serial, s.platform)) return false;
        s.terminal.session_started = true;
        // The first tick is spent here, outside the measurements that follow.
        session_tick(s);
        return true;
    }
    ~RealSession() {
        if (master >= 0) close(master);
    }
};

void measure_wait(double seconds, bool with_keyboard) {
    RealSession real;
    if (!real.start(with_keyboard)) {
        std::printf("could not open a pty as the caller's line\n");
        return;
    }
    // Types the key from a second thread, because read_key holds this one until it arrives. The
    // thread uses real by reference and must therefore be joined before this function returns.
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const char key = 'k';
        if (write(real.master, &key, 1) != 1) std::printf("caller could not type\n");
    });
    const double cpu0 = cpu_seconds();
    const auto wall0 = Clock::now();
    const std::uint8_t key = read_key(*real.session);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    // Read before the join and the printing, so that neither adds to the figure. For example, 0.03
    // s of CPU over 30 s of wall time prints as 0.100%.
    const double cpu = cpu_seconds() - cpu0;
    caller.join();
    std::printf("wait for a key, %s: key %c after %.2f s wall, %.4f s CPU = %.3f%% of a core (target < 1%%)\n",
                with_keyboard ? "keyboard and line" : "line only", key, wall, cpu, 100.0 * cpu / wall);
}

// Counts the work of a single poll on test services, where the numbers do not depend on the
// machine's speed.
void count_idle_poll() {
    CountingClock clock;
    clock.inner.set_ticks(50000);
    platform::TestFossilDriver fossil;
    // Given the inner clock, so time reads made by the keyboard itself stay out of clock.reads.
    platform::ScriptedKeyboard keyboard(clock.inner);
    platform::TestConsole console;
    auto session = std::make_unique<DoorSession>();
    DoorSession& s = *session;
    start_remote_session(s, clock, console, fossil, &keyboard, 1);
    s.terminal.session_started = true;
    poll_input(s);  // the tick base and the first status clock
    poll_input(s);

    // The counters restart after the two warm-up polls. The allocation count is sampled last, so
    // that resetting the others cannot affect it.
    fossil.clear_calls();
    clock.reads = 0;
    keyboard.checks = 0;
    const long allocs0 = allocations;
    poll_input(s);
    // Taken before printf, which may allocate memory of its own.
    const long allocs = allocations - allocs0;
    std::printf(
        "one idle poll: %ld timer read(s), %zu status read(s) (carrier + line), %ld keyboard check(s), "
        "%zu other serial call(s), %ld allocation(s)\n",
        clock.reads, fossil.count(platform::FossilFunction::status), keyboard.checks,
        fossil.calls().size() - fossil.count(platform::FossilFunction::status), allocs);
}

// Averages many polls, since one is too short to time alone: 0.1 s for all 200000 rounds would
// print as 500 ns each. The allocation figure is the total over the whole loop, not per poll.
void time_idle_poll() {
    RealSession real;
    if (!real.start(true)) return;
    constexpr int rounds = 200000;
    const long allocs0 = allocations;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) poll_input(*real.session);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
    std::printf("idle poll on the real clock and a pty: %.0f ns each, %ld allocation(s) in %d polls\n", ns,
                allocations - allocs0, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0, and the caller then types without a pause. The pause
    // applies to both waits below, so the default run takes about a minute.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    count_idle_poll();
    time_idle_poll();
    measure_wait(seconds, false);
    measure_wait(seconds, true);
    return 0;
}
