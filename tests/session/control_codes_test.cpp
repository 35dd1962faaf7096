/*
 * Checks what happens to the control codes in the door's output: back-quote codes, the selectors
 * after ^F and ^K, AVATAR sequences and single control characters. Text is written to the
 * session's output, where the expander turns codes into events and an executor carries them out;
 * the tests then compare the bytes sent to the caller, the local screen, the current colour, the
 * clock and the line. An unfinished code stays open from one write to the next, which some tests
 * use and others guard against. The later tests cover node messages, which a clear screen displays
 * and in which codes that open files, run commands, wait or hang up have no effect.
 */
#include "session/control_codes.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "platform/program_end.h"
#include "session/display_fixture.h"
#include "session/hot_keys.h"
#include "terminal/screen_control.h"
#include "testing/test_process.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

using testing::Caller;
using testing::caller_name;

class ControlCodesTest : public testing::DisplayFixture {
protected:
    // What one write reaches the caller as, and the colour it leaves.
    struct SentCase {
        const char* name;
        Caller caller;
        std::string input;
        // The raw bytes for the caller's terminal type: ANSI sequences, AVATAR sequences or bare
        // text.
        std::string sent;
        // The background is in the high four bits and the foreground in the low four, so 0x17 is
        // colour 7 on background 1.
        std::uint8_t attr;
    };
    // Taking the array by reference lets the compiler find its length, so a table can grow without
    // a count to maintain.
    template <std::size_t N>
    void expect_sent(const SentCase (&cases)[N]) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + caller_name(c.caller));
            // Runs again for each case because colours carry over: one case leaves 0x0E, and the
            // next ones still expect to start from 0x07.
            begin(c.caller);
            EXPECT_EQ(sent_for(c.input), c.sent);
            EXPECT_EQ(session().terminal.console_attr, c.attr);
        }
    }

    // The caller's record the ^F codes show.
    void fill_record() {
        ExitInfoRecord& r = session().exitinfo;
        r.set(exitinfo::user_name, "JOHN SMITH");
        r.set(exitinfo::location, "Springfield");
        r.set(exitinfo::data_phone, "555-0100");
        r.set(exitinfo::voice_phone, "555-0199");
        // Dates are stored month first. The codes show them in the caller's date format, so this
        // one appears as 05-03-26.
        r.set(exitinfo::last_date, "03-05-26");
        r.set(exitinfo::last_time, "13:45");
        // The lowest bit is shown first, so 0x01 reads "X-------". The 0x81 below looks the same
        // from both ends and would not reveal a reversed order.
        r.data()[exitinfo::user_flags + 0] = 0x01;
        r.data()[exitinfo::user_flags + 1] = 0x81;
        r.data()[exitinfo::user_flags + 3] = 0xFF;
        r.set(exitinfo::netmail_credit, 12);
        r.set(exitinfo::msgs_posted, 34);
        r.set(exitinfo::high_read, 56);
        r.set(exitinfo::security, 100);
        r.set(exitinfo::times_called, 7);
        // The ratio codes divide downloads by uploads plus 1: 10 / 5 gives 2 for the files, and
        // 300 / 1 gives 300 for the kilobytes.
        r.set(exitinfo::uploads, 4);
        r.set(exitinfo::downloads, 10);
        r.set(exitinfo::uploads_k, 0);
        r.set(exitinfo::downloads_k, 300);
        r.set(exitinfo::elapsed_today, -5);
        r.set(exitinfo::attributes, 0x0A);    // bits 1 and 3
        r.set(exitinfo::attributes_2, 0x81);  // bits 0 and 7
        r.set(exitinfo::handle, "Johnny");
        r.set(exitinfo::first_call_date, "01-02-25");
        r.set(exitinfo::birth_date, "12-31-99");
        r.set(exitinfo::date_format, 1);
        // Selects default prompt 651 + 2 = 653, which is "Female".
        r.set(exitinfo::sex, 2);
        r.set(exitinfo::default_protocol, 'Z');
        // Groups are counted from 1, so this is the second record of FGROUPS.RA.
        r.set(exitinfo::file_group, 2);
        r.set(exitinfo::msg_group, 1);
        r.set(exitinfo::download_limit, 500);
        r.set(exitinfo::comment, "hi there");
        r.set(exitinfo::address_line_1, "1 Main St");
        r.set(exitinfo::address_line_2, "Apt 2");
        r.set(exitinfo::address_line_3, "Shelbyville");
        r.set(exitinfo::msg_area, 5);
        r.set(exitinfo::file_area, 6);
        r.set(exitinfo::system_call_count, 12345);
        r.set(exitinfo::last_caller, "Jane Doe");
        r.set(exitinfo::display_counter, 9);
        r.set(exitinfo::time_left, 60);
        r.set(exitinfo::event_time, "02:30");
    }

    // A 153-byte group record with its name at offset 2.
    static std::string group_record(std::string_view name) {
        // The fill byte is not zero, so reading past the name's length would put visible garbage
        // into the result. The replacement is as long as what it replaces, which keeps the record
        // at 153 bytes and lets records simply be joined into a file.
        std::string record(153, '\xEE');
        record[2] = static_cast<char>(name.size());
        record.replace(3, name.size(), name);
        return record;
    }

    // What the caller receives for one write.
    std::string sent_for(std::string_view text) {
        // The result is dropped on purpose: it empties what earlier writes sent. A code left open
        // by an earlier write is not reset, and the split-code test depends on that.
        take_sent();
        write(text);
        return take_sent();
    }
};

TEST_F(ControlCodesTest, BackQuoteCodesReachTheCallerAsTheirEffect) {
    // A back-quote sequence that is not a complete code passes through unchanged. The colour
    // changes follow from the start value 0x07: background 1 gives 0x17, foreground 2 gives 0x02,
    // high intensity sets bit 3 and gives 0x0F, and low intensity clears it again. For AVATAR the
    // repeat goes out as a sequence of its own, ^Y followed by the character 0xC4 (196) and the
    // count 0x28 (40), instead of forty characters.
    const SentCase cases[] = {
        {"two back-quotes are one", Caller::ansi, "a``b", "a`b", 0x07},
        {"back-quote and digit pass", Caller::ansi, "`1x", "`1x", 0x07},
        {"back-quote and Z pass", Caller::ansi, "`Zx", "`Zx", 0x07},
        {"blank for the colon passes and sets nothing", Caller::ansi, "`A14 x", "`A14 x", 0x07},
        {"price text passes", Caller::ansi, "costs `10", "costs `10", 0x07},
        {"colour", Caller::ansi, "`A14:Hi", "\x1b[1;33mHi", 0x0E},
        {"colour, lower case", Caller::ansi, "`a14:Hi", "\x1b[1;33mHi", 0x0E},
        {"colour without a number is 0", Caller::ansi, "`A:x", "\x1b[30mx", 0x00},
        {"colour for AVATAR", Caller::avatar, "`A14:Hi", "\x16\x01\x0eHi", 0x0E},
        {"colour is ignored without ANSI or AVATAR", Caller::plain, "`A14:Hi", "Hi", 0x07},
        {"background", Caller::ansi, "`B1:x", "\x1b[44mx", 0x17},
        {"foreground", Caller::ansi, "`F2:x", "\x1b[32mx", 0x02},
        {"high intensity", Caller::ansi, "`H:x", "\x1b[1mx", 0x0F},
        {"low intensity after high", Caller::ansi, "`H:`L:x", "\x1b[1m\x1b[0mx", 0x07},
        {"clear to end of line", Caller::ansi, "`E:", "\x1b[K", 0x07},
        {"clear screen", Caller::ansi, "`S:", ":\b \b\x1b[0;36m\x1b[2J\x1b[H", 0x03},
        {"repeat a character", Caller::ansi, "a`D45,3:b", "a---b", 0x07},
        {"repeat for AVATAR", Caller::avatar, "`D196,40:", "\x19\xc4\x28", 0x07},
        {"repeat without a comma does nothing", Caller::ansi, "a`D45:b", "ab", 0x07},
        {"codes inside a code letter's arguments are text", Caller::ansi, "`A1`", "`A1`", 0x07},
    };
    expect_sent(cases);
}

// The expander only recognises: a code becomes events, and nothing reaches
// the caller, the screen or the keys until the executor carries them out.
TEST_F(ControlCodesTest, CodesBecomeEventsWithoutActing) {
    const struct {
        const char* name;
        std::string input;
        OutputOp op;
        std::string argument;  // an action's argument, or a text event's text
    } cases[] = {
        {"clear screen", "`S:", OutputOp::clear_screen, ""},
        {"form feed", "\x0c", OutputOp::clear_screen, ""},
        {"clear to end of line", "\x0b\\", OutputOp::clear_to_eol, ""},
        {"colour", "`A14:", OutputOp::colour, ""},
        {"hex colour", "\x0b[1E", OutputOp::colour, ""},
        {"cursor", "`G+2,5:", OutputOp::cursor, ""},
        {"repeat", "`D65,3:", OutputOp::repeat, ""},
        {"bell", "\x07", OutputOp::bell, ""},
        {"wait for Enter", "\x01", OutputOp::session, ""},
        {"pause", "\x17", OutputOp::session, ""},
        {"hang-up", "\x0bX", OutputOp::session, ""},
        {"display file", "\x0b!NEWS|", OutputOp::session, "NEWS"},
        {"a field",
         "\x06"
         "A",
         OutputOp::text, "JOHN SMITH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        fill_record();
        // The file exists and an Enter is waiting, so a display or a wait carried out too early
        // would leave a trace: sent text or a missing key.
        put("display/NEWS.ANS", "news");
        caller_types("\r");
        // The colour and the number of keys still waiting are noted before the expansion, to be
        // compared with their values after it.
        const std::uint8_t attr = session().terminal.console_attr;
        const std::size_t typed = fossil_.received(session().serial.fossil_port).size();
        take_sent();
        OutputEvents events;
        // Feeds the expander directly and bypasses the stream, so the executor gets no chance to
        // act on the events.
        for (const char ch : c.input) expand_output_char(session(), static_cast<std::uint8_t>(ch), events);
        // The characters inside a code produce nothing of their own; a whole code such as the
        // three-character hex colour yields a single event.
        ASSERT_EQ(events.events().size(), 1u);
        const OutputEvent& e = events.events()[0];
        EXPECT_EQ(e.op, c.op);
        EXPECT_EQ(events.text_of(e), c.argument);
        EXPECT_EQ(take_sent(), "");
        EXPECT_EQ(screen_row(1), "");
        EXPECT_EQ(session().terminal.console_attr, attr);
        // The hang-up code has been recognised by now, but the line is still up.
        EXPECT_TRUE(fossil_.dtr());
        EXPECT_EQ(fossil_.waited_ms(), 0);
        EXPECT_EQ(fossil_.received(session().serial.fossil_port).size(), typed);  // the Enter is still there
    }
}

TEST_F(ControlCodesTest, BackQuoteCodesMoveTheCursor) {
    struct Case {
        const char* name;
        const char* input;
        int column, row;  // where the cursor ends, from column 5, row 3
    } cases[] = {
        {"column", "`X10:", 10, 3},
        {"column forward", "`X+5:", 10, 3},
        {"column before the first", "`X-200:", 1, 3},
        {"column past the last", "`X300:", 80, 3},
        {"row", "`Y7:", 5, 7},
        {"row before the first", "`Y-9:", 5, 1},
        {"row down", "`Y+2:", 5, 5},
        {"both", "`G1,1:", 1, 1},
        {"both zero", "`G0,0:", 1, 1},
        {"both relative", "`G+2,-1:", 7, 2},
        {"lower case", "`g20,4:", 20, 4},
        {"both relative, before the first column", "`G-9,+1:", 1, 4},
        {"no comma does nothing", "`G12:", 5, 3},
        // More than ten characters: the first ten are kept and the last kept
        // one is dropped as if it were the colon, so this is `X+0000001:.
        {"more than ten characters", "`X+0000015:", 6, 3},
    };
    // Results are held inside the screen. From column 5, a step of -9 would reach -4 and stops at
    // 1, and column 300 stops at 80. A sign makes a number relative, and each half of a two-part
    // code is judged separately, so +2,-1 leads from 5,3 to 7,2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same place, because relative moves would otherwise build on
        // the case before.
        put_cursor(5, 3);
        write(c.input);
        EXPECT_EQ(cursor(), std::make_pair(c.column, c.row));
    }
}

TEST_F(ControlCodesTest, ACodeSplitAcrossWritesWorks) {
    // Nothing goes out while the code can still be completed; its characters are kept in the
    // session until the next write.
    EXPECT_EQ(sent_for("`A1"), "");
    EXPECT_EQ(sent_for("4:Hi"), "\x1b[1;33mHi");
    EXPECT_EQ(session().terminal.console_attr, 0x0E);

    fill_record();
    // The "<" is sent at once. Only the ^F is held back, as its selector has not arrived yet.
    EXPECT_EQ(sent_for("<\x06"), "<");
    EXPECT_EQ(sent_for("W>"), "JOHN>");
    EXPECT_EQ(sent_for("\x0b[1"), "");
    // The colour was 0x0E, which is already bright, so changing to 0x1F needs just 37 and 44. From
    // 0x07 the same code sends 1 and 44, as ColourAndPromptCollections shows.
    EXPECT_EQ(sent_for("Fx"), "\x1b[37;44mx");
    // A code broken off by a character that cannot continue it is text.
    EXPECT_EQ(sent_for("`G1,"), "");
    // The held characters come out in their original order, followed by the one that broke the
    // code off.
    EXPECT_EQ(sent_for("x"), "`G1,x");
}

TEST_F(ControlCodesTest, FieldCodesShowTheCallersRecord) {
    fill_record();
    // The two group files lie in different directories, one under node and one under system, and
    // both are found.
    put("node/FGROUPS.RA", group_record("Other") + group_record("Games"));
    put("system/mgroups.ra", group_record("Local"));  // a Linux BBS's lower-case name
    struct Case {
        const char* name;
        char selector;
        // Some fields are padded: dates have a ninth character, and "ON " is as wide as "OFF". A
        // selector without a field gives an empty text.
        const char* text;
    } cases[] = {
        {"^F A", 'A', "JOHN SMITH"},
        {"^F a", 'a', "JOHN SMITH"},
        {"^F B", 'B', "Springfield"},
        {"^F C", 'C', "Unknown"},
        {"^F D", 'D', "555-0100"},
        {"^F E", 'E', "555-0199"},
        {"^F F", 'F', "05-03-26 "},
        {"^F G", 'G', "13:45"},
        {"^F H", 'H', "X-------"},
        {"^F I", 'I', "X------X"},
        {"^F J", 'J', "--------"},
        {"^F K", 'K', "XXXXXXXX"},
        {"^F L", 'L', "12"},
        {"^F M", 'M', "34"},
        {"^F N", 'N', "56"},
        {"^F O", 'O', "100"},
        {"^F P", 'P', "7"},
        {"^F Q", 'Q', "4"},
        {"^F R", 'R', "0"},
        {"^F S", 'S', "10"},
        {"^F T", 'T', "300"},
        {"^F U", 'U', "0"},
        {"^F V", 'V', "24"},
        {"^F W", 'W', "JOHN"},
        {"^F X", 'X', "ON "},
        {"^F Y", 'Y', "OFF"},
        {"^F Z", 'Z', "ON "},
        {"^F 0", '0', "OFF"},
        {"^F 1", '1', "OFF"},
        {"^F 2", '2', "ON "},
        {"^F 3", '3', "Johnny"},
        {"^F 4", '4', "02-01-25 "},
        {"^F 5", '5', "31-12-99 "},
        {"^F 6", '6', "Invalid  "},
        {"^F 8", '8', "OFF"},
        {"^F ;", ';', "OFF"},
        {"^F <", '<', "DD-MM-YY"},
        {"^F =", '=', "OFF"},
        {"^F >", '>', "Nobody"},
        {"^F ?", '?', "2"},
        {"^F @", '@', "300"},
        {"^F [", '[', "500"},
        {"^F \\", '\\', "English"},
        {"^F ]", ']', "hi there"},
        {"^F $", '$', "1 Main St"},
        {"^F %", '%', "Apt 2"},
        {"^F &", '&', "Shelbyville"},
        {"^F '", '\'', "Female"},
        {"^F !", '!', "Z"},
        {"^F (", '(', "ON "},
        {"^F #", '#', "Games"},
        {"^F )", ')', "Local"},
        {"^F *", '*', "2"},
        {"^F +", '+', "1"},
        {"^F ~", '~', ""},
        {"^F 7", '7', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The brackets make trailing blanks and empty results visible. They also show that the
        // text after the selector goes through untouched.
        EXPECT_EQ(sent_for(std::string("[\x06") + c.selector + "]"), std::string("[") + c.text + "]");
    }

    ExitInfoRecord& r = session().exitinfo;
    // Changes the answer of two selectors: the one that was "OFF" becomes "ON ", and the one that
    // was "Nobody" shows the name.
    r.set(exitinfo::forward_to, "Sysop");
    // Without a blank in the name, the first-name code shows the whole of it.
    r.set(exitinfo::user_name, "MADONNA");
    r.set(exitinfo::file_group, 3);  // past the end of FGROUPS.RA
    r.set(exitinfo::msg_group, 0);
    r.set(exitinfo::sex, 3);  // no default prompt 654
    // The three empty places at the end are the group past the end of its file, group 0, and the
    // sex without a prompt.
    EXPECT_EQ(sent_for("\x06=|\x06>|\x06W|\x06#|\x06)|\x06'"), "ON |Sysop|MADONNA|||");
}

TEST_F(ControlCodesTest, RatiosNeverDivideByZeroOrOverflow) {
    struct Case {
        const char* name;
        // Each case divides downloads by uploads + 1. With INT_MAX the sum needs more than 32
        // bits, and INT_MIN / -1 gives 2147483648, which does not fit a signed 32-bit result. A
        // divisor of 0 gives 0, and -10 / 2 = -5 is shown as 0.
        std::int32_t downloads, uploads;
        const char* text;
    } cases[] = {
        {"a ratio", 10, 4, "2"},
        {"no uploads", 10, 0, "10"},
        {"the divisor is 0", 10, -1, "0"},
        {"the counter plus 1 does not wrap", INT_MAX, INT_MAX, "0"},
        {"the quotient does not fit 32 bits", INT_MIN, -2, "2147483648"},
        {"negative shows as 0", -10, 1, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session().exitinfo.set(exitinfo::downloads, c.downloads);
        session().exitinfo.set(exitinfo::uploads, c.uploads);
        // The kilobyte counters get the same values, so both ratio codes must show the same text.
        session().exitinfo.set(exitinfo::downloads_k, c.downloads);
        session().exitinfo.set(exitinfo::uploads_k, c.uploads);
        EXPECT_EQ(sent_for("\x06?"), c.text);
        EXPECT_EQ(sent_for("\x06@"), c.text);
    }
}

TEST_F(ControlCodesTest, KCodesShowTheSystemsCounters) {
    fill_record();
    // Three words, low byte first: 10, 20 and 0x011E = 286. The length is given because the zero
    // bytes would end a C string early.
    put("msgbase/MsgInfo.Bbs", std::string("\x0a\x00\x14\x00\x1e\x01", 6));
    // Three whole records of 1016 bytes and a piece of a fourth; the user count shows 3, so the
    // piece is not counted.
    put("msgbase/users.bbs", std::string(3 * 1016 + 100, '\0'));
    struct Case {
        const char* name;
        char selector;
        const char* text;
    } cases[] = {
        {"^K 1", '1', "5"},         {"^K 2", '2', "6"},        {"^K A", 'A', "12345"}, {"^K B", 'B', "Jane Doe"},
        {"^K C", 'C', "286"},       {"^K D", 'D', "10"},       {"^K E", 'E', "20"},    {"^K F", 'F', "9"},
        {"^K G", 'G', "Saturday"},  {"^K g", 'g', "Saturday"}, {"^K H", 'H', "3"},     {"^K I", 'I', "14:05"},
        {"^K J", 'J', "07-03-26 "}, {"^K M", 'M', "0"},        {"^K N", 'N', "00"},    {"^K O", 'O', "60"},
        {"^K P", 'P', "00"},        {"^K R", 'R', "14400"},    {"^K S", 'S', "Sat"},   {"^K V", 'V', "02:30"},
        {"^K W", 'W', "03"},        {"^K Z", 'Z', ""},         {"^K \\", '\\', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = "[";
        expected += c.text;
        // This selector clears to the end of the line and so sends a sequence where the others
        // give text.
        if (c.selector == '\\') expected += "\x1b[K";
        expected += "]";
        EXPECT_EQ(sent_for(std::string("[\x0b") + c.selector + "]"), expected);
    }

    // Without MsgInfo.Bbs and Users.Bbs every counter is 0.
    fs::remove(tree.path() / "msgbase" / "MsgInfo.Bbs");
    fs::remove(tree.path() / "msgbase" / "users.bbs");
    // The literal is split because a hex escape takes in every hex digit that follows; "\x0bC" in
    // one piece would be read as a single larger number.
    EXPECT_EQ(sent_for("\x0b"
                       "C\x0b"
                       "D\x0b"
                       "E\x0bH"),
              "0000");
}

TEST_F(ControlCodesTest, ColourAndPromptCollections) {
    // The hex colour reads two characters, and one that is no hex digit adds nothing: G7 gives
    // 0x07, the colour already set, so no sequence is sent. Unlike the back-quote colour, it also
    // changes the colour of a caller without ANSI, though that caller receives no sequence. A
    // prompt number takes three characters; a letter or a sign among them leads to an empty text.
    const SentCase cases[] = {
        {"hex colour", Caller::ansi, "\x0b[1Fx", "\x1b[1;44mx", 0x1F},
        {"hex colour skips other characters", Caller::ansi, "\x0b[G7x", "x", 0x07},
        {"hex colour also without ANSI", Caller::plain, "\x0b[0Ex", "x", 0x0E},
        {"prompt by number", Caller::ansi, "\x0b]068", "YN= Continue? [Yes/no/=]", 0x07},
        {"prompt number with a letter is prompt 0", Caller::ansi, "<\x0b]6x8>", "<>", 0x07},
        {"prompt number with a sign", Caller::ansi, "<\x0b]-12>", "<>", 0x07},
    };
    expect_sent(cases);
}

TEST_F(ControlCodesTest, SingleControlCharacters) {
    struct Case {
        const char* name;
        std::string input;
        // The caller's bytes and the local screen are listed separately because they differ: a
        // bell, for example, is sent to the caller but leaves no mark on the screen.
        std::string sent;
        std::string shown;
    } cases[] = {
        {"bell goes to the caller only",
         "a\x07"
         "b",
         "a\x07"
         "b",
         "ab"},
        {"end of file mark disappears",
         "a\x1a"
         "b",
         "ab", "ab"},
        {"command code is ignored when the BBS forbids it",
         "a\x18"
         "b|c",
         "ab|c", "ab|c"},
        {"unknown selector disappears with its code", "a\x0bqb\x06~c", "abc", "abc"},
        {"form feed clears",
         "xyz\x0c"
         "ab",
         "xyz\x1b[0;36m\x1b[2J\x1b[Hab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(Caller::ansi);
        put_cursor(1, 1);
        EXPECT_EQ(sent_for(c.input), c.sent);
        EXPECT_EQ(screen_row(1), c.shown);
        // The local bell must stay silent even in the case where the caller gets one.
        EXPECT_EQ(screen().bells, 0);
    }
}

TEST_F(ControlCodesTest, WaitCodesWaitForEnterAndForASecond) {
    // The keys arrive at tick 40, so the clock check below proves that the write really stopped at
    // the code and did not run past it.
    keyboard_.add_text(40, "q\r");  // a key that is not Enter is passed over
    write(
        "a\x01"
        "b");
    EXPECT_GE(clock_.bios_ticks(), 40u);
    EXPECT_EQ(take_sent(), "ab");

    const std::uint32_t before = clock_.bios_ticks();
    write(
        "c\x17"
        "d");
    // 1000 / 55 is 18.18, so a full second moves the clock by at least 18 ticks.
    EXPECT_GE(clock_.bios_ticks() - before, 18u);  // 1000 ms in 55 ms ticks
    EXPECT_EQ(take_sent(), "cd");
}

TEST_F(ControlCodesTest, HangUpCodeDropsTheLineOnlyInARemoteSession) {
    ASSERT_TRUE(fossil_.dtr());
    // With a local session there is no line to drop, so the code passes without effect and the
    // program goes on.
    session().serial.local_session = true;
    write("\x0bX");
    EXPECT_TRUE(fossil_.dtr());
    session().serial.local_session = false;
    // The line drops, and with the carrier gone the door ends.
    EXPECT_THROW(write("\x0bx"), platform::ProgramEnd);
    EXPECT_FALSE(fossil_.dtr());
}

TEST_F(ControlCodesTest, ReturnedTextIsNeverExpandedAgain) {
    // Fields are data: codes in them reach both screens as characters.
    session().exitinfo.set(exitinfo::user_name, "`A14:Eve\x0bX\x0c");
    // The name holds a colour code, a hang-up code and a form feed. All of them come out byte for
    // byte, and the checks below show that neither the colour nor the line has changed.
    EXPECT_EQ(sent_for("\x06"
                       "A"),
              "`A14:Eve\x0bX\x0c");
    EXPECT_EQ(session().terminal.console_attr, 0x07);
    EXPECT_TRUE(fossil_.dtr());
}

TEST_F(ControlCodesTest, WhatTheCallerTypesIsEchoedAsTyped) {
    // A typed back-quote is echoed doubled, so a code typed by the caller is
    // shown as characters; control characters are not taken into a line.
    caller_types(
        "`A14:x\x0bX\x06"
        "A\r");
    // The ^K and ^F are dropped from the line, but the X and A typed after them are ordinary
    // letters and stay.
    EXPECT_EQ(platform::stream_read_line(session().input), "`A14:xXA");
    EXPECT_EQ(take_sent(), "`A14:xXA\r\n");
    EXPECT_EQ(session().terminal.console_attr, 0x07);
    EXPECT_TRUE(fossil_.dtr());
}

// A centred line is measured by the text its fields produce, here ten characters, and not by the
// two characters of the code.
TEST_F(ControlCodesTest, CentringMeasuresFieldsWithoutActingOnThem) {
    fill_record();
    put_cursor(1, 5);
    write(
        "`C:\x06"
        "A\r\n");
    EXPECT_EQ(screen().row_text(5, 36, 10), "JOHN SMITH");  // 41 - 10 div 2

    // A colour collection in a centred line is measured as nothing and still
    // colours the text after it.
    put_cursor(1, 6);
    write("`C:\x0b[0EHello");
    EXPECT_EQ(screen().row_text(6, 38, 5), "Hello");  // "0EHello" counts 7
    // Takes the column first and then the row, the other way round from row_text above.
    EXPECT_EQ(screen().attr_at(38, 6), 0x0E);
}

TEST_F(ControlCodesTest, NestedWritesFinishBeforeTheOuterWriteGoesOn) {
    // The inner file contains codes too: the repeat of character 61 twice gives "==", and the
    // field gives the first name.
    put("node/INNER.ASC", "<inner `D61,2: \x06W>");
    session().exitinfo.set(exitinfo::user_name, "JOHN SMITH");
    const std::string inner = (tree.path() / "node" / "INNER.ASC").string();
    // The bar ends the file name and starts the display. The whole inner text has to appear before
    // "after", which belongs to the same outer write.
    EXPECT_EQ(sent_for("before\x0b!" + inner + "|after"), "before<inner == JOHN>after");
}

TEST_F(ControlCodesTest, NodeMessagesShowNoFileAndRunNoCommand) {
    // A node message may be written by a caller on another node.
    DoorSession& s = session();
    platform::ScriptedProcessService process;
    // The scripted service records each run and starts no real program, so an empty list means
    // that no command was attempted.
    s.platform.process = &process;
    s.system_config.config.set(config::multi_line, 1);
    // Commands are allowed here, so if none runs, the reason is the node message and not the
    // setting.
    s.system_config.config.set(config::allow_exec_code, 1);
    put("system/SECRET.CFG", "password");
    const std::string secret = (tree.path() / "system" / "SECRET.CFG").string();
    put("system/NODE3.RA", "a\x0b!" + secret + "|b\x18PROG arg|c\r\n");
    // Clearing the screen is what displays the waiting message file.
    write("`S:");
    const std::string sent = take_sent();
    // The codes vanish together with their file name and command, while the letters around them
    // remain.
    EXPECT_NE(sent.find("abc\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("password"), std::string::npos) << sent;
    EXPECT_TRUE(process.runs.empty());
    // Outside them the same codes work.
    write("\x0b!" + secret + "|");
    // The same file name now works, so the empty result before was not caused by a wrong path.
    EXPECT_EQ(take_sent(), "password");
}

TEST_F(ControlCodesTest, WhatANodeMessageLeavesOpenEndsWithTheMessages) {
    DoorSession& s = session();
    platform::ScriptedProcessService process;
    s.platform.process = &process;
    s.system_config.config.set(config::multi_line, 1);
    s.system_config.config.set(config::allow_exec_code, 1);
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        // The line's end goes into the collection; the shorter codes (a
        // selector, a colour, a prompt number) it completes itself.
        {"a file name", "a\x0b!NAME"},
        {"a command", "a\x18PROG"},
        // A pattern of 200: the door's text would fill it and give its count,
        // and the command it holds would run as often.
        {"an AVATAR pattern", "a\x16\x19\xc8\x18PROG|"},
    };
    // The door's text after the messages, at the top or further on in the
    // display file whose clear showed them: none of it completes their code.
    put("display/CLEARS.ASC", "`S:A|B");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("system/NODE3.RA", c.message + "\r\n");
        write("`S:");
        // If the message's code were still open, the bar in this text would complete it and "A|"
        // would be swallowed.
        EXPECT_EQ(sent_for("A|B"), "A|B");
        // Written again because showing a message removes its file.
        put("system/NODE3.RA", c.message + "\r\n");
        const std::string sent = sent_for("\x0b!CLEARS|");
        // The clear and the message are sent first, so only the end of the output can be compared.
        EXPECT_TRUE(sent.ends_with("A|B")) << sent;
        EXPECT_TRUE(process.runs.empty());
    }
}

TEST_F(ControlCodesTest, CharactersANodeMessageMakesAreUntrustedToo) {
    DoorSession& s = session();
    s.system_config.config.set(config::multi_line, 1);
    put("system/SECRET.CFG", "password");
    const std::string secret = (tree.path() / "system" / "SECRET.CFG").string();
    // Its length is stored in one byte of the AVATAR sequence below, so the path to the file has
    // to be short enough for the whole text to stay within 255 characters.
    const std::string pattern = "\x0b!" + secret + "|";
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"a repeated bar", "\x0b!" + secret + "`D124,1:"},
        {"an AVATAR pattern", "\x16\x19" + std::string(1, static_cast<char>(pattern.size())) + pattern + "\x02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("system/NODE3.RA", c.message + "\r\n");
        write("`S:");
        EXPECT_EQ(take_sent().find("password"), std::string::npos);
        // The file is gone, so the message was really displayed and the check above did not pass
        // for lack of output.
        EXPECT_FALSE(fs::exists(tree.path() / "system" / "NODE3.RA"));
    }
}

TEST_F(ControlCodesTest, NodeMessagesNeitherHangUpNorWait) {
    // A caller on another node must not hang this node's caller up or hold
    // it in pauses and waits, however the codes come about.
    DoorSession& s = session();
    s.system_config.config.set(config::multi_line, 1);
    struct Case {
        const char* name;
        std::string message;
        // The codes leave no trace, whether written directly or built from a repeat: 23 is ^W, 1
        // is ^A, and 11 is the ^K that the following X would turn into a hang-up.
        std::string shown;  // what reaches the caller of the message's line
    } cases[] = {
        {"a hang-up", "a\x0bXb\x0bxc", "abc"},
        {"a pause", "a\x17z", "az"},
        {"pauses from a repeat", "a`D23,255:z", "az"},
        {"waits from a repeat", "a`D1,3:z", "az"},
        {"a hang-up from a repeat", "a`D11,1:Xz", "az"},
        {"pauses from an AVATAR pattern", "a\x16\x19\x02\x17\x17\xc8z", "az"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("system/NODE3.RA", c.message + "\r\n");
        const std::uint32_t before = clock_.bios_ticks();
        // A hang-up that took effect would end the door through ProgramEnd, as the last lines of
        // this test show.
        EXPECT_NO_THROW(write("`S:"));
        const std::string sent = take_sent();
        EXPECT_NE(sent.find(c.shown + "\r\n"), std::string::npos) << ::testing::PrintToString(sent);
        EXPECT_TRUE(fossil_.dtr());
        EXPECT_LT(clock_.bios_ticks() - before, 18u);  // not even one pause of a second
        EXPECT_FALSE(fs::exists(tree.path() / "system" / "NODE3.RA"));
    }
    // Outside them the same codes act.
    const std::uint32_t before = clock_.bios_ticks();
    write("`D23,2:");
    // Two pauses of 18 ticks each: outside a message, a repeated ^W does wait.
    EXPECT_GE(clock_.bios_ticks() - before, 36u);
    EXPECT_THROW(write("\x0bX"), platform::ProgramEnd);
    EXPECT_FALSE(fossil_.dtr());
}

TEST_F(ControlCodesTest, WhileANodeMessageWaitsTheSysopsTextWorks) {
    // The message has a file name open when it waits for Enter; meanwhile
    // the sysop starts a display, or the door writes text of its own.
    DoorSession& s = session();
    platform::ScriptedProcessService process;
    s.platform.process = &process;
    s.session.initial_directory = (tree.path() / "node").string();
    s.session.exitinfo_path = (tree.path() / "node" / "EXITINFO.BBS").string();
    s.session.record_read = true;
    put("node/EXITINFO.BBS", std::string(ExitInfoRecord::size, '\0'));
    s.system_config.config.set(config::multi_line, 1);
    s.system_config.config.set(config::allow_exec_code, 1);
    s.system_config.config.set(config::sysop_macro(1), "#SYSOP");
    install_hot_keys(s);
    const std::uint8_t alt_z = platform::alt_scan_code('Z');
    // Set after install_hot_keys, so this entry is the one that stands. It writes to the console's
    // own output while the message is still waiting in the middle of a file name.
    s.console.hot_key_table[alt_z] = [](ConsoleSession& c) {
        platform::stream_write(c.output, "\x0b!INNER|\x18PROG arg|");
    };
    put("display/SYSOP.ASC", "\x0b!INNER|\x18PROG arg|");
    put("display/INNER.ASC", "<inner>");
    struct Case {
        const char* name;
        std::uint8_t key;
    } cases[] = {
        {"a display from a hot key", hot_key::ALT_F1},
        {"the door's own text", alt_z},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one process service, and each expects exactly one run.
        process.runs.clear();
        put("system/NODE3.RA", "a\x0b!INNER\x01|b\r\n");
        // The hot key has to come before the Enter, because the Enter ends the wait during which
        // the key is meant to act.
        keyboard_.add_extended(clock_.bios_ticks() + 2, c.key);
        keyboard_.add_text(clock_.bios_ticks() + 4, "\r");
        write("`S:");
        const std::string sent = take_sent();
        // Shown once, by the sysop's code; the message's own bar after the
        // wait ends its name, which shows nothing.
        EXPECT_NE(sent.find("a<inner>b\r\n"), std::string::npos) << sent;
        // The first and the last match are the same place, so the text occurs once.
        EXPECT_EQ(sent.find("<inner>"), sent.rfind("<inner>")) << sent;
        ASSERT_EQ(process.runs.size(), 1u);
        EXPECT_EQ(process.runs[0].program, "PROG");
    }
}

TEST_F(ControlCodesTest, AClearMadeInsideTheNodeMessagesDoesNotShowThemAgain) {
    DoorSession& s = session();
    s.system_config.config.set(config::multi_line, 1);
    // A hot key that clears the screen, pressed while a message waits for Enter.
    const std::uint8_t alt_z = platform::alt_scan_code('Z');
    s.console.hot_key_table[alt_z] = [](ConsoleSession& c) { clear_screen(c); };
    // Both keys are queued once, ahead of the loop. The first message contains no wait; the second
    // one stops at its ^A and takes them there.
    keyboard_.add_extended(clock_.bios_ticks() + 2, alt_z);
    keyboard_.add_text(clock_.bios_ticks() + 4, "\r");
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"a clear code in the message", "first`S:\r\nsecond\r\n"},
        {"a hot key while the message waits", "first\x01\r\nsecond\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("system/NODE3.RA", c.message);
        write("`S:");
        const std::string sent = take_sent();
        EXPECT_EQ(sent.find("first"), sent.rfind("first")) << sent;
        // Equal positions rule out a repeated display, but they are also equal when the text is
        // missing, so the next check makes sure that it is there.
        EXPECT_EQ(sent.find("second"), sent.rfind("second")) << sent;
        EXPECT_NE(sent.find("second"), std::string::npos) << sent;
        EXPECT_FALSE(fs::exists(tree.path() / "system" / "NODE3.RA"));
        // The clear that shows them, the one inside, the one after them.
        std::size_t clears = 0;
        // Each search starts one character after the last match and the loop ends when none is
        // left, which counts every clear sequence sent.
        for (std::size_t p = sent.find("\x1b[2J"); p != std::string::npos; p = sent.find("\x1b[2J", p + 1)) ++clears;
        EXPECT_EQ(clears, 3u) << sent;
    }
}

}  // namespace
}  // namespace tamix
