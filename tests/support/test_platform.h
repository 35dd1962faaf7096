// Wires test doubles into a session of any layer as its platform; the one
// way every test builds a session.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/keyboard.h"
#include "platform/local/tone.h"
#include "platform/text_stream.h"
#include "terminal/terminal_session.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"

namespace tamix::testing {

struct TestServices {
    platform::Clock* clock = nullptr;
    platform::TestConsole* console = nullptr;
    platform::FossilDriver* fossil = nullptr;  // nullptr: no line
    platform::Keyboard* keyboard = nullptr;    // nullptr: no local keys
    platform::Tone* tone = nullptr;
};

// The session's platform becomes the doubles; the console works on the
// session's attribute and standard output writes to it.
inline void attach_test_platform(TerminalSession& s, const TestServices& services) {
    s.platform.clock = services.clock;
    s.platform.console = services.console;
    s.platform.screen = &services.console->screen();
    s.platform.fossil = services.fossil;
    s.platform.keyboard = services.keyboard;
    s.platform.tone = services.tone;
    services.console->use_attribute(s.terminal.console_attr);
    platform::bind_to_console(s.output, *services.console);
}

// Saturday 7 March 2026, 14:05:09: the local time test sessions start at.
inline constexpr platform::LocalDateTime TEST_LOCAL_TIME{
    .year = 2026, .month = 3, .day = 7, .weekday = 6, .hour = 14, .minute = 5, .second = 9};

// A session of any layer on the test platform: a hand-set clock, a console
// that keeps what is written, and a screen in memory.
template <typename Session>
struct TestSessionOn {
    platform::TestClock clock;
    platform::TestConsole console;
    std::unique_ptr<Session> session = std::make_unique<Session>();

    TestSessionOn() {
        attach_test_platform(*session, {&clock, &console});
        clock.set_time(TEST_LOCAL_TIME);
    }
    Session& operator*() { return *session; }
    Session* operator->() { return session.get(); }
    // What reached the local console, as written.
    const std::string& output() const { return console.echoed; }
};

}  // namespace tamix::testing
