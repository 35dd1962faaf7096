// EXITINFO.BBS: whatever the BBS left there, the door writes the whole
// 2363-byte record back over the start of the file and keeps any tail.
#include "fuzz/fuzz_support.h"
#include "text/exitinfo_record.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    const std::string_view input = fuzz::bytes_of(data, size);
    fuzz::run_door_with_file(fs, "NODE1/EXITINFO.BBS", input);
    if (!fs.session.session.record_written) return 0;
    const std::string after = fuzz::SampleTree::instance().read("NODE1/EXITINFO.BBS");
    fuzz::check(after.size() == std::max(size, EXITINFO_SIZE), "EXITINFO.BBS is the record and the old tail",
                std::to_string(after.size()) + " bytes from " + std::to_string(size));
    if (size > EXITINFO_SIZE) {
        fuzz::check(after.compare(EXITINFO_SIZE, std::string::npos, input.substr(EXITINFO_SIZE)) == 0,
                    "the bytes after the record are kept");
    }
    return 0;
}
