// The door program: started by the BBS in the node directory, no arguments.
#include "door/upgrade_run.h"
#include "platform/posix_platform.h"
#include "session/door_session.h"
#include "session/exit_handler.h"

int main() {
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
