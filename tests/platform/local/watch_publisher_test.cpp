/*
 * Drives PosixScreenWatch, which publishes the screen on a Unix socket, from the watchers' end.
 * RawWatcher connects by hand, greets, sends keys as pairs of bytes and feeds what it receives to
 * a WatchScreenReader. The fixture supplies a clock that moves only when a test moves it, so frame
 * pacing and stall limits are checked without real waiting. A typical test publishes, connects
 * watchers, serves one frame interval later and then takes what arrived. The last tests check the
 * protocol functions on plain byte strings, without a socket.
 */
#include "platform/local/watch_publisher.h"

#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/local/console.h"
#include "platform/local/sysop_terminal.h"
#include "support/temp_dir.h"

namespace tamix::platform {
namespace {

using testing::TempDir;

// A watcher's end of the socket, driven by hand.
class RawWatcher {
public:
    // With greet false the test sends the greeting itself, in pieces or wrongly. Connecting
    // succeeds as soon as the kernel queues it on the listening socket, so a watcher can connect
    // and greet before the next serve accepts it.
    explicit RawWatcher(const std::string& path, bool greet = true) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must be shorter than sun_path; the zeroed address then supplies the terminating
        // zero.
        std::memcpy(address.sun_path, path.data(), path.size());
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (greet) send(std::string(WATCH_MAGIC, sizeof WATCH_MAGIC));
    }
    ~RawWatcher() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void send(const std::string& bytes) {
        // MSG_NOSIGNAL turns writing to a connection the door has closed into an error; a SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Takes what has arrived; returns the number of new screens. Sets ended
    // when the door closed its side.
    int take() {
        int screens = 0;
        std::uint8_t buffer[8192];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // Returns once nothing has arrived for 10 ms. A message received in part stays in the
            // reader and is completed by a later call, so 0 means that no whole screen came in,
            // not that no bytes did.
            if (::poll(&p, 1, 10) <= 0) return screens;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            // Zero is an orderly end and a negative result an error such as a reset; both count as
            // the door having closed.
            if (n <= 0) {
                ended = true;
                return screens;
            }
            screens += watch_screen_feed(*reader, buffer, static_cast<std::size_t>(n));
        }
    }
    std::unique_ptr<WatchScreenReader> reader = std::make_unique<WatchScreenReader>();
    bool ended = false;

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ScreenWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.str() + "/tamix3.sock";
        for (int row = 0; row < SCREEN_ROWS; ++row)
            for (int column = 0; column < SCREEN_COLUMNS; ++column) put(column, row, ' ', 0x07);
    }
    // Positions count from 0 here. No row is marked dirty, so the watch has to find changes from
    // the cells themselves.
    void put(int column0, int row0, std::uint8_t ch, std::uint8_t attr) {
        screen_.cell(column0, row0)[0] = ch;
        screen_.cell(column0, row0)[1] = attr;
    }
    // One serve a whole frame interval after the last.
    void serve_later(int column = 1, int row = 1) {
        // Moving the clock a full interval first means frame pacing does not hold this serve back.
        now_ += FRAME_INTERVAL_MS;
        watch_.serve(screen_, column, row);
    }
    void publish() { ASSERT_EQ(watch_.publish(path_), WatchPublish::published); }
    // Compares bytes as they lie in memory. After scrolling, rows may lie in another order than
    // they show, so the scrolling test compares row by row.
    static bool same_screen(const ScreenMemory& a, const ScreenMemory& b) {
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
    }

    TempDir dir_;
    std::string path_;
    long long now_ = 1000;
    // The clock reads now_ through this, so now_ has to stay declared before watch_.
    PosixScreenWatch watch_{[this] { return now_; }};
    ScreenMemory screen_;
};

TEST_F(ScreenWatchTest, PublishesASocketOnlyItsUserMayUseAndWithdrawRemovesIt) {
    ::umask(0);  // even with a careless umask the socket is 0600
    publish();
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(watch_.publishing());
    watch_.withdraw(screen_, 1, 1);
    EXPECT_FALSE(watch_.publishing());
    EXPECT_NE(::lstat(path_.c_str(), &st), 0);
    watch_.withdraw(screen_, 1, 1);  // a second withdraw does nothing
}

TEST_F(ScreenWatchTest, PublishesOnlyWhereNoOtherUserCanSwapTheSocket) {
    // Whoever may write to a directory can remove the socket and put another in its place, so such
    // directories are refused. The sticky bit lets users remove only their own files there, which
    // is why 01777 is accepted while 0777 is not.
    struct Case {
        const char* name;
        mode_t directory_mode;
        WatchPublish expected;
    } cases[] = {
        {"private", 0700, WatchPublish::published},
        {"readable by all", 0755, WatchPublish::published},
        {"group may write", 0770, WatchPublish::directory_unsafe},
        {"anyone may write", 0777, WatchPublish::directory_unsafe},
        {"anyone may write, sticky", 01777, WatchPublish::published},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(dir_.str().c_str(), c.directory_mode), 0);
        PosixScreenWatch watch;
        EXPECT_EQ(watch.publish(path_), c.expected);
        watch.withdraw(screen_, 1, 1);
    }
    ::chmod(dir_.str().c_str(), 0700);
    PosixScreenWatch watch;
    // A missing directory gives the same answer as one that others may write to.
    EXPECT_EQ(watch.publish(dir_.str() + "/missing/tamix3.sock"), WatchPublish::directory_unsafe);
    // Just the file name is 125 characters long, more than the address of a Unix socket can hold.
    EXPECT_EQ(watch.publish(dir_.str() + "/" + std::string(120, 'x') + ".sock"), WatchPublish::path_too_long);
}

TEST_F(ScreenWatchTest, AStaleSocketIsReplacedButALiveOneAndOtherFilesAreLeftAlone) {
    // A killed door leaves a socket nobody listens on.
    {
        // Binding creates the socket file and closing the descriptor does not remove it, so the
        // path stays behind with nobody listening, and publish has to replace it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    publish();
    RawWatcher first(path_);
    serve_later();

    PosixScreenWatch second;
    EXPECT_EQ(second.publish(path_), WatchPublish::in_use);
    // This publish was refused, so withdrawing must not remove the path, which belongs to the
    // first door.
    second.withdraw(screen_, 1, 1);
    serve_later();
    EXPECT_EQ(watch_.watcher_count(), 1) << "the live door keeps its socket and its watchers";
    watch_.withdraw(screen_, 1, 1);

    const std::string file = dir_.str() + "/tamix4.sock";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    PosixScreenWatch third;
    EXPECT_EQ(third.publish(file), WatchPublish::path_taken);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Four bytes are the word written above: the file was neither replaced nor emptied.
    EXPECT_EQ(st.st_size, 4);
}

TEST_F(ScreenWatchTest, AScrolledScreenIsPublishedInTheOrderItShows) {
    publish();
    RawWatcher w(path_);
    for (int row = 0; row < SCREEN_ROWS; ++row)
        for (int column = 0; column < SCREEN_COLUMNS; ++column)
            put(column, row, static_cast<std::uint8_t>('a' + row), static_cast<std::uint8_t>(row));
    serve_later();
    ASSERT_EQ(w.take(), 1);
    // A status window's rows scroll by their order in screen memory; the
    // status rows below stay.
    Console console(screen_);
    console.set_window(1, 1, SCREEN_COLUMNS, 23);
    console.go_to(1, 23);
    console.write("\r\n\r\nZ");
    serve_later(2, 23);
    ASSERT_EQ(w.take(), 1);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        SCOPED_TRACE(row + 1);
        const std::uint8_t* published = w.reader->screen.row(row);
        // Both sides are asked for the row as shown, so this holds however the scrolled rows lie
        // in memory.
        EXPECT_EQ(std::memcmp(published, screen_.row(row), SCREEN_ROW_BYTES), 0);
        // Counted from 0, rows 0 to 20 show c to w after scrolling by two, row 21 is blank, row 22
        // has the Z, and rows 23 and 24 keep x and y.
        const char expected = row < 21    ? static_cast<char>('c' + row)
                              : row == 21 ? ' '
                              : row == 22 ? 'Z'
                                          : static_cast<char>('a' + row);
        EXPECT_EQ(published[0], expected);
    }
}

TEST_F(ScreenWatchTest, AWatcherGetsTheScreenOnConnectingAndAfterEveryChange) {
    publish();
    RawWatcher w(path_);
    put(0, 0, 'H', 0x1E);
    // The last cell of the screen, so that a message cut short at its end would be noticed.
    put(79, 24, 0xFE, 0x8C);
    serve_later(5, 7);
    ASSERT_EQ(w.take(), 1);
    EXPECT_TRUE(same_screen(w.reader->screen, screen_));
    EXPECT_EQ(w.reader->cursor_column, 5);
    EXPECT_EQ(w.reader->cursor_row, 7);

    serve_later(5, 7);
    EXPECT_EQ(w.take(), 0) << "an unchanged screen is not sent again";

    put(10, 3, 'x', 0x07);
    watch_.serve(screen_, 5, 7);
    EXPECT_EQ(w.take(), 0) << "within a frame interval the change waits";
    serve_later(5, 7);
    ASSERT_EQ(w.take(), 1);
    EXPECT_TRUE(same_screen(w.reader->screen, screen_));

    serve_later(6, 7);
    ASSERT_EQ(w.take(), 1) << "a moved cursor is a change";
    EXPECT_EQ(w.reader->cursor_column, 6);
}

TEST_F(ScreenWatchTest, KeysFromWatchersArriveInOrderWhateverPiecesTheyComeIn) {
    publish();
    RawWatcher a(path_);
    RawWatcher b(path_, false);
    serve_later();
    // A key is two bytes, the character and the scan code, so this is the letter x followed by
    // scan code 0x3C. The length is given because the text contains zero bytes.
    a.send(std::string("x\0\0\x3c", 4));
    // b's greeting and key arrive a byte at a time.
    const std::string b_bytes = std::string(WATCH_MAGIC, 4) + std::string("\r\0", 2);
    for (char ch : b_bytes) {
        b.send(std::string(1, ch));
        serve_later();
    }
    std::vector<PcKey> keys;
    while (watch_.keyboard().key_waiting()) keys.push_back(watch_.keyboard().read_key());
    // Both keys from a were complete at the first serve in the loop. The key from b is complete
    // only with its sixth byte, so it comes last.
    const std::vector<PcKey> expected = {{'x', 0}, {0, 0x3C}, {'\r', 0}};
    EXPECT_EQ(keys, expected);
    // With nothing waiting, reading returns the empty pair and does not block.
    EXPECT_EQ(watch_.keyboard().read_key(), (PcKey{0, 0}));
}

TEST_F(ScreenWatchTest, AWatcherBreakingTheProtocolIsDroppedAndItsKeysNeverArrive) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage instead of the greeting", std::string("\x00\x23GET / HTTP/1.0\r\n\r\n", 20)},
        {"a key that is both character and scan code", std::string(WATCH_MAGIC, 4) + "\x41\x3b"},
        {"a pair that is no key at all", std::string(WATCH_MAGIC, 4) + std::string("\0\0", 2)},
    };
    publish();
    RawWatcher good(path_);
    serve_later();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWatcher bad(path_, false);
        serve_later();
        bad.send(c.bytes);
        serve_later();
        bad.take();
        EXPECT_TRUE(bad.ended);
        EXPECT_FALSE(watch_.keyboard().key_waiting());
    }
    // The key is sent in two halves, which the door has to join whether it reads them together or
    // apart.
    good.send("k");
    good.send(std::string(1, '\0'));
    serve_later();
    EXPECT_EQ(watch_.keyboard().read_key(), (PcKey{'k', 0}));
    good.take();
    EXPECT_FALSE(good.ended);
    EXPECT_EQ(watch_.watcher_count(), 1);
}

TEST_F(ScreenWatchTest, AWatcherThatStopsReadingIsDroppedWhileTheOthersGoOn) {
    publish();
    RawWatcher stuck(path_);
    int small = 4096;
    ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    RawWatcher reading(path_);
    serve_later();
    ASSERT_EQ(watch_.watcher_count(), 2);
    // Screens change faster than the stuck one takes them; every serve
    // returns at once (the test would hang otherwise).
    for (int i = 0; i < 400 && watch_.watcher_count() == 2; ++i) {
        // Changes one cell per round, so that each serve has a new screen to send.
        put(i % 80, (i / 80) % 25, static_cast<std::uint8_t>('a' + i % 26), 0x07);
        serve_later();
        reading.take();
    }
    EXPECT_EQ(watch_.watcher_count(), 1);
    EXPECT_FALSE(reading.ended);
    EXPECT_TRUE(same_screen(reading.reader->screen, screen_));
    // The stuck one finds the end of the stream after what it was sent.
    for (int i = 0; i < 100 && !stuck.ended; ++i) stuck.take();
    EXPECT_TRUE(stuck.ended);
}

TEST_F(ScreenWatchTest, QuittingWatchersAreForgottenAndAWatcherTooManyIsTurnedAway) {
    publish();
    std::vector<std::unique_ptr<RawWatcher>> watchers;
    // One more than the limit, since the loop also runs for i equal to WATCH_MAX_WATCHERS. The
    // last to connect is the one turned away, and it must see the end of the stream without having
    // had a screen.
    for (int i = 0; i <= WATCH_MAX_WATCHERS; ++i) watchers.push_back(std::make_unique<RawWatcher>(path_));
    serve_later();
    EXPECT_EQ(watch_.watcher_count(), WATCH_MAX_WATCHERS);
    RawWatcher& extra = *watchers.back();
    extra.take();
    EXPECT_TRUE(extra.ended);
    EXPECT_FALSE(extra.reader->have_screen);

    watchers[0]->close();
    watchers[1]->close();
    serve_later();
    // Two of the accepted watchers left. The one turned away was not counted, so nothing more is
    // taken off.
    EXPECT_EQ(watch_.watcher_count(), WATCH_MAX_WATCHERS - 2);
    RawWatcher late(path_);
    serve_later();
    EXPECT_EQ(late.take(), 1) << "a freed place takes a new watcher";
}

TEST_F(ScreenWatchTest, WithdrawingSendsTheLastScreenThenEndsEveryConnection) {
    publish();
    RawWatcher a(path_);
    RawWatcher b(path_);
    serve_later();
    // Closing a Unix socket that holds unread bytes can give the other end a reset in place of a
    // plain end. The last screen has to reach a in spite of this key.
    a.send(std::string("z\0", 2));  // a key the door never takes
    a.take();
    b.take();
    put(0, 0, 'E', 0x07);
    watch_.withdraw(screen_, 2, 1);  // within the frame interval: sent all the same
    for (RawWatcher* w : {&a, &b}) {
        for (int i = 0; i < 100 && !w->ended; ++i) w->take();
        EXPECT_TRUE(w->ended);
        EXPECT_TRUE(same_screen(w->reader->screen, screen_));
        EXPECT_EQ(w->reader->cursor_column, 2);
    }
}

TEST_F(ScreenWatchTest, AWaitWakesOnAWatchersKeyAndTheNextServeTakesIt) {
    publish();
    RawWatcher w(path_);
    serve_later();
    w.send(std::string("q\0", 2));
    // The clock stands still: only the wake makes the next serve read.
    watch_.keyboard().wait_for_input(-1, 10000, true);
    watch_.serve(screen_, 1, 1);
    ASSERT_TRUE(watch_.keyboard().key_waiting());
    EXPECT_EQ(watch_.keyboard().read_key(), (PcKey{'q', 0}));
}

TEST_F(ScreenWatchTest, KeysTypedOnATerminalReadForItsKeysComeFirstAndWakeTheWait) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    SysopTerminal terminal;
    ASSERT_TRUE(sysop_terminal_open_keys(terminal, slave));
    TerminalKeyboard local(terminal);
    watch_.take_local_keys(local, terminal);
    publish();
    RawWatcher w(path_);
    serve_later();

    // Nothing waits: the wait sleeps until the sysop types on the terminal.
    std::thread typing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)!::write(master, "s", 1);
    });
    const auto started = std::chrono::steady_clock::now();
    watch_.keyboard().wait_for_input(-1, 5000, true);
    // Typing starts after 20 ms. A wait that did not look at the terminal would sleep on to its
    // limit and miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    typing.join();

    // A watcher's key, then both read: the terminal's first.
    w.send(std::string("w\0", 2));
    // Takes in the watcher's key while the typed s is still unread, so that both sources hold a
    // key and the order between them is really tested.
    serve_later();
    std::vector<PcKey> keys;
    for (int i = 0; i < 100 && keys.size() < 2; ++i) {
        terminal.look_now();
        if (watch_.keyboard().key_waiting()) {
            keys.push_back(watch_.keyboard().read_key());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(keys, (std::vector<PcKey>{{'s', 0}, {'w', 0}}));
    sysop_terminal_close(terminal);
    ::close(master);
    ::close(slave);
}

TEST_F(ScreenWatchTest, TheNextServeIsDueAtTheFrameAfterAChangeAndOnlyThen) {
    publish();
    serve_later();
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), -1) << "nobody watches: the listener alone wakes the wait";
    RawWatcher w(path_);
    watch_.keyboard().wait_for_input(-1, 10000, true);
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), 0) << "a new watcher is taken at once";
    watch_.serve(screen_, 1, 1);
    ASSERT_EQ(w.take(), 1);
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), -1) << "the watcher has the latest screen";

    put(3, 4, 'c', 0x07);
    // The clock has not moved since the last screen went out, so the whole interval remains.
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), FRAME_INTERVAL_MS);
    now_ += 5;
    // Five into the interval this serve may not send yet, and it must not restart the interval
    // either: the time left shrinks by 5 and then reaches 0.
    watch_.serve(screen_, 1, 1);
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), FRAME_INTERVAL_MS - 5) << "held back until its frame";
    EXPECT_EQ(watch_.next_due_ms(screen_, 2, 1), FRAME_INTERVAL_MS - 5) << "a moved cursor is a change";
    now_ += FRAME_INTERVAL_MS - 5;
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), 0);
    watch_.serve(screen_, 1, 1);
    ASSERT_EQ(w.take(), 1);
    EXPECT_TRUE(same_screen(w.reader->screen, screen_));
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), -1);
}

TEST_F(ScreenWatchTest, AScreenStillUnsentIsDueAtTheStallLimitAndWakesTheWaitWhenTaken) {
    publish();
    RawWatcher w(path_);
    serve_later();
    // Changes the watcher does not read, until a screen stays unsent.
    int due = -1;
    // While screens go out, the next one is due within a frame interval or not at all. A larger
    // value means a screen is stuck and the stall limit is being counted instead.
    for (int i = 0; i < 400 && due <= FRAME_INTERVAL_MS; ++i) {
        put(i % 80, (i / 80) % 25, static_cast<std::uint8_t>('a' + i % 26), 0x07);
        serve_later();
        due = watch_.next_due_ms(screen_, 1, 1);
    }
    // A watcher may be stalled for the full STALL_MS, so the first moment that matters is one
    // later. The value then falls as the clock advances, by 1000 below.
    ASSERT_EQ(due, STALL_MS + 1);
    now_ += 1000;
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), STALL_MS + 1 - 1000);
    // Once the watcher reads, the wait wakes (the test would hang otherwise)
    // and the rest goes out at the next serve.
    w.take();
    watch_.keyboard().wait_for_input(-1, 10000, true);
    EXPECT_EQ(watch_.next_due_ms(screen_, 1, 1), 0);
    watch_.serve(screen_, 1, 1);
    for (int i = 0; i < 100 && !same_screen(w.reader->screen, screen_); ++i) {
        w.take();
        serve_later();
    }
    EXPECT_TRUE(same_screen(w.reader->screen, screen_));
    // The watcher read again before the limit, so it must still be connected.
    EXPECT_EQ(watch_.watcher_count(), 1);
}

TEST(WatchProtocol, KeyPairs) {
    const struct {
        const char* name;
        std::uint8_t first, second;
        bool valid;
    } cases[] = {{"letter", 'a', 0, true},        {"enter", 13, 0, true},
                 {"function key", 0, 0x3C, true}, {"alt key", 0, 0x23, true},
                 {"no key at all", 0, 0, false},  {"letter with a scan code", 'a', 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a pair that is not a valid key, so a key left unwritten fails the comparison
        // below.
        PcKey key{9, 9};
        EXPECT_EQ(watch_key_from_bytes(c.first, c.second, key), c.valid);
        if (c.valid) {
            EXPECT_EQ(key, (PcKey{c.first, c.second}));
        }
    }
}

TEST(WatchProtocol, TheScreenReaderTakesMessagesInAnyPiecesAndStopsAtABrokenOne) {
    std::string stream(WATCH_MAGIC, 4);
    for (int n = 0; n < 3; ++n) {
        std::string message(WATCH_SCREEN_BYTES, '\0');
        // A message is the type, the cursor column, the cursor row and then the cells. The three
        // differ in column, 10 to 12, and in the first character, A to C, so the last one can be
        // told from the others.
        message[0] = 'S';
        message[1] = static_cast<char>(10 + n);
        message[2] = 25;
        message[3] = static_cast<char>('A' + n);
        stream += message;
    }
    // The sizes cut the stream in different places: 1 splits everything, and 7 ends the first
    // piece just after the greeting and the three header bytes.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4003}, stream.size()}) {
        SCOPED_TRACE(piece);
        auto reader = std::make_unique<WatchScreenReader>();
        int screens = 0;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t n = std::min(piece, stream.size() - at);
            screens += watch_screen_feed(*reader, reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
        }
        EXPECT_EQ(screens, 3);
        EXPECT_EQ(reader->cursor_column, 12);
        EXPECT_EQ(reader->screen.bytes[0], 'C');
        EXPECT_EQ(reader->screen.dirty_rows, 1u) << "only the changed row is marked for drawing";
    }

    const struct {
        const char* name;
        std::size_t at;
        // The offsets count from the start of the stream: 0 to 3 are the greeting, then type,
        // column and row of the first message. Column 81 lies past the 80 columns and row 0 below
        // the first row.
        char byte;
    } broken[] = {{"greeting", 2, 'x'}, {"message type", 4, 'Q'}, {"cursor column", 5, 81}, {"cursor row", 6, 0}};
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        std::string bad = stream;
        bad[b.at] = b.byte;
        auto reader = std::make_unique<WatchScreenReader>();
        // Two well-formed messages follow the damaged one, yet no screen may be counted: once
        // broken, the reader does not look for a new start.
        EXPECT_EQ(watch_screen_feed(*reader, reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()), 0);
        EXPECT_EQ(reader->step, WatchScreenReader::Step::broken);
        EXPECT_FALSE(reader->have_screen);
    }
}

}  // namespace
}  // namespace tamix::platform
