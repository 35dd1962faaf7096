// The real machine's services, owned for the whole run by the entry point.
#pragma once

#include <optional>

#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/keyboard.h"
#include "platform/local/local_screen.h"
#include "platform/local/screen_memory.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/tone.h"
#include "platform/local/watch_publisher.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace tamix::platform {

class PosixPlatform {
public:
    PosixPlatform();
    // The caller's line as `ports` say (FOSSIL_PORT<n> settings that replace
    // the environment's): the line driver and the choice of the local screen
    // both read them, so a line given here is never the sysop's terminal.
    explicit PosixPlatform(const PortSettings& ports);
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    Platform services();

private:
    SystemClock clock_;
    ScreenMemory screen_;
    StdoutConsole console_{screen_};
    PosixFossilDriver fossil_;
    SysopTerminal terminal_;
    TerminalKeyboard keyboard_{terminal_};
    PosixScreenWatch watch_;
    PosixProcessService process_;
    std::optional<TerminalTone> tone_;  // sounds on the sysop terminal, known only once it is open
    LocalScreenKind screen_kind_ = LocalScreenKind::memory_only;
};

}  // namespace tamix::platform
