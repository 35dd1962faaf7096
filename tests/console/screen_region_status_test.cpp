// A full-screen restore with the console's hooks installed: the saved status
// page comes back with its window.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"
#include "console/input_poll.h"
#include "console/status_line.h"
#include "terminal/screen_region.h"
#include "terminal/screen_region_fixture.h"

namespace tamix {
namespace {

class ScreenRegionTest : public testing::ScreenRegionFixtureOn<ConsoleSession> {
protected:
    // The hooks must be in place before a region is saved or restored, since the status page and
    // window are expected to come back with it.
    ScreenRegionTest() { init_input_poll(s); }
    // Shows a status page the way the sysop console does.
    void show_page(std::uint8_t page) { show_status_page(s, static_cast<std::uint8_t>(page + STATUS_PAGE_REDRAW)); }
};

TEST_F(ScreenRegionTest, FullScreenRestoreBringsBackScreenCursorColourAndStatusPage) {
    s.system_config.config.set(config::status_fg, 0);
    s.system_config.config.set(config::status_bg, 7);
    show_page(2);
    // The cursor is placed after the page is shown, because showing a page can move it out of the
    // status rows.
    console.go_to(12, 20);
    s.terminal.remote_attr = 0x1E;
    s.terminal.console_attr = 0x1E;
    const std::string before = snapshot(1, 25);

    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
    // Page 10 is the one without status rows. Going there changes both the recorded page and the
    // window, so the restore has to bring back more than the characters.
    show_page(10);
    scribble();
    restore_screen_region(s, region);

    EXPECT_EQ(snapshot(1, 25), before);
    EXPECT_EQ(cursor_column(s), 12);
    EXPECT_EQ(cursor_row(s), 20);
    EXPECT_EQ(s.terminal.console_attr, 0x1E);
    EXPECT_EQ(s.terminal.remote_attr, 0x1E);
    EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 2);
    EXPECT_EQ(console.window(), (platform::ConsoleWindow{1, 1, 80, 23}));
    EXPECT_TRUE(region.block.empty()) << "the block is released";
}

// The session starts without a status line, on page 10. Page 1 then narrows the window to 23 rows,
// and the restore must widen it again before the cursor can return to row 25.
TEST_F(ScreenRegionTest, FullScreenSavedWithoutStatusLineRestoresWithoutOne) {
    console.go_to(3, 25);
    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
    show_page(1);
    scribble();
    restore_screen_region(s, region);
    EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 10);
    EXPECT_EQ(console.window(), (platform::ConsoleWindow{1, 1, 80, 25}));
    EXPECT_EQ(cursor_row(s), 25);
}

TEST_F(ScreenRegionTest, CursorSavedBelowTheStatusLineEndsOnRow23) {
    console.go_to(40, 25);
    // The page is set in the record alone, without being drawn, so the cursor can stay on row 25
    // while a status page counts as showing. Restoring narrows the window to 23 rows, which moves
    // the cursor up to row 23 and keeps its column.
    s.exitinfo.set(exitinfo::status_page, 1);
    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
    s.exitinfo.set(exitinfo::status_page, 10);
    restore_screen_region(s, region);
    EXPECT_EQ(console.window(), (platform::ConsoleWindow{1, 1, 80, 23}));
    EXPECT_EQ(cursor_column(s), 40);
    EXPECT_EQ(cursor_row(s), 23);
}

}  // namespace
}  // namespace tamix
