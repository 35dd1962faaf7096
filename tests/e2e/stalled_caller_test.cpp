// The built door with a caller who stops reading: its line (a pty or a
// socket) is held open on the far side and never read, while the door has a
// long node message to send. Signals, the time limit and the line's silence
// must still end the session in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "door_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

using testing::FAKETIME;
using testing::read_exitinfo;

enum class LineKind { pty, socket };

struct Ended {
    bool in_time = false;
    int exit_code = -1;
    double seconds = 0;
};

class StalledCaller : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        ExitInfoRecord r = read_exitinfo(node_ / "EXITINFO.BBS");
        r.set(exitinfo::baud_rate, 14400);
        r.set(exitinfo::time_left, 30);
        testing::write_image(node_ / "EXITINFO.BBS", r);
        before_ = r;
        write_long_message();
    }

    // Far more than the line, the driver and the kernel can hold. A door
    // that ends while it shows the message deletes it, so each run needs it
    // anew.
    void write_long_message() {
        std::string message;
        while (message.size() < 3u << 20) message += "A long message from the sysop, line after line after line.\r\n";
        testing::write_bytes(tree_.path() / "NODE1.RA", message);
    }

    void TearDown() override {
        door_.kill();
        if (far_end_ >= 0) ::close(far_end_);
    }

    // Starts the door with the line of the given kind; the test keeps the
    // far end open and never reads it.
    void start(LineKind kind, bool sped_up = false) {
        int door_end = -1;
        std::string setting;
        if (kind == LineKind::pty) {
            far_end_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(far_end_, 0);
            ASSERT_EQ(::grantpt(far_end_), 0);
            ASSERT_EQ(::unlockpt(far_end_), 0);
            setting = ::ptsname(far_end_);
        } else {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            far_end_ = pair[0];
            door_end = pair[1];
            setting = "fd:3";
        }
        started_ = std::chrono::steady_clock::now();
        door_.start([&] {
            if (door_end >= 0) ::dup2(door_end, 3);  // dup2 clears close-on-exec
            testing::prepare_door_child(node_, tree_.path(), setting);
            testing::exec_door(sped_up);
        });
        if (door_end >= 0) ::close(door_end);
    }

    // Waits until the door is writing the node message into the stalled
    // line: its activity file is written just before.
    bool wait_until_stalled() {
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(activity_file())) {
                ::usleep(500000);  // the line and its buffers fill up
                return true;
            }
            ::usleep(10000);
        }
        return false;
    }

    Ended wait_for_end(double limit_seconds) {
        Ended e;
        const auto from = std::chrono::steady_clock::now();
        e.in_time = door_.wait_for_end(limit_seconds);
        e.exit_code = door_.exit_code();
        e.seconds = Seconds(std::chrono::steady_clock::now() - from).count();
        return e;
    }

    fs::path activity_file() const { return tree_.path() / "UserDoes.1"; }
    std::string log() const { return testing::read_bytes(tree_.path() / "RA1.LOG"); }
    ExitInfoRecord written_back() const { return read_exitinfo(node_ / "EXITINFO.BBS"); }

    // The record went back whole: as it was read, but for the time fields
    // the door keeps current.
    void expect_record_whole(const ExitInfoRecord& r) const {
        for (std::size_t i = 0; i < EXITINFO_SIZE; ++i) {
            const bool time_field = (i >= exitinfo::record_time.offset && i < exitinfo::record_time.offset + 6) ||
                                    (i >= exitinfo::time_left.offset && i < exitinfo::time_left.offset + 2) ||
                                    (i >= exitinfo::elapsed_today.offset && i < exitinfo::elapsed_today.offset + 2);
            if (time_field) continue;
            ASSERT_EQ(r.data()[i], before_.data()[i]) << "byte " << i;
        }
        EXPECT_EQ(r.get(exitinfo::time_left) + r.get(exitinfo::elapsed_today),
                  before_.get(exitinfo::time_left) + before_.get(exitinfo::elapsed_today));
    }

    testing::TempDir tree_;
    fs::path node_;
    ExitInfoRecord before_;
    int far_end_ = -1;
    testing::ChildProcess door_;
    std::chrono::steady_clock::time_point started_;
};

TEST_F(StalledCaller, ATerminationSignalEndsTheSessionInOrder) {
    const struct {
        const char* name;
        LineKind line;
        int signal;
    } cases[] = {
        {"pty, SIGTERM", LineKind::pty, SIGTERM},
        {"pty, SIGHUP", LineKind::pty, SIGHUP},
        {"socket, SIGTERM", LineKind::socket, SIGTERM},
        {"socket, SIGHUP", LineKind::socket, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_image(node_ / "EXITINFO.BBS", before_);
        fs::remove(tree_.path() / "RA1.LOG");
        write_long_message();
        start(c.line);
        ASSERT_TRUE(wait_until_stalled());
        door_.signal(c.signal);
        const Ended e = wait_for_end(10);
        ASSERT_TRUE(e.in_time) << "the door did not end within 10 s of the signal";
        EXPECT_LT(e.seconds, 7.0) << "the way out gives up on the stalled line within a few seconds";
        EXPECT_EQ(e.exit_code, 0);
        expect_record_whole(written_back());
        EXPECT_FALSE(fs::exists(activity_file()));
        EXPECT_EQ(log().find("Carrier lost.") != std::string::npos, c.signal == SIGHUP) << log();
        EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
        ::close(far_end_);
        far_end_ = -1;
    }
}

TEST_F(StalledCaller, ANodeMessageFifoWithASilentWriterIsPassedOver) {
    // A keyword that does not match: the record goes back as it was read.
    testing::write_bytes(node_ / "tamix.ctl",
                         "Field=1\r\nFlags=A1\r\nSecurity=50\r\nGroup=3\r\nBlank=nein\r\nKeyword=nomatch\r\n");
    for (const int signal : {0, SIGTERM}) {
        SCOPED_TRACE(signal == 0 ? "to its own end" : "SIGTERM");
        testing::write_image(node_ / "EXITINFO.BBS", before_);
        fs::remove(tree_.path() / "RA1.LOG");
        const fs::path node_file = tree_.path() / "NODE1.RA";
        fs::remove(node_file);
        ASSERT_EQ(::mkfifo(node_file.c_str(), 0600), 0);
        // Another node's writer holds it open and writes nothing.
        const int writer = ::open(node_file.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        start(LineKind::socket);
        if (signal != 0) {
            for (int i = 0; i < 500 && !fs::exists(activity_file()); ++i) ::usleep(10000);
            door_.signal(signal);
        }
        const Ended e = wait_for_end(10);
        ::close(writer);
        ASSERT_TRUE(e.in_time) << "the door hung on the FIFO";
        EXPECT_EQ(e.exit_code, 0);
        expect_record_whole(written_back());
        EXPECT_FALSE(fs::exists(activity_file()));
        EXPECT_EQ(log().find("Runtime error"), std::string::npos) << log();
        EXPECT_TRUE(fs::is_fifo(node_file)) << "a file that was not shown is not deleted";
        ::close(far_end_);
        far_end_ = -1;
    }
}

// At sixty times the speed: a minute of session time passes in a second.
class StalledCallerSpedUp : public StalledCaller {
protected:
    void SetUp() override {
        if (::access(FAKETIME, X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
        StalledCaller::SetUp();
    }
};

TEST_F(StalledCallerSpedUp, TheTimeLimitStillEndsTheSession) {
    before_.set(exitinfo::time_left, 2);
    testing::write_image(node_ / "EXITINFO.BBS", before_);
    start(LineKind::pty, true);
    const Ended e = wait_for_end(20);
    ASSERT_TRUE(e.in_time) << "the time limit did not end the session";
    EXPECT_EQ(e.exit_code, 0);
    const ExitInfoRecord r = written_back();
    expect_record_whole(r);
    EXPECT_EQ(r.get(exitinfo::time_left), 0);
    EXPECT_FALSE(fs::exists(activity_file()));
    // The message the time limit cut short is not shown to the next caller.
    EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
}

TEST_F(StalledCallerSpedUp, ALineSilentForTheInactivityLimitIsALostCarrier) {
    start(LineKind::socket, true);
    const Ended e = wait_for_end(30);
    ASSERT_TRUE(e.in_time) << "the silent line did not end the session";
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_NE(log().find("Carrier lost."), std::string::npos) << log();
    const ExitInfoRecord r = written_back();
    expect_record_whole(r);
    // About four minutes of session time went by.
    const int used = r.get(exitinfo::elapsed_today) - before_.get(exitinfo::elapsed_today);
    EXPECT_GE(used, 3);
    EXPECT_LE(used, 6);
    EXPECT_FALSE(fs::exists(activity_file()));
}

}  // namespace
}  // namespace tamix
