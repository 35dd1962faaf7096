// The local text screen: 80 x 25 cells of (character, attribute), 160 bytes
// a row, written directly like video memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamix::platform {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;
inline constexpr std::size_t SCREEN_ROW_BYTES = 160;

struct ScreenMemory {
    // The cells, a row of 160 bytes at a time. Which screen row a stored row
    // is follows row_at: a scroll of whole rows moves the order, not the
    // cells, so it costs the same however many rows move. Readers reach a
    // row through row() or cell(); a row's cells always lie together.
    std::uint8_t bytes[SCREEN_ROWS * SCREEN_ROW_BYTES] = {};
    // Rows written since the sysop's terminal was last drawn, bit n = row n.
    // Every writer marks the rows it changes; the drawing compares only the
    // marked rows with its copy of what the terminal shows (all of them when
    // that copy is not valid, as after a resize or a program that drew over it).
    std::uint32_t dirty_rows = 0;
    // The stored row that is screen row n (from 0).
    std::uint8_t row_at[SCREEN_ROWS] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

    std::uint8_t* row(int row0) { return bytes + static_cast<std::size_t>(row_at[row0]) * SCREEN_ROW_BYTES; }
    const std::uint8_t* row(int row0) const {
        return bytes + static_cast<std::size_t>(row_at[row0]) * SCREEN_ROW_BYTES;
    }
    std::uint8_t* cell(int column0, int row0) { return row(row0) + static_cast<std::size_t>(column0) * 2; }
    const std::uint8_t* cell(int column0, int row0) const { return row(row0) + static_cast<std::size_t>(column0) * 2; }
    void mark_dirty(int row0) { dirty_rows |= 1u << row0; }
    // Rows first0..last0 (from 0, first0 <= last0), each marked.
    void mark_dirty(int first0, int last0) { dirty_rows |= ((2u << last0) - 1) & ~((1u << first0) - 1); }

    // Screen rows first0+1..last0 move up one; the row that was first0 is
    // now last0, with its old cells. Marks the rows.
    void rotate_rows_up(int first0, int last0) {
        const std::uint8_t top = row_at[first0];
        std::memmove(row_at + first0, row_at + first0 + 1, static_cast<std::size_t>(last0 - first0));
        row_at[last0] = top;
        mark_dirty(first0, last0);
    }
    // Screen rows first0..last0-1 move down one; the row that was last0 is
    // now first0, with its old cells. Marks the rows.
    void rotate_rows_down(int first0, int last0) {
        const std::uint8_t bottom = row_at[last0];
        std::memmove(row_at + first0 + 1, row_at + first0, static_cast<std::size_t>(last0 - first0));
        row_at[first0] = bottom;
        mark_dirty(first0, last0);
    }
};

// The screen's cells in screen order, row 1 first: 4000 bytes at `out`.
inline void copy_screen_rows(const ScreenMemory& screen, std::uint8_t* out) {
    for (int r = 0; r < SCREEN_ROWS; ++r)
        std::memcpy(out + static_cast<std::size_t>(r) * SCREEN_ROW_BYTES, screen.row(r), SCREEN_ROW_BYTES);
}

// Whether the 4000 bytes at `cells` (screen order) are the screen's cells.
inline bool same_screen_rows(const ScreenMemory& screen, const std::uint8_t* cells) {
    for (int r = 0; r < SCREEN_ROWS; ++r)
        if (std::memcmp(cells + static_cast<std::size_t>(r) * SCREEN_ROW_BYTES, screen.row(r), SCREEN_ROW_BYTES) != 0)
            return false;
    return true;
}

}  // namespace tamix::platform
