// DORINFO1.DEF (the caller's COM port) and USERON.BBS (the caller's node).
#pragma once

#include "text/useron_record.h"

namespace tamix {

struct DoorSession;

void read_dorinfo(DoorSession& session);
// Writes the caller's entry back with the current name, handle and location;
// does nothing when the caller has no entry, so no other node's entry is hit.
void write_useron(DoorSession& session);

}  // namespace tamix
