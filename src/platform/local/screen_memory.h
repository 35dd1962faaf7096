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
    // Rows written since the sysop's terminal was last drawn, bit n = row n.
    // Every writer marks the rows it changes; the drawing compares only the
    // marked rows with its copy of what the terminal shows (all of them when
    // that copy is not valid, as after a resize or a program that drew over it).
    std::uint32_t dirty_rows = 0;

    std::uint8_t* cell(int column0, int row0) {
        return bytes + static_cast<std::size_t>(row0) * SCREEN_ROW_BYTES + static_cast<std::size_t>(column0) * 2;
    }
    void mark_dirty(int row0) { dirty_rows |= 1u << row0; }
};

}  // namespace tamix::platform
