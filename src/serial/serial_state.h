// Session-wide state owned by the serial link.
#pragma once

#include <cstdint>

namespace tamix {

// The port number meaning that no serial port is open.
inline constexpr std::uint16_t LOCAL_PORT = 255;

struct SerialState {
    std::uint16_t fossil_port = LOCAL_PORT;
    // No caller on a line (EXITINFO.BBS gives no speed): nothing is sent.
    bool local_session = false;
};

}  // namespace tamix
