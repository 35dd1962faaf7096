#include "platform/local/watch_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/local/keyboard.h"
#include "platform/local/sysop_terminal.h"
#include "platform/local/watch_publisher.h"
#include "platform/local/watch_socket.h"
#include "platform/termination_signals.h"

namespace tamix::platform {

namespace {

constexpr int GREETING_TIMEOUT_MS = 3000;
// A signal that lands just before poll starts does not interrupt it; this limit gets it noticed
// within 250 ms.
constexpr int IDLE_POLL_MS = 250;

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads what the door has sent; false once its side is closed.
bool take_from_door(int fd, WatchScreenReader& reader) {
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            watch_screen_feed(reader, buffer, static_cast<std::size_t>(n));
            continue;
        }
        // An interrupted read counts as nothing more for now; the next call picks up the rest.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;  // end of stream, or reset: the door has gone
    }
}

WatcherResult connect_to_door(const std::string& path, Descriptor& socket_fd, WatchScreenReader& reader) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a socket is turned down as well.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {WatcherEnd::not_running, {}};
    if (st.st_uid != ::geteuid() || !watch_directory_private(watch_socket_directory(path)))
        return {WatcherEnd::not_trusted, {}};

    sockaddr_un address{};
    if (!watch_socket_address(path, address)) return {WatcherEnd::not_running, "the path is too long"};
    socket_fd.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd.fd < 0) return {WatcherEnd::not_running, std::strerror(errno)};
    if (::connect(socket_fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Refused: a socket left by a door that was killed.
        if (errno == EACCES || errno == EPERM) return {WatcherEnd::not_trusted, std::strerror(errno)};
        return {WatcherEnd::not_running, errno == ECONNREFUSED ? std::string() : std::strerror(errno)};
    }
    // The socket's name could have been swapped after the checks above:
    // what answers must run as this user.
    if (!watch_peer_is_this_user(socket_fd.fd)) return {WatcherEnd::not_trusted, {}};

    if (::send(socket_fd.fd, WATCH_MAGIC, sizeof WATCH_MAGIC, MSG_NOSIGNAL) != sizeof WATCH_MAGIC)
        return {WatcherEnd::refused, std::strerror(errno)};
    // One deadline covers the whole wait: if half a screen has come after 2900 ms, 100 ms are left
    // for the rest.
    const long long deadline = monotonic_ms() + GREETING_TIMEOUT_MS;
    while (!reader.have_screen) {
        if (reader.step == WatchScreenReader::Step::broken) return {WatcherEnd::not_a_door, {}};
        const long long left = deadline - monotonic_ms();
        if (left <= 0) return {WatcherEnd::no_screen, {}};
        pollfd p{socket_fd.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        if (!take_from_door(socket_fd.fd, reader)) {
            // A door may send its screen and close at once; that screen is still worth showing.
            if (reader.have_screen) break;
            return {WatcherEnd::refused, {}};
        }
    }
    return {WatcherEnd::door_ended, {}};  // connected: the caller goes on
}

}  // namespace

WatcherResult watch_screen(const std::string& socket_path) {
    Descriptor door;
    auto reader = std::make_unique<WatchScreenReader>();
    WatcherResult connected = connect_to_door(socket_path, door, *reader);
    if (connected.end != WatcherEnd::door_ended) return connected;

    SysopTerminal terminal;
    if (!sysop_terminal_open(terminal, STDIN_FILENO, STDOUT_FILENO, false)) return {WatcherEnd::no_terminal, {}};
    install_termination_handlers();
    TerminalKeyboard keyboard(terminal);

    // Keys typed while the door is slow to take them wait here; beyond
    // that they are dropped, as a full PC keyboard buffer drops them.
    std::uint8_t keys[512];
    std::size_t key_bytes = 0;
    WatcherEnd end = WatcherEnd::door_ended;
    bool door_open = true;
    int noticed_rows = 0, noticed_columns = 0;  // the size the notice was shown for
    for (;;) {
        if (reader->step == WatchScreenReader::Step::broken) {
            end = WatcherEnd::not_a_door;
            break;
        }
        // A terminal smaller than the door's screen would show it cut: it
        // says so until it is made larger.
        int rows = 0, columns = 0;
        sysop_terminal_size(terminal, rows, columns);
        if (rows >= SCREEN_ROWS && columns >= SCREEN_COLUMNS) {
            sysop_terminal_draw(terminal, reader->screen, reader->cursor_column, reader->cursor_row);
            reader->screen.dirty_rows = 0;
            noticed_rows = noticed_columns = 0;
        } else if (rows != noticed_rows || columns != noticed_columns) {
            sysop_terminal_notice(terminal,
                                  "This terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
                                      "; the door's screen needs " + std::to_string(SCREEN_COLUMNS) + "x" +
                                      std::to_string(SCREEN_ROWS) + ".",
                                  "Make it larger to watch, or press Ctrl-] to stop.");
            noticed_rows = rows;
            noticed_columns = columns;
        }
        if (!door_open) break;

        pollfd fds[2] = {{door.fd, static_cast<short>(POLLIN | (key_bytes > 0 ? POLLOUT : 0)), 0},
                         {STDIN_FILENO, POLLIN, 0}};
        if (!keyboard.key_waiting()) ::poll(fds, 2, IDLE_POLL_MS);
        if (pending_termination_signal() != 0 || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            end = WatcherEnd::quit;
            break;
        }
        bool quit = false;
        while (!quit && keyboard.key_waiting()) {
            const PcKey key = keyboard.read_key();
            if (!key.extended() && key.ch == WATCHER_QUIT_KEY) {
                quit = true;
            } else if (key_bytes + 2 <= sizeof keys) {
                keys[key_bytes++] = key.ch;
                keys[key_bytes++] = key.scan;
            }
        }
        if (quit) {
            end = WatcherEnd::quit;
            break;
        }
        if (key_bytes > 0) {
            const ssize_t n = ::send(door.fd, keys, key_bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                key_bytes -= static_cast<std::size_t>(n);
                std::memmove(keys, keys + n, key_bytes);
            }
        }
        door_open = take_from_door(door.fd, *reader);
    }
    // The door's last screen stays readable once the terminal is back.
    sysop_terminal_close(terminal);
    return {end, {}};
}

}  // namespace tamix::platform
