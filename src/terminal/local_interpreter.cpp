#include "terminal/local_interpreter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/control_bytes.h"
#include "platform/local/console.h"
#include "platform/local/screen_memory.h"
#include "terminal/avatar_collector.h"
#include "terminal/screen_control.h"

namespace tamix {

namespace {

using platform::BEL;
using platform::BS;
using platform::CR;
using platform::ESC;
using platform::LF;
using platform::TAB;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

platform::Console& console(LocalScreen& screen) { return screen.console; }

int last_text_row(const LocalScreen& screen) { return screen.last_text_row; }

// ---- AVATAR: carrying a sequence out locally ----------------------------

// FF: attribute 3 and a cleared window.
void form_feed(LocalScreen& local) {
    local.terminal.console_attr = 3;
    console(local).clear_window();
}

// ^Y c n: n copies of c in one console write.
void repeat_char(LocalScreen& local, std::uint8_t ch, std::uint8_t count) {
    if (count == 0) return;
    char run[255];
    std::memset(run, ch, count);
    console(local).write(std::string_view(run, count));
}

// ^V^A a
void set_attribute(LocalScreen& local, std::uint8_t attr) {
    local.terminal.console_attr = static_cast<std::uint8_t>(attr & 0x7F);
}

// ^V^B
void set_blink(LocalScreen& local) {
    local.terminal.console_attr = static_cast<std::uint8_t>(local.terminal.console_attr | 0x80);
}

// ^V^C ^V^D ^V^E ^V^F, and ^V^H r c: moves outside the window are ignored
// by the console.
void cursor_by(LocalScreen& local, int columns, int rows) {
    platform::Console& c = console(local);
    c.go_to(c.cursor_column() + columns, c.cursor_row() + rows);
}

void cursor_to(LocalScreen& local, std::uint8_t row, std::uint8_t column) { console(local).go_to(column, row); }

// The cells fill_area and clear_area write: l rows of c cells from the
// cursor, never past column 80 nor into the status line.
CellArea fill_target(LocalScreen& local, int lines, int columns) {
    platform::Console& c = console(local);
    const int column = c.screen_column();
    const int row = c.screen_row();
    if (column + columns > platform::SCREEN_COLUMNS + 1) columns = platform::SCREEN_COLUMNS + 1 - column;
    const int limit = last_text_row(local);
    if (row + lines > limit + 1) lines = limit + 1 - row;
    return {column, row, column + columns - 1, row + lines - 1};
}

// The rectangle scroll_area works on: its parameters, zeros taken as 1 and
// cut to the screen (and above a status line), or the working window when
// the console would refuse them (top below bottom, left right of right).
CellArea scroll_target(LocalScreen& local, std::string_view sequence) {
    auto parameter = [&](std::size_t i) { return std::max<int>(byte_at(sequence, i), 1); };
    const int limit = last_text_row(local);
    const CellArea area{std::min(parameter(4), platform::SCREEN_COLUMNS), std::min(parameter(3), limit),
                        std::min(parameter(6), platform::SCREEN_COLUMNS), std::min(parameter(5), limit)};
    if (area.left <= area.right && area.top <= area.bottom) return area;
    const platform::ConsoleWindow w = console(local).window();
    return {w.left, w.top, w.right, w.bottom};
}

// Fills the cells of `area` with ch in attribute attr, straight into screen
// memory; the cursor stays.
void fill_cells(LocalScreen& local, std::uint8_t attr, std::uint8_t ch, const CellArea& area) {
    local.terminal.console_attr = attr;
    platform::ScreenMemory& screen = console(local).screen();
    for (int r = area.top; r <= area.bottom; ++r) {
        std::uint8_t* cell = screen.cell(area.left - 1, r - 1);
        for (int i = 0; i <= area.right - area.left; ++i) {
            cell[2 * i] = ch;
            cell[2 * i + 1] = attr;
        }
        screen.mark_dirty(r - 1);
    }
}

// ---- ANSI ---------------------------------------------------------------

// A character outside any sequence. In insert mode the row from ch on has
// moved: that is the area returned.
CellArea show_char(LocalScreen& local, std::uint8_t ch) {
    const TerminalState& t = local.terminal;
    if (!t.insert_mode || ch == BEL || ch == BS || ch == TAB || ch == LF || ch == CR) {
        console(local).write_char(ch);
        return {};
    }
    platform::Console& c = console(local);
    const int column = c.screen_column();
    const int row = c.screen_row();
    insert_cell(local);
    c.write_char(ch);
    return {column, row, platform::SCREEN_COLUMNS, row};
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
void set_graphic_rendition(LocalScreen& local) {
    AnsiState& a = local.terminal.ansi_state;
    platform::Console& c = console(local);
    const std::uint8_t remote = local.terminal.remote_attr;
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
        case 2:
        case 22: c.low_intensity(); break;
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
    local.terminal.remote_attr = local.terminal.console_attr;
}

// The final character of ESC [ ... : carry the command out, if it is one.
void run_ansi_command(LocalScreen& local, std::uint8_t final) {
    AnsiState& a = local.terminal.ansi_state;
    platform::Console& c = console(local);
    const int column = c.cursor_column();
    const int row = c.cursor_row();
    switch (final) {
    case 'H':
    case 'f':  // cursor position
        c.go_to(a.params[2] == 0 ? 1 : a.params[2], a.params[1] == 0 ? 1 : a.params[1]);
        break;
    case 'A': {  // cursor up
        const int n = signed_count(a);
        if (n < row) c.go_to(column, row - n);
        break;
    }
    case 'B': c.go_to(column, row + signed_count(a)); break;  // cursor down
    case 'C': c.go_to(column + signed_count(a), row); break;  // cursor right
    case 'D': {                                               // cursor left
        const int n = signed_count(a);
        if (n < column) c.go_to(column - n, row);
        break;
    }
    case 'J':  // erase display: only "all" is carried out
        if (a.param_index >= 1 && a.params[1] == 2) c.clear_window();
        break;
    case 'K': c.clear_to_eol(); break;
    case 'L':
    case 'M': {  // insert / delete lines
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
    case 'm': set_graphic_rendition(local); break;
    default: break;  // not carried out locally
    }
}

}  // namespace

CellArea avatar_area(LocalScreen& local, std::string_view seq) {
    const std::optional<AvatarCommand> command = sequence_command(seq);
    if (!command) return {};
    platform::Console& c = console(local);
    switch (*command) {
    case AvatarCommand::scroll_up:
    case AvatarCommand::scroll_down: return scroll_target(local, seq);
    case AvatarCommand::clear_area: return fill_target(local, byte_at(seq, 3), byte_at(seq, 4));
    case AvatarCommand::fill_area: return fill_target(local, byte_at(seq, 4), byte_at(seq, 5));
    case AvatarCommand::delete_cell:
        return {c.screen_column(), c.screen_row(), platform::SCREEN_COLUMNS, c.screen_row()};
    default: return {};
    }
}

void carry_out_avatar(LocalScreen& local, std::string_view seq) {
    TerminalState& t = local.terminal;
    if (byte_at(seq, 0) == AVATAR_FORM_FEED) {
        form_feed(local);
        t.insert_mode = false;
        return;
    }
    if (byte_at(seq, 0) == AVATAR_REPEAT) {
        repeat_char(local, byte_at(seq, 1), byte_at(seq, 2));
        return;
    }
    const std::optional<AvatarCommand> command = sequence_command(seq);
    if (!command) return;
    switch (*command) {
    case AvatarCommand::set_attribute: set_attribute(local, byte_at(seq, 2)); break;
    case AvatarCommand::blink_on: set_blink(local); break;
    case AvatarCommand::cursor_up: cursor_by(local, 0, -1); break;
    case AvatarCommand::cursor_down: cursor_by(local, 0, 1); break;
    case AvatarCommand::cursor_left: cursor_by(local, -1, 0); break;
    case AvatarCommand::cursor_right: cursor_by(local, 1, 0); break;
    case AvatarCommand::clear_to_eol: console(local).clear_to_eol(); break;
    case AvatarCommand::cursor_to: cursor_to(local, byte_at(seq, 2), byte_at(seq, 3)); break;
    case AvatarCommand::insert_mode: t.insert_mode = true; return;
    case AvatarCommand::scroll_up: scroll_area(local, seq, true); break;
    case AvatarCommand::scroll_down: scroll_area(local, seq, false); break;
    case AvatarCommand::clear_area: clear_area(local, seq); break;
    case AvatarCommand::fill_area: fill_area(local, seq); break;
    case AvatarCommand::delete_cell: delete_cell(local); break;
    case AvatarCommand::repeat_pattern: return;  // written out through standard output by the door device
    }
    t.insert_mode = false;
}

CellArea ansi_feed(LocalScreen& local, std::uint8_t ch) {
    AnsiState& a = local.terminal.ansi_state;
    if (ch == ESC) {
        // Never shown; restarts a sequence in progress.
        a.phase = AnsiPhase::in_escape;
        return {};
    }
    switch (a.phase) {
    case AnsiPhase::text: return show_char(local, ch);
    case AnsiPhase::in_escape:
        if (ch == '[') break;
        // ESC and a byte other than "[": no control sequence; both dropped.
        a.phase = AnsiPhase::text;
        return {};
    case AnsiPhase::in_sequence:
        if (ch >= '0' && ch <= '9') {
            if (!add_digit(a, static_cast<std::uint8_t>(ch - '0'))) a.phase = AnsiPhase::text;
            return {};
        }
        if (ch == ';') {
            next_parameter(a);
            return {};
        }
        if (ch == '[') break;
        a.phase = AnsiPhase::text;
        run_ansi_command(local, ch);
        return {};
    }
    // "[": a new sequence with no parameters. Only the parameters the last
    // sequence reached can be set; the ones beyond it are still 0.
    a.phase = AnsiPhase::in_sequence;
    const int used = std::min<int>(a.param_index, ANSI_MAX_PARAMS);
    if (used > 0) std::memset(a.params + 1, 0, static_cast<std::size_t>(used));
    a.param_index = 0;
    return {};
}

void ansi_feed_text(LocalScreen& local, std::string_view text) {
    TerminalState& t = local.terminal;
    AnsiState& a = t.ansi_state;
    while (!text.empty()) {
        if (a.phase == AnsiPhase::text && !t.insert_mode) {
            const std::size_t run = std::min(text.find(static_cast<char>(ESC)), text.size());
            if (run > 0) {
                console(local).write(text.substr(0, run));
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
        ansi_feed(local, byte_at(text, 0));
        text.remove_prefix(1);
    }
}

void scroll_area(LocalScreen& local, std::string_view sequence, bool up) {
    const int lines = byte_at(sequence, 2);
    const CellArea area = scroll_target(local, sequence);

    platform::Console& c = console(local);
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

void fill_area(LocalScreen& local, std::string_view sequence) {
    fill_cells(local, byte_at(sequence, 2), byte_at(sequence, 3),
               fill_target(local, byte_at(sequence, 4), byte_at(sequence, 5)));
}

void clear_area(LocalScreen& local, std::string_view sequence) {
    fill_cells(local, static_cast<std::uint8_t>(byte_at(sequence, 2) & 0x7F), ' ',
               fill_target(local, byte_at(sequence, 3), byte_at(sequence, 4)));
}

void delete_cell(LocalScreen& local) {
    platform::Console& c = console(local);
    const int column = c.screen_column();
    std::uint8_t* row = c.screen().cell(0, c.screen_row() - 1);
    std::memmove(row + (column - 1) * 2, row + column * 2,
                 static_cast<std::size_t>(platform::SCREEN_COLUMNS - column) * 2);
    row[(platform::SCREEN_COLUMNS - 1) * 2] = ' ';
    row[(platform::SCREEN_COLUMNS - 1) * 2 + 1] = local.terminal.remote_attr;
    c.screen().mark_dirty(c.screen_row() - 1);
}

void insert_cell(LocalScreen& local) {
    platform::Console& c = console(local);
    const int column = c.screen_column();
    std::uint8_t* row = c.screen().cell(0, c.screen_row() - 1);
    std::memmove(row + column * 2, row + (column - 1) * 2,
                 static_cast<std::size_t>(platform::SCREEN_COLUMNS - column) * 2);
    c.screen().mark_dirty(c.screen_row() - 1);
}

}  // namespace tamix
