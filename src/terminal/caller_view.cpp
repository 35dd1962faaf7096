#include "terminal/caller_view.h"

#include <cstdint>
#include <optional>

#include "platform/control_bytes.h"
#include "platform/local/screen_memory.h"
#include "terminal/avatar_collector.h"
#include "terminal/screen_control.h"

namespace tamix {

namespace {

using platform::BEL;
using platform::BS;
using platform::CR;
using platform::LF;

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The byte a repaint sends for a cell: control bytes would act on the
// caller's terminal instead of showing, so they go as blanks.
char caller_char(std::uint8_t ch) { return ch < 32 || ch == 127 ? ' ' : static_cast<char>(ch); }

// ^Y c n for a terminal without AVATAR: the n characters. The console acts
// on BEL, BS, LF and CR and draws every other byte; one the caller's terminal
// would act on instead goes as a blank, so both cursors stay together.
std::string repeated_char(std::uint8_t ch, std::uint8_t count) {
    const bool console_acts = ch == BEL || ch == BS || ch == LF || ch == CR;
    return std::string(count, console_acts ? static_cast<char>(ch) : caller_char(ch));
}

// An AVATAR terminal: the sequence exactly as written; a form feed sets
// the colour first, as the local screen's clear does.
std::string for_avatar_caller(TerminalState& t, std::string_view seq) {
    std::string out;
    if (byte_at(seq, 0) == AVATAR_FORM_FEED) out = "\x16\x01\x03";
    out += seq;
    if (const std::optional<AvatarCommand> command = sequence_command(seq)) {
        switch (*command) {
        case AvatarCommand::set_attribute:
        case AvatarCommand::blink_on:
        case AvatarCommand::clear_area:
        case AvatarCommand::fill_area: t.remote_attr = t.console_attr; break;
        default: break;
        }
    } else if (byte_at(seq, 0) == AVATAR_FORM_FEED) {
        t.remote_attr = 3;
    }
    return out;
}

// An ANSI terminal; (column, row) is the local cursor before the sequence.
std::string for_ansi_caller(TerminalState& t, platform::Console& c, std::string_view seq, const CellArea& area,
                            int column, int row) {
    if (byte_at(seq, 0) == AVATAR_FORM_FEED) {
        t.remote_attr = 3;
        return "\x1b[0;36m\x1b[2J\x1b[H";
    }
    if (byte_at(seq, 0) == AVATAR_REPEAT) return repeated_char(byte_at(seq, 1), byte_at(seq, 2));
    const std::optional<AvatarCommand> command = sequence_command(seq);
    if (!command) return {};
    switch (*command) {
    case AvatarCommand::set_attribute:
    case AvatarCommand::blink_on: return caller_colour_change(t);
    case AvatarCommand::cursor_up:
    case AvatarCommand::cursor_down:
    case AvatarCommand::cursor_left:
    case AvatarCommand::cursor_right:
    case AvatarCommand::cursor_to:
        if (c.screen_column() == column && c.screen_row() == row) return {};
        return ansi_cursor_move(column, row, c.screen_column(), c.screen_row());
    case AvatarCommand::clear_to_eol:
        // The caller clears in its current colour, the console in console_attr.
        return caller_colour_change(t) + "\x1b[K";
    case AvatarCommand::scroll_up:
    case AvatarCommand::scroll_down:
    case AvatarCommand::clear_area:
    case AvatarCommand::fill_area:
    case AvatarCommand::delete_cell: return ansi_repaint(t, c, area);
    case AvatarCommand::insert_mode:  // the characters that follow are repainted
    case AvatarCommand::repeat_pattern: return {};
    }
    return {};
}

// A plain terminal: only what shows as characters.
std::string for_plain_caller(std::string_view seq) {
    if (byte_at(seq, 0) == AVATAR_FORM_FEED) return "\x0c";
    if (byte_at(seq, 0) == AVATAR_REPEAT) return repeated_char(byte_at(seq, 1), byte_at(seq, 2));
    return {};
}

}  // namespace

std::string avatar_for_caller(TerminalState& terminal, platform::Console& console, std::string_view sequence,
                              const CellArea& area, int column, int row) {
    if (terminal.avatar_enabled) return for_avatar_caller(terminal, sequence);
    if (terminal.ansi_enabled) return for_ansi_caller(terminal, console, sequence, area, column, row);
    return for_plain_caller(sequence);
}

std::string ansi_repaint(TerminalState& terminal, platform::Console& console, const CellArea& area) {
    if (area.empty()) return {};
    platform::ScreenMemory& screen = console.screen();
    std::string out;
    for (int r = area.top; r <= area.bottom; ++r) {
        out += "\x1b[";
        out += std::to_string(r);
        out += ';';
        out += std::to_string(area.left);
        out += 'H';
        const int right =
            r == platform::SCREEN_ROWS && area.right == platform::SCREEN_COLUMNS ? area.right - 1 : area.right;
        const std::uint8_t* cell = screen.cell(area.left - 1, r - 1);
        for (int i = 0; i <= right - area.left; ++i) {
            const std::uint8_t attr = cell[2 * i + 1];
            if (attr != terminal.remote_attr) {
                out += ansi_colour_change(terminal.remote_attr, attr);
                terminal.remote_attr = attr;
            }
            out += caller_char(cell[2 * i]);
        }
    }
    out += "\x1b[";
    out += std::to_string(console.screen_row());
    out += ';';
    out += std::to_string(console.screen_column());
    out += 'H';
    return out + caller_colour_change(terminal);
}

}  // namespace tamix
