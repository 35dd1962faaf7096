// The local console: a window on the 80 x 25 screen memory with a cursor and
// a current attribute, and the character output that draws, wraps and scrolls
// inside that window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/local/screen_memory.h"

namespace tamix::platform {

class SysopTerminal;

// Screen columns and rows from 1, edges included.
struct ConsoleWindow {
    int left = 1;
    int top = 1;
    int right = SCREEN_COLUMNS;
    int bottom = SCREEN_ROWS;
    friend bool operator==(const ConsoleWindow&, const ConsoleWindow&) = default;
};

// Positions taken and reported by the cursor operations are window
// coordinates from 1; the window normally starts at column 1, row 1, so they
// are screen coordinates too.
class Console {
public:
    // The attribute byte lives outside the console (the session's
    // console_attr) once use_attribute binds it; until then in the console.
    explicit Console(ScreenMemory& screen) : screen_(screen) {}
    Console(ScreenMemory& screen, std::uint8_t& attr) : screen_(screen), attr_(&attr) {}
    virtual ~Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void use_attribute(std::uint8_t& attr) { attr_ = &attr; }
    std::uint8_t attribute() const { return *attr_; }
    void set_attribute(std::uint8_t attr) { *attr_ = attr; }

    // Character output. BEL sounds the bell; BS goes one column left unless
    // at the window's left edge; CR goes to the left column; LF goes down a
    // row, scrolling the window up at its bottom row; any other byte is drawn
    // in the current attribute and the cursor moves right, past the right
    // edge to the start of the next row (scrolling as for LF).
    void write(std::string_view bytes);
    void write_char(std::uint8_t ch);

    // Ignored when the position is outside the window.
    void go_to(int column, int row);
    // Refused (false, window unchanged) when left > right, top > bottom or
    // the rectangle leaves the screen; otherwise set, cursor to its top left.
    bool set_window(int left, int top, int right, int bottom);
    ConsoleWindow window() const { return window_; }

    // Blanks in the current attribute. clear_window puts the cursor top left.
    void clear_window();
    void clear_to_eol();
    // Rows from the cursor row down move one down (the bottom row is lost);
    // the cursor row becomes blank.
    void insert_line();
    // The cursor row is removed, the rows below move up, the bottom row
    // becomes blank.
    void delete_line();

    // v < 16: foreground and bright := v, background kept, blink cleared;
    // v >= 16: the same with v & 0Fh and blink set.
    void set_foreground(std::uint8_t v);
    void set_background(std::uint8_t v);  // bits 4-6 := v & 7
    void low_intensity();                 // clears bit 3
    void high_intensity();                // sets bit 3

    int cursor_column() const { return column_ - window_.left + 1; }
    int cursor_row() const { return row_ - window_.top + 1; }
    // The cursor in screen coordinates from 1.
    int screen_column() const { return column_; }
    int screen_row() const { return row_; }

    ScreenMemory& screen() { return screen_; }
    const ScreenMemory& screen() const { return screen_; }

    // Hands over console text held back for standard output, if any.
    virtual void flush() {}

protected:
    virtual void bell() {}
    // Every byte written, as written, once it is on the screen.
    virtual void echo(std::string_view bytes) { (void)bytes; }

private:
    void line_feed();
    void scroll_up();
    void blank_cells(int column, int row, int count);
    void put_run(const std::uint8_t* bytes, std::size_t n);
    const std::uint8_t* skip_scrolled_off(const std::uint8_t* p, const std::uint8_t* end);

    ScreenMemory& screen_;
    std::uint8_t own_attr_ = 7;
    std::uint8_t* attr_ = &own_attr_;
    ConsoleWindow window_{};
    int column_ = 1;  // screen coordinates from 1
    int row_ = 1;
};

// The door's console. Besides screen memory, its text can also go to
// standard output as plain CP437 (for a door without a sysop terminal whose
// standard output is not the caller's line), and the bell sounds on the
// sysop's terminal when there is one.
class StdoutConsole final : public Console {
public:
    explicit StdoutConsole(ScreenMemory& screen) : Console(screen) {}

    // What the plain-text copy's descriptor is: a pipe or file gets the
    // CP437 text as written; a terminal only printable text (see echo).
    enum class EchoForm : std::uint8_t { cp437, terminal, terminal_utf8 };
    // Descriptor for the plain-text copy; -1 (the default) for none.
    void set_echo_descriptor(int fd, EchoForm form = EchoForm::cp437) {
        echo_fd_ = fd;
        echo_form_ = form;
    }
    int echo_descriptor() const { return echo_fd_; }
    void set_bell_terminal(SysopTerminal* terminal) { bell_terminal_ = terminal; }

    // The copy is written out when its buffer is full, and here: before
    // every wait, before an external program and on the way out. Written
    // line by line it would cost more than the caller's line itself.
    void flush() override;

protected:
    void bell() override;
    void echo(std::string_view bytes) override;

private:
    void append_echo(const char* bytes, std::size_t n);
    int echo_fd_ = -1;
    EchoForm echo_form_ = EchoForm::cp437;
    SysopTerminal* bell_terminal_ = nullptr;
    char pending_[4096];
    std::size_t pending_count_ = 0;
};

}  // namespace tamix::platform
