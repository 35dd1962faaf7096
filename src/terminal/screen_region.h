// Saving a rectangle of the local screen with the cursor, the caller's
// attribute and the status page, and putting it all back; and the console
// cursor queries the screen and terminal code uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamix {

struct TerminalSession;

// One block: an 8-byte header, then `height` rows of `width` cells
// (character, attribute), top row first.
struct ScreenRegion {
    static constexpr std::size_t LEFT = 0;
    static constexpr std::size_t TOP = 1;
    static constexpr std::size_t CURSOR_COLUMN = 2;
    static constexpr std::size_t CURSOR_ROW = 3;
    static constexpr std::size_t WIDTH = 4;
    static constexpr std::size_t HEIGHT = 5;
    static constexpr std::size_t ATTR = 6;
    static constexpr std::size_t PAGE = 7;
    static constexpr std::size_t CELLS = 8;

    std::vector<std::uint8_t> block;  // empty once restored
};

// Cells outside the 80 x 25 screen are neither read nor written back.
ScreenRegion save_screen_region(TerminalSession& session, std::uint8_t left, std::uint8_t top, std::uint8_t width,
                                std::uint8_t height);
// Puts the region back and releases the block; a full-screen region (80 x 25)
// also draws its status page again. An already released block does nothing.
void restore_screen_region(TerminalSession& session, ScreenRegion& region);

// The console cursor within the console window, from 1.
std::uint8_t cursor_column(TerminalSession& session);
std::uint8_t cursor_row(TerminalSession& session);

}  // namespace tamix
