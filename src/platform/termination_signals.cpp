#include "platform/termination_signals.h"

#include <signal.h>

#include <initializer_list>
#include <iterator>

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

namespace {
constexpr int HANDLED_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGPIPE};
}  // namespace

struct ScopedTerminationHandlers::Saved {
    struct sigaction actions[std::size(HANDLED_SIGNALS)] = {};
};

ScopedTerminationHandlers::ScopedTerminationHandlers() : saved_(std::make_unique<Saved>()) {
    for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
        sigaction(HANDLED_SIGNALS[i], nullptr, &saved_->actions[i]);
    install_termination_handlers();
}

ScopedTerminationHandlers::~ScopedTerminationHandlers() {
    for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
        sigaction(HANDLED_SIGNALS[i], &saved_->actions[i], nullptr);
    clear_termination_signal();
}

int pending_termination_signal() { return termination_signal; }

void clear_termination_signal() { termination_signal = 0; }

bool is_hangup_signal(int signal) { return signal == SIGHUP; }

}  // namespace tamix::platform
