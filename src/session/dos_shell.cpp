#include "session/dos_shell.h"

#include <algorithm>
#include <iterator>
#include <utility>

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
#include "session/hot_keys.h"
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

// Codes that put in a value (possibly empty), as against those that only
// switch something or stand for nothing.
bool value_code(char code) { return std::string_view("BCFGLNPRT").find(code) != std::string_view::npos; }

bool is_argument_blank(char ch) { return ch == ' ' || ch == '\t'; }

// What the door still watches while a program runs: the watchers are
// served, the sysop's keys are read (unless the program is the sysop's own
// shell, which has the sysop's terminal), and the caller's line is watched:
// for its carrier when the door kept it, for its hang-up when the door
// still holds its descriptor for the program. Alt-H hangs up; other keys
// mean nothing to a door that is not waiting for one and are dropped.
class RunWatch final : public platform::ProgramWatch {
public:
    RunWatch(DoorSession& session, bool sysop_keys, bool line_kept)
        : session_(session), sysop_keys_(sysop_keys), line_kept_(line_kept) {}

    bool run_must_end() override {
        platform::sysop_terminal_draw_changes(session_.platform);
        platform::Keyboard* keyboard = session_.platform.keyboard;
        while (sysop_keys_ && keyboard != nullptr && keyboard->key_waiting()) {
            const platform::PcKey key = keyboard->read_key();
            if (key.extended() && key.scan == hot_key::ALT_H) {
                sysop_hung_up_ = true;
                return true;
            }
        }
        if (session_.serial.local_session) return false;
        if (line_kept_) return !fossil_carrier(session_.serial, session_.platform);
        return fossil_released_line_hung_up(session_.serial, session_.platform);
    }
    bool sysop_hung_up() const { return sysop_hung_up_; }

private:
    DoorSession& session_;
    bool sysop_keys_;
    bool line_kept_;
    bool sysop_hung_up_ = false;
};

}  // namespace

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

ExpandedCommand expand_command_codes(DoorSession& session, std::string_view command_line) {
    ExpandedCommand expanded;
    // The sysop's text is split before anything is put in: a value with
    // blanks, TABs or leading dashes stays inside the word it was asked for.
    const ProgramCall words = split_command_line(command_line);
    auto expand_word = [&](std::string_view word, std::string& out) {
        bool has_value = false;
        // A code in a word's last position has no letter after it and is left.
        for (std::size_t i = 0; i < word.size(); ++i) {
            Replacement replacement;
            if (word[i] == '*' && i + 1 < word.size() &&
                code_replacement(session, upcase_char(word[i + 1]), replacement, expanded)) {
                // Caller data put in is never expanded again.
                out += replacement.view();
                has_value = has_value || value_code(upcase_char(word[i + 1]));
                ++i;
            } else {
                out += word[i];
            }
        }
        return !out.empty() || has_value;
    };
    // A word the codes leave empty (*H, *M ...) is no word: the next one may
    // be the program, as when the blanks alone had been there. The line is
    // cut where it would pass 255 characters, one blank between words.
    std::vector<std::string> kept;
    std::size_t used = 0;
    for (std::size_t n = 0; n <= words.arguments.size(); ++n) {
        std::string out;
        if (!expand_word(n == 0 ? std::string_view(words.program) : words.arguments[n - 1], out)) continue;
        const std::size_t blank = kept.empty() ? 0 : 1;
        if (used + blank >= Text::capacity) break;
        out.resize(std::min(out.size(), Text::capacity - used - blank));
        used += blank + out.size();
        kept.push_back(std::move(out));
    }
    if (!kept.empty()) {
        expanded.call.program = std::move(kept.front());
        expanded.call.arguments.assign(std::make_move_iterator(kept.begin() + 1), std::make_move_iterator(kept.end()));
    }
    return expanded;
}

void run_external(DoorSession& session, std::string_view command_line) {
    run_external(session, command_line, ProgramTerminal::inherited);
}

void run_external(DoorSession& session, std::string_view command_line, ProgramTerminal terminal) {
    // The sysop's own program goes to the sysop's terminal or nowhere, never
    // to the door's standard input and output, which may be the caller's line.
    if (terminal == ProgramTerminal::sysop && platform::sysop_terminal_descriptor(session.platform) < 0) return;
    run_program_call(session, expand_command_codes(session, command_line), terminal);
}

platform::ProgramResult run_program_call(DoorSession& session, const ExpandedCommand& expanded,
                                         ProgramTerminal terminal, int caller_line) {
    // Asked for before the terminal is handed over; for the caller's
    // programs the caller's line or the door's own streams (-1).
    const int program_terminal =
        terminal == ProgramTerminal::sysop ? platform::sysop_terminal_descriptor(session.platform) : caller_line;
    platform::ProgramResult result;
    if (terminal == ProgramTerminal::sysop && program_terminal < 0) return result;
    auto& s = session.session;

    const bool was_frozen = freeze_session_clock(session);
    // Only the RemoteAccess host hands the record over in EXITINFO.BBS; a
    // door started from another drop file writes none.
    if (s.host_kind == HOST_REMOTEACCESS) write_back_record(session);
    show_status_page(session, STATUS_PAGE_OFF);

    const std::string directory = platform::dos_current_directory();
    if (!platform::dos_change_directory(s.initial_directory))
        platform::raise_runtime_error(platform::RTE_PATH_NOT_FOUND);
    const ProgramCall& call = expanded.call;
    write_useron(session);

    // Whatever the caller should still see goes out before the line is let go.
    platform::stream_flush(session.output);
    if (!expanded.keep_port) fossil_release_for_program(session.serial, session.platform);

    // A DOS door also had to shrink its memory block and hand interrupt
    // vectors back around the program; a POSIX process has neither to give.

    // Only the sysop's own shell gets the sysop's terminal, handed back in
    // its normal mode; for any other program the door keeps drawing it and
    // reading the sysop's keys.
    const bool sysop_program = terminal == ProgramTerminal::sysop;
    if (sysop_program) {
        platform::sysop_terminal_suspend(session.platform);
    } else {
        platform::sysop_terminal_refresh(session.platform);
    }
    RunWatch watch(session, !sysop_program, expanded.keep_port);
    if (session.platform.process != nullptr && !call.program.empty()) {
        // What the program ends with, or why it did not start, does not
        // change what the door does next; the caller is told.
        result = session.platform.process->run_program(call.program, call.arguments, program_terminal, &watch);
    }
    if (sysop_program) platform::sysop_terminal_resume(session.platform);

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
    // The sysop hung up while the program ran: now that the door has the
    // line back, as the key does at any other time.
    if (watch.sysop_hung_up()) hang_up(session);
    return result;
}

}  // namespace tamix
