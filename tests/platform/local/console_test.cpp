/*
 * Drives the console's text screen through a test subclass that records bells and echoed bytes,
 * then compares cells, attributes, cursor and marked rows with expected pictures. A typical test
 * paints a known background, sets a window, moves the cursor, picks a second attribute, runs one
 * operation and reads the screen back. The order matters, because an accepted window sends the
 * cursor to its top left corner. Window coordinates go into the calls and screen coordinates come
 * out of the cell checks, both counted from 1. The last tests use the console that copies its
 * output to a descriptor, with a pipe as the reader.
 */
#include "platform/local/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "support/case_table.h"
#include "testing/test_console.h"

namespace tamix::platform {
namespace {

// The two attributes differ in foreground and background, so a cell still holding START_ATTR was
// not drawn or blanked since the screen was painted.
constexpr std::uint8_t START_ATTR = 0x07;
constexpr std::uint8_t DRAW_ATTR = 0x1E;

// A screen whose row r holds the letter 'a' + r - 1 in every cell, so moved
// and blanked rows show.
void letter_rows(TestConsole& console) {
    // The fill sets both bytes of each cell, and the loop then replaces only the character byte,
    // so the attribute stays START_ATTR. A '?' in a result would be a cell the loop missed.
    console.fill_screen('?', START_ATTR);
    // cell() counts from 0 while the loops count from 1. Row 1 becomes 'a' and row 25 becomes 'y',
    // so no painted cell is a space, and a space in an expected row can only come from blanking or
    // from written text.
    for (int row = 1; row <= SCREEN_ROWS; ++row)
        for (int column = 1; column <= SCREEN_COLUMNS; ++column)
            console.screen().cell(column - 1, row - 1)[0] = static_cast<std::uint8_t>('a' + row - 1);
}

struct OutputCase {
    const char* name;
    ConsoleWindow window;
    // Relative to the window: column 2, row 3 in the window (3,2)-(8,4) is screen column 4, row 4.
    int column, row;  // start, window coordinates
    std::string input;
    int end_column, end_row;  // window coordinates
    // Screen rows 1.. (first 12 columns) after the write.
    std::vector<std::string> rows;
    // Counts bell bytes, which leave the cursor and the cells alone. Cases without a bell leave it
    // out and so also check that none rang.
    int bells = 0;
};

// The expected rows reach past the window's right edge, so they also show that outside cells stay.
// Wrapping happens as soon as the last column is filled: 'q' at column 10 of the bottom row of a
// 10 by 3 window is drawn, the window scrolls at once, 'q' ends on row 2 and the cursor is at
// column 1 of a blank row 3.
const OutputCase OUTPUT_CASES[] = {
    {"text_moves_cursor_right", {1, 1, 80, 25}, 1, 1, "abc", 4, 1, {"abcaaaaaaaaa", "bbbbbbbbbbbb"}},
    {"wraps_at_window_right_edge", {1, 1, 10, 5}, 9, 1, "xyz", 2, 2, {"aaaaaaaaxyaa", "zbbbbbbbbbbb"}},
    {"wrap_on_bottom_row_scrolls_window",
     {1, 1, 10, 3},
     10,
     3,
     "q",
     1,
     3,
     {"bbbbbbbbbbaa", "cccccccccqbb", "          cc", "dddddddddddd"}},
    {"line_feed_keeps_column", {1, 1, 80, 25}, 5, 1, "\n", 5, 2, {"aaaaaaaaaaaa", "bbbbbbbbbbbb"}},
    {"line_feed_on_bottom_row_scrolls_inside_window_only",
     {3, 2, 8, 4},
     2,
     3,
     "\nX",
     3,
     3,
     {"aaaaaaaaaaaa", "bbccccccbbbb", "ccddddddcccc", "dd X    dddd", "eeeeeeeeeeee"}},
    {"carriage_return_to_window_left",
     {3, 2, 8, 4},
     4,
     2,
     "\rZ",
     2,
     2,
     {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "ccZccccccccc"}},
    {"backspace_moves_left", {1, 1, 80, 25}, 3, 1, "\bQ", 3, 1, {"aQaaaaaaaaaa"}},
    {"backspace_at_left_edge_stays", {3, 1, 80, 25}, 1, 1, "\b\bQ", 2, 1, {"aaQaaaaaaaaa"}},
    {"bell_draws_nothing", {1, 1, 80, 25}, 2, 1, "\a\a", 2, 1, {"aaaaaaaaaaaa"}, 2},
    {"cr_lf_at_bottom_gives_blank_row", {1, 1, 12, 2}, 4, 2, "\r\n", 1, 2, {"bbbbbbbbbbbb", "            "}},
};

class ConsoleOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ConsoleOutput, DrawsMovesWrapsAndScrolls) {
    const OutputCase& c = GetParam();
    TestConsole console;
    letter_rows(console);
    // The window comes before go_to(), since setting it homes the cursor and go_to() is measured
    // against the window in force. The ASSERT stops a case whose window was refused, whose other
    // results would mean nothing.
    ASSERT_TRUE(console.set_window(c.window.left, c.window.top, c.window.right, c.window.bottom));
    console.go_to(c.column, c.row);
    console.set_attribute(DRAW_ATTR);
    console.write(c.input);
    EXPECT_EQ(console.cursor_column(), c.end_column);
    EXPECT_EQ(console.cursor_row(), c.end_row);
    // Only the rows a case lists are compared; rows below them go unchecked.
    for (std::size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_EQ(console.row_text(static_cast<int>(i) + 1, 1, 12), c.rows[i]) << "row " << i + 1;
    EXPECT_EQ(console.bells, c.bells);
    // The echo gets the bytes as written, control bytes included, not the cells they produced.
    EXPECT_EQ(console.echoed, c.input);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleOutput, testing::ValuesIn(OUTPUT_CASES), CaseName());

TEST(ConsoleOutput, DrawnCellsAndScrolledInRowsTakeTheCurrentAttribute) {
    TestConsole console;
    console.fill_screen('.', START_ATTR);
    console.set_window(1, 1, 10, 2);
    console.go_to(1, 2);
    console.set_attribute(DRAW_ATTR);
    // The text starts on the window's bottom row, so the line feed scrolls "ab" up to row 1.
    // Column 3 of that row moves up with the attribute it had, while the row that comes in is
    // blanked with the current one.
    console.write("ab\n");
    EXPECT_EQ(console.attr_at(1, 1), DRAW_ATTR);  // "ab", scrolled up a row
    EXPECT_EQ(console.char_at(1, 1), 'a');
    EXPECT_EQ(console.attr_at(3, 1), START_ATTR);
    EXPECT_EQ(console.char_at(1, 2), ' ');  // the new row
    EXPECT_EQ(console.attr_at(10, 2), DRAW_ATTR);
    EXPECT_EQ(console.attr_at(11, 2), START_ATTR);  // outside the window
}

TEST(ConsoleOutput, RunsOfEveryLengthAreDrawnWholeAndWrapped) {
    // Runs are drawn many cells at a time; each cell of each length and
    // start must get its character and the attribute, the rest nothing.
    for (const int start : {1, 2, 9, 17, 64, 80}) {
        // Lengths up to 100 go past a full row of 80, so from column 80 a run touches three rows:
        // one cell on row 3, 80 on row 4 and 19 on row 5.
        for (int length = 1; length <= 100; ++length) {
            SCOPED_TRACE(std::to_string(length) + " from column " + std::to_string(start));
            TestConsole console;
            console.fill_screen('.', START_ATTR);
            console.go_to(start, 3);
            console.set_attribute(DRAW_ATTR);
            std::string run;
            // The values stay within 0x21 to 0xFE, which keeps control bytes and blanks out. As 7
            // and 0xDE (222) share no factor, the first 222 values are all different, so a cell
            // drawn from the wrong place in the run shows.
            for (int i = 0; i < length; ++i) run += static_cast<char>(0x21 + (i * 7) % 0xDE);
            console.write(run);
            // Row 2 guards against drawing above the start, and row 5 is the furthest row a run
            // can reach.
            for (int row = 2; row <= 5; ++row)
                for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
                    // Turns a screen position back into an index in the run. From column 64, row 3
                    // takes characters 0 to 16, so column 1 of row 4 gives 80 + 1 - 64 = 17. A
                    // negative index lies before the run.
                    const int i = (row - 3) * SCREEN_COLUMNS + column - start;
                    const bool drawn = i >= 0 && i < length;
                    ASSERT_EQ(console.char_at(column, row),
                              drawn ? static_cast<std::uint8_t>(run[static_cast<std::size_t>(i)]) : '.')
                        << column << "," << row;
                    ASSERT_EQ(console.attr_at(column, row), drawn ? DRAW_ATTR : START_ATTR) << column << "," << row;
                }
            // Counted from 0 at the start of row 3. One character from column 80 gives 80, hence
            // row 4, column 1: the cursor has already wrapped though nothing follows.
            const int end = start - 1 + length;
            EXPECT_EQ(console.screen_row(), 3 + end / SCREEN_COLUMNS);
            EXPECT_EQ(console.screen_column(), end % SCREEN_COLUMNS + 1);
        }
    }
}

// Text that scrolls the window many times in one write: the screen's cells
// and row order, the rows marked, the cursor and the bells come out as when
// the same bytes are written one at a time.
TEST(ConsoleOutput, ALongWriteEndsAsTheSameBytesWrittenOneByOne) {
    struct Case {
        const char* name;
        ConsoleWindow window;
        int column, row;  // start, window coordinates
        std::string text;
    };
    std::string lines, wrapping, mixed;
    // Sixty lines are more than twice the rows of the screen, so the early ones scroll out of
    // sight within the same write.
    for (int i = 0; i < 60; ++i) lines += "line " + std::to_string(i) + " of the text\r\n";
    for (int i = 0; i < 40; ++i)
        wrapping += std::string(static_cast<std::size_t>(75 + i % 11), static_cast<char>('A' + i % 26));
    // The fixed seed makes the text the same on each run, so a failure can be repeated. The
    // unsigned product wraps by definition, and the pick uses the upper bits because the low bits
    // of such a generator repeat quickly.
    std::uint32_t seed = 7;
    const char pieces[] = {'\a', '\b', '\r', '\n', 'x', 'y', ' ', '\x01', '\xB0'};
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t pick = (seed >> 16) % 40;
        // Of the 40 possible picks, 0 to 8 choose from the list of control bytes and glyphs, and
        // the other 31 give a lowercase letter.
        mixed += pick < sizeof pieces ? pieces[pick] : static_cast<char>('a' + pick % 26);
    }
    // The line feed counts sit around the window height. From the bottom of a 5 row window, four
    // line feeds leave the 'a' on row 1 and a fifth pushes it out, so the two neighbouring cases
    // differ in whether any old row survives.
    const Case cases[] = {
        {"lines from the top", {1, 1, 80, 23}, 1, 1, lines},
        {"lines from the bottom row", {1, 1, 80, 23}, 30, 23, lines},
        {"lines on the whole screen", {1, 1, 80, 25}, 1, 25, lines},
        {"a window of a few rows", {1, 10, 80, 13}, 5, 2, lines},
        {"a window of one row", {1, 4, 80, 4}, 1, 1, lines},
        {"runs that wrap, no line ends", {1, 1, 80, 23}, 1, 23, wrapping},
        {"runs that wrap and line ends", {1, 2, 80, 22}, 1, 21, wrapping + lines + wrapping},
        {"bells, backspaces and line ends at random", {1, 1, 80, 23}, 1, 1, mixed},
        {"at random on a few rows", {1, 3, 80, 5}, 1, 3, mixed},
        {"a narrow window", {5, 1, 60, 23}, 1, 23, lines + mixed},
        {"just as many line feeds as rows", {1, 1, 80, 5}, 1, 5, "a\nb\nc\nd\ne\nf"},
        {"one line feed fewer than the rows", {1, 1, 80, 5}, 1, 5, "a\nb\nc\nd\ne"},
        {"a bell, then a few more line feeds than rows, from the top", {1, 1, 80, 5}, 1, 1, "\ab\nc\nd\ne\nf\ng\nh\n"},
        {"a bell among many line feeds, from the bottom", {1, 1, 80, 5}, 1, 5, "\a" + lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole whole, by_byte;
        for (TestConsole* console : {&whole, &by_byte}) {
            letter_rows(*console);
            ASSERT_TRUE(console->set_window(c.window.left, c.window.top, c.window.right, c.window.bottom));
            console->go_to(c.column, c.row);
            console->set_attribute(DRAW_ATTR);
            // Painting the letters is setup, so the marks are cleared here and the comparison
            // covers only what the writes mark.
            console->screen().dirty_rows = 0;
        }
        whole.write(c.text);
        // Single bytes give a long write nothing to group, which makes this console the reference
        // for the other.
        for (const char ch : c.text) by_byte.write_char(static_cast<std::uint8_t>(ch));
        EXPECT_EQ(0, std::memcmp(whole.screen().bytes, by_byte.screen().bytes, sizeof whole.screen().bytes));
        // Compares the stored order of the rows as well as the cells. A shortcut for many scrolls
        // must therefore turn the rows as far as the single steps do, even where the visible
        // picture would be the same.
        EXPECT_EQ(0, std::memcmp(whole.screen().row_at, by_byte.screen().row_at, sizeof whole.screen().row_at));
        EXPECT_EQ(whole.screen().dirty_rows, by_byte.screen().dirty_rows);
        EXPECT_EQ(whole.screen_column(), by_byte.screen_column());
        EXPECT_EQ(whole.screen_row(), by_byte.screen_row());
        EXPECT_EQ(whole.bells, by_byte.bells);
        EXPECT_EQ(whole.echoed, c.text);
    }
}

TEST(ConsoleOutput, ClearsBlankEveryCellOfTheirStretch) {
    // Each start column is tried, so the blanked stretch takes each length from 80 cells down to
    // 1.
    for (int from = 1; from <= SCREEN_COLUMNS; ++from) {
        SCOPED_TRACE(from);
        TestConsole console;
        console.fill_screen('.', START_ATTR);
        console.go_to(from, 7);
        console.set_attribute(DRAW_ATTR);
        console.clear_to_eol();
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            ASSERT_EQ(console.char_at(column, 7), column >= from ? ' ' : '.') << column;
            ASSERT_EQ(console.attr_at(column, 7), column >= from ? DRAW_ATTR : START_ATTR) << column;
        }
        // The rows above and below must keep their dots, which catches a blanking that runs past
        // either end of row 7.
        EXPECT_EQ(console.row_text(6), std::string(80, '.'));
        EXPECT_EQ(console.row_text(8), std::string(80, '.'));
    }
}

TEST(ConsoleOutput, ControlBytesOtherThanTheFourAreDrawnAsGlyphs) {
    TestConsole console;
    // Built from a list of characters, so the zero byte in it counts as text; a plain C string
    // would end there.
    const std::string glyphs = {'\x01', '\x09', '\x0c', '\x1b', '\x00', '\x7f'};
    console.write(glyphs);
    EXPECT_EQ(console.row_text(1, 1, 6), glyphs);
    // Six bytes move the cursor six cells. The tab takes a single cell like the others and does
    // not jump to a tab stop.
    EXPECT_EQ(console.cursor_column(), 7);
}

TEST(ConsoleCursor, MovesOutsideTheWindowAreIgnored) {
    struct Move {
        const char* name;
        int column, row;
        bool taken;
    };
    // Column 17 and row 9 are the first values past a window of 16 by 8, and (16,8) is the last
    // position inside it.
    const Move moves[] = {{"column 0", 0, 1, false},
                          {"row 0", 1, 0, false},
                          {"right of the window", 17, 1, false},
                          {"below the window", 1, 9, false},
                          {"negative column", -3, 2, false},
                          {"bottom right corner", 16, 8, true},
                          {"top left corner", 1, 1, true},
                          {"inside", 8, 4, true}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        TestConsole console;
        console.set_window(5, 3, 20, 10);  // 16 columns, 8 rows
        // A known position to fall back on: a refused move must leave (2,2) as it was, not pull
        // the cursor to the nearest edge.
        console.go_to(2, 2);
        console.go_to(m.column, m.row);
        const int want_column = m.taken ? m.column : 2;
        const int want_row = m.taken ? m.row : 2;
        EXPECT_EQ(console.cursor_column(), want_column);
        EXPECT_EQ(console.cursor_row(), want_row);
        // The screen position is the window's left edge minus 1 plus the column, so column 2 in a
        // window starting at 5 is screen column 6.
        EXPECT_EQ(console.screen_column(), 4 + want_column);
        EXPECT_EQ(console.screen_row(), 2 + want_row);
    }
}

TEST(ConsoleWindowTest, RefusedRectanglesLeaveWindowAndCursor) {
    const struct {
        const char* name;
        ConsoleWindow window;
    } refused[] = {{"right left of left", {5, 1, 4, 1}}, {"bottom above top", {1, 5, 80, 4}},
                   {"column 0", {0, 1, 80, 25}},         {"row 0", {1, 0, 80, 25}},
                   {"past column 80", {1, 1, 81, 25}},   {"past row 25", {1, 1, 80, 26}}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const ConsoleWindow& w = r.window;
        TestConsole console;
        console.set_window(2, 2, 40, 20);
        // The cursor is taken away from the corner first, so a refused call that still homed it
        // would show.
        console.go_to(3, 4);
        EXPECT_FALSE(console.set_window(w.left, w.top, w.right, w.bottom));
        EXPECT_EQ(console.window(), (ConsoleWindow{2, 2, 40, 20}));
        EXPECT_EQ(console.cursor_column(), 3);
        EXPECT_EQ(console.cursor_row(), 4);
    }
}

TEST(ConsoleWindowTest, AcceptedWindowPutsCursorTopLeft) {
    TestConsole console;
    // Lies outside the one-cell window set next, so the cursor has to move for the checks to hold.
    console.go_to(30, 12);
    EXPECT_TRUE(console.set_window(7, 3, 7, 3));  // a single cell is a window
    EXPECT_EQ(console.screen_column(), 7);
    EXPECT_EQ(console.screen_row(), 3);
    EXPECT_EQ(console.cursor_column(), 1);
    EXPECT_EQ(console.cursor_row(), 1);
}

struct BlankingCase {
    const char* name;
    // A function object, so that one test body can run operations that differ only in the call
    // made.
    std::function<void(Console&)> operation;
    std::vector<std::string> rows;  // screen rows 1..6, first 10 columns
    int end_column, end_row;        // window coordinates
};

// Window (3,2)-(8,5), cursor at window (2,2) = screen (4,3).
const BlankingCase BLANKING_CASES[] = {
    {"clear_window",
     [](Console& c) { c.clear_window(); },
     {"aaaaaaaaaa", "bb      bb", "cc      cc", "dd      dd", "ee      ee", "ffffffffff"},
     1,
     1},
    {"clear_to_eol",
     [](Console& c) { c.clear_to_eol(); },
     {"aaaaaaaaaa", "bbbbbbbbbb", "ccc     cc", "dddddddddd", "eeeeeeeeee", "ffffffffff"},
     2,
     2},
    {"insert_line",
     [](Console& c) { c.insert_line(); },
     {"aaaaaaaaaa", "bbbbbbbbbb", "cc      cc", "ddccccccdd", "eeddddddee", "ffffffffff"},
     2,
     2},
    {"delete_line",
     [](Console& c) { c.delete_line(); },
     {"aaaaaaaaaa", "bbbbbbbbbb", "ccddddddcc", "ddeeeeeedd", "ee      ee", "ffffffffff"},
     2,
     2},
};

class ConsoleBlanking : public testing::TestWithParam<BlankingCase> {};

// Rows pushed past the window are lost. Inserting at screen row 3 moves 'c' to row 4 and 'd' to
// row 5 and drops 'e'; deleting there brings 'd' and 'e' up and blanks row 5. Only clearing the
// window homes the cursor.
TEST_P(ConsoleBlanking, ActsInsideTheWindowWithBlanksInTheCurrentAttribute) {
    const BlankingCase& c = GetParam();
    TestConsole console;
    letter_rows(console);
    console.set_window(3, 2, 8, 5);
    console.go_to(2, 2);
    console.set_attribute(DRAW_ATTR);
    c.operation(console);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        EXPECT_EQ(console.row_text(row, 1, 10), c.rows[i]) << "row " << row;
        for (int column = 1; column <= 10; ++column) {
            // The expected picture also gives the expected attribute: a space means a blanked cell
            // in DRAW_ATTR, while a letter, moved or not, keeps START_ATTR.
            const bool blank = c.rows[i][static_cast<std::size_t>(column - 1)] == ' ';
            EXPECT_EQ(console.attr_at(column, row), blank ? DRAW_ATTR : START_ATTR) << column << "," << row;
        }
    }
    EXPECT_EQ(console.cursor_column(), c.end_column);
    EXPECT_EQ(console.cursor_row(), c.end_row);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleBlanking, testing::ValuesIn(BLANKING_CASES), CaseName());

// Whole-row scrolls turn the order of the stored rows; what the screen shows
// and where later operations act must be as if the cells had moved.
struct RowOrderCase {
    const char* name;
    std::function<void(Console&)> steps;
    // Left empty when a case describes its result by rows, as the narrow window does, where a row
    // no longer holds one letter throughout.
    std::string first_column;       // the first cell of screen rows 1..25
    std::vector<std::string> rows;  // or screen rows 1.. (first 10 columns)
    // Bit r - 1 stands for screen row r, wherever that row is stored. The value 0x1E has bits 1 to
    // 4 set, which are screen rows 2 to 5.
    std::uint32_t dirty_rows;       // marked by the steps
};

// Lines "A", "B", ... each on a new line from the window's bottom row.
void lines_from_bottom(Console& c, int count) {
    for (int i = 0; i < count; ++i) {
        // The line end comes before the letter, so each line scrolls first and the last one stays
        // on the bottom row. The array has no ending zero, hence the explicit size.
        const char line[] = {'\r', '\n', static_cast<char>('A' + i)};
        c.write(std::string_view(line, sizeof line));
    }
}

const RowOrderCase ROW_ORDER_CASES[] = {
    {"status_window_scrolls_leave_the_status_rows",
     [](Console& c) {
         c.set_window(1, 1, 80, 23);
         c.go_to(1, 23);
         // Thirty lines run from 'A' to '^' and the window holds 23, so the first seven are gone
         // and row 1 shows 'H'. Rows 24 and 25 keep 'x' and 'y' and stay unmarked.
         lines_from_bottom(c, 30);
     },
     "HIJKLMNOPQRSTUVWXYZ[\\]^xy",
     {},
     (1u << 23) - 1},
    {"scrolls_then_insert_and_delete_line",
     [](Console& c) {
         c.go_to(1, 25);
         // Leaves 'd' to 'y' above three blank rows. The insert puts a blank below 'd' and pushes
         // one blank off the bottom; the delete then removes 'g', now on row 5, and brings a blank
         // back in.
         c.write("\n\n\n");
         c.go_to(1, 2);
         c.insert_line();
         c.go_to(1, 5);
         c.delete_line();
     },
     "d efhijklmnopqrstuvwxy   ",
     {},
     (1u << 25) - 1},
    {"insert_at_the_bottom_row_blanks_only_it",
     [](Console& c) {
         c.go_to(1, 25);
         c.write("\n");
         c.insert_line();
     },
     "bcdefghijklmnopqrstuvwxy ",
     {},
     (1u << 25) - 1},
    {"narrow_window_after_whole_row_scrolls",
     [](Console& c) {
         c.go_to(1, 25);
         c.write("\n\n\n\n\n");
         // The five scrolls marked rows of their own, so the marks are cleared to leave only those
         // of the narrow scroll.
         c.screen().dirty_rows = 0;
         c.set_window(3, 2, 8, 5);
         c.go_to(1, 4);
         // The window covers part of each row, so its cells must move while columns outside stay.
         // Screen row 2 keeps 'g' at its sides and takes 'h' from row 3 in between.
         c.write("\n");
     },
     "",
     {"ffffffffff", "gghhhhhhgg", "hhiiiiiihh", "iijjjjjjii", "jj      jj", "kkkkkkkkkk"},
     0x1Eu},
    {"window_below_the_top_scrolls_its_rows_only",
     [](Console& c) {
         c.set_window(1, 3, 80, 6);
         c.go_to(1, 4);
         // Five lines in a window of four rows leave 'B' to 'E' on screen rows 3 to 6. The
         // full-screen scroll that follows must carry them up as part of the whole picture.
         lines_from_bottom(c, 5);
         c.set_window(1, 1, 80, 25);
         c.go_to(1, 25);
         c.write("\n");
     },
     "bBCDEghijklmnopqrstuvwxy ",
     {},
     (1u << 25) - 1},
};

class ConsoleRowOrder : public testing::TestWithParam<RowOrderCase> {};

TEST_P(ConsoleRowOrder, WholeRowScrollsShowAsMovedRows) {
    const RowOrderCase& c = GetParam();
    TestConsole console;
    letter_rows(console);
    console.screen().dirty_rows = 0;
    c.steps(console);
    std::string first_column;
    for (int row = 1; row <= SCREEN_ROWS; ++row) first_column += static_cast<char>(console.char_at(1, row));
    if (!c.first_column.empty()) {
        EXPECT_EQ(first_column, c.first_column);
        // Each row moved whole: a letter row is full, a written line holds
        // its letter alone, a new row is blank.
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            const char first = first_column[static_cast<std::size_t>(row - 1)];
            // Tells painted rows from written ones by case: lowercase rows are full of their
            // letter, while written lines start with an uppercase letter or a sign and are blank
            // after it. A new row gives a space followed by 79 more.
            const bool full = first >= 'a' && first <= 'z';
            EXPECT_EQ(console.row_text(row), first + std::string(79, full ? first : ' ')) << "row " << row;
        }
    }
    for (std::size_t i = 0; i < c.rows.size(); ++i)
        EXPECT_EQ(console.row_text(static_cast<int>(i) + 1, 1, 10), c.rows[i]) << "row " << i + 1;
    EXPECT_EQ(console.screen().dirty_rows, c.dirty_rows);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleRowOrder, testing::ValuesIn(ROW_ORDER_CASES), CaseName());

TEST(ConsoleAttribute, SettersChangeOnlyTheirBits) {
    struct Case {
        const char* name;
        std::function<void(Console&)> operation;
        std::uint8_t before, after;
    };
    // Bits 0 to 3 hold the foreground with bit 3 as bright, bits 4 to 6 the background, and bit 7
    // blink. A foreground from 16 up sets blink, so 0x1E on 0x17 gives 0x80 + 0x10 + 0x0E = 0x9E,
    // and a background of 9 loses its fourth bit and counts as 1.
    const Case cases[] = {
        {"foreground keeps background", [](Console& c) { c.set_foreground(0x0E); }, 0x17, 0x1E},
        {"foreground below 16 clears blink", [](Console& c) { c.set_foreground(0x0E); }, 0x97, 0x1E},
        {"foreground from 16 sets blink", [](Console& c) { c.set_foreground(0x1E); }, 0x17, 0x9E},
        {"foreground sets bright", [](Console& c) { c.set_foreground(0x0C); }, 0x40, 0x4C},
        {"foreground clears bright", [](Console& c) { c.set_foreground(0x02); }, 0x4F, 0x42},
        {"background takes low three bits", [](Console& c) { c.set_background(0x09); }, 0x87, 0x97},
        {"background keeps blink and foreground", [](Console& c) { c.set_background(0); }, 0xFE, 0x8E},
        {"low intensity", [](Console& c) { c.low_intensity(); }, 0x9F, 0x97},
        {"high intensity", [](Console& c) { c.high_intensity(); }, 0x17, 0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConsole console;
        console.set_attribute(c.before);
        c.operation(console);
        EXPECT_EQ(console.attribute(), c.after);
    }
}

TEST(ConsoleAttribute, BoundAttributeIsTheOneDrawnWithAndChanged) {
    // The console works on this variable itself, not on a copy, so changes pass both ways. It is
    // declared first and therefore outlives the console that refers to it.
    std::uint8_t session_attr = 0x4F;
    TestConsole console(session_attr);
    console.write("x");
    EXPECT_EQ(console.attr_at(1, 1), 0x4F);
    console.set_background(1);
    EXPECT_EQ(session_attr, 0x1F);
    // Changed behind the console's back; the next clear must already use the new value.
    session_attr = 0x02;
    console.clear_to_eol();
    EXPECT_EQ(console.attr_at(80, 1), 0x02);
}

TEST(ConsoleStream, TextStreamBoundToConsoleReachesTheScreen) {
    TestConsole console;
    TextStream stream;
    bind_to_console(stream, console);
    stream_write_line(stream, "Hello");
    stream_write(stream, "you");
    // The text is on the screen without a flush of the stream, and the line end took the cursor to
    // column 1 of the next row.
    EXPECT_EQ(console.row_text(1, 1, 5), "Hello");
    EXPECT_EQ(console.row_text(2, 1, 3), "you");
    EXPECT_EQ(console.cursor_row(), 2);
}

class StdoutConsoleEcho : public testing::Test {
protected:
    void SetUp() override {
        // Without O_NONBLOCK, reading an empty pipe would wait forever while the test itself holds
        // the write end open.
        ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
        console_.set_echo_descriptor(fds_[1]);
    }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Reading takes the bytes out of the pipe, so each call returns only what came since the one
    // before. It ends when the read fails on the empty pipe.
    std::string pending() {
        std::string text;
        char buffer[8192];
        ssize_t n;
        while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    int fds_[2] = {-1, -1};
    // Declared ahead of the console because members are built in that order and the console is
    // given this screen.
    ScreenMemory screen_;
    StdoutConsole console_{screen_};
};

TEST_F(StdoutConsoleEcho, PlainTextIsHeldUntilFlushOrAFullBuffer) {
    console_.write("ab");
    EXPECT_EQ(pending(), "");
    console_.write("c\r\n");
    EXPECT_EQ(pending(), "") << "a line end alone must not cost a write";
    console_.flush();
    EXPECT_EQ(pending(), "abc\r\n");
    // Holding back applies to the copy only; the screen had the text as soon as it was written.
    EXPECT_EQ(screen_.bytes[0], 'a');
    // Lines that fill the holding buffer go out without a flush, whole and in order.
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + " of node messages\r\n";
    // Pieces of 27 bytes do not keep step with the early lines of 25 and 26, so calls mostly end
    // inside a line. The 5290 bytes in total are more than the holding buffer takes, which forces
    // some out early.
    for (std::size_t at = 0; at < lines.size(); at += 27) console_.write(std::string_view(lines).substr(at, 27));
    const std::string early = pending();
    EXPECT_FALSE(early.empty());
    // Searching backwards from position 0 can match only there, so this checks that the early
    // bytes are a prefix of the lines.
    EXPECT_EQ(lines.rfind(early, 0), 0u);
    console_.flush();
    EXPECT_EQ(early + pending(), lines);
    console_.write_char(0xFE);
    console_.write("\a");
    console_.flush();
    // The byte 0xFE comes out as it went in, with no translation to another character set, and the
    // bell is copied too.
    EXPECT_EQ(pending(), "\xFE\a");
}

TEST_F(StdoutConsoleEcho, TextLongerThanTheHoldingBufferArrivesWholeAndInOrder) {
    console_.write("start ");
    std::string big(10000, 'x');
    // The odd letter in the middle shows pieces that arrive out of order, which a row of equal
    // letters would hide.
    big[5000] = 'y';
    console_.write(big);
    console_.write(" end");
    console_.flush();
    EXPECT_EQ(pending(), "start " + big + " end");
}

TEST_F(StdoutConsoleEcho, NoDescriptorMeansNoCopy) {
    // From here on only the screen is written. The pipe stays open, so its silence shows that the
    // console made no copy.
    console_.set_echo_descriptor(-1);
    console_.write("line\r\n");
    console_.flush();
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(screen_.bytes[0], 'l');
}

}  // namespace
}  // namespace tamix::platform
