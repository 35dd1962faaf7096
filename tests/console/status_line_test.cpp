/*
 * Draws the status pages on a test console and compares rows 24 and 25 with expected text,
 * colours, window and cursor. The fixture fills the caller's record, the status colours and the
 * paging file; a test changes some of these, asks for a page by number and reads the two rows
 * back. Later tests cover which page numbers cause drawing, and how session ticks refresh parts of
 * a page already showing. Text columns count from 0, while the console's attribute and cursor
 * columns count from 1.
 */
#include "console/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_fixture.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using testing::ConsoleFixture;
using testing::write_bytes;

// Background in the high four bits and foreground in the low four: colours 1 and 15, as set in the
// fixture, give 0x1F.
constexpr std::uint8_t STATUS = 0x1F;  // white on blue
// Background 4 and foreground 14 give 0x4E, and the blink bit 0x80 makes it 0xCE.
constexpr std::uint8_t MARKER = 0xCE;  // yellow on red, blinking

// An 80-column row built from texts at given columns (from 0).
class RowText {
public:
    // Overwrites in place, so the row stays 80 long as long as the text ends within it; a longer
    // text would make the row grow and the comparison fail. Returning the row itself lets calls be
    // chained.
    RowText& at(std::size_t column, std::string_view text) {
        row_.replace(column, text.size(), text);
        return *this;
    }
    const std::string& str() const { return row_; }

private:
    std::string row_ = std::string(80, ' ');
};

class StatusLine : public ConsoleFixture {
protected:
    // The base class has to set up first, because the rest writes into its session. Node number 2
    // is what appears as [Line: 2].
    void SetUp() override {
        ConsoleFixture::SetUp();
        auto& c = session().system_config.config;
        c.set(config::status_fg, 15);
        c.set(config::status_bg, 1);
        c.set(config::status_hi_fg, 14);
        c.set(config::status_hi_bg, 4);
        session().console.node_number = 2;
        set_paging(false);
        ExitInfoRecord& r = session().exitinfo;
        r.set(exitinfo::user_name, "John Doe");
        r.set(exitinfo::location, "Berlin");
        r.set(exitinfo::security, 20);
        r.set(exitinfo::time_left, 45);
    }
    // Uses the two fixed states, 3 for on and 2 for off, so the paging marker does not depend on
    // the hour of the test clock.
    void set_paging(bool on) { write_bytes(log_dir_.path() / "PageStat.RA", on ? "3\r\n" : "2\r\n"); }
    ExitInfoRecord& record() { return session().exitinfo; }
    std::string top() { return console_->row_text(24); }
    std::string bottom() { return console_->row_text(25); }
    // Numbers 1 to 10 show a page unless it is already showing, and 11 to 20 draw page n - 10 even
    // then. Most tests use the second form so that drawing is certain.
    void show(std::uint8_t n) { show_status_page(session(), n); }
};

// ---- page 1 -------------------------------------------------------------------------

TEST_F(StatusLine, PageOneRows) {
    session().terminal.ansi_enabled = true;
    show(11);
    EXPECT_EQ(top(), RowText().at(0, "John Doe of Berlin at 14400 bps").at(58, "[PAGE OFF]").at(69, "[Line: 2]").str());
    EXPECT_EQ(bottom(), RowText().at(0, "Security: 20    Time: 45 mins ").at(43, "[ANSI]").at(69, "[F9]=Help").str());
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(console_->attr_at(column, 24), STATUS) << column;
        EXPECT_EQ(console_->attr_at(column, 25), STATUS) << column;
    }
}

// The caller text is cut to 50 columns to make room for the marker: 35 for the name, 4 for " of "
// and 11 of the 25 letters of the location. The speed drops out altogether.
TEST_F(StatusLine, PageOneCutsALongTopRowForTheEmsiMarker) {
    record().set(exitinfo::user_name, std::string(35, 'N'));
    record().set(exitinfo::location, std::string(25, 'L'));
    record().set(exitinfo::emsi_session, true);
    set_paging(true);
    show(11);
    const std::string a = top();
    EXPECT_EQ(a.substr(0, 50), std::string(35, 'N') + " of " + std::string(11, 'L'));
    EXPECT_EQ(a.substr(50, 8), " [EMSI] ");
    EXPECT_EQ(a.substr(58, 9), "[PAGE ON]");
    // [PAGE ON] is one shorter than [PAGE OFF], so two blanks remain before the line number at
    // column 69.
    EXPECT_EQ(a.substr(67, 2), "  ");
    EXPECT_EQ(a.substr(69, 9), "[Line: 2]");
}

struct ErrorFreeCase {
    const char* name;
    const char* modem_text;
    const char* speed;
};

class ErrorFreeText : public StatusLine, public ::testing::WithParamInterface<ErrorFreeCase> {};

// A slash is put before the modem text unless it already starts with one, so ARQ and /V42BIS both
// get exactly one. An empty text still leaves the slash.
TEST_P(ErrorFreeText, StandsBetweenSpeedAndBps) {
    record().set(exitinfo::error_free_connect, true);
    session().system_config.modem.set(modem::modem_error_free_text, GetParam().modem_text);
    show(11);
    // Only the columns before the paging marker at 58 are compared.
    EXPECT_EQ(top().substr(0, 58),
              RowText().at(0, std::string("John Doe of Berlin at ") + GetParam().speed).str().substr(0, 58));
}

INSTANTIATE_TEST_SUITE_P(Texts, ErrorFreeText,
                         ::testing::Values(ErrorFreeCase{"WithoutSlash", "ARQ", "14400/ARQ bps"},
                                           ErrorFreeCase{"WithSlash", "/V42BIS", "14400/V42BIS bps"},
                                           ErrorFreeCase{"Empty", "", "14400/ bps"}),
                         CaseName());

struct MarkerCase {
    const char* name;
    bool sysop_next, rip, ansi, avatar;
    const char* expected;  // columns 30..68 of row 25
};

class PageOneMarkers : public StatusLine, public ::testing::WithParamInterface<MarkerCase> {};

// The compared piece starts at column 30, so a marker at offset 8 stands at column 38, one at 13
// at column 43 and one at 20 at column 50. RIP takes the place of ANSI and hides the AVT marker
// too.
TEST_P(PageOneMarkers, SitAtTheirColumns) {
    const MarkerCase& c = GetParam();
    record().set(exitinfo::sysop_next, c.sysop_next);
    record().set(exitinfo::rip_active, c.rip);
    session().terminal.ansi_enabled = c.ansi;
    session().terminal.avatar_enabled = c.avatar;
    show(11);
    EXPECT_EQ(bottom().substr(30, 39), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PageOneMarkers,
    ::testing::Values(
        //                                             col 30 ->  38  43     50
        MarkerCase{"None", false, false, false, false, "                                       "},
        MarkerCase{"SysopNext", true, false, false, false, "        [SN]                           "},
        MarkerCase{"RipHidesAnsi", false, true, true, true, "             [RIP]                     "},
        MarkerCase{"AnsiAndAvatar", false, false, true, true, "             [ANSI] [AVT]              "},
        MarkerCase{"AvatarOnly", true, false, false, true, "        [SN]        [AVT]              "}),
    CaseName());

TEST_F(StatusLine, WantsChatMarkerBlinksAtColumn56) {
    record().set(exitinfo::wants_chat, true);
    // Differs from both status colours, so the last check can tell that drawing put the caller's
    // output colour back.
    session().terminal.console_attr = 0x07;
    show(11);
    EXPECT_EQ(bottom().substr(56, 12), "[WANTS CHAT]");
    // Text columns 56 to 67 are console columns 57 to 68. The neighbours on both sides must keep
    // the plain status colour.
    EXPECT_EQ(console_->attr_at(57, 25), MARKER);
    EXPECT_EQ(console_->attr_at(68, 25), MARKER);
    EXPECT_EQ(console_->attr_at(56, 25), STATUS);
    EXPECT_EQ(console_->attr_at(69, 25), STATUS);
    EXPECT_EQ(session().terminal.console_attr, 0x07);
}

// ---- pages 2 to 5 -------------------------------------------------------------------

TEST_F(StatusLine, PageTwoRows) {
    record().set(exitinfo::voice_phone, "555-1234");
    record().set(exitinfo::data_phone, "555-9876");
    record().set(exitinfo::last_time, "12:30");
    // Dates are stored as month-day-year and shown as day, month name and year, so 05-19-97
    // becomes 19-May-97.
    record().set(exitinfo::last_date, "05-19-97");
    record().set(exitinfo::first_call_date, "01-02-95");
    record().set(exitinfo::times_called, 17);
    record().set(exitinfo::birth_date, "05-20-70");
    show(12);
    EXPECT_EQ(
        top(),
        RowText().at(0, "Voice#: 555-1234").at(22, "Last Call    : 12:30 on 19-May-97  First Call : 02-Jan-95").str());
    EXPECT_EQ(bottom(), RowText()
                            .at(0, "Data #: 555-9876")
                            .at(22, "Times Called : 17")
                            .at(47, "Age : 27")
                            .at(58, "Birthdate : 20-May-70")
                            .str());
}

struct AgeCase {
    const char* name;
    const char* birth;
    int year, month, day;
    long age;
};

class CallerAge : public ::testing::TestWithParam<AgeCase> {};

// The two-digit year is put in this century only if it is below this year's two digits. In 1997
// the year 97 therefore means 1897, and as 2 June has not come by 1 June the age is 100 - 1 = 99.
// In 2026 the year 10 means 2010, which gives 16 on the birthday itself. A date that cannot be
// read or is out of range gives 0.
TEST_P(CallerAge, IsCountedFromTheMostRecentPossibleBirthYear) {
    platform::LocalDateTime today;
    today.year = GetParam().year;
    today.month = GetParam().month;
    today.day = GetParam().day;
    EXPECT_EQ(caller_age(GetParam().birth, today), GetParam().age);
}

INSTANTIATE_TEST_SUITE_P(Dates, CallerAge,
                         ::testing::Values(AgeCase{"DayBefore", "05-20-70", 1997, 5, 19, 26},
                                           AgeCase{"Birthday", "05-20-70", 1997, 5, 20, 27},
                                           AgeCase{"LaterMonth", "05-20-70", 1997, 6, 1, 27},
                                           // A two-digit year not below this year's is of the century before.
                                           AgeCase{"BirthYearNotBelowCurrent", "01-01-99", 2005, 6, 1, 6},
                                           AgeCase{"SameTwoDigitsAsThisYear", "06-02-97", 1997, 6, 1, 99},
                                           AgeCase{"BornInThe1970sSeenIn2026", "05-20-70", 2026, 5, 19, 55},
                                           AgeCase{"BornIn2010SeenIn2026", "05-20-10", 2026, 5, 20, 16},
                                           AgeCase{"BornIn2000SeenIn2026", "01-01-00", 2026, 1, 1, 26},
                                           AgeCase{"LastYearOfTheCentury", "12-31-99", 2026, 1, 1, 26},
                                           AgeCase{"MonthOutOfRange", "13-01-70", 1997, 6, 1, 0},
                                           AgeCase{"DayZero", "05-00-70", 1997, 6, 1, 0},
                                           AgeCase{"Garbage", "xx", 1997, 6, 1, 0},
                                           AgeCase{"Empty", "", 1997, 6, 1, 0}),
                         CaseName());

TEST_F(StatusLine, PageThreeRows) {
    record().set(exitinfo::uploads_k, 1234);
    record().set(exitinfo::uploads, 5);
    record().set(exitinfo::downloads_k, 99);
    // A negative count is shown as 0 files.
    record().set(exitinfo::downloads, -3);
    // Writes the four flag bytes straight into the record. Bit 0 is the leftmost mark, so 0x01
    // shows as X------- and 0x80 as -------X.
    std::uint8_t* flags = record().data() + exitinfo::user_flags;
    flags[0] = 0x01;
    flags[1] = 0x80;
    flags[2] = 0x00;
    flags[3] = 0xFF;
    show(13);
    EXPECT_EQ(top(), RowText().at(0, "UpLoads: 1234k, 5 files").at(32, "Downloads: 99k, 0 files").str());
    EXPECT_EQ(bottom(), RowText().at(0, "Flags: (A):X-------  (B):-------X  (C):--------  (D):XXXXXXXX").str());
}

struct EventCase {
    const char* name;
    std::uint8_t status;
    const char* comment;
    const char* bottom;
};

class PageFour : public StatusLine, public ::testing::WithParamInterface<EventCase> {};

// The event time and error level are set in every case, yet only status 1 shows them; 0 and 2 give
// "none" and 0. The comment is trimmed, and its label is left out when only blanks and tabs
// remain.
TEST_P(PageFour, Rows) {
    record().set(exitinfo::last_caller, "Jane");
    record().set(exitinfo::system_call_count, 4711);
    record().set(exitinfo::event_status, GetParam().status);
    record().set(exitinfo::event_time, "23:00");
    record().set(exitinfo::event_errorlevel, 5);
    record().set(exitinfo::comment, GetParam().comment);
    show(14);
    EXPECT_EQ(top(), RowText().at(0, "Last Caller: Jane    Total System Calls : 4711").at(67, "[Time:14:05]").str());
    EXPECT_EQ(bottom(), RowText().at(0, GetParam().bottom).str());
}

INSTANTIATE_TEST_SUITE_P(Events, PageFour,
                         ::testing::Values(EventCase{"NoEvent", 0, "", "Next Event: none, errlvl: 0"},
                                           EventCase{"BlankComment", 2, " \t ", "Next Event: none, errlvl: 0"},
                                           EventCase{"EventAndComment", 1, "  likes games  ",
                                                     "Next Event: 23:00, errlvl: 5, Com: likes games"}),
                         CaseName());

TEST_F(StatusLine, PageFiveRows) {
    record().set(exitinfo::msgs_posted, 12);
    record().set(exitinfo::high_read, 345);
    record().set(exitinfo::user_group, 3);
    record().set(exitinfo::netmail_credit, 50);
    record().set(exitinfo::handle, "JD");
    // The language shown comes from the session's current language entry, not from the caller's
    // record like the other fields.
    session().text.current_language.set(language_record::name, "Deutsch");
    show(15);
    EXPECT_EQ(
        top(),
        RowText().at(0, "Msgs posted    : 12").at(29, "Highread : 345").at(58, "Deutsch").at(67, "Group : 3").str());
    EXPECT_EQ(bottom(), RowText().at(0, "Netmail credit : 50").at(29, "Handle   : JD").str());
}

// ---- pages 6 to 10 ------------------------------------------------------------------

// The text of a row without the blanks around it, and where it starts.
std::pair<std::string, std::size_t> trimmed(const std::string& row) {
    const std::size_t from = row.find_first_not_of(' ');
    // A blank row has no first character; without this exit the substr below would throw for a
    // start beyond the end.
    if (from == std::string::npos) return {"", 0};
    return {row.substr(from, row.find_last_not_of(' ') + 1 - from), from};
}

// The wording is left open and only the placing is checked. A label of 11 characters, for example,
// must start at column 40 - 5 = 35.
TEST_F(StatusLine, PageSixCentresTwoLabels) {
    show(16);
    const auto [a, a_from] = trimmed(top());
    const auto [b, b_from] = trimmed(bottom());
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    EXPECT_LE(a.size(), 61u);
    EXPECT_LE(b.size(), 72u);
    EXPECT_EQ(a_from, 40 - a.size() / 2);
    EXPECT_EQ(b_from, 40 - b.size() / 2);
}

// Without an EMSI session only a label at the left edge of the top row remains, and the bottom row
// is blank.
TEST_F(StatusLine, PageSevenWithoutEmsi) {
    show(17);
    const auto [a, from] = trimmed(top());
    EXPECT_EQ(from, 0u);
    EXPECT_FALSE(a.empty());
    EXPECT_LE(a.size(), 29u);
    EXPECT_EQ(bottom(), std::string(80, ' '));
}

// The text is split at its last blank: "Mailer 2.26 " stays on top and "Gamma" goes to the bottom
// row, behind a label there.
TEST_F(StatusLine, PageSevenMovesTheLastWordDown) {
    record().set(exitinfo::emsi_session, true);
    record().set(exitinfo::emsi_text_2, "Mailer 2.26 Gamma");
    record().set(exitinfo::emsi_text_1, "CRC32 ZAP");
    show(17);
    const std::string a = top();
    const std::string b = bottom();
    const std::size_t text2 = a.find("Mailer 2.26 ");
    // Checked with an assertion that ends the test, since the positions below are counted from
    // this one.
    ASSERT_NE(text2, std::string::npos);
    EXPECT_GT(text2, 0u);
    EXPECT_LE(text2, 16u);
    // "Mailer 2.26" is 11 characters long, so its last one is at offset 10. Nothing after it means
    // that the moved word is not on top as well.
    EXPECT_EQ(a.find_last_not_of(' '), text2 + 10);  // the row ends with "2.26 "
    const std::size_t word = b.find("Gamma");
    EXPECT_GT(word, 0u);
    // Also fails if the word is missing, because npos is larger than 14.
    EXPECT_LE(word, 14u);
    EXPECT_EQ(b.substr(70, 10), "CRC32 ZAP ");
}

// With no blank to split at, the whole text stays on the top row and nothing moves down.
TEST_F(StatusLine, PageSevenKeepsASingleWordOnTop) {
    record().set(exitinfo::emsi_session, true);
    record().set(exitinfo::emsi_text_2, "Mailer");
    show(17);
    EXPECT_EQ(trimmed(top()).first.substr(trimmed(top()).first.size() - 6), "Mailer");
    EXPECT_EQ(bottom().find("Mailer"), std::string::npos);
}

TEST_F(StatusLine, PageEightBlanksBothRowsInTheStatusColour) {
    // Fills the rows with another character and colour first, so that the blanks and the status
    // colour can only come from the page.
    console_->fill_screen('Z', 0x07);
    show(18);
    EXPECT_EQ(top(), std::string(80, ' '));
    EXPECT_EQ(bottom(), std::string(80, ' '));
    EXPECT_EQ(console_->attr_at(1, 24), STATUS);
    EXPECT_EQ(console_->attr_at(80, 25), STATUS);
}

TEST_F(StatusLine, PageNineListsTheHotKeys) {
    show(19);
    EXPECT_EQ(top(),
              RowText().at(0, "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS").str());
    EXPECT_EQ(
        bottom(),
        RowText().at(0, "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats").str());
    // Trimming removes the 5 leading blanks, so they are added back: the text ends in the 79th
    // column and leaves the last one free.
    EXPECT_EQ(trimmed(bottom()).first.size() + 5, 79u);
}

TEST_F(StatusLine, PageTenBlanksInPlainAttribute) {
    // Page 1 is shown first because the rows are blanked only on leaving another page; a redraw of
    // page 10 itself leaves them alone.
    show(11);
    show(10);
    EXPECT_EQ(top(), std::string(80, ' '));
    EXPECT_EQ(console_->attr_at(1, 24), 0x07);
    EXPECT_EQ(console_->attr_at(80, 25), 0x07);
    EXPECT_EQ(console_->window(), (platform::ConsoleWindow{1, 1, 80, 25}));
}

// ---- which page, window and cursor --------------------------------------------------

TEST_F(StatusLine, ThePageShowingIsRedrawnOnlyWhenForced) {
    show(3);
    console_->fill_screen('Z', 0x07);
    show(3);
    EXPECT_EQ(top(), std::string(80, 'Z'));
    show(13);
    EXPECT_EQ(top().substr(0, 9), "UpLoads: ");
}

class IgnoredPageNumbers : public StatusLine, public ::testing::WithParamInterface<std::uint8_t> {};

// Page 2 is in the list because it is already showing and the number does not force a redraw. The
// others lie outside 1 to 20.
TEST_P(IgnoredPageNumbers, ChangeNothing) {
    show(2);
    console_->fill_screen('Z', 0x07);
    show(GetParam());
    EXPECT_EQ(record().get(exitinfo::status_page), 2);
    EXPECT_EQ(top(), std::string(80, 'Z'));
}

INSTANTIATE_TEST_SUITE_P(Numbers, IgnoredPageNumbers, ::testing::Values(0, 2, 21, 255), CaseName());

TEST_F(StatusLine, RedrawOfPageTenOnlyWidensTheWindow) {
    console_->fill_screen('Z', 0x07);
    // Narrows the window by hand while page 10 counts as showing. The redraw must restore the 25
    // rows without touching what stands in rows 24 and 25.
    console_->set_window(1, 1, 80, 23);
    show(20);
    EXPECT_EQ(top(), std::string(80, 'Z'));
    EXPECT_EQ(console_->window(), (platform::ConsoleWindow{1, 1, 80, 25}));
}

TEST_F(StatusLine, ShowingAPageKeepsTheCursorAboveTheStatusRows) {
    // Row 25 is outside the window that a status page leaves, so the cursor is moved up to row 23
    // in the same column. A position already inside, like 5,12 below, is kept.
    console_->go_to(17, 25);
    show(3);
    EXPECT_EQ(console_->window(), (platform::ConsoleWindow{1, 1, 80, 23}));
    EXPECT_EQ(console_->cursor_column(), 17);
    EXPECT_EQ(console_->cursor_row(), 23);
    console_->go_to(5, 12);
    show(14);
    EXPECT_EQ(console_->cursor_column(), 5);
    EXPECT_EQ(console_->cursor_row(), 12);
}

TEST_F(StatusLine, LocalOutputNeverScrollsOverTheStatusRows) {
    show(19);
    const std::string a = top();
    // 40 lines are more than the 23 rows of the window, so the output has to scroll.
    for (int i = 0; i < 40; ++i) platform::stream_write_line(session().output, "line of door output");
    EXPECT_EQ(top(), a);
}

TEST_F(StatusLine, IsNeverSentToTheCaller) {
    // Forced numbers make each of the ten pages go through its drawing, and none may leave
    // anything in the caller's output.
    for (std::uint8_t n = 11; n <= 20; ++n) show(n);
    EXPECT_EQ(take_sent(), "");
}

// ---- clock refresh ------------------------------------------------------------------

TEST_F(StatusLine, PageOneMinutesAndChatMarkerFollowTheTick) {
    show(11);
    // With the screen full of Z's, the columns that a tick writes stand out from those it leaves
    // alone.
    console_->fill_screen('Z', 0x07);
    record().set(exitinfo::time_left, 7);
    session_tick(session());
    // Only columns 22 to 31 are rewritten. The blanks after "7 mins" cover what a longer number
    // would have left behind.
    EXPECT_EQ(bottom().substr(20, 14), "ZZ7 mins    ZZ");
    EXPECT_EQ(console_->attr_at(23, 25), STATUS);
    record().set(exitinfo::wants_chat, true);
    session_tick(session());
    EXPECT_EQ(bottom().substr(56, 12), "[WANTS CHAT]");
    EXPECT_EQ(console_->attr_at(57, 25), MARKER);
    console_->fill_screen('Z', 0x07);
    session_tick(session());  // nothing changed: nothing written
    EXPECT_EQ(bottom(), std::string(80, 'Z'));
}

TEST_F(StatusLine, PageFourClockIsRefreshedOnceAMinute) {
    console().time_frozen = true;  // no minute passes, so no redraw of the page
    show(14);
    session_tick(session());  // the first tick on page 4 sets the clock mark
    console_->fill_screen('Z', 0x07);
    auto t = clock_.local_time();
    // Only the time of day moves on here, to 14:06. That alone does not cause a redraw; the
    // refresh waits for the clock steps counted since the mark.
    t.minute = 6;
    clock_.set_time(t);
    // The limit itself is not enough: after 1092 steps the Z's are still there, and one more step,
    // 1093, brings the new time.
    clock_.advance(1092);
    session_tick(session());
    EXPECT_EQ(top().substr(67, 12), std::string(12, 'Z'));
    clock_.advance(1);
    session_tick(session());
    EXPECT_EQ(top().substr(67, 12), "[Time:14:06]");
    EXPECT_EQ(console_->attr_at(68, 24), STATUS);
}

}  // namespace
}  // namespace tamix
