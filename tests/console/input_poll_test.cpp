#include "console/input_poll.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "console/status_line.h"
#include "platform/termination_signals.h"
#include "support/case_table.h"
#include "testing/test_clock.h"

namespace tamix {
namespace {

using namespace std::string_literals;
using testing::ConsoleFixture;
using testing::write_bytes;

// What the recording hooks saw; reset by every fixture.
std::vector<std::uint16_t> hook_calls;
int hot_key_runs = 0;

void recording_time_hook(ConsoleSession&, std::uint16_t m) { hook_calls.push_back(m); }
bool recording_idle_hook(ConsoleSession&, std::uint16_t m) {
    hook_calls.push_back(m);
    return false;
}

class InputPoll : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        hook_calls.clear();
        hot_key_runs = 0;
    }
};

// ---- minutes ----------------------------------------------------------------

struct MinuteCase {
    const char* name;
    std::uint32_t ticks;      // elapsed in one accounting step
    std::uint16_t charged;    // minutes taken from time_left
    std::uint16_t remainder;  // ticks kept for the next minute
};

class MinuteAccounting : public InputPoll, public ::testing::WithParamInterface<MinuteCase> {};

TEST_P(MinuteAccounting, ChargesWholeMinutesWithOneHookCallEach) {
    const MinuteCase& c = GetParam();
    console().time_hook = recording_time_hook;
    clock_.advance(c.ticks);
    session_tick(session());
    EXPECT_EQ(time_left(), 60 - c.charged);
    EXPECT_EQ(elapsed(), 5 + c.charged);
    EXPECT_EQ(console().minute_ticks, c.remainder);
    std::vector<std::uint16_t> expected;
    // The hook is given the minutes left after each charge, one call a minute: 2184 ticks are two
    // minutes of 1092, so it sees 59 and then 58.
    for (std::uint16_t m = 1; m <= c.charged; ++m) expected.push_back(static_cast<std::uint16_t>(60 - m));
    EXPECT_EQ(hook_calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Ticks, MinuteAccounting,
                         ::testing::Values(MinuteCase{"None", 0, 0, 0}, MinuteCase{"JustShort", 1091, 0, 1091},
                                           MinuteCase{"One", 1092, 1, 0}, MinuteCase{"OneAndABit", 1100, 1, 8},
                                           MinuteCase{"TwoInOneStep", 2184, 2, 0}),
                         CaseName());

// When each hook ran, in clock ticks.
std::vector<std::uint32_t> hook_ticks;
// Lets hooks without captures read the clock of the running test, which has to set it first.
platform::TestClock* hook_clock = nullptr;

TEST_F(InputPoll, AnIdleWaitSleepsUntilTheNextThingDueAndChargesOnTheTick) {
    hook_ticks.clear();
    hook_clock = &clock_;
    console().time_hook = [](ConsoleSession&, std::uint16_t) { hook_ticks.push_back(hook_clock->bios_ticks()); };
    console().idle_hook = [](ConsoleSession&, std::uint16_t) {
        hook_ticks.push_back(hook_clock->bios_ticks());
        return false;
    };
    const std::uint32_t start = clock_.bios_ticks();
    // The key comes 108 ticks after the full minute, so the sleep toward it must be broken at tick
    // 1092 for the charge and at 1093 for the inactivity hook.
    keyboard_.add_text(start + 1200, "k");
    EXPECT_EQ(read_key(session()), 'k');
    EXPECT_EQ(clock_.bios_ticks(), start + 1200);
    // The minute on its tick, the inactivity check on the tick after it.
    EXPECT_EQ(hook_ticks, (std::vector<std::uint32_t>{start + TICKS_PER_MINUTE, start + TICKS_PER_MINUTE + 1}));
    EXPECT_EQ(time_left(), 59);
    // About half a second a sleep, not a tick.
    EXPECT_LE(keyboard_.waits, 1200 / 9 + 4);
}

TEST_F(InputPoll, AWaitWithOutputStillLeavingSleepsATick) {
    // Unsent output keeps the sleeps at one tick, so 20 ticks take 20 waits where an idle line
    // would need far fewer.
    fossil_send_string(session().serial, session().platform, "pending");
    const std::uint32_t start = clock_.bios_ticks();
    keyboard_.add_text(start + 20, "k");
    EXPECT_EQ(read_key(session()), 'k');
    EXPECT_EQ(keyboard_.waits, 20);
}

TEST_F(InputPoll, EveryWaitHandsTheTextWrittenToTheLineBeforeItSleeps) {
    const struct {
        const char* name;
        bool remote;
        bool held_in_driver;  // the line would not take all of it yet
        bool flushed;
        unsigned line_events;  // what the sleep watches the line for
    } cases[] = {
        {"the line takes it all", true, false, true, platform::WAKE_LINE_INPUT},
        {"bytes left: the sleep wakes on room", true, true, true, platform::WAKE_LINE_INPUT | platform::WAKE_LINE_ROOM},
        {"local session: no line", false, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.remote);
        fossil_.set_held_in_driver(c.held_in_driver);
        const std::size_t flushes = fossil_.flushes();
        platform::stream_write(session().output, "Press Enter");
        const std::size_t sent = fossil_.sent().size();
        keyboard_.add_text(clock_.bios_ticks() + 1, "\r");
        keyboard_.line_events.clear();
        EXPECT_EQ(read_key(session()), '\r');
        ASSERT_FALSE(keyboard_.line_events.empty());
        EXPECT_EQ(keyboard_.line_events.front(), c.line_events);
        EXPECT_EQ(fossil_.flushes() > flushes, c.flushed);
        // The text was all with the driver when it was flushed.
        if (c.flushed) {
            EXPECT_EQ(fossil_.sent_at_last_flush(), sent);
        }
        fossil_.set_held_in_driver(false);
    }
}

TEST_F(InputPoll, FrozenTimeIsNotChargedButIdleTimeStillCounts) {
    console().time_frozen = true;
    clock_.advance(5000);
    session_tick(session());
    EXPECT_EQ(time_left(), 60);
    EXPECT_EQ(console().idle_ticks, 5000);
}

TEST_F(InputPoll, FirstTickOnlySetsTheBase) {
    // 0 means that no base is set yet. Without this rule the 3000 ticks would be charged as two
    // minutes with 816 left over.
    console().last_tick = 0;
    clock_.advance(3000);
    session_tick(session());
    EXPECT_EQ(console().minute_ticks, 0);
    EXPECT_EQ(time_left(), 60);
}

TEST_F(InputPoll, SessionEndsAtTheMinuteTimeRunsOut) {
    session().exitinfo.set(exitinfo::time_left, 2);
    console().time_hook = default_time_hook;
    clock_.advance(1092);
    session_tick(session());
    EXPECT_EQ(time_left(), 1);
    EXPECT_EQ(take_sent(), "WARNING -- Time remaining: 1 minutes!\a\r\n");
    // One tick short of the second minute, then the tick that completes it: over the whole test
    // time_left goes from 2 to 0 and elapsed_today from 5 to 7.
    clock_.advance(1091);
    EXPECT_FALSE(ends_program([&] { session_tick(session()); }));
    clock_.advance(1);
    EXPECT_TRUE(ends_program([&] { session_tick(session()); }));
    EXPECT_EQ(time_left(), 0);
    EXPECT_EQ(elapsed(), 7);
    EXPECT_EQ(take_sent(), "Sorry, daily time limit exceeded -- call back tomorrow.\r\n");
}

TEST_F(InputPoll, NoTimeLeftWrapsAndEndsWithoutText) {
    // The count is an unsigned 16-bit value, so charging a minute from 0 gives 65535. That still
    // ends the session, but the text for running out belongs to the value 0 and is not sent.
    session().exitinfo.set(exitinfo::time_left, 0);
    console().time_hook = default_time_hook;
    clock_.advance(1092);
    EXPECT_TRUE(ends_program([&] { session_tick(session()); }));
    EXPECT_EQ(time_left(), 65535);
    EXPECT_EQ(take_sent(), "");
}

struct WarningCase {
    const char* name;
    std::uint16_t minutes;
    std::string sent;
};

class TimeWarnings : public InputPoll, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(TimeWarnings, ReachTheCaller) {
    // Calls the hook directly, without the clock. At 0 it only sends its text and returns; ending
    // the session is left to the accounting that calls it.
    default_time_hook(session(), GetParam().minutes);
    EXPECT_EQ(take_sent(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Minutes, TimeWarnings,
    ::testing::Values(WarningCase{"M4", 4, ""}, WarningCase{"M3", 3, "WARNING -- Time remaining: 3 minutes!\a\r\n"},
                      WarningCase{"M2", 2, "WARNING -- Time remaining: 2 minutes!\a\r\n"},
                      WarningCase{"M1", 1, "WARNING -- Time remaining: 1 minutes!\a\r\n"},
                      WarningCase{"M0", 0, "Sorry, daily time limit exceeded -- call back tomorrow.\r\n"},
                      WarningCase{"M61", 61, ""}),
    CaseName());

TEST_F(InputPoll, AdjustTimeMovesOneMinuteAtATime) {
    adjust_time(session(), -5);
    EXPECT_EQ(time_left(), 55);
    EXPECT_EQ(elapsed(), 10);
    adjust_time(session(), 3);
    EXPECT_EQ(time_left(), 58);
    EXPECT_EQ(elapsed(), 7);
}

TEST_F(InputPoll, PageOneMinutesFollowAnAdjustmentAtOnce) {
    show_status_page(session(), 11);
    adjust_time(session(), -5);
    EXPECT_EQ(console_->row_text(25, 23, 10), "55 mins   ");
}

// ---- midnight ---------------------------------------------------------------

TEST_F(InputPoll, IntervalAcrossMidnightIsNotCounted) {
    clock_.set_ticks(platform::TICKS_PER_DAY - 10);
    session_tick(session());
    const std::uint16_t before = console().minute_ticks;
    // The counter falls from near the end of the day to 10, below the last tick seen, so these 20
    // ticks are dropped. The base still moves to 10, which is why the next 5 ticks count.
    clock_.advance(20);  // wraps to 10
    session_tick(session());
    EXPECT_EQ(console().minute_ticks, before);
    clock_.advance(5);
    session_tick(session());
    EXPECT_EQ(console().minute_ticks, before + 5);
}

TEST_F(InputPoll, PageFourClockIsRedrawnAfterMidnight) {
    show_status_page(session(), 14);
    clock_.set_ticks(platform::TICKS_PER_DAY - 10);
    session_tick(session());
    auto t = clock_.local_time();
    t.hour = 0;
    t.minute = 0;
    clock_.set_time(t);
    // Wipes the page, so that the time found below can only come from a redraw.
    console_->fill_screen(' ', 7);
    clock_.advance(20);
    session_tick(session());
    EXPECT_EQ(console_->row_text(24, 68, 12), "[Time:00:00]");
}

struct WaitCase {
    const char* name;
    std::uint16_t ms;
    std::uint32_t ticks;
};

class WaitMs : public InputPoll, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitMs, RoundsToTheNearestTickAndSleeps) {
    const std::uint32_t start = clock_.bios_ticks();
    // The cases fit 55 ms a tick: 27 ms is below half a tick and gives 0, 28 ms gives 1, and 65535
    // / 55 = 1191.5 gives 1192. Each tick is slept through with one wait.
    wait_ms(session(), GetParam().ms);
    EXPECT_EQ(clock_.bios_ticks() - start, GetParam().ticks);
    EXPECT_EQ(keyboard_.waits, static_cast<long>(GetParam().ticks));
}

INSTANTIATE_TEST_SUITE_P(Delays, WaitMs,
                         ::testing::Values(WaitCase{"Ms20", 20, 0}, WaitCase{"Ms27", 27, 0}, WaitCase{"Ms28", 28, 1},
                                           WaitCase{"Ms500", 500, 9}, WaitCase{"Ms65535", 65535, 1192}),
                         CaseName());

TEST_F(InputPoll, WaitAcrossMidnightEnds) {
    clock_.set_ticks(platform::TICKS_PER_DAY - 3);
    // 5000 ms are 91 ticks, but midnight comes after 3. The wait ends at the wrap instead of
    // looking for a tick count beyond the day's last one, which never comes.
    wait_ms(session(), 5000);
    EXPECT_LT(clock_.bios_ticks(), 5u);
    EXPECT_LE(keyboard_.waits, 4);
}

// ---- inactivity -------------------------------------------------------------

struct IdleCase {
    const char* name;
    std::uint32_t ticks;
    std::vector<std::uint16_t> calls;
};

class Inactivity : public InputPoll, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(Inactivity, IdleHookIsCalledOnceAMinute) {
    console().idle_hook = recording_idle_hook;
    // The hook fires when the idle time passes a minute, not when it reaches it, and the next
    // period is counted from there: hence 1093, 2186, 3279 and 4372, each a multiple of 1093. Its
    // argument numbers the idle minutes so far.
    poll_ticks(GetParam().ticks);
    EXPECT_EQ(hook_calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Ticks, Inactivity,
                         ::testing::Values(IdleCase{"T1092", 1092, {}}, IdleCase{"T1093", 1093, {1}},
                                           IdleCase{"T2185", 2185, {1}}, IdleCase{"T2186", 2186, {1, 2}},
                                           IdleCase{"T3279", 3279, {1, 2, 3}}, IdleCase{"T4372", 4372, {1, 2, 3, 4}}),
                         CaseName());

TEST_F(InputPoll, IdleCallerIsWarnedThenDisconnected) {
    console().idle_hook = default_idle_hook;
    poll_ticks(3278);
    EXPECT_EQ(take_sent(), "");
    poll_ticks(1);
    EXPECT_EQ(take_sent(), "You are about to be disconnected for inactivity!\a\r\n");
    EXPECT_FALSE(ends_program([&] { poll_ticks(4371 - 3279); }));
    EXPECT_TRUE(ends_program([&] { poll_ticks(1); }));
    EXPECT_EQ(take_sent(), "* User Inactivity Timeout, Disconnecting *\a\r\n");
    EXPECT_FALSE(fossil_.dtr());
    EXPECT_NE(log_text().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
}

TEST_F(InputPoll, InactivityIsWatchedInALocalSessionToo) {
    start(false);
    // start made a new session, so the hook has to be set after it.
    console().idle_hook = default_idle_hook;
    EXPECT_TRUE(ends_program([&] { poll_ticks(4372); }));
}

TEST_F(InputPoll, KeyWaitingUnreadKeepsIdleAtZero) {
    console().idle_hook = recording_idle_hook;
    keyboard_.add_text(0, "k");
    // An unread key counts as activity at every poll, so even 4500 ticks, more than the 4372 that
    // disconnect, leave the idle count at 0.
    poll_ticks(4500);  // past the disconnect mark
    EXPECT_EQ(console().idle_ticks, 0);
    EXPECT_TRUE(hook_calls.empty());
}

TEST_F(InputPoll, AKeyRestartsTheIdleCount) {
    console().idle_hook = recording_idle_hook;
    poll_ticks(1000);
    keyboard_.add_text(clock_.bios_ticks() + 1, "a");
    poll_ticks(1);
    // Reading the key matters: left in the buffer it would hold the idle count at 0 and the hook
    // would not come.
    read_key(session());
    poll_ticks(1092);
    EXPECT_TRUE(hook_calls.empty());
    poll_ticks(1);
    EXPECT_EQ(hook_calls, std::vector<std::uint16_t>{1});
}

// ---- carrier and signals --------------------------------------------------------

TEST_F(InputPoll, LostCarrierIsNoticedAtTheNextPoll) {
    EXPECT_FALSE(ends_program([&] { poll_input(session()); }));
    fossil_.set_carrier(false);
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
}

TEST_F(InputPoll, LocalSessionHasNoCarrierToLose) {
    start(false);
    fossil_.set_carrier(false);
    EXPECT_FALSE(ends_program([&] { poll_input(session()); }));
}

TEST_F(InputPoll, NoCarrierIsWatchedBeforeThePortIsOpenOrAfterItIsReleased) {
    // The language fall-back waits at start-up before the port is opened.
    fossil_deinit(session().serial, session().platform);
    fossil_.set_carrier(false);
    // The port is closed, so a missing carrier says nothing about the caller; the same state ends
    // the session once fossil_init has opened the port again.
    EXPECT_FALSE(ends_program([&] { wait_ms(session(), 1000); }));
    EXPECT_EQ(log_text().find("Carrier lost."), std::string::npos);
    fossil_init(session().serial, session().platform, session().output);
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
}

TEST_F(InputPoll, ALineSilentForTheInactivityLimitIsALostCarrier) {
    // Lets the line take one more byte and then refuse; with nothing drained, the refusals below
    // go on without a break.
    fossil_.stall_after(fossil_.sent().size() + 1);
    fossil_.set_drain_per_wait(0);
    fossil_.transmit_block(0, "x");  // taken, and never read by the far side
    // Each refusal counts as 50 ms of silence: four minutes less one.
    for (int i = 0; i < 4 * 60 * 20 - 1; ++i) fossil_.transmit_block(0, "x");
    EXPECT_FALSE(ends_program([&] { poll_input(session()); }));
    // Refusal 4800 makes 4800 * 50 ms = 240 seconds, the full four minutes.
    fossil_.transmit_block(0, "x");
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
}

TEST_F(InputPoll, HangUpSignalIsALostCarrier) {
    // Has to come before the raise, as SIGHUP by default ends the process.
    platform::install_termination_handlers();
    std::raise(SIGHUP);
    EXPECT_TRUE(ends_program([&] { poll_input(session()); }));
    // The poll consumes the signal, so it cannot end the session of a later test.
    EXPECT_EQ(platform::pending_termination_signal(), 0);
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
}

TEST_F(InputPoll, NothingEndsTheProgramWhileTheExitHandlerRuns) {
    session().console.exiting = true;
    fossil_.set_carrier(false);
    session().exitinfo.set(exitinfo::time_left, 1);
    // More than four minutes with one left, and no carrier: either would end the session, but
    // while exiting is set not even the minute is charged.
    clock_.advance(5000);
    EXPECT_FALSE(ends_program([&] { poll_input(session()); }));
    EXPECT_EQ(time_left(), 1);
}

// ---- key buffers --------------------------------------------------------------

TEST_F(InputPoll, LocalKeysWinWhileBothWait) {
    fossil_.add_input("r");
    keyboard_.add_text(0, "l");
    poll_input(session());
    EXPECT_EQ(read_key(session()), 'l');
    EXPECT_TRUE(console().last_key_local);
    EXPECT_EQ(read_key(session()), 'r');
    EXPECT_FALSE(console().last_key_local);
}

TEST_F(InputPoll, RemoteScanCodeFollowsItsZeroEvenWhenALocalKeyArrives) {
    fossil_.add_input("\x1b[A");
    poll_input(session());
    EXPECT_EQ(read_key(session()), 0);
    keyboard_.add_text(0, "l");
    // The l is waiting now and local keys normally go first, but given out here it would pass for
    // the scan code of the 0 just read.
    EXPECT_EQ(read_key(session()), 0x48);
    EXPECT_EQ(read_key(session()), 'l');
}

TEST_F(InputPoll, ReadKeySleepsUntilAKeyArrives) {
    keyboard_.add_text(clock_.bios_ticks() + 40, "z");
    EXPECT_EQ(read_key(session()), 'z');
    EXPECT_LE(keyboard_.waits, 41);
}

TEST_F(InputPoll, ReadKeyFromSkipsKeysOutsideTheSet) {
    keyboard_.add_text(0, "x");
    keyboard_.add_extended(0, platform::scan::UP);
    keyboard_.add_text(0, "Yn");
    EXPECT_EQ(read_key_from(session(), "YN"), 'Y');
    EXPECT_EQ(read_key(session()), 'n');
}

TEST_F(InputPoll, ReadKeyFromTakesAnExtendedKeyAsZero) {
    keyboard_.add_extended(0, platform::scan::UP);
    keyboard_.add_text(0, "q");
    // A 0 in the set admits extended keys. The scan code is consumed with it, or the next read
    // would return 0x48 in place of the q.
    EXPECT_EQ(read_key_from(session(), "\0q"s), 0);
    EXPECT_EQ(read_key(session()), 'q');
}

TEST_F(InputPoll, FlushInputEmptiesBothSides) {
    fossil_.add_input("abc");
    keyboard_.add_text(0, "de");
    // The keys are still in the driver and the keyboard, so a flush of the buffers alone would let
    // the next poll bring them in.
    flush_input(session());
    EXPECT_FALSE(poll_input(session()));
    EXPECT_TRUE(console().local_keys.empty());
    EXPECT_TRUE(console().remote_keys.empty());
}

TEST_F(InputPoll, PauseKeyHoldsUntilTheNextKey) {
    console().pause_keys = "p";
    fossil_.add_input("pxa");
    // The p starts the pause, the x ends it and both are used up, so the a is the first key a
    // reader gets.
    poll_input(session());
    EXPECT_EQ(read_key(session()), 'a');
    EXPECT_EQ(console().pause_keys.str(), "p");
}

TEST_F(InputPoll, BeforeTheSessionThePollOnlyLooksAtTheKeyboard) {
    session().terminal.session_started = false;
    fossil_.add_input("r");
    fossil_.set_carrier(false);
    // Neither the waiting r nor the missing carrier is noticed yet, and F1 below arrives as an
    // ordinary extended key instead of choosing a status page.
    EXPECT_FALSE(poll_input(session()));
    keyboard_.add_extended(0, platform::scan::F1);
    EXPECT_TRUE(poll_input(session()));
    EXPECT_EQ(read_key(session()), 0);
    EXPECT_EQ(read_key(session()), platform::scan::F1);
    EXPECT_TRUE(console().remote_keys.empty());
}

// ---- stop keys ------------------------------------------------------------------

TEST_F(InputPoll, StopKeyIsPutBackForTheNextReader) {
    set_stop_keys(session(), "S");
    fossil_.add_input("xS");
    EXPECT_FALSE(check_stop_key(session()));  // x is no stop key: dropped
    EXPECT_TRUE(check_stop_key(session()));
    EXPECT_EQ(read_key(session()), 'S');
    EXPECT_FALSE(poll_input(session()));
}

TEST_F(InputPoll, ExtendedKeysAreSwallowedByTheStopKeyTest) {
    set_stop_keys(session(), "S");
    keyboard_.add_extended(0, platform::scan::DOWN);
    EXPECT_FALSE(check_stop_key(session()));
    EXPECT_FALSE(poll_input(session()));
}

TEST_F(InputPoll, StopKeySeenAnswersAtOnce) {
    // A leading 0 marks a stop key as already seen; the answer then needs no look at the keyboard,
    // hence no checks.
    session().terminal.stop_keys = "\0S"s;
    keyboard_.add_text(0, "q");
    EXPECT_TRUE(check_stop_key(session()));
    EXPECT_EQ(keyboard_.checks, 0);
}

TEST_F(InputPoll, WithoutStopKeysTheTestIsThePoll) {
    EXPECT_FALSE(check_stop_key(session()));
    keyboard_.add_text(0, "q");
    EXPECT_TRUE(check_stop_key(session()));
    EXPECT_EQ(read_key(session()), 'q');
}

TEST_F(InputPoll, WaitStopKeyTakesTheKeyAndPurgesOutput) {
    set_stop_keys(session(), "S");
    keyboard_.add_text(clock_.bios_ticks() + 5, "S");
    // Unlike check_stop_key this hands the key over, clears the set and throws away output not yet
    // sent, so that the caller's screen stops soon.
    EXPECT_EQ(wait_stop_key(session()), 'S');
    EXPECT_TRUE(session().terminal.stop_keys.empty());
    EXPECT_EQ(fossil_.count(platform::FossilFunction::purge_output), 1u);
}

// ---- hot keys and status-page keys -----------------------------------------------

std::string stop_keys_during_hot_key;
bool enabled_during_hot_key = true;

void counting_hot_key(ConsoleSession& s) {
    ++hot_key_runs;
    // Copied during the run, since the poll puts both values back when the handler returns.
    stop_keys_during_hot_key = s.terminal.stop_keys.str();
    enabled_during_hot_key = s.console.hot_keys_enabled;
}

// A hot key that polls for a while, as a real one does while it waits.
void polling_hot_key(ConsoleSession& s) {
    ++hot_key_runs;
    static_cast<platform::TestClock*>(s.platform.clock)->advance(2);
    poll_input(s);
}

TEST_F(InputPoll, HotKeyRunsForTheLocalKeyWithStopKeysEmptied) {
    console().hot_key_table[0x10] = counting_hot_key;
    session().terminal.stop_keys = "S";
    keyboard_.add_extended(0, 0x10);
    // The hot key is used up, so the poll reports no key. With the stop keys emptied for the run,
    // none of them can cut off what a handler writes.
    EXPECT_FALSE(poll_input(session()));
    EXPECT_EQ(hot_key_runs, 1);
    EXPECT_EQ(stop_keys_during_hot_key, "");
    EXPECT_FALSE(enabled_during_hot_key);
    EXPECT_EQ(session().terminal.stop_keys.str(), "S");
    EXPECT_TRUE(console().hot_keys_enabled);
    EXPECT_TRUE(console().local_keys.empty());
}

TEST_F(InputPoll, CallerKeysNeverRunHotKeys) {
    console().hot_key_table[0x48] = counting_hot_key;
    console().hot_key_table[0x51] = counting_hot_key;
    // ESC [ A, ^C and a raw 0 with its scan code are three ways for the caller to send an extended
    // key. They leave the same bytes in the buffer as local keys would, but only the local
    // keyboard is looked up in the table.
    fossil_.add_input("\x1b[A\x03\0\x48"s);
    for (int i = 0; i < 3; ++i) poll_input(session());
    EXPECT_EQ(hot_key_runs, 0);
    EXPECT_EQ(console().remote_keys.str(), "\0\x48\0\x51\0\x48"s);
}

TEST_F(InputPoll, HotKeysDoNotNest) {
    console().hot_key_table[0x24] = polling_hot_key;
    keyboard_.add_extended(0, 0x24);
    keyboard_.add_extended(1, 0x24);
    // The handler polls while it runs and meets the second key; with hot keys disabled that pair
    // goes to the local buffer as a plain key press.
    poll_input(session());
    EXPECT_EQ(hot_key_runs, 1);
    EXPECT_EQ(console().local_keys.str(), "\0\x24"s);
}

struct ExtendedKeyCase {
    const char* name;
    std::uint8_t scan;
    std::string buffered;
};

class LocalExtendedKeys : public InputPoll, public ::testing::WithParamInterface<ExtendedKeyCase> {};

TEST_P(LocalExtendedKeys, ReachTheBufferUnlessTheyAreStatusKeys) {
    // Even with the status line locked, the function keys listed are swallowed and do not reach
    // the buffer; the lock only stops the page from changing.
    console().status_locked = true;
    keyboard_.add_extended(0, GetParam().scan);
    poll_input(session());
    EXPECT_EQ(console().local_keys.str(), GetParam().buffered);
    EXPECT_EQ(hot_key_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Scans, LocalExtendedKeys,
                         ::testing::Values(ExtendedKeyCase{"F1", 0x3B, ""}, ExtendedKeyCase{"F7", 0x41, ""},
                                           ExtendedKeyCase{"F8", 0x42, ""}, ExtendedKeyCase{"F9", 0x43, ""},
                                           ExtendedKeyCase{"F10", 0x44, ""}, ExtendedKeyCase{"AltC", 0x2E, "\0\x2e"s},
                                           ExtendedKeyCase{"Up", 0x48, "\0\x48"s},
                                           ExtendedKeyCase{"Scan150", 150, "\0\x96"s},
                                           ExtendedKeyCase{"AboveTheTable", 0xA0, "\0\xa0"s}),
                         CaseName());

TEST_F(InputPoll, ScanCodesAboveTheTableHaveNoHotKey) {
    // Every slot has a handler, so codes 151 and 255 are left alone only because they lie beyond
    // the last slot; they go to the buffer like other extended keys.
    for (auto& slot : console().hot_key_table) slot = counting_hot_key;
    keyboard_.add_extended(0, 151);
    keyboard_.add_extended(0, 0xFF);
    poll_input(session());
    poll_input(session());
    EXPECT_EQ(hot_key_runs, 0);
    EXPECT_EQ(console().local_keys.str(), "\0\x97\0\xff"s);
}

TEST_F(InputPoll, FunctionKeysPickTheStatusPage) {
    // F1 is 0x3B, so 0x3D picks page 0x3D - 0x3B + 1 = 3, and 0x44 gives 10 in the same way.
    keyboard_.add_extended(0, 0x3D);  // F3
    poll_input(session());
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 3);
    EXPECT_EQ(console_->row_text(24, 1, 9), "UpLoads: ");
    console_->fill_screen(' ', 7);
    keyboard_.add_extended(0, 0x3D);  // again: redrawn
    poll_input(session());
    EXPECT_EQ(console_->row_text(24, 1, 9), "UpLoads: ");
    keyboard_.add_extended(0, 0x44);  // F10: off
    poll_input(session());
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 10);
}

TEST_F(InputPoll, LockedStatusLineIgnoresFunctionKeys) {
    console().status_locked = true;
    for (std::uint8_t s = 0x3B; s <= 0x44; ++s) keyboard_.add_extended(0, s);
    for (int i = 0; i < 10; ++i) poll_input(session());
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 10);
    EXPECT_EQ(console_->row_text(24), std::string(80, '\0'));
    EXPECT_FALSE(poll_input(session()));
}

// ---- tone -------------------------------------------------------------------------

TEST_F(InputPoll, ToneBeforeTheSessionSoundsUnconditionally) {
    session().terminal.session_started = false;
    beep_on(session(), 440);
    EXPECT_EQ(tone_.started, std::vector<std::uint16_t>{440});
    beep_off(session());
    EXPECT_FALSE(tone_.sounding);
}

TEST_F(InputPoll, ToneInTheSessionFollowsPagingAvailability) {
    write_bytes(log_dir_.path() / "PageStat.RA", "2\r\n");  // paging off
    beep_on(session(), 440);
    EXPECT_TRUE(tone_.started.empty());
    // The file is looked at again by each beep_on, so a change made during the session takes
    // effect at the next tone.
    write_bytes(log_dir_.path() / "PageStat.RA", "3\r\n");  // paging on
    beep_on(session(), 440);
    EXPECT_EQ(tone_.started, std::vector<std::uint16_t>{440});
}

}  // namespace
}  // namespace tamix
