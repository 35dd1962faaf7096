// The built door with a caller who stops reading: its line (a pty or a
// socket) is held open on the far side and never read, while the door has a
// long node message to send. Signals, the time limit and the line's silence
// must still end the session in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "door_process.h"
#include "support/child_process.h"
#include "support/pty.h"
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
        before_ = testing::make_caller_remote(node_, [](ExitInfoRecord& r) { r.set(exitinfo::time_left, 30); });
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

// The same caller with a sysop terminal (a pty drawn on a terminal emulator,
// read all the time): while the door waits for the stalled line the sysop
// sees the screen and the hot keys act.
class StalledCallerAtTheSysopTerminal : public StalledCaller {
protected:
    void SetUp() override {
        StalledCaller::SetUp();
        if (HasFatalFailure()) return;
        sysop_ = testing::open_pty();
        ASSERT_GE(sysop_.master, 0);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(sysop_.master, TIOCSWINSZ, &size);
        vt_ = vterm_new(25, 80);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    void TearDown() override {
        StalledCaller::TearDown();
        if (vt_ != nullptr) vterm_free(vt_);
        if (sysop_.master >= 0) ::close(sysop_.master);
    }

    void start_watched() {
        far_end_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(far_end_, 0);
        ASSERT_EQ(::grantpt(far_end_), 0);
        ASSERT_EQ(::unlockpt(far_end_), 0);
        const std::string line = ::ptsname(far_end_);
        door_.start([&] {
            testing::prepare_door_child(node_, tree_.path(), line);
            ::setenv("TAMIX_SYSOP_TERMINAL", sysop_.slave.c_str(), 1);
            ::setenv("TERM", "xterm", 1);
            testing::exec_door();
        });
    }

    // Reads the sysop's terminal into the emulator for `seconds`, or until
    // the door has ended when `until_end`; true when it ended.
    bool read_sysop_screen(double seconds, bool until_end = false) {
        const auto from = std::chrono::steady_clock::now();
        while (Seconds(std::chrono::steady_clock::now() - from).count() < seconds) {
            if (until_end && !door_.running()) return true;
            pollfd p{sysop_.master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(sysop_.master, buf, sizeof buf);
            if (n > 0) vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
        }
        return !door_.running();
    }

    std::string screen_text() {
        std::string all;
        for (int row = 0; row < 25; ++row) {
            char text[512] = {};
            const std::size_t n = vterm_screen_get_text(screen_, text, sizeof text - 1, VTermRect{row, row + 1, 0, 80});
            all.append(text, n);
            all += '\n';
        }
        return all;
    }

    testing::Pty sysop_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

TEST_F(StalledCallerAtTheSysopTerminal, TheSysopsKeysActAtOnce) {
    const struct {
        const char* name;
        const char* key;  // as an xterm sends it: Alt as an ESC prefix
        double within_seconds;
        const char* logged;  // nullptr: nothing but the door's own lines
        bool carrier_lost;
        int security;
        bool trickle = false;  // the caller reads one byte every 1.5 s
    } cases[] = {
        {"Alt-H hangs up", "\x1bh", 1.0, "Carrier lost.", true, -1},
        {"Alt-H, the caller reading a byte every 1.5 s", "\x1bh", 1.0, "Carrier lost.", true, -1, true},
        {"Alt-Q goes back to the BBS", "\x1bq", 1.0, nullptr, false, -1},
        // The lock-out text still goes to the line; a caller who reads
        // nothing is given up on within the way out's limits.
        {"Alt-L locks out", "\x1bl", 6.0, "User disconnected after lockout message.", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_image(node_ / "EXITINFO.BBS", before_);
        fs::remove(tree_.path() / "RA1.LOG");
        write_long_message();
        vterm_screen_reset(screen_, 1);
        start_watched();
        std::atomic<bool> stop_trickle{false};
        std::thread trickle;
        if (c.trickle) {
            trickle = std::thread([this, &stop_trickle] {
                while (!stop_trickle) {
                    char byte = 0;
                    pollfd p{far_end_, POLLIN, 0};
                    if (::poll(&p, 1, 10) > 0 && ::read(far_end_, &byte, 1) <= 0) return;
                    for (int i = 0; i < 150 && !stop_trickle; ++i) ::usleep(10000);
                }
            });
        }
        for (int i = 0; i < 500 && !fs::exists(activity_file()); ++i) read_sysop_screen(0.01);
        ASSERT_TRUE(fs::exists(activity_file()));
        // The line and its buffers fill up; the door waits for the line.
        read_sysop_screen(1.5);
        ASSERT_TRUE(door_.running());
        EXPECT_NE(screen_text().find("A long message from the sysop"), std::string::npos)
            << "the sysop's screen shows what the caller was sent:\n"
            << screen_text();
        ASSERT_EQ(::write(sysop_.master, c.key, 2), 2);
        const auto pressed = std::chrono::steady_clock::now();
        const bool ended = read_sysop_screen(c.within_seconds + 5, true);
        const double took = Seconds(std::chrono::steady_clock::now() - pressed).count();
        stop_trickle = true;
        if (trickle.joinable()) trickle.join();
        ASSERT_TRUE(ended) << "the door did not end after the key";
        EXPECT_LT(took, c.within_seconds);
        EXPECT_EQ(door_.exit_code(), 0);
        if (c.logged != nullptr) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        }
        EXPECT_EQ(log().find("Carrier lost.") != std::string::npos, c.carrier_lost) << log();
        const ExitInfoRecord r = written_back();
        if (c.security >= 0) {
            EXPECT_EQ(r.get(exitinfo::security), c.security);
            EXPECT_EQ(r.get(exitinfo::time_left), 0);
        } else {
            expect_record_whole(r);
        }
        EXPECT_FALSE(fs::exists(activity_file()));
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
