/*
 * Moves the caller's record between memory and EXITINFO.BBS, with flags in the session state that
 * steer later calls. A read has to come before write_back_record will write, and a finished write
 * lets read_record run for a host other than RemoteAccess. A file that does not open ends the
 * program with 0, except in write_record_file, which returns false so the exit handler can carry
 * on.
 */
#include "session/exitinfo_file.h"

#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "text/text_helpers.h"

namespace tamix {

void read_record(DoorSession& session) {
    if (session.session.host_kind != HOST_REMOTEACCESS && !session.session.record_written) return;

    platform::DosFile file;
    if (file.open(session.session.exitinfo_path, platform::OPEN_READ | platform::SHARE_DENY_WRITE) !=
        platform::DOS_OK) {
        platform::stream_write_line(session.output, "\xFE Error opening EXITINFO.BBS! (READ)");
        platform::end_program(0);
    }
    file.read_some(session.exitinfo.data(), EXITINFO_SIZE);
    file.close();

    // A stored 0 becomes 1 in memory, and the next write-back puts that 1 in the file.
    if (session.exitinfo.get(exitinfo::time_left) == 0) session.exitinfo.set(exitinfo::time_left, 1);
    set_caller_terminal(session.terminal, (session.exitinfo.get(exitinfo::attributes) & 0x08) != 0,
                        (session.exitinfo.get(exitinfo::attributes_2) & 0x02) != 0);
    // Set last: a first read that cannot open the file leaves it false, which keeps
    // write_back_record from overwriting the file with a record that never came from it.
    session.session.record_read = true;
}

bool write_record_file(DoorSession& session) {
    platform::DosFile file;
    if (file.open(session.session.exitinfo_path, platform::OPEN_READ_WRITE | platform::SHARE_DENY_ALL) !=
        platform::DOS_OK) {
        // Reported once: a later write-back on the way out is not tried again.
        session.session.write_back_failed = true;
        Text line = "Error while opening: ";
        line += session.session.exitinfo_path;
        line += " (Write)";
        platform::stream_write_line(session.output, line);
        platform::stream_write_line(session.output, "Please check this out and run again.");
        platform::stream_write(session.output, "\a\a\a");
        return false;
    }
    // Stamped in memory before the write, so the file and the session hold the same time.
    session.exitinfo.set(exitinfo::record_time, time_text(*session.platform.clock, false, false));
    file.seek(0);
    file.write(session.exitinfo.data(), EXITINFO_SIZE);
    file.close();
    session.session.record_written = true;
    return true;
}

void write_back_record(DoorSession& session) {
    if (!session.session.record_read) platform::end_program(0);
    if (!write_record_file(session)) platform::end_program(0);
}

}  // namespace tamix
