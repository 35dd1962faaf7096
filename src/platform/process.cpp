#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// How often the door looks whether what a program left behind has gone.
constexpr int LEFTOVER_LOOK_MS = 10;

// The least time between two continuations of a program that keeps stopping.
constexpr long long CONTINUE_SPACING_MS = 20;

// Wakes the wait when the program stops, which its process descriptor does
// not tell; the handler itself does nothing.
void child_changed(int) {}

// A signal handled another way for as long as the object lives, then as
// before.
class SignalHandledAs {
public:
    SignalHandledAs(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction with {};
        with.sa_handler = handler;
        sigemptyset(&with.sa_mask);
        sigaction(signal_, &with, &saved_);
    }
    ~SignalHandledAs() { sigaction(signal_, &saved_, nullptr); }
    SignalHandledAs(const SignalHandledAs&) = delete;
    SignalHandledAs& operator=(const SignalHandledAs&) = delete;

private:
    int signal_;
    struct sigaction saved_ {};
};

// What the child sets up before execve.
struct ChildSetup {
    int terminal = -1;       // >= 0: standard input, output and error
    int foreground_fd = -1;  // >= 0: the terminal whose foreground the program's group takes
    bool to_null[3] = {};    // inherited descriptors put on /dev/null
};

// In the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void start_child(const char* path, char* const* argv, const ChildSetup& setup, int report_fd) {
    // Its own group, so that whatever it leaves behind can be found and ended.
    setpgid(0, 0);
    // SIGTTOU is ignored here (inherited from the door), so this is allowed.
    if (setup.foreground_fd >= 0) tcsetpgrp(setup.foreground_fd, getpid());
    if (setup.terminal >= 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if (setup.terminal != fd) dup2(setup.terminal, fd);
        }
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (!setup.to_null[fd]) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTTOU})
        sigaction(sig, &standard, nullptr);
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

ProgramResult result_of(const siginfo_t& info) {
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return {ProgramOutcome::signalled, info.si_status};
    return {ProgramOutcome::exited, info.si_status};
}

bool is_sysop_terminal(int fd, bool known, std::uint64_t device) {
    struct stat st {};
    return known && isatty(fd) == 1 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_rdev) == device;
}

// One process as /proc tells it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    bool zombie = false;
};

// Every process this door may see, with its parent.
std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return table;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char line[512];
        const ssize_t n = read(fd, line, sizeof line - 1);
        close(fd);
        if (n <= 0) continue;
        line[n] = '\0';
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char* close_paren = std::strrchr(line, ')');
        if (close_paren == nullptr || close_paren[1] == '\0') continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(close_paren + 1, " %c %ld", &state, &parent) != 2) continue;
        table.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), state == 'Z'});
    }
    closedir(proc);
    return table;
}

std::vector<pid_t> children_of_door() {
    std::vector<pid_t> children;
    const pid_t door = getpid();
    for (const ProcessEntry& p : process_table()) {
        if (p.parent == door) children.push_back(p.pid);
    }
    return children;
}

bool listed(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The door is its programs' subreaper: whatever a program leaves behind,
// also in a group or session of its own, comes back to the door as its
// parent dies. These are the door's children that were not there before the
// program started, and all their descendants; `alive` leaves out the dead
// that wait to be reaped.
std::vector<pid_t> leftovers(const std::vector<pid_t>& children_before, bool alive) {
    const std::vector<ProcessEntry> table = process_table();
    const pid_t door = getpid();
    std::vector<pid_t> found;
    for (const ProcessEntry& p : table) {
        if (p.parent == door && !listed(children_before, p.pid)) found.push_back(p.pid);
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const ProcessEntry& p : table) {
            if (p.parent == found[i] && !listed(found, p.pid)) found.push_back(p.pid);
        }
    }
    if (alive) {
        std::erase_if(found, [&](pid_t pid) {
            return std::any_of(table.begin(), table.end(),
                               [pid](const ProcessEntry& p) { return p.pid == pid && p.zombie; });
        });
    }
    return found;
}

// Reaps those of the door's new children that have ended.
void reap_ended(const std::vector<pid_t>& children_before) {
    for (const pid_t child : leftovers(children_before, false)) {
        int ignored = 0;
        waitpid(child, &ignored, WNOHANG);
    }
}

// Ends a run: the signal to the program's group, and SIGCONT, so that a
// stopped program hears it.
void signal_run(pid_t group, int sig) {
    kill(-group, sig);
    kill(-group, SIGCONT);
}

// The group's leader has ended but is not reaped yet, so the group's number
// cannot be taken by another process meanwhile. What is left, in the group
// or anywhere below the door, gets SIGHUP (and SIGCONT, should it be
// stopped), as on a line hang-up; the leader is reaped; whatever is still
// there after the grace is killed. Leftovers that come back to the door
// while it waits (the children of one that just ended) are hung up as they
// are found.
void end_leftovers(pid_t group, const std::vector<pid_t>& children_before, int grace_ms) {
    signal_run(group, SIGHUP);
    std::vector<pid_t> told;
    const auto tell = [&](int sig) {
        for (const pid_t pid : leftovers(children_before, true)) {
            if (sig == SIGKILL || !listed(told, pid)) {
                kill(pid, sig);
                if (sig != SIGKILL) kill(pid, SIGCONT);
                told.push_back(pid);
            }
        }
    };
    tell(SIGHUP);
    int status = 0;
    while (waitpid(group, &status, 0) < 0 && errno == EINTR) {}
    // With the leader reaped, the group's number stays taken only while a
    // member is left. Once the group is seen empty it is gone for good: a
    // group of that number later on is another process's, never signalled.
    bool group_gone = false;
    const auto group_left = [&] {
        if (!group_gone && kill(-group, 0) != 0 && errno == ESRCH) group_gone = true;
        return !group_gone;
    };
    const long long give_up_at = monotonic_ms() + grace_ms;
    const auto anything_left = [&] {
        reap_ended(children_before);
        return group_left() || !leftovers(children_before, true).empty();
    };
    while (anything_left()) {
        if (monotonic_ms() >= give_up_at) {
            // Reaped as they die; one stuck in the kernel stays until the door ends.
            for (int look = 0; look < 100 && anything_left(); ++look) {
                if (group_left()) kill(-group, SIGKILL);
                tell(SIGKILL);
                timespec pause{0, LEFTOVER_LOOK_MS * 1000000L};
                nanosleep(&pause, nullptr);
            }
            return;
        }
        tell(SIGHUP);
        timespec pause{0, LEFTOVER_LOOK_MS * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

ProgramResult PosixProcessService::run_program(std::string_view dos_program, const std::vector<std::string>& arguments,
                                               int terminal, ProgramWatch* watch) {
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
    sigaddset(&termination, SIGCHLD);
    // A Ctrl-C on the sysop's terminal is for the program, not the door.
    const SignalHandledAs interrupts(SIGINT, SIG_IGN);
    const SignalHandledAs quits(SIGQUIT, SIG_IGN);
    const SignalHandledAs stops(SIGCHLD, child_changed);
    // The door hands its terminal's foreground to the program's group and
    // takes it back from the background.
    const SignalHandledAs hand_over(SIGTTOU, SIG_IGN);
    // What the program leaves behind becomes the door's child when the
    // program ends, so the door can see it end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::vector<pid_t> children_before = children_of_door();

    ChildSetup setup;
    setup.terminal = terminal;
    if (terminal < 0) {
        // A program run for the caller never reads or draws on the sysop's terminal.
        for (int fd = 0; fd <= 2; ++fd)
            setup.to_null[fd] = is_sysop_terminal(fd, sysop_terminal_known_, sysop_terminal_device_);
    }
    // A program in a group of its own may read its terminal only while the
    // group is that terminal's foreground: handed over when the door has it.
    const int input = terminal >= 0 ? terminal : setup.to_null[0] ? -1 : STDIN_FILENO;
    const pid_t door_group = getpgrp();
    if (input >= 0 && isatty(input) == 1 && tcgetpgrp(input) == door_group) setup.foreground_fd = input;

    std::fflush(nullptr);  // nothing buffered is written twice
    sigprocmask(SIG_BLOCK, &termination, &original_mask);

    const pid_t pid = fork();
    if (pid == 0) start_child(path.c_str(), argv.data(), setup, report[1]);
    close(report[1]);
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        sigprocmask(SIG_SETMASK, &original_mask, nullptr);
        return {ProgramOutcome::not_started, error};
    }
    // Also here, so the group exists before anything is sent to it; one of
    // the two calls may fail once the other has made the group.
    setpgid(pid, pid);
    if (setup.foreground_fd >= 0) tcsetpgrp(setup.foreground_fd, pid);
    int start_error = 0;
    const bool failed = start_failed(report[0], start_error);
    close(report[0]);

    const int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int forwarded = 0;
    bool ended_by_watch = false;
    bool stopped = false;
    long long continued_at = -CONTINUE_SPACING_MS;
    long long kill_at = -1;
    siginfo_t info{};
    for (;;) {
        // A program that stops itself (SIGSTOP, SIGTSTP, or reading a
        // terminal it may not) would hold the node: it is continued.
        // One that stops again at once (a read of a terminal it may not
        // read) is continued at most every CONTINUE_SPACING_MS, so that it
        // does not keep a processor busy.
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == pid) stopped = true;
        if (stopped && monotonic_ms() - continued_at >= CONTINUE_SPACING_MS) {
            kill(-pid, SIGCONT);
            continued_at = monotonic_ms();
            stopped = false;
        }
        // Seen ended but left unreaped: its group stays reserved until the
        // leftovers are dealt with.
        info.si_pid = 0;
        const int done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((done == 0 && info.si_pid == pid) || (done < 0 && errno != EINTR)) break;
        const int pending = pending_termination_signal();
        if ((pending == SIGTERM || pending == SIGHUP) && pending != forwarded) {
            signal_run(pid, pending);
            forwarded = pending;
            if (kill_at < 0) kill_at = monotonic_ms() + grace_ms_;
        }
        // The sysop's hang-up or the end of the caller's line ends the run as
        // a hang-up would.
        if (watch != nullptr && !ended_by_watch && watch->run_must_end()) {
            ended_by_watch = true;
            signal_run(pid, SIGHUP);
            const long long at = monotonic_ms() + leftover_grace_ms_;
            if (kill_at < 0 || at < kill_at) kill_at = at;
        }
        int timeout = process_fd >= 0 ? -1 : FALLBACK_LOOK_MS;
        if (watch != nullptr && !ended_by_watch && (timeout < 0 || PROGRAM_WATCH_MS < timeout))
            timeout = PROGRAM_WATCH_MS;
        if (stopped) {
            const int left = static_cast<int>(std::max(1LL, continued_at + CONTINUE_SPACING_MS - monotonic_ms()));
            if (timeout < 0 || left < timeout) timeout = left;
        }
        if (kill_at >= 0) {
            const long long left = kill_at - monotonic_ms();
            if (left <= 0) {
                // A program that will not go keeps the door from ending.
                kill(-pid, SIGKILL);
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
    // The door takes its terminal back before the leftovers hear of the hang-up.
    if (setup.foreground_fd >= 0) tcsetpgrp(setup.foreground_fd, door_group);
    end_leftovers(pid, children_before, leftover_grace_ms_);
    sigprocmask(SIG_SETMASK, &original_mask, nullptr);
    if (failed) return {ProgramOutcome::not_started, start_error};
    return result_of(info);
}

void PosixProcessService::set_sysop_terminal(int fd) {
    struct stat st {};
    sysop_terminal_known_ = fd >= 0 && isatty(fd) == 1 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    sysop_terminal_device_ = sysop_terminal_known_ ? static_cast<std::uint64_t>(st.st_rdev) : 0;
}

std::string find_program_on_path(std::string_view name) {
    if (name.empty()) return {};
    const auto runnable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string_view::npos) return std::string(name);
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate += '/';
        candidate += name;
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace tamix::platform
