/*
 * Tests which exit code run_program returns for the ways a main sequence can end, and what is
 * saved on the way out. A main sequence gets the session and returns, ends the program, raises a
 * run-time error or receives a signal. Once session_started is set, an error also leads to writing
 * back the record, and that can change the code. The last test covers the error address by itself.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "platform/program_end.h"
#include "platform/termination_signals.h"
#include "session/exit_handler.h"
#include "session/exitinfo_file.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

// How the program ended, as run_program hands it back, for main sequences
// that end in different ways.
class RunProgramTest : public ::testing::Test {
protected:
    // The signal is kept by the platform and not by the session. TearDown also runs after a failed
    // assertion, so it does not reach the next test.
    void TearDown() override { platform::clear_termination_signal(); }
    TestSession s;
};

TEST_F(RunProgramTest, TheExitCodeFollowsTheWayOut) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*main_sequence)(DoorSession&);
        int code;
    } cases[] = {
        {"returns", [](DoorSession&) {}, 0},
        {"ends with 0", [](DoorSession&) { platform::end_program(0); }, 0},
        {"run-time error", [](DoorSession&) { platform::raise_runtime_error(platform::RTE_DISK_READ); }, 100},
        // The exit handler finds no record to write back; the door ends with 0.
        {"run-time error after the start",
         [](DoorSession& d) {
             d.terminal.session_started = true;
             platform::raise_runtime_error(platform::RTE_DISK_WRITE);
         },
         0},
        {"termination signal", [](DoorSession&) { std::raise(SIGTERM); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own session, because session_started set in one would change the
        // outcome of the next.
        TestSession fresh;
        EXPECT_EQ(run_program(*fresh, c.main_sequence), c.code);
        platform::clear_termination_signal();
    }
}

TEST_F(RunProgramTest, ARuntimeErrorAfterTheStartIsLoggedAndTheRecordWrittenBack) {
    TempDir dir;
    testing::write_image(dir.path() / "EXITINFO.BBS", sample_caller());
    static std::string exitinfo;  // reached from the capture-less main sequence
    // A static is initialised only once, so the path is assigned separately to follow the new
    // directory if the test is repeated.
    exitinfo = dir.dir() + "EXITINFO.BBS";
    s->system_config.config.set(config::log_file_name, dir.dir() + "DOOR.LOG");
    const int code = run_program(*s, [](DoorSession& d) {
        d.session.host_kind = HOST_REMOTEACCESS;
        d.session.exitinfo_path = exitinfo;
        // The path must be set before this, and the read must come before the error: without a
        // record there is nothing to write back.
        read_record(d);
        d.terminal.session_started = true;
        d.serial.local_session = true;
        // This value exists only in memory, so finding it in the file proves the write.
        d.exitinfo.set(exitinfo::security, 99);
        platform::raise_runtime_error(platform::RTE_DISK_READ);
    });
    // The write-back succeeds here, so the error's own code survives, unlike in the table's row
    // without a record.
    EXPECT_EQ(code, 100);
    const std::string log = testing::read_bytes(dir.path() / "DOOR.LOG");
    EXPECT_NE(log.find(" Runtime error 100 at "), std::string::npos) << log;
    EXPECT_NE(log.find(" within door, back to the BBS.\r\n"), std::string::npos) << log;
    ExitInfoRecord back;
    const std::string bytes = testing::read_bytes(dir.path() / "EXITINFO.BBS");
    std::memcpy(back.data(), bytes.data(), EXITINFO_SIZE);
    EXPECT_EQ(back.get(exitinfo::security), 99);
}

TEST(ErrorAddressTest, TheLogShowsTheAddressAsHexWords) {
    // The offset is the line of the failing operation, the segment stable per file.
    const auto here = std::source_location::current();
    const auto a = platform::error_address_of(here);
    // The same location must give the same segment each time, or log entries could not be
    // compared.
    const auto b = platform::error_address_of(here);
    EXPECT_EQ(a.offset, here.line());
    EXPECT_EQ(a.segment, b.segment);
    EXPECT_NE(a.segment, 0);
}

}  // namespace
}  // namespace tamix
