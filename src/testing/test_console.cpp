/*
 * Lets tests read and fill the console's screen memory directly. Callers count columns and rows
 * from 1, the memory from 0, and a cell is a character byte followed by its attribute byte.
 */
#include "testing/test_console.h"

namespace tamix::platform {

std::uint8_t TestConsole::char_at(int column, int row) const { return screen_memory.cell(column - 1, row - 1)[0]; }

std::uint8_t TestConsole::attr_at(int column, int row) const { return screen_memory.cell(column - 1, row - 1)[1]; }

std::string TestConsole::row_text(int row, int column, int width) const {
    std::string text;
    for (int c = column; c < column + width && c <= SCREEN_COLUMNS; ++c) text += static_cast<char>(char_at(c, row));
    return text;
}

void TestConsole::fill_screen(std::uint8_t ch, std::uint8_t attr) {
    for (std::size_t i = 0; i < sizeof screen_memory.bytes; i += 2) {
        screen_memory.bytes[i] = ch;
        screen_memory.bytes[i + 1] = attr;
    }
    // The bytes were written straight into the memory, so the rows are marked here.
    for (int row = 0; row < SCREEN_ROWS; ++row) screen_memory.mark_dirty(row);
}

}  // namespace tamix::platform
