// The built door with a caller whose program sends a key in two pieces, a
// moment apart, as a slow link or a terminal program's own buffering does.
// The sample caller is held by a node message that waits for Enter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door_run.h"
#include "support/case_table.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::CallerLine;

class SplitKeys : public ::testing::TestWithParam<CallerLine> {};

// A sample node whose caller is held by a node message that waits for Enter.
fs::path prepare_node(const fs::path& tree) {
    EXPECT_TRUE(testing::sample_bbs_by_tool(tree));
    const fs::path node = tree / "NODE1";
    testing::make_caller_remote(node);
    testing::write_bytes(tree / "NODE1.RA", "Karl, press Enter\x01\r\n");
    return node;
}

// A 0 and then, about 30 ms later, the scan code 0Dh: one extended key,
// which the wait for Enter passes over. Taken apart, the scan code would be
// a CR and end the wait at once. The test's own process can be held up on
// a busy machine: a run in which the two pieces left more than 80 ms apart
// proves nothing and is made again, at most three times.
TEST_P(SplitKeys, AScanCodeBehindItsZeroIsPartOfTheExtendedKey) {
    for (int attempt = 1;; ++attempt) {
        testing::TempDir tree;
        const fs::path node = prepare_node(tree.path());
        const testing::CallerRun run = testing::run_door_on_caller_line(GetParam(), node, tree.path(),
                                                                        {{1.0, "\0"s}, {1.03, "\r"}, {2.5, "\r"}}, 20);
        // A late second piece may end the wait, and the door with it, before
        // the last Enter is sent: the gap is looked at first.
        ASSERT_GE(run.sent_at.size(), 2u);
        if (run.sent_at[1] - run.sent_at[0] > 0.08) {
            if (attempt < 3) continue;
            GTEST_SKIP() << "the machine never sent the two pieces within 80 ms of each other";
        }
        ASSERT_EQ(run.sent_at.size(), 3u);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.caller_saw.find("Karl, press Enter"), std::string::npos) << run.caller_saw;
        // Only the Enter two and a half seconds in went on.
        EXPECT_GE(run.seconds, 2.5);
        EXPECT_EQ(testing::read_exitinfo(node / "EXITINFO.BBS").get(exitinfo::security), 50);
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitKeys, ::testing::Values(CallerLine::pty, CallerLine::socket, CallerLine::telnet),
                         CaseName());

}  // namespace
}  // namespace tamix
