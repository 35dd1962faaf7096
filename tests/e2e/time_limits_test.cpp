// The built door on a pseudo-terminal as the caller's line, its clock sped
// up sixty-fold with faketime so that a minute of session time passes in a
// second. The door waits for the caller where a node message asks for
// Enter; what ends the wait is what these runs are about.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door_run.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

using testing::FAKETIME;

constexpr int START_TIME_LEFT = 30;

using testing::read_exitinfo;

// A key the caller types, at a time in real seconds after the door started.
using ScriptedKey = testing::TimedKeys;
using DoorRun = testing::CallerRun;

class TimeLimits : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(FAKETIME, X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        // A remote caller with half an hour left, and a node message that
        // waits for Enter.
        const ExitInfoRecord r = testing::make_caller_remote(
            node_, [](ExitInfoRecord& record) { record.set(exitinfo::time_left, START_TIME_LEFT); });
        testing::write_bytes(tree_.path() / "NODE1.RA", "Karl, the sysop wants a word with you. Press Enter\x01\r\n");
        start_elapsed_ = r.get(exitinfo::elapsed_today);
    }

    void set_time_left(std::uint16_t minutes) {
        ExitInfoRecord r = read_exitinfo(node_ / "EXITINFO.BBS");
        r.set(exitinfo::time_left, minutes);
        testing::write_image(node_ / "EXITINFO.BBS", r);
    }

    // Runs the door with a pty as its line and its clock sped up; the test
    // types the scripted keys and collects what the caller sees.
    DoorRun run(const std::vector<ScriptedKey>& keys, double limit_seconds = 60) {
        return testing::run_door_on_caller_pty(node_, tree_.path(), keys, limit_seconds, true);
    }

    ExitInfoRecord written_back() { return read_exitinfo(node_ / "EXITINFO.BBS"); }
    std::string log() { return testing::read_bytes(tree_.path() / "RA1.LOG"); }

    static bool contains(const std::string& haystack, const std::string& needle) {
        return haystack.find(needle) != std::string::npos;
    }

    testing::TempDir tree_;
    fs::path node_;
    std::int16_t start_elapsed_ = 0;
};

TEST_F(TimeLimits, EnterFromTheCallerEndsTheWait) {
    const DoorRun run = this->run({{0.5, "x"}, {0.8, "\r"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.caller_saw, "the sysop wants a word")) << run.caller_saw;
    EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
    EXPECT_FALSE(contains(log(), "inactivity"));
    // The door went on with its job: the sample caller is upgraded, and
    // less than a minute of session time was used.
    const ExitInfoRecord r = written_back();
    EXPECT_EQ(r.get(exitinfo::security), 50);
    EXPECT_LE(r.get(exitinfo::elapsed_today), start_elapsed_ + 1);
}

TEST_F(TimeLimits, SilentCallerIsWarnedThenDisconnected) {
    // A key half a minute in (session time) restarts the idle count once.
    const DoorRun run = this->run({{0.5, "x"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.caller_saw, "You are about to be disconnected for inactivity!\a")) << run.caller_saw;
    EXPECT_TRUE(contains(run.caller_saw, "* User Inactivity Timeout, Disconnecting *\a")) << run.caller_saw;
    EXPECT_TRUE(contains(log(), "Keyboard inactivity timeout. User disconnected.")) << log();
    // About four idle minutes after the key, at sixty times the speed.
    EXPECT_GT(run.seconds, 4.0);
    const ExitInfoRecord r = written_back();
    const int used = r.get(exitinfo::elapsed_today) - start_elapsed_;
    EXPECT_GE(used, 4);
    EXPECT_LE(used, 6);
    EXPECT_EQ(r.get(exitinfo::time_left), START_TIME_LEFT - used);
}

TEST_F(TimeLimits, AKeyThatStopsHalfWayLeavesTheInactivityLimit) {
    // ESC [ and nothing more: the caller is idle from there on.
    const DoorRun run = this->run({{0.5, "\x1b["}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.caller_saw, "* User Inactivity Timeout, Disconnecting *\a")) << run.caller_saw;
    EXPECT_TRUE(contains(log(), "Keyboard inactivity timeout. User disconnected.")) << log();
    EXPECT_FALSE(contains(run.caller_saw, "daily time limit exceeded")) << run.caller_saw;
    const ExitInfoRecord r = written_back();
    EXPECT_LE(r.get(exitinfo::elapsed_today) - start_elapsed_, 6);
}

TEST_F(TimeLimits, BusyCallerIsStoppedByTheTimeLimit) {
    set_time_left(2);
    std::vector<ScriptedKey> keys;
    for (double t = 0.4; t < 10; t += 0.4) keys.push_back({t, "y"});  // never idle, never Enter
    const DoorRun run = this->run(keys);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.caller_saw, "WARNING -- Time remaining: 1 minutes!\a")) << run.caller_saw;
    EXPECT_TRUE(contains(run.caller_saw, "Sorry, daily time limit exceeded -- call back tomorrow.")) << run.caller_saw;
    EXPECT_FALSE(contains(log(), "inactivity"));
    const ExitInfoRecord r = written_back();
    EXPECT_EQ(r.get(exitinfo::time_left), 0);
    EXPECT_EQ(r.get(exitinfo::elapsed_today), start_elapsed_ + 2);
}

}  // namespace
}  // namespace tamix
