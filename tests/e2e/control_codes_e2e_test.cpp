// The built door on a pseudo-terminal as the caller's line: a node message
// full of control codes reaches the caller expanded, and a code it leaves
// unfinished ends with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "door_run.h"
#include "support/child_process.h"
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

    // Runs the door until it ends with a pty as its line, or with `socket`
    // one end of a socket pair; returns what the caller received.
    std::string run_door(bool socket = false) {
        const testing::CallerRun run = testing::run_door_on_caller_line(
            socket ? testing::CallerLine::socket : testing::CallerLine::pty, node_, tree_.path());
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

// The door's standard output is a pty with TERM dumb: the sysop's screen is
// the plain copy. Returns what that terminal received.
std::string plain_copy_on_a_terminal(const fs::path& node, const fs::path& ra, const char* lang) {
    const testing::Pty caller = testing::open_pty();
    const testing::Pty sysop = testing::open_pty();
    EXPECT_GE(caller.master, 0);
    EXPECT_GE(sysop.master, 0);
    testing::ChildProcess door;
    door.start([&] {
        ::close(caller.master);
        ::close(sysop.master);
        testing::prepare_door_child(node, ra, caller.slave);
        const int tty = ::open(sysop.slave.c_str(), O_RDWR);
        ::dup2(tty, 1);
        ::setenv("TERM", "dumb", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        ::setenv("LANG", lang, 1);
        testing::exec_door();
    });
    std::string screen;
    const bool ended = door.wait_for_end(30, [&] {
        pollfd fds[2] = {{caller.master, POLLIN, 0}, {sysop.master, POLLIN, 0}};
        char buf[4096];
        if (::poll(fds, 2, 20) <= 0) return;
        if ((fds[0].revents & POLLIN) != 0) (void)::read(caller.master, buf, sizeof buf);
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(sysop.master, buf, sizeof buf);
            if (n > 0) screen.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_TRUE(ended) << "the door did not end";
    // What is left in the pty after the door ended.
    for (pollfd fd{sysop.master, POLLIN, 0}; ::poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN) != 0;) {
        char buf[4096];
        const ssize_t n = ::read(sysop.master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(caller.master);
    ::close(sysop.master);
    EXPECT_EQ(door.exit_code(), 0);
    return screen;
}

TEST_F(ControlCodesEndToEnd, ThePlainCopyOnATerminalCarriesPrintableTextOnly) {
    const struct {
        const char* name;
        const char* lang;
        const char* glyphs;  // what "\x82\x9b\xe1" shows as
    } cases[] = {
        {"UTF-8 locale", "C.UTF-8", "\xc3\xa9\xc2\xa2\xc3\x9f"},  // é ¢ ß
        {"C locale", "C", "??\xe1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(tree_.path() / "NODE1.RA",
                             "<\x0e\x0f\x9b"
                             "31m\x1b\x05\x7f\x02|\x82\x9b\xe1|tab\tff\x0c>\r\n");
        const std::string screen = plain_copy_on_a_terminal(node_, tree_.path(), c.lang);
        EXPECT_NE(screen.find("<"), std::string::npos) << ::testing::PrintToString(screen);
        EXPECT_NE(screen.find(std::string("|") + c.glyphs + "|tab\tff>"), std::string::npos)
            << ::testing::PrintToString(screen);
        const bool utf8 = std::string_view(c.lang) == "C.UTF-8";
        int continuation = 0;  // UTF-8 bytes still to come
        for (const char ch : screen) {
            const auto b = static_cast<unsigned char>(ch);
            if (continuation > 0) {
                EXPECT_EQ(b & 0xC0, 0x80) << "broken UTF-8";
                --continuation;
                continue;
            }
            const bool allowed_control = b == '\r' || b == '\n' || b == '\b' || b == '\t' || b == '\f' || b == '\a';
            EXPECT_TRUE(allowed_control || (b >= 0x20 && b != 0x7f)) << "control byte " << int(b);
            // A raw 0x80-0x9F is a control on the terminal: only inside a
            // UTF-8 character may such a byte appear.
            EXPECT_FALSE(b >= 0x80 && b <= 0x9f) << "raw byte " << int(b);
            if (utf8 && b >= 0x80) {
                EXPECT_GE(b, 0xC2) << "broken UTF-8";
                continuation = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            }
        }
        EXPECT_EQ(continuation, 0);
    }
}

TEST_F(ControlCodesEndToEnd, AHangUpCodeComesAfterTheTextBeforeIt) {
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pty");
        // The door's own text: the control file's error names the item as
        // the sysop wrote it, and the door's text keeps its codes.
        testing::write_bytes(node_ / "tamix.ctl", "Goodbye, caller!\x0bX and more =\r\n");
        const std::string saw = run_door(socket);
        // The start-up clear, then the text up to the code; the line drops
        // there, so nothing after it arrives.
        const std::size_t clear = saw.find("\x1b[2J");
        const std::size_t goodbye = saw.find("GOODBYE, CALLER!");
        EXPECT_NE(clear, std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_NE(goodbye, std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_LT(clear, goodbye);
        EXPECT_EQ(saw.find("AND MORE"), std::string::npos) << ::testing::PrintToString(saw);
        EXPECT_NE(testing::read_bytes(tree_.path() / "RA1.LOG").find("Carrier lost."), std::string::npos);
        fs::remove(tree_.path() / "RA1.LOG");
    }
}

TEST_F(ControlCodesEndToEnd, ANodeMessageNeitherHangsUpNorHoldsTheCaller) {
    const std::string record = testing::read_bytes(node_ / "EXITINFO.BBS");
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"a hang-up", "Hello\x0bX and more\r\n"},
        {"255 pauses of a second", "Hello`D23,255: and more\r\n"},
        {"waits for Enter from a repeat", "Hello`D1,255: and more\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(node_ / "EXITINFO.BBS", record);
        fs::remove(tree_.path() / "RA1.LOG");
        testing::write_bytes(tree_.path() / "NODE1.RA", c.message);
        const testing::CallerRun run = testing::run_door_on_caller_pty(node_, tree_.path(), {}, 20);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_LT(run.seconds, 10);
        EXPECT_NE(run.caller_saw.find("Hello and more\r\n"), std::string::npos)
            << ::testing::PrintToString(run.caller_saw);
        EXPECT_EQ(testing::read_bytes(tree_.path() / "RA1.LOG").find("Carrier lost."), std::string::npos);
        EXPECT_FALSE(fs::exists(tree_.path() / "NODE1.RA"));
        // The caller was upgraded, and so is the next one on the node, who
        // is not shown the message again.
        EXPECT_EQ(testing::read_exitinfo(node_ / "EXITINFO.BBS").get(exitinfo::security), 50);
        testing::write_bytes(node_ / "EXITINFO.BBS", record);
        const testing::CallerRun next = testing::run_door_on_caller_pty(node_, tree_.path(), {}, 20);
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(next.caller_saw.find("Hello"), std::string::npos) << ::testing::PrintToString(next.caller_saw);
        EXPECT_EQ(testing::read_exitinfo(node_ / "EXITINFO.BBS").get(exitinfo::security), 50);
    }
}

// A door run on a pty in which the caller, once it has seen `cue`, waits a
// moment, lets `meanwhile` run and then presses Enter, or hangs up (closes
// its end of the line) when `hang_up`.
struct CuedRun {
    int exit_code = -1;
    bool cued = false;
    std::string caller_saw;
};

CuedRun run_door_with_cue(const fs::path& node, const fs::path& ra, const std::string& cue,
                          const std::function<void()>& meanwhile, bool hang_up) {
    CuedRun result;
    const testing::Pty caller = testing::open_pty();
    EXPECT_GE(caller.master, 0);
    testing::ChildProcess door;
    door.start([&] {
        ::close(caller.master);
        testing::prepare_door_child(node, ra, caller.slave);
        testing::exec_door();
    });
    int master = caller.master;
    const auto started = std::chrono::steady_clock::now();
    double cued_at = -1;
    const bool ended = door.wait_for_end(30, [&] {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (master < 0) {
            ::usleep(10000);
            return;
        }
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) result.caller_saw.append(buf, static_cast<std::size_t>(n));
        }
        if (!result.cued && result.caller_saw.find(cue) != std::string::npos) {
            if (cued_at < 0) cued_at = now;
            if (now - cued_at < 0.3) return;
            result.cued = true;
            meanwhile();
            if (hang_up) {
                ::close(master);
                master = -1;
            } else {
                EXPECT_EQ(::write(master, "\r", 1), 1);
            }
        }
    });
    EXPECT_TRUE(ended) << "the door did not end";
    if (master >= 0) {
        for (pollfd fd{master, POLLIN, 0}; ::poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN) != 0;) {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            result.caller_saw.append(buf, static_cast<std::size_t>(n));
        }
        ::close(master);
    }
    result.exit_code = door.exit_code();
    return result;
}

const std::string OLD_MESSAGE = "Old message\x01 and its end\r\n";

// Another node's new message for node 1, as a BBS may put it there while the
// old one is shown.
struct NewMessage {
    const char* name;
    std::function<void(const fs::path&)> write;
    const char* left;  // NODE1.RA afterwards; nullptr: deleted
};

const NewMessage NEW_MESSAGES[] = {
    {"another file renamed over it",
     [](const fs::path& p) {
         testing::write_bytes(p.string() + ".new", "New message\r\n");
         fs::rename(p.string() + ".new", p);
     },
     "New message\r\n"},
    {"the file written again", [](const fs::path& p) { testing::write_bytes(p, "New\r\n"); }, "New\r\n"},
};

TEST_F(ControlCodesEndToEnd, ANodeMessageWrittenWhileTheOldIsShownSurvives) {
    std::vector<NewMessage> cases(std::begin(NEW_MESSAGES), std::end(NEW_MESSAGES));
    // Lines appended meanwhile are read and shown with the old ones.
    cases.push_back({"a line appended",
                     [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "Appended\r\n"; },
                     nullptr});
    const fs::path messages = tree_.path() / "NODE1.RA";
    for (const NewMessage& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(messages, OLD_MESSAGE);
        const CuedRun run = run_door_with_cue(
            node_, tree_.path(), "Old message", [&] { c.write(messages); }, false);
        EXPECT_TRUE(run.cued);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.caller_saw.find(" and its end\r\n"), std::string::npos)
            << ::testing::PrintToString(run.caller_saw);
        if (c.left != nullptr) {
            EXPECT_EQ(testing::read_bytes(messages), c.left);
        } else {
            EXPECT_NE(run.caller_saw.find("Appended\r\n"), std::string::npos)
                << ::testing::PrintToString(run.caller_saw);
            EXPECT_FALSE(fs::exists(messages));
        }
    }
}

TEST_F(ControlCodesEndToEnd, ANodeMessageCutShortByAHangUpIsNotShownAgain) {
    std::vector<NewMessage> cases(std::begin(NEW_MESSAGES), std::end(NEW_MESSAGES));
    cases.push_back({"nothing new", [](const fs::path&) {}, nullptr});
    const fs::path messages = tree_.path() / "NODE1.RA";
    for (const NewMessage& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(messages, OLD_MESSAGE);
        const CuedRun run = run_door_with_cue(
            node_, tree_.path(), "Old message", [&] { c.write(messages); }, true);
        EXPECT_TRUE(run.cued);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.caller_saw.find(" and its end"), std::string::npos) << ::testing::PrintToString(run.caller_saw);
        if (c.left != nullptr) {
            EXPECT_EQ(testing::read_bytes(messages), c.left);
        } else {
            EXPECT_FALSE(fs::exists(messages));
        }
        // The next caller on the node is not shown the old message.
        const testing::CallerRun next = testing::run_door_on_caller_pty(node_, tree_.path(), {{1.0, "\r"}}, 20);
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(next.caller_saw.find("Old message"), std::string::npos) << ::testing::PrintToString(next.caller_saw);
        fs::remove(messages);
    }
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
