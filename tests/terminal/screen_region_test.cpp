#include "terminal/screen_region.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console/status_line.h"
#include "platform/clock.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"
#include "session/door_session.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

using platform::TestConsole;

class ScreenRegionTest : public testing::Test {
protected:
    ScreenRegionTest() {
        s.platform.console = &console;
        s.platform.screen = &console.screen();
        s.platform.clock = &clock;
        s.exitinfo.set(exitinfo::status_page, 10);
        // Every cell different, so a cell put back in the wrong place shows.
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                std::uint8_t* cell = console.screen().cell(column - 1, row - 1);
                cell[0] = static_cast<std::uint8_t>('!' + (row * 7 + column) % 90);
                cell[1] = static_cast<std::uint8_t>(row * 16 + column);
            }
    }
    // Shows a status page the way the sysop console does.
    void show_page(std::uint8_t page) { show_status_page(s, static_cast<std::uint8_t>(page + 10)); }
    void scribble() {
        console.set_attribute(0x4F);
        console.clear_window();
        console.write("another program was here");
        s.terminal.remote_attr = 0x4F;
    }
    std::string snapshot(int first_row, int last_row) const {
        const auto* b = console.screen().bytes;
        return std::string(reinterpret_cast<const char*>(b) + (first_row - 1) * 160,
                           static_cast<std::size_t>(last_row - first_row + 1) * 160);
    }

    std::unique_ptr<DoorSession> owned = std::make_unique<DoorSession>();
    DoorSession& s = *owned;
    TestConsole console{s.terminal.console_attr};
    platform::TestClock clock;
};

TEST_F(ScreenRegionTest, BlockHoldsHeaderAndCellsRowByRow) {
    console.go_to(7, 9);
    s.terminal.remote_attr = 0x1E;
    s.exitinfo.set(exitinfo::status_page, 3);
    const ScreenRegion region = save_screen_region(s, 5, 2, 3, 2);
    ASSERT_EQ(region.block.size(), 8u + 3 * 2 * 2);
    const std::uint8_t header[8] = {5, 2, 7, 9, 3, 2, 0x1E, 3};
    EXPECT_EQ(std::memcmp(region.block.data(), header, 8), 0);
    EXPECT_EQ(std::memcmp(region.block.data() + 8, console.screen().cell(4, 1), 6), 0);
    EXPECT_EQ(std::memcmp(region.block.data() + 14, console.screen().cell(4, 2), 6), 0);
}

TEST_F(ScreenRegionTest, FullScreenRestoreBringsBackScreenCursorColourAndStatusPage) {
    s.system_config.config.set(config::status_fg, 0);
    s.system_config.config.set(config::status_bg, 7);
    show_page(2);
    console.go_to(12, 20);
    s.terminal.remote_attr = 0x1E;
    s.terminal.console_attr = 0x1E;
    const std::string before = snapshot(1, 25);

    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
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
    s.exitinfo.set(exitinfo::status_page, 1);
    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
    s.exitinfo.set(exitinfo::status_page, 10);
    restore_screen_region(s, region);
    EXPECT_EQ(console.window(), (platform::ConsoleWindow{1, 1, 80, 23}));
    EXPECT_EQ(cursor_column(s), 40);
    EXPECT_EQ(cursor_row(s), 23);
}

TEST_F(ScreenRegionTest, PartialRegionLeavesTheRestAndTheStatusLineAlone) {
    console.go_to(6, 4);
    const std::string region_rows = snapshot(3, 6);
    ScreenRegion region = save_screen_region(s, 5, 3, 10, 4);
    scribble();
    const std::string bottom = snapshot(24, 25);
    const platform::ConsoleWindow window = console.window();
    restore_screen_region(s, region);
    for (int row = 3; row <= 6; ++row)
        EXPECT_EQ(std::memcmp(console.screen().cell(4, row - 1), region_rows.data() + (row - 3) * 160 + 8, 20), 0)
            << "row " << row;
    EXPECT_EQ(console.char_at(4, 3), ' ') << "left of the region stays as the other program left it";
    EXPECT_EQ(console.char_at(15, 3), ' ') << "right of the region too";
    EXPECT_EQ(snapshot(24, 25), bottom);
    EXPECT_EQ(console.window(), window);
    EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 10);
    EXPECT_EQ(cursor_column(s), 6);
    EXPECT_EQ(cursor_row(s), 4);
}

TEST_F(ScreenRegionTest, RegionsReachingPastTheScreenKeepOnlyWhatIsOnIt) {
    struct Case {
        std::uint8_t left, top, width, height;
    };
    const Case cases[] = {{75, 1, 10, 2}, {1, 24, 5, 4}, {0, 0, 3, 3}, {200, 200, 255, 255}, {1, 1, 0, 5}};
    for (const Case& c : cases) {
        const std::string before = snapshot(1, 25);
        ScreenRegion region = save_screen_region(s, c.left, c.top, c.width, c.height);
        EXPECT_EQ(region.block.size(), 8u + std::size_t{c.width} * c.height * 2);
        restore_screen_region(s, region);
        EXPECT_EQ(snapshot(1, 25), before) << int(c.left) << "," << int(c.top);
    }
    ScreenRegion edge = save_screen_region(s, 79, 25, 4, 1);
    EXPECT_EQ(std::memcmp(edge.block.data() + 8, console.screen().cell(78, 24), 4), 0);
    const std::uint8_t zeros[4] = {};
    EXPECT_EQ(std::memcmp(edge.block.data() + 12, zeros, 4), 0);
}

TEST_F(ScreenRegionTest, RestoringAReleasedBlockDoesNothing) {
    console.go_to(2, 2);
    ScreenRegion region = save_screen_region(s, 1, 1, 2, 2);
    restore_screen_region(s, region);
    console.go_to(9, 9);
    scribble();
    const std::string after = snapshot(1, 25);
    restore_screen_region(s, region);
    EXPECT_EQ(snapshot(1, 25), after);
}

TEST_F(ScreenRegionTest, CursorQueriesAreWithinTheWindow) {
    console.set_window(1, 1, 80, 23);
    console.go_to(17, 23);
    EXPECT_EQ(cursor_column(s), 17);
    EXPECT_EQ(cursor_row(s), 23);
}

}  // namespace
}  // namespace tamix
