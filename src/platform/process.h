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

class ProcessService {
public:
    virtual ~ProcessService() = default;
    // Runs the program a DOS name stands for (mapped like every file name)
    // with these arguments, in the current directory, and waits until it has
    // ended. It inherits the environment, and the standard input, output and
    // error, unless `terminal` is a descriptor (>= 0): then that is all three.
    virtual ProgramResult run_program(std::string_view dos_program, const std::vector<std::string>& arguments,
                                      int terminal) = 0;
};

// The POSIX form: fork and execve. While the program runs the door ignores
// SIGINT and SIGQUIT (the program gets the default dispositions); a SIGTERM
// or SIGHUP the door receives is passed on to the program, and if it is
// still there after `grace_ms` it is killed. The signal stays pending for
// the door, which then ends in order.
class PosixProcessService final : public ProcessService {
public:
    static constexpr int DEFAULT_GRACE_MS = 10000;
    explicit PosixProcessService(int grace_ms = DEFAULT_GRACE_MS) : grace_ms_(grace_ms) {}
    ProgramResult run_program(std::string_view dos_program, const std::vector<std::string>& arguments,
                              int terminal) override;

private:
    int grace_ms_;
};

}  // namespace tamix::platform
