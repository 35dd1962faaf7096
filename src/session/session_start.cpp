/*
 * Brings a door session from load to a cleared caller screen. kit_init must run first, since
 * reset_start_state builds paths from the directories it stores. door_start then resets the
 * session images, finds the host and, for RemoteAccess, reads the caller's record, whose speed and
 * name decide whether a serial line is opened. The output device, hooks and node watch go in after
 * that, because they work on the state gathered so far.
 */
#include "session/session_start.h"

#include "console/input_poll.h"
#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/caller_language.h"
#include "session/config_file.h"
#include "session/control_codes.h"
#include "session/door_session.h"
#include "session/drop_files.h"
#include "session/exitinfo_file.h"
#include "session/hot_keys.h"
#include "session/node_watch.h"
#include "terminal/door_device.h"
#include "terminal/screen_control.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

void kit_init(DoorSession& session) {
    auto& s = session.session;
    // The exit handler is run by the entry point at every end of the program.
    Text program(platform::dos_full_path(platform::dos_program_path()));
    // Outside a mapped drive the path is a POSIX one, ending its directory in "/".
    while (!program.empty() && last_char(program) != '\\' && last_char(program) != '/') {
        // Cuts the program's name but keeps the separator, so file names can be appended directly:
        // C:\DOORS\GAME.EXE becomes C:\DOORS\.
        program.set_length(program.size() - 1);
    }
    s.program_directory = program;
    s.initial_directory = platform::dos_current_directory();
    s.start_directory = add_backslash(s.initial_directory);

    // All hot-key slots empty, hot keys and idle counting on, time not frozen;
    // then the sysop's keys go into their slots.
    init_input_poll(session);
    install_hot_keys(session);

    // Entry 0 has no detect routine; detect_host handles this host itself and searches the table
    // from entry 1.
    s.host_table[0] = HostEntry{nullptr, nullptr, "RA v2.00"};
    s.com_port = 0;
    set_node_number(session, 1);
}

bool file_present(std::string_view file_name, std::string_view variable) {
    if (platform::dos_entry_exists(file_name)) return true;
    const auto dir = platform::get_environment(variable);
    return platform::dos_entry_exists(add_backslash(dir.value_or("")) + file_name);
}

ConfigSource config_source() {
    if (!file_present("Config.RA", "RA")) return ConfigSource::none;
    // The current directory wins when both places hold the file, the same order in which
    // file_present looks.
    return platform::dos_entry_exists("Config.RA") ? ConfigSource::current_directory : ConfigSource::ra_variable;
}

void detect_host(DoorSession& session) {
    auto& s = session.session;
    s.host_kind = HOST_NONE;
    // Where it lies is read_config's to find: one presence test is enough.
    if (file_present("Config.RA", "RA")) {
        s.host_kind = HOST_REMOTEACCESS;
        const auto ra = platform::get_environment("RA").value_or("");
        set_system_directory(session, ra.empty() ? Text() : add_backslash(ra));
        read_config(session);
    }
    if (s.host_kind == HOST_NONE && s.host_count > 0) {
        // host_count leaves out entry 0, and the second bound keeps the index inside the table: a
        // count of 7 still tries only entries 1 to 3. host_index stays on the entry that matched.
        for (std::int16_t i = 1; i <= s.host_count && i < HOST_TABLE_SIZE; ++i) {
            s.host_index = i;
            if (s.host_table[i].detect && s.host_table[i].detect(session)) {
                s.host_kind = HOST_OTHER;
                break;
            }
        }
    }
    if (s.host_kind == HOST_NONE) {
        s.host_index = 0;
        // config_read tells the two failures apart: a configuration was read but no host kind
        // resulted, or none was read at all.
        platform::stream_write_line(session.output, s.config_read ? " \xFE Incompatible Remote Access version"
                                                                  : " \xFE No BBS system detected, halting !");
        platform::end_program(0);
    }
}

bool open_in_start_or_system(DoorSession& session, platform::DosFile& file, std::string_view start_name,
                             std::string_view system_name, std::uint8_t open_mode) {
    // Any failure to open here, not just a missing file, leads to the second try.
    if (file.open(session.session.start_directory + start_name, open_mode) == platform::DOS_OK) return true;
    return file.open(session.console.system_directory + system_name, open_mode) == platform::DOS_OK;
}

bool caller_gets_line(DoorSession& session) {
    return session.exitinfo.get(exitinfo::baud_rate) != 0 && !session.exitinfo.get(exitinfo::user_name).empty();
}

void open_port(DoorSession& session) {
    if (session.serial.local_session || !caller_gets_line(session)) return;
    // com_port counts from 1 and the FOSSIL port from 0, so COM1 is passed as 0.
    fossil_set_port(session.serial, static_cast<std::uint16_t>(session.session.com_port - 1));
    fossil_init(session.serial, session.platform, session.output);
}

void reset_start_state(DoorSession& session) {
    auto& s = session.session;
    // Ctrl-Break has no meaning here: interrupts arrive as termination signals.
    s.config_read = false;
    s.record_read = false;
    unlock_status_line(session);

    s.exitinfo_path = platform::dos_full_path(s.start_directory + "EXITINFO.BBS");
    session.exitinfo.clear();
    session.system_config.config.clear();
    session.system_config.modem.clear();

    // These defaults must follow the clearing above, which would wipe them, and precede
    // detect_host, whose read_config call fills in the configuration.
    auto& cfg = session.system_config.config;
    cfg.set(config::log_file_name, s.program_directory + "........");
    cfg.set(config::status_bg, 7);
    cfg.set(config::status_hi_fg, 7);
    set_caller_terminal(session.terminal, true, session.terminal.avatar_enabled);
}

void install_line_wait_hook(DoorSession& session) {
    // The hook gets its session back through an untyped pointer, so the owner must be this
    // DoorSession and must outlive the hook's use.
    session.serial.line_wait_owner = &session;
    session.serial.line_wait_hook = [](void* owner) { serve_line_wait(*static_cast<DoorSession*>(owner)); };
}

void door_start(DoorSession& session) {
    auto& s = session.session;
    reset_start_state(session);
    detect_host(session);
    // Direct video and snow checking are properties of PC video adapters;
    // the local screen here is always drawn from screen memory.

    if (session.terminal.session_started) return;
    start_terminal_session(session.terminal);
    session.platform.console->clear_window();

    // For another host nothing is read here; its detect routine runs after the record was cleared,
    // so it can fill the record itself.
    if (s.host_kind == HOST_REMOTEACCESS) {
        read_record(session);
        read_dorinfo(session);
    }

    open_language(session);
    s.shell_enter_notice = Text("\r\n") + get_prompt(session.text, 72).view() + "\r\n";
    s.shell_return_notice = Text("\r\n") + get_prompt(session.text, 73).view() + "\r\n";

    // Must be set from the record before open_port, which tests it and opens nothing for a local
    // session.
    session.serial.local_session = session.exitinfo.get(exitinfo::baud_rate) == 0;
    open_port(session);
    install_door_device(session);
    install_control_codes(session);
    session_tick(session);
    show_status_page(session,
                     static_cast<std::uint8_t>(session.exitinfo.get(exitinfo::status_page) + STATUS_PAGE_REDRAW));
    set_time_hooks(session, default_time_hook, default_idle_hook);
    install_line_wait_hook(session);

    // Every open names its own sharing mode, so there is no default to reset.
    write_activity(session, "....................................");
    start_node_watch(session);
    detect_share(session);

    // Replaces the provisional terminal settings from reset_start_state with the caller's own,
    // before the clear below so that it is sent in the form chosen for this caller.
    set_caller_terminal(session.terminal, (session.exitinfo.get(exitinfo::attributes) & 0x08) != 0,
                        (session.exitinfo.get(exitinfo::attributes_2) & 0x02) != 0);
    clear_screen(session);
}

}  // namespace tamix
