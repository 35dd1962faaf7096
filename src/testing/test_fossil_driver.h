// A scripted serial driver for tests: records every call and every byte
// sent, delivers scripted input, and can lose the carrier at a chosen byte.
// Time is virtual: waits are recorded, never slept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/fossil_driver.h"

namespace tamix::platform {

enum class FossilFunction : std::uint8_t {
    transmit = 0x01,
    receive = 0x02,
    status = 0x03,
    read_block = 0x18,
    initialise = 0x04,
    deinitialise = 0x05,
    set_dtr = 0x06,
    purge_output = 0x09,
    set_break = 0x1A,
    wait = 0xFF,  // wait_for_line_event
};

struct FossilCall {
    FossilFunction function;
    std::uint16_t port;
    int argument = 0;    // byte sent, DTR/break on (1) or off (0), wait events
    int timeout_ms = 0;  // waits only
    friend bool operator==(const FossilCall&, const FossilCall&) = default;
};

class TestFossilDriver final : public FossilDriver {
public:
    // Status reads in a row, with no other call between them, after which the
    // driver reports a caller spinning on the status (a drain that never
    // waits) by throwing std::logic_error. High enough for long idle tests.
    static constexpr std::size_t SPIN_LIMIT = 1000000;

    void transmit_with_wait(std::uint16_t port, std::uint8_t ch) override;
    // Recorded byte by byte, as transmit_with_wait records them; stops once
    // the carrier is gone.
    std::size_t transmit_block(std::uint16_t port, std::string_view bytes) override;
    std::uint8_t receive_with_wait(std::uint16_t port) override;
    std::size_t peek_block(std::uint16_t port, std::uint8_t* out, std::size_t max) override;
    std::size_t read_block(std::uint16_t port, std::uint8_t* out, std::size_t max) override;
    std::uint16_t status(std::uint16_t port) override;
    std::uint16_t initialise(std::uint16_t port) override;
    void deinitialise(std::uint16_t port) override;
    void set_dtr(std::uint16_t port, bool raised) override;
    void purge_output(std::uint16_t port) override;
    void set_break(std::uint16_t port, bool on) override;
    // Counted, not recorded among the calls; true while held_in_driver.
    bool flush_output(std::uint16_t port) override;
    std::span<const std::uint8_t> received(std::uint16_t port) override;
    // Recorded as a block read.
    void take_received(std::uint16_t port, std::size_t count) override;
    bool wait_for_line_event(std::uint16_t port, unsigned events, int timeout_ms) override;
    long long output_stalled_ms(std::uint16_t port) override;
    int line_descriptor(std::uint16_t port) const override;
    // What set_released_line_hung_up says, while the port is released.
    bool released_line_hung_up(std::uint16_t port) override {
        (void)port;
        return !initialised_ && released_gone_;
    }

    // Script.
    void set_released_line_hung_up(bool gone) { released_gone_ = gone; }
    void set_init_reply(std::uint16_t reply) { init_reply_ = reply; }
    void set_carrier(bool present) { carrier_ = present; }
    // The carrier is lost once `count` bytes in all have been sent.
    void drop_carrier_after(std::size_t count) { drop_after_ = count; }
    void add_input(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    // Bytes the caller sends `after_ms` later: they reach the line once the
    // door's waits on it have let that much time pass (a wait for input ends
    // when they come). Pieces arrive in the order they were added.
    void add_input_after(long long after_ms, std::string_view bytes);
    // Sent bytes stay in the transmit buffer until waits drain them, this many
    // per wait (all at once by default); 0x4000 is set only when it is empty.
    void set_drain_per_wait(std::size_t count) { drain_per_wait_ = count; }
    // The line takes `count` bytes in all and then nothing more: a block
    // send stops short there, each refusal and each wait meanwhile counting
    // towards output_stalled_ms (a refusal as one 50 ms wait).
    void stall_after(std::size_t count) { stall_after_ = count; }
    // Output is held in the driver's own buffer until the line has room:
    // flush_output answers true while set.
    void set_held_in_driver(bool held) { held_in_driver_ = held; }

    // What happened.
    const std::vector<FossilCall>& calls() const { return calls_; }
    const std::string& sent() const { return sent_; }
    std::size_t unsent() const { return unsent_; }
    bool initialised() const { return initialised_; }
    bool dtr() const { return dtr_; }
    bool breaking() const { return break_; }
    bool carrier() const { return carrier_; }
    long long waited_ms() const { return waited_ms_; }
    // flush_output calls, and how many bytes had been sent at the last one.
    std::size_t flushes() const { return flushes_; }
    std::size_t sent_at_last_flush() const { return sent_at_flush_; }
    std::size_t count(FossilFunction function) const;
    void clear_calls() { calls_.clear(); }

private:
    void record(FossilCall call);

    std::uint16_t init_reply_ = FOSSIL_SIGNATURE;
    bool carrier_ = true;
    bool released_gone_ = false;
    std::size_t drop_after_ = std::numeric_limits<std::size_t>::max();
    std::string input_;
    struct HeldInput {
        long long at_ms;  // on the clock of waited_ms_
        std::string bytes;
    };
    std::deque<HeldInput> held_;
    std::size_t drain_per_wait_ = std::numeric_limits<std::size_t>::max();
    std::size_t stall_after_ = std::numeric_limits<std::size_t>::max();
    long long stalled_ms_ = 0;
    bool held_in_driver_ = false;
    std::size_t flushes_ = 0;
    std::size_t sent_at_flush_ = 0;

    std::vector<FossilCall> calls_;
    std::string sent_;
    std::size_t unsent_ = 0;
    bool initialised_ = false;
    bool dtr_ = true;
    bool break_ = false;
    long long waited_ms_ = 0;
    std::size_t status_run_ = 0;
};

}  // namespace tamix::platform
