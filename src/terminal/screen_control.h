// Colour, cursor and clear operations on both screens at once: the local
// console changes directly, the caller's terminal gets a sequence for its
// type (AVATAR before ANSI before plain text).
#pragma once

#include <cstdint>
#include <string>

namespace tamix {

struct TerminalSession;
struct TerminalState;

// PC colour k <-> ANSI colour number colour_map[k]; the table is its own inverse.
inline constexpr std::uint8_t colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI select-graphic-rendition sequence that takes a terminal from
// attribute `from` to attribute `to` (which differ).
std::string ansi_colour_change(std::uint8_t from, std::uint8_t to);
// The shortest ANSI sequence that moves a terminal's cursor from
// (from_column, from_row) to (column, row).
std::string ansi_cursor_move(int from_column, int from_row, int column, int row);

// The bytes that take the caller's terminal from remote_attr to console_attr
// (nothing for a plain terminal); remote_attr then follows.
std::string caller_colour_change(TerminalState& terminal);

// Sends the caller the change from remote_attr to console_attr.
void send_colour(TerminalSession& session);
// Console foreground := colour (16 and above: low four bits, blink set).
void set_foreground(TerminalSession& session, std::uint8_t colour);
void set_background(TerminalSession& session, std::uint8_t colour);
void set_low_intensity(TerminalSession& session);
void set_high_intensity(TerminalSession& session);

// Moves both cursors (columns and rows from 1), with the shortest sequence.
void move_cursor(TerminalSession& session, std::uint8_t column, std::uint8_t row);
// Clears both screens to attribute 3, then shows pending node messages.
void clear_screen(TerminalSession& session);
void clear_to_eol(TerminalSession& session);
// ch count times on both screens (an AVATAR repeat from 3 on).
void write_repeated(TerminalSession& session, std::uint8_t ch, std::uint8_t count);

}  // namespace tamix
