// A cell of the terminal emulator (libvterm) read back as the PC attribute
// it shows, for comparing a terminal's screen with screen memory.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <utility>

#include "terminal/screen_control.h"

namespace tamix::testing {

// Colours 8-15 are the bright colours (a terminal drawing 16 colours shows
// bright so), bold is bright on 8 colours; reverse video swaps the two.
inline std::uint8_t attribute_of(const VTermScreenCell& cell) {
    int fg = 7;
    int bg = 0;
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) fg = cell.fg.indexed.idx;
    if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) bg = cell.bg.indexed.idx;
    if (cell.attrs.reverse) std::swap(fg, bg);
    auto attr = static_cast<std::uint8_t>(colour_map[fg & 7] | (colour_map[bg & 7] << 4));
    if (cell.attrs.bold || fg >= 8) attr |= 0x08;
    if (cell.attrs.blink) attr |= 0x80;
    return attr;
}

}  // namespace tamix::testing
