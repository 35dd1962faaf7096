// Reading and writing back the caller's record in EXITINFO.BBS.
#pragma once

namespace tamix {

struct DoorSession;

// Reads up to the record's size; a shorter file leaves the rest as it was.
void read_record(DoorSession& session);
// Writes the record back over the start of the file, keeping any tail;
// returns only after a successful write, else ends the program.
void write_back_record(DoorSession& session);
// The same write without ending the program: false (and reported, and
// write_back_failed set) when the file cannot be opened.
bool write_record_file(DoorSession& session);

}  // namespace tamix
