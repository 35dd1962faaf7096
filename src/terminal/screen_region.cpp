#include "terminal/screen_region.h"

#include <cstring>
#include <new>

#include "platform/local/console.h"
#include "platform/local/screen_memory.h"
#include "platform/program_end.h"
#include "terminal/terminal_session.h"
#include "text/exitinfo_record.h"

namespace tamix {

namespace {

// The part of row `row` (from 1) of a region that lies on the screen, as
// the first column (from 1) and the cell count; count 0 when none does.
struct RowSpan {
    int first_cell = 0;  // index within the region's row
    int column = 1;
    int count = 0;
};

RowSpan on_screen(int left, int row, int width) {
    RowSpan span;
    if (row < 1 || row > platform::SCREEN_ROWS) return span;
    int first = left;
    int last = left + width - 1;
    if (first < 1) first = 1;
    if (last > platform::SCREEN_COLUMNS) last = platform::SCREEN_COLUMNS;
    if (first > last) return span;
    span.first_cell = first - left;
    span.column = first;
    span.count = last - first + 1;
    return span;
}

}  // namespace

ScreenRegion save_screen_region(TerminalSession& session, std::uint8_t left, std::uint8_t top, std::uint8_t width,
                                std::uint8_t height) {
    ScreenRegion region;
    try {
        region.block.assign(ScreenRegion::CELLS + static_cast<std::size_t>(width) * height * 2, 0);
    } catch (const std::bad_alloc&) {
        platform::raise_runtime_error(platform::RTE_HEAP_OVERFLOW);
    }
    std::uint8_t* b = region.block.data();
    b[ScreenRegion::LEFT] = left;
    b[ScreenRegion::TOP] = top;
    b[ScreenRegion::CURSOR_COLUMN] = cursor_column(session);
    b[ScreenRegion::CURSOR_ROW] = cursor_row(session);
    b[ScreenRegion::WIDTH] = width;
    b[ScreenRegion::HEIGHT] = height;
    b[ScreenRegion::ATTR] = session.terminal.remote_attr;
    b[ScreenRegion::PAGE] = session.exitinfo.get(exitinfo::status_page);

    platform::ScreenMemory& screen = session.platform.console->screen();
    for (int i = 0; i < height; ++i) {
        const RowSpan span = on_screen(left, top + i, width);
        if (span.count == 0) continue;
        std::memcpy(b + ScreenRegion::CELLS + (static_cast<std::size_t>(i) * width + span.first_cell) * 2,
                    screen.cell(span.column - 1, top + i - 1), static_cast<std::size_t>(span.count) * 2);
    }
    return region;
}

void restore_screen_region(TerminalSession& session, ScreenRegion& region) {
    if (region.block.size() < ScreenRegion::CELLS) return;
    const std::uint8_t* b = region.block.data();
    const int left = b[ScreenRegion::LEFT];
    const int top = b[ScreenRegion::TOP];
    const int width = b[ScreenRegion::WIDTH];
    const int height = b[ScreenRegion::HEIGHT];
    const std::uint8_t page = b[ScreenRegion::PAGE];
    const int column = b[ScreenRegion::CURSOR_COLUMN];
    const int row = b[ScreenRegion::CURSOR_ROW];

    platform::Console& console = *session.platform.console;
    console.go_to(column, row);
    // Nothing is sent: the caller's terminal is taken to have kept it.
    session.terminal.console_attr = b[ScreenRegion::ATTR];
    session.terminal.remote_attr = b[ScreenRegion::ATTR];

    platform::ScreenMemory& screen = console.screen();
    for (int i = 0; i < height; ++i) {
        const RowSpan span = on_screen(left, top + i, width);
        if (span.count == 0) continue;
        std::memcpy(screen.cell(span.column - 1, top + i - 1),
                    b + ScreenRegion::CELLS + (static_cast<std::size_t>(i) * width + span.first_cell) * 2,
                    static_cast<std::size_t>(span.count) * 2);
        screen.mark_dirty(top + i - 1);
    }
    region.block.clear();
    region.block.shrink_to_fit();
    // A full-screen region: its status page again, with the window to match.
    // The cursor is put back once more in that window: the first move is
    // ignored when the window in between was smaller (a status line shown).
    if (width + height == platform::SCREEN_COLUMNS + platform::SCREEN_ROWS) {
        call_hook(session.terminal.hooks.redraw_status_page, session, page);
        console.go_to(column, row);
    }
}

std::uint8_t cursor_column(TerminalSession& session) {
    return static_cast<std::uint8_t>(session.platform.console->cursor_column());
}

std::uint8_t cursor_row(TerminalSession& session) {
    return static_cast<std::uint8_t>(session.platform.console->cursor_row());
}

}  // namespace tamix
