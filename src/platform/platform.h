// The services of the machine the door runs on, as one replaceable bundle:
// the POSIX implementation for the real door, doubles for the tests.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/screen_memory.h"

namespace tamix::platform {

struct Platform {
    Clock* clock = nullptr;
    Console* console = nullptr;
    ScreenMemory* screen = nullptr;
};

}  // namespace tamix::platform
