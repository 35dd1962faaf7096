// Starting the session from the drop file of another BBS (DOOR32.SYS,
// DOOR.SYS, DORINFOn.DEF): the same session as door_start builds, but as a
// host of its own that needs no CONFIG.RA, no language file and none of the
// RemoteAccess node files, and whose end writes nothing back.
#pragma once

#include <cstdint>

#include "session/door_drop_files.h"
#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

struct DropFileStart {
    // The caller and the line as the session is to take them: what the drop
    // file says, with the door's options applied.
    DropFileCaller caller;
    // The port the line is opened on, from 1 (port com_port - 1, through its
    // FOSSIL_PORT setting); unused for a local caller.
    std::uint8_t com_port = 1;
    std::uint8_t node = 1;
    // The BBS log, named as it is.
    Text log_file;
};

// The texts the session shows around the sysop's shell when no language
// file gives them.
inline constexpr std::string_view DROP_FILE_SHELL_ENTER = "The sysop has a moment's work on the system: please wait.";
inline constexpr std::string_view DROP_FILE_SHELL_RETURN = "Thank you for waiting.";

// The session's start from `start`, in the order door_start takes its steps.
// The caller's line is opened before anything shows or is written: when it
// does not open, nothing has started, and the result is false.
bool drop_file_start(DoorSession& session, const DropFileStart& start);

}  // namespace tamix
