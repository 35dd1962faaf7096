// Date, time and the BIOS timer tick, replaceable in tests.
#pragma once

#include <cstdint>

namespace tamix::platform {

// 65536/1193180 s per tick: about 18.2 a second, 1573040 a day.
inline constexpr std::uint32_t TICKS_PER_DAY = 1573040;
// One tick in whole milliseconds: the unit of every wait and poll round.
inline constexpr int TICK_MS = 55;
// One tick exactly, in microseconds: 65536 cycles of the 1193180 Hz timer.
inline constexpr long long TICK_US = 54925;

// The monotonic clock in milliseconds: for deadlines and stall timers that
// must not jump with the wall clock.
long long monotonic_ms();
// The same clock read coarsely (it advances every few ms) in nanoseconds; it
// costs no system call, for checks made once per character.
long long monotonic_coarse_ns();
inline long long monotonic_coarse_ms() { return monotonic_coarse_ns() / 1000000; }

struct LocalDateTime {
    int year = 1980;  // four digits
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int weekday = 0;  // 0 = Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Ticks since local midnight, restarting at 0 at midnight.
    virtual std::uint32_t bios_ticks() = 0;
    virtual LocalDateTime local_time() = 0;
};

// The system clock in local time. Ticks come from a plain clock read plus a
// cached offset to local time, renewed once an hour.
class SystemClock final : public Clock {
public:
    std::uint32_t bios_ticks() override;
    LocalDateTime local_time() override;

private:
    long utc_offset_ = 0;               // seconds east of UTC
    long long offset_valid_until_ = 0;  // UTC seconds
    // The last count worked out, and the span of UTC nanoseconds in which it
    // surely holds: from the time it was worked out for to (at most) the
    // next tick. Inside it the coarse clock answers, which costs less than
    // the fine one; the poll asks after every write.
    std::uint32_t held_ticks_ = 0;
    long long held_from_ns_ = 0;
    long long held_until_ns_ = 0;
};

}  // namespace tamix::platform
