// Starting the door session: the load-time set-up and the start-up sequence
// that finds the BBS, reads its files and opens the caller's line.
#pragma once

#include <string_view>

namespace tamix {

struct DoorSession;

void kit_init(DoorSession& session);
void door_start(DoorSession& session);
void detect_host(DoorSession& session);
// True when the file exists in the current directory or, failing that, in
// the directory the environment variable names.
bool file_present(std::string_view file_name, std::string_view variable);
void open_port(DoorSession& session);

}  // namespace tamix
