// The built door on a pseudo-terminal as the caller's line: a node message
// full of control codes reaches the caller expanded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door_process.h"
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

    // Runs the door with the pty's slave as its line until it ends; returns
    // what the caller received.
    // With `socket`, the line is one end of a socket pair handed over as fd:3.
    std::string run_door(bool socket = false) {
        int master = -1;
        int door_end = -1;
        std::string line;
        if (socket) {
            int pair[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            master = pair[0];
            door_end = pair[1];
            line = "fd:3";
        } else {
            const testing::Pty pty = testing::open_pty();
            EXPECT_GE(pty.master, 0);
            master = pty.master;
            line = pty.slave;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (door_end >= 0) ::dup2(door_end, 3);  // dup2 clears close-on-exec
            testing::prepare_door_child(node_, tree_.path(), line);
            testing::exec_door();
        }
        if (door_end >= 0) ::close(door_end);
        std::string received;
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    received.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
            }
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the door did not end";
                break;
            }
        }
        ::close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return received;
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

TEST_F(ControlCodesEndToEnd, AHangUpCodeComesAfterTheTextBeforeIt) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pty");
        testing::write_bytes(tree_.path() / "NODE1.RA", "Goodbye, caller!\x0bX and more\r\n");
        const std::string saw = run_door(socket);
        // The start-up clear, then the message up to the code; the line
        // drops there, so nothing after it arrives.
        const std::size_t clear = saw.find("\x1b[2J");
        const std::size_t goodbye = saw.find("Goodbye, caller!");
        EXPECT_NE(clear, std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_NE(goodbye, std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_LT(clear, goodbye);
        EXPECT_EQ(saw.find("and more"), std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_NE(testing::read_bytes(tree_.path() / "RA1.LOG").find("Carrier lost."), std::string::npos);
    }
}

}  // namespace
}  // namespace tamix
