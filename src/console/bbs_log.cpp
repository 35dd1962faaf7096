#include "console/bbs_log.h"

#include <chrono>
#include <thread>

#include "console/console_session.h"
#include "platform/dos_file.h"
#include "text/text_helpers.h"

namespace tamix {

Text log_file_path(ConsoleSession& session) {
    if (!session.console.log_file.empty()) return session.console.log_file;
    Text name = upcase_text(session.system_config.config.get(config::log_file_name));
    const std::string_view view = name.view();
    if (const auto at = view.find("*N"); at != std::string_view::npos) {
        Text replaced(view.substr(0, at));
        replaced += long_to_text(session.console.node_number);
        replaced += view.substr(at + 2);
        return replaced;
    }
    return name;
}

namespace {

// Opens the log for appending under deny-write. Another node appending at the
// same moment holds it the same way, so a sharing conflict is waited out for
// about a second; the log is created only when it does not exist, so an
// existing log is never truncated.
bool open_log(platform::DosFile& file, std::string_view name) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int rc = file.open(name, platform::OPEN_READ_WRITE | platform::SHARE_DENY_WRITE);
        if (rc == platform::DOS_OK) return true;
        if (rc == platform::DOS_FILE_NOT_FOUND) {
            // Created only when it does not exist: a node that created it a
            // moment earlier keeps its line, and the next round opens it.
            const int created = file.create_new(name, platform::OPEN_READ_WRITE | platform::SHARE_DENY_WRITE);
            if (created == platform::DOS_OK) return true;
            if (created != platform::DOS_FILE_EXISTS && created != platform::DOS_ACCESS_DENIED) return false;
        } else if (rc != platform::DOS_ACCESS_DENIED && rc != platform::DOS_SHARING_VIOLATION) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

void write_log(ConsoleSession& session, std::string_view text) {
    const Text name = log_file_path(session);
    platform::DosFile file;
    if (!open_log(file, name.view())) return;

    const bool brief = session.system_config.config.get(config::brief_log_lines) != 0;
    std::string line = "> ";
    if (!brief) {
        const Text date = format_date(session.text, session.exitinfo.get(exitinfo::date_format),
                                      today_text(*session.platform.clock), 4);
        line += date.view().substr(0, 6);
        line += ' ';
    }
    line += time_text(*session.platform.clock, true, false).view();
    line += ' ';
    if (!brief) {
        line += "RA";
        line += pad_left(long_to_text(session.console.node_number), 2, '0').view();
        line += ' ';
    } else {
        line += ' ';
    }
    line += text;
    line += "\r\n";
    // One write of the whole line at the end of the file, under deny-write:
    // concurrent nodes never interleave inside a line. A failing write is
    // passed over, and the file is released without a close report.
    file.try_append(line);
}

}  // namespace tamix
