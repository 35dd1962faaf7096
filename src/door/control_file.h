// Reading the control file one "identifier = value" item at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_file.h"
#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

struct ControlFile {
    platform::DosTextFile file;
    std::string name;            // as opened, for the error report
    std::uint16_t line_number = 0;
};

// Opens the file for reading; false when it cannot be opened.
bool open_control_file(ControlFile& control, std::string_view name);

// The next item, identifier upper-cased and both parts trimmed; both empty at
// the end of the file (then the result is true). A malformed line is
// reported and ends the program.
bool read_item(DoorSession& session, ControlFile& control, std::uint16_t& line_number, Text& identifier, Text& value);

}  // namespace tamix
