#include "terminal/output_executor.h"

#include <algorithm>
#include <cstdint>

#include "terminal/avatar_collector.h"
#include "terminal/caller_view.h"
#include "terminal/door_device.h"
#include "terminal/local_interpreter.h"
#include "terminal/screen_control.h"
#include "terminal/screen_region.h"
#include "terminal/terminal_session.h"

namespace tamix {

namespace {

// The local screen the interpreter acts on; area commands stop above a
// status line.
LocalScreen local_screen(TerminalSession& session) {
    const bool status_line = session.exitinfo.get(exitinfo::status_page) != STATUS_PAGE_OFF;
    return {session.terminal, *session.platform.console,
            status_line ? platform::SCREEN_ROWS - 2 : platform::SCREEN_ROWS};
}

// ^V^Y: the pattern written out n times, each time through the whole path
// as a write of its own.
void repeat_pattern(TerminalSession& session, std::string_view sequence) {
    TerminalState& t = session.terminal;
    t.avatar_buffer.clear();
    // A private copy: the repetitions collect into the AVATAR buffer again.
    const std::size_t length = static_cast<std::uint8_t>(sequence[2]);
    const Text pattern(sequence.substr(3, length));
    const auto count = static_cast<std::uint8_t>(sequence[3 + length]);
    t.repeating_pattern = true;
    for (int i = 0; i < count; ++i) door_write_text(session, pattern.view());
    t.repeating_pattern = false;
}

// A cursor code's coordinate: the cursor's own, or the code's value (an
// absolute one from 0 or from 1, a relative one from the cursor), at most
// what a byte holds; move_cursor stops it at the screen's edge.
std::uint8_t coordinate(CursorAxis axis, std::int64_t value, std::uint8_t current) {
    const auto clamp = [](std::int64_t v, std::int64_t low) {
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, low, 255));
    };
    switch (axis) {
    case CursorAxis::keep: return current;
    case CursorAxis::absolute: return clamp(value, 0);
    case CursorAxis::at_least_one: return clamp(value, 1);
    case CursorAxis::relative: return clamp(std::int64_t{current} + value, 1);
    }
    return current;
}

void apply_colour(TerminalSession& session, ColourOp op, std::uint8_t value) {
    TerminalState& t = session.terminal;
    switch (op) {
    case ColourOp::full_if_coloured:
        // Only a caller with colours changes the attribute; the (empty)
        // change is sent either way.
        if (t.ansi_enabled || t.avatar_enabled) set_console_attribute(t, value);
        send_colour(session);
        break;
    case ColourOp::full:
        set_console_attribute(t, value);
        send_colour(session);
        break;
    case ColourOp::foreground: set_foreground(session, value); break;
    case ColourOp::background: set_background(session, value); break;
    case ColourOp::low_intensity: set_low_intensity(session); break;
    case ColourOp::high_intensity: set_high_intensity(session); break;
    }
}

void apply(TerminalSession& session, const OutputEvents& events, const OutputEvent& e) {
    switch (e.op) {
    case OutputOp::text: show_text(session, events.text_of(e)); break;
    case OutputOp::colour: apply_colour(session, e.colour, e.value); break;
    case OutputOp::cursor:
        move_cursor(session, coordinate(e.x_axis, e.x, cursor_column(session)),
                    coordinate(e.y_axis, e.y, cursor_row(session)));
        break;
    case OutputOp::clear_screen: clear_screen(session); break;
    case OutputOp::clear_to_eol: clear_to_eol(session); break;
    case OutputOp::repeat: write_repeated(session, e.value, e.count); break;
    case OutputOp::bell: door_send_to_caller(session, "\a"); break;
    case OutputOp::session: call_hook(session.terminal.control_codes.act, session, e.action, events.text_of(e)); break;
    }
}

}  // namespace

void show_text(TerminalSession& session, std::string_view text) {
    if (text.empty()) return;
    door_send_to_caller(session, text);
    LocalScreen screen = local_screen(session);
    TerminalState& t = session.terminal;
    if (!t.insert_mode) {
        ansi_feed_text(screen, text);
        return;
    }
    // In AVATAR insert mode an ANSI caller, which wrote each character over
    // the old cell, has the row repainted after it.
    for (const char ch : text) {
        const CellArea moved = ansi_feed(screen, static_cast<std::uint8_t>(ch));
        if (!moved.empty() && t.ansi_enabled && !t.avatar_enabled)
            door_send_to_caller(session, ansi_repaint(t, screen.console, moved));
    }
}

void carry_out_avatar_sequence(TerminalSession& session, std::string_view sequence) {
    if (sequence_command(sequence) == AvatarCommand::repeat_pattern) {
        repeat_pattern(session, sequence);
        return;
    }
    LocalScreen screen = local_screen(session);
    const int column = screen.console.screen_column();
    const int row = screen.console.screen_row();
    const CellArea area = avatar_area(screen, sequence);
    carry_out_avatar(screen, sequence);
    door_send_to_caller(session, avatar_for_caller(session.terminal, screen.console, sequence, area, column, row));
}

void apply_output_events(TerminalSession& session, const OutputEvents& events) {
    for (const OutputEvent& e : events.events()) apply(session, events, e);
}

}  // namespace tamix
