/*
 * Turns a text file of "identifier = value" lines into the upgrade settings. read_item finds one
 * item per call, skipping blank and comment lines, and read_control_items calls it six times,
 * checking numbers as it goes and stopping at the first failure. The ControlFile carries the
 * position and line count between calls, so it has to be opened first and the items taken in
 * order.
 */
#include "session/control_file.h"

#include "text/text_helpers.h"

namespace tamix {

namespace {

// The problem text must not be empty: a report counts as filled only by its second line.
ControlFileReport bad_line_report(const ControlFile& control, const Text& problem) {
    ControlFileReport report;
    report.lines[0] = Text("\xFE Error reading CTL file ") + control.name;
    report.lines[1] = problem;
    report.lines[2] = "\xFE Please correct and run again!";
    return report;
}

}  // namespace

bool open_control_file(ControlFile& control, std::string_view name) {
    control.name = std::string(name);
    control.line_number = 0;
    return control.file.open(name, platform::OPEN_READ | platform::SHARE_COMPAT) == platform::DOS_OK;
}

// False comes back for a good item as well as for a malformed line, so only `report` tells them
// apart. It is left untouched on success and has to be empty on entry.
bool read_item(ControlFile& control, std::uint16_t& line_number, Text& identifier, Text& value,
               ControlFileReport& report) {
    identifier.clear();
    value.clear();
    control.identifier_as_written.clear();
    const auto malformed = [&](const Text& problem) {
        identifier.clear();
        value.clear();
        report = bad_line_report(control, problem);
        return false;
    };
    while (identifier.empty() || value.empty()) {
        if (control.file.at_end()) break;
        const std::string raw = control.file.read_line(255);
        ++control.line_number;
        line_number = control.line_number;

        std::string_view line = raw;
        // The comment is cut before '=' is looked for, so "A = 5 ; x=y" gives the value "5", and
        // no value can hold a ';'.
        if (const auto comment = line.find(';'); comment != std::string_view::npos) line = line.substr(0, comment);
        const Text stripped = strip_blanks(line);
        if (stripped.empty()) continue;

        const std::string_view text = stripped.view();
        // Only the first '=' separates: "KEY = a=b" gives KEY and "a=b".
        const auto equals = text.find('=');
        const Text number = long_to_text(line_number);
        if (equals == std::string_view::npos) return malformed(Text("\xFE Missing '=' in line ") + number);
        control.identifier_as_written = strip_blanks(text.substr(0, equals));
        identifier = upcase_text(control.identifier_as_written.view());
        value = strip_blanks(text.substr(equals + 1));
        if (identifier.empty()) return malformed(Text("\xFE Missing identifier before '=' in line ") + number);
        if (value.empty()) {
            return malformed(Text("\xFE Missing value for '") + identifier + "' in line " + number.view());
        }
    }
    return control.file.at_end() && identifier.empty();
}

namespace {

// Anything but the two letters, in either case, counts as no: "J" or an empty value gives false,
// not an error.
bool is_ja(std::string_view value) {
    return value.size() == 2 && (value[0] == 'J' || value[0] == 'j') && (value[1] == 'A' || value[1] == 'a');
}

}  // namespace

// Items are matched by position alone; the identifier is kept but never compared. Settings are
// stored one by one, so after a failure those before it already hold their new values.
ControlItemsRead read_control_items(ControlFile& control, UpgradeSettings& settings) {
    ControlItemsRead result;
    // The value of the next item; false (and the report kept) for a malformed line.
    const auto next = [&](Text& value) {
        // The index is in range because there are at most six calls; a further item needs a larger
        // CONTROL_ITEM_COUNT.
        ControlItem& item = result.items[result.items_read];
        read_item(control, item.line, item.identifier, item.value, result.report);
        if (!result.report.empty()) {
            item = ControlItem{};
            result.outcome = ControlItemsRead::Outcome::malformed_line;
            return false;
        }
        // Skipped blank or comment lines before the end of the file have already set the line
        // number, so it is reset for an absent item.
        if (item.identifier.empty()) item.line = 0;
        item.identifier_as_written = control.identifier_as_written;
        ++result.items_read;
        value = item.value;
        return true;
    };
    // The result keeps views of both texts, not copies, so pass string literals.
    const auto bad = [&](std::string_view message, std::string_view explanation) {
        result.outcome = ControlItemsRead::Outcome::bad_value;
        result.message = message;
        result.explanation = explanation;
        return result;
    };
    Text value;
    if (!next(value)) return result;
    const auto selector = parse_long(value);
    if (!selector || *selector < 1 || *selector > 6)
        return bad(" FEHLER in der CTL DAtei bei NUPORT !!! ", "the field number is not a whole number from 1 to 6");
    settings.selector = static_cast<std::uint8_t>(*selector);

    if (!next(settings.flags_text)) return result;

    if (!next(value)) return result;
    const auto security = parse_long(value);
    if (!security)
        return bad(" FEHLER in der CTL DAtei bei SECURITY LEVEL !!! ", "the security level is not a whole number");
    settings.new_security = static_cast<std::uint16_t>(*security);

    if (!next(value)) return result;
    const auto group = parse_long(value);
    if (!group) return bad(" FEHLER in der CTL DAtei bei Benutzer Gruppe !!! ", "the user group is not a whole number");
    settings.new_group = static_cast<std::uint16_t>(*group);

    if (!next(value)) return result;
    settings.blank_field = is_ja(value);
    if (!next(value)) return result;
    settings.keyword = value;
    return result;
}

}  // namespace tamix
