// The real machine's services, owned for the whole run by the entry point.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/screen_memory.h"

namespace tamix::platform {

class PosixPlatform {
public:
    Platform services() {
        Platform p;
        p.clock = &clock_;
        p.console = &console_;
        p.screen = &screen_;
        return p;
    }

private:
    SystemClock clock_;
    ScreenMemory screen_;
    StdoutConsole console_{screen_};
};

}  // namespace tamix::platform
