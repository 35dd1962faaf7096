/*
 * Stands in for running a program: the run is recorded first, then the test's hook sees that
 * record, and the result is read last, so the hook can still change it.
 */
#include "testing/test_process.h"

#include "platform/dos_path.h"

namespace tamix::platform {

ProgramResult ScriptedProcessService::run_program(std::string_view dos_program,
                                                  const std::vector<std::string>& arguments, int terminal,
                                                  ProgramWatch* watch) {
    runs.push_back({std::string(dos_program), arguments, dos_current_directory(), terminal, watch});
    if (during) during(runs.back());
    runs.back().watch = nullptr;
    return result;
}

}  // namespace tamix::platform
