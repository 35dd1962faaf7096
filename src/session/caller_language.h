// Choosing the caller's language at start-up.
#pragma once

#include <cstdint>

namespace tamix {

struct DoorSession;

struct LanguageChoice {
    std::uint8_t language = 0;  // the record taken: the caller's, 1, or 0 for the fall-back file
    bool usable = false;        // its .RAL file opens
};
// The language open_language takes, with current_language filled as it
// fills it; writes, waits, logs and changes nothing else.
LanguageChoice choose_language(DoorSession& session);

// Chooses the caller's language (falling back to language 1, then to the
// fall-back file) and opens its .RAL file. Writes its messages to
// session.output, waits a second after each and logs the last. The caller's
// `language` in the record changes only from 0 to 1.
void open_language(DoorSession& session);

}  // namespace tamix
