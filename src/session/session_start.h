// Starting the door session: the load-time set-up and the start-up sequence
// that finds the BBS, reads its files and opens the caller's line.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamix {

struct DoorSession;
namespace platform {
class DosFile;
}

void kit_init(DoorSession& session);
void door_start(DoorSession& session);
// While a send waits for a line that takes nothing, the session goes on:
// the poll and its sleep run between the send's short waits.
void install_line_wait_hook(DoorSession& session);
// The first steps of door_start, before the host is looked for: the record
// and configuration images cleared, the configuration's defaults set and the
// record's path in the start directory. Touches no file.
void reset_start_state(DoorSession& session);
void detect_host(DoorSession& session);

// Where detect_host finds Config.RA: in the current directory, in the
// directory RA names, or nowhere.
enum class ConfigSource : std::uint8_t { current_directory, ra_variable, none };
ConfigSource config_source();
// True when the file exists in the current directory or, failing that, in
// the directory the environment variable names.
bool file_present(std::string_view file_name, std::string_view variable);
// Whether open_port takes a line for this caller: a remote caller (speed
// not 0) with a name.
bool caller_gets_line(DoorSession& session);
void open_port(DoorSession& session);

// Opens a BBS file from the start directory, or else from the system
// directory (the names may differ in case only as the callers spell them);
// false when neither opens.
bool open_in_start_or_system(DoorSession& session, platform::DosFile& file, std::string_view start_name,
                             std::string_view system_name, std::uint8_t open_mode);

}  // namespace tamix
