// A pseudo-terminal for tests: the test holds the master, the code under
// test (or the door) opens the slave.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tamix::testing {

struct Pty {
    int master = -1;  // -1: none could be opened
    std::string slave;
};

inline Pty open_pty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0) return pty;
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        ::close(pty.master);
        pty.master = -1;
        return pty;
    }
    pty.slave = ::ptsname(pty.master);
    return pty;
}

}  // namespace tamix::testing
