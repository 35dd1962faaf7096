// The door's own job: upgrade the caller when the chosen field of the record
// equals the control file's keyword.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "session/control_file.h"
#include "text/counted_string.h"
#include "text/record_image.h"

namespace tamix {

struct DoorSession;

// The main sequence of the program.
void upgrade_run(DoorSession& session);

// Writes a malformed line's report to standard output and ends the program
// (code 0).
[[noreturn]] void report_control_file(DoorSession& session, const ControlFileReport& report);

// Compares the field `settings.selector` names with the keyword and, when they
// are equal, upgrades the caller. Returns whether it matched.
bool apply_upgrade(DoorSession& session, const UpgradeSettings& settings);

}  // namespace tamix
