// What the control-code expander makes of a character: events for the
// output executor, in the order they are to happen. The expander only
// recognises; the executor alone changes the screens, the attribute and the
// cursor, and hands the caller's bytes to the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamix {

enum class OutputOp : std::uint8_t {
    text,          // ordinary text for both screens
    colour,        // an attribute change (ColourOp)
    cursor,        // a cursor move (CursorAxis for each axis)
    clear_screen,  // both screens cleared, then the node messages
    clear_to_eol,  // both screens cleared to the end of the line
    repeat,        // a character written `count` times
    bell,          // the bell, to the caller only
    session,       // an action of the layers above (SessionAction)
};

enum class ColourOp : std::uint8_t {
    full_if_coloured,  // the whole attribute, kept only for a caller with colours; sent either way
    full,              // the whole attribute, then sent
    foreground,
    background,
    low_intensity,
    high_intensity,
};

// How a cursor code gives one coordinate.
enum class CursorAxis : std::uint8_t {
    keep,          // the cursor's own
    absolute,      // the value, 0 to 255
    at_least_one,  // the value, 1 to 255
    relative,      // the cursor's plus the value, 1 to 255
};

// What the layers above the terminal carry out themselves.
enum class SessionAction : std::uint8_t {
    wait_for_enter,  // ^A
    pause,           // ^W: a second
    hang_up,         // ^K X
    show_file,       // ^K ! name |
    run_command,     // ^X command |
};

struct OutputEvent {
    OutputOp op = OutputOp::text;
    ColourOp colour = ColourOp::full;
    SessionAction action = SessionAction::pause;
    CursorAxis x_axis = CursorAxis::keep;
    CursorAxis y_axis = CursorAxis::keep;
    std::int64_t x = 0;       // cursor: column value
    std::int64_t y = 0;       // cursor: row value
    std::uint8_t value = 0;   // colour: the attribute or colour; repeat: the character
    std::uint8_t count = 0;   // repeat: how many
    std::uint32_t start = 0;  // text, show_file, run_command: the bytes in OutputEvents
    std::uint32_t length = 0;
};

// The events of one character or one code, with their text kept alongside.
class OutputEvents {
public:
    // Text joins the text event before it, so a field's text and the
    // character after it go out in one piece.
    void add_text(std::string_view text) {
        if (text.empty()) return;
        if (!events_.empty() && events_.back().op == OutputOp::text &&
            events_.back().start + events_.back().length == bytes_.size()) {
            events_.back().length += static_cast<std::uint32_t>(text.size());
        } else {
            OutputEvent e;
            e.op = OutputOp::text;
            e.start = static_cast<std::uint32_t>(bytes_.size());
            e.length = static_cast<std::uint32_t>(text.size());
            events_.push_back(e);
        }
        bytes_.append(text);
    }
    void add_char(char c) { add_text(std::string_view(&c, 1)); }

    void add(OutputOp op) {
        OutputEvent e;
        e.op = op;
        events_.push_back(e);
    }
    void add_colour(ColourOp op, std::uint8_t value = 0) {
        OutputEvent e;
        e.op = OutputOp::colour;
        e.colour = op;
        e.value = value;
        events_.push_back(e);
    }
    void add_cursor(CursorAxis x_axis, std::int64_t x, CursorAxis y_axis, std::int64_t y) {
        OutputEvent e;
        e.op = OutputOp::cursor;
        e.x_axis = x_axis;
        e.x = x;
        e.y_axis = y_axis;
        e.y = y;
        events_.push_back(e);
    }
    void add_repeat(std::uint8_t ch, std::uint8_t count) {
        OutputEvent e;
        e.op = OutputOp::repeat;
        e.value = ch;
        e.count = count;
        events_.push_back(e);
    }
    // An action; `argument` is the file's name or the command.
    void add_action(SessionAction action, std::string_view argument = {}) {
        OutputEvent e;
        e.op = OutputOp::session;
        e.action = action;
        e.start = static_cast<std::uint32_t>(bytes_.size());
        e.length = static_cast<std::uint32_t>(argument.size());
        bytes_.append(argument);
        events_.push_back(e);
    }

    // The text of a text event, or the argument of an action.
    std::string_view text_of(const OutputEvent& e) const { return std::string_view(bytes_).substr(e.start, e.length); }

    const std::vector<OutputEvent>& events() const { return events_; }
    bool empty() const { return events_.empty(); }
    void clear() {
        events_.clear();
        bytes_.clear();
    }

private:
    std::vector<OutputEvent> events_;
    std::string bytes_;
};

}  // namespace tamix
