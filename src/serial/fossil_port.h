// The caller's serial port: the only code that talks to the serial driver.
// Every operation works on serial.fossil_port through `driver` and does
// nothing while the port is LOCAL_PORT (or no driver is installed).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fossil_driver.h"
#include "platform/text_stream.h"
#include "serial/serial_state.h"

namespace tamix {


void fossil_set_port(SerialState& serial, std::uint16_t port);
// Opens the port; on failure writes "Unable to initialize fossil driver!!"
// and three bells to `output` (standard output) and ends the program (code 0).
void fossil_init(SerialState& serial, platform::FossilDriver* driver, platform::TextStream& output);
void fossil_deinit(SerialState& serial, platform::FossilDriver* driver);
std::uint16_t fossil_status(SerialState& serial, platform::FossilDriver* driver);
// Sent only while the carrier holds and the session is remote; never blocks
// after the carrier is gone.
void fossil_send_char(SerialState& serial, platform::FossilDriver* driver, std::uint8_t ch);
// The carrier is asked once for the whole string; a carrier lost part-way
// sends the bytes before the loss and drops the rest, without waiting.
void fossil_send_string(SerialState& serial, platform::FossilDriver* driver, std::string_view s);
bool fossil_char_available(SerialState& serial, platform::FossilDriver* driver);
// Waits for a byte; call it only after fossil_char_available returned true.
std::uint8_t fossil_receive_char(SerialState& serial, platform::FossilDriver* driver);
bool fossil_carrier(SerialState& serial, platform::FossilDriver* driver);
// Returns once everything sent has left, or the carrier is gone.
void fossil_wait_drained(SerialState& serial, platform::FossilDriver* driver);
// Discards unsent output, then sends a 250 ms break when `send_break` (MODEM.RA
// asks for one).
void fossil_purge_output(SerialState& serial, platform::FossilDriver* driver, bool send_break);
void fossil_lower_dtr(SerialState& serial, platform::FossilDriver* driver);

}  // namespace tamix
