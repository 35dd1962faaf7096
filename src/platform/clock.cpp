#include "platform/clock.h"

#include <time.h>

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
    const timespec ts = now();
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
    return ticks < TICKS_PER_DAY ? static_cast<std::uint32_t>(ticks) : TICKS_PER_DAY - 1;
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
