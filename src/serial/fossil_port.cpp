#include "serial/fossil_port.h"

#include "platform/fossil_driver.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"

namespace tamix {

namespace {

// How long each half of a break lasts: the break, then the quiet line after it.
constexpr int BREAK_MS = 250;
// One wait of the drain loop; the driver returns sooner when the line drains
// or hangs up.
constexpr int DRAIN_WAIT_MS = 55;

// The driver when a port is open, else nullptr: every operation then does nothing.
platform::FossilDriver* port_driver(const SerialState& serial, platform::FossilDriver* driver) {
    if (serial.fossil_port == LOCAL_PORT) return nullptr;
    return driver;
}

}  // namespace

void fossil_set_port(SerialState& serial, std::uint16_t port) { serial.fossil_port = port; }

void fossil_init(SerialState& serial, platform::FossilDriver* driver, platform::TextStream& output) {
    if (serial.fossil_port == LOCAL_PORT) return;
    if (driver != nullptr && driver->initialise(serial.fossil_port) == platform::FOSSIL_SIGNATURE) return;
    platform::stream_write_line(output, "Unable to initialize fossil driver!!");
    platform::stream_write(output, "\a\a\a");
    platform::end_program(0);
}

void fossil_deinit(SerialState& serial, platform::FossilDriver* driver) {
    if (auto* line = port_driver(serial, driver)) line->deinitialise(serial.fossil_port);
}

std::uint16_t fossil_status(SerialState& serial, platform::FossilDriver* driver) {
    auto* line = port_driver(serial, driver);
    return line != nullptr ? line->status(serial.fossil_port) : 0;
}

void fossil_send_char(SerialState& serial, platform::FossilDriver* driver, std::uint8_t ch) {
    // The carrier is asked before every byte, so output after a lost carrier
    // is dropped here and never waits for a line that is gone.
    if ((fossil_status(serial, driver) & platform::FOSSIL_CARRIER_DETECT) == 0) return;
    if (serial.local_session) return;
    driver->transmit_with_wait(serial.fossil_port, ch);
}

void fossil_send_string(SerialState& serial, platform::FossilDriver* driver, std::string_view s) {
    // One carrier test for the whole string; the driver takes the bytes first
    // to last and stops at a lost line, so the rest is dropped and nothing waits.
    if (s.empty()) return;
    if ((fossil_status(serial, driver) & platform::FOSSIL_CARRIER_DETECT) == 0) return;
    if (serial.local_session) return;
    driver->transmit_block(serial.fossil_port, s);
}

bool fossil_char_available(SerialState& serial, platform::FossilDriver* driver) {
    return (fossil_status(serial, driver) & platform::FOSSIL_DATA_READY) != 0;
}

std::uint8_t fossil_receive_char(SerialState& serial, platform::FossilDriver* driver) {
    auto* line = port_driver(serial, driver);
    return line != nullptr ? line->receive_with_wait(serial.fossil_port) : 0;
}

bool fossil_carrier(SerialState& serial, platform::FossilDriver* driver) {
    return (fossil_status(serial, driver) & platform::FOSSIL_CARRIER_DETECT) != 0;
}

void fossil_wait_drained(SerialState& serial, platform::FossilDriver* driver) {
    auto* line = port_driver(serial, driver);
    if (line == nullptr) return;
    // Each round blocks on the line until it drains, hangs up or a tick passes.
    for (;;) {
        const std::uint16_t status = fossil_status(serial, driver);
        if ((status & platform::FOSSIL_CARRIER_DETECT) == 0 || (status & platform::FOSSIL_TRANSMIT_EMPTY) != 0) return;
        line->wait_for_line_event(serial.fossil_port, platform::LINE_DRAINED, DRAIN_WAIT_MS);
    }
}

void fossil_purge_output(SerialState& serial, platform::FossilDriver* driver, bool send_break) {
    auto* line = port_driver(serial, driver);
    if (line == nullptr) return;
    const std::uint16_t port = serial.fossil_port;
    line->purge_output(port);
    if (!send_break) return;
    line->set_break(port, true);
    line->wait_for_line_event(port, 0, BREAK_MS);
    line->set_break(port, false);
    line->wait_for_line_event(port, 0, BREAK_MS);
}

void fossil_lower_dtr(SerialState& serial, platform::FossilDriver* driver) {
    if (auto* line = port_driver(serial, driver)) line->set_dtr(serial.fossil_port, false);
}

}  // namespace tamix
