// The local text screen: 80 x 25 cells of (character, attribute), 160 bytes
// a row, written directly like video memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamix::platform {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;
inline constexpr std::size_t SCREEN_ROW_BYTES = 160;

struct ScreenMemory {
    std::uint8_t bytes[SCREEN_ROWS * SCREEN_ROW_BYTES] = {};
    // Rows touched since the sysop's terminal was last drawn, bit n = row n.
    // Only a hint for writers' bookkeeping: the drawing compares every row
    // with its own copy of what the terminal shows, so a write that is not
    // marked is drawn all the same.
    std::uint32_t dirty_rows = 0;

    std::uint8_t* cell(int column0, int row0) {
        return bytes + static_cast<std::size_t>(row0) * SCREEN_ROW_BYTES + static_cast<std::size_t>(column0) * 2;
    }
    void mark_dirty(int row0) { dirty_rows |= 1u << row0; }
};

}  // namespace tamix::platform
