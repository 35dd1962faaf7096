// The central input poll: both key buffers, the timer ticks turned into
// session minutes, the carrier and inactivity watch, hot keys and status-page
// keys, and the waits built on top of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamix {

struct DoorSession;

// Program initialisation of the console state: every hot-key slot emptied,
// hot keys and idle counting on, time not frozen, counters and buffers empty.
void init_input_poll(DoorSession& session);

// One pass over timer, carrier, local keyboard and caller's line; true when
// a key waits in either buffer. Before the session starts: whether a local
// key is waiting, nothing else.
bool poll_input(DoorSession& session);
// Waits for a key and takes it; an extended key is 0, then its scan code.
std::uint8_t read_key(DoorSession& session);
// Takes and drops keys while poll_input reports one.
void flush_input(DoorSession& session);
// Reads keys until one is in the set (exact bytes); an extended key counts as
// 0 and its scan code is dropped.
std::uint8_t read_key_from(DoorSession& session, std::string_view set);
// The pause-key test: a key in pause_keys holds everything until the next
// key, which is consumed with it. True when the key was taken as a pause.
bool pause_key_taken(DoorSession& session, std::uint8_t key);
// Puts a key back at the front of the buffer the last key came from, so the
// next read_key takes it again.
void unread_key(DoorSession& session, std::uint8_t key);

void set_stop_keys(DoorSession& session, std::string_view set);
bool check_stop_key(DoorSession& session);
std::uint8_t wait_stop_key(DoorSession& session);

// Tick accounting, carrier watch, minute accounting, status clock.
void session_tick(DoorSession& session);
void count_ticks(DoorSession& session);
// Moves minutes between time_left and elapsed_today, one tick per minute.
void adjust_time(DoorSession& session, std::int16_t minutes);
// Waits about ms milliseconds (rounded to 55 ms ticks) while polling.
void wait_ms(DoorSession& session, std::uint16_t ms);

void beep_on(DoorSession& session, std::uint16_t hertz);
void beep_off(DoorSession& session);
// Sleeps until a local key or a byte from the caller arrives, or one tick
// passes.
void release_time_slice(DoorSession& session);

void default_time_hook(DoorSession& session, std::uint16_t minutes_left);
bool default_idle_hook(DoorSession& session, std::uint16_t idle_minutes);

}  // namespace tamix
