// The central input poll: both key buffers, the timer ticks turned into
// session minutes, the carrier and inactivity watch, hot keys and status-page
// keys, and the waits built on top of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamix {

struct ConsoleSession;

// Program initialisation of the console state: every hot-key slot emptied,
// hot keys and idle counting on, time not frozen, counters and buffers empty.
void init_input_poll(ConsoleSession& session);

// One pass over timer, carrier, local keyboard and caller's line; true when
// a key waits in either buffer. Before the session starts: whether a local
// key is waiting, nothing else.
bool poll_input(ConsoleSession& session);
// Waits for a key and takes it; an extended key is 0, then its scan code.
std::uint8_t read_key(ConsoleSession& session);
// Takes and drops keys while poll_input reports one.
void flush_input(ConsoleSession& session);
// Reads keys until one is in the set (exact bytes); an extended key counts as
// 0 and its scan code is dropped.
std::uint8_t read_key_from(ConsoleSession& session, std::string_view set);
// The pause-key test: a key in pause_keys holds everything until the next
// key, which is consumed with it. True when the key was taken as a pause.
bool pause_key_taken(ConsoleSession& session, std::uint8_t key);
// Puts a key back at the front of the buffer the last key came from, so the
// next read_key takes it again.
void unread_key(ConsoleSession& session, std::uint8_t key);

void set_stop_keys(ConsoleSession& session, std::string_view set);
bool check_stop_key(ConsoleSession& session);
std::uint8_t wait_stop_key(ConsoleSession& session);

// Tick accounting, carrier watch, minute accounting, status clock.
void session_tick(ConsoleSession& session);
void count_ticks(ConsoleSession& session);
// Moves minutes between time_left and elapsed_today, one tick per minute.
void adjust_time(ConsoleSession& session, std::int16_t minutes);
// Waits about ms milliseconds (rounded to 55 ms ticks) while polling.
void wait_ms(ConsoleSession& session, std::uint16_t ms);

void beep_on(ConsoleSession& session, std::uint16_t hertz);
void beep_off(ConsoleSession& session);
// Sleeps until a local key or a byte from the caller arrives, or the next
// thing due.
void release_time_slice(ConsoleSession& session);
// The same sleep, but at most longest_ms. The sleep of a wait ends at the
// next thing due (minute, inactivity check, status clock) and at most half
// a second later; one tick while output is still leaving for the line.
void sleep_until_due(ConsoleSession& session, int longest_ms);

// One round while a send waits for a line that takes nothing: the poll
// (time, carrier, signals, the sysop's keys and hot keys, the caller's
// keys), then a sleep, the sysop's screen and the watchers served first,
// that ends when the line has room, a key comes or a tick passes.
void serve_line_wait(ConsoleSession& session);

void default_time_hook(ConsoleSession& session, std::uint16_t minutes_left);
bool default_idle_hook(ConsoleSession& session, std::uint16_t idle_minutes);

}  // namespace tamix
