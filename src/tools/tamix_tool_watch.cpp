/*
 * Turns a node number given as text into the path of that node's watch socket, shows the screen
 * behind it until the watching ends, and turns the outcome into a message and an exit code.
 * Without a set watch directory the path depends on the BBS's own configuration, so part of the
 * session start-up runs first on a console nobody sees. An empty path tells the caller that there
 * is nothing to watch and that the reason is already on stderr.
 */
#include "tools/tamix_tool_watch.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos_path.h"
#include "platform/local/console.h"
#include "platform/local/screen_memory.h"
#include "platform/local/watch_client.h"
#include "platform/local/watch_publisher.h"
#include "platform/program_end.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "session/node_watch.h"
#include "session/session_start.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// The node's socket, found as the door finds its files: TAMIX_WATCH_DIR, or
// RA's CONFIG.RA (one in the current directory first). Empty, with the
// reason printed, when there is none.
std::string socket_of_node(std::uint16_t node) {
    static DoorSession session;  // large; kept off the stack
    if (!watch_directory_set()) {
        platform::ScreenMemory screen;
        platform::StdoutConsole console(screen);  // the door's messages are not shown here
        console.use_attribute(session.terminal.console_attr);
        session.platform.console = &console;
        session.platform.screen = &screen;
        platform::bind_to_console(session.output, console);
        session.session.start_directory = add_backslash(platform::dos_current_directory());
        try {
            // detect_host ends the program by exception when it fails; catching that here lets the
            // tool print its own message and choose its own exit code.
            detect_host(session);
        } catch (const platform::ProgramEnd&) {
            std::fprintf(stderr,
                         "tamix-tool: no BBS found: RA must name the directory of CONFIG.RA "
                         "(or TAMIX_WATCH_DIR the directory of the socket)\n");
            return {};
        }
        // The static session outlives screen and console, which end with this block, so its
        // pointers to them are dropped before the lookup.
        session.platform = {};
    }
    const std::string path = node_watch_socket_path(session, node);
    if (path.empty()) std::fprintf(stderr, "tamix-tool: watching is off (TAMIX_WATCH_DIR=none)\n");
    return path;
}

}  // namespace

int watch_node(const char* node_text) {
    unsigned node = 0;
    const char* end = node_text + std::strlen(node_text);
    const auto [stop, error] = std::from_chars(node_text, end, node);
    // from_chars skips no blanks and takes no sign for an unsigned value, and it stops at the
    // first non-digit: "12x" leaves stop on the x, while empty text or a number too large sets
    // error. The range check also keeps the cast to 16 bits below from changing the value.
    if (error != std::errc{} || stop != end || node < 1 || node > 255) {
        std::fprintf(stderr, "tamix-tool: %s is no node number (1-255)\n", node_text);
        return 2;
    }
    const std::string path = socket_of_node(static_cast<std::uint16_t>(node));
    if (path.empty()) return 1;

    const platform::WatcherResult result = platform::watch_screen(path);
    const char* detail = result.detail.c_str();
    // detail may be empty; the separator is then empty too, so that no message ends in a stray
    // colon.
    const char* sep = result.detail.empty() ? "" : ": ";
    switch (result.end) {
    case platform::WatcherEnd::door_ended: std::printf("tamix-tool: the door on node %u has ended\n", node); return 0;
    case platform::WatcherEnd::quit: return 0;
    case platform::WatcherEnd::not_running:
        std::fprintf(stderr, "tamix-tool: node %u is not running (no door at %s)%s%s\n", node, path.c_str(), sep,
                     detail);
        return 1;
    case platform::WatcherEnd::not_trusted:
        std::fprintf(stderr, "tamix-tool: %s or its directory is not yours alone; not watched%s%s\n", path.c_str(), sep,
                     detail);
        return 1;
    case platform::WatcherEnd::refused:
        std::fprintf(stderr, "tamix-tool: the door on node %u turned the watcher away (it takes %d at most)%s%s\n",
                     node, platform::WATCH_MAX_WATCHERS, sep, detail);
        return 1;
    case platform::WatcherEnd::not_a_door:
        std::fprintf(stderr, "tamix-tool: %s does not answer as a door%s%s\n", path.c_str(), sep, detail);
        return 1;
    case platform::WatcherEnd::no_screen:
        std::fprintf(stderr,
                     "tamix-tool: the door on node %u sent no screen (busy running a program?); "
                     "try again\n",
                     node);
        return 1;
    case platform::WatcherEnd::no_terminal:
        std::fprintf(stderr, "tamix-tool: watch needs a terminal (standard input and output, and TERM)\n");
        return 1;
    }
    return 1;
}

}  // namespace tamix
