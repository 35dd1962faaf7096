// Starting and ending the kit's session: the drop file found and read, the
// start-up it asks for (the door's own for EXITINFO.BBS, the drop-file host
// for the others), and the exit path with the end the session met.
#include "console/input_poll.h"
#include "kit/kit_session.h"
#include "platform/dos_path.h"
#include "platform/line/port_setting.h"
#include "platform/local/sysop_terminal.h"
#include "session/exit_handler.h"
#include "session/session_start.h"
#include "text/text_helpers.h"

namespace tamix::kit {

namespace {

constexpr std::string_view DROP_FILE_NAMES = "DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or EXITINFO.BBS";

bool has_directory(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash != std::string_view::npos && path.substr(0, slash) != ".";
}

std::string describe_line(const KitLine& line, const platform::SettingLookup& environment) {
    if (!line.ports.empty()) return line.ports.begin()->second;
    const std::string name = "FOSSIL_PORT" + std::to_string(line.com_port - 1);
    const std::optional<std::string> value = environment ? environment(name) : std::nullopt;
    return "COM" + std::to_string(line.com_port) + " (" +
           (value ? name + "=" + *value : "/dev/ttyS" + std::to_string(line.com_port - 1)) + ")";
}

}  // namespace

std::string kit_log_path(std::string_view drop_file_path) {
    const std::size_t slash = drop_file_path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? std::string_view() : drop_file_path.substr(0, slash + 1));
    name += KIT_LOG_NAME;
    return platform::dos_full_path(name);
}

int prepare_kit_start(const KitOptions& options, const platform::SettingLookup& environment, KitStart& start,
                      std::string& why) {
    start = KitStart{};
    std::string path;
    if (options.drop_file) {
        path = *options.drop_file;
    } else if (const auto found = find_drop_file(".")) {
        path = *found;
        // RemoteAccess writes DORINFO1.DEF beside EXITINFO.BBS: with its
        // tree there, the record goes back through EXITINFO.BBS.
        if (drop_file_kind(path) == DropFileKind::dorinfo_def && config_source() != ConfigSource::none) {
            if (const auto exitinfo = platform::dos_find_regular_file(".", "EXITINFO.BBS")) path = *exitinfo;
        }
    } else {
        why = "no drop file in " + platform::dos_current_directory() + " (" + std::string(DROP_FILE_NAMES) + ")";
        return TK_EDROPFILE;
    }
    const std::optional<DropFileKind> kind = drop_file_kind(path);
    if (!kind) {
        why = path + ": not a drop file of the kit (" + std::string(DROP_FILE_NAMES) + ")";
        return TK_EDROPFILE;
    }

    if (*kind == DropFileKind::exitinfo_bbs) {
        // The door's own start-up finds the record, the node and the line
        // in the RemoteAccess tree, where the door finds them.
        if (options.node || options.fd || options.telnet || options.local) {
            why = "-N, --fd, --telnet and --local do not apply to EXITINFO.BBS: its node and line come from the BBS";
            return TK_EUSAGE;
        }
        if (has_directory(path)) {
            why = path + ": EXITINFO.BBS is read in the directory the door starts in";
            return TK_EUSAGE;
        }
        if (config_source() == ConfigSource::none) {
            why = path + ": EXITINFO.BBS needs CONFIG.RA, here or where RA points, and there is none";
            return TK_EDROPFILE;
        }
        start.remoteaccess = true;
        return TK_OK;
    }

    std::string reason;
    std::optional<DropFileCaller> caller = read_drop_file(path, &reason);
    if (!caller) {
        why = reason.find(path) == std::string::npos ? path + ": " + reason : reason;
        return TK_EDROPFILE;
    }
    KitLine line;
    if (const int rc = choose_kit_line(*caller, options, environment, line, reason); rc != TK_OK) {
        why = rc == TK_EDROPFILE ? path + ": " + reason : reason;
        return rc;
    }
    const long node = options.node.value_or(caller->node);
    if (node < 1 || node > 255) {
        why = path + ": node " + std::to_string(node) + " is not from 1 to 255";
        return TK_EDROPFILE;
    }
    caller->line = line.line;
    start.drop.caller = *caller;
    start.drop.com_port = line.com_port;
    start.drop.node = static_cast<std::uint8_t>(node);
    start.drop.log_file = kit_log_path(path);
    start.ports = line.ports;
    start.line_name = describe_line(line, environment);
    if (line.line != DropLineKind::local) {
        const std::uint16_t port = static_cast<std::uint16_t>(line.com_port - 1);
        const std::optional<std::string> setting =
            platform::lookup_with(line.ports)("FOSSIL_PORT" + std::to_string(port));
        const int descriptor = setting ? platform::read_line_setting(*setting, port).descriptor : -1;
        // Standard input and output are the programs' own already.
        start.line_descriptor = descriptor > 2 ? descriptor : -1;
    }
    return TK_OK;
}

int start_kit_session(KitSession& session, const KitStart& start, std::string& why) {
    session.line_descriptor = start.line_descriptor;
    init_text_helpers(session.text);
    kit_init(session);
    if (start.remoteaccess) {
        try {
            door_start(session);
        } catch (const platform::ProgramEnd& end) {
            // As the door ends after such a start: the exit path undoes what
            // was set up (and gives a record that was read back).
            const bool record_read = session.session.record_read;
            try {
                exit_handler(session, end);
            } catch (const platform::ProgramEnd&) {}
            why = record_read ? "EXITINFO.BBS: the caller's line did not open (FOSSIL_PORT" +
                                    std::to_string(session.session.com_port - 1) + ")"
                              : "EXITINFO.BBS: the RemoteAccess start-up found no usable BBS or record";
            return record_read ? TK_ELINE : TK_EDROPFILE;
        }
    } else {
        try {
            if (!drop_file_start(session, start.drop)) {
                why = "cannot open the caller's line " + start.line_name;
                return TK_ELINE;
            }
        } catch (const platform::ProgramEnd& end) {
            // The caller was gone before the door could greet them: the
            // session is there, and ended.
            session.started = true;
            session.name = cp437_to_utf8(session.exitinfo.get(exitinfo::user_name).view());
            end_kit_session(session, end);
            return TK_OK;
        }
    }
    session.started = true;
    session.name = cp437_to_utf8(session.exitinfo.get(exitinfo::user_name).view());
    session.alias = cp437_to_utf8(session.exitinfo.get(exitinfo::handle).view());
    session.location = cp437_to_utf8(session.exitinfo.get(exitinfo::location).view());
    refresh_user(session);
    return TK_OK;
}

int kit_open(KitSession& session, const KitOptions& options, std::string& why) {
    KitStart start;
    if (const int rc = prepare_kit_start(options, platform::environment_setting, start, why); rc != TK_OK) return rc;
    return start_kit_session(session, start, why);
}

void end_kit_session(KitSession& session, const platform::ProgramEnd& end) {
    if (session.ended) return;
    session.ended = true;
    session.end = end;
    if (session.hooks.hangup != nullptr) session.hooks.hangup(session.handle, session.hooks.hangup_data);
}

int kit_close(KitSession& session, int exit_code) {
    if (!session.started) return exit_code;
    session.started = false;
    const platform::ProgramEnd end = session.ended ? session.end : platform::ProgramEnd{exit_code};
    try {
        exit_handler(session, end);
    } catch (const platform::ProgramEnd& inside) {
        // An end asked for inside the exit path ends it at once.
        platform::sysop_terminal_close(session.platform);
        return inside.exit_code;
    }
    // The sysop keeps the last screen readable after curses ends.
    platform::sysop_terminal_close(session.platform);
    if (!session.ended) return exit_code;
    // A record that could not go back ends with 0, so that the BBS goes on.
    return session.session.write_back_failed ? 0 : session.end.exit_code;
}

}  // namespace tamix::kit
