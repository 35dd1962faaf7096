#include "session/exit_handler.h"

#include "console/bbs_log.h"
#include "console/input_poll.h"
#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "platform/dos_path.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "session/exitinfo_file.h"
#include "session/node_watch.h"
#include "session/session_start.h"
#include "terminal/door_device.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {
// Four upper-case hexadecimal digits, as an error address shows its words.
Text hex_word(std::uint16_t value) {
    return byte_to_hex(static_cast<std::uint8_t>(value >> 8)) + byte_to_hex(static_cast<std::uint8_t>(value)).view();
}
}  // namespace

void exit_handler(DoorSession& session, const platform::ProgramEnd& end) {
    auto& s = session.session;
    mark_exiting(session);
    // Nothing is watched on the way out: a send to a line that takes nothing
    // gives up after a short while instead of waiting for the session to end.
    session.serial.line_wait_hook = nullptr;
    if (session.terminal.session_started) {
        const std::uint8_t page = session.exitinfo.get(exitinfo::status_page);
        show_status_page(session, STATUS_PAGE_OFF);
        session.exitinfo.set(exitinfo::status_page, page);

        if (end.runtime_error()) {
            Text line = "Runtime error ";
            line += long_to_text(end.error_code);
            line += " at ";
            line += hex_word(end.address.segment);
            line += ":";
            line += hex_word(end.address.offset);
            line += " within door, back to the BBS.";
            write_log(session, line);
        }

        if (fossil_carrier(session.serial, session.platform)) {
            platform::stream_flush(session.output);
            fossil_wait_drained(session.serial, session.platform);
        }
        if (!session.serial.local_session) fossil_deinit(session.serial, session.platform);
        close_language(session.text);

        if (s.host_index > 0) {
            if (s.host_table[s.host_index].exit) s.host_table[s.host_index].exit(session);
        } else if (!s.record_read) {
            // Nothing to write back: the door still ends with 0 after the
            // rest of the way out.
            s.write_back_failed = true;
        } else if (!s.write_back_failed) {
            // A write-back that fails here is reported and ends nothing: the
            // rest of the way out still runs. One that already failed is not
            // tried (and reported) again.
            write_record_file(session);
        }
        uninstall_door_device(session);
        end_node_messages(session);
        // Only the RemoteAccess host has an activity file to remove; another
        // host's node directory may hold a file of that name that is not ours.
        if (s.host_kind == HOST_REMOTEACCESS) clear_activity(session);
        stop_node_watch(session);
    }
    beep_off(session);
    platform::dos_change_directory(s.initial_directory);
}

int run_program(DoorSession& session, void (*main_sequence)(DoorSession&)) {
    platform::install_termination_handlers();
    platform::ProgramEnd end{};
    try {
        init_text_helpers(session.text);
        kit_init(session);
        main_sequence(session);
    } catch (const platform::ProgramEnd& e) {
        end = e;
    }
    try {
        exit_handler(session, end);
    } catch (const platform::ProgramEnd& e) {
        // An end asked for inside the exit handler ends the program at once.
        return e.exit_code;
    }
    // A record that could not be written back (or was never read) ends the
    // door with 0, even after a run-time error, so that the BBS goes on.
    if (session.session.write_back_failed) return 0;
    return end.exit_code;
}

}  // namespace tamix
