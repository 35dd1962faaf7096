// Display files: a prepared screen kept in one variant per terminal type
// (.RIP, .AVT, .ANS, .ASC), found in the language's text directory, the
// program directory, the current directory or the BBS's display directory,
// and written through the door text device so that its codes take effect.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamix {

struct DoorSession;

// What display_file reports besides a stop key.
inline constexpr std::uint8_t DISPLAY_SHOWN = 0;
inline constexpr std::uint8_t DISPLAY_NOT_FOUND = 1;
inline constexpr std::uint8_t DISPLAY_STOPPED_AT_MORE = 2;

// Shows the display file `name` (a base name, or a name with a directory or
// suffix, which is opened as it is). With a non-empty stop_set, a key of it
// ends the display and is the result; with paging, every full screen waits
// at the more prompt (prompt 68: continue, stop, non-stop). A screen length
// of 0 pages nothing. Called from inside another display (^K !), the display
// is nested: it leaves the stop keys and the input of the outer one alone.
// Result: DISPLAY_SHOWN, DISPLAY_NOT_FOUND, DISPLAY_STOPPED_AT_MORE or the
// stop key.
std::uint8_t display_file(DoorSession& session, std::string_view name, std::string_view stop_set, bool paging);

}  // namespace tamix
