/*
 * Turns a socket path into an address and a directory, and judges that directory by its owner and
 * mode and a connected peer by its user id, keeping no state between calls.
 */
#include "platform/local/watch_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tamix::platform {

bool watch_socket_address(const std::string& socket_path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the zero left by the memset must
    // follow its last byte.
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    return true;
}

std::string watch_socket_directory(const std::string& socket_path) {
    const auto slash = socket_path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/door" the slash is at 0, and cutting there would give an empty name instead of the
    // root.
    return slash == 0 ? "/" : socket_path.substr(0, slash);
}

bool watch_directory_private(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    // In a sticky directory nobody but the owner may remove or rename our socket.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

bool watch_peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace tamix::platform
