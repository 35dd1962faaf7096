/*
 * Takes the COM port from DorInfo1.Def, finds the caller's entry in UserOn.BBS and later keeps
 * that entry current. read_dorinfo matches on the user name in session.exitinfo, so the caller's
 * record has to be loaded before it runs. The slot and entry it stores are what write_useron
 * updates and puts back in the same place.
 */
#include "session/drop_files.h"

#include "platform/dos_file.h"
#include "session/door_session.h"

namespace tamix {

namespace {

Text useron_path(DoorSession& session) { return session.console.system_directory + "UserOn.BBS"; }

}  // namespace

Text dorinfo_path(const DoorSession& session) {
    const bool multi_line = session.system_config.config.get(config::multi_line) != 0;
    return (multi_line ? Text(session.session.start_directory) : session.console.system_directory) + "DorInfo1.Def";
}

void read_dorinfo(DoorSession& session) {
    const Text dorinfo = dorinfo_path(session);

    platform::DosTextFile text;
    if (text.open(dorinfo, platform::OPEN_READ | platform::SHARE_DENY_WRITE) == platform::DOS_OK) {
        std::string line;
        // The port is the fourth character of the fourth line: "COM2" gives '2' - '0' = 2.
        for (int i = 0; i < 4; ++i) line = text.read_line(80);
        // A line too short to hold "COMn" names no port; com_port stays as it was.
        if (line.size() >= 4) session.session.com_port = static_cast<std::uint8_t>(line[3] - '0');
        text.close();
    }

    platform::DosFile file;
    if (file.open(useron_path(session), platform::OPEN_READ | platform::SHARE_DENY_NONE) != platform::DOS_OK) return;
    const auto user_name = session.exitinfo.get(exitinfo::user_name);
    UseronRecord record;
    // index counts whole records, and a short read ends the scan. A match does not end it, so when
    // several entries hold the name, the last one sets the node number and the slot.
    for (std::int32_t index = 0;; ++index) {
        if (file.read_some(record.data(), UseronRecord::size) != UseronRecord::size) break;
        if (record.get(useron::useron_name) == user_name) {
            set_node_number(session, record.get(useron::useron_line));
            session.session.useron_slot = index;
            session.session.useron_found = true;
            session.session.useron_entry = record;
        }
    }
    file.close();
}

void write_useron(DoorSession& session) {
    if (!session.session.useron_found) return;
    UseronRecord& entry = session.session.useron_entry;
    entry.set(useron::useron_name, session.exitinfo.get(exitinfo::user_name));
    entry.set(useron::useron_handle, session.exitinfo.get(exitinfo::handle));
    entry.set(useron::useron_city, session.exitinfo.get(exitinfo::location));

    platform::DosFile file;
    if (file.open(useron_path(session), platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE) != platform::DOS_OK)
        return;
    // Slot 3 starts at byte 3 * UseronRecord::size. Just this record is rewritten; fields other
    // than the three set above go back as the stored entry holds them.
    file.seek(static_cast<std::uint32_t>(session.session.useron_slot) * UseronRecord::size);
    file.write(entry.data(), UseronRecord::size);
    file.close();
}

}  // namespace tamix
