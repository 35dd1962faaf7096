/*
 * Feeds byte strings to the local ANSI interpreter and the AVATAR collector, then checks the
 * cursor, the colours, the cells of the screen and the bytes sent on the caller's line. Some tests
 * give bytes to the interpreter alone; the others write to the session's output, so that the bytes
 * pass through the door device, the collector, the line and the interpreter. Most checks are rows
 * of a table: a start position, an input and the expected end state. Session, console and scripted
 * line belong to the fixture and start afresh in each test. A case's setup has to be written
 * before the sent bytes are measured, or it would count as part of the result.
 */
#include "terminal/local_interpreter.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_stream.h"
#include "support/case_table.h"
#include "support/test_platform.h"
#include "terminal/avatar_collector.h"
#include "terminal/door_device.h"
#include "terminal/terminal_session.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

using platform::TestConsole;

// Lives at namespace scope so that the hook, a lambda without captures, can reach it. It outlasts
// a single test, which is why the fixture's constructor sets it back to 0.
int written = 0;  // door device writes, counted by the fixture's hook

// A session with a test console and a scripted line, standard output bound
// to the door device: every write takes the real path (AVATAR collector,
// the caller's line, the local ANSI interpreter).
class LocalScreen : public ::testing::Test {
protected:
    // The order matters: attaching the platform binds the output to the console directly, and
    // installing the door device afterwards puts the device in its place. The other way round,
    // writes would bypass the collector and the line.
    LocalScreen() {
        testing::attach_test_platform(s, {nullptr, &console, &fossil, nullptr, nullptr});
        s.serial.fossil_port = 1;
        s.serial.local_session = false;
        // Without a status line the window is all 25 rows; cases that want one switch it on and
        // shrink the window to 23.
        s.exitinfo.set(exitinfo::status_page, STATUS_PAGE_OFF);
        // Dots make an untouched cell differ from an erased one, which holds a blank, so the cases
        // can tell exactly how far an operation reached.
        console.fill_screen('.', 0x07);
        install_door_device(s);
        written = 0;
        s.terminal.hooks.after_device_io = [](TerminalSession&) { ++written; };
    }

    void write(std::string_view bytes) { platform::stream_write(s.output, bytes); }
    // The local interpreter alone, a byte at a time.
    void ansi(std::string_view bytes) {
        ::tamix::LocalScreen screen{s.terminal, console, platform::SCREEN_ROWS};
        // The cast keeps bytes from 0x80 up as 128 to 255 where char is signed. Parser state is
        // kept in s.terminal, not in the short-lived screen object, so a sequence may go on in the
        // next call.
        for (const char c : bytes) ansi_feed(screen, static_cast<std::uint8_t>(c));
    }
    void at(int column, int row) { console.go_to(column, row); }
    // Grows through the test, so a check on one write notes the size beforehand and looks only at
    // what follows.
    std::string sent() const { return fossil.sent(); }
    // Row and column count from 1; without further arguments the whole row of 80 cells is
    // returned.
    std::string row(int r, int column = 1, int width = 80) const { return console.row_text(r, column, width); }

    // Members are initialised in the order they are declared: s refers to what owned holds, and
    // console is built from s. Moving one of them up would use an object that does not exist yet.
    std::unique_ptr<TerminalSession> owned = std::make_unique<TerminalSession>();
    TerminalSession& s = *owned;
    TestConsole console{s.terminal.console_attr};
    platform::TestFossilDriver fossil;
};

// Builds a string from numbers, zeros included: bytes({22, 0, 'x'}) has three bytes, where a plain
// literal converted to a string would stop at the zero. It also avoids hex escapes that swallow a
// following letter or digit.
std::string bytes(std::initializer_list<int> list) {
    std::string text;
    for (const int b : list) text += static_cast<char>(b);
    return text;
}

// ---- ANSI ----------------------------------------------------------------

struct AnsiCase {
    // Becomes part of the GoogleTest name through CaseName, so it has to be unique in its table
    // and use only letters, digits and underscores.
    const char* name;
    int column, row;    // cursor before
    std::uint8_t attr;  // console_attr before
    std::string input;
    int end_column, end_row;
    std::uint8_t end_attr;
    // Looks at cells after the input; left null where cursor and colour already tell the result.
    std::function<void(const TestConsole&)> screen = nullptr;
    // Set when the input stops before its sequence is complete, so the parser is expected not to
    // be back in its text phase.
    bool ends_inside_sequence = false;
};

// Moves that would leave the window are ignored, not cut short: 5A from row 3 stays on row 3.
// Large counts act as signed bytes: 250 is -6, so 250C from column 20 ends in column 14, while
// 200A is -56 and would land on row 66, so nothing moves. A value over 255 ends the sequence,
// which is why the m of 300m is drawn. After 99 semicolons 31 is the hundredth parameter and still
// counts; after 100 semicolons the 1 is ignored, and the empty parameters before it reset the
// colour to 0x07.
const AnsiCase ANSI_CASES[] = {
    {"text_is_drawn", 1, 1, 0x07, "ab", 3, 1, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.row_text(1, 1, 3), "ab."); }},
    {"escape_is_never_shown", 1, 1, 0x07, "\x1b", 1, 1, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(1, 1), '.'); }, true},
    {"cup_row_and_column", 1, 1, 0x07, "\x1b[10;20H", 20, 10, 0x07},
    {"cup_with_f", 1, 1, 0x07, "\x1b[7;3f", 3, 7, 0x07},
    {"cup_without_parameters_goes_home", 30, 12, 0x07, "\x1b[H", 1, 1, 0x07},
    {"cup_empty_row_is_row_one", 30, 12, 0x07, "\x1b[;5H", 5, 1, 0x07},
    {"cup_zero_taken_as_one", 30, 12, 0x07, "\x1b[0;0H", 1, 1, 0x07},
    {"cup_outside_window_ignored", 30, 12, 0x07, "\x1b[26;1H", 30, 12, 0x07},
    {"cursor_up", 5, 10, 0x07, "\x1b[3A", 5, 7, 0x07},
    {"cursor_up_without_count_is_one", 5, 10, 0x07, "\x1b[A", 5, 9, 0x07},
    {"cursor_up_past_top_ignored", 5, 3, 0x07, "\x1b[5A", 5, 3, 0x07},
    {"cursor_up_to_row_one_is_refused_at_equal_count", 5, 3, 0x07, "\x1b[3A", 5, 3, 0x07},
    {"cursor_up_zero_stays", 5, 3, 0x07, "\x1b[0A", 5, 3, 0x07},
    {"cursor_down", 5, 10, 0x07, "\x1b[5B", 5, 15, 0x07},
    {"cursor_down_past_bottom_ignored", 5, 20, 0x07, "\x1b[6B", 5, 20, 0x07},
    {"cursor_right", 10, 1, 0x07, "\x1b[12C", 22, 1, 0x07},
    {"cursor_right_past_edge_ignored", 10, 1, 0x07, "\x1b[99C", 10, 1, 0x07},
    {"cursor_right_large_count_is_negative", 20, 1, 0x07, "\x1b[250C", 14, 1, 0x07},
    {"cursor_left", 10, 1, 0x07, "\x1b[4D", 6, 1, 0x07},
    {"cursor_left_past_edge_ignored", 10, 1, 0x07, "\x1b[10D", 10, 1, 0x07},
    {"cursor_up_large_count_goes_nowhere", 5, 10, 0x07, "\x1b[200A", 5, 10, 0x07},
    {"erase_display_2_clears_window", 30, 12, 0x1E, "\x1b[2J", 1, 1, 0x1E,
     [](const TestConsole& c) {
         // Opposite corners are checked, so a clear that stops short of the last cell is noticed.
         // The blanks take the current colour 0x1E, not the 0x07 of the fill.
         EXPECT_EQ(c.char_at(80, 25), ' ');
         EXPECT_EQ(c.attr_at(80, 25), 0x1E);
         EXPECT_EQ(c.attr_at(1, 1), 0x1E);
     }},
    {"erase_display_default_does_nothing", 30, 12, 0x1E, "\x1b[J", 30, 12, 0x1E,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(1, 1), '.'); }},
    {"erase_display_1_does_nothing", 30, 12, 0x1E, "\x1b[1J", 30, 12, 0x1E,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(1, 1), '.'); }},
    {"erase_line_from_cursor", 78, 2, 0x1E, "\x1b[1K", 78, 2, 0x1E,
     [](const TestConsole& c) {
         // Columns 76 and 77 keep their dots and 78 to 80 are blank, so the cursor's own cell is
         // erased too. The parameter 1 does not turn the erase towards the start of the line.
         EXPECT_EQ(c.row_text(2, 76, 5), "..   ");
         EXPECT_EQ(c.attr_at(80, 2), 0x1E);
     }},
    {"insert_lines", 5, 24, 0x07, "\x1b[2L", 5, 24, 0x07,
     [](const TestConsole& c) {
         // Two lines inserted at row 24 push both remaining rows of dots off the window. With a
         // single line inserted, row 25 would still show the dots from row 24.
         EXPECT_EQ(c.row_text(24, 1, 2), "  ");
         EXPECT_EQ(c.row_text(25, 1, 2), "  ");
         EXPECT_EQ(c.row_text(23, 1, 2), "..");
     }},
    {"delete_line", 5, 25, 0x07, "\x1b[M", 5, 25, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.row_text(25, 1, 2), "  "); }},
    {"save_and_restore_cursor", 12, 4, 0x07, "\x1b[sabc\r\n\x1b[u", 12, 4, 0x07},
    {"restore_before_any_save_does_nothing", 12, 4, 0x07, "\x1b[u", 12, 4, 0x07},
    {"sgr_bare_is_reset", 1, 1, 0x9E, "\x1b[m", 1, 1, 0x07},
    {"sgr_bright_blue_on_grey", 1, 1, 0x07, "\x1b[1;34;47m", 1, 1, 0x79},
    {"sgr_parameter_over_255_ends_sequence", 1, 1, 0x07, "\x1b[300m", 2, 1, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(1, 1), 'm'); }},
    {"sgr_255_is_a_value", 1, 1, 0x1E, "\x1b[255m", 1, 1, 0x1E},
    {"escape_restarts_a_sequence", 1, 1, 0x07, "\x1b[31\x1b[32m", 1, 1, 0x02},
    {"bracket_inside_sequence_restarts_it", 1, 1, 0x07, "\x1b[5;9[10;3H", 3, 10, 0x07},
    {"control_character_ends_sequence_unshown", 10, 5, 0x07, "\x1b[5\rX", 11, 5, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(10, 5), 'X'); }},
    {"unknown_final_dropped", 10, 5, 0x07, "\x1b[6nX", 11, 5, 0x07,
     [](const TestConsole& c) { EXPECT_EQ(c.char_at(10, 5), 'X'); }},
    {"letter_right_after_escape_is_ignored", 10, 5, 0x07, "\x1b[5;5H\x1b[10;10f\x1bH", 10, 10, 0x07},
    {"digit_right_after_escape_is_dropped", 1, 1, 0x07,
     "\x1b"
     "7Hi",
     3, 1, 0x07, [](const TestConsole& c) { EXPECT_EQ(c.row_text(1, 1, 2), "Hi"); }},
    {"hundred_parameters_are_used", 1, 1, 0x07, "\x1b[" + std::string(99, ';') + "31m", 1, 1, 0x04},
    {"parameters_beyond_hundredth_ignored", 1, 1, 0x1E, "\x1b[" + std::string(100, ';') + "1m", 1, 1, 0x07},
    {"many_separators_do_not_wrap_around", 1, 1, 0x1E, "\x1b[" + std::string(300, ';') + "5m", 1, 1, 0x07},
};

// Takes the session from LocalScreen and the table row from WithParamInterface; LocalScreen
// already derives from Test, so TestWithParam would bring in that base a second time.
class AnsiInterpreter : public LocalScreen, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiInterpreter, CarriesOutSequencesOnTheLocalConsole) {
    const AnsiCase& c = GetParam();
    at(c.column, c.row);
    // Set after the constructor has filled the screen in 0x07, so cells the sequence itself
    // colours can be told from the background.
    s.terminal.console_attr = c.attr;
    ansi(c.input);
    EXPECT_EQ(console.cursor_column(), c.end_column);
    EXPECT_EQ(console.cursor_row(), c.end_row);
    EXPECT_EQ(s.terminal.console_attr, c.end_attr);
    if (c.screen) c.screen(console);
    // Compares both ways: a finished sequence must leave the parser in text, and an unfinished one
    // must not.
    EXPECT_EQ(s.terminal.ansi_state.phase == AnsiPhase::text, !c.ends_inside_sequence);
}

INSTANTIATE_TEST_SUITE_P(Ansi, AnsiInterpreter, ::testing::ValuesIn(ANSI_CASES), CaseName());

struct SgrCase {
    const char* name;
    // The two colours start equal except for blink off, which mixes them: 0x97 locally and 0x0C at
    // the caller give 0x1C, background 1 from the first and foreground C from the second, with the
    // blink bit gone.
    std::uint8_t before, remote;
    const char* parameters;
    std::uint8_t after;
};

// The low three bits of a colour are the foreground, 0x08 is bright, the next three bits are the
// background and 0x80 is blink. ANSI numbers red 1 and blue 4, the screen the reverse, so 33 gives
// 6 and 44 gives background 1. Values apply from left to right: 1;31;0;32 takes 0x07 through 0x0F,
// 0x0C and 0x07 to 0x02.
const SgrCase SGR_CASES[] = {
    {"reset", 0xFE, 0xFE, "0", 0x07},
    {"bright", 0x07, 0x07, "1", 0x0F},
    {"dim", 0x1F, 0x1F, "2", 0x17},
    {"normal_intensity", 0x1F, 0x1F, "22", 0x17},
    {"underline_is_blue_and_clears_blink", 0xC7, 0xC7, "4", 0x41},
    {"blink", 0x07, 0x07, "5", 0x87},
    {"reverse", 0x0E, 0x0E, "7", 0x70},
    {"concealed", 0x1E, 0x1E, "8", 0x00},
    {"underline_off", 0x21, 0x21, "24", 0x27},
    {"blink_off_takes_callers_foreground", 0x97, 0x0C, "25", 0x1C},
    {"reverse_off", 0x70, 0x70, "27", 0x07},
    {"foreground_keeps_bright_and_blink", 0x8F, 0x8F, "32", 0x8A},
    {"foreground_maps_ansi_colours", 0x07, 0x07, "33", 0x06},
    {"background_maps_ansi_colours", 0x07, 0x07, "44", 0x17},
    {"background_keeps_the_rest", 0x8E, 0x8E, "46", 0xBE},
    {"unknown_values_change_nothing", 0x1E, 0x1E, "3;9;38;48;90", 0x1E},
    {"applied_in_order", 0x07, 0x07, "1;31;0;32", 0x02},
};

class SelectGraphicRendition : public LocalScreen, public ::testing::WithParamInterface<SgrCase> {};

TEST_P(SelectGraphicRendition, SetsTheConsoleAttributeAndTheCallersToo) {
    const SgrCase& c = GetParam();
    s.terminal.console_attr = c.before;
    s.terminal.remote_attr = c.remote;
    ansi(std::string("\x1b[") + c.parameters + "m");
    EXPECT_EQ(s.terminal.console_attr, c.after);
    // The interpreter also records the colour as the caller's, because the caller's terminal has
    // acted on the same sequence. If the record lagged behind, a later colour change would be
    // worked out from the wrong starting point.
    EXPECT_EQ(s.terminal.remote_attr, c.after);
    EXPECT_EQ(sent(), "") << "the caller has had the sequence already";
}

INSTANTIATE_TEST_SUITE_P(Ansi, SelectGraphicRendition, ::testing::ValuesIn(SGR_CASES), CaseName());

// The cuts fall inside both numbers, so a half-read value has to survive between writes as well as
// the parser's phase: 1 and 2 make row 12, 3 and 4 make column 34.
TEST_F(LocalScreen, SequenceSplitAcrossWritesStillWorks) {
    write("\x1b[1");
    write("2;3");
    write("4H*");
    EXPECT_EQ(console.char_at(34, 12), '*');
}

// Text fed in one piece may be handled in runs, but has to give the same screen and cursor as
// single bytes. The input mixes sequences, controls and plain text so that runs are broken off at
// many different points.
TEST_F(LocalScreen, FeedingTextInOnePieceShowsTheSameAsByteByByte) {
    // A fixed seed gives the same input on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string input;
    const char alphabet[] = "\x1b[;0123456789HfABCDJKLMsum\r\n\b\a ab\x16\x09";
    // The subtraction leaves out the literal's terminating zero, which is not meant to be part of
    // the alphabet.
    for (int i = 0; i < 20000; ++i) input += alphabet[random() % (sizeof alphabet - 1)];

    ansi(input);
    const platform::ScreenMemory by_byte = console.screen();
    const int column = console.cursor_column();
    const int row = console.cursor_row();

    // A second session brings its own parser state, colour and saved cursor. On the first one, a
    // sequence left open by the earlier feed would run on into this one.
    auto other = std::make_unique<TerminalSession>();
    TestConsole second(other->terminal.console_attr);
    other->platform.console = &second;
    // Has to match the fixture's fill, since the comparison below covers untouched cells too.
    second.fill_screen('.', 0x07);
    ::tamix::LocalScreen other_screen{other->terminal, second, platform::SCREEN_ROWS};
    ansi_feed_text(other_screen, input);
    EXPECT_EQ(std::memcmp(by_byte.bytes, second.screen().bytes, sizeof by_byte.bytes), 0);
    EXPECT_EQ(second.cursor_column(), column);
    EXPECT_EQ(second.cursor_row(), row);
}

// ---- AVATAR --------------------------------------------------------------

struct AvatarCase {
    const char* name;
    int column, row;
    std::string input;
    // Equal to the input for most commands, but not where the collector rewrites them: a form feed
    // is preceded by 22, 1, 3, and a repeated pattern is sent written out.
    std::string caller;  // what an AVATAR caller's line receives
    int end_column, end_row;
    std::function<void(const TestConsole&, const TerminalSession&)> check = nullptr;
    bool status_line = false;
    // Goes through the normal write path and may move the cursor, so the case then starts where
    // the setup leaves it and not at column and row. For delete_cell that is column 3 of row 1.
    std::string setup = {};  // written first; not part of what is checked as sent
};

// Positions are given as row, then column: 22, 8, 5, 10 ends in column 10 of row 5. A pattern is
// 22, 25, its length, its bytes and a count. At length 251 the whole command is 255 bytes and is
// carried out; 251 letters fill three rows of 80 and 11 cells more, ending in column 12 of row 4.
// At length 252 it would be 256 bytes, and is shown as text instead. A scroll area whose top is
// below its bottom, as 9 and 5, is refused and the whole window scrolls.
const AvatarCase AVATAR_CASES[] = {
    {"ordinary_text_passes", 1, 1, "hi", "hi", 3, 1},
    {"form_feed_clears_in_cyan_and_sets_callers_colour", 30, 12, "\x0c", bytes({22, 1, 3, 12}), 1, 1,
     [](const TestConsole& c, const TerminalSession& s) {
         EXPECT_EQ(c.char_at(40, 20), ' ');
         EXPECT_EQ(c.attr_at(40, 20), 0x03);
         // Both records have to become cyan, because the AVATAR caller is sent that colour ahead
         // of the clear.
         EXPECT_EQ(s.terminal.console_attr, 0x03);
         EXPECT_EQ(s.terminal.remote_attr, 0x03);
     }},
    {"repeat_character", 5, 3, bytes({25, '-', 10}), bytes({25, '-', 10}), 15, 3,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(3, 4, 12), ".----------."); }},
    {"repeat_line_feeds_move_the_console", 5, 3, bytes({25, 10, 3}), bytes({25, 10, 3}), 5, 6},
    {"repeat_zero_times", 5, 3, bytes({25, 'x', 0}), bytes({25, 'x', 0}), 5, 3},
    {"repeat_escape_is_drawn_not_interpreted", 5, 3, bytes({25, 27, 2}), bytes({25, 27, 2}), 7, 3,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.char_at(6, 3), 27); }},
    {"set_attribute_drops_blink_locally", 1, 1, bytes({22, 1, 0x8F}), bytes({22, 1, 0x8F}), 1, 1,
     [](const TestConsole&, const TerminalSession& s) {
         // 0x8F loses its top bit and becomes 0x0F, in the caller's record as well, although the
         // byte goes down the line unchanged.
         EXPECT_EQ(s.terminal.console_attr, 0x0F);
         EXPECT_EQ(s.terminal.remote_attr, 0x0F);
     }},
    {"blink_on", 1, 1, bytes({22, 1, 0x1E, 22, 2}), bytes({22, 1, 0x1E, 22, 2}), 1, 1,
     [](const TestConsole&, const TerminalSession& s) {
         // Blink is added to the colour in force: 0x1E with 0x80 is 0x9E.
         EXPECT_EQ(s.terminal.console_attr, 0x9E);
         EXPECT_EQ(s.terminal.remote_attr, 0x9E);
     }},
    {"cursor_up", 5, 5, bytes({22, 3}), bytes({22, 3}), 5, 4},
    {"cursor_up_at_top_ignored", 5, 1, bytes({22, 3}), bytes({22, 3}), 5, 1},
    {"cursor_down", 5, 5, bytes({22, 4}), bytes({22, 4}), 5, 6},
    {"cursor_down_above_status_line_ignored", 5, 23, bytes({22, 4}), bytes({22, 4}), 5, 23, nullptr, true},
    {"cursor_left", 5, 5, bytes({22, 5}), bytes({22, 5}), 4, 5},
    {"cursor_left_at_edge_ignored", 1, 5, bytes({22, 5}), bytes({22, 5}), 1, 5},
    {"cursor_right", 5, 5, bytes({22, 6}), bytes({22, 6}), 6, 5},
    {"cursor_right_at_edge_ignored", 80, 5, bytes({22, 6}), bytes({22, 6}), 80, 5},
    {"clear_to_end_of_line", 78, 2, bytes({22, 7}), bytes({22, 7}), 78, 2,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(2, 77, 4), ".   "); }},
    {"cursor_to_row_and_column", 1, 1, bytes({22, 8, 5, 10}), bytes({22, 8, 5, 10}), 10, 5},
    {"cursor_to_outside_ignored", 3, 3, bytes({22, 8, 30, 10}), bytes({22, 8, 30, 10}), 3, 3},
    {"scroll_up_zero_clears_area", 7, 12, bytes({22, 10, 0, 2, 1, 10, 80}), bytes({22, 10, 0, 2, 1, 10, 80}), 7, 12,
     [](const TestConsole& c, const TerminalSession&) {
         // The area is rows 2 to 10 over all columns, so rows 1 and 11 on either side must keep
         // their dots.
         EXPECT_EQ(c.char_at(1, 1), '.');
         EXPECT_EQ(c.row_text(2), std::string(80, ' '));
         EXPECT_EQ(c.row_text(10), std::string(80, ' '));
         EXPECT_EQ(c.char_at(1, 11), '.');
         // Whatever the scroll does to confine itself to the area, the console's window has to be
         // the full screen again, or later output would land in the wrong place.
         EXPECT_EQ(c.window(), (platform::ConsoleWindow{1, 1, 80, 25}));
     }},
    {"scroll_up_inside_area", 1, 1, bytes({22, 10, 1, 3, 2, 5, 4}), bytes({22, 10, 1, 3, 2, 5, 4}), 1, 1,
     [](const TestConsole& c, const TerminalSession&) {
         // The setup puts A, B and C in column 3 of rows 3 to 5. Moving columns 2 to 4 up one line
         // loses A, brings B and C up and blanks the three cells of row 5; columns 1 and 5 stay as
         // they were.
         EXPECT_EQ(c.row_text(3, 1, 6), "..B...");
         EXPECT_EQ(c.row_text(4, 1, 6), "..C...");
         EXPECT_EQ(c.row_text(5, 1, 6), ".   ..");
         EXPECT_EQ(c.row_text(6, 1, 6), "......");
     },
     false, "\x1b[3;3HA\x1b[4;3HB\x1b[5;3HC\x1b[H"},
    {"scroll_down_inside_area", 1, 1, bytes({22, 11, 1, 3, 2, 5, 4}), bytes({22, 11, 1, 3, 2, 5, 4}), 1, 1,
     [](const TestConsole& c, const TerminalSession&) {
         // The mirror of the case above: A and B go down a row, C is lost and the blanks appear in
         // row 3.
         EXPECT_EQ(c.row_text(2, 1, 6), "......");
         EXPECT_EQ(c.row_text(3, 1, 6), ".   ..");
         EXPECT_EQ(c.row_text(4, 1, 6), "..A...");
         EXPECT_EQ(c.row_text(5, 1, 6), "..B...");
         EXPECT_EQ(c.row_text(6, 1, 6), "......");
     },
     false, "\x1b[3;3HA\x1b[4;3HB\x1b[5;3HC\x1b[H"},
    {"scroll_with_refused_area_acts_on_window", 4, 4, bytes({22, 10, 1, 9, 1, 5, 80}), bytes({22, 10, 1, 9, 1, 5, 80}),
     4, 4,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(25), std::string(80, ' ')); }},
    {"scroll_area_stops_above_status_line", 4, 4, bytes({22, 10, 0, 20, 1, 25, 80}),
     bytes({22, 10, 0, 20, 1, 25, 80}), 4, 4,
     [](const TestConsole& c, const TerminalSession&) {
         // The requested bottom row 25 is cut to 23, the last row of the window, so row 24 keeps
         // its dots.
         EXPECT_EQ(c.row_text(23), std::string(80, ' '));
         EXPECT_EQ(c.char_at(1, 24), '.');
     },
     true},
    {"clear_area", 3, 2, bytes({22, 12, 0x9E, 2, 3}), bytes({22, 12, 0x9E, 2, 3}), 3, 2,
     [](const TestConsole& c, const TerminalSession& s) {
         // Two lines of three columns from the cursor cover columns 3 to 5 of rows 2 and 3. The
         // text read starts at column 2 to show the untouched cell on each side.
         EXPECT_EQ(c.row_text(2, 2, 5), ".   .");
         EXPECT_EQ(c.row_text(3, 2, 5), ".   .");
         EXPECT_EQ(c.row_text(4, 2, 5), ".....");
         // 0x9E without its blink bit, as for the command that sets the colour.
         EXPECT_EQ(c.attr_at(3, 2), 0x1E);
         EXPECT_EQ(s.terminal.console_attr, 0x1E);
         EXPECT_EQ(s.terminal.remote_attr, 0x1E);
     }},
    {"fill_area_stops_at_column_80_and_status_line", 71, 5, bytes({22, 13, 0x1E, '*', 3, 100}),
     bytes({22, 13, 0x1E, '*', 3, 100}), 71, 5,
     [](const TestConsole& c, const TerminalSession& s) {
         // From column 71 only 10 of the 100 requested columns fit. The rest is dropped and does
         // not run on into the next row, which is why the cell at column 71 of row 8 is still a
         // dot.
         for (int r = 5; r <= 7; ++r) {
             EXPECT_EQ(c.row_text(r, 70, 11), "." + std::string(10, '*')) << r;
             EXPECT_EQ(c.attr_at(80, r), 0x1E);
         }
         EXPECT_EQ(c.char_at(71, 8), '.');
         EXPECT_EQ(s.terminal.console_attr, 0x1E);
     },
     true},
    {"fill_area_never_enters_status_rows", 1, 22, bytes({22, 13, 0x1E, '*', 9, 2}),
     bytes({22, 13, 0x1E, '*', 9, 2}), 1, 22,
     [](const TestConsole& c, const TerminalSession&) {
         // Nine lines from row 22 would reach row 30; only rows 22 and 23 are filled.
         EXPECT_EQ(c.row_text(23, 1, 3), "**.");
         EXPECT_EQ(c.char_at(1, 24), '.');
     },
     true},
    {"fill_area_reaches_row_25_without_status_line", 1, 24, bytes({22, 13, 0x1E, '*', 9, 2}),
     bytes({22, 13, 0x1E, '*', 9, 2}), 1, 24,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(25, 1, 3), "**."); }},
    {"fill_area_zero_lines_fills_nothing", 1, 1, bytes({22, 13, 0x1E, '*', 0, 5}), bytes({22, 13, 0x1E, '*', 0, 5}),
     1, 1, [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.char_at(1, 1), '.'); }},
    {"delete_cell", 1, 1, bytes({22, 14}), bytes({22, 14}), 3, 1,
     [](const TestConsole& c, const TerminalSession& s) {
         // The c under the cursor goes, the rest of the row moves left by one, and column 80 is
         // filled with a blank in the caller's colour.
         EXPECT_EQ(c.row_text(1, 1, 6), "abdef.");
         EXPECT_EQ(c.char_at(80, 1), ' ');
         EXPECT_EQ(c.attr_at(80, 1), s.terminal.remote_attr);
     },
     false, "abcdef\x1b[1;3H"},
    {"insert_mode_pushes_the_row_right", 1, 2, bytes({22, 9}) + "XY", bytes({22, 9}) + "XY", 12, 2,
     [](const TestConsole& c, const TerminalSession& s) {
         // The cursor stands on the 9 in column 10. X and Y each push the rest of the row right by
         // one, and the mode stays on after plain text.
         EXPECT_EQ(c.row_text(2, 1, 16), "012345678XY9ABC.");
         EXPECT_TRUE(s.terminal.insert_mode);
     },
     false, "0123456789ABC\x1b[2;10H"},
    {"insert_mode_loses_the_last_cells", 1, 3, bytes({22, 9}) + "ab", bytes({22, 9}) + "ab", 3, 3,
     [](const TestConsole& c, const TerminalSession&) {
         // The y and z in columns 79 and 80 are pushed off the end of the row by the two inserted
         // letters, leaving dots in the last three cells.
         EXPECT_EQ(c.row_text(3, 1, 4), "ab..");
         EXPECT_EQ(c.row_text(3, 78, 3), "...");
     },
     false, "\x1b[3;79Hyz\x1b[3;1H"},
    {"insert_mode_ends_with_the_next_command", 10, 2, bytes({22, 9, 22, 6}), bytes({22, 9, 22, 6}), 11, 2,
     [](const TestConsole&, const TerminalSession& s) { EXPECT_FALSE(s.terminal.insert_mode); }},
    {"unknown_command_is_text", 1, 1, bytes({22, 0, 'x'}), bytes({22, 0, 'x'}), 4, 1,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(1, 1, 3), bytes({22, 0, 'x'})); }},
    {"command_15_is_text", 1, 1, bytes({22, 15}), bytes({22, 15}), 3, 1},
    {"command_26_is_text", 1, 1, bytes({22, 26}), bytes({22, 26}), 3, 1},
    {"double_syn_is_text", 1, 1, bytes({22, 22, 'q'}), bytes({22, 22, 'q'}), 4, 1},
    {"parameters_take_any_byte", 1, 1, bytes({22, 8, 13, 27}), bytes({22, 8, 13, 27}), 27, 13},
    {"repeat_pattern_writes_it_out", 1, 1, bytes({22, 25, 3, 'a', 'b', 'c', 2}), "abcabc", 7, 1,
     [](const TestConsole& c, const TerminalSession&) { EXPECT_EQ(c.row_text(1, 1, 7), "abcabc."); }},
    {"repeat_pattern_contents_take_the_full_path", 1, 1, bytes({22, 25, 4, 22, 6, 'x', 10, 3}),
     bytes({22, 6, 'x', 10, 22, 6, 'x', 10, 22, 6, 'x', 10}), 7, 4,
     [](const TestConsole& c, const TerminalSession&) {
         // Each round moves right, draws x and goes down a line in the same column, so x lands in
         // columns 2, 4 and 6. That works only if the contents are interpreted again and not
         // merely drawn.
         EXPECT_EQ(c.char_at(2, 1), 'x');
         EXPECT_EQ(c.char_at(4, 2), 'x');
         EXPECT_EQ(c.char_at(6, 3), 'x');
     }},
    {"repeat_pattern_inside_a_pattern_is_not_repeated", 1, 1,
     bytes({22, 25, 6, 'a', 22, 25, 1, 'b', 200, 2}), bytes({'a', 22, 25, 1, 'b', 200, 'a', 22, 25, 1, 'b', 200}), 13, 1},
    {"repeat_pattern_too_long_to_collect_is_text", 1, 1, bytes({22, 25, 252, 'p', 'q'}), bytes({22, 25, 252, 'p', 'q'}),
     6, 1,
     [](const TestConsole& c, const TerminalSession& s) {
         EXPECT_EQ(c.row_text(1, 1, 5), bytes({22, 25, 252, 'p', 'q'}));
         // The refused command must not stay in the buffer, or the text after it would be taken
         // for its parameters.
         EXPECT_TRUE(s.terminal.avatar_buffer.empty());
     }},
    {"longest_pattern_that_fits_is_carried_out", 1, 1, bytes({22, 25, 251}) + std::string(251, 'k') + bytes({1}),
     std::string(251, 'k'), 12, 4},
};

class AvatarCollector : public LocalScreen, public ::testing::WithParamInterface<AvatarCase> {};

TEST_P(AvatarCollector, CarriesOutLocallyAndSendsAnAvatarCallerTheSequence) {
    const AvatarCase& c = GetParam();
    s.terminal.avatar_enabled = true;
    // The status page setting and the window have to change together, since the fixture starts
    // with the page off and all 25 rows open.
    if (c.status_line) {
        s.exitinfo.set(exitinfo::status_page, 1);
        console.set_window(1, 1, 80, 23);
    }
    at(c.column, c.row);
    write(c.setup);
    // Taken after the setup, whose bytes were sent to the caller too.
    const std::size_t before = sent().size();
    write(c.input);
    EXPECT_EQ(sent().substr(before), c.caller);
    EXPECT_EQ(console.cursor_column(), c.end_column);
    EXPECT_EQ(console.cursor_row(), c.end_row);
    // Each case consists of complete input, so no byte may be left waiting for more parameters.
    EXPECT_TRUE(s.terminal.avatar_buffer.empty());
    if (c.check) c.check(console, s);
}

INSTANTIATE_TEST_SUITE_P(Avatar, AvatarCollector, ::testing::ValuesIn(AVATAR_CASES), CaseName());

// What a caller without AVATAR receives for each AVATAR command, once it
// has been carried out locally: ANSI that gives an ANSI terminal the local
// screen, and for a plain terminal only the characters shown.
struct CallerCase {
    const char* name;
    int column, row;
    std::string input;
    // Holds just what has to change: from 0x07, 0x1E needs 1;33;44, but 0x0F needs only 1. A move
    // that is refused locally sends nothing.
    std::string ansi;   // what an ANSI caller's line receives
    // Colour and cursor commands leave this empty, as a plain terminal would show their bytes as
    // characters.
    std::string plain;  // what a plain caller's line receives
    bool status_line = false;
    std::string setup = {};
};

// The rest of row 2 after X is inserted into the 13 characters of the setup: 80 less 14 is 66.
// After Y it is one dot shorter, hence the substr(1).
const std::string DOTS_66(66, '.');

// Repaints go to the start of each changed row, send its cells and then put the cursor back.
// Deleting at column 3 sends def, 74 dots and a blank, the 78 cells of columns 3 to 80. The last
// cell of row 25 is held back, because writing there can make a terminal scroll, so a fill of two
// cells from column 79 sends a single star. Control characters in cells go out as blanks, since
// the terminal would act on them.
const CallerCase CALLER_CASES[] = {
    {"ordinary_text", 1, 1, "hi", "hi", "hi"},
    {"form_feed", 30, 12, "\x0c", "\x1b[0;36m\x1b[2J\x1b[H", "\x0c"},
    {"repeat_character", 5, 3, bytes({25, '-', 5}), "-----", "-----"},
    {"repeat_zero_times", 5, 3, bytes({25, '-', 0}), "", ""},
    {"repeat_line_feeds", 5, 3, bytes({25, 10, 3}), "\n\n\n", "\n\n\n"},
    {"repeat_escape_goes_as_blanks", 5, 3, bytes({25, 27, 2}), "  ", "  "},
    {"set_attribute", 1, 1, bytes({22, 1, 0x1E}), "\x1b[1;33;44m", ""},
    {"set_attribute_drops_blink", 1, 1, bytes({22, 1, 0x8F}), "\x1b[1m", ""},
    {"blink_on", 1, 1, bytes({22, 2}), "\x1b[5m", ""},
    {"cursor_up", 5, 5, bytes({22, 3}), "\x1b[1A", ""},
    {"cursor_up_at_top_ignored", 5, 1, bytes({22, 3}), "", ""},
    {"cursor_down", 5, 5, bytes({22, 4}), "\x1b[1B", ""},
    {"cursor_left", 5, 5, bytes({22, 5}), "\x1b[1D", ""},
    {"cursor_right", 5, 5, bytes({22, 6}), "\x1b[1C", ""},
    {"cursor_to_row_and_column", 1, 1, bytes({22, 8, 5, 10}), "\x1b[5;10H", ""},
    {"cursor_to_outside_ignored", 3, 3, bytes({22, 8, 30, 10}), "", ""},
    {"clear_to_end_of_line", 78, 2, bytes({22, 7}), "\x1b[K", ""},
    {"insert_mode_alone", 10, 2, bytes({22, 9}), "", ""},
    // The door device sends "XY" in one piece, then shows it: each character
    // moves the row, which is repainted after it.
    {"insert_mode_repaints_the_row_after_each_character", 1, 2, bytes({22, 9}) + "XY",
     "XY\x1b[2;10HX9ABC" + DOTS_66 + "\x1b[2;11H\x1b[2;11HY9ABC" + DOTS_66.substr(1) + "\x1b[2;12H", "XY", false,
     "0123456789ABC\x1b[2;10H"},
    {"scroll_up_repaints_the_area", 1, 1, bytes({22, 10, 1, 3, 2, 5, 4}),
     "\x1b[3;2H.B.\x1b[4;2H.C.\x1b[5;2H   \x1b[1;1H", "", false, "\x1b[3;3HA\x1b[4;3HB\x1b[5;3HC\x1b[H"},
    {"scroll_down_repaints_the_area", 1, 1, bytes({22, 11, 1, 3, 2, 5, 4}),
     "\x1b[3;2H   \x1b[4;2H.A.\x1b[5;2H.B.\x1b[1;1H", "", false, "\x1b[3;3HA\x1b[4;3HB\x1b[5;3HC\x1b[H"},
    {"clear_area_repaints_in_its_colour", 3, 2, bytes({22, 12, 0x9E, 2, 3}),
     "\x1b[2;3H\x1b[1;33;44m   \x1b[3;3H   \x1b[2;3H", ""},
    {"fill_area_repaints_up_to_column_80_above_the_status_line", 71, 5, bytes({22, 13, 0x1E, '*', 3, 100}),
     "\x1b[5;71H\x1b[1;33;44m**********\x1b[6;71H**********\x1b[7;71H**********\x1b[5;71H", "", true},
    {"fill_area_never_sends_the_last_cell_of_row_25", 79, 25, bytes({22, 13, 0x1E, '*', 1, 2}),
     "\x1b[25;79H\x1b[1;33;44m*\x1b[25;79H", ""},
    {"fill_area_of_control_characters_repaints_blanks", 1, 1, bytes({22, 13, 0x07, 27, 1, 3}), "\x1b[1;1H   \x1b[1;1H",
     ""},
    {"delete_cell_repaints_the_rest_of_the_row", 1, 1, bytes({22, 14}),
     "\x1b[1;3Hdef" + std::string(74, '.') + " \x1b[1;3H", "", false, "abcdef\x1b[1;3H"},
    {"repeat_pattern_is_written_out", 1, 1, bytes({22, 25, 3, 'a', 'b', 'c', 2}), "abcabc", "abcabc"},
    {"unknown_command_passes_as_text", 1, 1, bytes({22, 0, 'x'}), bytes({22, 0, 'x'}), bytes({22, 0, 'x'})},
};

enum class CallerKind { ansi, plain };

// Found by case_param_name through the namespace of CallerKind, so it has to stay beside the enum.
// Joined to the case's own name it gives names such as ordinary_text_ansi.
const char* case_name(CallerKind kind) { return kind == CallerKind::ansi ? "ansi" : "plain"; }

class CallerView : public LocalScreen, public ::testing::WithParamInterface<std::tuple<CallerCase, CallerKind>> {};

TEST_P(CallerView, CallerWithoutAvatarReceivesItsOwnLanguage) {
    const auto& [c, kind] = GetParam();
    s.terminal.ansi_enabled = kind == CallerKind::ansi;
    if (c.status_line) {
        s.exitinfo.set(exitinfo::status_page, 1);
        console.set_window(1, 1, 80, 23);
    }
    at(c.column, c.row);
    write(c.setup);
    // Read after the setup and before the input, so the plain caller's check below covers the
    // tested command alone.
    const std::uint8_t remote_before = s.terminal.remote_attr;
    const std::size_t before = sent().size();
    write(c.input);
    const std::string got = sent().substr(before);
    EXPECT_EQ(got, kind == CallerKind::ansi ? c.ansi : c.plain);
    // The caller's colour as recorded is the one its terminal has.
    if (kind == CallerKind::ansi) {
        // The ANSI caller was sent the colour change, so its record must agree with the local
        // screen; a record that differs would make the next change come out wrong.
        EXPECT_EQ(s.terminal.remote_attr, s.terminal.console_attr);
    } else {
        // Nothing was sent that could change a plain terminal's colour, so its record must not
        // move even when the local colour does.
        EXPECT_EQ(s.terminal.remote_attr, remote_before);
        // No sequence of any kind, unless the program wrote one that is none.
        EXPECT_EQ(got.find('\x1b'), std::string::npos);
        // An input starting with 22, 0 is no command, and its 22 is passed on as text.
        if (c.input.substr(0, 2) != bytes({22, 0})) {
            EXPECT_EQ(got.find('\x16'), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Avatar, CallerView,
                         ::testing::Combine(::testing::ValuesIn(CALLER_CASES),
                                            ::testing::Values(CallerKind::ansi, CallerKind::plain)),
                         CaseName());

// The command needs four bytes. The first three are held back from the caller as well, and the 9
// completes the move to row 4, column 9.
TEST_F(LocalScreen, AvatarSequenceSplitAcrossWritesIsCollectedWhole) {
    s.terminal.avatar_enabled = true;
    write(bytes({22}));
    write(bytes({8, 4}));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(s.terminal.avatar_buffer.size(), 3u);
    write(bytes({9}));
    EXPECT_EQ(sent(), bytes({22, 8, 4, 9}));
    EXPECT_EQ(console.cursor_column(), 9);
    EXPECT_EQ(console.cursor_row(), 4);
}

// Works on the collector without the door device, so the strings are exactly what it hands back. A
// colour command returns nothing, while 22 followed by 99 is no command and returns both bytes
// together.
TEST_F(LocalScreen, AvatarFeedReturnsWhatToPassOn) {
    struct Step {
        int ch;
        std::string returned;
    };
    const Step steps[] = {{'a', "a"}, {22, ""},  {1, ""}, {0x1E, ""}, {22, ""}, {99, bytes({22, 99})},
                          {25, ""},   {'z', ""}, {2, ""}, {13, "\r"}};
    for (const Step& step : steps) {
        const auto ch = static_cast<std::uint8_t>(step.ch);
        // Both questions are asked before the feed, because the feed changes the buffer they
        // depend on.
        const bool was_idle = s.terminal.avatar_buffer.empty();
        const bool passes = avatar_passes_through(s.terminal, ch);
        EXPECT_EQ(avatar_feed(s.terminal, ch).pass_on.str(), step.returned) << step.ch;
        // The shortcut is taken exactly when the call would hand ch back untouched.
        EXPECT_EQ(passes, was_idle && step.returned == std::string(1, static_cast<char>(ch))) << step.ch;
    }
}

// Five repetitions of ok have to show up as five device writes inside the outer one; had the ten
// letters gone out in a single piece, the count would be 2.
TEST_F(LocalScreen, RepeatPatternIsOneWritePerRepetition) {
    write(bytes({22, 25, 2, 'o', 'k', 5}));
    EXPECT_EQ(written, 1 + 5);  // the write itself, then one per repetition
    EXPECT_EQ(row(1, 1, 10), "okokokokok");
}

// The form feed comes last, so a final colour of 0x03 and not 0x1E shows that the bytes were
// worked through to the end without a carrier.
TEST_F(LocalScreen, NoCarrierStillShowsLocally) {
    fossil.set_carrier(false);
    write(bytes({22, 1, 0x1E}) + "x" + bytes({12}));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(s.terminal.console_attr, 0x03);
}

// ---- robustness ----------------------------------------------------------

void expect_consistent(const TerminalSession& s, const TestConsole& console) {
    // An ASSERT here leaves only this function, so the calling test has to check for a fatal
    // failure itself.
    const platform::ConsoleWindow w = console.window();
    ASSERT_GE(w.left, 1);
    ASSERT_LE(w.left, w.right);
    ASSERT_LE(w.right, platform::SCREEN_COLUMNS);
    ASSERT_GE(w.top, 1);
    ASSERT_LE(w.top, w.bottom);
    ASSERT_LE(w.bottom, platform::SCREEN_ROWS);
    // Screen coordinates are used, as the window's edges are; a cursor counted from the window's
    // corner could not be compared with them.
    ASSERT_GE(console.screen_column(), w.left);
    ASSERT_LE(console.screen_column(), w.right);
    ASSERT_GE(console.screen_row(), w.top);
    ASSERT_LE(console.screen_row(), w.bottom);
    // The index may stand one past the last parameter, but must not go on growing with further
    // semicolons.
    ASSERT_LE(s.terminal.ansi_state.param_index, ANSI_MAX_PARAMS + 1);
    // Checked once the outer write has returned, when no repetition may still be marked as
    // running; a mark left behind would affect later patterns.
    ASSERT_FALSE(s.terminal.repeating_pattern);
}

// Sends 256 chunks of 4096 bytes, about a million in all. Sequences left open at the end of a
// chunk carry on into the next, over a window that may have changed in between.
TEST_F(LocalScreen, RandomBytesLeaveTheScreenConsistent) {
    // Weighted towards the bytes that start and continue sequences.
    const std::string heavy = bytes({22,  25,  12,  27,  '[', ';', '0', '1', '2', '5', '9', 'H', 'A', 'B',
                                     'C', 'D', 'J', 'K', 'L', 'M', 'm', 's', 'u', 10,  13,  8,   7,   9});
    std::mt19937 random(20240611);
    std::string chunk;
    for (int round = 0; round < 256; ++round) {
        chunk.clear();
        for (int i = 0; i < 4096; ++i) {
            // One number serves twice: its lowest bit picks the source, and the bits above pick
            // the byte. Odd numbers take one from the weighted list, even ones any of the 256
            // values.
            const auto r = static_cast<unsigned>(random());
            chunk += (r & 1) ? heavy[(r >> 1) % heavy.size()] : static_cast<char>(r >> 8);
        }
        // Every so often a status line comes or goes, as the sysop's keys do.
        if (round % 16 == 0) {
            // Rounds 0, 32 and 64 bring the status line, rounds 16 and 48 take it away again.
            const bool status = (round / 16) % 2 == 0;
            s.exitinfo.set(exitinfo::status_page, status ? 1 : STATUS_PAGE_OFF);
            console.set_window(1, 1, 80, status ? 23 : 25);
        }
        write(chunk);
        expect_consistent(s, console);
        // Stops at the first broken round; going on would bury it under failures that follow from
        // it.
        if (HasFatalFailure()) return;
        fossil.clear_calls();
    }
}

}  // namespace
}  // namespace tamix
