#include "console/multi_node_files.h"

#include <algorithm>

#include "console/bbs_log.h"
#include "console/console_session.h"
#include "console/input_poll.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "terminal/door_device.h"
#include "terminal/screen_control.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

bool multi_line(ConsoleSession& session) { return session.system_config.config.get(config::multi_line) != 0; }

Text node_text(ConsoleSession& session) { return long_to_text(session.console.node_number); }

Text page_status_path(ConsoleSession& session) { return session.console.system_directory + "PageStat.RA"; }

constexpr std::size_t NODE_MESSAGE_READ_BYTES = 64 * 1024;
// How much of the node messages goes to the device in one write, at most
// a line more. The local screen shows a write once the driver has taken
// all of it, so a write stays within half the driver's transmit buffer
// (16 KB): the sysop's screen is then never behind the caller, also on a
// slow line.
constexpr std::size_t NODE_MESSAGE_WRITE_BYTES = 8 * 1024;

}  // namespace

Text node_file_directory(ConsoleSession& session) {
    const auto dir = session.system_config.config.get(config::node_file_dir);
    if (!dir.empty()) return add_backslash(dir);
    return session.console.system_directory;
}

bool activity_kept(ConsoleSession& session) { return multi_line(session); }

Text activity_file_name(ConsoleSession& session) {
    Text name = node_file_directory(session);
    name += "UserDoes.";
    name += node_text(session);
    return name;
}

void write_activity(ConsoleSession& session, std::string_view text) {
    if (!multi_line(session)) return;
    // Every error is passed over, the write's and the close's as well as the
    // create's: the activity line is a courtesy to the other nodes, and a
    // full disk must not end the caller's session.
    platform::DosFile file;
    if (file.create(activity_file_name(session)) != platform::DOS_OK) return;
    std::string line(text.substr(0, 70));
    line += "\r\n";
    file.try_append(line);
    file.try_close();
}

void clear_activity(ConsoleSession& session) { platform::dos_delete(activity_file_name(session)); }

std::uint8_t read_page_status(ConsoleSession& session) {
    platform::DosTextFile file;
    if (file.open(page_status_path(session), platform::OPEN_READ | platform::SHARE_DENY_WRITE) != platform::DOS_OK)
        return 1;
    const std::string line = file.read_line(255);
    file.close();
    std::string_view rest = line;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto value = parse_long(rest);
    return value ? static_cast<std::uint8_t>(*value & 0xFF) : 1;
}

void set_page_status(ConsoleSession& session, std::uint8_t value) {
    platform::DosFile file;
    if (file.create(page_status_path(session)) != platform::DOS_OK)
        platform::raise_runtime_error(platform::RTE_ACCESS_DENIED);
    std::string line(long_to_text(value).view());
    line += "\r\n";
    file.write(line);
    file.close();
}

bool paging_available(ConsoleSession& session) {
    const std::uint8_t status = read_page_status(session);
    if (status == 2) return false;
    if (status == 3) return true;
    // Any other value counts as "paging during the paging hours".
    const int weekday = session.platform.clock->local_time().weekday;
    const Text now = time_text(*session.platform.clock, false, false);
    const auto start = session.system_config.config.get(config::paging_start_of(weekday));
    const auto end = session.system_config.config.get(config::paging_end_of(weekday));
    const std::string_view n = now.view(), s = start.view(), e = end.view();
    if (s < e) return s < n && n < e;
    return n > s || n < e;
}

namespace {

Text node_message_file_name(ConsoleSession& session) {
    Text name = node_file_directory(session);
    name += "NODE";
    name += node_text(session);
    name += ".RA";
    return name;
}

// Deletes the node message file that was shown. Another node may have put a
// new message in its place meanwhile (another file under the name, or the
// file written again to another size): that one stays for the next display.
// Lines appended while it was shown were read and shown with it.
void delete_node_messages_read(ConsoleSession& session) {
    if (!session.console.node_messages_read) return;
    platform::dos_delete_same(node_message_file_name(session), *session.console.node_messages_read);
    session.console.node_messages_read.reset();
}

// A line of the node messages as a write of its own: the text up to each
// ^A goes out in one write, the last piece with the end of the line.
void write_line_alone(ConsoleSession& session, std::string_view line) {
    std::size_t from = 0;
    for (std::size_t at = line.find('\x01'); at != std::string_view::npos; at = line.find('\x01', from)) {
        if (at > from) platform::stream_write(session.output, line.substr(from, at - from));
        read_key_from(session, "\r");
        from = at + 1;
    }
    platform::stream_write(session.output, line.substr(from));
}

}  // namespace

void show_node_messages(ConsoleSession& session) {
    if (!multi_line(session)) return;
    // The clear at the end calls this routine again; a file that could not
    // be deleted must not be shown once more from inside that clear.
    if (session.console.showing_node_messages) return;

    const Text name = node_message_file_name(session);
    // Read in large pieces: a long message file costs few system calls.
    platform::DosTextFile file(NODE_MESSAGE_READ_BYTES);
    if (file.open(name, platform::OPEN_READ | platform::SHARE_DENY_NONE) != platform::DOS_OK) return;

    session.console.showing_node_messages = true;
    // From here on the file counts as shown, also when the door ends before
    // its end (the exit path deletes it then).
    session.console.node_messages_read = file.identity();
    const auto note_read = [&session, &file] {
        auto& read = session.console.node_messages_read;
        if (read) read->size = std::max<std::uint64_t>(read->size, file.bytes_read());
    };
    {
        // Callers on other nodes write these messages: nothing in them may
        // show a file or run a program, and a code they leave unfinished
        // (cut by the line limit, padded past its capacity, at the end of the
        // file) ends with them instead of waiting for the door's next "|".
        const UntrustedText from_callers(session);
        std::string line;
        // Lines without a back-quote are gathered and written together, as
        // long as the device takes them at once (see door_write_at_once).
        std::string gathered;
        const auto write_gathered = [&session, &gathered] {
            if (gathered.empty()) return;
            door_write_at_once(session, gathered);
            gathered.clear();
        };
        // A line without a back-quote or ^A goes to the gathered text in one step.
        static const platform::ByteStops plain = platform::DosTextFile::plain_line_stops({'`', 0x01});
        while (!file.at_end()) {
            if (door_writes_at_once(session) && file.append_plain_line(gathered, plain, 255)) {
                note_read();
                if (gathered.size() >= NODE_MESSAGE_WRITE_BYTES) write_gathered();
                continue;
            }
            file.read_line_into(line, 255);
            note_read();
            line += "\r\n";  // every line ends in CR LF, whatever ended it in the file
            const std::string_view rest(line);
            if (!door_writes_at_once(session) || rest.find('`') != std::string_view::npos) {
                // A line of its own: "`C:" at the start of a write centres it.
                write_gathered();
                write_line_alone(session, rest);
                continue;
            }
            // The text up to each ^A goes out before the wait for Enter.
            std::size_t from = 0;
            for (std::size_t at = rest.find('\x01'); at != std::string_view::npos; at = rest.find('\x01', from)) {
                gathered.append(rest.substr(from, at - from));
                write_gathered();
                read_key_from(session, "\r");
                from = at + 1;
            }
            gathered.append(rest.substr(from));
            if (gathered.size() >= NODE_MESSAGE_WRITE_BYTES) write_gathered();
        }
        write_gathered();
    }
    note_read();
    file.close();
    delete_node_messages_read(session);
    clear_screen(session);
    session.console.showing_node_messages = false;
}

void end_node_messages(ConsoleSession& session) { delete_node_messages_read(session); }

bool share_present_test(ConsoleSession&) {
    if (platform::share_installed()) return true;
    platform::DosFile file;
    const int rc = file.open(platform::command_interpreter(), platform::OPEN_READ_WRITE | platform::SHARE_COMPAT);
    if (rc == platform::DOS_ACCESS_DENIED) return true;
    // Any other failure to open it leaves nothing to test sharing with.
    if (rc != platform::DOS_OK) return false;
    const bool present = file.lock_range(1, 1) != platform::DOS_INVALID_FUNCTION;
    if (present) file.unlock_range(1, 1);
    file.close();
    return present;
}

namespace {
void change_lock(ConsoleSession& session, platform::DosFile& file, std::uint32_t record_size, std::int32_t first,
                 std::int32_t count, bool lock) {
    if (!session.console.share_present) return;
    const auto offset = static_cast<std::uint32_t>(first) * record_size;
    const auto length = static_cast<std::uint32_t>(count) * record_size;
    const int rc = lock ? file.lock_range(offset, length) : file.unlock_range(offset, length);
    session.console.last_lock_error = static_cast<std::uint8_t>(rc);
}
}  // namespace

void lock_records(ConsoleSession& session, platform::DosFile& file, std::uint32_t record_size, std::int32_t first,
                  std::int32_t count) {
    change_lock(session, file, record_size, first, count, true);
}

void unlock_records(ConsoleSession& session, platform::DosFile& file, std::uint32_t record_size, std::int32_t first,
                    std::int32_t count) {
    change_lock(session, file, record_size, first, count, false);
}

std::uint8_t take_lock_error(ConsoleSession& session) {
    const std::uint8_t error = session.console.last_lock_error;
    session.console.last_lock_error = 0;
    return error;
}

}  // namespace tamix
