// The one exit path: every end of the program, orderly or by run-time error,
// runs the exit handler once before the code goes back to the BBS.
#pragma once

#include "platform/program_end.h"

namespace tamix {

struct DoorSession;

void exit_handler(DoorSession& session, const platform::ProgramEnd& end);

// Runs the program: `main_sequence` after the load-time set-up, then the exit
// handler exactly once, however the run ended. Returns the exit code.
int run_program(DoorSession& session, void (*main_sequence)(DoorSession&));

}  // namespace tamix
