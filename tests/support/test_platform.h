// Wires test doubles into a session as its platform.
#pragma once

#include "platform/clock.h"
#include "platform/fossil_driver.h"
#include "platform/keyboard.h"
#include "testing/test_console.h"
#include "platform/text_stream.h"
#include "platform/tone.h"
#include "session/door_session.h"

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
inline void attach_test_platform(DoorSession& s, const TestServices& services) {
    s.platform.clock = services.clock;
    s.platform.console = services.console;
    s.platform.screen = &services.console->screen();
    s.platform.fossil = services.fossil;
    s.platform.keyboard = services.keyboard;
    s.platform.tone = services.tone;
    services.console->use_attribute(s.terminal.console_attr);
    platform::bind_to_console(s.output, *services.console);
}

}  // namespace tamix::testing
