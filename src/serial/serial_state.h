// Session-wide state owned by the serial link.
#pragma once

#include <cstdint>

namespace tamix {

// The port number meaning that no serial port is open.
inline constexpr std::uint16_t LOCAL_PORT = 255;

struct DoorSession;

// Run while a send waits for a line that takes nothing, so that the session
// goes on meanwhile (time, carrier, signals); it may end the program.
using LineWaitHook = void (*)(DoorSession&);

struct SerialState {
    std::uint16_t fossil_port = LOCAL_PORT;
    // The driver has initialised the port and it has not been released since;
    // only then is there a line whose carrier means anything.
    bool port_open = false;
    // Installed by start-up, removed on the way out.
    LineWaitHook line_wait_hook = nullptr;
    bool in_line_wait = false;  // the hook is running
};

}  // namespace tamix
