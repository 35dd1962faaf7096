#include "platform/termination_signals.h"

#include <signal.h>

#include <initializer_list>

namespace tamix::platform {

namespace {
// The one piece of global mutable state in the door: a signal handler has
// nowhere else to put what it saw.
volatile sig_atomic_t termination_signal = 0;

extern "C" void note_termination_signal(int signal_number) { termination_signal = signal_number; }
}  // namespace

void install_termination_handlers() {
    struct sigaction action {};
    action.sa_handler = note_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the poll sees the flag
    for (const int signal_number : {SIGHUP, SIGTERM, SIGINT}) sigaction(signal_number, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int pending_termination_signal() { return termination_signal; }

void clear_termination_signal() { termination_signal = 0; }

bool is_hangup_signal(int signal) { return signal == SIGHUP; }

}  // namespace tamix::platform
