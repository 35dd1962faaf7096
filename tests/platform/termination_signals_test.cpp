#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tamix::platform {
namespace {

// Runs `body` in a child process and returns its exit status (-1 when a
// signal ended it), so that handlers installed there leave the tests alone.
template <typename Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationSignalsTest, EachSignalIsNotedInsteadOfEndingTheProcess) {
    for (const int signal_number : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        const int status = in_child([signal_number] {
            install_termination_handlers();
            if (pending_termination_signal() != 0) return 1;
            raise(signal_number);
            if (pending_termination_signal() != signal_number) return 2;
            clear_termination_signal();
            return pending_termination_signal() == 0 ? 0 : 3;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(TerminationSignalsTest, WritingToAVanishedReaderFailsInsteadOfKilling) {
    const int status = in_child([] {
        install_termination_handlers();
        int fds[2];
        if (pipe(fds) != 0) return 1;
        ::close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        return n < 0 && errno == EPIPE ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

// A blocking read returns when the signal arrives, so the poll can act on it.
TEST(TerminationSignalsTest, SignalInterruptsABlockingRead) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        install_termination_handlers();
        int idle[2];
        if (pipe(idle) != 0) _exit(1);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        char c;
        const ssize_t n = read(idle[0], &c, 1);  // nobody ever writes
        _exit(n < 0 && errno == EINTR && pending_termination_signal() == SIGTERM ? 0 : 2);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Repeated, in case the first one lands before the child blocks.
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        kill(pid, SIGTERM);
        const timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tamix::platform
