/*
 * Publishes the door's screen on a Unix stream socket and turns the bytes watchers send back into
 * local keys, with no thread of its own: work is done only inside calls the door makes. After
 * publish has opened the listener, a serve that is due accepts watchers, compares the screen with
 * the last snapshot, reads keys into one shared ring and sends the snapshot through each watcher's
 * own buffer. wait_for_input notes which sockets stirred so that the next serve runs at once, and
 * next_due_ms says how long a waiter may sleep. The free screen_watch functions join this to a
 * Platform, and watch_screen_feed is the receiving end of the same stream.
 */
#include "platform/local/watch_publisher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/local/console.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_socket.h"
#include "platform/platform.h"

namespace tamix::platform {

namespace {

// A socket that accepts (or whose queue is full) belongs to a running door.
bool socket_answers(const sockaddr_un& address) {
    // Non-blocking, so that a listener with a full queue answers EAGAIN at once instead of holding
    // the caller in connect.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno counts only when connect failed, and is read before close can change it. A refused
    // connection, as from a socket nobody listens on, gives false.
    const bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return live;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Exactly one of the two bytes must be non-zero: 0x41,0 and 0,0x48 are keys, while 0,0 and
// 0x41,0x1E are refused and leave key as it was. The order is the one watch_screen sends, ch and
// then scan.
bool watch_key_from_bytes(std::uint8_t first, std::uint8_t second, PcKey& key) {
    if ((first == 0) == (second == 0)) return false;
    key = PcKey{first, second};
    return true;
}

// A state machine fed with whatever pieces the socket delivers; the reader keeps its place between
// calls. A screen split over two calls gives 0 for the first and 1 for the second. Once broken, a
// reader takes no more bytes.
int watch_screen_feed(WatchScreenReader& reader, const std::uint8_t* bytes, std::size_t count) {
    using Step = WatchScreenReader::Step;
    int screens = 0;
    std::size_t i = 0;
    while (i < count && reader.step != Step::broken) {
        switch (reader.step) {
        case Step::greeting:
            // got counts the greeting bytes matched so far, so a wrong byte breaks the stream at
            // once, without waiting for the rest.
            if (bytes[i++] != static_cast<std::uint8_t>(WATCH_MAGIC[reader.got])) {
                reader.step = Step::broken;
            } else if (++reader.got == sizeof WATCH_MAGIC) {
                reader.step = Step::message_type;
            }
            break;
        case Step::message_type:
            // The type byte is not kept, so the body starts with the column. got still holds the
            // length of the greeting or of the last body and must go back to 0 before a body is
            // gathered.
            reader.step = bytes[i++] == WATCH_SCREEN_MESSAGE ? Step::message_body : Step::broken;
            reader.got = 0;
            break;
        case Step::message_body: {
            // Takes no more than this body still lacks; bytes beyond it stay in the input and are
            // read as the next message's type by the same loop.
            const std::size_t take = std::min(count - i, sizeof reader.body - reader.got);
            std::memcpy(reader.body + reader.got, bytes + i, take);
            reader.got += take;
            i += take;
            if (reader.got < sizeof reader.body) break;
            const int column = reader.body[0];
            const int row = reader.body[1];
            // Checked before anything is stored, so a bad message leaves the last good screen and
            // cursor in place. Both positions count from 1.
            if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) {
                reader.step = Step::broken;
                break;
            }
            reader.cursor_column = column;
            reader.cursor_row = row;
            // Rows that changed are marked, as the console marks what it writes.
            for (int r = 0; r < SCREEN_ROWS; ++r) {
                std::uint8_t* was = reader.screen.row(r);
                // The 2 skips the cursor's column and row: row 3 starts at 2 + 3 *
                // SCREEN_ROW_BYTES.
                const std::uint8_t* now = reader.body + 2 + static_cast<std::size_t>(r) * SCREEN_ROW_BYTES;
                // Unchanged rows get no mark, but marks from earlier screens stay until the drawer
                // clears them, so several screens fed before one draw lose no row.
                if (std::memcmp(was, now, SCREEN_ROW_BYTES) == 0) continue;
                std::memcpy(was, now, SCREEN_ROW_BYTES);
                reader.screen.mark_dirty(r);
            }
            // Ends the wait in connect_to_door; from then on there is a whole screen to draw.
            reader.have_screen = true;
            reader.step = Step::message_type;
            ++screens;
            break;
        }
        case Step::broken: break;
        }
    }
    return screens;
}

// ---- PosixScreenWatch --------------------------------------------------------

PosixScreenWatch::PosixScreenWatch(std::function<long long()> now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : std::function<long long()>(monotonic_ms)) {}

PosixScreenWatch::~PosixScreenWatch() {
    // The orderly end withdraws; this only keeps a missed one from leaving
    // the socket behind.
    for (Watcher& w : watchers_) drop(w);
    if (listen_fd_ >= 0) {
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socket_device_ && st.st_ino == socket_inode_)
            ::unlink(path_.c_str());
        ::close(listen_fd_);
    }
}

// Tells whether publish could go ahead, with published meaning yes; it creates and removes
// nothing. The address is built first because the probe of an existing socket needs it.
WatchPublish publish_check(const std::string& socket_path) {
    sockaddr_un address{};
    if (!watch_socket_address(socket_path, address)) return WatchPublish::path_too_long;
    if (!watch_directory_private(watch_socket_directory(socket_path))) return WatchPublish::directory_unsafe;
    // AT_EACCESS tests with the effective user, the one bind will act as. Making or removing a
    // name takes both write and search permission on the directory.
    if (::faccessat(AT_FDCWD, watch_socket_directory(socket_path).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return WatchPublish::directory_not_writable;

    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
        // Never remove anything but a socket, and never a live door's.
        if (!S_ISSOCK(st.st_mode)) return WatchPublish::path_taken;
        // The probe is a real connection: a running door sees a watcher that leaves at once.
        if (socket_answers(address)) return WatchPublish::in_use;
    }
    return WatchPublish::published;
}

// The members are set only after every system call has succeeded, so a failed publish leaves no
// half-open state in the object.
WatchPublish PosixScreenWatch::publish(const std::string& socket_path) {
    // A second publish would overwrite the first listener's descriptor and path, which are needed
    // to withdraw it.
    if (publishing()) return WatchPublish::failed;
    if (const WatchPublish check = publish_check(socket_path); check != WatchPublish::published) return check;
    sockaddr_un address{};
    watch_socket_address(socket_path, address);

    // What is left on the path is a socket no door answers on: a killed door's.
    struct stat st {};
    // bind refuses a name that exists, even when nobody listens on it, so the leftover has to go
    // first.
    if (::lstat(socket_path.c_str(), &st) == 0 && ::unlink(socket_path.c_str()) != 0) return WatchPublish::failed;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return WatchPublish::failed;
    // The socket is made 0600 from the start; nobody can connect before
    // listen() in any case.
    const mode_t old_mask = ::umask(077);
    // bind makes the file under the umask in force. That mask belongs to the whole process, so it
    // is put back straight after.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    // listen comes last: mode and identity are settled before the first watcher can connect. lstat
    // now describes our own socket, and its device and inode later tell it from another door's on
    // the same path.
    if (!bound || ::chmod(socket_path.c_str(), 0600) != 0 || ::lstat(socket_path.c_str(), &st) != 0 ||
        ::listen(fd, 2 * WATCH_MAX_WATCHERS) != 0) {
        // Only a name this call has bound is removed.
        if (bound) ::unlink(socket_path.c_str());
        ::close(fd);
        return WatchPublish::failed;
    }
    listen_fd_ = fd;
    path_ = socket_path;
    socket_device_ = st.st_dev;
    socket_inode_ = st.st_ino;
    // Makes the first take_screen store a snapshot whatever the old one held.
    screen_valid_ = false;
    // Lets the first serve run without waiting out the frame interval.
    io_due_ = true;
    accept_blocked_ = false;
    key_first_ = 0;
    key_count_ = 0;
    return WatchPublish::published;
}

int PosixScreenWatch::watcher_count() const {
    return static_cast<int>(
        std::count_if(std::begin(watchers_), std::end(watchers_), [](const Watcher& w) { return w.fd >= 0; }));
}

// Frees the slot for the next watcher and may be called on a free one. The send buffer is kept for
// reuse, and keys the watcher already delivered stay in the ring.
void PosixScreenWatch::drop(Watcher& w) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    w.greeting_got = 0;
    w.have_half_key = false;
    w.greeted = false;
    w.needs_screen = false;
    w.out_length = 0;
    w.out_sent = 0;
}

void PosixScreenWatch::accept_watchers() {
    accept_blocked_ = false;
    // Bounded, so that a flood of connections cannot hold the door here.
    for (int taken = 0; taken < 2 * WATCH_MAX_WATCHERS; ++taken) {
        // An accepted socket does not inherit these flags from the listener on Linux, so they are
        // asked for here.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the listener stays readable, so
            // the wait leaves it out until the next try.
            if (!would_block(errno) && errno != ECONNABORTED) accept_blocked_ = true;
            return;
        }
        Watcher* slot = nullptr;
        for (Watcher& w : watchers_) {
            if (w.fd < 0) {
                slot = &w;
                break;
            }
        }
        // Only the door's own user may watch; a watcher too many is turned away.
        if (slot == nullptr || !watch_peer_is_this_user(fd)) {
            ::close(fd);
            // Going on empties the queue of those turned away. Their client sees the stream end
            // before any screen and reports WatcherEnd::refused.
            continue;
        }
        drop(*slot);
        // Allocated at a slot's first use, with room for the most queue_screen puts there: the
        // greeting and one screen.
        if (!slot->out)
            slot->out = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof WATCH_MAGIC + WATCH_SCREEN_BYTES);
        slot->fd = fd;
        // A newcomer gets the current screen even if nothing on it changes.
        slot->needs_screen = true;
    }
}

// The snapshot is laid out as it is sent: type, column, row, then the cells. The cursor is clamped
// as in take_screen; otherwise a column of 0, stored as 1, would look new every time. The cells
// are compared last because they cost most.
bool PosixScreenWatch::screen_is_new(const ScreenMemory& screen, int cursor_column, int cursor_row) const {
    const auto column = static_cast<std::uint8_t>(std::clamp(cursor_column, 1, SCREEN_COLUMNS));
    const auto row = static_cast<std::uint8_t>(std::clamp(cursor_row, 1, SCREEN_ROWS));
    return !screen_valid_ || screen_[1] != column || screen_[2] != row || !same_screen_rows(screen, screen_ + 3);
}

void PosixScreenWatch::take_screen(const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!screen_is_new(screen, cursor_column, cursor_row)) return;
    const auto column = static_cast<std::uint8_t>(std::clamp(cursor_column, 1, SCREEN_COLUMNS));
    const auto row = static_cast<std::uint8_t>(std::clamp(cursor_row, 1, SCREEN_ROWS));
    screen_[0] = WATCH_SCREEN_MESSAGE;
    screen_[1] = column;
    screen_[2] = row;
    copy_screen_rows(screen, screen_ + 3);
    screen_valid_ = true;
    // Only the newest snapshot is kept, so a watcher still busy with an older screen skips those
    // in between.
    for (Watcher& w : watchers_) w.needs_screen = w.fd >= 0;
}

void PosixScreenWatch::read_keys(Watcher& w) {
    if (key_count_ >= KEY_RING) return;  // the rest waits in the socket until the door takes keys
    std::uint8_t buffer[64];
    // Reads no more than the ring can hold. With 3 free places, a half key held and the greeting
    // done, that is 3 * 2 - 1 = 5 bytes: one completes the held key and four make two more.
    const std::size_t fits = static_cast<std::size_t>(KEY_RING - key_count_) * 2 - (w.have_half_key ? 1 : 0) +
                             (sizeof WATCH_MAGIC - w.greeting_got);
    const ssize_t n = ::recv(w.fd, buffer, std::min(sizeof buffer, fits), MSG_DONTWAIT);
    if (n < 0 && would_block(errno)) return;
    if (n <= 0) {
        drop(w);  // gone: it quit or died
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buffer[i];
        if (w.greeting_got < sizeof WATCH_MAGIC) {
            // The whole greeting must match before any byte counts as a key.
            if (b != static_cast<std::uint8_t>(WATCH_MAGIC[w.greeting_got])) return drop(w);
            ++w.greeting_got;
        } else if (!w.have_half_key) {
            w.half_key = b;
            w.have_half_key = true;
        } else {
            // The two bytes of a key may come in different reads, so the first is kept in the
            // watcher until its partner arrives.
            w.have_half_key = false;
            PcKey key;
            if (!watch_key_from_bytes(w.half_key, b, key)) return drop(w);
            // The slot after the newest key, wrapping round: with key_first_ at KEY_RING - 1 and 2
            // keys held, the new one goes into slot 1.
            key_ring_[(key_first_ + key_count_) % KEY_RING] = key;
            ++key_count_;
        }
    }
}

void PosixScreenWatch::queue_screen(Watcher& w, long long now) {
    // needs_screen stays set on this way out, so a later serve queues the newer screen.
    if (w.out_sent < w.out_length || !screen_valid_) return;  // the one under way goes out whole first
    std::size_t n = 0;
    if (!w.greeted) {
        std::memcpy(w.out.get(), WATCH_MAGIC, sizeof WATCH_MAGIC);
        n = sizeof WATCH_MAGIC;
        w.greeted = true;
    }
    std::memcpy(w.out.get() + n, screen_, WATCH_SCREEN_BYTES);
    w.out_length = n + WATCH_SCREEN_BYTES;
    w.out_sent = 0;
    // The stall clock starts when the screen is queued and is not set back by partial progress.
    w.out_since = now;
    w.needs_screen = false;
}

void PosixScreenWatch::send_pending(Watcher& w, long long now) {
    while (w.out_sent < w.out_length) {
        const ssize_t n =
            ::send(w.fd, w.out.get() + w.out_sent, w.out_length - w.out_sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            w.out_sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket's buffer is full; out_sent keeps the place for the next call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return drop(w);
    }
    // A watcher that has not taken its screen for a while is stuck or too slow.
    if (w.out_sent < w.out_length && now - w.out_since > STALL_MS) drop(w);
}

void PosixScreenWatch::serve(const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!publishing()) return;
    // Called at every poll, so most calls only read the clock: the sockets
    // are looked at every FRAME_INTERVAL_MS, or at once after a wait that
    // saw them readable.
    const long long now = now_ms_();
    // The test against last_serve_ keeps a clock that went backwards from holding up service.
    if (!io_due_ && now >= last_serve_ && now - last_serve_ < FRAME_INTERVAL_MS) return;
    io_due_ = false;
    last_serve_ = now;

    // Accepting first lets a newcomer be greeted and sent its screen in this same pass.
    accept_watchers();
    take_screen(screen, cursor_column, cursor_row);
    for (Watcher& w : watchers_) {
        if (w.fd >= 0) read_keys(w);
        // read_keys may have dropped the watcher.
        if (w.fd < 0) continue;
        if (w.needs_screen) queue_screen(w, now);
        send_pending(w, now);
    }
}

// Gives the milliseconds until serve next has work, or -1 when nothing is scheduled. sooner keeps
// the smallest: after 40, a 15 gives 15, and an overdue -3 counts as 0.
int PosixScreenWatch::next_due_ms(const ScreenMemory& screen, int cursor_column, int cursor_row) const {
    if (!publishing()) return -1;
    const long long now = now_ms_();
    long long due = -1;
    const auto sooner = [&due](long long ms) {
        ms = std::max(ms, 0LL);
        if (due < 0 || ms < due) due = ms;
    };
    // A wait saw the sockets readable, or the listener could not be served.
    if (io_due_) sooner(0);
    if (accept_blocked_) sooner(last_serve_ + FRAME_INTERVAL_MS - now);
    bool looked = false;  // the screen compared once, only when a watcher may want it
    bool newer = false;
    for (const Watcher& w : watchers_) {
        if (w.fd < 0) continue;
        if (w.out_sent < w.out_length) {
            // send_pending drops a watcher only when more than STALL_MS has passed, so waking
            // exactly on it would be 1 ms early. A newer screen sets no time here, as it cannot be
            // queued before this one is out.
            sooner(w.out_since + STALL_MS + 1 - now);
            continue;
        }
        if (!w.needs_screen && !looked) {
            newer = screen_is_new(screen, cursor_column, cursor_row);
            looked = true;
        }
        if (w.needs_screen || newer) sooner(last_serve_ + FRAME_INTERVAL_MS - now);
    }
    // A due of -1 passes through unchanged; the cap keeps a long time within int.
    return static_cast<int>(std::min<long long>(due, 1 << 30));
}

// Every send and receive here is non-blocking, so a stuck watcher cannot delay the door's end.
void PosixScreenWatch::withdraw(const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!publishing()) return;
    const long long now = now_ms_();
    take_screen(screen, cursor_column, cursor_row);
    for (Watcher& w : watchers_) {
        if (w.fd < 0) continue;
        // Whatever fits now: the screen under way, then the last one.
        send_pending(w, now);
        if (w.fd >= 0 && w.needs_screen) {
            queue_screen(w, now);
            send_pending(w, now);
        }
        if (w.fd < 0) continue;
        // Keys left unread would make the close a reset instead of an end.
        std::uint8_t discard[256];
        // At most 16 reads of 256 bytes, 4096 in all, so that a watcher who keeps sending cannot
        // hold the door here.
        for (int i = 0; i < 16 && ::recv(w.fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {}
        drop(w);
    }
    struct stat st {};
    // Only our own socket: a later door may have published on the name.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socket_device_ && st.st_ino == socket_inode_)
        ::unlink(path_.c_str());
    ::close(listen_fd_);
    // Also tells the destructor that the socket has been dealt with.
    listen_fd_ = -1;
    key_count_ = 0;
}

// Keys from the local keyboard, if there is one, go before those of watchers; with neither, an
// empty key is returned.
PcKey PosixScreenWatch::WatcherKeys::read_key() {
    if (watch_.local_keys_ != nullptr && watch_.local_keys_->key_waiting()) return watch_.local_keys_->read_key();
    if (watch_.key_count_ == 0) return {};
    const PcKey key = watch_.key_ring_[watch_.key_first_];
    watch_.key_first_ = (watch_.key_first_ + 1) % KEY_RING;
    --watch_.key_count_;
    return key;
}

void PosixScreenWatch::WatcherKeys::wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                                                   unsigned line_events) {
    if (wake_on_key && key_waiting()) return;
    // Room for the line, the local keys, the listener and every watcher slot.
    pollfd fds[3 + WATCH_MAX_WATCHERS];
    nfds_t n = 0;
    if (line_descriptor >= 0) fds[n++] = pollfd{line_descriptor, line_poll_events(line_events), 0};
    // Without wake_on_key the wait heeds only the line and the timeout; local keys and watchers
    // stay out of the set.
    const int local = wake_on_key && watch_.local_source_ != nullptr ? watch_.local_source_->descriptor() : -1;
    const nfds_t local_at = n;
    if (local >= 0) fds[n++] = pollfd{local, POLLIN, 0};
    // Entries from here on are the watch's own sockets; the loop after the poll relies on this
    // split.
    const nfds_t first_watch = n;
    if (wake_on_key && watch_.publishing()) {
        if (!watch_.accept_blocked_) fds[n++] = pollfd{watch_.listen_fd_, POLLIN, 0};
        // A watcher with a screen still unsent wakes the wait when it takes more.
        for (const Watcher& w : watch_.watchers_)
            if (w.fd >= 0)
                fds[n++] = pollfd{w.fd, static_cast<short>(w.out_sent < w.out_length ? POLLIN | POLLOUT : POLLIN), 0};
    }
    // A timeout or a signal leaves nothing to pass on.
    if (::poll(fds, n, timeout_ms) <= 0) return;
    if (local >= 0 && fds[local_at].revents != 0) watch_.local_source_->look_now();
    for (nfds_t i = first_watch; i < n; ++i)
        if (fds[i].revents != 0) watch_.io_due_ = true;
}

// ---- the platform's watch -----------------------------------------------------

bool screen_watch_start(Platform& platform, const std::string& socket_path) {
    if (platform.watch == nullptr || platform.console == nullptr) return false;
    // A door whose sysop terminal is active is not published.
    if (platform.sysop_terminal != nullptr && platform.sysop_terminal->active()) return false;
    if (platform.watch->publish(socket_path) != WatchPublish::published) return false;
    // Watchers' keys become the keyboard only where the platform has none; screen_watch_stop takes
    // it out again by the same address.
    if (platform.keyboard == nullptr) platform.keyboard = &platform.watch->keyboard();
    screen_watch_serve(platform);
    return true;
}

void screen_watch_serve(Platform& platform) {
    if (platform.watch == nullptr || platform.console == nullptr) return;
    platform.watch->serve(platform.console->screen(), platform.console->screen_column(),
                          platform.console->screen_row());
}

int screen_watch_due_ms(const Platform& platform) {
    if (platform.watch == nullptr || platform.console == nullptr) return -1;
    return platform.watch->next_due_ms(platform.console->screen(), platform.console->screen_column(),
                                       platform.console->screen_row());
}

void screen_watch_stop(Platform& platform) {
    if (platform.watch == nullptr || platform.console == nullptr) return;
    platform.watch->withdraw(platform.console->screen(), platform.console->screen_column(),
                             platform.console->screen_row());
    // A keyboard that someone else installed is left in place.
    if (platform.keyboard == &platform.watch->keyboard()) platform.keyboard = nullptr;
}

}  // namespace tamix::platform
