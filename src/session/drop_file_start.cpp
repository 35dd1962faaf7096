#include "session/drop_file_start.h"

#include "console/input_poll.h"
#include "console/status_line.h"
#include "serial/fossil_port.h"
#include "session/control_codes.h"
#include "session/door_session.h"
#include "session/node_watch.h"
#include "session/session_start.h"
#include "terminal/door_device.h"
#include "terminal/screen_control.h"

namespace tamix {

namespace {

constexpr std::int16_t DROP_FILE_HOST = 1;

const char* host_name(DropFileKind kind) {
    switch (kind) {
    case DropFileKind::door32_sys: return "DOOR32.SYS";
    case DropFileKind::door_sys: return "DOOR.SYS";
    case DropFileKind::dorinfo_def: return "DORINFO1.DEF";
    case DropFileKind::exitinfo_bbs: break;
    }
    return "Drop file";
}

Text notice(std::string_view text) { return Text("\r\n") + text + "\r\n"; }

}  // namespace

bool drop_file_start(DoorSession& session, const DropFileStart& start) {
    auto& s = session.session;
    reset_start_state(session);
    // The host is known from the drop file: no Config.RA is looked for, so
    // an RA variable or a Config.RA nearby changes nothing. Its end writes
    // nothing back (no exit procedure).
    s.host_table[DROP_FILE_HOST] = HostEntry{nullptr, nullptr, host_name(start.caller.kind)};
    s.host_count = DROP_FILE_HOST;
    s.host_index = DROP_FILE_HOST;
    s.host_kind = HOST_OTHER;
    set_log_file(session, start.log_file);
    if (session.terminal.session_started) return true;

    fill_record_from_drop_file(session.exitinfo, start.caller);
    ExitInfoRecord& r = session.exitinfo;
    // The caller's status page; a drop file names none.
    r.set(exitinfo::status_page, 1);
    s.com_port = start.com_port;
    set_node_number(session, start.node);

    session.serial.local_session = r.get(exitinfo::baud_rate) == 0;
    if (!session.serial.local_session && caller_gets_line(session)) {
        fossil_set_port(session.serial, static_cast<std::uint16_t>(s.com_port - 1));
        if (!fossil_try_init(session.serial, session.platform)) return false;
    }

    start_terminal_session(session.terminal);
    session.platform.console->clear_window();
    // There is no language file: the notices are the kit's own English.
    s.shell_enter_notice = notice(DROP_FILE_SHELL_ENTER);
    s.shell_return_notice = notice(DROP_FILE_SHELL_RETURN);

    install_door_device(session);
    install_control_codes(session);
    session_tick(session);
    show_status_page(session, static_cast<std::uint8_t>(r.get(exitinfo::status_page) + STATUS_PAGE_REDRAW));
    set_time_hooks(session, default_time_hook, default_idle_hook);
    install_line_wait_hook(session);
    // A headless node is published only where TAMIX_WATCH_DIR says: without
    // CONFIG.RA there is no node-file directory to put the socket in.
    if (watch_directory_set()) start_node_watch(session);

    set_caller_terminal(session.terminal, (r.get(exitinfo::attributes) & 0x08) != 0,
                        (r.get(exitinfo::attributes_2) & 0x02) != 0);
    clear_screen(session);
    return true;
}

}  // namespace tamix
