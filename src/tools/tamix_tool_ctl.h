// What tamix-tool says about a control file's items: the door's reading of
// them, and the values it takes without a word that a sysop did not mean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/control_file.h"

namespace tamix {

struct ControlFinding {
    enum class Level : std::uint8_t { ok, warning, error };
    Level level;
    std::string text;
};

// The findings for the items the door read (`read`, with the settings it
// took); each text begins with `prefix` (the file's name and a blank, or
// nothing). One ok line per item read, then a warning or an error for each
// value the door reads otherwise than it stands.
std::vector<ControlFinding> control_file_findings(std::string_view prefix, const ControlItemsRead& read,
                                                  const UpgradeSettings& settings);

}  // namespace tamix
