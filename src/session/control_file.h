// Reading the control file one "identifier = value" item at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_file.h"
#include "text/counted_string.h"

namespace tamix {

struct ControlFile {
    platform::DosTextFile file;
    std::string name;  // as opened, for the error report
    std::uint16_t line_number = 0;
};

// What a malformed line is reported with: three lines, to be written in order.
struct ControlFileReport {
    Text lines[3];
    bool empty() const { return lines[1].empty(); }
};

// Opens the file for reading; false when it cannot be opened.
bool open_control_file(ControlFile& control, std::string_view name);

// The next item, identifier upper-cased and both parts trimmed; both empty at
// the end of the file (then the result is true). A malformed line leaves both
// empty, fills `report` and gives false; the caller decides what to do with it.
bool read_item(ControlFile& control, std::uint16_t& line_number, Text& identifier, Text& value,
               ControlFileReport& report);

}  // namespace tamix
