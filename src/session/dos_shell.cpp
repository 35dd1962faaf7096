#include "session/dos_shell.h"

#include "console/input_poll.h"
#include "console/status_line.h"
#include "platform/dos_path.h"
#include "platform/local/sysop_terminal.h"
#include "platform/process.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "session/drop_files.h"
#include "session/exitinfo_file.h"
#include "session/session_start.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

using Replacement = CountedString<40>;

// The text of one code letter (already upper-cased); false for a letter
// that is no code.
bool code_replacement(DoorSession& session, char code, Replacement& out, ExpandedCommand& expanded) {
    const ExitInfoRecord& r = session.exitinfo;
    const auto name = r.get(exitinfo::user_name);
    const std::size_t blank = name.view().find(' ');
    switch (code) {
    case '!':
    case '0':
    case '1':
    case 'A':
    case 'D':
    case 'M': out.clear(); return true;
    case '#':
        out.clear();
        expanded.keep_chat = false;
        return true;
    case 'H':
        out.clear();
        expanded.keep_port = true;
        return true;
    case 'B': out = long_to_text(r.get(exitinfo::baud_rate)); return true;
    case 'C': out = platform::command_interpreter(); return true;
    case 'F': out = blank == std::string_view::npos ? name.view() : name.view().substr(0, blank); return true;
    case 'G': out = session.terminal.ansi_enabled ? "1" : "0"; return true;
    case 'L': out = blank == std::string_view::npos ? name.view() : name.view().substr(blank + 1); return true;
    case 'N': out = long_to_text(session.console.node_number); return true;
    case 'P': out = long_to_text(session.session.com_port); return true;
    case 'R': out = long_to_text(r.get(exitinfo::user_record)); return true;
    case 'T': out = long_to_text(r.get(exitinfo::time_left)); return true;
    default: return false;
    }
}

bool is_argument_blank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

ExpandedCommand expand_command_codes(DoorSession& session, std::string_view command_line) {
    ExpandedCommand expanded;
    Text& command = expanded.command;
    command = command_line;
    // A code in the very last position has no letter after it and is left.
    std::size_t i = 0;
    while (i + 1 < command.size()) {
        Replacement replacement;
        if (command[i] != '*' || !code_replacement(session, upcase_char(command[i + 1]), replacement, expanded)) {
            ++i;
            continue;
        }
        Text rebuilt(command.view().substr(0, i));
        rebuilt += replacement.view();
        rebuilt += command.view().substr(i + 2);
        command = rebuilt;
        // Caller data put in is never expanded again.
        i += replacement.size();
    }
    return expanded;
}

ProgramCall split_command_line(std::string_view command) {
    ProgramCall call;
    std::size_t i = 0;
    auto next_word = [&](std::string& word) {
        while (i < command.size() && is_argument_blank(command[i])) ++i;
        const std::size_t start = i;
        while (i < command.size() && !is_argument_blank(command[i])) ++i;
        word.assign(command.substr(start, i - start));
        return !word.empty();
    };
    next_word(call.program);
    for (std::string word; next_word(word);) call.arguments.push_back(word);
    return call;
}

void run_external(DoorSession& session, std::string_view command_line) {
    run_external(session, command_line, ProgramTerminal::inherited);
}

void run_external(DoorSession& session, std::string_view command_line, ProgramTerminal terminal) {
    const ExpandedCommand expanded = expand_command_codes(session, command_line);
    auto& s = session.session;

    const bool was_frozen = freeze_session_clock(session);
    write_back_record(session);
    show_status_page(session, STATUS_PAGE_OFF);

    const std::string directory = platform::dos_current_directory();
    if (!platform::dos_change_directory(s.initial_directory))
        platform::raise_runtime_error(platform::RTE_PATH_NOT_FOUND);
    const ProgramCall call = split_command_line(expanded.command);
    write_useron(session);

    // Whatever the caller should still see goes out before the line is let go.
    platform::stream_flush(session.output);
    if (!expanded.keep_port) fossil_deinit(session.serial, session.platform);

    // A DOS door also had to shrink its memory block and hand interrupt
    // vectors back around the program; a POSIX process has neither to give.

    // The sysop's terminal is asked for before it is handed over; -1: none.
    const int program_terminal =
        terminal == ProgramTerminal::sysop ? platform::sysop_terminal_descriptor(session.platform) : -1;
    platform::sysop_terminal_suspend(session.platform);
    if (session.platform.process != nullptr && !call.program.empty()) {
        // What the program ends with, or why it did not start, does not
        // change what the door does next.
        session.platform.process->run_program(call.program, call.arguments, program_terminal);
    }
    platform::sysop_terminal_resume(session.platform);

    // With *H the line was never let go and stays exactly as it is.
    if (!expanded.keep_port) open_port(session);
    // The ticks of the whole run are taken while time is still frozen, so
    // neither the session minutes nor the inactivity count see them.
    count_ticks(session);
    restart_idle_count(session);

    if (!platform::dos_change_directory(directory)) platform::raise_runtime_error(platform::RTE_PATH_NOT_FOUND);
    read_record(session);
    if (!expanded.keep_chat) session.exitinfo.set(exitinfo::wants_chat, false);
    show_status_page(session,
                     static_cast<std::uint8_t>(session.exitinfo.get(exitinfo::status_page) + STATUS_PAGE_REDRAW));
    thaw_session_clock(session, was_frozen);
    write_useron(session);
}

}  // namespace tamix
