// A console for tests: its own screen memory, the bells counted and the
// plain-text copy kept, with readers for the screen's cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/local/console.h"
#include "platform/local/screen_memory.h"

namespace tamix::platform {

// Holds the screen so it exists before the Console base is built.
struct TestScreenHolder {
    ScreenMemory screen_memory;
};

class TestConsole final : private TestScreenHolder, public Console {
public:
    TestConsole() : Console(screen_memory) {}
    explicit TestConsole(std::uint8_t& attr) : Console(screen_memory, attr) {}

    // Columns and rows from 1, screen coordinates.
    std::uint8_t char_at(int column, int row) const;
    std::uint8_t attr_at(int column, int row) const;
    // The characters of a row (80 bytes), or of `width` cells from `column`.
    std::string row_text(int row, int column = 1, int width = SCREEN_COLUMNS) const;
    // Fills the whole screen with one character and attribute.
    void fill_screen(std::uint8_t ch, std::uint8_t attr);

    int bells = 0;
    std::string echoed;

protected:
    void bell() override { ++bells; }
    void echo(std::string_view bytes) override { echoed += bytes; }
};

}  // namespace tamix::platform
