#include "serial/fossil_port.h"

#include "platform/fossil_driver.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/door_session.h"

namespace tamix {

namespace {

// How long each half of a break lasts: the break, then the quiet line after it.
constexpr int BREAK_MS = 250;
// One wait of the drain loop; the driver returns sooner when the line drains
// or hangs up.
constexpr int DRAIN_WAIT_MS = 55;

// The driver when a port is open, else nullptr: every operation then does nothing.
platform::FossilDriver* port_driver(DoorSession& session) {
    if (session.serial.fossil_port == LOCAL_PORT) return nullptr;
    return session.platform.fossil;
}

}  // namespace

void fossil_set_port(DoorSession& session, std::uint16_t port) { session.serial.fossil_port = port; }

void fossil_init(DoorSession& session) {
    if (session.serial.fossil_port == LOCAL_PORT) return;
    platform::FossilDriver* driver = session.platform.fossil;
    if (driver != nullptr && driver->initialise(session.serial.fossil_port) == platform::FOSSIL_SIGNATURE) return;
    platform::stream_write_line(session.output, "Unable to initialize fossil driver!!");
    platform::stream_write(session.output, "\a\a\a");
    platform::end_program(0);
}

void fossil_deinit(DoorSession& session) {
    if (auto* driver = port_driver(session)) driver->deinitialise(session.serial.fossil_port);
}

std::uint16_t fossil_status(DoorSession& session) {
    auto* driver = port_driver(session);
    return driver != nullptr ? driver->status(session.serial.fossil_port) : 0;
}

void fossil_send_char(DoorSession& session, std::uint8_t ch) {
    // The carrier is asked before every byte, so output after a lost carrier
    // is dropped here and never waits for a line that is gone.
    if ((fossil_status(session) & platform::FOSSIL_CARRIER_DETECT) == 0) return;
    if (session.session.local_session) return;
    session.platform.fossil->transmit_with_wait(session.serial.fossil_port, ch);
}

void fossil_send_string(DoorSession& session, std::string_view s) {
    // One carrier test for the whole string; the driver takes the bytes first
    // to last and stops at a lost line, so the rest is dropped and nothing waits.
    if (s.empty()) return;
    if ((fossil_status(session) & platform::FOSSIL_CARRIER_DETECT) == 0) return;
    if (session.session.local_session) return;
    session.platform.fossil->transmit_block(session.serial.fossil_port, s);
}

bool fossil_char_available(DoorSession& session) {
    return (fossil_status(session) & platform::FOSSIL_DATA_READY) != 0;
}

std::uint8_t fossil_receive_char(DoorSession& session) {
    auto* driver = port_driver(session);
    return driver != nullptr ? driver->receive_with_wait(session.serial.fossil_port) : 0;
}

bool fossil_carrier(DoorSession& session) {
    return (fossil_status(session) & platform::FOSSIL_CARRIER_DETECT) != 0;
}

void fossil_wait_drained(DoorSession& session) {
    while (!fossil_drain_round(session)) {
    }
}

bool fossil_drain_round(DoorSession& session) {
    auto* driver = port_driver(session);
    if (driver == nullptr) return true;
    // Each round blocks on the line until it drains, hangs up or a tick passes.
    const std::uint16_t status = fossil_status(session);
    if ((status & platform::FOSSIL_CARRIER_DETECT) == 0 || (status & platform::FOSSIL_TRANSMIT_EMPTY) != 0) return true;
    driver->wait_for_line_event(session.serial.fossil_port, platform::LINE_DRAINED, DRAIN_WAIT_MS);
    return false;
}

void fossil_purge_output(DoorSession& session) {
    auto* driver = port_driver(session);
    if (driver == nullptr) return;
    const std::uint16_t port = session.serial.fossil_port;
    driver->purge_output(port);
    if (session.system_config.modem.get(modem::modem_send_break) == 0) return;
    driver->set_break(port, true);
    driver->wait_for_line_event(port, 0, BREAK_MS);
    driver->set_break(port, false);
    driver->wait_for_line_event(port, 0, BREAK_MS);
}

void fossil_lower_dtr(DoorSession& session) {
    if (auto* driver = port_driver(session)) driver->set_dtr(session.serial.fossil_port, false);
}

}  // namespace tamix
