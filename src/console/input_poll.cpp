#include "console/input_poll.h"

#include <algorithm>

#include "console/bbs_log.h"
#include "console/caller_keys.h"
#include "console/console_session.h"
#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "platform/clock.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_publisher.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "terminal/door_device.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

using platform::TICK_MS;
constexpr std::uint16_t IDLE_MINUTES_WARNING = 3;
constexpr std::uint16_t IDLE_MINUTES_DISCONNECT = 4;
constexpr std::uint16_t TIME_LEFT_WRAPPED = 60000;
constexpr long long LINE_STALL_LIMIT_MS = IDLE_MINUTES_DISCONNECT * 60 * 1000LL;

bool contains(std::string_view set, std::uint8_t key) {
    // A plain loop: the sets are a few keys long, and this runs for every key.
    for (const char k : set)
        if (k == static_cast<char>(key)) return true;
    return false;
}

// The terminal's upward calls: the console's session behind each terminal one.
void install_terminal_hooks(ConsoleSession& session) {
    TerminalHooks hooks;
    hooks.after_device_io = [](TerminalSession& s) { poll_input(console_session(s)); };
    hooks.read_key = [](TerminalSession& s) { return read_key(console_session(s)); };
    hooks.check_stop_key = [](TerminalSession& s) { return check_stop_key(console_session(s)); };
    hooks.after_clear = [](TerminalSession& s) { show_node_messages(console_session(s)); };
    hooks.redraw_status_page = [](TerminalSession& s, std::uint8_t page) {
        show_status_page(console_session(s), static_cast<std::uint8_t>(page + STATUS_PAGE_REDRAW));
    };
    set_terminal_hooks(session.terminal, hooks);
}

bool remote_line(const ConsoleSession& session) { return fossil_remote(session.serial, session.platform); }

void run_hot_key(ConsoleSession& session, HotKeyProc procedure) {
    ConsoleState& c = session.console;
    c.hot_keys_enabled = false;
    const Text saved_stop_keys = session.terminal.stop_keys;
    clear_stop_keys(session.terminal);
    procedure(session);
    arm_stop_keys(session.terminal, saved_stop_keys);
    c.hot_keys_enabled = true;
}

void take_local_extended_key(ConsoleSession& session, std::uint8_t scan) {
    ConsoleState& c = session.console;
    const bool page_key = scan >= platform::scan::F1 && scan <= platform::scan::F10;
    const bool status_key = (scan >= platform::scan::F1 && scan <= platform::scan::F7) || scan == platform::scan::F10;
    if (!status_key) {
        const HotKeyProc procedure = scan < HOT_KEY_SLOTS ? c.hot_key_table[scan] : nullptr;
        if (procedure != nullptr && c.hot_keys_enabled) {
            run_hot_key(session, procedure);
        } else if (scan != platform::scan::F8 && scan != platform::scan::F9) {  // without a hot key they are dropped
            c.local_keys += '\0';
            c.local_keys += static_cast<char>(scan);
        }
    }
    if (page_key && !c.status_locked)
        show_status_page(session, static_cast<std::uint8_t>(scan - platform::scan::F1 + 1 + STATUS_PAGE_REDRAW));
}

void take_local_key(ConsoleSession& session) {
    const platform::PcKey key = session.platform.keyboard->read_key();
    if (key.extended()) {
        take_local_extended_key(session, key.scan);
    } else if (!pause_key_taken(session, key.ch)) {
        session.console.local_keys += static_cast<char>(key.ch);
    }
}

// A termination signal ends the session like any other ending; a hang-up of
// a remote caller's line is a lost carrier.
void check_termination_signal(ConsoleSession& session) {
    const int signal = platform::pending_termination_signal();
    if (signal == 0) return;
    platform::clear_termination_signal();
    if (platform::is_hangup_signal(signal) && !session.serial.local_session) write_log(session, "Carrier lost.");
    platform::end_program(0);
}

void wait_plain(ConsoleSession& session, int ms) {
    platform::sysop_terminal_refresh(session.platform);
    if (session.platform.keyboard != nullptr) {
        session.platform.keyboard->wait_for_input(-1, ms, false);
    } else {
        platform::wait_for_descriptor(-1, ms);
    }
}

}  // namespace

void init_input_poll(ConsoleSession& session) {
    ConsoleState& c = session.console;
    // Only the keyboard, time and inactivity parts start afresh (the stop
    // keys among them); the node's part stays.
    static_cast<ConsoleKeys&>(c) = ConsoleKeys{};
    static_cast<SessionClock&>(c) = SessionClock{};
    static_cast<HotKeyTable&>(c) = HotKeyTable{};
    static_cast<StatusLineState&>(c) = StatusLineState{};
    c.hot_keys_enabled = true;
    c.idle_counting = true;
    c.time_frozen = false;
    clear_stop_keys(session.terminal);
    install_terminal_hooks(session);
}

namespace {

// The poll; `watch_idle`: with the inactivity check. A send waiting for the
// line leaves it out: the line's own silence decides then.
bool poll_round(ConsoleSession& session, bool watch_idle) {
    // What the poll writes or starts (the sysop's hot keys, the door's
    // notices) is the door's own text, also while a node message waits.
    const TrustedText door_text(session);
    ConsoleState& c = session.console;
    platform::Keyboard* keyboard = session.platform.keyboard;
    platform::sysop_terminal_draw_changes(session.platform);
    if (!session.terminal.session_started || session.console.exiting) {
        // Before the session, and while the exit handler runs, nothing is
        // watched: the poll only tells whether a key is waiting.
        if (session.console.exiting) count_ticks(session);
        return keyboard != nullptr && keyboard->key_waiting();
    }

    session_tick(session);

    if (keyboard != nullptr && c.local_keys.size() < KEY_BUFFER_FILL_LIMIT && keyboard->key_waiting()) {
        take_local_key(session);
    }
    // The tick's look at the carrier has just read the line: what it brought
    // is at hand without another look.
    if (!session.serial.local_session && c.remote_keys.size() < KEY_BUFFER_FILL_LIMIT &&
        !fossil_received(session.serial, session.platform).empty()) {
        take_caller_keys(session);
    }

    bool result = false;
    if (!c.local_keys.empty() || !c.remote_keys.empty()) {
        result = true;
        c.idle_ticks = 0;
        c.idle_mark = 0;
    }

    if (watch_idle && static_cast<std::uint16_t>(c.idle_ticks - c.idle_mark) > TICKS_PER_MINUTE) {
        c.idle_mark = c.idle_ticks;
        if (call_hook(c.idle_hook, session, static_cast<std::uint16_t>(c.idle_ticks / TICKS_PER_MINUTE))) {
            write_log(session, "Keyboard inactivity timeout. User disconnected.");
            fossil_lower_dtr(session.serial, session.platform);
            platform::end_program(0);
        }
    }
    return result;
}

}  // namespace

bool poll_input(ConsoleSession& session) { return poll_round(session, true); }

std::uint8_t read_key(ConsoleSession& session) {
    ConsoleState& c = session.console;
    if (!session.terminal.session_started) {
        if (c.local_scan_pending != 0) {
            const std::uint8_t scan = c.local_scan_pending;
            c.local_scan_pending = 0;
            return scan;
        }
        platform::Keyboard* keyboard = session.platform.keyboard;
        while (keyboard == nullptr || !keyboard->key_waiting()) {
            platform::sysop_terminal_refresh(session.platform);
            if (keyboard == nullptr) {
                platform::wait_for_descriptor(-1, TICK_MS);
            } else {
                keyboard->wait_for_input(-1, TICK_MS, true);
            }
        }
        const platform::PcKey key = keyboard->read_key();
        if (key.extended()) c.local_scan_pending = key.scan;
        return key.ch;
    }

    // Keys already in a buffer are handed out without a poll round: the
    // round comes when the buffers are empty (at most 255 keys later), and
    // after every write. Ticks missed meanwhile are counted then.
    if (c.local_keys.empty() && c.remote_keys.empty()) {
        while (!poll_input(session)) release_time_slice(session);
    }

    std::uint8_t key = 0;
    if ((c.remote_pair_pending && !c.remote_keys.empty()) || c.local_keys.empty()) {
        c.remote_pair_pending = false;
        key = static_cast<std::uint8_t>(c.remote_keys.take_front());
        if (key == 0 && !c.remote_keys.empty()) c.remote_pair_pending = true;
        c.last_key_local = false;
    } else {
        key = static_cast<std::uint8_t>(c.local_keys.take_front());
        c.last_key_local = true;
    }
    return key;
}

void flush_input(ConsoleSession& session) {
    while (poll_input(session)) read_key(session);
}

std::uint8_t read_key_from(ConsoleSession& session, std::string_view set) {
    for (;;) {
        const std::uint8_t key = read_key(session);
        if (key == 0) read_key(session);
        if (contains(set, key)) return key;
    }
}

bool pause_key_taken(ConsoleSession& session, std::uint8_t key) {
    ConsoleState& c = session.console;
    if (!contains(c.pause_keys, key)) return false;
    const Text saved = c.pause_keys;
    c.pause_keys.clear();
    while (read_key(session) == 0) {}
    c.pause_keys = saved;
    return true;
}

void unread_key(ConsoleSession& session, std::uint8_t key) {
    ConsoleState& c = session.console;
    KeyBuffer& buffer = c.last_key_local ? c.local_keys : c.remote_keys;
    KeyBuffer front;
    front += static_cast<char>(key);
    front += buffer.view();
    buffer = front;
}

void set_stop_keys(ConsoleSession& session, std::string_view set) {
    arm_stop_keys(session.terminal, set);
    if (!session.serial.local_session) fossil_wait_drained(session.serial, session.platform);
}

bool check_stop_key(ConsoleSession& session) {
    if (session.terminal.stop_keys.empty()) return poll_input(session);
    if (output_stopped(session.terminal)) return true;
    if (!poll_input(session)) return false;
    const std::uint8_t key = read_key(session);
    if (key == 0) {
        read_key(session);
        return false;
    }
    if (!contains(session.terminal.stop_keys, key)) return false;
    unread_key(session, key);
    return true;
}

std::uint8_t wait_stop_key(ConsoleSession& session) {
    while (!check_stop_key(session)) release_time_slice(session);
    const std::uint8_t key = read_key(session);
    if (!session.serial.local_session)
        fossil_purge_output(session.serial, session.platform,
                            session.system_config.modem.get(modem::modem_send_break) != 0);
    clear_stop_keys(session.terminal);
    return key;
}

void count_ticks(ConsoleSession& session) {
    ConsoleState& c = session.console;
    const auto t = static_cast<std::int32_t>(session.platform.clock->bios_ticks());
    if (t > c.last_tick && c.last_tick > 0) {
        const auto d = static_cast<std::uint16_t>(t - c.last_tick);
        if (c.idle_counting) c.idle_ticks = static_cast<std::uint16_t>(c.idle_ticks + d);
        if (!c.time_frozen) c.minute_ticks = static_cast<std::uint16_t>(c.minute_ticks + d);
    }
    c.last_tick = t;
}

void session_tick(ConsoleSession& session) {
    ConsoleState& c = session.console;
    if (session.console.exiting) {
        count_ticks(session);
        return;
    }
    check_termination_signal(session);
    count_ticks(session);

    // The line is watched only once the port is open: start-up polls (the
    // language fall-back waits) before there is any line to lose.
    // A line that has taken nothing for as long as the inactivity limit is
    // as good as lost: the caller stopped reading.
    if (!session.serial.local_session && fossil_port_open(session.serial) &&
        (!fossil_carrier(session.serial, session.platform) ||
         fossil_output_stalled_ms(session.serial, session.platform) >= LINE_STALL_LIMIT_MS)) {
        write_log(session, "Carrier lost.");
        platform::end_program(0);
    }

    ExitInfoRecord& r = session.exitinfo;
    while (c.minute_ticks >= TICKS_PER_MINUTE) {
        c.minute_ticks = static_cast<std::uint16_t>(c.minute_ticks - TICKS_PER_MINUTE);
        const auto time_left = static_cast<std::uint16_t>(r.get(exitinfo::time_left) - 1);
        r.set(exitinfo::time_left, time_left);
        r.set(exitinfo::elapsed_today, static_cast<std::int16_t>(r.get(exitinfo::elapsed_today) + 1));
        call_hook(c.time_hook, session, time_left);
        show_status_page(session, static_cast<std::uint8_t>(r.get(exitinfo::status_page) + 10));
        if (time_left == 0 || time_left > TIME_LEFT_WRAPPED) platform::end_program(0);
    }

    const std::uint8_t page = r.get(exitinfo::status_page);
    if (page == 1) {
        refresh_page1_clock(session);
    } else if (page == 4) {
        refresh_page4_clock(session, c.last_tick);
    }
}

void adjust_time(ConsoleSession& session, std::int16_t minutes) {
    ExitInfoRecord& r = session.exitinfo;
    int n = minutes;
    while (n != 0) {
        const int step = n < 0 ? -1 : 1;
        r.set(exitinfo::elapsed_today, static_cast<std::int16_t>(r.get(exitinfo::elapsed_today) - step));
        r.set(exitinfo::time_left, static_cast<std::uint16_t>(r.get(exitinfo::time_left) + step));
        n -= step;
        session_tick(session);
    }
}

namespace {

// The longest sleep of a wait: a door that waits for nothing wakes at most
// twice a second.
constexpr int LONGEST_SLEEP_MS = 500;

int ticks_to_ms(std::int32_t ticks) {
    return static_cast<int>((static_cast<long long>(ticks) * platform::TICK_US + 999) / 1000);
}

// How long a wait may sleep: until the next thing due (the minute tick,
// the inactivity check, the clock of status page 4), never longer than
// LONGEST_SLEEP_MS, and at the watchers' next frame when they lack the
// latest screen. Output still leaving for the line and a session not yet
// started keep the one-tick sleep.
int sleep_ms(ConsoleSession& session) {
    const ConsoleState& c = session.console;
    if (!session.terminal.session_started || c.exiting) return TICK_MS;
    if (remote_line(session) &&
        (fossil_status(session.serial, session.platform) & platform::FOSSIL_TRANSMIT_EMPTY) == 0)
        return TICK_MS;
    std::int32_t due = LONGEST_SLEEP_MS / TICK_MS + 1;
    if (!c.time_frozen) due = std::min<std::int32_t>(due, TICKS_PER_MINUTE - c.minute_ticks);
    if (c.idle_counting)
        due =
            std::min<std::int32_t>(due, TICKS_PER_MINUTE + 1 - static_cast<std::uint16_t>(c.idle_ticks - c.idle_mark));
    if (session.exitinfo.get(exitinfo::status_page) == 4)
        due = std::min<std::int32_t>(due, c.clock_mark + TICKS_PER_MINUTE + 1 - c.last_tick);
    int ms = ticks_to_ms(due);
    // The watchers' next frame, or a screen one has not taken yet.
    const int watch_due = platform::screen_watch_due_ms(session.platform);
    if (watch_due >= 0) ms = std::min(ms, watch_due);
    return std::clamp(ms, 1, LONGEST_SLEEP_MS);
}

}  // namespace

void wait_ms(ConsoleSession& session, std::uint16_t ms) {
    if (!session.terminal.session_started) {
        wait_plain(session, ms);
        return;
    }
    // Rounded to the nearest 55 ms tick. The tick count restarts at midnight;
    // a count below the start ends the wait, so no wait outlasts midnight.
    const std::uint32_t ticks = (static_cast<std::uint32_t>(ms) + 27) / TICK_MS;
    const std::uint32_t start = session.platform.clock->bios_ticks();
    const std::uint32_t target = start + ticks;
    for (;;) {
        const std::uint32_t now = session.platform.clock->bios_ticks();
        if (now >= target || now < start) return;
        poll_input(session);
        // A delay sleeps tick by tick: it ends on its tick, and at midnight.
        sleep_until_due(session, TICK_MS);
    }
}

void beep_on(ConsoleSession& session, std::uint16_t hertz) {
    if (session.platform.tone == nullptr) return;
    if (session.terminal.session_started && !paging_available(session)) return;
    session.platform.tone->start(hertz);
}

void beep_off(ConsoleSession& session) {
    if (session.platform.tone != nullptr) session.platform.tone->stop();
}

void release_time_slice(ConsoleSession& session) { sleep_until_due(session, LONGEST_SLEEP_MS); }

void sleep_until_due(ConsoleSession& session, int longest_ms) {
    // There is no multitasker to hand the slice to; the door shares the
    // machine by sleeping until something it watches happens, or until the
    // next thing due.
    const ConsoleState& c = session.console;
    const bool remote = remote_line(session);
    const bool line = remote && c.remote_keys.size() < KEY_BUFFER_FILL_LIMIT;
    const bool keys = c.local_keys.size() < KEY_BUFFER_FILL_LIMIT;
    platform::sysop_terminal_refresh(session.platform);
    // What the door wrote goes to the line before it sleeps; what the line
    // cannot take yet goes out as soon as it has room.
    const bool room = remote && fossil_flush_before_wait(session.serial, session.platform);
    const int timeout_ms = std::min(sleep_ms(session), std::max(longest_ms, 1));
    const unsigned events = (line ? platform::WAKE_LINE_INPUT : 0u) | (room ? platform::WAKE_LINE_ROOM : 0u);
    if (session.platform.keyboard != nullptr) {
        const int fd = events != 0 ? fossil_line_descriptor(session.serial, session.platform) : -1;
        session.platform.keyboard->wait_for_input(fd, timeout_ms, keys, events);
    } else if (line) {
        // The driver's own wait writes pending output whenever the line has room.
        fossil_wait_line(session.serial, session.platform, platform::LINE_INPUT, timeout_ms);
    } else if (room) {
        fossil_wait_line(session.serial, session.platform, 0, timeout_ms);
    } else {
        platform::wait_for_descriptor(-1, timeout_ms);
    }
}

void serve_line_wait(ConsoleSession& session) {
    poll_round(session, false);
    sleep_until_due(session, TICK_MS);
}

void default_time_hook(ConsoleSession& session, std::uint16_t minutes_left) {
    if (minutes_left >= 1 && minutes_left <= 3) {
        Text line = get_prompt(session.text, 65);
        line += ' ';
        line += long_to_text(minutes_left).view();
        line += ' ';
        line += get_prompt(session.text, 40).view();
        line += "!\a";
        platform::stream_write_line(session.output, line);
    } else if (minutes_left == 0) {
        platform::stream_write_line(session.output, get_prompt(session.text, 64));
        fossil_wait_drained(session.serial, session.platform);
    }
}

bool default_idle_hook(ConsoleSession& session, std::uint16_t idle_minutes) {
    if (idle_minutes == IDLE_MINUTES_WARNING) {
        platform::stream_write_line(session.output, get_prompt(session.text, 67) + "\a");
        return false;
    }
    if (idle_minutes == IDLE_MINUTES_DISCONNECT) {
        platform::stream_write_line(session.output, get_prompt(session.text, 66) + "\a");
        fossil_wait_drained(session.serial, session.platform);
        return true;
    }
    return false;
}

}  // namespace tamix
