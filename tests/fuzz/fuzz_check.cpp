/*
 * Names a failed check on stderr, then ends the process.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace tamix::fuzz {

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "INVARIANT BROKEN: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    // Abort skips atexit handlers, so a sample tree stays on disk.
    std::abort();
}

}  // namespace tamix::fuzz
