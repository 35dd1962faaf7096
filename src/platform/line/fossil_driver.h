// The serial-port driver the door talks to its caller through: the int 14h
// functions on a port number, with the driver's own status word. The POSIX
// emulation maps each port to a line (serial device, pty, socket or a
// descriptor handed over by the BBS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device_probe.h"
#include "platform/line/port_setting.h"

namespace tamix::platform {

// The answer of a successful initialisation (function 04h).
inline constexpr std::uint16_t FOSSIL_SIGNATURE = 0x1954;

// Status word bits (function 03h): low byte modem status, high byte line status.
inline constexpr std::uint16_t FOSSIL_ALWAYS_SET = 0x0008;
inline constexpr std::uint16_t FOSSIL_CARRIER_DETECT = 0x0080;
inline constexpr std::uint16_t FOSSIL_DATA_READY = 0x0100;
inline constexpr std::uint16_t FOSSIL_TRANSMIT_ROOM = 0x2000;   // room in the transmit buffer
inline constexpr std::uint16_t FOSSIL_TRANSMIT_EMPTY = 0x4000;  // everything sent

// What wait_for_line_event waits for (any combination; 0 waits for the time-out only).
inline constexpr unsigned LINE_INPUT = 1;    // a byte can be received
inline constexpr unsigned LINE_DRAINED = 2;  // the transmit buffer and the line's queue are empty

class FossilDriver {
public:
    virtual ~FossilDriver() = default;

    // 01h: queue one byte; waits only while the transmit buffer is full.
    // The wait ends at a lost line or a termination signal; the byte is
    // then dropped.
    virtual void transmit_with_wait(std::uint16_t port, std::uint8_t ch) = 0;
    // 01h for every byte of `bytes`, first to last, in one call: each byte
    // queued as transmit_with_wait would queue it. Stops at a lost line, at
    // a termination signal, and when the buffer is full and the line takes
    // nothing for one short wait, so that the caller can keep the session
    // going meanwhile. Returns the number taken.
    virtual std::size_t transmit_block(std::uint16_t port, std::string_view bytes) = 0;
    // 02h: the next received byte, waiting for it.
    virtual std::uint8_t receive_with_wait(std::uint16_t port) = 0;
    // 03h: the status word.
    virtual std::uint16_t status(std::uint16_t port) = 0;
    // Whether the line still has its carrier as far as the driver knows,
    // for a send about to queue bytes; a driver whose status costs more
    // than a look at what it knows answers without reading the line.
    virtual bool carrier_for_send(std::uint16_t port) { return (status(port) & FOSSIL_CARRIER_DETECT) != 0; }
    // Up to `max` received bytes at hand copied to `out` without taking
    // them; how many (a driver that cannot tell has none). Never reads the
    // line.
    virtual std::size_t peek_block(std::uint16_t port, std::uint8_t* out, std::size_t max) {
        (void)port, (void)out, (void)max;
        return 0;
    }
    // 18h: up to `max` received bytes at hand taken into `out`, without
    // waiting; how many. Never reads the line.
    virtual std::size_t read_block(std::uint16_t port, std::uint8_t* out, std::size_t max) {
        (void)port, (void)out, (void)max;
        return 0;
    }
    // 04h: open and set up the port; FOSSIL_SIGNATURE on success.
    virtual std::uint16_t initialise(std::uint16_t port) = 0;
    // 05h: release the port.
    virtual void deinitialise(std::uint16_t port) = 0;
    // 05h while a program the door runs uses the line: released so that the
    // program can open it, but without hanging up the caller. The next
    // initialise takes it back as the BBS had set it.
    virtual void release_for_program(std::uint16_t port) { deinitialise(port); }
    // While a program has the line: true once a line the door holds on to
    // for the BBS (a handed-over descriptor) has hung up. A line closed for
    // the program cannot be seen and counts as still there.
    virtual bool released_line_hung_up(std::uint16_t port) {
        (void)port;
        return false;
    }
    // 06h: raise or lower DTR. Lowering hangs up, after the bytes written
    // so far have gone out (given up as a release gives up on a stalled line).
    virtual void set_dtr(std::uint16_t port, bool raised) = 0;
    // 09h: discard every byte not yet sent.
    virtual void purge_output(std::uint16_t port) = 0;
    // 1Ah: start or stop sending a break.
    virtual void set_break(std::uint16_t port, bool on) = 0;

    // Before a wait: writes what the line takes now of the bytes queued so
    // far. True while some are still left in the driver, so that the wait
    // should also wake when the line has room (the line's descriptor
    // writable); false without a line.
    virtual bool flush_output(std::uint16_t port) {
        (void)port;
        return false;
    }
    // The received bytes at hand, not taken, in the driver's own buffer:
    // valid until the next call of the driver. Never reads the line.
    virtual std::span<const std::uint8_t> received(std::uint16_t port) {
        (void)port;
        return {};
    }
    // Takes the first `count` bytes of received() (at most as many as it held).
    virtual void take_received(std::uint16_t port, std::size_t count) { (void)port, (void)count; }

    // Blocks on the line until one of `events` holds, the line hangs up or
    // timeout_ms pass; pending output is written meanwhile. True when an
    // event or the hang-up ended the wait. Never spins.
    virtual bool wait_for_line_event(std::uint16_t port, unsigned events, int timeout_ms) = 0;

    // How long, in ms, the line has taken nothing while output waits for it
    // (in the driver's buffer or the line's own queue); 0 when nothing waits.
    // As of the last status read: ask right after one.
    virtual long long output_stalled_ms(std::uint16_t port) = 0;

    // The descriptor of an initialised port's line, or -1, for a caller that
    // waits on several descriptors at once. Output still pending in the
    // driver is written at the driver's next call.
    virtual int line_descriptor(std::uint16_t port) const = 0;
};

// Looks up a setting by name (FOSSIL_PORT<n>); the environment by default.
using SettingLookup = std::function<std::optional<std::string>(const std::string& name)>;
std::optional<std::string> environment_setting(const std::string& name);

// Whether the driver takes an entry of this kind as a line: a character
// device (a terminal or not) or a socket. Anything else fails initialise.
bool usable_line_kind(EntryKind kind);

// Every FOSSIL_PORT<n> setting of the environment, as name and value.
std::vector<std::pair<std::string, std::string>> fossil_port_settings();

// FOSSIL_PORT<n> settings a program gives instead of the environment's (a
// door that knows its caller's line from its drop file and options): each
// replaces the environment's setting of the same name.
using PortSettings = std::map<std::string, std::string>;
// The environment's lookup with `given` in front of it.
SettingLookup lookup_with(PortSettings given);
// Every FOSSIL_PORT<n> setting the driver may read: `given`, then the
// environment's of the other names.
std::vector<std::pair<std::string, std::string>> fossil_port_settings(const PortSettings& given);

// How port n reaches its line: FOSSIL_PORT<n> read as read_line_setting
// reads it; without a setting the line is /dev/ttyS<n>.
LineSetting line_setting_for(std::uint16_t port, const SettingLookup& lookup);

// The emulation over POSIX descriptors. Each port keeps its own transmit
// buffer, so queuing a byte costs no system call; the buffer is written
// without blocking whenever the driver is called.
class PosixFossilDriver final : public FossilDriver {
public:
    // Twice the largest piece the door writes at once (8 KB of node
    // messages): such a write is taken whole while older text still waits.
    static constexpr std::size_t TRANSMIT_BUFFER = 16384;
    static constexpr std::size_t RECEIVE_BUFFER = 4096;

    explicit PosixFossilDriver(SettingLookup lookup = environment_setting);
    ~PosixFossilDriver() override;
    PosixFossilDriver(const PosixFossilDriver&) = delete;
    PosixFossilDriver& operator=(const PosixFossilDriver&) = delete;

    void transmit_with_wait(std::uint16_t port, std::uint8_t ch) override;
    std::size_t transmit_block(std::uint16_t port, std::string_view bytes) override;
    std::uint8_t receive_with_wait(std::uint16_t port) override;
    std::uint16_t status(std::uint16_t port) override;
    bool carrier_for_send(std::uint16_t port) override;
    std::size_t peek_block(std::uint16_t port, std::uint8_t* out, std::size_t max) override;
    std::size_t read_block(std::uint16_t port, std::uint8_t* out, std::size_t max) override;
    std::uint16_t initialise(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    void release_for_program(std::uint16_t port) override;
    bool released_line_hung_up(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, bool raised) override;
    void purge_output(std::uint16_t port) override;
    void set_break(std::uint16_t port, bool on) override;
    bool flush_output(std::uint16_t port) override;
    std::span<const std::uint8_t> received(std::uint16_t port) override;
    void take_received(std::uint16_t port, std::size_t count) override;
    bool wait_for_line_event(std::uint16_t port, unsigned events, int timeout_ms) override;
    long long output_stalled_ms(std::uint16_t port) override;
    int line_descriptor(std::uint16_t port) const override;

    struct Line;  // one port's descriptor, settings and buffers

private:
    Line* initialised_line(std::uint16_t port);

    SettingLookup lookup_;
    std::map<std::uint16_t, std::unique_ptr<Line>> lines_;  // a handed-over descriptor keeps its entry
    // Ports released for a program whose HUPCL the driver cleared for that
    // close; set again when the port is taken back.
    std::map<std::uint16_t, bool> hupcl_cleared_;
    std::uint16_t last_port_ = 0;
    Line* last_line_ = nullptr;
};

}  // namespace tamix::platform
