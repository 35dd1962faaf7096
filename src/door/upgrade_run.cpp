/*
 * Checks the caller's record against a control file and, on a match, raises the caller's security,
 * group and flags. upgrade_run drives it: it starts the door, reads the control file into the
 * settings, lets apply_upgrade change the record in memory, and then writes that record back.
 * Failures with the control file go to the caller's output and the log, then end the program with
 * code 0 before the record is touched. The log helpers share one cleaning step, so text from a
 * file or the record stays on one log line.
 */
#include "door/upgrade_run.h"

#include "console/bbs_log.h"
#include "console/input_poll.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/control_file.h"
#include "session/door_session.h"
#include "session/exitinfo_file.h"
#include "session/security_limits.h"
#include "session/session_start.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// The record field each selector value compares; all are counted strings.
template <typename F>
void with_selected_field(std::uint8_t selector, F&& action) {
    switch (selector) {
    case 1: action(exitinfo::voice_phone); break;
    case 2: action(exitinfo::address_line_1); break;
    case 3: action(exitinfo::address_line_2); break;
    case 4: action(exitinfo::address_line_3); break;
    case 5: action(exitinfo::data_phone); break;
    case 6: action(exitinfo::location); break;
    // A selector outside 1 to 6 runs no action, so in apply_upgrade the match stays false and the
    // record is left alone.
    default: break;
    }
}

// What goes into a log line from a file or the record: control bytes would
// break the log's lines, so they show as blanks.
std::string printable(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: byte 0x81 would read as -127 and be blanked along
    // with the real control bytes.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return out;
}

// A message the caller was shown, for the log: the "■" marks and the blanks
// around it dropped.
std::string unmarked(std::string_view message) {
    std::string text;
    for (const char c : message)
        if (c != '\xFE') text += c;
    // The marks go first, so that blanks between a mark and the text are at the ends when the
    // stripping runs.
    return printable(strip_blanks(text).view());
}

std::string shown(std::string_view message) { return " (shown: \"" + unmarked(message) + "\")"; }

constexpr std::string_view NOT_UPGRADED = "; the caller was not upgraded";

// The control file's bad item, in the log: where it is and what is wrong.
void log_bad_item(DoorSession& session, const ControlItemsRead& read) {
    // The failing item is counted in items_read, so it is the last one: with 3 read it is
    // items[2]. The count must be at least 1 here.
    const ControlItem& item = read.items[read.items_read - 1];
    std::string line = "tamix: ";
    if (item.identifier.empty()) {
        line += std::string(CONTROL_FILE_NAME) + " ends before item " + std::to_string(read.items_read) + ": ";
    } else {
        line += std::string(CONTROL_FILE_NAME) + " line " + std::to_string(item.line) + ", " +
                printable(item.identifier_as_written.view()) + " = \"" + printable(item.value.view()) + "\": ";
    }
    line += std::string(read.explanation) + std::string(NOT_UPGRADED) + shown(read.message);
    write_log(session, line);
}

// upgrade_run's switch has no break after this call and relies on it never returning.
[[noreturn]] void fail_item(DoorSession& session, const ControlItemsRead& read) {
    beep_on(session, 500);
    wait_ms(session, 20);
    beep_off(session);
    platform::stream_write_line(session.output, read.message);
    log_bad_item(session, read);
    platform::end_program(0);
}

}  // namespace

void report_control_file(DoorSession& session, const ControlFileReport& report) {
    for (const Text& line : report.lines) platform::stream_write_line(session.output, line);
    // Only the second report line goes to the log, so the report must hold at least two.
    write_log(session, "tamix: " + std::string(CONTROL_FILE_NAME) + ": " + unmarked(report.lines[1].view()) +
                           std::string(NOT_UPGRADED));
    platform::end_program(0);
}

bool apply_upgrade(DoorSession& session, const UpgradeSettings& settings) {
    auto& record = session.exitinfo;
    bool matched = false;
    // The comparison is exact, so case and blanks count.
    with_selected_field(settings.selector,
                        [&](auto field) { matched = record.get(field).view() == settings.keyword.view(); });
    if (!matched) return false;

    add_flags(record.data() + exitinfo::user_flags, settings.flags_text);
    set_security(session, settings.new_security);
    record.set(exitinfo::user_group, settings.new_group);
    // Blanked only after a match, and after the comparison has used the field.
    if (settings.blank_field) with_selected_field(settings.selector, [&](auto field) { record.set_length(field, 0); });
    return true;
}

void upgrade_run(DoorSession& session) {
    UpgradeSettings settings;
    settings.blank_field = false;
    door_start(session);
    lock_status_line(session);

    ControlFile control;
    if (!open_control_file(control, CONTROL_FILE_NAME)) {
        constexpr std::string_view message = " TAMIX.CTL nich gefunden !!! ";
        platform::stream_write(session.output, message);
        write_log(session, "tamix: " + std::string(CONTROL_FILE_NAME) + " not found in " +
                               printable(session.session.initial_directory.view()) + std::string(NOT_UPGRADED) +
                               shown(message));
        // The run must stop here, because the reading below needs an open file.
        platform::end_program(0);
    }

    switch (const ControlItemsRead read = read_control_items(control, settings); read.outcome) {
    case ControlItemsRead::Outcome::malformed_line: report_control_file(session, read.report);
    case ControlItemsRead::Outcome::bad_value: fail_item(session, read);
    case ControlItemsRead::Outcome::read: break;
    }
    control.file.close();

    const auto& record = session.exitinfo;
    // Copied before apply_upgrade, because record refers to the same data it overwrites and the
    // log line needs the old values.
    const std::uint16_t old_security = record.get(exitinfo::security);
    const std::uint16_t old_group = record.get(exitinfo::user_group);
    const bool upgraded = apply_upgrade(session, settings);
    // Runs whether or not the keyword matched.
    write_back_record(session);
    // Logged once the record holding the upgrade is written.
    if (upgraded) {
        write_log(session, "tamix: upgraded " + printable(record.get(exitinfo::user_name).view()) + ": security " +
                               std::to_string(old_security) + " -> " + std::to_string(settings.new_security) +
                               ", group " + std::to_string(old_group) + " -> " + std::to_string(settings.new_group));
    }
}

}  // namespace tamix
