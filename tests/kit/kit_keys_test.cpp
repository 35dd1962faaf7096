// The caller's keys through the C interface on the test doubles: keys with
// and without a time limit, a line with echo and editing, the hang-up in
// the middle of it and every call after, and the door's hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_fixture.h"
#include "session/hot_keys.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using testing::KitFixture;
using testing::sample_caller;

// A byte arrives as a value from 0 to 255, never negative: \x81 has to read back as 0x81 even
// where char is signed. Extended keys sit above that range, at TK_EXTENDED plus the scan code, so
// the two kinds cannot be confused.
TEST_F(KitFixture, KeysComeAsTheirByteOrAsExtendedKeys) {
    struct Case {
        const char* name;
        const char* from_caller;  // nullptr: the sysop's key below
        // The length is given because the scan code case starts with a NUL byte, where a C string
        // would end before its first byte.
        std::size_t length;
        platform::PcKey local;
        int key;
    } cases[] = {
        {"a letter from the caller", "a", 1, {}, 'a'},
        {"a byte of the upper half", "\x81", 1, {}, 0x81},
        {"the caller's cursor key", "\x1b[A", 3, {}, TK_KEY_UP},
        {"a scan code after a 0", "\0\x3b", 2, {}, TK_EXTENDED + 0x3B},
        {"the caller's ^C, which is PgDn", "\x03", 1, {}, TK_KEY_PGDN},
        {"a key of the sysop", nullptr, 0, {'x', 0}, 'x'},
        {"an extended key of the sysop", nullptr, 0, {0, 0x4B}, TK_KEY_LEFT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_caller(), TK_OK);
        if (c.from_caller != nullptr) {
            fossil_.add_input(std::string_view(c.from_caller, c.length));
        } else {
            // The key is due at the current tick, so it is there at the first look.
            keyboard_.add_key(clock_.bios_ticks(), c.local);
        }
        EXPECT_EQ(tk_key(handle_, 1000), c.key);
        // The second look proves that a sequence was taken whole. After ESC [ A, which is one key,
        // no '[' or 'A' may be left to read.
        EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
        // Each case opens its own session, and open overwrites handle_, so the old one has to be
        // closed here; TearDown would reach only the last.
        close(0);
    }
}

// Waiting moves the test clock instead of real time, so these waits cost nothing and can be
// measured to the tick.
TEST_F(KitFixture, AKeyIsWaitedForAsLongAsAskedOnTheSessionsClock) {
    ASSERT_EQ(open_caller(), TK_OK);
    const std::uint32_t start = clock_.bios_ticks();
    // No timeout: one look, no wait.
    EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
    EXPECT_EQ(clock_.bios_ticks(), start);
    // A second is 18.2 ticks: the wait ends on the 19th, not before.
    EXPECT_EQ(tk_key(handle_, 1000), TK_TIMEOUT);
    // 18 ticks are about 989 ms, short of the second asked for, and 19 are about 1044 ms. The
    // upper bound leaves one tick of slack.
    EXPECT_GE(clock_.bios_ticks() - start, 19u);
    EXPECT_LE(clock_.bios_ticks() - start, 20u);

    // A key that comes after the limit is not taken; a longer wait ends when it comes.
    const std::uint32_t now = clock_.bios_ticks();
    // 40 ticks are about 2.2 seconds: past the one-second wait that follows, well inside the
    // 60-second one after it.
    keyboard_.add_key(now + 40, {'k', 0});
    EXPECT_EQ(tk_key(handle_, 1000), TK_TIMEOUT);
    EXPECT_EQ(tk_key(handle_, 60000), 'k');
    // The wait stops on the very tick the key is due and does not run on to its limit.
    EXPECT_EQ(clock_.bios_ticks(), now + 40);
    // A negative timeout waits for as long as it takes.
    keyboard_.add_key(now + 600, {'z', 0});
    EXPECT_EQ(tk_key(handle_, -1), 'z');
    EXPECT_EQ(clock_.bios_ticks(), now + 600);
}

// An erased character goes out as backspace, blank, backspace. For "ab\bc" the caller gets a, b,
// those three bytes, c and CR LF, while the buffer ends as "ac" and the call returns 2.
TEST_F(KitFixture, ALineIsEditedAndEchoedToTheCaller) {
    struct Case {
        const char* name;
        std::string typed;
        // This is the whole buffer with its terminator. With size 3, "abcd" keeps a and b; c and d
        // are neither stored nor echoed, yet the Enter after them still ends the line.
        std::size_t size;
        unsigned flags;
        const char* line;
        const char* echo;
    } cases[] = {
        {"plain", "abc\r", 16, 0, "abc", "abc\r\n"},
        {"backspace erases one", "ab\bc\r", 16, 0, "ac", "ab\b \bc\r\n"},
        {"the caller's DEL erases too", "ab\x7f\r", 16, 0, "a", "ab\b \b\r\n"},
        {"backspace at the start echoes nothing", "\b\bx\r", 16, 0, "x", "x\r\n"},
        {"control and extended keys are ignored", "a\x05\x1b[Ab\x02\r", 16, 0, "ab", "ab\r\n"},
        {"masked", "pw\r", 16, TK_INPUT_MASK, "pw", "**\r\n"},
        {"letters as capitals", "ab\x81\r", 16, TK_INPUT_UPPER, "AB\x9A", "AB\x9A\r\n"},
        {"at most size - 1 characters", "abcd\r", 3, 0, "ab", "ab\r\n"},
        {"room for nothing", "ab\r", 1, 0, "", "\r\n"},
        {"a back-quote is shown once and starts no code", "`S:\r", 16, 0, "`S:", "`S:\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_caller(), TK_OK);
        fossil_.add_input(c.typed);
        // The filler makes a missing terminator show, above all with size 1, where the NUL is the
        // only byte written.
        std::vector<char> buffer(c.size, '#');
        EXPECT_EQ(tk_input(handle_, buffer.data(), buffer.size(), c.flags), static_cast<int>(std::strlen(c.line)));
        EXPECT_STREQ(buffer.data(), c.line);
        EXPECT_EQ(take_sent(), c.echo);
        close(0);
    }
}

// A refused call leaves the buffer alone: with size 0 there is not even room for a terminator, so
// "xyz" must survive.
TEST_F(KitFixture, AnInputWithoutRoomIsAnError) {
    ASSERT_EQ(open_caller(), TK_OK);
    char buffer[4] = "xyz";
    EXPECT_EQ(tk_input(handle_, buffer, 0, 0), TK_ERROR);
    EXPECT_EQ(tk_input(handle_, nullptr, 4, 0), TK_ERROR);
    EXPECT_STREQ(buffer, "xyz");
}

// One number carries two checks: calls is 1 when the hook ran once and its tk_puts was refused,
// and 101 when that write went through.
struct HangupCount {
    int calls = 0;
    tk_session* session = nullptr;
};

void count_hangup(tk_session* session, void* data) {
    auto* count = static_cast<HangupCount*>(data);
    ++count->calls;
    count->session = session;
    // The session has ended already when the hook hears of it.
    if (tk_puts(session, "too late") != TK_HANGUP) count->calls += 100;
}

TEST_F(KitFixture, AHangUpDuringInputEndsTheSessionForEveryCallAfterIt) {
    ASSERT_EQ(open_caller(), TK_OK);
    HangupCount hangups;
    ASSERT_EQ(tk_set_hangup_hook(handle_, count_hangup, &hangups), TK_OK);
    // There is no Enter in the input, so tk_input is still waiting for more when the carrier
    // drops.
    fossil_.add_input("ab");
    // The line goes once the two echoes have left.
    fossil_.drop_carrier_after(fossil_.sent().size() + 2);
    char buffer[16];
    EXPECT_EQ(tk_input(handle_, buffer, sizeof buffer, 0), TK_HANGUP);
    // What was typed before the hang-up stays in the buffer as a terminated line, although the
    // result is TK_HANGUP and not a length.
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(hangups.calls, 1);
    EXPECT_EQ(hangups.session, handle_);

    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    // Lambdas without captures convert to plain function pointers, so calls with different
    // parameters fit one table; each takes the session, buffer and argv and uses what it needs.
    struct Call {
        const char* name;
        int (*call)(tk_session*, char*, char**);
    } calls[] = {
        {"tk_write", [](tk_session* s, char*, char**) { return tk_write(s, "x", 1); }},
        {"tk_puts", [](tk_session* s, char*, char**) { return tk_puts(s, "x"); }},
        {"tk_printf", [](tk_session* s, char*, char**) { return tk_printf(s, "%d", 1); }},
        {"tk_key", [](tk_session* s, char*, char**) { return tk_key(s, -1); }},
        {"tk_input", [](tk_session* s, char* b, char**) { return tk_input(s, b, 16, 0); }},
        {"tk_display", [](tk_session* s, char*, char**) { return tk_display(s, "hello"); }},
        {"tk_run", [](tk_session* s, char*, char** a) { return tk_run(s, a); }},
        {"tk_set_time_hook", [](tk_session* s, char*, char**) { return tk_set_time_hook(s, nullptr, nullptr); }},
        {"tk_set_idle_hook", [](tk_session* s, char*, char**) { return tk_set_idle_hook(s, nullptr, nullptr); }},
        {"tk_set_hangup_hook", [](tk_session* s, char*, char**) { return tk_set_hangup_hook(s, nullptr, nullptr); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        std::strcpy(buffer, "old");
        EXPECT_EQ(c.call(handle_, buffer, argv), TK_HANGUP);
    }
    // The log is still the door's: it may note how the session ended.
    EXPECT_EQ(tk_log(handle_, "%s left", "Eve"), TK_OK);
    EXPECT_NE(log_text().find("Eve left"), std::string::npos) << log_text();
    // tk_input's buffer still holds a line: an empty one.
    std::strcpy(buffer, "old");
    EXPECT_EQ(tk_input(handle_, buffer, sizeof buffer, 0), TK_HANGUP);
    EXPECT_EQ(buffer[0], '\0');
    // tk_run was refused before it reached the process service, so no program was started.
    EXPECT_TRUE(process_.runs.empty());
    // None of the refused calls reported the hang-up a second time.
    EXPECT_EQ(hangups.calls, 1);
    EXPECT_NE(tk_user(handle_), nullptr);
    // After a hang-up tk_close returns 0 here, not the 5 the door passed.
    EXPECT_EQ(close(5), 0);
}

// What ends the session in one case: the line, the sysop's keyboard, the clock.
struct Doubles {
    platform::TestFossilDriver& line;
    platform::ScriptedKeyboard& sysop;
    platform::TestClock& clock;
    // A zero character with a scan code is an extended key. It is due at once, so the next wait
    // finds it.
    void sysop_key(std::uint8_t scan) { sysop.add_key(clock.bios_ticks(), {0, scan}); }
};

// A minute is 1092 ticks (60 times 18.2), so advancing 30 of them uses up the 30 minutes of the
// sample caller. The idle case does nothing beforehand: the endless wait itself runs the clock up
// to the inactivity limit.
TEST_F(KitFixture, EveryWayTheSessionEndsWhileADoorWaitsIsAHangUp) {
    struct Case {
        const char* name;
        void (*end)(Doubles&);
        const char* logged;  // a line the BBS log gets, or nullptr
    } cases[] = {
        {"the carrier is lost", [](Doubles& d) { d.line.set_carrier(false); }, "Carrier lost."},
        {"the sysop hangs up", [](Doubles& d) { d.sysop_key(hot_key::ALT_H); }, nullptr},
        {"the sysop sends the caller back", [](Doubles& d) { d.sysop_key(hot_key::ALT_Q); }, nullptr},
        {"the sysop locks the caller out", [](Doubles& d) { d.sysop_key(hot_key::ALT_L); }, nullptr},
        {"the caller's time is up", [](Doubles& d) { d.clock.advance(30 * 1092); }, nullptr},
        {"the caller is idle too long", [](Doubles&) {}, "Keyboard inactivity timeout. User disconnected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_caller(), TK_OK);
        HangupCount hangups;
        ASSERT_EQ(tk_set_hangup_hook(handle_, count_hangup, &hangups), TK_OK);
        Doubles doubles{fossil_, keyboard_, clock_};
        c.end(doubles);
        EXPECT_EQ(tk_key(handle_, -1), TK_HANGUP);
        EXPECT_EQ(hangups.calls, 1);
        // Once the session has ended, a look without a wait gives TK_HANGUP too, not TK_TIMEOUT.
        EXPECT_EQ(tk_key(handle_, 0), TK_HANGUP);
        EXPECT_EQ(close(9), 0);
        if (c.logged != nullptr) {
            EXPECT_NE(log_text().find(c.logged), std::string::npos);
        }
        // The cases share the node directory and the line. An old log could satisfy a later case's
        // search, and the carrier dropped by the first case would still be missing at the next
        // start.
        std::filesystem::remove(node_.path() / "tamixkit.log");
        fossil_.set_carrier(true);
    }
}

// The two hooks read answer differently: the time hook returns it as it is, the idle hook takes it
// as the idle minute from which it ends the session.
struct HookLog {
    std::vector<int> minutes;
    int answer = 0;
};

int door_time_hook(tk_session*, int minutes_left, void* data) {
    auto* log = static_cast<HookLog*>(data);
    log->minutes.push_back(minutes_left);
    return log->answer;
}

TEST_F(KitFixture, TheDoorsTimeHookTakesTheKitsPlaceUntilItIsTakenAway) {
    DropFileCaller caller = sample_caller();
    caller.minutes_left = 5;
    ASSERT_EQ(open_caller(caller), TK_OK);
    HookLog log;
    ASSERT_EQ(tk_set_time_hook(handle_, door_time_hook, &log), TK_OK);
    // Two minutes pass in one jump, yet the hook must hear of each in turn, 4 and then 3, from a
    // single tk_key that does not wait.
    clock_.advance(2 * 1092);
    EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
    EXPECT_EQ(log.minutes, (std::vector<int>{4, 3}));
    // The door's hook warned nobody; the kit's own warns at 3, 2 and 1.
    EXPECT_EQ(take_sent().find("WARNING"), std::string::npos);
    ASSERT_EQ(tk_set_time_hook(handle_, nullptr, nullptr), TK_OK);
    // The third minute takes the caller from 3 to 2 left. take_sent emptied its record above, so
    // the warning found here was sent after the door's hook was removed.
    clock_.advance(1092);
    EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
    EXPECT_NE(take_sent().find("WARNING -- Time remaining: 2 minutes!"), std::string::npos);
    // A hook that answers nonzero ends the session.
    log.answer = 1;
    ASSERT_EQ(tk_set_time_hook(handle_, door_time_hook, &log), TK_OK);
    clock_.advance(1092);
    // The hook's answer ends the session although one minute is still left.
    EXPECT_EQ(tk_key(handle_, 0), TK_HANGUP);
    EXPECT_EQ(log.minutes.back(), 1);
    EXPECT_EQ(tk_key(handle_, 0), TK_HANGUP);
}

int door_idle_hook(tk_session*, int idle_minutes, void* data) {
    auto* log = static_cast<HookLog*>(data);
    log->minutes.push_back(idle_minutes);
    return idle_minutes >= log->answer ? 1 : 0;
}

TEST_F(KitFixture, TheDoorsIdleHookDecidesWhenAQuietCallerGoes) {
    ASSERT_EQ(open_caller(), TK_OK);
    HookLog log;
    log.answer = 2;
    ASSERT_EQ(tk_set_idle_hook(handle_, door_idle_hook, &log), TK_OK);
    // Idle time adds up across calls, since a timeout is not a key. The first 70 seconds pass
    // minute 1, where the hook answers 0; the second wait passes minute 2 at 120 seconds, where it
    // answers 1.
    EXPECT_EQ(tk_key(handle_, 70 * 1000), TK_TIMEOUT);
    EXPECT_EQ(log.minutes, (std::vector<int>{1}));
    EXPECT_EQ(tk_key(handle_, 70 * 1000), TK_HANGUP);
    EXPECT_EQ(log.minutes, (std::vector<int>{1, 2}));
    EXPECT_NE(log_text().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
    // The kit also drops DTR, so the caller's line is hung up and not just the session ended.
    EXPECT_FALSE(fossil_.dtr());
}

TEST_F(KitFixture, WithoutAnIdleHookTheKitWarnsAndDisconnects) {
    ASSERT_EQ(open_caller(), TK_OK);
    HookLog log;
    log.answer = 99;
    // The door's hook is set and taken away again, so the empty list at the end shows that a null
    // hook brings back the kit's own handling.
    ASSERT_EQ(tk_set_idle_hook(handle_, door_idle_hook, &log), TK_OK);
    ASSERT_EQ(tk_set_idle_hook(handle_, nullptr, nullptr), TK_OK);
    // After 185 idle seconds the caller has been warned but is still connected; the next wait
    // would bring the total to 305, and the disconnection falls within it.
    EXPECT_EQ(tk_key(handle_, 3 * 60 * 1000 + 5000), TK_TIMEOUT);
    EXPECT_NE(take_sent().find("You are about to be disconnected for inactivity!"), std::string::npos);
    EXPECT_EQ(tk_key(handle_, 2 * 60 * 1000), TK_HANGUP);
    EXPECT_TRUE(log.minutes.empty());
}

}  // namespace
}  // namespace tamix
