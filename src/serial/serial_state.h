// Session-wide state owned by the serial link.
#pragma once

#include <cstdint>

namespace tamix {

// The port number meaning that no serial port is open.
inline constexpr std::uint16_t LOCAL_PORT = 255;

// Run while a send waits for a line that takes nothing, so that the session
// goes on meanwhile (time, carrier, signals, the sysop's keys and screen);
// it may end the program. It gets line_wait_owner, the session start-up
// installed it for.
using LineWaitHook = void (*)(void* owner);

struct SerialState {
    std::uint16_t fossil_port = LOCAL_PORT;
    // No caller on a line (EXITINFO.BBS gives no speed): nothing is sent.
    bool local_session = false;
    // The driver has initialised the port and it has not been released since;
    // only then is there a line whose carrier means anything.
    bool port_open = false;
    // Installed by start-up, removed on the way out.
    LineWaitHook line_wait_hook = nullptr;
    void* line_wait_owner = nullptr;
    bool in_line_wait = false;  // the hook is running
};

}  // namespace tamix
