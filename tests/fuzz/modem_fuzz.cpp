// MODEM.RA: the modem settings (error-free text, break on purge).
#include "fuzz/fuzz_support.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "MODEM.RA", fuzz::bytes_of(data, size));
    return 0;
}
