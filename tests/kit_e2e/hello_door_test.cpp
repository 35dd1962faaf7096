// The example door, built outside the tree against the installed kit (once
// through pkg-config, once through the CMake package), started as the BBSes
// start doors: from a DOOR32.SYS naming an inherited telnet socket, from a
// DOOR.SYS with the caller on standard input and output, from a
// DORINFO1.DEF with the caller's pty named by its device, the drop file's
// name in upper and in lower case; and started wrongly, and left by a
// caller who hangs up while it waits for a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "hello_door_run.h"
#include "support/case_table.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::CallerEnd;
using testing::DoorBuild;
using testing::DoorProcess;
using testing::DoorStart;

const std::string NAME = "Ada Lovelace";

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The drop files, written as a BBS writes them for the caller above with
// 45 minutes left on node 1.
std::string door32_sys(int line_type, int handle, int emulation) {
    return testing::dos_lines({std::to_string(line_type), std::to_string(handle), "38400", "Test BBS 1.0", "7", NAME,
                               "ada", "50", "45", std::to_string(emulation), "1"});
}

std::string door_sys(const std::string& graphics) {
    std::vector<std::string> lines = {"COM1:",
                                      "38400",
                                      "8",
                                      "1",
                                      "38400",
                                      "Y",
                                      "N",
                                      "Y",
                                      "Y",
                                      NAME,
                                      "London",
                                      "555-0100",
                                      "555-0101",
                                      "SECRET",
                                      "50",
                                      "12",
                                      "12/30/26",
                                      "2700",
                                      "45",
                                      graphics,
                                      "24",
                                      "N",
                                      "1,2,3",
                                      "1",
                                      "12/31/27",
                                      "7",
                                      "Z",
                                      "0",
                                      "0",
                                      "0",
                                      "9999",
                                      "12/10/15",
                                      "C:\\BBS\\MAIN",
                                      "C:\\BBS\\GEN",
                                      "Sysop",
                                      "ada",
                                      "00:00",
                                      "Y",
                                      "N",
                                      "Y",
                                      "7",
                                      "0",
                                      "12/30/26",
                                      "19:00",
                                      "18:00",
                                      "9999",
                                      "0",
                                      "0",
                                      "0",
                                      "Nothing",
                                      "0",
                                      "0"};
    return testing::dos_lines(lines);
}

std::string dorinfo1_def(int graphics) {
    return testing::dos_lines({"Test BBS", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", " 0", "Ada", "Lovelace",
                               "London", std::to_string(graphics), "50", "45", "-1"});
}

enum class Line { telnet_socket, stdio_pty, named_pty };

inline const char* case_name(Line line) {
    switch (line) {
    case Line::telnet_socket: return "telnet_socket";
    case Line::stdio_pty: return "stdio_pty";
    case Line::named_pty: return "named_pty";
    }
    return "line";
}

struct StartCase {
    const char* name;
    const char* file_name;  // as the BBS wrote it
    bool named;             // given with -D from another directory; otherwise found in the current one
    Line line;
    bool ansi;  // the drop file says the caller takes ANSI
};

const StartCase START_CASES[] = {
    {"door32_upper_found", "DOOR32.SYS", false, Line::telnet_socket, true},
    {"door32_lower_named", "door32.sys", true, Line::telnet_socket, true},
    {"door32_lower_found", "door32.sys", false, Line::telnet_socket, true},
    {"door_sys_upper_found", "DOOR.SYS", false, Line::stdio_pty, false},
    {"door_sys_lower_named", "door.sys", true, Line::stdio_pty, true},
    {"dorinfo_upper_found", "DORINFO1.DEF", false, Line::named_pty, true},
    {"dorinfo_lower_found", "dorinfo1.def", false, Line::named_pty, false},
};

// One node directory with the example's display files, and a directory
// beside it for drop files named with -D.
class HelloDoorFixture {
protected:
    HelloDoorFixture() {
        node_ = tree_.path() / "node1";
        drops_ = tree_.path() / "drops";
        fs::create_directories(node_);
        fs::create_directories(drops_);
        for (const char* file : {"hello.asc", "hello.ans"})
            fs::copy_file(testing::installed_examples() / file, node_ / file);
    }

    testing::TempDir tree_;
    fs::path node_;
    fs::path drops_;
};

class HelloDoorStartTest : public HelloDoorFixture,
                           public ::testing::TestWithParam<std::tuple<DoorBuild, StartCase>> {};

// The door greets the caller by the drop file's name, takes a line edited
// with Backspace (a telnet caller's commands in the middle of it are no
// keys), echoes it as typed (its back-quote code shown, not obeyed), shows
// the display file the caller's terminal takes and ends with 0.
TEST_P(HelloDoorStartTest, GreetsEchoesShowsTheDisplayFileAndEnds) {
    const auto& [build, c] = GetParam();
    ASSERT_TRUE(fs::exists(testing::door_program(build))) << "the fixture step built no door";

    std::string drop;
    switch (c.line) {
    case Line::telnet_socket: drop = door32_sys(2, 3, c.ansi ? 1 : 0); break;
    case Line::stdio_pty: drop = door_sys(c.ansi ? "GR" : "NG"); break;
    case Line::named_pty: drop = dorinfo1_def(c.ansi ? 1 : 0); break;
    }
    const fs::path drop_path = (c.named ? drops_ : node_) / c.file_name;
    testing::write_bytes(drop_path, drop);

    DoorStart how;
    if (c.named) how.args = {"-D", drop_path.string()};
    CallerEnd caller;
    int door_socket = -1;
    testing::Pty pty;
    switch (c.line) {
    case Line::telnet_socket: {
        const auto [door_end, caller_end] = testing::socket_connection();
        door_socket = door_end;
        how.socket = door_end;
        caller.take(caller_end);
        break;
    }
    case Line::stdio_pty:
    case Line::named_pty:
        pty = testing::open_pty();
        ASSERT_GE(pty.master, 0);
        if (c.line == Line::stdio_pty) {
            how.stdio_pty = pty.slave;
            how.args.insert(how.args.end(), {"--fd", "0"});
        } else {
            how.env["FOSSIL_PORT0"] = pty.slave;
        }
        caller.take(pty.master);
        break;
    }
    DoorProcess door;
    door.start(testing::door_program(build), node_, how);
    if (door_socket >= 0) ::close(door_socket);

    ASSERT_TRUE(caller.read_until("Say something:", 10))
        << "caller saw: " << caller.received << "\nstderr: " << door.error_text();
    const bool telnet = c.line == Line::telnet_socket;
    if (telnet) {
        // The door opens with its telnet offers; the caller agrees, offers
        // to echo itself and asks for terminal types, none of which may
        // reach the door's keys.
        EXPECT_NE(caller.received.find("\xff\xfb\x01"s), std::string::npos) << "no offer to echo";
        caller.send("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s);
        caller.send("hi `S: th"s);
        caller.send("\xff\xfb\x01\xff\xfb\x18"s);
        caller.send("x\bere\r\0"s);
    } else {
        caller.send("hi `S: thx\bere\r");
    }
    const int code = door.wait(15, &caller);
    EXPECT_EQ(code, 0) << "stderr: " << door.error_text();

    const std::string seen = testing::visible_text(telnet ? testing::telnet_data(caller.received) : caller.received);
    EXPECT_NE(seen.find("Hello, " + NAME + "! You have 45 minutes left."), std::string::npos) << seen;
    EXPECT_NE(seen.find("You said: hi `S: there\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find(c.ansi ? "This is hello.ans" : "This is hello.asc"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Goodbye!"), std::string::npos) << seen;
    // The local screen's copy goes to standard output where that is not the
    // caller's line.
    if (c.line != Line::stdio_pty) {
        EXPECT_NE(door.local_text().find("Hello, " + NAME + "!"), std::string::npos) << door.local_text();
    }
    if (!c.ansi) {
        EXPECT_EQ(caller.received.find('\x1b'), std::string::npos) << "a plain caller got an escape";
    }
    EXPECT_EQ(door.error_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Starts, HelloDoorStartTest,
                         ::testing::Combine(::testing::Values(DoorBuild::pkg_config, DoorBuild::cmake_package),
                                            ::testing::ValuesIn(START_CASES)),
                         CaseName());

// Started without what it needs, the door ends at once with a non-zero code
// and one line on standard error that says what is wrong, and sends the
// caller nothing.
struct FailureCase {
    const char* name;
    const char* file_name;  // a drop file written into the node directory, or nullptr
    std::string contents;
    std::vector<std::string> args;
    const char* message_names;  // a word the message must hold, in any case
};

const FailureCase FAILURE_CASES[] = {
    {"no_drop_file", nullptr, "", {}, "drop file"},
    {"named_file_missing", nullptr, "", {"-D", "missing/DOOR32.SYS"}, "DOOR32.SYS"},
    {"door32_cut_short", "DOOR32.SYS", "2\r\n3\r\n", {}, "DOOR32.SYS"},
    {"door_sys_cut_short", "door.sys", "COM1:\r\n38400\r\n", {}, "door.sys"},
    {"dorinfo_cut_short", "DORINFO1.DEF", "Test BBS\r\n", {}, "DORINFO1.DEF"},
    {"unknown_option", "DOOR32.SYS", door32_sys(0, 0, 1), {"--no-such-option"}, "--no-such-option"},
};

class HelloDoorFailureTest : public HelloDoorFixture,
                             public ::testing::TestWithParam<std::tuple<DoorBuild, FailureCase>> {};

TEST_P(HelloDoorFailureTest, EndsWithACodeAndOneLineOnStandardError) {
    const auto& [build, c] = GetParam();
    if (c.file_name != nullptr) testing::write_bytes(node_ / c.file_name, c.contents);
    DoorStart how;
    how.args = c.args;
    DoorProcess door;
    door.start(testing::door_program(build), node_, how);
    const int code = door.wait(10);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    const std::string& error = door.error_text();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "not one line: " << error;
    EXPECT_NE(upper(error).find(upper(c.message_names)), std::string::npos) << error;
    EXPECT_EQ(door.local_text(), "") << "the door wrote to the screen";
}

INSTANTIATE_TEST_SUITE_P(Starts, HelloDoorFailureTest,
                         ::testing::Combine(::testing::Values(DoorBuild::pkg_config, DoorBuild::cmake_package),
                                            ::testing::ValuesIn(FAILURE_CASES)),
                         CaseName());

// The caller hangs up halfway through the line: the door's tk_input comes
// back, the door ends on its own (no deadline kills it) and its exit code
// is the one a hang-up gives.
class HelloDoorHangupTest : public HelloDoorFixture, public ::testing::TestWithParam<std::tuple<DoorBuild, Line>> {};

TEST_P(HelloDoorHangupTest, TheDoorEndsWhenTheCallerHangsUpDuringInput) {
    const auto& [build, line] = GetParam();
    DoorStart how;
    CallerEnd caller;
    int door_socket = -1;
    testing::Pty pty;
    if (line == Line::telnet_socket) {
        testing::write_bytes(node_ / "DOOR32.SYS", door32_sys(2, 3, 1));
        const auto [door_end, caller_end] = testing::socket_connection();
        door_socket = door_end;
        how.socket = door_end;
        caller.take(caller_end);
    } else {
        testing::write_bytes(node_ / "DOOR.SYS", door_sys("GR"));
        pty = testing::open_pty();
        ASSERT_GE(pty.master, 0);
        how.stdio_pty = pty.slave;
        how.args = {"--fd", "0"};
        caller.take(pty.master);
    }
    DoorProcess door;
    door.start(testing::door_program(build), node_, how);
    if (door_socket >= 0) ::close(door_socket);
    ASSERT_TRUE(caller.read_until("Say something:", 10)) << caller.received << "\nstderr: " << door.error_text();
    caller.send("half a li");
    caller.read_until("half a li", 2);
    caller.close();
    const int code = door.wait(10);
    EXPECT_EQ(code, 0) << "stderr: " << door.error_text();
}

INSTANTIATE_TEST_SUITE_P(Lines, HelloDoorHangupTest,
                         ::testing::Combine(::testing::Values(DoorBuild::pkg_config, DoorBuild::cmake_package),
                                            ::testing::Values(Line::telnet_socket, Line::stdio_pty)),
                         CaseName());

}  // namespace
}  // namespace tamix
