// The clock double: the tests set and advance it by hand.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tamix::platform {

// A clock the tests set and advance by hand.
class TestClock final : public Clock {
public:
    std::uint32_t bios_ticks() override { return ticks_; }
    LocalDateTime local_time() override { return time_; }
    void set_ticks(std::uint32_t ticks) { ticks_ = ticks % TICKS_PER_DAY; }
    void advance(std::uint32_t ticks) { ticks_ = (ticks_ + ticks) % TICKS_PER_DAY; }
    void set_time(const LocalDateTime& time) { time_ = time; }

private:
    std::uint32_t ticks_ = 0;
    LocalDateTime time_{};
};

}  // namespace tamix::platform
