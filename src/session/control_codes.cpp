#include "session/control_codes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/input_poll.h"
#include "platform/dos_file.h"
#include "serial/fossil_port.h"
#include "session/display_file.h"
#include "session/door_session.h"
#include "session/dos_shell.h"
#include "session/session_start.h"
#include "terminal/door_device.h"
#include "terminal/screen_region.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

constexpr char BACK_QUOTE = '`';
constexpr char CODE_F = 6;
constexpr char CODE_K = 11;
constexpr std::uint8_t SHARED_READ = platform::OPEN_READ | platform::SHARE_DENY_WRITE;

// The bytes that start or are a code when nothing is being collected.
constexpr std::array<bool, 256> acting_bytes() {
    std::array<bool, 256> acts{};
    for (const unsigned char b : {'`', '\x01', '\x06', '\x07', '\x0b', '\x0c', '\x17', '\x18', '\x1a'}) acts[b] = true;
    return acts;
}

// ---- Back-quote codes -------------------------------------------------------

bool relative(std::string_view number) { return !number.empty() && (number[0] == '+' || number[0] == '-'); }

// The number of a code where a byte is needed: its low 8 bits.
std::uint8_t code_byte(std::string_view args) { return static_cast<std::uint8_t>(text_to_long(args)); }

// `X (a column) or `Y (a row): relative to the cursor's with "+" or "-",
// else taken as it is, 0 included.
CursorAxis single_axis(std::string_view args) { return relative(args) ? CursorAxis::relative : CursorAxis::absolute; }
// `G: column "," row, each relative on its own and at least 1; without the
// comma the code has no row and does nothing.
void code_go_to(std::string_view args, OutputEvents& out) {
    const std::size_t comma = args.find(',');
    if (comma == std::string_view::npos) return;
    const std::string_view xs = args.substr(0, comma);
    const std::string_view ys = args.substr(comma + 1);
    const auto axis = [](std::string_view n) { return relative(n) ? CursorAxis::relative : CursorAxis::at_least_one; };
    out.add_cursor(axis(xs), text_to_long(xs), axis(ys), text_to_long(ys));
}

// `D: character "," count; without the comma there is no count and the code
// does nothing.
void code_repeat(std::string_view args, OutputEvents& out) {
    const std::size_t comma = args.find(',');
    if (comma == std::string_view::npos) return;
    const auto ch = static_cast<std::uint8_t>(text_to_long(args.substr(0, comma)));
    const std::int32_t count = text_to_long(args.substr(comma + 1));
    out.add_repeat(ch, static_cast<std::uint8_t>(count < 0 ? 0 : count > 255 ? 255 : count));
}

// A complete back-quote code; body is the letter and its arguments.
void carry_out_code(std::string_view body, OutputEvents& out) {
    if (body.empty()) return;
    const std::string_view args = body.substr(1);
    switch (upcase_char(body[0])) {
    case 'A': out.add_colour(ColourOp::full_if_coloured, code_byte(args)); break;
    case 'B': out.add_colour(ColourOp::background, code_byte(args)); break;
    case 'C': break;  // centring is done by the door device for the whole write
    case 'D': code_repeat(args, out); break;
    case 'E': out.add(OutputOp::clear_to_eol); break;
    case 'F': out.add_colour(ColourOp::foreground, code_byte(args)); break;
    case 'G': code_go_to(args, out); break;
    case 'H': out.add_colour(ColourOp::high_intensity); break;
    case 'L': out.add_colour(ColourOp::low_intensity); break;
    case 'S': out.add(OutputOp::clear_screen); break;
    case 'X': out.add_cursor(single_axis(args), text_to_long(args), CursorAxis::keep, 0); break;
    case 'Y': out.add_cursor(CursorAxis::keep, 0, single_axis(args), text_to_long(args)); break;
    default: break;
    }
}

// The collections the character being written belongs to: the door's own,
// or those of text from callers on other nodes.
ControlCodeState& codes_of(DoorSession& session) {
    return session.terminal.untrusted_text ? session.display.untrusted_codes : session.display.codes;
}
const ControlCodeState& codes_of(const DoorSession& session) {
    return session.terminal.untrusted_text ? session.display.untrusted_codes : session.display.codes;
}

// One character for the back-quote machine.
void back_quote_step(DoorSession& session, char c, OutputEvents& out) {
    auto& code = codes_of(session).code_text;
    const char u = upcase_char(c);
    if (!back_quote_argument_char(u) && !back_quote_code_letter(u) && c != BACK_QUOTE) {
        // Not part of a code: what was collected is shown as it was typed.
        out.add_text(code.view());
        out.add_char(c);
        code.clear();
        return;
    }
    code.append(c);  // beyond the capacity the character is dropped
    const bool broken = code.size() == 2 ? !back_quote_code_letter(upcase_char(code[1]))
                                         : code.size() > 2 && !back_quote_argument_char(upcase_char(last_char(code)));
    if (broken) {
        out.add_text(code.view() == "``" ? std::string_view("`") : code.view());
        code.clear();
        return;
    }
    if (c != ':') return;
    // The code is complete; its text is released first, since carrying it
    // out may write (and so come back here) again.
    const std::string body(code.view().substr(1, code.size() - 2));
    code.clear();
    carry_out_code(body, out);
}

// ---- ^F and ^K fields -------------------------------------------------------

Text on_off(DoorSession& session, bool set) { return get_prompt(session.text, set ? 117 : 118); }

Text number_text(std::int64_t value) {
    if (value <= 0) return "0";
    return Text(std::to_string(value));
}

// downloads div (uploads + 1) in 64 bits, so no counter value overflows; a
// divisor of 0 (a counter of -1) gives 0.
Text ratio_text(std::int32_t dividend, std::int32_t counter) {
    const std::int64_t divisor = std::int64_t{counter} + 1;
    if (divisor == 0) return "0";
    return number_text(std::int64_t{dividend} / divisor);
}

Text date_text(DoorSession& session, std::string_view date) {
    return format_date(session.text, session.exitinfo.get(exitinfo::date_format), date, 0);
}

// The name of group `group` from FGROUPS.RA or MGROUPS.RA: the counted
// string at offset 2 of record group - 1. Anything missing gives "".
Text group_name(DoorSession& session, std::string_view file_name, std::uint16_t group) {
    constexpr std::size_t RECORD = 153;
    if (group == 0) return {};
    platform::DosFile file;
    if (!open_in_start_or_system(session, file, file_name, file_name, SHARED_READ)) return {};
    const std::uint32_t offset = static_cast<std::uint32_t>(group - 1) * RECORD;
    Text name;
    if (file.size() >= offset + RECORD) {
        char record[RECORD];
        file.seek(offset);
        if (file.read_some(record, RECORD) == RECORD) {
            const std::size_t length = static_cast<unsigned char>(record[2]);
            name = std::string_view(record + 3, length < RECORD - 3 ? length : RECORD - 3);
        }
    }
    file.close();
    return name;
}

std::string message_base_file(DoorSession& session, std::string_view name) {
    std::string path(add_backslash(session.system_config.config.get(config::msgbase_path)).view());
    path += name;
    return path;
}

// One of the three counters of MsgInfo.Bbs (offset 0, 2 or 4); "0" when it
// cannot be opened. A file shorter than its record is a run-time error.
Text message_info(DoorSession& session, std::size_t offset) {
    platform::DosFile file;
    if (file.open(message_base_file(session, "MsgInfo.Bbs"), SHARED_READ) != platform::DOS_OK) return "0";
    unsigned char record[6];
    file.read_exact(record, sizeof record);
    file.close();
    return long_to_text(record[offset] | (record[offset + 1] << 8));
}

// The number of 1016-byte user records in Users.Bbs; "0" when it cannot be opened.
Text user_count(DoorSession& session) {
    platform::DosFile file;
    if (file.open(message_base_file(session, "Users.Bbs"), SHARED_READ) != platform::DOS_OK) return "0";
    const std::uint32_t size = file.size();
    file.close();
    return number_text(size / 1016);
}

Text weekday_name(DoorSession& session) {
    return get_prompt(session.text, 251 + session.platform.clock->local_time().weekday);
}

Text f_code_text(DoorSession& session, char selector) {
    const ExitInfoRecord& r = session.exitinfo;
    const auto flags = [&r](std::size_t set) { return flags_to_text(r.data()[exitinfo::user_flags + set]); };
    const auto bit = [&session](std::uint8_t byte, int b) { return on_off(session, ((byte >> b) & 1) != 0); };
    const std::uint8_t attrs = r.get(exitinfo::attributes);
    const std::uint8_t attrs2 = r.get(exitinfo::attributes_2);
    switch (selector >= 'a' && selector <= 'z' ? static_cast<char>(selector - 'a' + 'A') : selector) {
    case 'A': return r.get(exitinfo::user_name);
    case 'B': return r.get(exitinfo::location);
    case 'C': return "Unknown";
    case 'D': return r.get(exitinfo::data_phone);
    case 'E': return r.get(exitinfo::voice_phone);
    case 'F': return date_text(session, r.get(exitinfo::last_date));
    case 'G': return r.get(exitinfo::last_time);
    case 'H': return flags(0);
    case 'I': return flags(1);
    case 'J': return flags(2);
    case 'K': return flags(3);
    case 'L': return long_to_text(r.get(exitinfo::netmail_credit));
    case 'M': return long_to_text(r.get(exitinfo::msgs_posted));
    case 'N': return long_to_text(r.get(exitinfo::high_read));
    case 'O': return long_to_text(r.get(exitinfo::security));
    case 'P': return long_to_text(r.get(exitinfo::times_called));
    case 'Q': return long_to_text(r.get(exitinfo::uploads));
    case 'R': return long_to_text(r.get(exitinfo::uploads_k));
    case 'S': return long_to_text(r.get(exitinfo::downloads));
    case 'T': return long_to_text(r.get(exitinfo::downloads_k));
    case 'U': return long_to_text(r.get(exitinfo::elapsed_today));
    case 'V': return long_to_text(r.get(exitinfo::screen_length));
    case 'W': {
        const Text name = r.get(exitinfo::user_name);
        return Text(name.view().substr(0, name.view().find(' ')));
    }
    case 'X': return bit(attrs, 3);
    case 'Y': return bit(attrs, 2);
    case 'Z': return bit(attrs, 1);
    case '0': return bit(attrs, 6);
    case '1': return bit(attrs, 7);
    case '2': return bit(attrs2, 0);
    case '3': return r.get(exitinfo::handle);
    case '4': return date_text(session, r.get(exitinfo::first_call_date));
    case '5': return date_text(session, r.get(exitinfo::birth_date));
    case '6': return date_text(session, r.get(exitinfo::extra_date));
    case '8': return bit(attrs2, 1);
    case ';': return bit(attrs2, 2);
    case '<': return get_prompt(session.text, 476 + r.get(exitinfo::date_format));
    case '=': return on_off(session, !r.get(exitinfo::forward_to).empty());
    case '>': {
        const Text forward = r.get(exitinfo::forward_to);
        return forward.empty() ? get_prompt(session.text, 489) : forward;
    }
    case '?': return ratio_text(r.get(exitinfo::downloads), r.get(exitinfo::uploads));
    case '@': return ratio_text(r.get(exitinfo::downloads_k), r.get(exitinfo::uploads_k));
    case '[': return long_to_text(r.get(exitinfo::download_limit));
    case '\\': return session.text.current_language.get(language_record::name);
    case ']': return r.get(exitinfo::comment);
    case '$': return r.get(exitinfo::address_line_1);
    case '%': return r.get(exitinfo::address_line_2);
    case '&': return r.get(exitinfo::address_line_3);
    case '\'': return get_prompt(session.text, 651 + r.get(exitinfo::sex));
    case '!': return Text(std::string(1, static_cast<char>(r.get(exitinfo::default_protocol))));
    case '(': return bit(attrs2, 7);
    case '#': return group_name(session, "FGROUPS.RA", r.get(exitinfo::file_group));
    case ')': return group_name(session, "MGROUPS.RA", r.get(exitinfo::msg_group));
    case '*': return long_to_text(r.get(exitinfo::file_group));
    case '+': return long_to_text(r.get(exitinfo::msg_group));
    default: return {};
    }
}

// The ^K selectors that stand for a text; the ones that act give "".
Text k_code_text(DoorSession& session, char selector) {
    const ExitInfoRecord& r = session.exitinfo;
    switch (upcase_char(selector)) {
    case '1': return long_to_text(r.get(exitinfo::msg_area));
    case '2': return long_to_text(r.get(exitinfo::file_area));
    case 'A': return long_to_text(r.get(exitinfo::system_call_count));
    case 'B': return r.get(exitinfo::last_caller);
    case 'C': return message_info(session, 4);
    case 'D': return message_info(session, 0);
    case 'E': return message_info(session, 2);
    case 'F': return long_to_text(r.get(exitinfo::display_counter));
    case 'G': return weekday_name(session);
    case 'H': return user_count(session);
    case 'I': return time_text(*session.platform.clock, false, false);
    case 'J': return date_text(session, today_text(*session.platform.clock));
    case 'M': return long_to_text(r.get(exitinfo::elapsed_today));
    case 'N': return "00";
    case 'O': return long_to_text(r.get(exitinfo::time_left));
    case 'P': return "00";
    case 'R': return long_to_text(r.get(exitinfo::baud_rate));
    case 'S': return Text(weekday_name(session).view().substr(0, 3));
    case 'V': return r.get(exitinfo::event_time);
    case 'W': return pad_left(long_to_text(session.console.node_number), 2, '0');
    default: return {};
    }
}

// A ^K code: the selectors that act, else the text of the selector.
void k_code(DoorSession& session, char selector, OutputEvents& out) {
    ControlCodeState& st = codes_of(session);
    switch (upcase_char(selector)) {
    case 'X':
        // Text from callers on other nodes never hangs up this node's caller.
        if (!session.terminal.untrusted_text) out.add_action(SessionAction::hang_up);
        return;
    case '[': st.hex_colour_text = "x"; return;
    case '\\': out.add(OutputOp::clear_to_eol); return;
    case ']': st.prompt_number_text = "x"; return;
    case '!': st.embedded_file_text = "x"; return;
    default: out.add_text(k_code_text(session, selector).view()); return;
    }
}

// ^K ! name |: a display file, inside a running display as a nested one. A
// display already nested DISPLAY_NESTING_LIMIT deep, or one whose top-level
// display has started NESTED_DISPLAY_BUDGET others, shows nothing more.
void show_embedded_file(DoorSession& session, std::string_view name) {
    DisplayState& d = session.display;
    if (!d.display_busy) {
        display_file(session, name, "sS", true);
        return;
    }
    if (d.display_depth >= DISPLAY_NESTING_LIMIT || d.nested_displays >= NESTED_DISPLAY_BUDGET) return;
    ++d.nested_displays;
    display_file(session, name, {}, d.display_paging);
}

// ^X command |: runs the command with the whole local screen kept aside.
void run_embedded_command(DoorSession& session, std::string_view command) {
    ScreenRegion saved = save_screen_region(session, 1, 1, 80, 25);
    session.platform.console->clear_window();
    run_external(session, command);
    restore_screen_region(session, saved);
}

// A character for a collection of the form "x" + text that ends with "|".
// True when the collection is complete; `text` then holds it without the "x".
template <std::size_t N>
bool collect_to_bar(CountedString<N>& collection, char c, std::string& text) {
    if (c != '|') {
        collection.append(c);
        return false;
    }
    text.assign(collection.view().substr(1));
    collection.clear();
    return true;
}

bool collecting(const DoorSession& session) {
    const ControlCodeState& st = codes_of(session);
    return !st.code_text.empty() || st.k_pending || st.f_pending || !st.hex_colour_text.empty() ||
           !st.prompt_number_text.empty() || !st.embedded_file_text.empty() || !st.embedded_command_text.empty();
}

// The session's part of the events: the waits, the hang-up, the files and
// the commands.
void act(DoorSession& session, SessionAction action, std::string_view argument) {
    switch (action) {
    case SessionAction::wait_for_enter: read_key_from(session, "\r"); break;
    case SessionAction::pause: wait_ms(session, 1000); break;
    case SessionAction::hang_up:
        if (!session.serial.local_session) fossil_lower_dtr(session.serial, session.platform);
        break;
    case SessionAction::show_file: show_embedded_file(session, argument); break;
    case SessionAction::run_command: run_embedded_command(session, argument); break;
    }
}

}  // namespace

void expand_output_char(DoorSession& session, std::uint8_t byte, OutputEvents& out) {
    ControlCodeState& st = codes_of(session);
    const char c = static_cast<char>(byte);

    if (c == BACK_QUOTE || !st.code_text.empty()) {
        back_quote_step(session, c, out);
        return;
    }

    // Text from callers on other nodes (the node messages) collects a file
    // name or a command as usual, but nothing is shown or run, so no caller
    // can have a file shown or a program started; nor does it hang up or
    // wait (^K X, ^A, ^W), also where a `D repeat or an AVATAR pattern makes
    // those bytes. Its collections are its own, so the door's text cannot
    // complete one; a display the sysop starts while such text waits is the
    // door's own text again.
    const bool from_callers = session.terminal.untrusted_text;
    std::string collected;
    if (!st.embedded_file_text.empty()) {
        if (collect_to_bar(st.embedded_file_text, c, collected) && !from_callers)
            out.add_action(SessionAction::show_file, collected);
        return;
    }
    if (!st.embedded_command_text.empty()) {
        if (collect_to_bar(st.embedded_command_text, c, collected) && !from_callers)
            out.add_action(SessionAction::run_command, collected);
        return;
    }
    if (!st.hex_colour_text.empty()) {
        st.hex_colour_text.append(upcase_char(c));
        if (st.hex_colour_text.size() == 3) {
            const std::uint8_t attr = hex_to_byte(st.hex_colour_text.view().substr(1));
            st.hex_colour_text.clear();
            out.add_colour(ColourOp::full, attr);
        }
        return;
    }
    if (!st.prompt_number_text.empty()) {
        st.prompt_number_text.append(upcase_char(c));
        if (st.prompt_number_text.size() < 4) return;
        const auto number = static_cast<std::uint16_t>(text_to_long(st.prompt_number_text.view().substr(1)));
        st.prompt_number_text.clear();
        out.add_text(get_prompt(session.text, number).view());
        return;
    }
    if (st.k_pending) {
        st.k_pending = false;
        k_code(session, c, out);
        return;
    }
    if (st.f_pending) {
        st.f_pending = false;
        out.add_text(f_code_text(session, c).view());
        return;
    }

    switch (byte) {
    case 1:  // ^A: wait for Enter
        if (!from_callers) out.add_action(SessionAction::wait_for_enter);
        return;
    case 6: st.f_pending = true; return;
    case 7: out.add(OutputOp::bell); return;  // ^G: the bell, to the caller only
    case 11: st.k_pending = true; return;
    case 12: out.add(OutputOp::clear_screen); return;
    case 23:  // ^W: a pause of a second
        if (!from_callers) out.add_action(SessionAction::pause);
        return;
    case 24:  // ^X: a command, where the BBS allows it
        if (session.system_config.config.get(config::allow_exec_code) != 0) st.embedded_command_text = "x";
        return;
    case 26: return;
    default: out.add_char(c); return;
    }
}

Text control_code_text(DoorSession& session, char code, char selector) {
    if (code == CODE_F) return f_code_text(session, selector);
    if (code == CODE_K) return k_code_text(session, selector);
    return {};
}

void install_control_codes(DoorSession& session) {
    ControlCodeHook hook;
    // The terminal knows its own part of the session; every one the program
    // runs is a door session.
    hook.expand = [](TerminalSession& s, char ch, OutputEvents& out) {
        expand_output_char(door_session(s), static_cast<std::uint8_t>(ch), out);
    };
    hook.act = [](TerminalSession& s, SessionAction action, std::string_view argument) {
        act(door_session(s), action, argument);
    };
    hook.code_text = [](TerminalSession& s, char code, char selector) {
        return control_code_text(door_session(s), code, selector);
    };
    hook.collecting = [](const TerminalSession& s) { return collecting(static_cast<const DoorSession&>(s)); };
    hook.acts_on = acting_bytes();
    hook.drop_untrusted = [](TerminalSession& s) {
        DoorSession& door = static_cast<DoorSession&>(s);
        door.display.untrusted_codes = ControlCodeState{};
    };
    install_control_code_hook(session, hook);
}

}  // namespace tamix
