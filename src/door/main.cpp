// The door program: started by the BBS in the node directory. It takes no
// arguments; whatever the BBS passes is ignored, except that --version and
// --help (or -h) alone answer and end before any file is touched.
#include <cstdio>
#include <cstring>

#include "door/upgrade_run.h"
#include "platform/posix_platform.h"
#include "session/door_session.h"
#include "session/exit_handler.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tamix " TAMIX_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "usage: tamix\n"
            "A door: the BBS starts it in the node directory, with RA naming the BBS\n"
            "system directory; it reads tamix.ctl there and upgrades the caller.\n"
            "Arguments are ignored; --version prints the version, --help or -h this usage.\n"
            "See tamix(1) for the control file, the settings and the sysop's keys.\n",
            stdout);
        return 0;
    }
    static tamix::DoorSession session;  // large; kept off the stack
    tamix::platform::PosixPlatform machine;
    session.platform = machine.services();
    session.platform.console->use_attribute(session.terminal.console_attr);
    tamix::platform::bind_to_console(session.output, *session.platform.console);
    const int code = tamix::run_program(session, tamix::upgrade_run);
    // The sysop keeps the door's last screen readable after curses ends.
    tamix::platform::sysop_terminal_close(session.platform);
    return code;
}
