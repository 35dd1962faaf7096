// Watching a node from elsewhere: a door without a sysop terminal of its own
// publishes its local screen on a Unix-domain socket, and watchers on the
// same machine (the BBS's own user only) see it and type the sysop's keys.
//
// The protocol, both directions plain byte streams on one connection:
//   door to watcher:  "TXW1", then screen messages of 4003 bytes each: 'S',
//                     the cursor column (1..80) and row (1..25), and the 4000
//                     bytes of screen memory (25 rows of 80 cells, character
//                     then attribute). One on connecting, then one after each
//                     change, at most every FRAME_INTERVAL_MS. The stream
//                     ends when the door ends.
//   watcher to door:  "TXW1", then keys of two bytes: (character, 0) for an
//                     ordinary key, (0, PC scan code) for an extended key.
//                     Anything else ends that watcher's connection.
// The door never waits for a watcher: one that has not taken a screen within
// STALL_MS is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"

namespace tamix::platform {

struct Platform;

inline constexpr char WATCH_MAGIC[4] = {'T', 'X', 'W', '1'};
inline constexpr std::uint8_t WATCH_SCREEN_MESSAGE = 'S';
inline constexpr std::size_t WATCH_SCREEN_BYTES = 3 + SCREEN_ROWS * SCREEN_ROW_BYTES;
inline constexpr int WATCH_MAX_WATCHERS = 8;
inline constexpr int FRAME_INTERVAL_MS = 20;
inline constexpr int STALL_MS = 3000;

// One key in the watcher-to-door form; false for a pair that is no key.
bool watch_key_from_bytes(std::uint8_t first, std::uint8_t second, PcKey& key);

// Reads the door's stream: the greeting, then screen messages. A byte-at-a-
// time state machine, so messages may arrive in any pieces.
struct WatchScreenReader {
    enum class Step : std::uint8_t { greeting, message_type, message_body, broken };
    Step step = Step::greeting;
    std::size_t got = 0;
    std::uint8_t body[WATCH_SCREEN_BYTES - 1] = {};
    // The latest complete screen; the rows a message changed are marked
    // dirty, for the drawing (which clears the marks).
    ScreenMemory screen;
    int cursor_column = 1;
    int cursor_row = 1;
    bool have_screen = false;
};

// Feeds bytes; returns how many complete screens they finished. A stream
// that breaks the protocol leaves the reader in Step::broken for good.
int watch_screen_feed(WatchScreenReader& reader, const std::uint8_t* bytes, std::size_t count);

// Why a publish did not happen.
enum class WatchPublish : std::uint8_t {
    published,
    directory_unsafe,        // missing, not a directory, or changeable by another user
    directory_not_writable,  // no socket can be made there (a read-only file system)
    path_too_long,           // beyond what a socket address holds
    path_taken,              // something other than a socket is there
    in_use,                  // a live door answers on that socket
    failed                   // the socket could not be made
};

// The door's side.
class ScreenWatch {
public:
    virtual ~ScreenWatch() = default;
    // Starts publishing on the socket path (its directory must exist and be
    // changeable by this user alone); a socket left by a killed door is
    // replaced.
    virtual WatchPublish publish(const std::string& socket_path) = 0;
    virtual bool publishing() const = 0;
    // At every refresh: takes new watchers, sends the screen to those that
    // lack the latest, reads their keys, drops stuck ones. Never blocks.
    virtual void serve(const ScreenMemory& screen, int cursor_column, int cursor_row) = 0;
    // How many ms from now serve next has work that no socket announces:
    // a newer screen for a watcher (at its next frame), a watcher's screen
    // still unsent (at its stall limit); -1 when nothing is due. The wait of
    // keyboard() wakes on the sockets themselves.
    virtual int next_due_ms(const ScreenMemory& screen, int cursor_column, int cursor_row) const = 0;
    // The watchers' keys, and the wait that also wakes on them.
    virtual Keyboard& keyboard() = 0;
    // Offers every watcher the last screen, ends every connection and
    // removes the socket. Safe to call when not publishing.
    virtual void withdraw(const ScreenMemory& screen, int cursor_column, int cursor_row) = 0;
};

// What publishing on the path would come to, without making or removing
// anything: `published` when nothing stands in the way. A socket there is
// asked whether a door answers on it.
WatchPublish publish_check(const std::string& socket_path);

class PosixScreenWatch final : public ScreenWatch {
public:
    // now_ms: a monotonic clock in milliseconds (the steady clock when empty).
    explicit PosixScreenWatch(std::function<long long()> now_ms = {});
    ~PosixScreenWatch() override;
    PosixScreenWatch(const PosixScreenWatch&) = delete;
    PosixScreenWatch& operator=(const PosixScreenWatch&) = delete;

    WatchPublish publish(const std::string& socket_path) override;
    bool publishing() const override { return listen_fd_ >= 0; }
    void serve(const ScreenMemory& screen, int cursor_column, int cursor_row) override;
    int next_due_ms(const ScreenMemory& screen, int cursor_column, int cursor_row) const override;
    Keyboard& keyboard() override { return keys_; }
    void withdraw(const ScreenMemory& screen, int cursor_column, int cursor_row) override;
    // Keys typed on a terminal the door reads but does not draw on: they
    // come before the watchers' keys, and the wait wakes on them too.
    void take_local_keys(Keyboard& keys, RawKeySource& source) {
        local_keys_ = &keys;
        local_source_ = &source;
    }

    int watcher_count() const;

private:
    struct Watcher {
        int fd = -1;
        std::uint8_t greeting_got = 0;
        std::uint8_t half_key = 0;
        bool have_half_key = false;
        bool greeted = false;       // the door's greeting has been queued
        bool needs_screen = false;  // a newer screen than it has been given
        std::size_t out_length = 0;
        std::size_t out_sent = 0;
        long long out_since = 0;  // when its unsent bytes were queued
        // Taken when a watcher comes: a door most often has none, and eight
        // buffers in place would cost a page each at every start.
        std::unique_ptr<std::uint8_t[]> out;
    };

    // The watchers' keys as a keyboard; its wait also wakes on the socket.
    class WatcherKeys final : public Keyboard {
    public:
        explicit WatcherKeys(PosixScreenWatch& watch) : watch_(watch) {}
        bool key_waiting() override {
            return (watch_.local_keys_ != nullptr && watch_.local_keys_->key_waiting()) || watch_.key_count_ > 0;
        }
        PcKey read_key() override;
        void wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                            unsigned line_events = WAKE_LINE_INPUT) override;

    private:
        PosixScreenWatch& watch_;
    };

    void accept_watchers();
    void read_keys(Watcher& w);
    void queue_screen(Watcher& w, long long now);
    void send_pending(Watcher& w, long long now);
    void drop(Watcher& w);
    void take_screen(const ScreenMemory& screen, int cursor_column, int cursor_row);
    bool screen_is_new(const ScreenMemory& screen, int cursor_column, int cursor_row) const;

    std::function<long long()> now_ms_;
    int listen_fd_ = -1;
    std::string path_;
    unsigned long long socket_device_ = 0;
    unsigned long long socket_inode_ = 0;
    Watcher watchers_[WATCH_MAX_WATCHERS];
    // The screen as last queued to the watchers.
    std::uint8_t screen_[WATCH_SCREEN_BYTES] = {};
    bool screen_valid_ = false;
    long long last_serve_ = 0;
    bool io_due_ = true;  // a wait saw the sockets readable
    bool accept_blocked_ = false;
    static constexpr int KEY_RING = 64;
    PcKey key_ring_[KEY_RING] = {};
    int key_first_ = 0;
    int key_count_ = 0;
    WatcherKeys keys_{*this};
    Keyboard* local_keys_ = nullptr;
    RawKeySource* local_source_ = nullptr;
};

// The platform's watch: published only while the platform has no sysop
// terminal; from then on the watchers' keys are the local keys. True when
// published.
bool screen_watch_start(Platform& platform, const std::string& socket_path);
// Serves the watchers with the console's screen; called with every sysop
// terminal refresh.
void screen_watch_serve(Platform& platform);
// When the watch next needs serving, in ms from now; -1 when it does not
// (or nothing is published).
int screen_watch_due_ms(const Platform& platform);
void screen_watch_stop(Platform& platform);

}  // namespace tamix::platform
