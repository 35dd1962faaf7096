#include "bench_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "console/input_poll.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "terminal/door_device.h"

namespace tamix::bench {

PtyDrainer::PtyDrainer(int master) : fd(master) {
    thread = std::thread([this] {
        char buffer[65536];
        while (!stop.load(std::memory_order_relaxed)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) received.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
        }
    });
}

PtyDrainer::~PtyDrainer() {
    stop = true;
    const int slave_wake = ::open(::ptsname(fd), O_WRONLY | O_NOCTTY);
    if (slave_wake >= 0) {
        (void)!::write(slave_wake, "x", 1);  // wakes the blocked read
        ::close(slave_wake);
    }
    thread.join();
}

void PtyDrainer::wait_for(std::size_t total) const {
    while (received.load(std::memory_order_relaxed) < total) std::this_thread::yield();
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double best_of(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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
