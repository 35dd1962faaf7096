// Watching the node: a door without a sysop terminal publishes its local
// screen on a socket that `tamix-tool watch N` connects to.
//
// Setting (environment):
//   TAMIX_WATCH_DIR  the directory for the socket, or "none" for no socket;
//                    unset: the directory of the node's activity file
//                    (UserDoes.<n>).
#pragma once

#include <cstdint>
#include <string>

namespace tamix {

struct DoorSession;

// True when TAMIX_WATCH_DIR is set (to a directory or "none"), so the BBS's
// configuration is not needed to find a socket.
bool watch_directory_set();

// The POSIX path of node `node`'s socket, tamix<node>.sock, in TAMIX_WATCH_DIR
// or in the node-file directory of the configuration the session has read;
// empty with TAMIX_WATCH_DIR=none.
std::string node_watch_socket_path(DoorSession& session, std::uint16_t node);

// At the end of start-up, once the node is known: publishes the screen
// unless there is a sysop terminal or the setting says none.
void start_node_watch(DoorSession& session);
// On the way out: the watchers get the last screen and the socket goes.
void stop_node_watch(DoorSession& session);

}  // namespace tamix
