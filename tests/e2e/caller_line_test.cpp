// The built door with today's callers: a telnet connection handed over as
// a socket, and a caller whose terminal speaks UTF-8. The door runs on the
// sample BBS with a node message that waits for Enter twice, so what the
// caller types decides when it goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "platform/code_page_437.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

using testing::FAKETIME;

const std::string OFFERS = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
// Two waits for Enter; byte 255 and PC line characters in the text.
const std::string NODE_MESSAGE =
    "Fee 5\xff"
    "DM \xc4\xc4\xc4 Press Enter\x01 and once more\x01\r\n"s;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using testing::read_exitinfo;

// The caller's end of the line: what arrives is collected as it comes.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    void send(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "the caller could not send";
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads what arrives for `seconds`, or until `text` has arrived.
    bool read_until(const std::string& text, double seconds) {
        const auto start = Clock::now();
        while (seconds_since(start) < seconds) {
            if (!text.empty() && received.find(text) != std::string::npos) return true;
            read_some(20);
        }
        return !text.empty() && received.find(text) != std::string::npos;
    }
    void read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    std::string received;

private:
    int fd_;
};

// The telnet commands in what the door sent, each as its bytes (IAC IAC,
// a data byte, is not one); "malformed" marks a command that is no
// negotiation or is cut off.
std::vector<std::string> telnet_commands(const std::string& stream) {
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != '\xff') continue;
        if (i + 1 < stream.size() && stream[i + 1] == '\xff') {
            ++i;
            continue;
        }
        const bool negotiation = i + 2 < stream.size() && static_cast<unsigned char>(stream[i + 1]) >= 251;
        commands.push_back(negotiation ? stream.substr(i, 3) : "malformed");
        i += negotiation ? 2 : 1;
    }
    return commands;
}

class CallerLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path()));
        node_ = tree_.path() / "NODE1";
        ExitInfoRecord r = read_exitinfo(node_ / "EXITINFO.BBS");
        r.set(exitinfo::baud_rate, 38400);
        r.set(exitinfo::time_left, 30);
        testing::write_image(node_ / "EXITINFO.BBS", r);
        testing::write_bytes(tree_.path() / "NODE1.RA", NODE_MESSAGE);
    }

    void TearDown() override { door_.kill(); }

    // Starts the door in the node directory with `line` (when not -1) as
    // its descriptor 3; its standard output is the plain copy of the local
    // screen, read into local_text_ by exit_code().
    void start(const std::map<std::string, std::string>& env, int line = -1, bool sped_up = false) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        door_.start([&] {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(null, 2);
            if (line >= 0) ::dup2(line, 3);
            for (int fd = 4; fd < 64; ++fd) ::close(fd);
            if (::chdir(node_.c_str()) != 0) ::_exit(126);
            ::setenv("RA", tree_.path().c_str(), 1);
            ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            testing::exec_door(sped_up);
        });
        ::close(out[1]);
        local_fd_ = out[0];
        ::fcntl(local_fd_, F_SETFL, O_NONBLOCK);
    }

    bool running() {
        collect_local();
        return door_.running();
    }

    // The door's exit code once it ended within `seconds` (the caller's
    // side read meanwhile, if given); -1 when it had to be killed.
    int exit_code(double seconds, Peer* peer = nullptr) {
        const auto start = Clock::now();
        while (running()) {
            if (seconds_since(start) > seconds) {
                ADD_FAILURE() << "the door did not end within " << seconds << " s";
                return -1;
            }
            if (peer != nullptr && peer->fd() >= 0) {
                peer->read_some(20);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        collect_local();
        return door_.exit_code();
    }

    void collect_local() {
        char buffer[4096];
        for (ssize_t n; local_fd_ >= 0 && (n = ::read(local_fd_, buffer, sizeof buffer)) > 0;)
            local_text_.append(buffer, static_cast<std::size_t>(n));
    }

    std::string log() {
        for (const auto& entry : fs::directory_iterator(tree_.path()))
            if (entry.path().extension() == ".LOG") return testing::read_bytes(entry.path());
        return {};
    }

    // A connected socket pair: the door's end and the caller's.
    static std::pair<int, int> connection() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        return {fds[0], fds[1]};
    }

    testing::TempDir tree_;
    fs::path node_;
    testing::ChildProcess door_;
    int local_fd_ = -1;
    std::string local_text_;
};

TEST_F(CallerLineTest, ATelnetCallerNegotiatesAndTypes) {
    const auto [door_end, caller_end] = connection();
    start({{"FOSSIL_PORT0", "telnet:fd:3"}}, door_end);
    ::close(door_end);
    Peer caller(caller_end);
    ASSERT_TRUE(caller.read_until("Press Enter", 10)) << caller.received;
    caller.read_until("", 0.2);

    // The offers open the session; the rest is text with 255 doubled and
    // the PC characters as they are.
    EXPECT_EQ(caller.received.substr(0, OFFERS.size()), OFFERS);
    const std::vector<std::string> offers = {"\xff\xfb\x01"s, "\xff\xfb\x03"s, "\xff\xfb\x00"s, "\xff\xfd\x00"s};
    EXPECT_EQ(telnet_commands(caller.received), offers);
    EXPECT_NE(caller.received.find("Fee 5\xff\xff"
                                   "DM \xc4\xc4\xc4"s),
              std::string::npos);

    // The caller agrees to the offers, asks for two things the door does not
    // do, splits a request across three writes, and sends a subnegotiation,
    // an interrupt and a break. Option 13 and the CR in the subnegotiation
    // would be Enter if any of it reached the keys.
    caller.received.clear();
    caller.send("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s);
    caller.send("\xff\xfb\x18\xff\xfd\x05"s);
    for (const std::string& part : {"\xff"s, "\xfd"s, "\x0d"s}) {
        caller.send(part);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    caller.send("\xff\xfa\x18\x00VT\r"s);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    caller.send("100\xff"s);
    caller.send("\xf0\xff\xf4\xff\xf3"s);
    caller.read_until("", 0.5);
    EXPECT_EQ(caller.received, "\xff\xfe\x18\xff\xfc\x05\xff\xfc\x0d"s);
    EXPECT_TRUE(running()) << "the door went on without Enter";

    // Enter twice, each as CR NUL: a NUL taken as a key would start an
    // extended key that swallows the second Enter.
    caller.send("\r\0\r\0"s);
    EXPECT_EQ(exit_code(10, &caller), 0);
    EXPECT_NE(caller.received.find("and once more"), std::string::npos);
    EXPECT_EQ(read_exitinfo(node_ / "EXITINFO.BBS").get(exitinfo::security), 50);  // the door did its job
}

TEST_F(CallerLineTest, ATelnetCallerHangingUpIsALostCarrier) {
    const auto [door_end, caller_end] = connection();
    start({{"FOSSIL_PORT0", "Telnet:FD:3 "}}, door_end);
    ::close(door_end);
    Peer caller(caller_end);
    ASSERT_TRUE(caller.read_until("Press Enter", 10)) << caller.received;
    caller.close();
    EXPECT_EQ(exit_code(10), 0);
    EXPECT_NE(log().find("Carrier lost."), std::string::npos) << log();
    EXPECT_EQ(read_exitinfo(node_ / "EXITINFO.BBS").get(exitinfo::security), 10);  // ended before the upgrade
}

// The door hangs up on a caller who types nothing (the clock sped up
// sixty-fold): lowering DTR ends the connection although the BBS still
// holds the socket, as a BBS does.
TEST_F(CallerLineTest, HangingUpOnATelnetCallerEndsTheConnection) {
    if (::access(FAKETIME, X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
    const auto [door_end, caller_end] = connection();
    start({{"FOSSIL_PORT0", "telnet:fd:3"}}, door_end, true);
    Peer caller(caller_end);
    EXPECT_EQ(exit_code(30, &caller), 0);
    EXPECT_NE(caller.received.find("* User Inactivity Timeout, Disconnecting *"), std::string::npos) << caller.received;
    EXPECT_NE(log().find("Keyboard inactivity timeout"), std::string::npos) << log();
    caller.read_until("", 0.2);  // whatever was still on its way
    pollfd p{caller_end, POLLIN, 0};
    char c = 0;
    EXPECT_TRUE(::poll(&p, 1, 1000) == 1 && ::read(caller_end, &c, 1) == 0) << "the connection is still open";
    ::close(door_end);
}

// Junk of every kind from a caller who never reads the answers: a flood of
// requests, a subnegotiation that does not end for 300 KB, random bytes and
// broken UTF-8. The door keeps waiting for Enter through all of it and ends
// cleanly when the caller hangs up.
TEST_F(CallerLineTest, BadInputFromATelnetCallerNeitherCrashesNorHangsTheDoor) {
    const auto [door_end, caller_end] = connection();
    start({{"FOSSIL_PORT0", "telnet:fd:3"}, {"TAMIX_CALLER_CHARSET", "utf-8"}}, door_end);
    ::close(door_end);
    Peer caller(caller_end);
    ASSERT_TRUE(caller.read_until("Press Enter", 10)) << caller.received;

    std::mt19937 random(7);
    std::string storm;
    for (int i = 0; i < 60000; ++i)
        storm += "\xff"s + static_cast<char>(251 + random() % 4) + static_cast<char>(random());
    std::string endless = "\xff\xfa\x18"s;
    for (int i = 0; i < 300000; ++i) {
        char c = static_cast<char>(random());
        endless += c == '\xff' ? '\r' : c;  // no IAC: nothing ends it; many CRs
    }
    const auto started = Clock::now();
    std::thread sender([&] {
        caller.send(storm);
        caller.send(endless);
    });
    sender.join();
    EXPECT_LT(seconds_since(started), 20) << "the door stopped reading";
    caller.read_until("", 0.3);
    EXPECT_TRUE(running());
    EXPECT_EQ(caller.received.find("and once more"), std::string::npos) << "a key came out of the junk";

    std::string junk = "\xff\xf0"s;  // the subnegotiation ends
    for (int i = 0; i < 100000; ++i) junk += static_cast<char>(random() % 2 ? random() % 256 : 0x80 + random() % 64);
    std::thread more([&] { caller.send(junk); });
    more.join();
    caller.read_until("", 0.3);
    caller.close();  // the junk may have held Enter: the door has ended or ends now
    EXPECT_EQ(exit_code(15), 0);
    EXPECT_TRUE(fs::exists(node_ / "EXITINFO.BBS"));
    EXPECT_FALSE(fs::exists(node_ / "UserDoes.1"));
}

// ---- a UTF-8 caller ------------------------------------------------------

// A pty whose master side feeds a UTF-8 terminal emulator of 80x25.
struct EmulatedTerminal {
    int master = -1;
    std::string slave;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string received;

    EmulatedTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::ptsname(master);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(master, TIOCSWINSZ, &size);
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~EmulatedTerminal() {
        vterm_free(vt);
        ::close(master);
    }
    void take(int timeout_ms) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return;
        char buffer[8192];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
        vterm_input_write(vt, buffer, static_cast<std::size_t>(n));
    }
    char32_t at(int row, int column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
        return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    }
    std::u32string row(int r) {
        std::u32string text;
        for (int c = 0; c < 80; ++c) text += at(r, c);
        return text;
    }
};

std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The caller's UTF-8 terminal and the sysop's own terminal (drawn by the
// door with curses) show the same text; the node message's PC characters
// arrive as their UTF-8 glyphs.
TEST_F(CallerLineTest, AUtf8CallerSeesWhatTheSysopSees) {
    testing::write_bytes(tree_.path() / "NODE1.RA",
                         "\xc9\xcd\xcd\xcd\xbb Gr\x81\xe1"
                         "e \xb0\xb1\xb2\xdb \xe3\xf8\xfd\xfe\r\n"
                         "\xc8\xcd\xcd\xcd\xbc Press Enter\x01\r\n"s);
    EmulatedTerminal caller;
    EmulatedTerminal sysop;
    start({{"FOSSIL_PORT0", caller.slave},
           {"TAMIX_CALLER_CHARSET", "utf-8"},
           {"TAMIX_SYSOP_TERMINAL", sysop.slave},
           {"TERM", "xterm"}});
    const std::u32string first =
        U"\u2554\u2550\u2550\u2550\u2557 Gr\u00FC\u00DFe \u2591\u2592\u2593\u2588 \u03C0\u00B0\u00B2\u25A0";
    const auto started = Clock::now();
    auto shown = [&](EmulatedTerminal& t) {
        for (int r = 0; r < 23; ++r)
            if (t.row(r).find(first) != std::u32string::npos) return true;
        return false;
    };
    while (seconds_since(started) < 10 &&
           !(shown(caller) && shown(sysop) && caller.received.find("Press Enter") != std::string::npos)) {
        caller.take(10);
        sysop.take(10);
    }
    for (int i = 0; i < 20; ++i) {  // what is still on its way
        caller.take(10);
        sysop.take(10);
    }
    ASSERT_TRUE(shown(caller)) << caller.received;
    EXPECT_NE(caller.received.find(utf8(first)), std::string::npos);
    for (int r = 0; r < 23; ++r) EXPECT_EQ(utf8(caller.row(r)), utf8(sysop.row(r))) << "row " << r + 1;

    // Enter from the UTF-8 terminal ends the wait, and a character typed
    // before it that has no PC byte does no harm.
    const std::string keys = "\xe2\x82\xac\r";
    ASSERT_EQ(::write(caller.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    const auto waiting = Clock::now();
    while (running() && seconds_since(waiting) < 10) {
        caller.take(10);
        sysop.take(10);
    }
    EXPECT_EQ(exit_code(1), 0);
}

}  // namespace
}  // namespace tamix
