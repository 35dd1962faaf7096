#include "console/console_state.h"

#include "console/console_session.h"
#include "console/multi_node_files.h"

namespace tamix {

// Hands back the earlier state so that freezes can nest: an inner call on a frozen clock gets
// true, and passing that to thaw_session_clock keeps it frozen for the outer one.
bool freeze_session_clock(ConsoleSession& session) {
    const bool was_frozen = session.console.time_frozen;
    session.console.time_frozen = true;
    return was_frozen;
}

void thaw_session_clock(ConsoleSession& session, bool was_frozen) { session.console.time_frozen = was_frozen; }

void restart_idle_count(ConsoleSession& session) {
    session.console.idle_ticks = 0;
    session.console.idle_mark = 0;
}

void take_current_minute(ConsoleSession& session) { session.console.minute_ticks = TICKS_PER_MINUTE; }

void lock_status_line(ConsoleSession& session) { session.console.status_locked = true; }

void unlock_status_line(ConsoleSession& session) { session.console.status_locked = false; }

// Replaces both hooks at once, so a caller changing one must pass the other again.
void set_time_hooks(ConsoleSession& session, TimeHook time_hook, IdleHook idle_hook) {
    session.console.time_hook = time_hook;
    session.console.idle_hook = idle_hook;
}

void set_node_number(ConsoleSession& session, std::uint8_t node_number) { session.console.node_number = node_number; }

void set_system_directory(ConsoleSession& session, const Text& directory) {
    session.console.system_directory = directory;
}

void set_log_file(ConsoleSession& session, const Text& path) { session.console.log_file = path; }

// A scan code outside 0 to HOT_KEY_SLOTS - 1 is dropped silently, keeping the write inside the
// table.
void set_hot_key(ConsoleSession& session, int scan_code, HotKeyProc procedure) {
    if (scan_code >= 0 && scan_code < HOT_KEY_SLOTS) session.console.hot_key_table[scan_code] = procedure;
}

void mark_exiting(ConsoleSession& session) { session.console.exiting = true; }

void detect_share(ConsoleSession& session) { session.console.share_present = share_present_test(session); }

}  // namespace tamix
