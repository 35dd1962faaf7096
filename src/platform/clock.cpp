#include "platform/clock.h"

#include <time.h>

#include <algorithm>

namespace tamix::platform {

namespace {
constexpr long long SECONDS_PER_DAY = 86400;
constexpr long long TIMER_HZ = 1193180;     // the PC timer's input clock
constexpr long long TIMER_DIVISOR = 65536;  // one tick per full count
// Offset changes (daylight saving) fall on a quarter hour in UTC in every
// zone in use, so a cached offset is renewed at the next one.
constexpr long long OFFSET_RENEWAL = 900;

timespec now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

constexpr long long NS_PER_SECOND = 1000000000;

long long ns_of(const timespec& ts) { return static_cast<long long>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec; }

// How far the coarse clock may lag the fine one: two of its steps.
long long coarse_lag_ns() {
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return NS_PER_SECOND;
    return 2 * ns_of(res);
}
}  // namespace

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000LL + ts.tv_nsec / 1000000;
}

long long monotonic_coarse_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::uint32_t SystemClock::bios_ticks() {
    static const long long lag_ns = coarse_lag_ns();
    timespec coarse{};
    const bool coarse_read = clock_gettime(CLOCK_REALTIME_COARSE, &coarse) == 0;
    if (coarse_read) {
        // The true time lies between the coarse reading and the lag after it.
        const long long at = ns_of(coarse);
        if (at >= held_from_ns_ && at + lag_ns < held_until_ns_) return held_ticks_;
    }
    const timespec ts = now();
    // Near the next tick the coarse reading cannot tell; the fine one may
    // still find the count held.
    if (ns_of(ts) >= held_from_ns_ && ns_of(ts) < held_until_ns_) return held_ticks_;
    const long long utc = ts.tv_sec;
    if (utc >= offset_valid_until_) {
        const time_t t = ts.tv_sec;
        tm local{};
        utc_offset_ = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
        offset_valid_until_ = (utc / OFFSET_RENEWAL + 1) * OFFSET_RENEWAL;
    }
    const long long second_of_day = ((utc + utc_offset_) % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY;
    // Timer cycles since midnight; the fraction is floored before the sum,
    // which leaves the floor of the whole quotient unchanged.
    const long long cycles = second_of_day * TIMER_HZ + static_cast<long long>(ts.tv_nsec) * TIMER_HZ / 1000000000;
    const long long ticks = cycles / TIMER_DIVISOR;
    const std::uint32_t result = ticks < TICKS_PER_DAY ? static_cast<std::uint32_t>(ticks) : TICKS_PER_DAY - 1;
    // The next tick within this second: the first nanosecond whose cycles
    // reach its count. Past the second, or the zone's offset renewal, the
    // count is worked out afresh.
    const long long rest_cycles = (ticks + 1) * TIMER_DIVISOR - second_of_day * TIMER_HZ;
    const long long next_ns = (rest_cycles * NS_PER_SECOND + TIMER_HZ - 1) / TIMER_HZ;
    const long long second_ns = utc * NS_PER_SECOND;
    long long until = second_ns + std::min(next_ns, NS_PER_SECOND);
    until = std::min(until, offset_valid_until_ * NS_PER_SECOND);
    held_ticks_ = result;
    // Held from the coarse reading just taken, which lies before the fine
    // one: a later coarse reading is at least that unless the clock was set
    // back. (From the fine reading, the coarse clock would stay below it
    // for up to one of its steps, and every ask meanwhile would read the
    // fine clock again.)
    held_from_ns_ = coarse_read ? std::min(ns_of(coarse), ns_of(ts)) : ns_of(ts);
    held_until_ns_ = ticks < TICKS_PER_DAY ? until : held_from_ns_;
    return result;
}

LocalDateTime SystemClock::local_time() {
    const timespec ts = now();
    const time_t t = ts.tv_sec;
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    LocalDateTime result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.weekday = local.tm_wday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
    result.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return result;
}

}  // namespace tamix::platform
