#include "terminal/local_interpreter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/screen_memory.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "terminal/terminal_session.h"
#include "text/exitinfo_record.h"
#include "terminal/remote_control.h"

namespace tamix {

namespace {

constexpr std::uint8_t BEL = 7;
constexpr std::uint8_t BS = 8;
constexpr std::uint8_t TAB = 9;
constexpr std::uint8_t LF = 10;
constexpr std::uint8_t FF = 12;   // form feed
constexpr std::uint8_t CR = 13;
constexpr std::uint8_t SYN = 22;  // ^V: AVATAR command
constexpr std::uint8_t EM = 25;   // ^Y: AVATAR repeat
constexpr std::uint8_t ESC = 27;


std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

platform::Console& console(TerminalSession& session) { return *session.platform.console; }

// The last row fill_area and scroll_area may reach: 25, or 23 above a
// status line.
int last_text_row(TerminalSession& session) {
    return session.exitinfo.get(exitinfo::status_page) == STATUS_PAGE_OFF ? platform::SCREEN_ROWS
                                                                           : platform::SCREEN_ROWS - 2;
}

// ---- AVATAR: recognising a sequence -------------------------------------

enum class AvatarMatch : std::uint8_t {
    incomplete,     // keep collecting
    complete,       // carry it out and send it
    not_a_command,  // ^V and a byte that starts no command: ordinary text
    never_fits,     // a ^V^Y pattern too long for the collector: ordinary text
};

// The longest ^V^Y pattern whose whole sequence (22, 25, L, pattern, n)
// fits in the collector.
constexpr std::size_t MAX_PATTERN = Text::capacity - 4;

AvatarMatch match_avatar(std::string_view b) {
    const std::size_t n = b.size();
    switch (byte_at(b, 0)) {
    case FF: return AvatarMatch::complete;
    case EM: return n >= 3 ? AvatarMatch::complete : AvatarMatch::incomplete;
    default: break;  // SYN
    }
    if (n < 2) return AvatarMatch::incomplete;
    std::size_t length = 0;
    switch (byte_at(b, 1)) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 14: length = 2; break;
    case 1: length = 3; break;
    case 8: length = 4; break;
    case 12: length = 5; break;
    case 13: length = 6; break;
    case 10: case 11: length = 7; break;
    case 25:
        if (n < 3) return AvatarMatch::incomplete;
        if (byte_at(b, 2) > MAX_PATTERN) return AvatarMatch::never_fits;
        if (n == 3) return AvatarMatch::incomplete;
        length = byte_at(b, 2) + 4u;
        break;
    default: return AvatarMatch::not_a_command;
    }
    return n >= length ? AvatarMatch::complete : AvatarMatch::incomplete;
}

// ---- AVATAR: carrying a sequence out locally ----------------------------

// FF: attribute 3 and a cleared window.
void form_feed(TerminalSession& session) {
    session.terminal.console_attr = 3;
    console(session).clear_window();
}

// ^Y c n: n copies of c in one console write.
void repeat_char(TerminalSession& session, std::uint8_t ch, std::uint8_t count) {
    if (count == 0) return;
    char run[255];
    std::memset(run, ch, count);
    console(session).write(std::string_view(run, count));
}

// ^V^A a
void set_attribute(TerminalSession& session, std::uint8_t attr) {
    session.terminal.console_attr = static_cast<std::uint8_t>(attr & 0x7F);
}

// ^V^B
void set_blink(TerminalSession& session) {
    session.terminal.console_attr = static_cast<std::uint8_t>(session.terminal.console_attr | 0x80);
}

// ^V^C ^V^D ^V^E ^V^F, and ^V^H r c: moves outside the window are ignored
// by the console.
void cursor_by(TerminalSession& session, int columns, int rows) {
    platform::Console& c = console(session);
    c.go_to(c.cursor_column() + columns, c.cursor_row() + rows);
}

void cursor_to(TerminalSession& session, std::uint8_t row, std::uint8_t column) { console(session).go_to(column, row); }

// The local effect of a complete sequence. ^V^Y writes its pattern through
// standard output, which sends it as well.
void carry_out_avatar(TerminalSession& session, std::string_view seq) {
    TerminalState& t = session.terminal;
    if (byte_at(seq, 0) == FF) {
        form_feed(session);
        t.insert_mode = false;
        return;
    }
    if (byte_at(seq, 0) == EM) {
        repeat_char(session, byte_at(seq, 1), byte_at(seq, 2));
        return;
    }
    switch (byte_at(seq, 1)) {
    case 1: set_attribute(session, byte_at(seq, 2)); break;
    case 2: set_blink(session); break;
    case 3: cursor_by(session, 0, -1); break;
    case 4: cursor_by(session, 0, 1); break;
    case 5: cursor_by(session, -1, 0); break;
    case 6: cursor_by(session, 1, 0); break;
    case 7: console(session).clear_to_eol(); break;
    case 8: cursor_to(session, byte_at(seq, 2), byte_at(seq, 3)); break;
    case 9: t.insert_mode = true; return;
    case 10: scroll_area(session, seq, true); break;
    case 11: scroll_area(session, seq, false); break;
    case 12: clear_area(session, seq); break;
    case 13: fill_area(session, seq); break;
    case 14: delete_cell(session); break;
    case 25: repeat_pattern(session, seq); return;
    default: break;
    }
    t.insert_mode = false;
}

// The cells of rows [top, bottom] and columns [left, right] an area command
// may have changed (screen coordinates, from 1).
struct CellArea {
    int left, top, right, bottom;
};

// The cells fill_area and clear_area write: l rows of c cells from the
// cursor, never past column 80 nor into the status line.
CellArea fill_target(TerminalSession& session, int lines, int columns) {
    platform::Console& c = console(session);
    const int column = c.screen_column();
    const int row = c.screen_row();
    if (column + columns > platform::SCREEN_COLUMNS + 1) columns = platform::SCREEN_COLUMNS + 1 - column;
    const int limit = last_text_row(session);
    if (row + lines > limit + 1) lines = limit + 1 - row;
    return {column, row, column + columns - 1, row + lines - 1};
}

// The rectangle scroll_area works on: its parameters, zeros taken as 1 and
// cut to the screen (and above a status line), or the working window when
// the console would refuse them (top below bottom, left right of right).
CellArea scroll_target(TerminalSession& session, std::string_view sequence) {
    auto parameter = [&](std::size_t i) { return std::max<int>(byte_at(sequence, i), 1); };
    const int limit = last_text_row(session);
    const CellArea area{std::min(parameter(4), platform::SCREEN_COLUMNS), std::min(parameter(3), limit),
                        std::min(parameter(6), platform::SCREEN_COLUMNS), std::min(parameter(5), limit)};
    if (area.left <= area.right && area.top <= area.bottom) return area;
    const platform::ConsoleWindow w = console(session).window();
    return {w.left, w.top, w.right, w.bottom};
}

// Fills the cells of `area` with ch in attribute attr, straight into screen
// memory; the cursor stays.
void fill_cells(TerminalSession& session, std::uint8_t attr, std::uint8_t ch, const CellArea& area) {
    session.terminal.console_attr = attr;
    platform::ScreenMemory& screen = console(session).screen();
    for (int r = area.top; r <= area.bottom; ++r) {
        std::uint8_t* cell = screen.cell(area.left - 1, r - 1);
        for (int i = 0; i <= area.right - area.left; ++i) {
            cell[2 * i] = ch;
            cell[2 * i + 1] = attr;
        }
        screen.mark_dirty(r - 1);
    }
}

// ---- AVATAR: what the caller receives ------------------------------------
//
// A sequence has been carried out locally; the caller's terminal is brought
// to the same state in its own language. An AVATAR terminal gets the bytes
// as written, an ANSI terminal ANSI that gives the same screen, and a plain
// terminal only the characters the sequence shows.

// The byte a repaint sends for a cell: control bytes would act on the
// caller's terminal instead of showing, so they go as blanks.
char caller_char(std::uint8_t ch) { return ch < 32 || ch == 127 ? ' ' : static_cast<char>(ch); }

// Sends an ANSI caller the cells of `area` as the local screen holds them,
// each row from its first column, colours as they change; then its cursor
// and colour are put back where the local ones are. The last cell of row 25
// is left out: a terminal that wraps at once would scroll.
void repaint_for_ansi_caller(TerminalSession& session, const CellArea& area) {
    if (area.left > area.right || area.top > area.bottom) return;
    platform::Console& c = console(session);
    platform::ScreenMemory& screen = c.screen();
    TerminalState& t = session.terminal;
    std::string out;
    for (int r = area.top; r <= area.bottom; ++r) {
        out += "\x1b[";
        out += std::to_string(r);
        out += ';';
        out += std::to_string(area.left);
        out += 'H';
        const int right = r == platform::SCREEN_ROWS && area.right == platform::SCREEN_COLUMNS ? area.right - 1
                                                                                                : area.right;
        const std::uint8_t* cell = screen.cell(area.left - 1, r - 1);
        for (int i = 0; i <= right - area.left; ++i) {
            const std::uint8_t attr = cell[2 * i + 1];
            if (attr != t.remote_attr) {
                out += ansi_colour_change(t.remote_attr, attr);
                t.remote_attr = attr;
            }
            out += caller_char(cell[2 * i]);
        }
    }
    out += "\x1b[";
    out += std::to_string(c.screen_row());
    out += ';';
    out += std::to_string(c.screen_column());
    out += 'H';
    fossil_send_string(session.serial, session.platform.fossil, out);
    send_colour(session);
}

// ^Y c n for a terminal without AVATAR: the n characters. The console acts
// on BEL, BS, LF and CR and draws every other byte; one the caller's terminal
// would act on instead goes as a blank, so both cursors stay together.
void send_repeated_char(TerminalSession& session, std::uint8_t ch, std::uint8_t count) {
    const bool console_acts = ch == BEL || ch == BS || ch == LF || ch == CR;
    char run[64];
    std::memset(run, console_acts ? static_cast<char>(ch) : caller_char(ch), sizeof run);
    for (int left = count; left > 0; left -= static_cast<int>(sizeof run))
        fossil_send_string(session.serial, session.platform.fossil, std::string_view(run, std::min<std::size_t>(left, sizeof run)));
}

// An AVATAR terminal: the sequence exactly as written; a form feed sets
// the colour first, as the local screen's clear does.
void send_avatar_to_avatar_caller(TerminalSession& session, std::string_view seq) {
    TerminalState& t = session.terminal;
    if (byte_at(seq, 0) == FF) fossil_send_string(session.serial, session.platform.fossil, "\x16\x01\x03");
    fossil_send_string(session.serial, session.platform.fossil, seq);
    if (byte_at(seq, 0) == SYN) {
        switch (byte_at(seq, 1)) {
        case 1: case 2: case 12: case 13: t.remote_attr = t.console_attr; break;
        default: break;
        }
    } else if (byte_at(seq, 0) == FF) {
        t.remote_attr = 3;
    }
}

// An ANSI terminal; (column, row) is the local cursor before the sequence.
void send_avatar_to_ansi_caller(TerminalSession& session, std::string_view seq, const CellArea& area, int column,
                                int row) {
    TerminalState& t = session.terminal;
    platform::Console& c = console(session);
    if (byte_at(seq, 0) == FF) {
        fossil_send_string(session.serial, session.platform.fossil, "\x1b[0;36m\x1b[2J\x1b[H");
        t.remote_attr = 3;
        return;
    }
    if (byte_at(seq, 0) == EM) {
        send_repeated_char(session, byte_at(seq, 1), byte_at(seq, 2));
        return;
    }
    switch (byte_at(seq, 1)) {
    case 1: case 2: send_colour(session); break;
    case 3: case 4: case 5: case 6: case 8:
        if (c.screen_column() != column || c.screen_row() != row)
            fossil_send_string(session.serial, session.platform.fossil, ansi_cursor_move(column, row, c.screen_column(), c.screen_row()));
        break;
    case 7:
        // The caller clears in its current colour, the console in console_attr.
        send_colour(session);
        fossil_send_string(session.serial, session.platform.fossil, "\x1b[K");
        break;
    case 10: case 11: case 12: case 13: case 14: repaint_for_ansi_caller(session, area); break;
    default: break;  // ^V^I: the characters that follow are repainted
    }
}

// A plain terminal: only what shows as characters.
void send_avatar_to_plain_caller(TerminalSession& session, std::string_view seq) {
    if (byte_at(seq, 0) == FF) fossil_send_string(session.serial, session.platform.fossil, "\x0c");
    if (byte_at(seq, 0) == EM) send_repeated_char(session, byte_at(seq, 1), byte_at(seq, 2));
}

// The rectangle a sequence is about to change, for a repaint.
CellArea area_of(TerminalSession& session, std::string_view seq) {
    if (byte_at(seq, 0) != SYN) return {1, 1, 0, 0};
    platform::Console& c = console(session);
    switch (byte_at(seq, 1)) {
    case 10: case 11: return scroll_target(session, seq);
    case 12: return fill_target(session, byte_at(seq, 3), byte_at(seq, 4));
    case 13: return fill_target(session, byte_at(seq, 4), byte_at(seq, 5));
    case 14: return {c.screen_column(), c.screen_row(), platform::SCREEN_COLUMNS, c.screen_row()};
    default: return {1, 1, 0, 0};
    }
}

// A complete sequence: carried out locally, then passed to the caller.
void run_avatar(TerminalSession& session, std::string_view seq) {
    const TerminalState& t = session.terminal;
    platform::Console& c = console(session);
    const int column = c.screen_column();
    const int row = c.screen_row();
    const CellArea area = area_of(session, seq);
    carry_out_avatar(session, seq);
    // ^V^Y has reached the caller as its written-out pattern.
    if (byte_at(seq, 0) == SYN && byte_at(seq, 1) == EM) return;
    if (t.avatar_enabled)
        send_avatar_to_avatar_caller(session, seq);
    else if (t.ansi_enabled)
        send_avatar_to_ansi_caller(session, seq, area, column, row);
    else
        send_avatar_to_plain_caller(session, seq);
}

// ---- ANSI ---------------------------------------------------------------

// A character outside any sequence.
void show_char(TerminalSession& session, std::uint8_t ch) {
    const TerminalState& t = session.terminal;
    if (!t.insert_mode || ch == BEL || ch == BS || ch == TAB || ch == LF || ch == CR) {
        console(session).write_char(ch);
        return;
    }
    platform::Console& c = console(session);
    const int column = c.screen_column();
    const int row = c.screen_row();
    insert_cell(session);
    c.write_char(ch);
    // An ANSI caller wrote ch (and what follows it in the same piece of
    // text) over the old cells: its row is repainted from ch on.
    if (t.ansi_enabled && !t.avatar_enabled)
        repaint_for_ansi_caller(session, {column, row, platform::SCREEN_COLUMNS, row});
}

// A digit of the current parameter; false when it would pass 255, which ends
// the sequence.
bool add_digit(AnsiState& a, std::uint8_t digit) {
    if (a.param_index == 0) a.param_index = 1;
    if (a.param_index > ANSI_MAX_PARAMS) return true;  // beyond the table: ignored
    const std::uint8_t p = a.params[a.param_index];
    if (p > 25 || (p == 25 && digit > 5)) return false;
    a.params[a.param_index] = static_cast<std::uint8_t>(p * 10 + digit);
    return true;
}

void next_parameter(AnsiState& a) {
    if (a.param_index == 0) a.param_index = 1;
    if (a.param_index <= ANSI_MAX_PARAMS) ++a.param_index;
}

// The count of A, B, C and D: 1 without a parameter, 128..255 as negative.
int signed_count(const AnsiState& a) {
    if (a.param_index == 0) return 1;
    return static_cast<std::int8_t>(a.params[1]);
}

int line_count(const AnsiState& a) { return a.param_index == 0 ? 1 : a.params[1]; }

// ESC [ ... m
void set_graphic_rendition(TerminalSession& session) {
    AnsiState& a = session.terminal.ansi_state;
    platform::Console& c = console(session);
    const std::uint8_t remote = session.terminal.remote_attr;
    if (a.param_index == 0) a.param_index = 1;
    const int last = std::min<int>(a.param_index, ANSI_MAX_PARAMS);
    for (int i = 1; i <= last; ++i) {
        const std::uint8_t v = a.params[i];
        switch (v) {
        case 0:
            c.set_foreground(7);
            c.set_background(0);
            c.low_intensity();
            break;
        case 1: c.high_intensity(); break;
        case 2: case 22: c.low_intensity(); break;
        case 4: c.set_foreground(1); break;
        case 5: c.set_attribute(static_cast<std::uint8_t>(c.attribute() | 0x80)); break;
        case 7:
            c.set_foreground(0);
            c.set_background(7);
            break;
        case 8:
            c.set_foreground(0);
            c.set_background(0);
            break;
        case 24: c.set_foreground(7); break;
        case 25: c.set_foreground(static_cast<std::uint8_t>(remote & 0x0F)); break;
        case 27:
            c.set_foreground(7);
            c.set_background(0);
            break;
        default:
            if (v >= 30 && v <= 37)
                c.set_foreground(static_cast<std::uint8_t>((c.attribute() & 0x88) + colour_map[v - 30]));
            else if (v >= 40 && v <= 47)
                c.set_background(colour_map[v - 40]);
            break;
        }
    }
    // The caller's terminal has had this sequence too.
    session.terminal.remote_attr = session.terminal.console_attr;
}

// The final character of ESC [ ... : carry the command out, if it is one.
void run_ansi_command(TerminalSession& session, std::uint8_t final) {
    AnsiState& a = session.terminal.ansi_state;
    platform::Console& c = console(session);
    const int column = c.cursor_column();
    const int row = c.cursor_row();
    switch (final) {
    case 'H': case 'f':  // cursor position
        c.go_to(a.params[2] == 0 ? 1 : a.params[2], a.params[1] == 0 ? 1 : a.params[1]);
        break;
    case 'A': {  // cursor up
        const int n = signed_count(a);
        if (n < row) c.go_to(column, row - n);
        break;
    }
    case 'B': c.go_to(column, row + signed_count(a)); break;  // cursor down
    case 'C': c.go_to(column + signed_count(a), row); break;  // cursor right
    case 'D': {  // cursor left
        const int n = signed_count(a);
        if (n < column) c.go_to(column - n, row);
        break;
    }
    case 'J':  // erase display: only "all" is carried out
        if (a.param_index >= 1 && a.params[1] == 2) c.clear_window();
        break;
    case 'K': c.clear_to_eol(); break;
    case 'L': case 'M': {  // insert / delete lines
        const platform::ConsoleWindow w = c.window();
        const int n = std::min(line_count(a), w.bottom - w.top + 1);
        for (int i = 0; i < n; ++i) final == 'L' ? c.insert_line() : c.delete_line();
        break;
    }
    case 's':
        a.saved_column = static_cast<std::uint8_t>(column);
        a.saved_row = static_cast<std::uint8_t>(row);
        break;
    case 'u':
        if (a.saved_column != 0 && a.saved_row != 0) c.go_to(a.saved_column, a.saved_row);
        break;
    case 'm': set_graphic_rendition(session); break;
    default: break;  // not carried out locally
    }
}

}  // namespace

bool avatar_passes_through(const TerminalSession& session, std::uint8_t ch) {
    return session.terminal.avatar_buffer.empty() && ch != FF && ch != SYN && ch != EM;
}

Text avatar_feed(TerminalSession& session, std::uint8_t ch) {
    Text& buffer = session.terminal.avatar_buffer;
    if (avatar_passes_through(session, ch)) {
        Text one;
        one += static_cast<char>(ch);
        return one;
    }
    buffer += static_cast<char>(ch);
    switch (match_avatar(buffer)) {
    case AvatarMatch::incomplete: return {};
    case AvatarMatch::not_a_command:
    case AvatarMatch::never_fits: {
        Text text = buffer;
        buffer.clear();
        return text;
    }
    case AvatarMatch::complete: break;
    }
    if (session.terminal.repeating_pattern && byte_at(buffer, 0) == SYN && byte_at(buffer, 1) == EM) {
        // A pattern inside a pattern would multiply the output without
        // bound: passed on unexecuted.
        Text text = buffer;
        buffer.clear();
        return text;
    }
    // Taken out first: carrying it out may write through the door device,
    // which collects again.
    const Text seq = buffer;
    buffer.clear();
    run_avatar(session, seq);
    return {};
}

void ansi_feed(TerminalSession& session, std::uint8_t ch) {
    AnsiState& a = session.terminal.ansi_state;
    if (ch == ESC) {
        // Never shown; restarts a sequence in progress.
        a.phase = AnsiPhase::in_escape;
        return;
    }
    switch (a.phase) {
    case AnsiPhase::text: show_char(session, ch); return;
    case AnsiPhase::in_escape:
        if (ch == '[') break;
        // ESC and a byte other than "[": no control sequence; both dropped.
        a.phase = AnsiPhase::text;
        return;
    case AnsiPhase::in_sequence:
        if (ch >= '0' && ch <= '9') {
            if (!add_digit(a, static_cast<std::uint8_t>(ch - '0'))) a.phase = AnsiPhase::text;
            return;
        }
        if (ch == ';') {
            next_parameter(a);
            return;
        }
        if (ch == '[') break;
        a.phase = AnsiPhase::text;
        run_ansi_command(session, ch);
        return;
    }
    // "[": a new sequence with no parameters. Only the parameters the last
    // sequence reached can be set; the ones beyond it are still 0.
    a.phase = AnsiPhase::in_sequence;
    const int used = std::min<int>(a.param_index, ANSI_MAX_PARAMS);
    if (used > 0) std::memset(a.params + 1, 0, static_cast<std::size_t>(used));
    a.param_index = 0;
}

void ansi_feed_text(TerminalSession& session, std::string_view text) {
    TerminalState& t = session.terminal;
    AnsiState& a = t.ansi_state;
    while (!text.empty()) {
        if (a.phase == AnsiPhase::text && !t.insert_mode) {
            const std::size_t run = std::min(text.find(static_cast<char>(ESC)), text.size());
            if (run > 0) {
                console(session).write(text.substr(0, run));
                text.remove_prefix(run);
                continue;
            }
        } else if (a.phase == AnsiPhase::in_sequence) {
            // The parameters of a sequence in one loop, as ansi_feed takes
            // them; the byte that ends them goes to ansi_feed.
            std::size_t k = 0;
            for (; k < text.size(); ++k) {
                const std::uint8_t ch = byte_at(text, k);
                if (ch == ';') {
                    next_parameter(a);
                } else if (ch >= '0' && ch <= '9') {
                    if (!add_digit(a, static_cast<std::uint8_t>(ch - '0'))) {
                        a.phase = AnsiPhase::text;
                        ++k;
                        break;
                    }
                } else {
                    break;
                }
            }
            if (k > 0) {
                text.remove_prefix(k);
                continue;
            }
        }
        ansi_feed(session, byte_at(text, 0));
        text.remove_prefix(1);
    }
}

void scroll_area(TerminalSession& session, std::string_view sequence, bool up) {
    const int lines = byte_at(sequence, 2);
    const CellArea area = scroll_target(session, sequence);

    platform::Console& c = console(session);
    const platform::ConsoleWindow window = c.window();
    const int column = c.cursor_column();
    const int row = c.cursor_row();

    c.set_window(area.left, area.top, area.right, area.bottom);
    const int height = area.bottom - area.top + 1;
    if (lines == 0) c.clear_window();
    c.go_to(1, up ? height : 1);
    // More lines than the area holds leave it blank, as exactly that many do.
    for (int i = 0; i < std::min(lines, height); ++i) {
        if (up)
            c.write("\r\n");
        else
            c.insert_line();
    }
    c.set_window(window.left, window.top, window.right, window.bottom);
    c.go_to(column, row);
}

void fill_area(TerminalSession& session, std::string_view sequence) {
    fill_cells(session, byte_at(sequence, 2), byte_at(sequence, 3),
               fill_target(session, byte_at(sequence, 4), byte_at(sequence, 5)));
}

void clear_area(TerminalSession& session, std::string_view sequence) {
    fill_cells(session, static_cast<std::uint8_t>(byte_at(sequence, 2) & 0x7F), ' ',
               fill_target(session, byte_at(sequence, 3), byte_at(sequence, 4)));
}

void delete_cell(TerminalSession& session) {
    platform::Console& c = console(session);
    const int column = c.screen_column();
    std::uint8_t* row = c.screen().cell(0, c.screen_row() - 1);
    std::memmove(row + (column - 1) * 2, row + column * 2, static_cast<std::size_t>(platform::SCREEN_COLUMNS - column) * 2);
    row[(platform::SCREEN_COLUMNS - 1) * 2] = ' ';
    row[(platform::SCREEN_COLUMNS - 1) * 2 + 1] = session.terminal.remote_attr;
    c.screen().mark_dirty(c.screen_row() - 1);
}

void insert_cell(TerminalSession& session) {
    platform::Console& c = console(session);
    const int column = c.screen_column();
    std::uint8_t* row = c.screen().cell(0, c.screen_row() - 1);
    std::memmove(row + column * 2, row + (column - 1) * 2, static_cast<std::size_t>(platform::SCREEN_COLUMNS - column) * 2);
    c.screen().mark_dirty(c.screen_row() - 1);
}

void repeat_pattern(TerminalSession& session, std::string_view sequence) {
    session.terminal.avatar_buffer.clear();
    // A private copy: the nested writes collect into the AVATAR buffer again.
    const std::size_t length = byte_at(sequence, 2);
    const Text pattern(sequence.substr(3, length));
    const std::uint8_t count = byte_at(sequence, 3 + length);
    session.terminal.repeating_pattern = true;
    for (int i = 0; i < count; ++i) platform::stream_write(session.output, pattern.view());
    session.terminal.repeating_pattern = false;
}

}  // namespace tamix
