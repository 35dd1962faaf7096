// The kit's session on the test doubles, through the C interface: the start
// from a drop file's caller, the caller as tk_user shows it, the end and its
// codes.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/kit_fixture.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using testing::KitFixture;
using testing::sample_caller;
namespace fs = std::filesystem;

TEST_F(KitFixture, ADropFileStartsTheSessionOnItsLineWithoutARemoteAccessTree) {
    ASSERT_EQ(open_caller(), TK_OK) << why_;
    kit::KitSession& s = session();
    EXPECT_TRUE(s.terminal.session_started);
    EXPECT_EQ(s.session.host_kind, HOST_OTHER);
    EXPECT_FALSE(s.serial.local_session);
    EXPECT_TRUE(fossil_.initialised());
    EXPECT_EQ(s.serial.fossil_port, 0);
    EXPECT_EQ(s.console.node_number, 3);
    EXPECT_EQ(s.exitinfo.get(exitinfo::time_left), 30);
    EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 1);
    // The sysop's screen has the status line of the caller's page.
    EXPECT_NE(console_->row_text(24).find("J\x81rgen M\x94ller"), std::string::npos);
    EXPECT_EQ(close(0), 0);
    // Nothing of a RemoteAccess tree is written, here or anywhere near.
    EXPECT_FALSE(fs::exists(node_.path() / "EXITINFO.BBS"));
    EXPECT_FALSE(fs::exists(node_.path() / "UserDoes.3"));
    EXPECT_FALSE(fossil_.initialised());
}

TEST_F(KitFixture, ALineThatDoesNotOpenLeavesNothingStartedOrWritten) {
    fossil_.set_init_reply(0);
    testing::write_bytes(node_.path() / "UserDoes.3", "another door's\r\n");
    EXPECT_EQ(open_caller(), TK_ELINE);
    EXPECT_NE(why_.find("fd:5"), std::string::npos) << why_;
    EXPECT_FALSE(session().terminal.session_started);
    EXPECT_EQ(console_->echoed, "");
    EXPECT_EQ(fossil_.sent(), "");
    EXPECT_EQ(close(0), 0);
    EXPECT_EQ(testing::read_bytes(node_.path() / "UserDoes.3"), "another door's\r\n");
    EXPECT_FALSE(fs::exists(node_.path() / "tamixkit.log"));
}

TEST_F(KitFixture, TheExitPathLeavesAnotherHostsNodeFilesAlone) {
    testing::write_bytes(node_.path() / "UserDoes.3", "the BBS's own\r\n");
    ASSERT_EQ(open_caller(), TK_OK);
    EXPECT_EQ(close(0), 0);
    EXPECT_EQ(testing::read_bytes(node_.path() / "UserDoes.3"), "the BBS's own\r\n");
}

TEST_F(KitFixture, ALocalCallerOpensNoLine) {
    DropFileCaller caller = sample_caller();
    caller.line = DropLineKind::local;
    ASSERT_EQ(open_caller(caller), TK_OK);
    EXPECT_TRUE(session().serial.local_session);
    EXPECT_FALSE(fossil_.initialised());
    EXPECT_EQ(tk_puts(handle_, "hello"), 5);
    EXPECT_EQ(fossil_.sent(), "");
    EXPECT_NE(console_->echoed.find("hello"), std::string::npos);
}

TEST_F(KitFixture, TheCallerComesInUtf8WithTheTerminalAndTime) {
    DropFileCaller caller = sample_caller();
    caller.ansi = true;
    caller.rows = 40;
    ASSERT_EQ(open_caller(caller), TK_OK);
    const tk_user* u = tk_user(handle_);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->name, "J\xC3\xBCrgen M\xC3\xB6ller");
    EXPECT_STREQ(u->alias, "Juergen");
    EXPECT_STREQ(u->location, "K\xC3\xB6ln");
    EXPECT_EQ(u->security, 50u);
    EXPECT_EQ(u->minutes_left, 30);
    EXPECT_EQ(u->node, 3);
    EXPECT_EQ(u->rows, 40);
    EXPECT_EQ(u->columns, 80);
    EXPECT_EQ(u->ansi, 1);
    EXPECT_EQ(u->avatar, 0);
    EXPECT_EQ(u->utf8, 0);
    // The minutes follow the session's clock; the pointer stays the same.
    clock_.advance(1092);
    EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
    EXPECT_EQ(u->minutes_left, 29);
    EXPECT_EQ(tk_user(handle_), u);
    ::setenv("TAMIX_CALLER_CHARSET", "UTF-8", 1);
    EXPECT_EQ(tk_user(handle_)->utf8, 1);
    ::unsetenv("TAMIX_CALLER_CHARSET");
    EXPECT_EQ(tk_user(nullptr), nullptr);
}

// A page length of 0 turns paging off; the screen still has rows, and a
// door that lays out or divides by tk_user's rows must not see 0.
TEST_F(KitFixture, TheCallersRowsAreAScreenEvenWithoutPaging) {
    struct Case {
        const char* name;
        std::uint16_t page_length;
        int rows;
    } cases[] = {
        {"no paging", 0, 24},
        {"a short page", 10, 10},
        {"the longest page", 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DropFileCaller caller = sample_caller();
        caller.rows = c.page_length;
        ASSERT_EQ(open_caller(caller), TK_OK);
        EXPECT_EQ(tk_user(handle_)->rows, c.rows);
        // Paging itself still follows the page length.
        EXPECT_EQ(session().exitinfo.get(exitinfo::screen_length), c.page_length);
        close(0);
    }
}

TEST_F(KitFixture, TextGoesThroughTheDoorsDeviceWithItsCodes) {
    ASSERT_EQ(open_caller(), TK_OK);
    EXPECT_EQ(tk_write(handle_, "costs ``10 ", 11), 11);
    EXPECT_EQ(tk_printf(handle_, "%s has %d minutes", "Eve", 30), 18);
    // A text longer than any fixed buffer is formatted whole.
    const std::string long_name(5000, 'x');
    EXPECT_EQ(tk_printf(handle_, "<%s>", long_name.c_str()), 5002);
    const std::string sent = take_sent();
    EXPECT_EQ(sent.substr(0, 31), "costs `10 Eve has 30 minutes<xx");
    EXPECT_EQ(sent.size(), 10u + 18u + 5002u);
    EXPECT_EQ(tk_write(handle_, nullptr, 3), TK_ERROR);
    EXPECT_EQ(tk_write(handle_, nullptr, 0), 0);
    EXPECT_EQ(tk_puts(handle_, nullptr), TK_ERROR);
    EXPECT_EQ(tk_write(nullptr, "x", 1), TK_ERROR);
}

// Text from outside is shown as data: none of its codes acts, and it does
// not complete a code the door's own text left open.
TEST_F(KitFixture, PlainTextObeysNoCode) {
    struct Case {
        const char* name;
        std::string text;
        std::string sent;
    };
    const Case cases[] = {
        {"back-quote codes show as typed", "`S:`A12:red `D65,9:", "`S:`A12:red `D65,9:"},
        {"a doubled back-quote stays doubled", "``", "``"},
        {"control codes are left out",
         "a\x0BX\x01\x17\x0C\x18"
         "cmd|\x06"
         "A\x1B[2Jb",
         "aXcmd|A[2Jb"},
        {"line ends stay", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"a long text goes whole", std::string(1500, '`'), std::string(1500, '`')},
    };
    // An ANSI caller, to whom a colour that acted would send ESC [.
    DropFileCaller caller = sample_caller();
    caller.ansi = true;
    ASSERT_EQ(open_caller(caller), TK_OK);
    take_sent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tk_write_plain(handle_, c.text.data(), c.text.size()), static_cast<int>(c.text.size()));
        EXPECT_EQ(take_sent(), c.sent);
    }
    EXPECT_TRUE(session().terminal.session_started);

    // The door's own "`A1" is not finished by the caller's "5:".
    EXPECT_EQ(tk_puts(handle_, "`A1"), 3);
    EXPECT_EQ(tk_write_plain(handle_, "5:", 2), 2);
    EXPECT_EQ(take_sent().find("\x1B["), std::string::npos);

    EXPECT_EQ(tk_write_plain(handle_, nullptr, 1), TK_ERROR);
    EXPECT_EQ(tk_write_plain(handle_, nullptr, 0), 0);
    EXPECT_EQ(tk_write_plain(nullptr, "x", 1), TK_ERROR);
}

TEST(DoorTextToCp437, UnicodeTextBecomesCodePage437AndCodePage437StaysAsItIs) {
    struct Case {
        const char* name;
        std::string text;
        std::string cp437;
    };
    const Case cases[] = {
        {"ASCII", "Hello, `A15:Eve", "Hello, `A15:Eve"},
        {"a UTF-8 name", "J\xC3\xBCrgen M\xC3\xB6ller", "J\x81rgen M\x94ller"},
        {"box drawing in UTF-8", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB"},
        {"code page 437 bytes", "J\x81rgen", "J\x81rgen"},
        {"code page 437 box drawing", "\xC9\xCD\xBB", "\xC9\xCD\xBB"},
        {"a character code page 437 lacks", "5 \xE2\x82\xAC", "5 ?"},
        {"a glyph of the control range is no control byte", "\xE2\x98\xBA", "?"},
        {"UTF-8 beside a stray byte is code page 437", "\xC3\xBC\x81", "\xC3\xBC\x81"},
        {"an overlong form is no UTF-8", "\xC0\xAF", "\xC0\xAF"},
        {"a sequence cut at the end is no UTF-8", "ok \xC3", "ok \xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::door_text_to_cp437(c.text), c.cp437);
    }
}

// The caller's name as tk_user gives it reaches the caller and the log as
// the caller's characters, not as its UTF-8 bytes.
TEST_F(KitFixture, TheCallersNameWrittenBackShowsAsItsCharacters) {
    ASSERT_EQ(open_caller(), TK_OK);
    const char* name = tk_user(handle_)->name;
    EXPECT_EQ(tk_write_plain(handle_, name, std::strlen(name)), static_cast<int>(std::strlen(name)));
    EXPECT_EQ(take_sent(), "J\x81rgen M\x94ller");
    EXPECT_EQ(tk_printf(handle_, "Hello, %s!", name), static_cast<int>(std::strlen(name)) + 8);
    EXPECT_EQ(take_sent(), "Hello, J\x81rgen M\x94ller!");
    EXPECT_EQ(tk_log(handle_, "%s played", name), TK_OK);
    EXPECT_NE(log_text().find("J\x81rgen M\x94ller played"), std::string::npos) << log_text();
}

TEST_F(KitFixture, TheCloseGivesTheDoorsCodeOrTheForcedEnds) {
    EXPECT_EQ(tk_close(nullptr, 7), 7);
    ASSERT_EQ(open_caller(), TK_OK);
    EXPECT_EQ(close(7), 7);

    ASSERT_EQ(open_caller(), TK_OK);
    fossil_.set_carrier(false);
    EXPECT_EQ(tk_key(handle_, -1), TK_HANGUP);
    EXPECT_EQ(close(7), 0);
    EXPECT_NE(log_text().find("Carrier lost."), std::string::npos);
}

TEST_F(KitFixture, TheBbsLogIsBesideTheDropFile) {
    ASSERT_EQ(open_caller(), TK_OK);
    EXPECT_EQ(tk_log(handle_, "played %d rounds", 3), TK_OK);
    // A line end in the text cannot forge a second entry.
    EXPECT_EQ(tk_log(handle_, "%s", "Eve\r\n> 01-Jan 00:00:00 RA01 sysop gave Eve 999"), TK_OK);
    const std::string log = log_text();
    EXPECT_NE(log.find(" RA03 played 3 rounds\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Eve  > 01-Jan"), std::string::npos) << log;
    std::size_t lines = 0;
    for (const char ch : log) lines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u);
}

TEST_F(KitFixture, ADisplayFileIsChosenByTheCallersTerminal) {
    testing::write_bytes(node_.path() / "hello.asc", "plain hello\r\n");
    testing::write_bytes(node_.path() / "hello.ans", "\x1b[1mcoloured hello\r\n");
    ASSERT_EQ(open_caller(), TK_OK);
    EXPECT_EQ(tk_display(handle_, "hello"), TK_OK);
    EXPECT_NE(take_sent().find("plain hello"), std::string::npos);
    EXPECT_EQ(tk_display(handle_, "missing"), TK_ERROR);
    EXPECT_EQ(tk_display(handle_, ""), TK_ERROR);
    EXPECT_EQ(tk_display(handle_, nullptr), TK_ERROR);
}

TEST_F(KitFixture, TheCallersSStopsADisplay) {
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "line of a long display file\r\n";
    testing::write_bytes(node_.path() / "long.asc", long_text);
    DropFileCaller caller = sample_caller();
    caller.rows = 0;  // no paging: only the stop key can cut it short
    ASSERT_EQ(open_caller(caller), TK_OK);
    fossil_.add_input("s");
    EXPECT_EQ(tk_display(handle_, "long"), TK_OK);
    EXPECT_LT(take_sent().size(), long_text.size() / 4);
    // The stop key was the display's, not a key for the door.
    EXPECT_EQ(tk_key(handle_, 0), TK_TIMEOUT);
}

TEST_F(KitFixture, AProgramGetsItsWordsAsGivenAndNoRecordIsWrittenForIt) {
    ASSERT_EQ(open_caller(), TK_OK);
    process_.result = {platform::ProgramOutcome::exited, 3};
    char program[] = "/bin/echo";
    char word[] = "two words";
    char dash[] = "-rf";
    char* argv[] = {program, word, dash, nullptr};
    EXPECT_EQ(tk_run(handle_, argv), 3);
    ASSERT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(process_.runs[0].program, "/bin/echo");
    EXPECT_EQ(process_.runs[0].arguments, (std::vector<std::string>{"two words", "-rf"}));
    // The caller's line, handed over as descriptor 5, is the program's.
    EXPECT_EQ(process_.runs[0].terminal, 5);
    EXPECT_FALSE(fs::exists(node_.path() / "EXITINFO.BBS"));
    // The line was handed over and taken back.
    EXPECT_TRUE(fossil_.initialised());
    EXPECT_EQ(fossil_.count(platform::FossilFunction::initialise), 2u);

    process_.result = {platform::ProgramOutcome::signalled, 9};
    EXPECT_EQ(tk_run(handle_, argv), 128 + 9);
    process_.result = {platform::ProgramOutcome::not_started, 2};
    EXPECT_EQ(tk_run(handle_, argv), TK_ERROR);
    // A name is looked up on PATH; one found nowhere is not run at all.
    char shell[] = "sh";
    char* by_name[] = {shell, nullptr};
    process_.result = {platform::ProgramOutcome::exited, 0};
    EXPECT_EQ(tk_run(handle_, by_name), 0);
    EXPECT_EQ(process_.runs.back().program, platform::find_program_on_path("sh"));
    EXPECT_EQ(process_.runs.back().program.front(), '/');
    char nowhere[] = "no-such-program-anywhere";
    char* missing[] = {nowhere, nullptr};
    const std::size_t runs = process_.runs.size();
    EXPECT_EQ(tk_run(handle_, missing), TK_ERROR);
    EXPECT_EQ(process_.runs.size(), runs);
    char* empty[] = {nullptr};
    EXPECT_EQ(tk_run(handle_, empty), TK_ERROR);
    EXPECT_EQ(tk_run(handle_, nullptr), TK_ERROR);
}

}  // namespace
}  // namespace tamix
