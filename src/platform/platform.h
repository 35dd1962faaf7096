// The services of the machine the door runs on, as one replaceable bundle:
// the POSIX implementation for the real door, doubles for the tests.
#pragma once

#include "platform/clock.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"
#include "platform/local/tone.h"
#include "platform/process.h"

namespace tamix::platform {

class SysopTerminal;
class ScreenWatch;

struct Platform {
    Clock* clock = nullptr;
    Console* console = nullptr;
    ScreenMemory* screen = nullptr;
    FossilDriver* fossil = nullptr;
    Keyboard* keyboard = nullptr;  // the sysop terminal's or the watchers'; nullptr: no local keys
    Tone* tone = nullptr;
    SysopTerminal* sysop_terminal = nullptr;  // nullptr or inactive: no sysop terminal
    ScreenWatch* watch = nullptr;             // nullptr: the screen is never published
    ProcessService* process = nullptr;        // nullptr: no program can be run
};

}  // namespace tamix::platform
