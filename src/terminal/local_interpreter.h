// The local ANSI/AVATAR interpreter: carries complete AVATAR sequences and
// ANSI escape sequences out on the local console, so that the sysop's screen
// shows what the caller's terminal shows. Effects on the screen only:
// recognising AVATAR sequences is the collector's job, what the caller
// receives the caller view's, and the door device sends it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/local/console.h"
#include "terminal/terminal_state.h"

namespace tamix {

// What the interpreter acts on: the terminal's state (attributes, insert
// mode, the ANSI sequence in progress) and the console.
struct LocalScreen {
    TerminalState& terminal;
    platform::Console& console;
    int last_text_row;  // the last row area commands reach: 25, or 23 above a status line
};

// The cells of rows [top, bottom] and columns [left, right] (screen
// coordinates, from 1); empty when right < left.
struct CellArea {
    int left = 1, top = 1, right = 0, bottom = 0;
    bool empty() const { return left > right || top > bottom; }
};

// The cells a complete AVATAR sequence is about to change (the area
// commands, ^V^N), for a caller that has to be repainted; empty for the rest.
CellArea avatar_area(LocalScreen& screen, std::string_view sequence);

// The local effect of a complete AVATAR sequence (FF, ^Y, ^V...). A ^V^Y
// pattern has none here: it is written out through standard output.
void carry_out_avatar(LocalScreen& screen, std::string_view sequence);

// One character after expansion and sending: an ANSI sequence byte, or a
// character for the local console. In AVATAR insert mode a character moves
// the rest of its row: that row is returned, for an ANSI caller, which
// wrote the character over the old cell, to be repainted. Otherwise empty.
CellArea ansi_feed(LocalScreen& screen, std::uint8_t ch);

// ansi_feed for every character of text, in order, with runs of plain text
// written to the console in one piece. The repaint areas of insert mode are
// not returned: a caller that needs them feeds byte by byte.
void ansi_feed_text(LocalScreen& screen, std::string_view text);

// The AVATAR area commands on screen memory; `sequence` is the complete
// collected sequence, command bytes included.
// ^V^J / ^V^K: n, top, left, bottom, right.
void scroll_area(LocalScreen& screen, std::string_view sequence, bool up);
// ^V^M: attribute, character, lines, columns from the cursor.
void fill_area(LocalScreen& screen, std::string_view sequence);
// ^V^L: attribute, lines, columns from the cursor, blanks.
void clear_area(LocalScreen& screen, std::string_view sequence);
// ^V^N: the rest of the cursor row moves one cell left.
void delete_cell(LocalScreen& screen);
// Insert mode: the cursor row from the cursor on moves one cell right.
void insert_cell(LocalScreen& screen);

}  // namespace tamix
