/*
 * Publishes the node's screen on a socket for a watching program and takes it down again. The path
 * comes from the environment setting when that holds more than blanks, else from the node-file
 * directory, so the session's configuration must have been read before that fallback is used. An
 * empty path means no socket, and start_node_watch then starts nothing.
 */
#include "session/node_watch.h"

#include "console/multi_node_files.h"
#include "platform/dos_path.h"
#include "platform/local/watch_publisher.h"
#include "session/door_session.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

constexpr const char* WATCH_DIR_SETTING = "TAMIX_WATCH_DIR";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Ignores case: OR with 0x20 turns 'N' (0x4E) into 'n' (0x6E) and leaves lower case alone.
bool is_none(const std::string& value) {
    if (value.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if ((value[i] | 0x20) != "none"[i]) return false;
    return true;
}

}  // namespace

bool watch_directory_set() { return !trimmed(platform::get_environment(WATCH_DIR_SETTING).value_or("")).empty(); }

std::string node_watch_socket_path(DoorSession& session, std::uint16_t node) {
    const std::string setting = trimmed(platform::get_environment(WATCH_DIR_SETTING).value_or(""));
    if (is_none(setting)) return {};
    std::string directory =
        platform::resolve_dos_name(setting.empty() ? node_file_directory(session).view() : std::string_view(setting));
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // The loop above leaves no trailing slash except in a bare "/", so a directory resolved to
    // /bbs/ gives /bbs/tamix3.sock for node 3.
    return directory + "/tamix" + long_to_text(node).str() + ".sock";
}

void start_node_watch(DoorSession& session) {
    if (session.platform.watch == nullptr) return;
    const std::string path = node_watch_socket_path(session, session.console.node_number);
    // A node that cannot be published (an unsafe or missing directory, a
    // live door on the name) runs unwatched: watching is the sysop's
    // convenience, never a reason to turn a caller away.
    if (!path.empty()) platform::screen_watch_start(session.platform, path);
}

void stop_node_watch(DoorSession& session) { platform::screen_watch_stop(session.platform); }

}  // namespace tamix
