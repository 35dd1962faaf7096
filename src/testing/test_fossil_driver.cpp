/*
 * Simulates a serial line in memory. Sent bytes collect in one string while a separate count
 * tracks those still undrained; waits lower that count, advance virtual time and bring in held
 * input. Losing the carrier, by script or by lowering DTR, makes later sends vanish and ends waits
 * at once. Most calls go through one recorder, which also catches a caller that polls the status
 * without doing anything else.
 */
#include "testing/test_fossil_driver.h"

#include <algorithm>
#include <stdexcept>

namespace tamix::platform {

namespace {
constexpr int STALL_WAIT_MS = 50;
}  // namespace

void TestFossilDriver::record(FossilCall call) {
    if (call.function == FossilFunction::status) {
        // Any other recorded call resets the run; peeks, flushes and looks at the received bytes
        // are not recorded and leave it counting.
        if (++status_run_ > SPIN_LIMIT) throw std::logic_error("status read in a loop without waiting on the line");
    } else {
        status_run_ = 0;
    }
    calls_.push_back(call);
}

void TestFossilDriver::transmit_with_wait(std::uint16_t port, std::uint8_t ch) {
    record({FossilFunction::transmit, port, ch});
    // Like a line that is gone: the byte is taken and lost.
    if (!carrier_) return;
    sent_.push_back(static_cast<char>(ch));
    ++unsent_;
    // The byte that reaches the limit is still sent: with a limit of 3, the third byte is kept and
    // the fourth is lost.
    if (sent_.size() >= drop_after_) carrier_ = false;
}

std::size_t TestFossilDriver::transmit_block(std::uint16_t port, std::string_view bytes) {
    std::size_t taken = 0;
    for (const char ch : bytes) {
        if (!carrier_) break;
        // The stall is tested only here, so a single-byte transmit still goes through on a stalled
        // line.
        if (sent_.size() >= stall_after_) {
            // The line takes nothing: one short wait passes, then the call returns.
            record({FossilFunction::wait, port, 0, STALL_WAIT_MS});
            stalled_ms_ += STALL_WAIT_MS;
            break;
        }
        transmit_with_wait(port, static_cast<std::uint8_t>(ch));
        ++taken;
    }
    return taken;
}

std::uint8_t TestFossilDriver::receive_with_wait(std::uint16_t port) {
    record({FossilFunction::receive, port});
    // With no input this returns 0 at once instead of waiting, the same value a real zero byte
    // gives.
    if (input_.empty()) return 0;
    const auto ch = static_cast<std::uint8_t>(input_.front());
    input_.erase(0, 1);
    return ch;
}

std::size_t TestFossilDriver::peek_block(std::uint16_t, std::uint8_t* out, std::size_t max) {
    const std::size_t n = std::min(max, input_.size());
    std::copy_n(input_.begin(), n, out);
    return n;
}

std::size_t TestFossilDriver::read_block(std::uint16_t port, std::uint8_t* out, std::size_t max) {
    record({FossilFunction::read_block, port});
    const std::size_t n = peek_block(port, out, max);
    input_.erase(0, n);
    return n;
}

std::uint16_t TestFossilDriver::status(std::uint16_t port) {
    record({FossilFunction::status, port});
    std::uint16_t word = FOSSIL_ALWAYS_SET | FOSSIL_TRANSMIT_ROOM;
    if (carrier_) word |= FOSSIL_CARRIER_DETECT;
    if (!input_.empty()) word |= FOSSIL_DATA_READY;
    if (unsent_ == 0) word |= FOSSIL_TRANSMIT_EMPTY;
    return word;
}

std::uint16_t TestFossilDriver::initialise(std::uint16_t port) {
    record({FossilFunction::initialise, port});
    // Any reply but the signature leaves the port uninitialised and DTR as it was.
    initialised_ = init_reply_ == FOSSIL_SIGNATURE;
    if (initialised_) dtr_ = true;
    return init_reply_;
}

void TestFossilDriver::deinitialise(std::uint16_t port) {
    record({FossilFunction::deinitialise, port});
    initialised_ = false;
}

void TestFossilDriver::set_dtr(std::uint16_t port, bool raised) {
    record({FossilFunction::set_dtr, port, raised ? 1 : 0});
    dtr_ = raised;
    if (!raised) carrier_ = false;  // the modem hangs up
}

void TestFossilDriver::purge_output(std::uint16_t port) {
    record({FossilFunction::purge_output, port});
    unsent_ = 0;
}

void TestFossilDriver::set_break(std::uint16_t port, bool on) {
    record({FossilFunction::set_break, port, on ? 1 : 0});
    break_ = on;
}

void TestFossilDriver::add_input_after(long long after_ms, std::string_view bytes) {
    // Never earlier than the last held piece, so the queue stays in time order: at 100 ms waited,
    // a piece due 50 ms later gets 150, or 200 if the last one is due at 200.
    const long long at = std::max(waited_ms_ + after_ms, held_.empty() ? 0 : held_.back().at_ms);
    held_.push_back({at, std::string(bytes)});
}

bool TestFossilDriver::flush_output(std::uint16_t) {
    ++flushes_;
    sent_at_flush_ = sent_.size();
    return held_in_driver_ && carrier_;
}

std::span<const std::uint8_t> TestFossilDriver::received(std::uint16_t) {
    return {reinterpret_cast<const std::uint8_t*>(input_.data()), input_.size()};
}

void TestFossilDriver::take_received(std::uint16_t port, std::size_t count) {
    record({FossilFunction::read_block, port});
    input_.erase(0, std::min(count, input_.size()));
}

bool TestFossilDriver::wait_for_line_event(std::uint16_t port, unsigned events, int timeout_ms) {
    record({FossilFunction::wait, port, static_cast<int>(events), timeout_ms});
    // The drain comes before the event test, so by default the first wait already finds the buffer
    // empty. Taking the smaller count keeps the unsigned subtraction from wrapping.
    unsent_ -= std::min(unsent_, drain_per_wait_);
    bool happened =
        !carrier_ || ((events & LINE_INPUT) != 0 && !input_.empty()) || ((events & LINE_DRAINED) != 0 && unsent_ == 0);
    // At most one held piece arrives per wait, and only if nothing else ended it. At 100 ms waited
    // with a 50 ms time-out, a piece due at 130 arrives and the clock stops at 130.
    if (!happened && !held_.empty() && held_.front().at_ms <= waited_ms_ + std::max(timeout_ms, 0)) {
        // The caller's next piece arrives within this wait.
        const HeldInput piece = held_.front();
        held_.pop_front();
        add_input(piece.bytes);
        // A wait that did not ask for input still receives the bytes, but runs its full time-out
        // and returns false.
        if ((events & LINE_INPUT) != 0) {
            // An overdue piece must not turn the clock back.
            waited_ms_ = std::max(waited_ms_, piece.at_ms);
            return true;
        }
    }
    // An event ends the wait early; otherwise the whole time-out passes.
    if (!happened) waited_ms_ += std::max(timeout_ms, 0);
    if (!happened && sent_.size() >= stall_after_ && unsent_ > 0) stalled_ms_ += std::max(timeout_ms, 0);
    return happened;
}

// The total is kept when the buffer empties, so it shows again once bytes are unsent.
long long TestFossilDriver::output_stalled_ms(std::uint16_t) { return unsent_ > 0 ? stalled_ms_ : 0; }

int TestFossilDriver::line_descriptor(std::uint16_t) const { return -1; }

std::size_t TestFossilDriver::count(FossilFunction function) const {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                  [function](const FossilCall& c) { return c.function == function; }));
}

}  // namespace tamix::platform
