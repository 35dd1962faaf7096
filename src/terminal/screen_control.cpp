#include "terminal/screen_control.h"

#include <array>
#include <string>
#include <string_view>

#include "terminal/door_device.h"
#include "terminal/screen_region.h"
#include "terminal/terminal_session.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// The local console's operations used here.
platform::Console& local(TerminalSession& session) { return *session.platform.console; }
// The console's attribute is the session's console_attr; both are set so that
// a console not yet bound to the session agrees as well.
std::uint8_t console_attr(TerminalSession& session) { return session.terminal.console_attr; }
void set_console_attr(TerminalSession& session, std::uint8_t attr) {
    session.terminal.console_attr = attr;
    local(session).set_attribute(attr);
}

void console_move(TerminalSession& session, int column, int row) { local(session).go_to(column, row); }
void console_clear_window(TerminalSession& session) { local(session).clear_window(); }
void console_clear_to_eol(TerminalSession& session) { local(session).clear_to_eol(); }

// What the caller's terminal needs for an operation the local console has
// already carried out goes out through the door device.
void send(TerminalSession& session, std::string_view bytes) { door_send_to_caller(session, bytes); }

bool remote_terminal(const TerminalSession& session) {
    return session.terminal.ansi_enabled || session.terminal.avatar_enabled;
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

bool status_line_shown(const TerminalSession& session) {
    return session.exitinfo.get(exitinfo::status_page) < STATUS_PAGE_OFF;
}

// A step of one cell costs two bytes, any other move four. The long form takes the row before the
// column, both as raw bytes: column 10, row 5 is 16 08 05 0A in hex.
std::string avatar_cursor_move(int from_column, int from_row, int column, int row) {
    if (column == from_column && row == from_row + 1) return "\x16\x04";
    if (column == from_column && row == from_row - 1) return "\x16\x03";
    if (row == from_row && column == from_column + 1) return "\x16\x06";
    if (row == from_row && column == from_column - 1) return "\x16\x05";
    std::string s = "\x16\x08";
    s += static_cast<char>(row);
    s += static_cast<char>(column);
    return s;
}

// A plain terminal's fallback: ordinary characters through the output path,
// so that both cursors move.
void write_out(TerminalSession& session, std::string_view text) { door_write_text(session, text); }

}  // namespace

// Bits 0-2 of an attribute are the foreground, 3 bright, 4-6 the background, 7 blink. From 0x0B to
// 0x03 bright has to go off, so the result is ESC[0;36m: the reset also loses the foreground,
// which is sent again. The two attributes must differ, since equal ones give ESC[m, which is
// itself a reset.
std::string ansi_colour_change(std::uint8_t from, std::uint8_t to) {
    const int fg = to & 7;
    const int bg = (to >> 4) & 7;
    const bool bright = (to & 0x08) != 0;
    const bool blink = (to & 0x80) != 0;
    bool fg_changed = fg != (from & 7);
    bool bg_changed = bg != ((from >> 4) & 7);
    bool bright_changed = bright != ((from & 0x08) != 0);
    bool blink_changed = blink != ((from & 0x80) != 0);
    const int fg_ansi = colour_map[fg];
    const int bg_ansi = colour_map[bg];

    std::string params;
    if ((bright_changed && !bright) || (blink_changed && !blink)) {
        // Only a reset turns bright or blink off; everything not at its reset
        // value has to be set again after it.
        params = "0;";
        fg_changed = fg_ansi != 7;
        bg_changed = bg_ansi != 0;
        bright_changed = bright;
        blink_changed = blink;
    }
    if (bright_changed && bright) params += "1;";
    if (blink_changed && blink) params += "5;";
    if (fg_changed) {
        params += '3';
        params += static_cast<char>('0' + fg_ansi);
        params += ';';
    }
    if (bg_changed) {
        params += '4';
        params += static_cast<char>('0' + bg_ansi);
        params += ';';
    }
    // A semicolon left at the end would add an empty parameter, which counts as 0 and resets the
    // colours just set.
    if (!params.empty()) params.pop_back();
    return "\x1b[" + params + "m";
}

// On equal length the earlier candidate wins.
std::string ansi_cursor_move(int from_column, int from_row, int column, int row) {
    // The absolute form fits every target and is the one to beat. From column 10 to 12 in row 5 it
    // is ESC[5;12H, seven bytes, and loses to ESC[2C with four.
    std::string best = "\x1b[";
    append_number(best, row);
    best += ';';
    append_number(best, column);
    best += 'H';
    const auto consider = [&best](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    // A parameter left out of H counts as 1, so a 1 need not be sent.
    if (column == 1) consider("\x1b[" + std::to_string(row) + "H");
    if (row == 1) consider("\x1b[;" + std::to_string(column) + "H");
    if (column == 1 && row == 1) consider("\x1b[H");
    const int dx = column - from_column;
    const int dy = row - from_row;
    if (dx == 0) consider("\x1b[" + std::to_string(dy < 0 ? -dy : dy) + (dy < 0 ? "A" : "B"));
    if (dy == 0) consider("\x1b[" + std::to_string(dx < 0 ? -dx : dx) + (dx < 0 ? "D" : "C"));
    return best;
}

// Records the new colour as the caller's before anything is sent, so the returned bytes must be
// sent or remote_attr is wrong. With neither AVATAR nor ANSI the result is empty and remote_attr
// stays.
std::string caller_colour_change(TerminalState& t) {
    const std::uint8_t a = t.console_attr;
    const std::uint8_t r = t.remote_attr;
    std::string out;
    if (a == r) return out;
    if (t.avatar_enabled) {
        t.insert_mode = false;
        if ((a ^ r) == 0x80 && (a & 0x80) != 0) {
            out = "\x16\x02";
        } else {
            // ^V^A carries no blink bit and turns blink off, so ^V^B has to follow it. From 0x07
            // to 0x8E the bytes are 16 01 0E 16 02.
            out = "\x16\x01";
            out += static_cast<char>(a & 0x7F);
            if ((a & 0x80) != 0) out += "\x16\x02";
        }
    } else if (t.ansi_enabled) {
        out = ansi_colour_change(r, a);
    }
    if (t.avatar_enabled || t.ansi_enabled) t.remote_attr = a;
    return out;
}

void send_colour(TerminalSession& session) { send(session, caller_colour_change(session.terminal)); }

namespace {
// Changes made before the session starts are not lost: remote_attr stays behind, and the next
// change sends the whole difference.
void after_attribute_change(TerminalSession& session) {
    if (session.terminal.session_started && remote_terminal(session)) send_colour(session);
}
}  // namespace

// Replaces bright and blink along with the colour; only the background is kept. Values from 16 up
// mean blinking: 20 becomes 0x84.
void set_foreground(TerminalSession& session, std::uint8_t colour) {
    std::uint8_t v = colour;
    if (v >= 16) v = static_cast<std::uint8_t>((v & 0x0F) | 0x80);
    set_console_attr(session, static_cast<std::uint8_t>((console_attr(session) & 0x70) | v));
    after_attribute_change(session);
}

void set_background(TerminalSession& session, std::uint8_t colour) {
    set_console_attr(session, static_cast<std::uint8_t>((console_attr(session) & 0x8F) | ((colour & 7) << 4)));
    after_attribute_change(session);
}

void set_low_intensity(TerminalSession& session) {
    set_console_attr(session, static_cast<std::uint8_t>(console_attr(session) & ~0x08));
    after_attribute_change(session);
}

void set_high_intensity(TerminalSession& session) {
    set_console_attr(session, static_cast<std::uint8_t>(console_attr(session) | 0x08));
    after_attribute_change(session);
}

void move_cursor(TerminalSession& session, std::uint8_t column_in, std::uint8_t row_in) {
    if (!session.terminal.session_started) {
        console_move(session, column_in, row_in);
        return;
    }
    int column = column_in > 80 ? 80 : column_in;
    int row = row_in > 25 ? 25 : row_in;
    if (status_line_shown(session) && row > 23) row = 23;
    const int from_column = cursor_column(session);
    const int from_row = cursor_row(session);
    if (column == from_column && row == from_row) return;

    TerminalState& t = session.terminal;
    if (t.avatar_enabled) {
        t.insert_mode = false;
        send(session, avatar_cursor_move(from_column, from_row, column, row));
        console_move(session, column, row);
    } else if (t.ansi_enabled) {
        send(session, ansi_cursor_move(from_column, from_row, column, row));
        console_move(session, column, row);
    } else {
        // A plain terminal is moved with ordinary characters on both screens,
        // the line ends in one write and the spaces or backspaces in another.
        // Each runs at most the distance it started with, so a write that
        // does not move the cursor (output stopped by a stop key, a target
        // outside the window) goes no further.
        if (from_row < row) {
            std::string ends;
            for (int i = from_row; i < row; ++i) ends += "\r\n";
            write_out(session, ends);
        }
        const int at = cursor_column(session);
        if (at < column) write_out(session, std::string(static_cast<std::size_t>(column - at), ' '));
        if (at > column) write_out(session, std::string(static_cast<std::size_t>(at - column), '\b'));
    }
}

void clear_screen(TerminalSession& session) {
    if (!session.terminal.session_started) {
        console_clear_window(session);
        return;
    }
    write_out(session, {});
    write_out(session, ":\b \b");
    TerminalState& t = session.terminal;
    set_console_attr(session, 3);
    // Set directly, without caller_colour_change, because the AVATAR and ANSI strings below carry
    // colour 3 themselves.
    t.remote_attr = 3;
    console_clear_window(session);
    if (t.avatar_enabled) {
        t.insert_mode = false;
        send(session, "\x16\x01\x03\x0c");
    } else if (t.ansi_enabled) {
        // ESC[2J need not move the cursor, so ESC[H brings it home, where clearing the window put
        // the local one.
        send(session, "\x1b[0;36m\x1b[2J\x1b[H");
    } else {
        // A plain terminal understands no colour code: the form feed alone.
        t.insert_mode = false;
        send(session, "\x0c");
    }
    // Runs last, when both screens have been cleared, and not at all before the session starts.
    call_hook(session.terminal.hooks.after_clear, session);
}

void clear_to_eol(TerminalSession& session) {
    console_clear_to_eol(session);
    if (!session.terminal.session_started) return;
    TerminalState& t = session.terminal;
    if (t.avatar_enabled) {
        t.insert_mode = false;
        send(session, "\x16\x07");
    } else if (t.ansi_enabled) {
        send(session, "\x1b[K");
    } else {
        const int at = cursor_column(session);
        if (at < 80) write_out(session, std::string(static_cast<std::size_t>(80 - at), ' '));
    }
}

void write_repeated(TerminalSession& session, std::uint8_t ch, std::uint8_t count) {
    const char c = static_cast<char>(ch);
    if (session.terminal.avatar_enabled && count >= 3) {
        const char sequence[3] = {25, c, static_cast<char>(count)};
        write_out(session, std::string_view(sequence, 3));
        return;
    }
    // The copies in one write: they take the whole path as written text,
    // with one input poll after them.
    if (count > 0) write_out(session, std::string(count, c));
}

}  // namespace tamix
