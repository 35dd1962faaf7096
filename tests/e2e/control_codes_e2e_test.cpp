// The built door on a pseudo-terminal as the caller's line: a node message
// full of control codes reaches the caller expanded, and a code it leaves
// unfinished ends with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"
#include "text/system_config.h"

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
    std::string run_door() {
        const testing::Pty pty = testing::open_pty();
        EXPECT_GE(pty.master, 0);
        const int master = pty.master;
        const std::string& slave = pty.slave;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            testing::prepare_door_child(node_, tree_.path(), slave);
            testing::exec_door();
        }
        std::string received;
        const auto started = std::chrono::steady_clock::now();
        int status = 0;
        for (;;) {
            pollfd fd{master, POLLIN, 0};
            if (::poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) received.append(buf, static_cast<std::size_t>(n));
                continue;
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

// `text` filled up to the 80 characters a ^K ! name or a ^X command holds,
// with `filler` put in after `keep` characters: whatever follows is dropped.
std::string padded(const std::string& text, std::size_t keep, const std::string& filler) {
    std::string out = text;
    while (out.size() + filler.size() <= 80) out.insert(keep, filler);
    while (out.size() < 80) out.insert(keep, filler.substr(filler.size() - 1));
    return out;
}

TEST_F(ControlCodesEndToEnd, ACodeANodeMessageLeavesOpenEndsWithTheMessages) {
    // Programs may run from text, and the door's own text after the messages
    // holds a "|": the control file's error names the item "FI|ELD".
    auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(tree_.path() / "CONFIG.RA");
    cfg.set(config::allow_exec_code, 1);
    testing::write_image(tree_.path() / "CONFIG.RA", cfg);
    const fs::path flag = tree_.path() / "ran.flag";
    const fs::path mark = tree_.path() / "mark.sh";
    testing::write_bytes(mark, "#!/bin/sh\ntouch '" + flag.string() + "'\n");
    fs::permissions(mark, fs::perms::owner_all);
    testing::write_bytes(tree_.path() / "secret.txt", "[the secret]");
    const std::string secret = (tree_.path() / "secret.txt").string();
    // The name is padded inside, after the tree's directory: "<tree>/././secret.txt".
    const std::string name = padded(secret, tree_.path().string().size() + 1, "./");

    // Each message is padded so that the line's end and all after it fall
    // beyond what the collection holds: only a "|" could end it.
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"a file name", "Hello\x0b!" + name + "\r\n"},
        {"a command", "Hello\x18" + padded(mark.string(), mark.string().size(), " ") + "\r\n"},
        {"a file name whose bar the line limit cuts", "Hello\x0b!" + name + std::string(300, ' ') + "|\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(flag);
        testing::write_bytes(node_ / "tamix.ctl", "Fi|eld =\r\n");
        testing::write_bytes(tree_.path() / "NODE1.RA", c.message);
        const std::string saw = run_door();
        EXPECT_NE(saw.find("Hello"), std::string::npos) << ::testing::PrintToString(saw);
        // The door's text arrives whole, and nothing in it completed the code.
        EXPECT_NE(saw.find("Missing value for 'FI|ELD' in line 1"), std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_EQ(saw.find("[the secret]"), std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_FALSE(fs::exists(flag));
        EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
    }
}

}  // namespace
}  // namespace tamix
