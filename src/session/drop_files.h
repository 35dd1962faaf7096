// DORINFO1.DEF (the caller's COM port) and USERON.BBS (the caller's node).
#pragma once

#include "text/counted_string.h"
#include "text/useron_record.h"

namespace tamix {

struct DoorSession;

// Where read_dorinfo looks for DORINFO1.DEF: the start directory with
// multi_line set in CONFIG.RA, else the system directory.
Text dorinfo_path(const DoorSession& session);
void read_dorinfo(DoorSession& session);
// Writes the caller's entry back with the current name, handle and location;
// does nothing when the caller has no entry, so no other node's entry is hit.
void write_useron(DoorSession& session);

}  // namespace tamix
