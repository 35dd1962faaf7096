// Session-wide state owned by the sysop console subsystem.
#pragma once

#include <cstdint>

namespace tamix {

struct ConsoleState {
    // keyboard, time and inactivity
    bool status_locked = false;
    bool hot_keys_enabled = false;
    bool idle_counting = false;
    bool time_frozen = false;

    // multi-node files
    bool share_present = false;
    std::uint8_t last_lock_error = 0;
};

}  // namespace tamix
