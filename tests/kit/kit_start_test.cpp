// Finding and reading the drop file, and the start each one asks for.
#include <gtest/gtest.h>

#include <string>

#include "kit/kit_fixture.h"
#include "platform/dos_path.h"
#include "support/case_table.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::KitFixture;
namespace fs = std::filesystem;

// Command-line words become options, options and a drop file become a prepared start, and the
// start is checked field by field or opened as a session. The first two tests stop at the prepared
// start, one for what it holds and one for the reason given on failure. The last two go on to a
// running session and look at what is left on disk after it closes. The search goes by the current
// directory, so tests move the process there first. Expected values come from the texts below:
// here the first line, 2, means telnet, 7 is the descriptor, 67 the minutes and the last line node
// 2.
const char* const DOOR32_TELNET =
    "2\r\n7\r\n38400\r\nExample BBS 1.0\r\n42\r\nKarl Lindner\r\nKalle\r\n50\r\n67\r\n1\r\n2\r\n";
// The port comes from the first line and the node from the fourth, so COM2 and node 4 are expected
// together.
const char* const DOOR_SYS_COM2 =
    "COM2:\r\n38400\r\n8\r\n4\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJane Doe\r\nSpringfield\r\n555\r\n555\r\nSECRET\r\n"
    "20\r\n3\r\n12/30/26\r\n1800\r\n30\r\nGR\r\n25\r\n";
// COM0 makes the caller local. First and last name stand on separate lines and are expected joined
// as "KARL LINDNER".
const char* const DORINFO_LOCAL =
    "Example BBS\r\nSam\r\nSysop\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nKARL\r\nLINDNER\r\nHamburg\r\n0\r\n50\r\n45\r\n-1\r\n";

// Puts a program name before the arguments, as in a real argv, so {"-N", "9"} is parsed with a
// count of 3. No null follows the last pointer, so the count alone marks the end. The pointers are
// not copied into strings here, so the caller's text must live through the call.
kit::KitOptions options_of(std::vector<const char*> args) {
    args.insert(args.begin(), "door");
    kit::KitOptions options;
    std::string why;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(kit::parse_kit_options(static_cast<int>(args.size()), args.data(), options, why), TK_OK) << why;
    return options;
}

TEST_F(KitFixture, TheDropFileIsFoundInAnyCaseAndGivesCallerLineAndNode) {
    // Answers every lookup with no value, so settings in the environment of the machine running
    // the tests cannot change the result.
    const platform::SettingLookup no_settings = [](const std::string&) { return std::optional<std::string>(); };
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        std::vector<const char*> args;
        DropFileKind kind;
        // With --fd the expected kind of line is a descriptor, whatever the file says: COM2 and
        // COM0 both give way to it.
        DropLineKind line;
        std::uint8_t com_port;
        // Port numbers in the setting names count from 0 while com_port counts from 1, so com_port
        // 1 goes with FOSSIL_PORT0. Empty means that the start adds no port setting, as for a
        // serial or a local caller.
        platform::PortSettings ports;
        // Descriptor 7 from the drop file and 3 from --fd are handed on, but --fd 0 gives -1, as
        // do serial and local lines.
        int handed;  // the descriptor a program run gets as its streams
        // -N wins over the file: the same DOOR32.SYS text gives node 2 without it and 9 with "-N
        // 9".
        std::uint8_t node;
        const char* caller;
    } cases[] = {
        {"DOOR32.SYS of a telnet BBS",
         "DOOR32.SYS",
         DOOR32_TELNET,
         {},
         DropFileKind::door32_sys,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:7"}},
         7,
         2,
         "Karl Lindner"},
        {"door32.sys in lower case",
         "door32.sys",
         DOOR32_TELNET,
         {},
         DropFileKind::door32_sys,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:7"}},
         7,
         2,
         "Karl Lindner"},
        {"-N sets the node",
         "Door32.Sys",
         DOOR32_TELNET,
         {"-N", "9"},
         DropFileKind::door32_sys,
         DropLineKind::telnet,
         1,
         {{"FOSSIL_PORT0", "telnet:fd:7"}},
         7,
         9,
         "Karl Lindner"},
        {"DOOR.SYS on COM2",
         "DOOR.SYS",
         DOOR_SYS_COM2,
         {},
         DropFileKind::door_sys,
         DropLineKind::serial,
         2,
         {},
         -1,
         4,
         "Jane Doe"},
        {"door.sys with the caller on standard input and output",
         "door.sys",
         DOOR_SYS_COM2,
         {"--fd", "0"},
         DropFileKind::door_sys,
         DropLineKind::descriptor,
         1,
         {{"FOSSIL_PORT0", "fd:0"}},
         -1,
         4,
         "Jane Doe"},
        {"a local DORINFO1.DEF",
         "DORINFO1.DEF",
         DORINFO_LOCAL,
         {},
         DropFileKind::dorinfo_def,
         DropLineKind::local,
         1,
         {},
         -1,
         1,
         "KARL LINDNER"},
        {"dorinfo1.def made remote with --fd",
         "dorinfo1.def",
         DORINFO_LOCAL,
         {"--fd", "3"},
         DropFileKind::dorinfo_def,
         DropLineKind::descriptor,
         1,
         {{"FOSSIL_PORT0", "fd:3"}},
         3,
         1,
         "KARL LINDNER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that the search cannot find the drop file of the case
        // before.
        testing::TempDir node;
        testing::write_bytes(node.path() / c.file, c.text);
        fs::current_path(node.path());
        kit::KitStart start;
        std::string why;
        // Stops the test on failure, since the checks below would otherwise read a start that was
        // never filled in.
        ASSERT_EQ(kit::prepare_kit_start(options_of(c.args), no_settings, start, why), TK_OK) << why;
        EXPECT_FALSE(start.remoteaccess);
        EXPECT_EQ(start.drop.caller.kind, c.kind);
        EXPECT_EQ(start.drop.caller.line, c.line);
        EXPECT_EQ(start.drop.caller.name, c.caller);
        EXPECT_EQ(start.drop.com_port, c.com_port);
        EXPECT_EQ(start.ports, c.ports);
        EXPECT_EQ(start.line_descriptor, c.handed);
        EXPECT_EQ(start.drop.node, c.node);
        // No case names a log file, so this is the default: tamixkit.log in the directory the door
        // was started from, as a full DOS path.
        EXPECT_EQ(start.drop.log_file, platform::dos_full_path(node.dir() + "tamixkit.log"));
    }
    // The last case's directory went out of scope with the loop, so the process must not be left
    // standing in it.
    fs::current_path(node_.path());
}

TEST_F(KitFixture, AStartThatCannotBeMadeSaysWhyInOneLine) {
    testing::TempDir elsewhere;
    // Only two lines, and the first is no valid line type either, so the case asks just for the
    // path and the word "line" in the reason.
    testing::write_bytes(elsewhere.path() / "DOOR32.SYS", "7\r\n7\r\n");
    // The file does exist, so it is refused for its name and not for being absent.
    testing::write_bytes(elsewhere.path() / "notes.txt", "hello");
    testing::write_bytes(elsewhere.path() / "broken" / "door32.sys", std::string(DOOR32_TELNET).replace(0, 1, "7"));
    // The paths are kept in named strings because the cases hold their c_str() pointers; a
    // temporary would be gone before the loop reads them.
    const std::string broken = (elsewhere.path() / "broken" / "door32.sys").string();
    const std::string missing = (elsewhere.path() / "door.sys").string();
    const std::string short_file = (elsewhere.path() / "DOOR32.SYS").string();
    const std::string not_a_drop_file = (elsewhere.path() / "notes.txt").string();
    struct Case {
        const char* name;
        std::vector<const char*> args;
        // TK_EDROPFILE is for a file that is absent or cannot be used, TK_EUSAGE for options that
        // do not go with EXITINFO.BBS, namely a path to another directory or a node number.
        int result;
        std::vector<std::string> reason;  // parts of the reason
    } cases[] = {
        {"no drop file here", {}, TK_EDROPFILE, {"no drop file in " + platform::dos_current_directory(), "DOOR32.SYS"}},
        {"a drop file that is not there", {"-D", missing.c_str()}, TK_EDROPFILE, {missing}},
        {"a broken DOOR32.SYS", {"-D", broken.c_str()}, TK_EDROPFILE, {broken, "line 1", "line type 7"}},
        {"a DOOR32.SYS cut short", {"-D", short_file.c_str()}, TK_EDROPFILE, {short_file, "line"}},
        {"a file of no drop-file name", {"-D", not_a_drop_file.c_str()}, TK_EDROPFILE, {not_a_drop_file}},
        {"EXITINFO.BBS without CONFIG.RA", {"-D", "EXITINFO.BBS"}, TK_EDROPFILE, {"CONFIG.RA"}},
        {"EXITINFO.BBS of another directory", {"-D", "/bbs/node1/EXITINFO.BBS"}, TK_EUSAGE, {"directory"}},
        {"a node for EXITINFO.BBS", {"-D", "EXITINFO.BBS", "-N", "2"}, TK_EUSAGE, {"EXITINFO.BBS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit::KitStart start;
        std::string why;
        // Nothing here changes the current directory, so the first case searches the same one
        // whose name was put into its expected reason.
        EXPECT_EQ(kit::prepare_kit_start(options_of(c.args), platform::environment_setting, start, why), c.result);
        for (const auto& part : c.reason) EXPECT_NE(why.find(part), std::string::npos) << why;
        // A door can print the reason as a single line, so it must carry no line break of its own.
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

TEST_F(KitFixture, ADropFileStartsTheSessionThroughTheOptions) {
    testing::write_bytes(node_.path() / "door32.sys", DOOR32_TELNET);
    // The session is put together by hand so that kit_open gets bare options and has to find the
    // drop file itself. The order matters: the console is built from the session's attribute, and
    // the test clock, console, line and keyboard must be attached before the session opens.
    handle_ = new tk_session;
    handle_->session = std::make_unique<kit::KitSession>();
    kit::KitSession& s = *handle_->session;
    s.handle = handle_;
    console_ = std::make_unique<platform::TestConsole>(s.terminal.console_attr);
    testing::attach_test_platform(s, {&clock_, console_.get(), &fossil_, &keyboard_, nullptr});
    // -N 4 replaces the file's node 2, while the name and the 67 minutes still come from the file.
    ASSERT_EQ(kit::kit_open(s, options_of({"-N", "4"}), why_), TK_OK) << why_;
    EXPECT_STREQ(tk_user(handle_)->name, "Karl Lindner");
    EXPECT_EQ(tk_user(handle_)->node, 4);
    EXPECT_EQ(tk_user(handle_)->minutes_left, 67);
    EXPECT_EQ(tk_log(handle_, "started"), TK_OK);
    EXPECT_EQ(close(0), 0);
    // Read after the close; with node 4 the entry is expected under RA04.
    EXPECT_NE(log_text().find("RA04 started"), std::string::npos);
    // The drop file is the BBS's: it is read, never written.
    EXPECT_EQ(testing::read_bytes(node_.path() / "door32.sys"), DOOR32_TELNET);
}

TEST_F(KitFixture, EXITINFOStartsTheDoorsOwnSessionAndGoesBack) {
    ASSERT_TRUE(write_sample_bbs(node_.str()));
    // The node directory is made current while RA names the directory above it, so the two places
    // are told apart.
    const fs::path node = node_.path() / "NODE1";
    fs::current_path(node);
    ::setenv("RA", node_.str().c_str(), 1);
    ExitInfoRecord before = testing::read_image<ExitInfoRecord>(node / "EXITINFO.BBS");
    // A time the session will not write itself, so that finding 14:05 at the end proves the record
    // was written back.
    before.set(exitinfo::record_time, "00:00");
    testing::write_image(node / "EXITINFO.BBS", before);
    kit::KitStart start;
    // Takes the real environment, unlike the first test, because RA has just been set there.
    ASSERT_EQ(kit::prepare_kit_start(options_of({}), platform::environment_setting, start, why_), TK_OK) << why_;
    EXPECT_TRUE(start.remoteaccess);
    ASSERT_EQ(open(start), TK_OK) << why_;
    EXPECT_EQ(session().session.host_kind, HOST_REMOTEACCESS);
    // The record holds the name in CP437 and the kit gives it out in UTF-8, so the expected name
    // is converted before comparing.
    EXPECT_EQ(tk_user(handle_)->name, kit::cp437_to_utf8(before.get(exitinfo::user_name).view()));
    EXPECT_EQ(close(0), 0);
    ::unsetenv("RA");
    // Read again from disk after the close, as the copy in "before" still holds 00:00.
    const ExitInfoRecord after = testing::read_image<ExitInfoRecord>(node / "EXITINFO.BBS");
    // Written back at the session's time.
    EXPECT_EQ(after.get(exitinfo::record_time), "14:05");
}

}  // namespace
}  // namespace tamix
