#include "session/hot_keys.h"

#include <random>
#include <string_view>

#include "console/bbs_log.h"
#include "console/input_poll.h"
#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "platform/local/keyboard.h"
#include "platform/local/sysop_terminal.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/display_file.h"
#include "session/door_session.h"
#include "session/dos_shell.h"
#include "session/security_limits.h"
#include "terminal/screen_control.h"
#include "terminal/screen_region.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

constexpr std::uint8_t KEY_BACKSPACE = 8;
constexpr std::uint8_t KEY_ENTER = 13;
constexpr std::uint8_t KEY_ESC = 27;
// How long one wait on the sysop's terminal lasts before the door looks
// whether it was told to end.
constexpr int DIRECT_KEY_WAIT_MS = 1000;
// Alt-J on a door without a sysop terminal.
constexpr std::string_view NO_SYSOP_TERMINAL_NOTICE =
    "No sysop terminal on this node: the sysop shell was not started.";

// The local keyboard read directly, not through the poll, one character at a
// time as the PC keyboard gives them: an extended key is 0, then its scan
// code. Waits on the sysop's terminal. Without a keyboard, or when the door
// is told to end meanwhile, the answer is ESC, so the dialogue closes and
// the next poll ends the door.
class DirectKeys {
public:
    explicit DirectKeys(DoorSession& session) : session_(session) {}

    std::uint8_t next() {
        if (scan_ != 0) {
            const std::uint8_t scan = scan_;
            scan_ = 0;
            return scan;
        }
        platform::Keyboard* keyboard = session_.platform.keyboard;
        if (keyboard == nullptr) return KEY_ESC;
        platform::sysop_terminal_refresh(session_.platform);
        while (!keyboard->key_waiting()) {
            if (platform::pending_termination_signal() != 0) return KEY_ESC;
            keyboard->wait_for_input(-1, DIRECT_KEY_WAIT_MS, true);
        }
        const platform::PcKey key = keyboard->read_key();
        if (key.extended()) scan_ = key.scan;
        return key.ch;
    }

private:
    DoorSession& session_;
    std::uint8_t scan_ = 0;
};

// A row of the status area in the status colour, padded to the full width.
void write_status_row(DoorSession& session, int row, std::string_view text) {
    video_write_at(session.platform.screen, status_colour(session), 0, row, pad_right_blank(text, 80));
}

void redraw_status_page(DoorSession& session) {
    show_status_page(session,
                     static_cast<std::uint8_t>(session.exitinfo.get(exitinfo::status_page) + STATUS_PAGE_REDRAW));
}

// The table's slots take the console's view of the session; every session
// the program runs is a door session.
template <void (*Procedure)(DoorSession&)>
void slot(ConsoleSession& session) {
    Procedure(door_session(session));
}

template <int N>
void sysop_command_key(ConsoleSession& session) {
    sysop_command(door_session(session), N);
}

}  // namespace

void install_hot_keys(DoorSession& session) {
    set_hot_key(session, hot_key::ALT_Q, slot<quit_to_bbs>);
    set_hot_key(session, hot_key::ALT_O, slot<paging_options>);
    set_hot_key(session, hot_key::ALT_S, slot<change_security>);
    set_hot_key(session, hot_key::ALT_G, slot<random_characters>);
    set_hot_key(session, hot_key::ALT_H, slot<hang_up>);
    set_hot_key(session, hot_key::ALT_J, slot<sysop_shell>);
    set_hot_key(session, hot_key::ALT_L, slot<lock_out>);
    set_hot_key(session, hot_key::ALT_N, slot<toggle_sysop_next>);
    set_hot_key(session, hot_key::UP, slot<one_minute_more>);
    set_hot_key(session, hot_key::DOWN, slot<one_minute_less>);
    const HotKeyProc commands[10] = {
        sysop_command_key<1>, sysop_command_key<2>, sysop_command_key<3>, sysop_command_key<4>, sysop_command_key<5>,
        sysop_command_key<6>, sysop_command_key<7>, sysop_command_key<8>, sysop_command_key<9>, sysop_command_key<10>};
    for (int n = 0; n < 10; ++n) set_hot_key(session, hot_key::ALT_F1 + n, commands[n]);
    session.session.random_characters.seed(std::random_device{}());
}

namespace {

// A key pressed while the line is behind (a send waits for it, or it will
// not take all that was written) acts at once: what is still unsent is
// dropped instead of waited for.
void purge_if_line_behind(DoorSession& session) {
    if (fossil_waiting_for_line(session.serial) || fossil_flush_before_wait(session.serial, session.platform))
        fossil_purge_output(session.serial, session.platform,
                            session.system_config.modem.get(modem::modem_send_break) != 0);
}

}  // namespace

void quit_to_bbs(DoorSession& session) {
    purge_if_line_behind(session);
    platform::end_program(0);
}

void hang_up(DoorSession& session) {
    if (session.serial.local_session) platform::end_program(0);
    purge_if_line_behind(session);
    // The next poll finds the carrier gone and ends the session from there.
    fossil_lower_dtr(session.serial, session.platform);
}

void one_minute_more(DoorSession& session) {
    adjust_time(session, 1);
    if (!session.console.status_locked) show_status_page(session, 1);
}

void one_minute_less(DoorSession& session) {
    // The part of a minute already counted is dropped: the minute is taken now.
    take_current_minute(session);
    if (!session.console.status_locked) show_status_page(session, 1);
    session_tick(session);
}

void toggle_sysop_next(DoorSession& session) {
    ExitInfoRecord& r = session.exitinfo;
    r.set(exitinfo::sysop_next, !r.get(exitinfo::sysop_next));
    if (!session.console.status_locked) show_status_page(session, 11);
}

void paging_options(DoorSession& session) {
    if (session.console.status_locked) return;
    beep_off(session);
    write_status_row(session, 23, "Paging options: Paging Hours/Off/oN. (H/O/N)");
    write_status_row(session, 24, "");
    DirectKeys keys(session);
    for (;;) {
        const char ch = upcase_char(static_cast<char>(keys.next()));
        if (ch == static_cast<char>(KEY_ESC)) break;
        const std::size_t choice = std::string_view("HON").find(ch);
        if (choice != std::string_view::npos) {
            set_page_status(session, static_cast<std::uint8_t>(choice + 1));
            break;
        }
    }
    redraw_status_page(session);
}

void change_security(DoorSession& session) {
    if (session.console.status_locked) return;
    std::uint32_t value = session.exitinfo.get(exitinfo::security);
    bool first = true;
    write_status_row(session, 24, "");
    DirectKeys keys(session);
    std::uint8_t ch = 0;
    do {
        write_status_row(session, 23,
                         Text("Enter new security: ") + long_to_text(static_cast<std::int32_t>(value)).view() + "_");
        do {
            ch = keys.next();
        } while (ch != KEY_BACKSPACE && ch != KEY_ENTER && ch != KEY_ESC && !(ch >= '0' && ch <= '9'));
        // The first digit typed replaces the old value instead of extending it.
        if (first && ch != KEY_BACKSPACE && ch != KEY_ENTER) value = 0;
        if (ch == KEY_BACKSPACE) {
            value /= 10;
        } else if (ch >= '0' && ch <= '9' && value * 10 + (ch - '0') <= 65535) {
            value = value * 10 + (ch - '0');
        }
        first = false;
    } while (ch != KEY_ENTER && ch != KEY_ESC);
    if (ch == KEY_ENTER) set_security(session, static_cast<std::uint16_t>(value));
    redraw_status_page(session);
}

void lock_out(DoorSession& session) {
    ExitInfoRecord& r = session.exitinfo;
    r.set(exitinfo::security, 0);
    // The caller may hang up, or the door be told to end, while the message
    // goes out; the lock-out is finished all the same. A run-time error is
    // not passed over.
    try {
        if (!session.serial.local_session) {
            fossil_purge_output(session.serial, session.platform,
                                session.system_config.modem.get(modem::modem_send_break) != 0);
        }
        set_stop_keys(session, "");
        platform::stream_write(session.output, "`a255:`a7:");
        clear_screen(session);
        if (display_file(session, "LockOut", "", false) == DISPLAY_NOT_FOUND) {
            platform::stream_write_line(session.output, get_prompt(session.text, 37));
        }
    } catch (const platform::ProgramEnd& end) {
        if (end.runtime_error()) throw;
    }
    write_log(session, "User disconnected after lockout message.");
    fossil_wait_drained(session.serial, session.platform);
    // All minutes left move to the minutes used at once: counted one at a
    // time, a lost carrier or a passing minute could end the door half-way.
    const std::uint16_t left = r.get(exitinfo::time_left);
    r.set(exitinfo::elapsed_today, static_cast<std::int16_t>(r.get(exitinfo::elapsed_today) + left));
    r.set(exitinfo::time_left, 0);
    fossil_lower_dtr(session.serial, session.platform);
    platform::end_program(0);
}

void sysop_shell(DoorSession& session) {
    // Without a terminal of the sysop's own the shell could only get the
    // door's standard input and output, perhaps the caller's line: nothing
    // runs, and the sysop (or a watcher) reads why in the status area.
    if (platform::sysop_terminal_descriptor(session.platform) < 0) {
        write_status_row(session, 23, NO_SYSOP_TERMINAL_NOTICE);
        return;
    }
    platform::stream_write(session.output, session.session.shell_enter_notice);
    ScreenRegion screen = save_screen_region(session, 1, 1, 80, 25);
    show_status_page(session, STATUS_PAGE_OFF);
    session.platform.console->clear_window();
    // The sysop's shell talks to the sysop's terminal, also when the door's
    // own standard input and output are the caller's line.
    run_external(session, session.system_config.config.get(config::shell_swap) != 0 ? "*C*M" : "*C",
                 ProgramTerminal::sysop);
    restore_screen_region(session, screen);
    platform::stream_write(session.output, session.session.shell_return_notice);
}

void sysop_command(DoorSession& session, int n) {
    const Text t = strip_blanks(session.system_config.config.get(config::sysop_macro(n)));
    if (t.empty() || t[0] == '?') return;
    if (t[0] == '#') {
        display_file(session, t.view().substr(1), "sS", true);
        return;
    }
    clear_screen(session);
    platform::stream_write_line(session.output, get_prompt(session.text, 473));
    run_external(session, t);
}

void random_characters(DoorSession& session) {
    std::uniform_int_distribution<int> draw(0, 254);
    auto& generator = session.session.random_characters;
    // Control characters are favoured; those that would start a code of the
    // door's own text language or stop the line are never sent (^X would
    // open a command collection).
    constexpr std::string_view never = "\x01\x06\x0B\x0C\x11\x13\x16\x17\x18\x19\x1A`";
    for (int written = 0; written < 51;) {
        int value = draw(generator);
        for (int again = 0; again < 2 && value > 32; ++again) value = draw(generator);
        const char ch = static_cast<char>(value);
        if (never.find(ch) != std::string_view::npos) continue;
        platform::stream_write(session.output, std::string_view(&ch, 1));
        platform::stream_flush(session.output);
        ++written;
    }
}

}  // namespace tamix
