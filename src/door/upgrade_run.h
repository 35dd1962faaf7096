// The door's own job: upgrade the caller when the chosen field of the record
// equals the control file's keyword.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/counted_string.h"
#include "text/record_image.h"

namespace tamix {

struct DoorSession;
struct ControlFileReport;

inline constexpr const char* CONTROL_FILE_NAME = "tamix.ctl";

struct UpgradeSettings {
    std::uint8_t selector = 0;
    Text flags_text;
    std::uint16_t new_security = 0;
    std::uint16_t new_group = 0;
    bool blank_field = false;
    CountedString<15> keyword;
};

// The main sequence of the program.
void upgrade_run(DoorSession& session);

// Writes a malformed line's report to standard output and ends the program
// (code 0).
[[noreturn]] void report_control_file(DoorSession& session, const ControlFileReport& report);

// Compares the field `settings.selector` names with the keyword and, when they
// are equal, upgrades the caller. Returns whether it matched.
bool apply_upgrade(DoorSession& session, const UpgradeSettings& settings);

}  // namespace tamix
