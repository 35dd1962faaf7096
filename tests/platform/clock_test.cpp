#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/platform_test_support.h"

namespace tamix::platform {
namespace {

// The tick a local time of day stands for, from the broken-down time.
long long ticks_for(const LocalDateTime& t) {
    const long long hundredths = ((t.hour * 60LL + t.minute) * 60 + t.second) * 100 + t.hundredths;
    return hundredths * 1193180 / (65536LL * 100);
}

// Under several zones, including ones east and west of UTC and one with a
// half-hour offset, the tick count agrees with the local time of day.
TEST(SystemClockTest, TicksFollowTheLocalTimeOfDay) {
    test::SavedEnvironment saved{{"TZ"}};
    for (const char* zone : {"UTC0", "XXX-5", "YYY+3:30", "ZZZ-13"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        SystemClock clock;
        bool compared = false;
        for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
            const std::uint32_t before = clock.bios_ticks();
            const LocalDateTime now = clock.local_time();
            const std::uint32_t after = clock.bios_ticks();
            ASSERT_LT(before, TICKS_PER_DAY);
            ASSERT_LT(after, TICKS_PER_DAY);
            if (after < before) continue;  // midnight passed in between
            const long long expected = ticks_for(now);
            EXPECT_GE(expected, static_cast<long long>(before) - 2);
            EXPECT_LE(expected, static_cast<long long>(after) + 2);
            compared = true;
        }
        EXPECT_TRUE(compared);
    }
    unsetenv("TZ");
    tzset();
}

TEST(SystemClockTest, TicksAdvanceAboutEighteenASecond) {
    SystemClock clock;
    const std::uint32_t start = clock.bios_ticks();
    const timespec pause{0, 275000000};  // five ticks
    nanosleep(&pause, nullptr);
    const std::uint32_t end = clock.bios_ticks();
    if (end < start) GTEST_SKIP() << "midnight passed";
    EXPECT_GE(end - start, 4u);
    EXPECT_LE(end - start, 12u);
}

// A clock asked over and over (as the poll asks it after every write)
// answers what a clock asked for the first time answers just before and
// just after it, across several ticks: what it holds between two asks is
// never a tick behind nor ahead.
TEST(SystemClockTest, TicksAskedOftenAgreeWithAFreshReading) {
    SystemClock often;
    int compared = 0;
    const timespec pause{0, 200000};  // 0.2 ms: many asks within each tick
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t before = SystemClock{}.bios_ticks();
        const std::uint32_t asked = often.bios_ticks();
        const std::uint32_t after = SystemClock{}.bios_ticks();
        nanosleep(&pause, nullptr);
        if (after < before) continue;  // midnight passed in between
        EXPECT_LE(before, asked);
        EXPECT_LE(asked, after);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(SystemClockTest, LocalTimeFieldsAreInRange) {
    SystemClock clock;
    const LocalDateTime t = clock.local_time();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.weekday >= 0 && t.weekday <= 6);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
    EXPECT_TRUE(t.second >= 0 && t.second <= 59);
    EXPECT_TRUE(t.hundredths >= 0 && t.hundredths <= 99);
}

}  // namespace
}  // namespace tamix::platform
