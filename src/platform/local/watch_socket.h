// What both ends of the watch socket share: the socket's address, the
// directory it lies in, and the checks that the directory and the peer
// belong to this user alone.
#pragma once

#include <string>

struct sockaddr_un;

namespace tamix::platform {

// The Unix-domain address of a socket path; false when the path is empty or
// longer than an address holds.
bool watch_socket_address(const std::string& socket_path, sockaddr_un& address);

// The directory a socket path lies in ("." for a bare name).
std::string watch_socket_directory(const std::string& socket_path);

// True when the directory exists and no other user (root aside) can change
// its entries: owned by this user or root, and not writable by group or
// others unless sticky.
bool watch_directory_private(const std::string& directory);

// True when what is on the other end of a connected Unix-domain socket runs
// as this user.
bool watch_peer_is_this_user(int fd);

}  // namespace tamix::platform
