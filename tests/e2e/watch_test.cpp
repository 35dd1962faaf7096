// Watching a headless node: the built door runs without a sysop terminal,
// `tamix-tool watch` runs on a pty whose other side a real terminal
// emulator renders, and the test compares that rendering with the screen the
// door publishes. The door waits for Enter in a node message, so the
// watcher's keys can be seen to work.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "door_process.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_publisher.h"
#include "support/bbs_tree.h"
#include "support/child_process.h"
#include "terminal/screen_control.h"
#include "text/exitinfo_record.h"
#include "text/system_config.h"
#include "tools/sample_bbs.h"
#include "vterm_attribute.h"

namespace tamix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Waits up to ten seconds for a condition.
bool eventually(const std::function<bool()>& condition) {
    // A thousand sleeps of 10 ms make the ten seconds; the time the condition itself takes comes
    // on top.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so that a condition that came true during it still
    // counts.
    return condition();
}

// The screen the door publishes, as a watcher of the test's own reads it.
class PublishedScreen {
public:
    explicit PublishedScreen(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // The greeting goes out once, right after connecting. MSG_NOSIGNAL turns a door that has
        // already closed into an error return, where SIGPIPE would end the whole test program.
        if (connected) (void)!::send(fd_, platform::WATCH_MAGIC, sizeof platform::WATCH_MAGIC, MSG_NOSIGNAL);
    }
    ~PublishedScreen() { ::close(fd_); }
    // The latest screen once nothing more comes for a moment.
    const platform::WatchScreenReader& latest() {
        std::uint8_t buffer[16384];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // Thirty milliseconds without data count as quiet. A closed connection also ends the
            // loop, through recv returning 0, and the last screen read stays available.
            if (::poll(&p, 1, 30) <= 0) break;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            // The reader outlives the call, so the next call to latest() continues from the bytes
            // fed here.
            platform::watch_screen_feed(*reader_, buffer, static_cast<std::size_t>(n));
        }
        return *reader_;
    }
    // Rows count from 1. A row is 160 bytes, a character and an attribute for each of 80 columns:
    // row 24 starts at 23 * 160 = 3680, and its third character is at 3684. The text is raw code
    // page bytes, so only its ASCII part compares with plain literals.
    std::string row_text(int row) {
        const auto& r = latest();
        std::string text;
        for (int column = 0; column < 80; ++column)
            text += static_cast<char>(r.screen.bytes[(row - 1) * 160 + column * 2]);
        return text;
    }
    bool connected = false;

private:
    int fd_ = -1;
    std::unique_ptr<platform::WatchScreenReader> reader_ = std::make_unique<platform::WatchScreenReader>();
};

// `tamix-tool watch N` on a pty, rendered by libvterm.
class PtyWatcher {
public:
    PtyWatcher(const std::map<std::string, std::string>& env, const std::string& node = "1", unsigned short rows = 25,
               unsigned short columns = 80) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        ::tcgetattr(slave_, &original_);
        watcher_.start([&] {
            ::close(master_);
            if (::login_tty(::dup(slave_)) != 0) ::_exit(126);
            ::setenv("TERM", "xterm", 1);
            ::unsetenv("TAMIX_WATCH_DIR");
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            ::execl(TAMIX_TOOL_BINARY, TAMIX_TOOL_BINARY, "watch", node.c_str(), static_cast<char*>(nullptr));
        });
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        reader_.start(master_, [this](const char* data, std::size_t n) {
            std::lock_guard lock(mutex_);
            output_.append(data, n);
            vterm_input_write(vt_, data, n);
        });
    }
    ~PtyWatcher() {
        watcher_.kill();
        reader_.stop();
        if (vt_ != nullptr) vterm_free(vt_);
        ::close(master_);
        ::close(slave_);
    }
    void type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }
    // The sysop resizes the terminal window: the pty's size and the emulator's.
    void resize(unsigned short rows, unsigned short columns) {
        std::lock_guard lock(mutex_);
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        ::ioctl(master_, TIOCSWINSZ, &size);
        vterm_set_size(vt_, rows, columns);
    }
    void kill() { watcher_.kill(); }
    // The exit code once it has ended by itself; -1 when it does not.
    int wait_exit() {
        if (!watcher_.wait_for_end(10)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its last output
        return watcher_.exit_code();
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool terminal_restored() {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag;
    }
    std::string row_text(int row) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
            text += cell.chars[0] == 0 ? ' ' : cell.chars[0] < 128 ? static_cast<char>(cell.chars[0]) : '?';
        }
        return text;
    }

    // Where the emulator's screen differs from a published one: characters
    // as the PC glyphs, colours, bright and blink (the background alone on
    // blanks), and the cursor.
    std::string differences(const platform::WatchScreenReader& published) {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        int shown = 0;
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
                const std::uint8_t* pc = published.screen.bytes + row * 160 + column * 2;
                // The published byte is a code page 437 character and the emulator holds Unicode,
                // so the comparison is made in Unicode.
                const char32_t want = platform::cp437_to_unicode(pc[0]);
                const char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
                // A blank shows only its background, bits 4 to 6. Published 0x1F and shown 0x17
                // both give 0x10 under the mask and match on a blank, but differ on a letter.
                const std::uint8_t mask = want == U' ' ? 0x70 : 0xFF;
                if (got != want || (testing::attribute_of(cell) & mask) != (pc[1] & mask)) {
                    // Counts every differing cell but describes the first eight: with 20 wrong
                    // cells the report has eight lines and then "20 cells differ".
                    if (++shown <= 8)
                        out << "row " << row + 1 << " column " << column + 1 << ": shown U+" << std::hex
                            << unsigned(got) << " attr " << int(testing::attribute_of(cell)) << ", published U+"
                            << unsigned(want) << " attr " << int(pc[1]) << std::dec << "\n";
                }
            }
        }
        if (shown > 8) out << shown << " cells differ\n";
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        // The emulator counts the cursor from 0 and the door from 1.
        if (cursor.col + 1 != published.cursor_column || cursor.row + 1 != published.cursor_row)
            out << "cursor at " << cursor.col + 1 << "," << cursor.row + 1 << ", published " << published.cursor_column
                << "," << published.cursor_row << "\n";
        return out.str();
    }

private:
    int master_ = -1;
    int slave_ = -1;
    // The pty's modes before the tool started, for terminal_restored().
    termios original_{};
    testing::ChildProcess watcher_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::mutex mutex_;
    std::string output_;
    testing::FdReader reader_;
};

// Each test gets a new fixture, and so its own sample BBS, socket path and environment. The door
// and the watchers are both started from env, which is how they agree on where the socket is.
class WatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_sample_bbs(root.dir()));
        // The sample caller is on node 1; a node message holds the door at
        // "Hello" until Enter.
        testing::write_bytes(root.path() / "NODE1.RA", "Hello\x01World\r\n");
        env = {{"RA", root.str()}};
    }
    // Entries in extra replace those of env. The environment is read at this call, so a test that
    // changes env does it before starting the door.
    testing::RunningDoor start_door(const std::map<std::string, std::string>& extra = {}) {
        auto all = env;
        for (const auto& [k, v] : extra) all[k] = v;
        return testing::start_door(root.path() / "NODE1", all, TAMIX_BINARY);
    }
    // The door has published and waits in the node message.
    ::testing::AssertionResult door_waiting(const std::string& socket) {
        // Every try makes a new connection, since the first ones may come before the door has made
        // its socket.
        if (!eventually([&] {
                PublishedScreen probe(socket);
                // rfind with position 0 looks at the start only, so this asks whether the row
                // begins with the text; the tests use it throughout.
                return probe.connected && probe.row_text(1).rfind("Hello", 0) == 0;
            }))
            return ::testing::AssertionFailure() << "no screen with Hello published at " << socket;
        return ::testing::AssertionSuccess();
    }
    // The door's result; one still running after ten seconds is killed
    // first, so that a failing test cannot hang.
    static testing::RunningDoor::Result finish(testing::RunningDoor& door) {
        // A killed door still goes through wait(), and its result then fails the test's check for
        // exit code 0.
        if (!eventually([&] { return !door.process.running(); })) door.process.kill();
        return door.wait();
    }
    // Where the socket is while TAMIX_WATCH_DIR is not set: in the RA directory, with the node
    // number in its name.
    std::string socket() const { return root.str() + "/tamix1.sock"; }
    ExitInfoRecord record() const {
        const std::string bytes = testing::read_bytes(root.path() / "NODE1" / "EXITINFO.BBS");
        ExitInfoRecord rec;
        // The smaller of the two sizes is copied, so a short file cannot be read past its end nor
        // a long one overrun the record.
        std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
        return rec;
    }

    TempDir root;
    std::map<std::string, std::string> env;
};

::testing::AssertionResult shows_published(PtyWatcher& watcher, PublishedScreen& published) {
    std::string last;
    // The door, the tool and the emulator each run at their own pace, so one comparison could
    // catch a screen half drawn. Both sides are read anew on each try, and the last list of
    // differences becomes the failure message.
    if (eventually([&] { return (last = watcher.differences(published.latest())).empty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << last;
}

TEST_F(WatchTest, WatchersSeeTheLocalScreenAndTypeTheSysopsKeys) {
    auto door = start_door();
    ASSERT_TRUE(door_waiting(socket()));
    struct stat st {};
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PublishedScreen published(socket());

    PtyWatcher first(env);
    EXPECT_TRUE(shows_published(first, published));
    EXPECT_EQ(first.row_text(1).rfind("Hello", 0), 0u);
    EXPECT_EQ(first.row_text(24).rfind("Karl Lindner of Hamburg", 0), 0u) << first.row_text(24);

    first.type("\x1bOQ");  // F2
    // F2 changes the status line on row 24, which held the caller's name until now. The test's own
    // connection sees it, so the key went through the door and not just to this watcher's
    // terminal.
    EXPECT_TRUE(eventually([&] { return published.row_text(24).rfind("Voice#: ", 0) == 0; })) << published.row_text(24);
    EXPECT_TRUE(shows_published(first, published));

    PtyWatcher second(env);
    EXPECT_TRUE(shows_published(second, published));
    second.kill();  // dies mid-session: the door goes on

    second.type("\x1bOR");  // typed into a dead watcher: nothing reaches the door
    PtyWatcher third(env);
    EXPECT_TRUE(shows_published(third, published));
    third.type("\x1d");  // Ctrl-] stops watching, and only that
    EXPECT_EQ(third.wait_exit(), 0);
    EXPECT_TRUE(third.terminal_restored());
    // Both ways out give exit code 0; this message tells the door's end from a watcher that merely
    // left, and below the first watcher must print it.
    EXPECT_EQ(third.output().find("has ended"), std::string::npos);
    first.type("\x1bOR");  // F3
    EXPECT_TRUE(eventually([&] { return published.row_text(24).rfind("UpLoads: ", 0) == 0; }))
        << published.row_text(24);
    EXPECT_TRUE(shows_published(first, published));

    // Comes last because Enter lets the door run to its end, and with it every watcher still
    // connected.
    first.type("\r");  // answers the node message's wait
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_NE(first.output().find("tamix-tool: the door on node 1 has ended"), std::string::npos);
    EXPECT_TRUE(first.terminal_restored());
    const auto result = finish(door);
    EXPECT_EQ(result.exit_code, 0);
    // The wait code between the two words is acted on and not sent, so they stand together in the
    // output.
    EXPECT_NE(result.output.find("HelloWorld"), std::string::npos) << result.output;
    EXPECT_EQ(record().get(exitinfo::security), 50) << "the door did its job";
    EXPECT_FALSE(fs::exists(socket())) << "the socket goes with the door";
}

TEST_F(WatchTest, GarbageAndWatchersThatNeverReadChangeNothingForTheDoor) {
    // The socket in a directory of the sysop's choosing, found by both sides.
    TempDir sockets;
    // Set before the door starts, so that start_door and PtyWatcher both pass it on.
    env["TAMIX_WATCH_DIR"] = sockets.str();
    const std::string path = sockets.str() + "/tamix1.sock";
    auto door = start_door();
    ASSERT_TRUE(door_waiting(path));
    EXPECT_FALSE(fs::exists(socket()));

    // One connects and never reads nor writes; one greets and never reads;
    // one sends random bytes.
    PublishedScreen silent(path);
    int never_reads = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::connect(never_reads, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // All four bytes must be accepted, so that this connection counts as having greeted.
        ASSERT_EQ(::send(never_reads, platform::WATCH_MAGIC, 4, MSG_NOSIGNAL), 4);
    }
    int garbage = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::connect(garbage, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        std::mt19937 random(11);
        std::string bytes(65536, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        bytes[0] = 'X';  // never the greeting
        (void)!::send(garbage, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    PublishedScreen published(path);
    PtyWatcher watcher(env);
    EXPECT_TRUE(shows_published(watcher, published));
    watcher.type("\x1bOQ");  // F2
    EXPECT_TRUE(eventually([&] { return published.row_text(24).rfind("Voice#: ", 0) == 0; }));
    EXPECT_TRUE(shows_published(watcher, published));
    // The blank after Hello matters: an Enter among the random bytes would have ended the wait and
    // let World follow.
    EXPECT_EQ(published.row_text(1).rfind("Hello ", 0), 0u) << "no garbage key reached the door";

    // The garbage sender has been shown the door.
    EXPECT_TRUE(eventually([&] {
        char b[4096];
        const ssize_t n = ::recv(garbage, b, sizeof b, MSG_DONTWAIT);
        // Zero is an orderly close, and an error other than EAGAIN a connection broken off. EAGAIN
        // means it is still open with nothing to read, and a positive count is data taken out of
        // the way before the next try.
        return n == 0 || (n < 0 && errno != EAGAIN);
    }));

    watcher.type("\r");
    EXPECT_EQ(watcher.wait_exit(), 0);
    // The connection that never reads is still open here, so this also shows that it does not hold
    // up the door's end.
    const auto result = finish(door);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(record().get(exitinfo::security), 50);
    EXPECT_FALSE(fs::exists(path));
    ::close(never_reads);
    ::close(garbage);
}

// A window smaller than the door's screen shows a notice, not a cut screen,
// and the screen once the window is large enough.
TEST_F(WatchTest, ATerminalSmallerThan80By25SaysSoUntilItIsLarger) {
    auto door = start_door({{"TAMIX_WATCH_DIR", root.str()}});
    ASSERT_TRUE(door_waiting(socket()));
    PublishedScreen published(socket());
    PtyWatcher watcher(env, "1", 24, 80);
    const auto notice_for = [&](const std::string& size) {
        return eventually([&] {
            return watcher.row_text(1).rfind("This terminal is " + size + "; the door's screen needs 80x25.", 0) == 0 &&
                   watcher.row_text(2).rfind("Make it larger to watch, or press Ctrl-] to stop.", 0) == 0;
        });
    };
    EXPECT_TRUE(notice_for("80x24")) << watcher.row_text(1);
    EXPECT_EQ(watcher.row_text(3).find_first_not_of(' '), std::string::npos) << watcher.row_text(3);

    watcher.resize(25, 80);
    EXPECT_TRUE(shows_published(watcher, published));

    // Wide enough but too narrow: the notice again, whatever the screen holds.
    watcher.resize(30, 60);
    EXPECT_TRUE(notice_for("60x30")) << watcher.row_text(1);
    watcher.resize(25, 100);
    EXPECT_TRUE(eventually([&] { return watcher.row_text(1).rfind("Hello", 0) == 0; })) << watcher.row_text(1);

    watcher.type("\x1D");  // Ctrl-]
    EXPECT_EQ(watcher.wait_exit(), 0);
    EXPECT_TRUE(watcher.terminal_restored());
    watcher.kill();
    door.signal(SIGTERM);
    EXPECT_EQ(finish(door).exit_code, 0);
}

TEST_F(WatchTest, ANodeNotRunningIsSaidInOneLine) {
    // Runs the tool through the shell without a terminal and returns its exit code and what it
    // wrote to standard error. The err.txt file is truncated on each run, so a message is of that
    // run alone.
    auto run_tool = [&](const std::map<std::string, std::string>& extra, const char* node = "1") {
        auto all = env;
        for (const auto& [k, v] : extra) all[k] = v;
        std::string command;
        // Values stand in single quotes and must not contain one themselves.
        for (const auto& [k, v] : all) command += k + "='" + v + "' ";
        const std::string err = (root.path() / "err.txt").string();
        command += std::string(TAMIX_TOOL_BINARY) + " watch " + node + " </dev/null >/dev/null 2>" + err;
        // env removes an inherited TAMIX_WATCH_DIR first and then applies the assignments that
        // follow, so one given in extra still takes effect.
        const int status = std::system(("env -u TAMIX_WATCH_DIR " + command).c_str());
        return std::make_pair(WEXITSTATUS(status), testing::read_bytes(err));
    };

    auto [code, message] = run_tool({});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, "tamix-tool: node 1 is not running (no door at " + socket() + ")\n");

    // A door killed outright leaves its socket; the watcher finds no door
    // behind it, and the next door replaces it.
    auto killed = start_door();
    ASSERT_TRUE(door_waiting(socket()));
    // SIGKILL cannot be caught, so the door has no chance to remove its socket; SIGTERM further
    // down is the contrast, with exit code 0 and the socket gone.
    killed.signal(SIGKILL);
    finish(killed);
    ASSERT_TRUE(fs::exists(socket()));
    std::tie(code, message) = run_tool({});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, "tamix-tool: node 1 is not running (no door at " + socket() + ")\n");
    auto next = start_door();
    EXPECT_TRUE(door_waiting(socket())) << "the stale socket was replaced";
    next.signal(SIGTERM);
    EXPECT_EQ(finish(next).exit_code, 0);
    EXPECT_FALSE(fs::exists(socket()));

    std::tie(code, message) = run_tool({{"TAMIX_WATCH_DIR", "none"}});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, "tamix-tool: watching is off (TAMIX_WATCH_DIR=none)\n");
    std::tie(code, message) = run_tool({{"RA", (root.path() / "nowhere").string()}});
    EXPECT_EQ(code, 1);
    // One newline means one line of message.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_NE(message.find("no BBS found"), std::string::npos) << message;
    // A socket in a directory others may change could be anybody's.
    TempDir shared;
    ::chmod(shared.str().c_str(), 0770);
    {
        const std::string path = shared.str() + "/tamix1.sock";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        // A real listening socket is put there, so the refusal comes from the directory's group
        // write permission and not from a missing door.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::listen(fd, 1);
        std::tie(code, message) = run_tool({{"TAMIX_WATCH_DIR", shared.str()}});
        ::close(fd);
        EXPECT_EQ(code, 1);
        EXPECT_EQ(message, "tamix-tool: " + path + " or its directory is not yours alone; not watched\n");
    }
    std::tie(code, message) = run_tool({}, "x1");
    // A node that is no number gives 2, apart from the 1 of a node that cannot be watched.
    EXPECT_EQ(code, 2);
}

TEST_F(WatchTest, ADoorWithItsOwnSysopTerminalPublishesNothing) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    auto door = start_door({{"TAMIX_SYSOP_TERMINAL", ::ttyname(slave)}, {"TERM", "xterm"}});
    // This file shows that the door is well into its run; the pause after it gives a socket time
    // to appear, as its absence proves nothing earlier.
    ASSERT_TRUE(eventually([&] { return fs::exists(root.path() / "UserDoes.1"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(socket()));
    // The sysop answers the wait on the door's own terminal.
    std::thread drain([&] {
        char b[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0 || ::read(master, b, sizeof b) <= 0) return;
        }
    });
    (void)!::write(master, "\r", 1);
    EXPECT_EQ(finish(door).exit_code, 0);
    ::close(slave);
    // Joined before the master is closed, so that the thread never polls a closed descriptor.
    drain.join();
    ::close(master);
}

TEST_F(WatchTest, AWatchersAltJOnANodeWithTheCallerOnStdioRunsNoShell) {
    // The caller on the door's standard input and output, no sysop terminal:
    // a shell could only have the caller's line.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The sample's record is changed in one field and written back, so the rest of the session
    // stays as in the other tests.
    ExitInfoRecord remote = record();
    remote.set(exitinfo::baud_rate, 14400);  // a caller on the line, not a local session
    testing::write_image(root.path() / "NODE1" / "EXITINFO.BBS", remote);
    const fs::path ran = root.path() / "shell-ran";
    testing::write_bytes(root.path() / "shell.sh", "#!/bin/sh\ntouch " + ran.string() + "\necho SHELL-PROMPT\n");
    // Without execute permission the script could not start, and the test would pass for the wrong
    // reason.
    fs::permissions(root.path() / "shell.sh", fs::perms::owner_all);
    std::string caller_saw;
    std::mutex caller_mutex;
    testing::FdReader caller;
    caller.start(master, [&](const char* data, std::size_t n) {
        std::lock_guard lock(caller_mutex);
        caller_saw.append(data, n);
    });
    // Started by hand because the pty itself has to be the door's standard input and output.
    testing::ChildProcess door;
    door.start([&] {
        ::setsid();
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (::chdir((root.path() / "NODE1").c_str()) != 0) ::_exit(126);
        ::setenv("RA", root.str().c_str(), 1);
        ::setenv("FOSSIL_PORT0", "fd:0", 1);
        ::setenv("FOSSIL_PORT1", "fd:0", 1);
        ::unsetenv("TAMIX_SYSOP_TERMINAL");
        ::setenv("COMSPEC", (root.path() / "shell.sh").c_str(), 1);
        ::execl(TAMIX_BINARY, TAMIX_BINARY, static_cast<char*>(nullptr));
    });
    ::close(slave);
    ASSERT_TRUE(door_waiting(socket()));
    PublishedScreen published(socket());
    PtyWatcher watcher(env);
    EXPECT_TRUE(shows_published(watcher, published));
    // Alt with a letter arrives as Escape followed by that letter.
    watcher.type("\x1bj");  // Alt-J
    EXPECT_TRUE(eventually([&] { return published.row_text(24).rfind("No sysop terminal on this node", 0) == 0; }))
        << published.row_text(24);
    EXPECT_TRUE(shows_published(watcher, published)) << "the watcher sees it";
    watcher.type("\r");  // the session goes on: Enter answers the node message
    EXPECT_EQ(watcher.wait_exit(), 0);
    EXPECT_TRUE(door.wait_for_end(10)) << "the door did not end";
    EXPECT_EQ(door.exit_code(), 0);
    // Once the reader has stopped, caller_saw no longer changes and is read below without the
    // lock.
    caller.stop();
    ::close(master);
    EXPECT_FALSE(fs::exists(ran)) << "a shell was started";
    EXPECT_EQ(caller_saw.find("SHELL-PROMPT"), std::string::npos) << caller_saw;
    // Shows that the caller's output was really captured, without which the missing shell prompt
    // would mean nothing.
    EXPECT_NE(caller_saw.find("World"), std::string::npos)
        << "the caller saw the session go on: " << ::testing::PrintToString(caller_saw);
}

TEST_F(WatchTest, AWatchersAltHEndsAProgramThatStoppedItself) {
    // A headless node with the caller on a pty: the sysop command's program
    // stops itself again and again; the watcher's Alt-H ends the run and
    // hangs up the caller.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string slave_name = ::ttyname(slave);
    ::close(slave);
    ExitInfoRecord remote = record();
    remote.set(exitinfo::baud_rate, 14400);
    testing::write_image(root.path() / "NODE1" / "EXITINFO.BBS", remote);
    const fs::path started = root.path() / "started";
    testing::write_bytes(root.path() / "stop.sh",
                         "#!/bin/sh\ntouch " + started.string() + "\nwhile :; do kill -STOP $$; done\n");
    fs::permissions(root.path() / "stop.sh", fs::perms::owner_all);
    auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(root.path() / "CONFIG.RA");
    cfg.set(config::sysop_macro(1), (root.path() / "stop.sh").string());
    testing::write_image(root.path() / "CONFIG.RA", cfg);
    testing::FdReader caller;
    caller.start(master, [](const char*, std::size_t) {});
    auto door = start_door({{"FOSSIL_PORT0", slave_name}});
    ASSERT_TRUE(door_waiting(socket()));
    PtyWatcher watcher(env);
    watcher.type("\x1b[1;3P");  // Alt-F1
    ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the program did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watcher.type("\x1bh");  // Alt-H
    EXPECT_EQ(watcher.wait_exit(), 0);
    const auto result = finish(door);
    caller.stop();
    ::close(master);
    EXPECT_EQ(result.exit_code, 0);
    const std::string log = testing::read_bytes(root.path() / "RA1.LOG");
    EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
    EXPECT_EQ(record().get(exitinfo::security), 10) << "the door ended before its job";
}

TEST_F(WatchTest, ACallerWhoHangsUpEndsAProgramThatNeverEnds) {
    // The caller on a socket the BBS handed over, which the door keeps open
    // while a sysop command's program runs: the caller's hang-up ends the
    // program and the session.
    // Close-on-exec, so that no other process the test starts holds the
    // caller's end open; the door's end is made its descriptor 5.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ExitInfoRecord remote = record();
    remote.set(exitinfo::baud_rate, 14400);
    testing::write_image(root.path() / "NODE1" / "EXITINFO.BBS", remote);
    const fs::path started = root.path() / "started";
    testing::write_bytes(root.path() / "forever.sh", "#!/bin/sh\ntouch " + started.string() + "\nexec sleep 600\n");
    fs::permissions(root.path() / "forever.sh", fs::perms::owner_all);
    auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(root.path() / "CONFIG.RA");
    cfg.set(config::sysop_macro(1), (root.path() / "forever.sh").string());
    testing::write_image(root.path() / "CONFIG.RA", cfg);
    testing::ChildProcess door;
    door.start([&] {
        testing::prepare_door_child(root.path() / "NODE1", root.path(), "fd:5");
        // Moved clear of 5 first: either end may already be descriptor 5.
        const int line = ::fcntl(pair[0], F_DUPFD, 10);
        ::close(pair[0]);
        ::close(pair[1]);
        ::dup2(line, 5);
        ::close(line);
        testing::exec_door();
    });
    ::close(pair[0]);
    testing::FdReader caller;
    caller.start(pair[1], [](const char*, std::size_t) {});
    ASSERT_TRUE(door_waiting(socket()));
    PtyWatcher watcher(env);
    watcher.type("\x1b[1;3P");  // Alt-F1
    ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the program did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    caller.stop();
    const auto hung_up = std::chrono::steady_clock::now();
    ::close(pair[1]);
    EXPECT_TRUE(door.wait_for_end(10)) << "the door did not end";
    EXPECT_LT(std::chrono::steady_clock::now() - hung_up, std::chrono::seconds(3));
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(watcher.wait_exit(), 0);
    const std::string log = testing::read_bytes(root.path() / "RA1.LOG");
    EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
}

}  // namespace
}  // namespace tamix
