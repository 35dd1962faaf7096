// The built door on a pseudo-terminal as the caller's line: a node message
// full of control codes reaches the caller expanded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door_run.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

class ControlCodesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        // The sample caller (an ANSI terminal) calls in remotely.
        ASSERT_EQ(fs::file_size(node_ / "EXITINFO.BBS"), ExitInfoRecord::size);
        ExitInfoRecord r = testing::read_exitinfo(node_ / "EXITINFO.BBS");
        r.set(exitinfo::baud_rate, 14400);
        r.set(exitinfo::downloads, 10);
        r.set(exitinfo::uploads, 4);
        testing::write_bytes(node_ / "EXITINFO.BBS", std::string(reinterpret_cast<const char*>(r.data()), r.size));
    }

    // Runs the door with a pty as its line until it ends; returns what the
    // caller received.
    std::string run_door() {
        const testing::CallerRun run = testing::run_door_on_caller_pty(node_, tree_.path());
        EXPECT_EQ(run.exit_code, 0);
        return run.caller_saw;
    }

    testing::TempDir tree_;
    fs::path node_;
};

TEST_F(ControlCodesEndToEnd, ANodeMessageReachesTheCallerExpanded) {
    // A file the message names is not shown: node messages may come from
    // callers, so ^K ! shows nothing in them.
    testing::write_bytes(node_ / "welcome.ans", "[the file]");
    testing::write_bytes(tree_.path() / "NODE1.RA",
                         "Hi \x06"
                         "A, `A14:in yellow`A7: ``, \x06W has ratio \x06?\x0b!WELCOME|.\r\n");
    const std::string saw = run_door();
    EXPECT_NE(saw.find("Hi Karl Lindner, \x1b[1;33min yellow\x1b[0m `, Karl has ratio 2.\r\n"), std::string::npos)
        << ::testing::PrintToString(saw);
    EXPECT_EQ(saw.find("[the file]"), std::string::npos);
    // No code reached the caller as it was written.
    EXPECT_EQ(saw.find('\x06'), std::string::npos);
    EXPECT_EQ(saw.find('\x0b'), std::string::npos);
    EXPECT_EQ(saw.find("`A"), std::string::npos);
    EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
}

}  // namespace
}  // namespace tamix
