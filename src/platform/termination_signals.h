// Hang-up, terminate and interrupt signals, turned into a flag the input
// poll looks at, so the door ends through its exit handler like any other
// ending instead of dying mid-write.
#pragma once

#include <memory>

namespace tamix::platform {

// Catch SIGHUP, SIGTERM and SIGINT (the handler only records the signal) and
// ignore SIGPIPE, so that writing to a caller who has gone away returns an
// error instead of killing the door. Blocking calls are not restarted.
void install_termination_handlers();

// The same handlers for as long as it lives, for a library's session in a
// program that goes on afterwards: at its end the dispositions it found are
// given back and a signal noted meanwhile is forgotten.
class ScopedTerminationHandlers {
public:
    ScopedTerminationHandlers();
    ~ScopedTerminationHandlers();
    ScopedTerminationHandlers(const ScopedTerminationHandlers&) = delete;
    ScopedTerminationHandlers& operator=(const ScopedTerminationHandlers&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The last termination signal caught and not yet cleared; 0 when none.
int pending_termination_signal();

void clear_termination_signal();

// True for the signal a terminal or bridge sends when the line hangs up.
bool is_hangup_signal(int signal);

}  // namespace tamix::platform
