/*
 * Checks that a rectangle of the local screen survives being saved, overwritten or scrolled, and
 * restored. save_screen_region returns a block with an 8-byte header and two bytes per cell;
 * restore_screen_region writes the cells back and returns the cursor to its saved place. Between
 * the two, scribble() stands for another program painting the screen. Regions and cursor positions
 * count from 1, while console.screen().cell() counts from 0.
 */
#include "terminal/screen_region.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "terminal/screen_region_fixture.h"
#include "terminal/terminal_session.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

using ScreenRegionTest = testing::ScreenRegionFixtureOn<TerminalSession>;

// The header is left, top, cursor column, cursor row, width, height, remote attribute and status
// page, one byte each. For 3 x 2 cells the block has 8 + 12 = 20 bytes: the first row at offset 8,
// the second 6 bytes later at 14.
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

TEST_F(ScreenRegionTest, PartialRegionLeavesTheRestAndTheStatusLineAlone) {
    console.go_to(6, 4);
    const std::string region_rows = snapshot(3, 6);
    ScreenRegion region = save_screen_region(s, 5, 3, 10, 4);
    scribble();
    // Taken after scribble(), since the restore must leave these rows as the other program painted
    // them.
    const std::string bottom = snapshot(24, 25);
    const platform::ConsoleWindow window = console.window();
    restore_screen_region(s, region);
    // A snapshot row is 160 bytes, column 5 starts at byte 8 of it and ten cells take 20 bytes.
    // Row 5 is thus compared from byte 2 * 160 + 8 = 328.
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

TEST_F(ScreenRegionTest, ScrolledRowsAreSavedAndPutBackWhereTheScreenShowsThem) {
    // Every cell as the screen shows it, row 1 first.
    const auto cells = [this] {
        std::string all;
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                all += static_cast<char>(console.char_at(column, row));
                all += static_cast<char>(console.attr_at(column, row));
            }
        return all;
    };
    // The window ends at row 23, so two line feeds from its last row scroll rows 1 to 23 and leave
    // 24 and 25 in place.
    const auto scroll_status_window = [this] {
        console.set_window(1, 1, 80, 23);
        console.go_to(1, 23);
        console.write("\r\n\r\nlast line");
        console.set_window(1, 1, 80, 25);
    };
    // Saved, then the rows scrolled before the restore.
    std::string before = cells();
    ScreenRegion region = save_screen_region(s, 1, 1, 80, 25);
    scroll_status_window();
    // Had the scroll changed nothing, the comparison after the restore would prove nothing.
    ASSERT_NE(cells(), before);
    restore_screen_region(s, region);
    EXPECT_EQ(cells(), before);
    // Scrolled, then saved and put back over another program's screen.
    scroll_status_window();
    before = cells();
    // Both blocks are saved from the scrolled screen before scribble() overwrites it. This one
    // spans rows on both sides of the scroll window's end at row 23.
    region = save_screen_region(s, 3, 20, 40, 6);
    ScreenRegion whole = save_screen_region(s, 1, 1, 80, 25);
    scribble();
    restore_screen_region(s, whole);
    EXPECT_EQ(cells(), before);
    scribble();
    restore_screen_region(s, region);
    const std::string now = cells();
    for (int row = 20; row <= 25; ++row) {
        // Column 3 is two cells into its row: row 20 starts at (19 * 80 + 2) * 2 = 3044, and 40
        // cells take 80 bytes.
        const std::size_t at = static_cast<std::size_t>((row - 1) * 80 + 2) * 2;
        EXPECT_EQ(now.substr(at, 80), before.substr(at, 80)) << "row " << row;
    }
}

TEST_F(ScreenRegionTest, RegionsReachingPastTheScreenKeepOnlyWhatIsOnIt) {
    struct Case {
        const char* name;
        std::uint8_t left, top, width, height;
    };
    const Case cases[] = {{"past the right edge", 75, 1, 10, 2},
                          {"past the bottom", 1, 24, 5, 4},
                          {"at column and row 0", 0, 0, 3, 3},
                          {"wholly off the screen", 200, 200, 255, 255},
                          {"no width", 1, 1, 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = snapshot(1, 25);
        ScreenRegion region = save_screen_region(s, c.left, c.top, c.width, c.height);
        // The block has the size asked for, on the screen or not: 10 x 2 cells from column 75 give
        // 48 bytes, though the row ends six columns later.
        EXPECT_EQ(region.block.size(), 8u + std::size_t{c.width} * c.height * 2);
        restore_screen_region(s, region);
        EXPECT_EQ(snapshot(1, 25), before);
    }
    // Columns 79 to 82: two cells exist, and the two beyond column 80 are stored as zeros.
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
    // Changes the screen after the first restore, so a second one that still wrote cells would
    // show.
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
