// Session-wide state owned by the sysop console subsystem.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "text/counted_string.h"

namespace tamix {

struct ConsoleSession;

// One minute of session time in timer ticks.
inline constexpr std::uint16_t TICKS_PER_MINUTE = 1092;
// Hot keys have slots for scan codes 0..150; a higher scan code has none.
inline constexpr int HOT_KEY_SLOTS = 151;
// A key buffer is filled only while it holds fewer bytes than this, so the
// longest append (4 bytes: ESC [ and an extended key) always fits.
inline constexpr std::size_t KEY_BUFFER_FILL_LIMIT = 250;

// A key buffer: a text of at most 255 bytes taken from the front. Taking a
// key moves the front instead of copying what is left, so handing out a
// buffer full of keys costs one step a key.
class KeyBuffer {
public:
    static constexpr std::size_t capacity = 255;

    KeyBuffer() = default;
    KeyBuffer(std::string_view text) { assign(text); }  // NOLINT: implicit, as a text
    KeyBuffer& operator=(std::string_view text) {
        assign(text);
        return *this;
    }

    std::size_t size() const { return end_ - start_; }
    bool empty() const { return end_ == start_; }
    std::string_view view() const { return {chars_ + start_, size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT: implicit, as a text
    char operator[](std::size_t i) const { return chars_[start_ + i]; }

    void clear() { start_ = end_ = 0; }
    // Takes the first byte; call only when not empty.
    char take_front() {
        const char ch = chars_[start_++];
        if (start_ == end_) clear();
        return ch;
    }
    // Appends as much as fits in the capacity; the rest is cut.
    KeyBuffer& operator+=(std::string_view text) {
        if (end_ + text.size() > capacity && start_ > 0) {
            std::memmove(chars_, chars_ + start_, size());
            end_ -= start_;
            start_ = 0;
        }
        const std::size_t n = std::min(text.size(), capacity - end_);
        std::memcpy(chars_ + end_, text.data(), n);
        end_ += n;
        return *this;
    }
    KeyBuffer& operator+=(char ch) { return *this += std::string_view(&ch, 1); }

    friend bool operator==(const KeyBuffer& a, std::string_view b) { return a.view() == b; }

private:
    void assign(std::string_view text) {
        clear();
        *this += text;
    }
    std::size_t start_ = 0;  // the keys are chars_[start_, end_)
    std::size_t end_ = 0;
    char chars_[capacity] = {};
};

using HotKeyProc = void (*)(ConsoleSession&);
using TimeHook = void (*)(ConsoleSession&, std::uint16_t minutes_left);
using IdleHook = bool (*)(ConsoleSession&, std::uint16_t idle_minutes);

// Where the caller-key translator stands between two bytes from the line.
enum class CallerKeyStep : std::uint8_t {
    ground,             // no sequence started
    after_nul,          // a 0 came: the next byte is a scan code
    after_esc,          // ESC came: "[" may follow within about 100 ms
    after_esc_bracket,  // ESC [ came: the third byte decides
};

struct CallerKeyState {
    CallerKeyStep step = CallerKeyStep::ground;
};

// The console's state in parts named for their jobs. Other layers read
// the fields; they change them only through the verbs below.

// The two key buffers and what the readers keep between keys.
struct ConsoleKeys {
    KeyBuffer local_keys;
    KeyBuffer remote_keys;
    bool last_key_local = false;
    bool remote_pair_pending = false;
    Text pause_keys;
    CallerKeyState caller_keys;
    // The scan code of an extended key read from the keyboard before the
    // session started, handed out by the next read_key; 0 when none.
    std::uint8_t local_scan_pending = 0;
};

// Ticks turned into session minutes, and the inactivity count.
struct SessionClock {
    std::uint16_t idle_ticks = 0;
    std::uint16_t idle_mark = 0;
    std::uint16_t minute_ticks = 0;
    std::int32_t last_tick = 0;
    bool idle_counting = false;
    bool time_frozen = false;
    TimeHook time_hook = nullptr;
    IdleHook idle_hook = nullptr;
};

// The sysop's hot keys, by scan code.
struct HotKeyTable {
    bool hot_keys_enabled = false;
    HotKeyProc hot_key_table[HOT_KEY_SLOTS] = {};
};

// The status line's lock and its clock.
struct StatusLineState {
    bool status_locked = false;
    std::uint16_t shown_time = 0;
    bool shown_chat = false;
    std::int32_t clock_mark = 0;
};

// The node: its number and the BBS system directory (set at start-up), its
// files, and whether the exit handler runs.
struct NodeState {
    std::uint8_t node_number = 1;
    CountedString<255> system_directory;
    // The BBS log named as it is; empty: CONFIG.RA's log file.
    CountedString<255> log_file;
    bool exiting = false;
    bool share_present = false;
    std::uint8_t last_lock_error = 0;
    bool showing_node_messages = false;
    // The node message file once the door has started showing it, with the
    // size read of it so far: deleted after the display or, cut short, at
    // the door's end, but only while its name still stands for that file.
    std::optional<platform::FileIdentity> node_messages_read;
};

struct ConsoleState : ConsoleKeys, SessionClock, HotKeyTable, StatusLineState, NodeState {};

// ---- the verbs other layers change the console's state with ----------------

// Stops the session clock: ticks that pass from now on count neither as
// session minutes nor as inactivity. Returns whether it was stopped already,
// for thaw_session_clock.
bool freeze_session_clock(ConsoleSession& session);
// Undoes the matching freeze: the clock runs again unless it was stopped
// before it.
void thaw_session_clock(ConsoleSession& session, bool was_frozen);
// The caller counts as active from now on.
void restart_idle_count(ConsoleSession& session);
// The part of a minute counted so far is dropped: the next tick takes a
// whole minute.
void take_current_minute(ConsoleSession& session);
// While locked, the status-line page stays as it is whatever the sysop's keys.
void lock_status_line(ConsoleSession& session);
void unlock_status_line(ConsoleSession& session);
// What the poll calls at every minute and after idle minutes.
void set_time_hooks(ConsoleSession& session, TimeHook time_hook, IdleHook idle_hook);
void set_node_number(ConsoleSession& session, std::uint8_t node_number);
void set_system_directory(ConsoleSession& session, const Text& directory);
// The BBS log goes to this file, named exactly so, instead of the one
// CONFIG.RA names (a door started without CONFIG.RA); empty: CONFIG.RA's.
void set_log_file(ConsoleSession& session, const Text& path);
// The procedure the hot key with that scan code runs (nullptr: none); a
// scan code beyond the table has none.
void set_hot_key(ConsoleSession& session, int scan_code, HotKeyProc procedure);
// The exit handler runs from now on.
void mark_exiting(ConsoleSession& session);
// Tests once whether byte-range locks work on the node's files and keeps
// the answer.
void detect_share(ConsoleSession& session);

}  // namespace tamix
