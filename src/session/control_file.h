// Reading the control file one "identifier = value" item at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_file.h"
#include "text/counted_string.h"

namespace tamix {

inline constexpr const char* CONTROL_FILE_NAME = "tamix.ctl";

// The six items as the upgrade uses them.
struct UpgradeSettings {
    std::uint8_t selector = 0;
    Text flags_text;
    std::uint16_t new_security = 0;
    std::uint16_t new_group = 0;
    bool blank_field = false;
    CountedString<15> keyword;
};

struct ControlFile {
    platform::DosTextFile file;
    std::string name;  // as opened, for the error report
    std::uint16_t line_number = 0;
    Text identifier_as_written;  // the last item's, trimmed but not upper-cased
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

// One item as the sysop wrote it; identifier and value are empty (and the
// line 0) for an item the file does not hold.
struct ControlItem {
    std::uint16_t line = 0;
    Text identifier;             // upper-cased, as the reader gives it
    Text identifier_as_written;  // for what the sysop is shown
    Text value;
};

inline constexpr std::size_t CONTROL_ITEM_COUNT = 6;

// What reading the six items came to. They are read and checked one after
// the other; the first malformed line or bad value ends the reading.
struct ControlItemsRead {
    enum class Outcome : std::uint8_t { read, malformed_line, bad_value };
    Outcome outcome = Outcome::read;
    ControlFileReport report;      // malformed_line: the report to write
    std::string_view message;      // bad_value: the message for it
    std::string_view explanation;  // bad_value: what is wrong, in English
    ControlItem items[CONTROL_ITEM_COUNT];
    std::size_t items_read = 0;  // items taken; a bad value is the last of them
};

// Reads the items into `settings`, writing nothing and ending nothing: the
// caller reports a failure.
ControlItemsRead read_control_items(ControlFile& control, UpgradeSettings& settings);

}  // namespace tamix
