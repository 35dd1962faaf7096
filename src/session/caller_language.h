// Choosing the caller's language at start-up.
#pragma once

namespace tamix {

struct DoorSession;

// Chooses the caller's language (falling back to language 1, then to the
// fall-back file) and opens its .RAL file. Writes its messages to
// session.output, waits a second after each and logs the last; may change
// the caller's `language` in the record.
void open_language(DoorSession& session);

}  // namespace tamix
