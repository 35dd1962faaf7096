// A process service for tests: nothing is started.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tamix::platform {

// A double for tests: records every run with the directory it ran in, and
// calls `during` as if it were the program (to change files, move the test
// clock on, ...).
class ScriptedProcessService final : public ProcessService {
public:
    struct Run {
        std::string program;
        std::vector<std::string> arguments;
        std::string directory;  // the current directory, as DOS reports it
        int terminal = -1;
        ProgramWatch* watch = nullptr;  // valid only while `during` runs
    };
    ProgramResult run_program(std::string_view dos_program, const std::vector<std::string>& arguments, int terminal,
                              ProgramWatch* watch) override;

    std::vector<Run> runs;
    std::function<void(const Run&)> during;
    ProgramResult result{ProgramOutcome::exited, 0};
};

}  // namespace tamix::platform
