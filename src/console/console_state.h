// Session-wide state owned by the sysop console subsystem.
#pragma once

#include <cstdint>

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

struct ConsoleState {
    // keyboard, time and inactivity
    Text local_keys;
    Text remote_keys;
    bool last_key_local = false;
    bool remote_pair_pending = false;
    Text pause_keys;
    std::uint16_t idle_ticks = 0;
    std::uint16_t idle_mark = 0;
    std::uint16_t minute_ticks = 0;
    std::int32_t last_tick = 0;
    bool idle_counting = false;
    bool time_frozen = false;
    bool hot_keys_enabled = false;
    bool status_locked = false;
    HotKeyProc hot_key_table[HOT_KEY_SLOTS] = {};
    TimeHook time_hook = nullptr;
    IdleHook idle_hook = nullptr;
    CallerKeyState caller_keys;
    // The scan code of an extended key read from the keyboard before the
    // session started, handed out by the next read_key; 0 when none.
    std::uint8_t local_scan_pending = 0;

    // status clock
    std::uint16_t shown_time = 0;
    bool shown_chat = false;
    std::int32_t clock_mark = 0;

    // the node: its number and the BBS system directory, set at start-up
    std::uint8_t node_number = 1;
    CountedString<255> system_directory;
    // set while the exit handler runs
    bool exiting = false;

    // multi-node files
    bool share_present = false;
    std::uint8_t last_lock_error = 0;
    bool showing_node_messages = false;
};

}  // namespace tamix
