// Running another program while the door waits for it: started directly,
// with no search of PATH and no shell, so the arguments reach it exactly as
// given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamix::platform {

enum class ProgramOutcome : std::uint8_t {
    exited,       // code: its exit status
    signalled,    // code: the signal that ended it
    not_started,  // code: the errno of the failed start (no such file, not executable, ...)
};

struct ProgramResult {
    ProgramOutcome outcome = ProgramOutcome::not_started;
    int code = 0;
};

// What the door keeps watching while a program runs.
class ProgramWatch {
public:
    virtual ~ProgramWatch() = default;
    // Asked at least every PROGRAM_WATCH_MS while the program runs: true ends
    // the run as a hang-up would (the sysop hung up, the caller's line has
    // gone). Once true it is not asked again.
    virtual bool run_must_end() = 0;
};

inline constexpr int PROGRAM_WATCH_MS = 100;

// The program a name given to a shell would run: a name with a "/" as it
// is; otherwise the first executable regular file of that name in the
// directories of PATH (an empty entry is the current directory). Empty when
// there is none.
std::string find_program_on_path(std::string_view name);

class ProcessService {
public:
    virtual ~ProcessService() = default;
    // Runs the program a DOS name stands for (mapped like every file name)
    // with these arguments, in the current directory, and waits until it has
    // ended. It inherits the environment, and the standard input, output and
    // error, unless `terminal` is a descriptor (>= 0): then that is all three.
    // An inherited one that is the sysop's terminal is /dev/null instead.
    // `watch` (nullptr: none) is asked meanwhile whether the run must end.
    virtual ProgramResult run_program(std::string_view dos_program, const std::vector<std::string>& arguments,
                                      int terminal, ProgramWatch* watch) = 0;
};

// The POSIX form: fork and execve, the program in a process group of its
// own. While it runs the door ignores SIGINT and SIGQUIT (the program gets
// the default dispositions); a SIGTERM or SIGHUP the door receives is passed
// on to the group, and if the program is still there after `grace_ms` it is
// killed. The signal stays pending for the door, which then ends in order.
// When its standard input is the terminal the door has in the foreground,
// the group has that terminal's foreground while it runs. A program that
// stops (SIGSTOP, SIGTSTP, ...) is continued, one that stops again at once
// not more often than every few milliseconds. A run the watch ends gets
// SIGHUP and SIGKILL after `leftover_grace_ms`. The door is its programs'
// subreaper: once the program has ended, whatever it left behind (in its
// group, or in a group or session of its own, down to its last descendant)
// gets SIGHUP, as on a line hang-up, and SIGKILL after `leftover_grace_ms`:
// nothing it started keeps the caller's line after the door has taken it
// back.
class PosixProcessService final : public ProcessService {
public:
    static constexpr int DEFAULT_GRACE_MS = 10000;
    static constexpr int DEFAULT_LEFTOVER_GRACE_MS = 1000;
    explicit PosixProcessService(int grace_ms = DEFAULT_GRACE_MS, int leftover_grace_ms = DEFAULT_LEFTOVER_GRACE_MS)
        : grace_ms_(grace_ms), leftover_grace_ms_(leftover_grace_ms) {}
    ProgramResult run_program(std::string_view dos_program, const std::vector<std::string>& arguments, int terminal,
                              ProgramWatch* watch) override;

    // The terminal the sysop works on (the curses terminal, or standard
    // output where the plain copy of the local screen goes to a terminal);
    // -1 or a descriptor that is no terminal: none. Noted by its device, so
    // the descriptor may be closed later.
    void set_sysop_terminal(int fd);

private:
    int grace_ms_;
    int leftover_grace_ms_;
    bool sysop_terminal_known_ = false;
    std::uint64_t sysop_terminal_device_ = 0;
};

}  // namespace tamix::platform
