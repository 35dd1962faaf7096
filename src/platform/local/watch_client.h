// The watcher's side of a published screen (platform/local/watch_publisher.h): the
// door's screen drawn on this terminal exactly as the door's own sysop
// terminal draws it, and the keys typed here sent to the door as its local
// keys, decoded as the sysop terminal decodes them.
#pragma once

#include <cstdint>
#include <string>

namespace tamix::platform {

// Ends watching; the door carries on. Ctrl-C (or any termination signal)
// does the same.
inline constexpr std::uint8_t WATCHER_QUIT_KEY = 0x1D;  // Ctrl-]

enum class WatcherEnd : std::uint8_t {
    door_ended,   // the door closed its side: it has ended
    quit,         // the sysop stopped watching
    not_running,  // no door publishes on that socket
    not_trusted,  // the socket, its directory or the door is another user's
    refused,      // the door closed the connection before showing a screen
    not_a_door,   // what answers does not speak the protocol
    no_screen,    // the door sent no screen in time (busy running a program?)
    no_terminal   // standard input and output are no terminal curses can draw on
};

struct WatcherResult {
    WatcherEnd end = WatcherEnd::not_running;
    std::string detail;  // the system's reason, where there is one
};

// Connects to the socket, then draws and forwards keys until the door ends
// or the sysop quits; the terminal is restored on every way out, with the
// door's last screen left readable on it.
WatcherResult watch_screen(const std::string& socket_path);

}  // namespace tamix::platform
