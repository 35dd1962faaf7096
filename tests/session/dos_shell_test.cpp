/*
 * Follows an external command from its text to its run. Codes that begin with * are replaced by
 * session data, the result becomes a program and a list of arguments, and run_external passes that
 * call to a scripted process service that starts nothing real. The service records each run and
 * calls `during` at the point where a program would be running. A test can therefore look at or
 * change the record, line, clock and keyboard in mid-run, then check what is restored once
 * run_external returns.
 */
#include "session/dos_shell.h"

#include "session/hot_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/status_line.h"
#include "session/hot_keys.h"
#include "session/shell_fixture.h"
#include "support/case_table.h"

namespace tamix {
namespace {

using namespace std::string_literals;
using platform::FossilFunction;
using testing::ShellFixture;

// ---- the * codes --------------------------------------------------------------

using Words = std::vector<std::string>;

// The program and its arguments as one list.
Words words_of(const ProgramCall& call) {
    // The program goes first, so one comparison covers both the split and the order. An empty
    // argument stays visible as an empty element.
    Words words{call.program};
    words.insert(words.end(), call.arguments.begin(), call.arguments.end());
    return words;
}

// One row of the table. The two flags default to what a command without *H or *# gives, so a row
// names them just when it uses one of those codes.
struct CodeCase {
    const char* name;
    const char* caller;  // user_name
    std::string command;
    Words expanded;  // the program, then its arguments
    bool keep_port = false;
    bool keep_chat = true;
};

// Each row runs as a test of its own, with a session set up by the fixture.
class CommandCodes : public ShellFixture, public ::testing::WithParamInterface<CodeCase> {};

// The session gets a different value for each numeric code, so a mix-up between two codes shows in
// the result: baud rate 14400, time left 42, record 117, node 3, port 2, and ANSI shown as 1.
TEST_P(CommandCodes, ExpandToTheCallersData) {
    const CodeCase& c = GetParam();
    DoorSession& s = session();
    s.exitinfo.set(exitinfo::user_name, c.caller);
    s.exitinfo.set(exitinfo::baud_rate, 14400);
    s.exitinfo.set(exitinfo::time_left, 42);
    s.exitinfo.set(exitinfo::user_record, static_cast<std::int16_t>(117));
    s.console.node_number = 3;
    s.session.com_port = 2;
    s.terminal.ansi_enabled = true;
    ::setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    // COMSPEC has to be set before this call, because *C takes its value from there during
    // expansion. It is removed right after, so that it does not reach later tests.
    const ExpandedCommand e = expand_command_codes(s, c.command);
    ::unsetenv("COMSPEC");
    EXPECT_EQ(words_of(e.call), c.expanded);
    EXPECT_EQ(e.keep_port, c.keep_port);
    EXPECT_EQ(e.keep_chat, c.keep_chat);
}

// With 250 characters, five places are left before the limit of 255. A blank and "abcd" fill them,
// which is why "abcdef" loses its last two letters and "ghi" is gone altogether.
const std::string long_line(250, 'x');

// Values and literal text join within a word: "*b*n*t" gives 14400, 3 and 42 as "14400342". The
// name is divided at its first blank, so "Jan van Dyk -rf" has "van Dyk -rf" as its last name, and
// a tab divides nothing. A word made just of codes without a value, such as *M, disappears, while
// an empty first name still leaves an empty argument. The last two values in a row are keep_port
// and keep_chat.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandCodes,
    ::testing::Values(
        CodeCase{"interpreter", "John Smith", "*C /C DIR", {"C:\\COMMAND.COM", "/C", "DIR"}},
        CodeCase{"first_and_last_name", "John Smith", "door *F *L", {"door", "John", "Smith"}},
        CodeCase{"one_word_name_is_both", "Sysop", "door *F *L", {"door", "Sysop", "Sysop"}},
        CodeCase{"numbers", "A B", "*B *N *P *R *T *G", {"14400", "3", "2", "117", "42", "1"}},
        CodeCase{"lower_case_codes", "A B", "*b*n*t", {"14400342"}},
        CodeCase{"codes_that_say_nothing", "A B", "x*!*0*1*A*D*My", {"xy"}},
        CodeCase{"other_pairs_stay", "A B", "** *Z *U *", {"**", "*Z", "*U", "*"}},
        CodeCase{"code_in_the_last_position_is_not_seen", "A B", "run *", {"run", "*"}},
        CodeCase{"code_at_a_words_end_is_not_seen", "A B", "run x* *F", {"run", "x*", "A"}},
        CodeCase{"keep_port", "A B", "door *H -x", {"door", "-x"}, true},
        CodeCase{"clear_chat", "A B", "door *#", {"door"}, false, false},
        CodeCase{"a_word_of_nothing_before_the_program", "A B", "*M door *F", {"door", "A"}},
        // A caller's name is data: what it holds is never taken for a code,
        // and each value is exactly one argument.
        CodeCase{"caller_data_is_not_expanded_again", "*C*H *T", "door *F *L", {"door", "*C*H", "*T"}},
        CodeCase{"shell_characters_stay_characters",
                 "Eve;touch${IFS}x $(reboot)",
                 "door *F *L",
                 {"door", "Eve;touch${IFS}x", "$(reboot)"}},
        CodeCase{"blanks_in_a_value_stay_in_its_word", "Jan van Dyk -rf", "door *L", {"door", "van Dyk -rf"}},
        CodeCase{"options_in_a_name_stay_one_argument",
                 "Eve -rf --output=/tmp/x",
                 "door --user=*L *L",
                 {"door", "--user=-rf --output=/tmp/x", "-rf --output=/tmp/x"}},
        CodeCase{"tabs_in_a_name_stay_in_its_word", "Eve\t-x\t-y", "door *F", {"door", "Eve\t-x\t-y"}},
        // An empty first name is still an argument: the next one keeps its place.
        CodeCase{"an_empty_value_is_an_argument", " Eve", "door *F *L", {"door", "", "Eve"}},
        CodeCase{"result_cut_at_255", "John Smith", "*F" + long_line, {("John" + long_line).substr(0, 255)}},
        CodeCase{"words_past_255_are_dropped", "A B", long_line + " abcdef ghi", {long_line, "abcd"}}),
    CaseName());

// "/opt/" is 5 characters, so 35 of the 60 letters remain when the value is cut to 40. The limit
// applies to the value and not to the line: "-i" after it is kept.
TEST_F(ShellFixture, ACodeValueIsCutToFortyCharacters) {
    ::setenv("COMSPEC", ("/opt/" + std::string(60, 'c')).c_str(), 1);
    const ExpandedCommand e = expand_command_codes(session(), "*C -i");
    ::unsetenv("COMSPEC");
    EXPECT_EQ(words_of(e.call), (Words{"/opt/" + std::string(35, 'c'), "-i"}));
}

// The record number is a signed 16-bit field, so a negative value can be stored. The code is the
// sole word on the line, which makes its value the program.
TEST_F(ShellFixture, ANegativeRecordNumberShowsAsZero) {
    session().exitinfo.set(exitinfo::user_record, static_cast<std::int16_t>(-5));
    EXPECT_EQ(expand_command_codes(session(), "*R").call.program, "0");
}

// ---- splitting ------------------------------------------------------------------

TEST(SplitCommandLine, BlanksSeparateAndNothingIsQuoted) {
    // Quotes do not group words: "a b" in quotes becomes two arguments, each keeping its quote
    // character. A line that is empty or all blanks gives an empty program and no arguments, which
    // a caller has to expect.
    struct Case {
        const char* name;
        const char* line;
        std::string program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"runs of blanks", "  prog  a   b", "prog", {"a", "b"}},
        {"tabs", "prog\ta \t b", "prog", {"a", "b"}},
        {"quotes are characters", "prog \"a b\" 'c'", "prog", {"\"a", "b\"", "'c'"}},
        {"program alone", "prog", "prog", {}},
        {"only blanks", "   ", "", {}},
        {"empty", "", "", {}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one test.
        SCOPED_TRACE(c.name);
        const ProgramCall call = split_command_line(c.line);
        EXPECT_EQ(call.program, c.program);
        EXPECT_EQ(call.arguments, c.arguments);
    }
}

// ---- running --------------------------------------------------------------------

class RunExternal : public ShellFixture {};

TEST_F(RunExternal, RunsTheProgramInTheStartDirectoryAndComesBack) {
    // Remembered so that the last check can tell whether a change of directory made for the run
    // was undone.
    const std::string before = platform::dos_current_directory();
    run_external(session(), "  tools\\door.sh *F  --node *N");
    // An ASSERT, because the lines below read runs[0], which does not exist if nothing was run.
    ASSERT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(process_.runs[0].program, "tools\\door.sh");
    EXPECT_EQ(process_.runs[0].arguments, (std::vector<std::string>{"John", "--node", "1"}));
    // The canonical form is compared because the temporary directory may be reached through a
    // symbolic link, while the run reports the resolved path.
    EXPECT_EQ(process_.runs[0].directory, std::filesystem::canonical(start_.path()).string());
    EXPECT_EQ(platform::dos_current_directory(), before);
}

TEST_F(RunExternal, TheProgramGetsTheRecordAndItsChangesAreReadBack) {
    DoorSession& s = session();
    s.exitinfo.set(exitinfo::time_left, 33);
    s.exitinfo.set(exitinfo::security, 20);
    // The lambda stands in for a program that edits the record. Time left was set to 33 in memory
    // alone, so seeing 33 here shows that the session's record was written out first. The two
    // values set here must then find their way back.
    program_edits_record([](ExitInfoRecord& r) {
        EXPECT_EQ(r.get(exitinfo::time_left), 33) << "the record was not written before the run";
        r.set(exitinfo::security, 99);
        r.set(exitinfo::status_page, 3);
    });
    run_external(s, "door");
    EXPECT_EQ(s.exitinfo.get(exitinfo::security), 99);
    // The page the record now names is drawn.
    EXPECT_EQ(s.exitinfo.get(exitinfo::status_page), 3);
    EXPECT_NE(console_->row_text(24).find("UpLoads"), std::string::npos) << console_->row_text(24);
}

TEST_F(RunExternal, StatusLineIsOffWhileTheProgramRuns) {
    std::uint8_t page_during = 0;
    // The page is copied during the run, because by the time run_external returns the status line
    // is showing again and the off state could not be seen.
    process_.during = [&](const auto&) { page_during = session().exitinfo.get(exitinfo::status_page); };
    run_external(session(), "door");
    EXPECT_EQ(page_during, STATUS_PAGE_OFF);
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 1);
}

// At about 1092 timer ticks a minute, seventy minutes come to some 76,400 ticks, while 16 bits end
// at 65,535. A count that wrapped would charge the caller about ten minutes.
TEST_F(RunExternal, MinutesInTheProgramAreNeitherChargedNorIdle) {
    // Seventy minutes: more ticks than a 16-bit count holds.
    process_.during = [&](const auto&) { clock_.advance(70u * TICKS_PER_MINUTE); };
    // A count other than zero beforehand, so that the zero expected afterwards shows a reset and
    // not an untouched field.
    console().idle_ticks = 500;
    run_external(session(), "door");
    EXPECT_EQ(time_left(), 60);
    EXPECT_EQ(elapsed(), 5);
    EXPECT_EQ(console().idle_ticks, 0);
    EXPECT_FALSE(console().time_frozen);
    // Nothing of the run is left over for the next polls to charge.
    poll_ticks(10);
    EXPECT_EQ(time_left(), 60);
    // Ten polled ticks fit well under 20, while any remainder of the seventy minutes would go far
    // beyond it.
    EXPECT_LT(console().idle_ticks, 20);
}

// Together with the test above, this shows that the earlier state of the flag is put back: false
// stays false and true stays true. Clearing the flag after each run would unfreeze a clock the
// sysop had stopped.
TEST_F(RunExternal, FrozenTimeStaysFrozenAfterwards) {
    console().time_frozen = true;
    run_external(session(), "door");
    EXPECT_TRUE(console().time_frozen);
}

TEST_F(RunExternal, TheLineIsReleasedAndTakenAgainUnlessKept) {
    // Starts as the opposite of what the first run should give. After that run it is false, so the
    // true expected from the *H run also has to come from the callback.
    bool open_during = true;
    process_.during = [&](const auto&) { open_during = fossil_.initialised(); };
    run_external(session(), "door");
    EXPECT_FALSE(open_during);
    EXPECT_TRUE(fossil_.initialised());
    EXPECT_EQ(fossil_.count(FossilFunction::deinitialise), 1u);
    EXPECT_EQ(fossil_.count(FossilFunction::initialise), 1u);

    // The counts would otherwise still include the release and the new start of the first run.
    fossil_.clear_calls();
    run_external(session(), "door *H");
    EXPECT_TRUE(open_during);
    EXPECT_EQ(fossil_.count(FossilFunction::deinitialise), 0u);
    EXPECT_EQ(fossil_.count(FossilFunction::initialise), 0u);
}

// The flag goes out with the record and comes back with it. A plain command leaves it set, and *#
// in the second command clears it.
TEST_F(RunExternal, WantsChatSurvivesUnlessCleared) {
    DoorSession& s = session();
    s.exitinfo.set(exitinfo::wants_chat, true);
    write_record();
    run_external(s, "door");
    EXPECT_TRUE(s.exitinfo.get(exitinfo::wants_chat));
    run_external(s, "door *#");
    EXPECT_FALSE(s.exitinfo.get(exitinfo::wants_chat));
}

TEST_F(RunExternal, AProgramThatDoesNotStartChangesNothingElse) {
    process_.result = {platform::ProgramOutcome::not_started, 2};
    // A copy, because run_external works on the session's own record.
    const auto before = session().exitinfo;
    run_external(session(), "missing.exe");
    // The attempt itself is recorded, although the service answers that the program did not start.
    // The line must still be taken again on this path.
    EXPECT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(session().exitinfo.get(exitinfo::time_left), before.get(exitinfo::time_left));
    EXPECT_TRUE(fossil_.initialised());
}

// *M gives no text, so the program is empty after expansion. The steps that restore the line and
// the status page must not depend on a program having been run.
TEST_F(RunExternal, ABlankCommandRunsNothingButStillRestoresTheSession) {
    run_external(session(), "   *M");
    EXPECT_TRUE(process_.runs.empty());
    EXPECT_TRUE(fossil_.initialised());
    EXPECT_EQ(session().exitinfo.get(exitinfo::status_page), 1);
}

TEST_F(RunExternal, AProgramForTheSysopsTerminalNeverGetsTheDoorsOwnStdio) {
    // The fixture's door has no sysop terminal: the program is not run, and
    // the line and the record stay as they are.
    run_external(session(), "shell", ProgramTerminal::sysop);
    EXPECT_TRUE(process_.runs.empty());
    // No release counted means that the refusal comes before the line is given up, so there is
    // nothing to take back.
    EXPECT_EQ(fossil_.count(FossilFunction::deinitialise), 0u);
    run_external(session(), "door");
    ASSERT_EQ(process_.runs.size(), 1u);
    EXPECT_EQ(process_.runs[0].terminal, -1) << "the caller's program keeps the door's own";
}

// While a program runs, the process service asks run.watch whether the run must end. Each row sets
// up one event and states the answer, and whether the door has hung up the line afterwards.
TEST_F(RunExternal, TheDoorKeepsWatchWhileAProgramRuns) {
    struct Case {
        const char* name;
        const char* command;
        std::vector<platform::PcKey> sysop_keys;
        bool carrier_lost;                   // the caller's line goes while the program runs
        bool run_ends;                       // what the watch answers
        bool hung_up;                        // DTR lowered by the door afterwards
        bool released_line_hung_up = false;  // what the driver says of the line it lent
    } cases[] = {
        {"nothing_happens", "door", {}, false, false, false},
        {"the_sysop_hangs_up", "door", {{'x', 0}, {0, hot_key::ALT_H}}, false, true, true},
        // Other keys mean nothing during a run, hot keys included.
        {"other_keys_are_dropped", "door", {{'\r', 0}, {0, hot_key::ALT_N}, {0, hot_key::ALT_Q}}, false, false, false},
        {"a_kept_line_is_watched", "door *H", {}, true, true, false},
        // A line lent to the program is watched only for its hang-up.
        {"a_released_line_has_no_carrier_to_watch", "door", {}, true, false, false},
        {"a_released_line_that_hangs_up", "door", {}, false, true, false, true},
        {"a_kept_line_is_not_asked_that", "door *H", {}, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One session runs every case; the line as it was before a hang-up.
        fossil_.set_dtr(session().serial.fossil_port, true);
        fossil_.set_carrier(true);
        bool run_ends = false;
        process_.during = [&](const platform::ScriptedProcessService::Run& run) {
            // This ASSERT leaves the callback and not the whole test, which is enough to avoid
            // using a null watch below.
            ASSERT_NE(run.watch, nullptr);
            // Typed while the program runs.
            for (const platform::PcKey& key : c.sysop_keys) keyboard_.add_key(0, key);
            if (c.carrier_lost) fossil_.set_carrier(false);
            fossil_.set_released_line_hung_up(c.released_line_hung_up);
            // Asked again and again, as while a program runs.
            for (int look = 0; look < 3 && !run_ends; ++look) run_ends = run.watch->run_must_end();
            // The carrier is back before run_external continues, so the row tests the watch's
            // answer and not what the door does about a dead line after the run.
            if (c.carrier_lost) fossil_.set_carrier(true);
            fossil_.set_released_line_hung_up(false);
        };
        // Alt-N would toggle this flag if it were handled as a hot key, so its value is kept for
        // comparison.
        const bool sysop_next = session().exitinfo.get(exitinfo::sysop_next);
        // An end of the door would leave the loop and skip the remaining rows. Caught here, it is
        // reported as a failure of this row.
        try {
            run_external(session(), c.command);
        } catch (const platform::ProgramEnd& end) {
            ADD_FAILURE() << "the door ended (" << end.exit_code << ")";
        }
        EXPECT_EQ(run_ends, c.run_ends);
        EXPECT_EQ(!fossil_.dtr(), c.hung_up);
        // A key typed during the run must be used up there. Left behind, an Alt-Q would end the
        // door at its next poll.
        EXPECT_FALSE(keyboard_.key_waiting()) << "a key was left for the door's next wait";
        EXPECT_TRUE(console().local_keys.empty());
        EXPECT_EQ(session().exitinfo.get(exitinfo::sysop_next), sysop_next);
    }
}

TEST_F(RunExternal, AMissingStartDirectoryIsARunTimeError) {
    // This directory is never created, so the change to it must fail before any program is
    // started, and the failure arrives as a ProgramEnd marked as a run-time error.
    session().session.initial_directory = (start_.path() / "gone").string();
    try {
        run_external(session(), "door");
        FAIL() << "the run went on";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_TRUE(end.runtime_error());
    }
    EXPECT_TRUE(process_.runs.empty());
}

}  // namespace
}  // namespace tamix
