// DORINFO1.DEF: the caller's COM port and name as the BBS wrote them.
#include "fuzz/fuzz_support.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "NODE1/DORINFO1.DEF", fuzz::bytes_of(data, size));
    return 0;
}
