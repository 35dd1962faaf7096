// The keyboard double: keys scripted by clock tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/local/keyboard.h"
#include "testing/test_clock.h"

namespace tamix::platform {

// Scripted keys that become available at given ticks of a TestClock; waits
// advance the clock instead of sleeping.
class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(TestClock& clock) : clock_(clock) {}
    void add_key(std::uint32_t at_tick, PcKey key) { script_.push_back({at_tick, key}); }
    void add_text(std::uint32_t at_tick, const char* text);
    void add_extended(std::uint32_t at_tick, std::uint8_t scan_code) { add_key(at_tick, PcKey{0, scan_code}); }

    bool key_waiting() override;
    PcKey read_key() override;
    void wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                        unsigned line_events = WAKE_LINE_INPUT) override;

    std::size_t keys_left() const { return script_.size() - next_; }
    // Calls made, for tests that count the work of one poll.
    long checks = 0;
    long waits = 0;
    // What the waits watched the line for (WAKE_LINE_*), every wait's in turn.
    std::vector<unsigned> line_events;

private:
    struct Entry {
        std::uint32_t at_tick;
        PcKey key;
    };
    TestClock& clock_;
    std::vector<Entry> script_;
    std::size_t next_ = 0;
    int pending_ms_ = 0;  // waited time not yet a whole tick
};

}  // namespace tamix::platform
