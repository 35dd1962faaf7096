// The local ANSI/AVATAR interpreter: makes the local screen show what the
// caller's terminal shows. avatar_feed sits in front of the output path and
// collects AVATAR sequences, carries them out locally and passes them to the
// caller in its terminal's language (AVATAR as written, ANSI that gives the
// same screen, or for a plain terminal only the characters shown); ansi_feed
// sits at its end and interprets ANSI escape sequences, writing all other
// characters to the local console.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/counted_string.h"

namespace tamix {

struct TerminalSession;

// The text to pass on for ch: ch itself, nothing (a sequence is being
// collected or was complete, carried out and sent), or an unrecognised
// two-byte ^V start (and a ^V^Y whose pattern could never fit the
// collector), handed back as ordinary text.
Text avatar_feed(TerminalSession& session, std::uint8_t ch);
// True when avatar_feed(ch) would hand ch straight back and do nothing else:
// no sequence is being collected and ch starts none. Lets a caller skip the
// call (and its returned text) on the common path.
bool avatar_passes_through(const TerminalSession& session, std::uint8_t ch);

// One character after expansion and sending: an ANSI sequence byte, or a
// character for the local console. In AVATAR insert mode an ANSI caller,
// which wrote the character over the old cell, has the row repainted.
void ansi_feed(TerminalSession& session, std::uint8_t ch);
// ansi_feed for every character of text, in order, with runs of plain text
// written to the console in one piece.
void ansi_feed_text(TerminalSession& session, std::string_view text);

// The AVATAR area commands on screen memory; `sequence` is the complete
// collected sequence, command bytes included.
// ^V^J / ^V^K: n, top, left, bottom, right.
void scroll_area(TerminalSession& session, std::string_view sequence, bool up);
// ^V^M: attribute, character, lines, columns from the cursor.
void fill_area(TerminalSession& session, std::string_view sequence);
// ^V^L: attribute, lines, columns from the cursor, blanks.
void clear_area(TerminalSession& session, std::string_view sequence);
// ^V^N: the rest of the cursor row moves one cell left.
void delete_cell(TerminalSession& session);
// Insert mode: the cursor row from the cursor on moves one cell right.
void insert_cell(TerminalSession& session);
// ^V^Y: the pattern written n times through standard output.
void repeat_pattern(TerminalSession& session, std::string_view sequence);

}  // namespace tamix
