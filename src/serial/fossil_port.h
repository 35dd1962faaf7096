// The caller's serial port: the only code that talks to the serial driver.
// Every operation works on serial.fossil_port through the platform's driver
// and does nothing while the port is LOCAL_PORT (or no driver is installed);
// before a wait for the line the platform's console shows its buffered copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/text_stream.h"
#include "serial/serial_state.h"

namespace tamix {

void fossil_set_port(SerialState& serial, std::uint16_t port);
// Opens the port; on failure writes "Unable to initialize fossil driver!!"
// and three bells to `output` (standard output) and ends the program (code 0).
void fossil_init(SerialState& serial, const platform::Platform& platform, platform::TextStream& output);
// The same opening without a word or an end: false when the line does not
// open, for a start-up that reports it in its own way.
bool fossil_try_init(SerialState& serial, const platform::Platform& platform);
void fossil_deinit(SerialState& serial, const platform::Platform& platform);
// The release before a program the door runs on the caller's line: as
// fossil_deinit, but the caller is not hung up by it (fossil_init takes the
// line back).
void fossil_release_for_program(SerialState& serial, const platform::Platform& platform);
// While the program has the line: true once a line the door still holds
// (a handed-over descriptor) has hung up.
bool fossil_released_line_hung_up(SerialState& serial, const platform::Platform& platform);
// True from a successful fossil_init until fossil_deinit.
bool fossil_port_open(const SerialState& serial);
std::uint16_t fossil_status(SerialState& serial, const platform::Platform& platform);
// Sent only while the carrier holds and the session is remote; never blocks
// after the carrier is gone or once a termination signal has arrived.
void fossil_send_char(SerialState& serial, const platform::Platform& platform, std::uint8_t ch);
// The carrier is asked once for the whole string; a carrier lost part-way
// sends the bytes before the loss and drops the rest, without waiting.
// While the line takes nothing the line-wait hook runs between short waits;
// the rest is dropped on a termination signal, and after the line has taken
// nothing for about two seconds when there is no hook (or inside it).
void fossil_send_string(SerialState& serial, const platform::Platform& platform, std::string_view s);
bool fossil_char_available(SerialState& serial, const platform::Platform& platform);
// Waits for a byte; call it only after fossil_char_available returned true.
std::uint8_t fossil_receive_char(SerialState& serial, const platform::Platform& platform);
bool fossil_carrier(SerialState& serial, const platform::Platform& platform);
// Returns once everything sent has left, or the carrier is gone, or a
// termination signal has arrived, or the line has taken nothing for about
// two seconds.
void fossil_wait_drained(SerialState& serial, const platform::Platform& platform);
// One round of that wait, for callers that watch something else meanwhile:
// true when the wait is over (as above), otherwise a wait on the line of at
// most one tick and false.
bool fossil_drain_round(SerialState& serial, const platform::Platform& platform);
// How long the line has taken nothing while output waits; 0 without a port.
long long fossil_output_stalled_ms(SerialState& serial, const platform::Platform& platform);
// Discards unsent output, then sends a 250 ms break when `send_break` (MODEM.RA
// asks for one).
void fossil_purge_output(SerialState& serial, const platform::Platform& platform, bool send_break);
void fossil_lower_dtr(SerialState& serial, const platform::Platform& platform);

// A caller on a line the driver serves: not a local session, a port, a driver.
bool fossil_remote(const SerialState& serial, const platform::Platform& platform);
// The line's descriptor, for a wait that watches several at once; -1
// without a line.
int fossil_line_descriptor(const SerialState& serial, const platform::Platform& platform);
// Before the door waits: what it has written is handed to the line now.
// True while bytes are left that the line would not take yet; the wait then
// also wakes when the line has room, so that they go out as soon as it can
// take them.
bool fossil_flush_before_wait(SerialState& serial, const platform::Platform& platform);
// Blocks on the line until one of `events` (platform::LINE_INPUT,
// platform::LINE_DRAINED) holds, it hangs up or timeout_ms pass; pending
// output is written meanwhile. Without a line the time passes.
void fossil_wait_line(SerialState& serial, const platform::Platform& platform, unsigned events, int timeout_ms);
// The received bytes at hand, not taken, where the driver keeps them; valid
// until the next serial call. Empty without a line.
std::span<const std::uint8_t> fossil_received(SerialState& serial, const platform::Platform& platform);
// Takes the first `count` bytes of fossil_received.
void fossil_take_received(SerialState& serial, const platform::Platform& platform, std::size_t count);
// True while a send waits for a line that takes nothing and the line-wait
// hook runs meanwhile: what the hook starts acts with the line stalled.
bool fossil_waiting_for_line(const SerialState& serial);

}  // namespace tamix
