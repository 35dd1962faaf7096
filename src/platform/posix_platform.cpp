#include "platform/posix_platform.h"

#include <unistd.h>

namespace tamix::platform {

PosixPlatform::PosixPlatform() : PosixPlatform(PortSettings{}) {}

PosixPlatform::PosixPlatform(const PortSettings& ports) : fossil_(lookup_with(ports)) {
    screen_kind_ = start_local_screen(terminal_, console_, fossil_port_settings(ports));
    // Where the sysop watches: the curses terminal, or a terminal that takes
    // the plain copy of the local screen. Programs run for the caller never get it.
    process_.set_sysop_terminal(terminal_.active()                            ? terminal_.descriptor()
                                : screen_kind_ == LocalScreenKind::plain_text ? STDOUT_FILENO
                                                                              : -1);
    tone_.emplace(terminal_.active() ? terminal_.descriptor() : -1);
    // A terminal read for its keys alone shares the local keys with the
    // watchers the door then publishes for.
    if (terminal_.reads_keys_only()) watch_.take_local_keys(keyboard_, terminal_);
}

Platform PosixPlatform::services() {
    Platform p;
    p.clock = &clock_;
    p.console = &console_;
    p.screen = &screen_;
    p.fossil = &fossil_;
    p.keyboard = terminal_.active() ? &keyboard_ : terminal_.reads_keys_only() ? &watch_.keyboard() : nullptr;
    p.tone = &*tone_;
    p.sysop_terminal = terminal_.active() || terminal_.reads_keys_only() ? &terminal_ : nullptr;
    // A door with a sysop terminal of its own publishes nothing.
    p.watch = terminal_.active() ? nullptr : &watch_;
    p.process = &process_;
    return p;
}

}  // namespace tamix::platform
