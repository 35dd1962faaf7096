#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

namespace tamix::platform {

void StdoutConsole::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed standard output loses local text, as a screen would
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tamix::platform
