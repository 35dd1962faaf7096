#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/termination_signals.h"

extern char** environ;

namespace tamix::platform {

namespace {

// How often the wait looks for the program's end where the kernel offers no
// process descriptor to sleep on.
constexpr int FALLBACK_LOOK_MS = 100;

// Ignores SIGINT and SIGQUIT for the door while the program runs (a Ctrl-C
// on the sysop's terminal is for the program) and puts them back after.
class InterruptsIgnored {
public:
    InterruptsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int_);
        sigaction(SIGQUIT, &ignore, &saved_quit_);
    }
    ~InterruptsIgnored() {
        sigaction(SIGINT, &saved_int_, nullptr);
        sigaction(SIGQUIT, &saved_quit_, nullptr);
    }
    InterruptsIgnored(const InterruptsIgnored&) = delete;
    InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

private:
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
};

// In the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void start_child(const char* path, char* const* argv, int terminal, int report_fd) {
    if (terminal >= 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if (terminal != fd) dup2(terminal, fd);
        }
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    // Tell the parent why the start failed; it reads this instead of an end.
    const int error = errno;
    ssize_t written;
    do {
        written = write(report_fd, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    _exit(127);
}

// Reads the errno a failed execve reports; false once execve has closed the
// pipe by succeeding.
bool start_failed(int report_fd, int& error) {
    for (;;) {
        const ssize_t n = read(report_fd, &error, sizeof error);
        if (n == static_cast<ssize_t>(sizeof error)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

ProgramResult result_of(int status) {
    if (WIFSIGNALED(status)) return {ProgramOutcome::signalled, WTERMSIG(status)};
    return {ProgramOutcome::exited, WEXITSTATUS(status)};
}

}  // namespace

ProgramResult PosixProcessService::run_program(std::string_view dos_program, const std::vector<std::string>& arguments,
                                               int terminal) {
    const std::string path = resolve_dos_name(dos_program);
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {ProgramOutcome::not_started, errno};

    // SIGTERM and SIGHUP are let through only while the wait sleeps, so one
    // arriving between a look at the flag and the sleep is not missed.
    sigset_t termination, original_mask;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGHUP);
    InterruptsIgnored interrupts;
    std::fflush(nullptr);  // nothing buffered is written twice
    sigprocmask(SIG_BLOCK, &termination, &original_mask);

    const pid_t pid = fork();
    if (pid == 0) start_child(path.c_str(), argv.data(), terminal, report[1]);
    close(report[1]);
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        sigprocmask(SIG_SETMASK, &original_mask, nullptr);
        return {ProgramOutcome::not_started, error};
    }
    int start_error = 0;
    const bool failed = start_failed(report[0], start_error);
    close(report[0]);

    const int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int forwarded = 0;
    long long kill_at = -1;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        const int pending = pending_termination_signal();
        if ((pending == SIGTERM || pending == SIGHUP) && pending != forwarded) {
            kill(pid, pending);
            forwarded = pending;
            if (kill_at < 0) kill_at = monotonic_ms() + grace_ms_;
        }
        int timeout = process_fd >= 0 ? -1 : FALLBACK_LOOK_MS;
        if (kill_at >= 0) {
            const long long left = kill_at - monotonic_ms();
            if (left <= 0) {
                // A program that will not go keeps the door from ending.
                kill(pid, SIGKILL);
                kill_at = -1;
                continue;
            }
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        timespec sleep{timeout / 1000, static_cast<long>(timeout % 1000) * 1000000L};
        pollfd p{process_fd, POLLIN, 0};
        ppoll(process_fd >= 0 ? &p : nullptr, process_fd >= 0 ? 1 : 0, timeout < 0 ? nullptr : &sleep, &original_mask);
    }
    if (process_fd >= 0) close(process_fd);
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    if (failed) return {ProgramOutcome::not_started, start_error};
    return result_of(status);
}

}  // namespace tamix::platform
