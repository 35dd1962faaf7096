// The C++ wrapper, through a door written with it and built against the
// installed kit (wrapper_door.cpp): a string_view writes its own characters
// only, a name from outside is shown as data, a key that does not come is
// no key, a line is cut to its length, a hang-up leaves no line and the
// session gone, close() gives the door's code, and a failed open gives the
// kit's reason code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hello_door_run.h"
#include "support/temp_dir.h"
#include "tamixkit/tamixkit.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::CallerEnd;
using testing::DoorProcess;
using testing::DoorStart;

fs::path wrapper_door() { return fs::path(KIT_E2E_WORK_DIR) / "wrapper" / "wrapper_door"; }

// DOOR32.SYS for a caller on an inherited descriptor (type 1, no telnet).
std::string door32_on_descriptor(int fd) {
    return testing::dos_lines(
        {"1", std::to_string(fd), "38400", "Test BBS 1.0", "3", "Grace `S:Hopper", "grace", "20", "30", "0", "2"});
}

class WrapperDoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(wrapper_door())) << "the fixture step built no wrapper door";
        testing::write_bytes(tree_.path() / "DOOR32.SYS", door32_on_descriptor(3));
    }

    // Starts the door with the caller on a socket and goes through the
    // steps up to the second line, which is left to the test.
    void start_and_type_the_first_line() {
        const auto [door_end, caller_end] = testing::socket_connection();
        DoorStart how;
        how.socket = door_end;
        caller_.take(caller_end);
        door_.start(wrapper_door(), tree_.path(), how);
        ::close(door_end);
        ASSERT_TRUE(caller_.read_until("timeout;", 10)) << caller_.received << "\nstderr: " << door_.error_text();
        caller_.send("x\x1b[A");
        ASSERT_TRUE(caller_.read_until("key=328;", 10)) << caller_.received;
        // Seven characters for a line of four (a longer one shows as more).
        caller_.send("abcdefg\r");
        ASSERT_TRUE(caller_.read_until("line=abcd", 10)) << caller_.received;
        caller_.read_until("line=abcd;", 1);
    }

    testing::TempDir tree_;
    CallerEnd caller_;
    DoorProcess door_;
};

TEST_F(WrapperDoorTest, WritesKeysAndLinesAsTheWrapperSays) {
    start_and_type_the_first_line();
    caller_.send("quit\r");
    EXPECT_EQ(door_.wait(10, &caller_), 5) << door_.error_text();

    const std::string seen = testing::visible_text(caller_.received);
    EXPECT_NE(seen.find("[name=]Grace `S:Hopper;"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("trailing"), std::string::npos) << "wrote past the string_view";
    EXPECT_NE(seen.find("timeout;key=120;key=328;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("line=abcd;"), std::string::npos) << seen;
    EXPECT_EQ(door_.error_text(), "");
}

TEST_F(WrapperDoorTest, AHangUpLeavesNoLineAndTheSessionGone) {
    start_and_type_the_first_line();
    caller_.send("hal");
    caller_.read_until("hal", 2);
    caller_.close();
    EXPECT_EQ(door_.wait(10), 0) << door_.error_text();
    EXPECT_EQ(door_.error_text(), "gone\n");
}

TEST(WrapperDoorOpenTest, AFailedOpenGivesTheKitsCode) {
    ASSERT_TRUE(fs::exists(wrapper_door())) << "the fixture step built no wrapper door";
    testing::TempDir empty;
    DoorProcess door;
    door.start(wrapper_door(), empty.path(), {});
    EXPECT_EQ(door.wait(10), -TK_EDROPFILE);
    EXPECT_NE(door.error_text().find("drop file"), std::string::npos) << door.error_text();
}

}  // namespace
}  // namespace tamix
