// USERON.BBS: the node entries the caller's node comes from and goes back to.
#include "fuzz/fuzz_support.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "USERON.BBS", fuzz::bytes_of(data, size));
    return 0;
}
