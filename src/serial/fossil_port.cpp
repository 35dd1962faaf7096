#include "serial/fossil_port.h"

#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/keyboard.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"

namespace tamix {

namespace {

// How long each half of a break lasts: the break, then the quiet line after it.
constexpr int BREAK_MS = 250;
// One wait of the drain loop; the driver returns sooner when the line drains
// or hangs up.
constexpr int DRAIN_WAIT_MS = platform::TICK_MS;

// A line that has taken nothing for this long is given up by a wait that
// nobody else decides about: the drain, and a send on the way out or inside
// the line-wait hook. The release of the port gives up after as long.
constexpr long long LINE_GIVE_UP_MS = 2000;

// The driver when a port is open, else nullptr: every operation then does nothing.
platform::FossilDriver* port_driver(const SerialState& serial, const platform::Platform& platform) {
    if (serial.fossil_port == LOCAL_PORT) return nullptr;
    return platform.fossil;
}

// Marks the line-wait hook as running for as long as it runs, also when it
// ends the program.
class InLineWait {
public:
    explicit InLineWait(SerialState& serial) : serial_(serial) { serial_.in_line_wait = true; }
    ~InLineWait() { serial_.in_line_wait = false; }
    InLineWait(const InLineWait&) = delete;
    InLineWait& operator=(const InLineWait&) = delete;

private:
    SerialState& serial_;
};

// One round of a send waiting for a line that takes nothing. False when the
// send must give up and drop the rest: the line is gone, a termination
// signal has arrived, or, with nobody to decide (no hook, or inside it), the
// line has taken nothing for LINE_GIVE_UP_MS.
bool keep_waiting_for_line(SerialState& serial, const platform::Platform& platform) {
    if ((fossil_status(serial, platform) & platform::FOSSIL_CARRIER_DETECT) == 0) return false;
    if (platform::pending_termination_signal() != 0) return false;
    if (serial.line_wait_hook == nullptr || serial.in_line_wait) {
        return platform.fossil->output_stalled_ms(serial.fossil_port) < LINE_GIVE_UP_MS;
    }
    if (platform.console != nullptr) platform.console->flush();  // the local copy before the wait
    InLineWait running(serial);
    serial.line_wait_hook(serial.line_wait_owner);
    return true;
}

}  // namespace

void fossil_set_port(SerialState& serial, std::uint16_t port) { serial.fossil_port = port; }

bool fossil_try_init(SerialState& serial, const platform::Platform& platform) {
    if (serial.fossil_port == LOCAL_PORT) return true;
    platform::FossilDriver* driver = platform.fossil;
    if (driver == nullptr || driver->initialise(serial.fossil_port) != platform::FOSSIL_SIGNATURE) return false;
    serial.port_open = true;
    return true;
}

void fossil_init(SerialState& serial, const platform::Platform& platform, platform::TextStream& output) {
    if (fossil_try_init(serial, platform)) return;
    platform::stream_write_line(output, "Unable to initialize fossil driver!!");
    platform::stream_write(output, "\a\a\a");
    platform::end_program(0);
}

void fossil_deinit(SerialState& serial, const platform::Platform& platform) {
    if (auto* driver = port_driver(serial, platform)) driver->deinitialise(serial.fossil_port);
    serial.port_open = false;
}

void fossil_release_for_program(SerialState& serial, const platform::Platform& platform) {
    if (auto* driver = port_driver(serial, platform)) driver->release_for_program(serial.fossil_port);
    serial.port_open = false;
}

bool fossil_released_line_hung_up(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr && !serial.port_open && driver->released_line_hung_up(serial.fossil_port);
}

long long fossil_output_stalled_ms(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr ? driver->output_stalled_ms(serial.fossil_port) : 0;
}

bool fossil_port_open(const SerialState& serial) { return serial.port_open && serial.fossil_port != LOCAL_PORT; }

std::uint16_t fossil_status(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr ? driver->status(serial.fossil_port) : 0;
}

void fossil_send_char(SerialState& serial, const platform::Platform& platform, std::uint8_t ch) {
    const char byte = static_cast<char>(ch);
    fossil_send_string(serial, platform, std::string_view(&byte, 1));
}

void fossil_send_string(SerialState& serial, const platform::Platform& platform, std::string_view s) {
    // The carrier is asked before every string (every character, for
    // fossil_send_char), so output after a lost carrier is dropped here and
    // never waits for a line that is gone. The driver takes the bytes first
    // to last and stops at a lost line, dropping the rest.
    if (s.empty()) return;
    platform::FossilDriver* driver = port_driver(serial, platform);
    if (driver == nullptr || !driver->carrier_for_send(serial.fossil_port)) return;
    if (serial.local_session) return;
    const std::uint16_t port = serial.fossil_port;
    // A line that takes nothing for a moment hands control back here, so a
    // caller who stops reading cannot make the door deaf to its clock and
    // to signals.
    std::size_t taken = driver->transmit_block(port, s);
    while (taken < s.size() && keep_waiting_for_line(serial, platform))
        taken += driver->transmit_block(port, s.substr(taken));
}

bool fossil_char_available(SerialState& serial, const platform::Platform& platform) {
    return (fossil_status(serial, platform) & platform::FOSSIL_DATA_READY) != 0;
}

std::uint8_t fossil_receive_char(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr ? driver->receive_with_wait(serial.fossil_port) : 0;
}

bool fossil_carrier(SerialState& serial, const platform::Platform& platform) {
    return (fossil_status(serial, platform) & platform::FOSSIL_CARRIER_DETECT) != 0;
}

void fossil_wait_drained(SerialState& serial, const platform::Platform& platform) {
    if (port_driver(serial, platform) == nullptr) return;
    if (platform.console != nullptr) platform.console->flush();  // the local copy before the wait
    while (!fossil_drain_round(serial, platform)) {}
}

bool fossil_drain_round(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    if (driver == nullptr) return true;
    const std::uint16_t status = fossil_status(serial, platform);
    if ((status & platform::FOSSIL_CARRIER_DETECT) == 0 || (status & platform::FOSSIL_TRANSMIT_EMPTY) != 0) return true;
    // The wait gives up on a termination signal, and on a line that has taken
    // nothing for a while: a caller who stopped reading would hold it for ever.
    if (platform::pending_termination_signal() != 0) return true;
    if (driver->output_stalled_ms(serial.fossil_port) >= LINE_GIVE_UP_MS) return true;
    // Each round blocks on the line until it drains, hangs up or a tick passes.
    driver->wait_for_line_event(serial.fossil_port, platform::LINE_DRAINED, DRAIN_WAIT_MS);
    return false;
}

void fossil_purge_output(SerialState& serial, const platform::Platform& platform, bool send_break) {
    auto* driver = port_driver(serial, platform);
    if (driver == nullptr) return;
    const std::uint16_t port = serial.fossil_port;
    driver->purge_output(port);
    if (!send_break) return;
    driver->set_break(port, true);
    driver->wait_for_line_event(port, 0, BREAK_MS);
    driver->set_break(port, false);
    driver->wait_for_line_event(port, 0, BREAK_MS);
}

void fossil_lower_dtr(SerialState& serial, const platform::Platform& platform) {
    if (auto* driver = port_driver(serial, platform)) driver->set_dtr(serial.fossil_port, false);
}

bool fossil_remote(const SerialState& serial, const platform::Platform& platform) {
    return !serial.local_session && port_driver(serial, platform) != nullptr;
}

int fossil_line_descriptor(const SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr ? driver->line_descriptor(serial.fossil_port) : -1;
}

bool fossil_flush_before_wait(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr && driver->flush_output(serial.fossil_port);
}

void fossil_wait_line(SerialState& serial, const platform::Platform& platform, unsigned events, int timeout_ms) {
    if (auto* driver = port_driver(serial, platform)) {
        driver->wait_for_line_event(serial.fossil_port, events, timeout_ms);
    } else {
        platform::wait_for_descriptor(-1, timeout_ms);
    }
}

std::span<const std::uint8_t> fossil_received(SerialState& serial, const platform::Platform& platform) {
    auto* driver = port_driver(serial, platform);
    return driver != nullptr ? driver->received(serial.fossil_port) : std::span<const std::uint8_t>{};
}

void fossil_take_received(SerialState& serial, const platform::Platform& platform, std::size_t count) {
    if (auto* driver = port_driver(serial, platform)) driver->take_received(serial.fossil_port, count);
}

bool fossil_waiting_for_line(const SerialState& serial) { return serial.in_line_wait; }

}  // namespace tamix
