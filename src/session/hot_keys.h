// The sysop's hot keys: the procedures the input poll runs when the sysop
// presses an Alt or cursor key at the local keyboard. Keys from the caller
// never reach them.
#pragma once

#include <cstdint>

namespace tamix {

struct DoorSession;

// Scan codes of the installed keys.
namespace hot_key {
inline constexpr std::uint8_t ALT_Q = 0x10;
inline constexpr std::uint8_t ALT_O = 0x18;
inline constexpr std::uint8_t ALT_S = 0x1F;
inline constexpr std::uint8_t ALT_G = 0x22;
inline constexpr std::uint8_t ALT_H = 0x23;
inline constexpr std::uint8_t ALT_J = 0x24;
inline constexpr std::uint8_t ALT_L = 0x26;
inline constexpr std::uint8_t ALT_N = 0x31;
inline constexpr std::uint8_t UP = 0x48;
inline constexpr std::uint8_t DOWN = 0x50;
inline constexpr std::uint8_t ALT_F1 = 0x68;  // .. Alt-F10 = 71h
}  // namespace hot_key

// Fills the hot-key slots (the others stay as they are, empty after
// init_input_poll) and seeds the generator of the random characters.
void install_hot_keys(DoorSession& session);

void quit_to_bbs(DoorSession& session);           // Alt-Q
void paging_options(DoorSession& session);        // Alt-O
void change_security(DoorSession& session);       // Alt-S
void random_characters(DoorSession& session);     // Alt-G
void hang_up(DoorSession& session);               // Alt-H
void sysop_shell(DoorSession& session);           // Alt-J
void lock_out(DoorSession& session);              // Alt-L
void toggle_sysop_next(DoorSession& session);     // Alt-N
void one_minute_more(DoorSession& session);       // Up
void one_minute_less(DoorSession& session);       // Down
void sysop_command(DoorSession& session, int n);  // Alt-F1 .. Alt-F10, n = 1..10

}  // namespace tamix
