/*
 * Runs the door from start to finish: it starts the session, reads the settings from the control
 * file, upgrades the caller if the selected field matches, and writes the record back. A missing
 * or faulty control file ends the program with code 0 before the upgrade step.
 */
#include "door/upgrade_run.h"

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
    // The fields differ in type, so the action has to be a generic callable. A selector outside
    // 1..6 calls nothing, which apply_upgrade sees as no match.
    switch (selector) {
    case 1: action(exitinfo::voice_phone); break;
    case 2: action(exitinfo::address_line_1); break;
    case 3: action(exitinfo::address_line_2); break;
    case 4: action(exitinfo::address_line_3); break;
    case 5: action(exitinfo::data_phone); break;
    case 6: action(exitinfo::location); break;
    default: break;
    }
}

[[noreturn]] void fail_item(DoorSession& session, std::string_view message) {
    beep_on(session, 500);
    wait_ms(session, 20);
    beep_off(session);
    platform::stream_write_line(session.output, message);
    platform::end_program(0);
}

}  // namespace

void report_control_file(DoorSession& session, const ControlFileReport& report) {
    for (const Text& line : report.lines) platform::stream_write_line(session.output, line);
    platform::end_program(0);
}

bool apply_upgrade(DoorSession& session, const UpgradeSettings& settings) {
    auto& record = session.exitinfo;
    bool matched = false;
    // The comparison is exact, including case and blanks, and an empty keyword equals an empty
    // field.
    with_selected_field(settings.selector,
                        [&](auto field) { matched = record.get(field).view() == settings.keyword.view(); });
    if (!matched) return false;

    add_flags(record.data() + exitinfo::user_flags, settings.flags_text);
    set_security(session, settings.new_security);
    record.set(exitinfo::user_group, settings.new_group);
    // Comes after the comparison, which needs the field's text. Once emptied, the field no longer
    // matches a non-empty keyword.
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
        platform::stream_write(session.output, " TAMIX.CTL nich gefunden !!! ");
        platform::end_program(0);
    }

    // The first two cases need no break because the functions they call do not return.
    switch (const ControlItemsRead read = read_control_items(control, settings); read.outcome) {
    case ControlItemsRead::Outcome::malformed_line: report_control_file(session, read.report);
    case ControlItemsRead::Outcome::bad_value: fail_item(session, read.message);
    case ControlItemsRead::Outcome::read: break;
    }
    control.file.close();

    // The result is not needed: without a match the record is unchanged by this step, and it is
    // written back either way.
    apply_upgrade(session, settings);
    write_back_record(session);
}

}  // namespace tamix
