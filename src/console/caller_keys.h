// The caller's keys: ANSI cursor sequences and WordStar control keys turned
// into the same two-byte extended keys (0, scan code) the local keyboard
// gives, one byte at a time.
#pragma once

#include <cstdint>

#include "console/console_state.h"

namespace tamix {

struct ConsoleSession;

// What one step of the translator hands on: up to three key bytes. `plain`
// marks a single ordinary character (the only kind a pause key can be).
struct CallerKeyBytes {
    std::uint8_t count = 0;
    std::uint8_t bytes[3] = {};
    bool plain = false;
};

// Feeds one byte from the line.
CallerKeyBytes caller_key_feed(CallerKeyState& state, std::uint8_t byte);
// No further byte came in time: a lone ESC is handed on, a lone 0 dropped.
CallerKeyBytes caller_key_give_up(CallerKeyState& state);

// Reads one byte from the caller's line, completes any sequence it starts
// (waiting on the line about 100 ms for each further byte: the scan code
// after a 0, what follows ESC and ESC [; what has not come by then is given
// up), and appends the result to remote_keys. Call only when a byte is
// waiting.
void take_caller_key(ConsoleSession& session);
// Takes every key at hand on the line in one pass while remote_keys has
// room, up to the next byte that starts a sequence (one key at a time while
// pause keys are set). Call only when a byte is waiting.
void take_caller_keys(ConsoleSession& session);

}  // namespace tamix
