// The caller's serial port: the only code that talks to the serial driver.
// Every operation works on session.serial.fossil_port and does nothing while
// it is LOCAL_PORT (or no driver is installed).
#pragma once

#include <cstdint>
#include <string_view>

namespace tamix {

struct DoorSession;

void fossil_set_port(DoorSession& session, std::uint16_t port);
// Opens the port; on failure writes "Unable to initialize fossil driver!!"
// and three bells to the standard output and ends the program (code 0).
void fossil_init(DoorSession& session);
void fossil_deinit(DoorSession& session);
// True from a successful fossil_init until fossil_deinit.
bool fossil_port_open(const DoorSession& session);
std::uint16_t fossil_status(DoorSession& session);
// Sent only while the carrier holds and the session is remote; never blocks
// after the carrier is gone or once a termination signal has arrived.
void fossil_send_char(DoorSession& session, std::uint8_t ch);
// The carrier is asked once for the whole string; a carrier lost part-way
// sends the bytes before the loss and drops the rest, without waiting.
// While the line takes nothing the line-wait hook runs between short waits;
// the rest is dropped on a termination signal, and after the line has taken
// nothing for about two seconds when there is no hook (or inside it).
void fossil_send_string(DoorSession& session, std::string_view s);
bool fossil_char_available(DoorSession& session);
// Waits for a byte; call it only after fossil_char_available returned true.
std::uint8_t fossil_receive_char(DoorSession& session);
bool fossil_carrier(DoorSession& session);
// Returns once everything sent has left, or the carrier is gone, or a
// termination signal has arrived, or the line has taken nothing for about
// two seconds.
void fossil_wait_drained(DoorSession& session);
// How long the line has taken nothing while output waits; 0 without a port.
long long fossil_output_stalled_ms(DoorSession& session);
// Discards unsent output, then sends a 250 ms break if MODEM.RA asks for one.
void fossil_purge_output(DoorSession& session);
void fossil_lower_dtr(DoorSession& session);

}  // namespace tamix
