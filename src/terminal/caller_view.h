// What each kind of caller receives: the bytes that bring the caller's
// terminal to what the local screen shows after an AVATAR sequence (or an
// insert-mode character) has been carried out locally. An AVATAR terminal
// gets the sequence as written, an ANSI terminal ANSI that gives the same
// screen, a plain terminal only the characters shown. These functions
// return the bytes and keep the caller's colour (remote_attr) in step; the
// door device sends them.
#pragma once

#include <string>
#include <string_view>

#include "platform/local/console.h"
#include "terminal/local_interpreter.h"
#include "terminal/terminal_state.h"

namespace tamix {

// For a complete AVATAR sequence other than a ^V^Y pattern (which reaches
// the caller as its written-out text). `area` is what avatar_area gave
// before the sequence was carried out, (column, row) the local cursor then.
std::string avatar_for_caller(TerminalState& terminal, platform::Console& console, std::string_view sequence,
                              const CellArea& area, int column, int row);

// For an ANSI caller: the cells of `area` as the local screen holds them,
// each row from its first column, colours as they change; then its cursor
// and colour are put back where the local ones are. The last cell of row 25
// is left out: a terminal that wraps at once would scroll.
std::string ansi_repaint(TerminalState& terminal, platform::Console& console, const CellArea& area);

}  // namespace tamix
