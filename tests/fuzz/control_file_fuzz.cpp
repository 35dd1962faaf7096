// The control file: any tamix.ctl ends the door with 0, and the record goes
// back with nothing changed but what an upgrade may change.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "text/exitinfo_record.h"

using namespace tamix;

namespace {

struct Span {
    std::size_t offset;
    std::size_t width;
};

// What the upgrade and the session's own accounting may change in the record.
constexpr Span changeable[] = {
    {exitinfo::user_flags, 4},
    {exitinfo::security.offset, 2},
    {exitinfo::user_group.offset, 2},
    {exitinfo::time_left.offset, 2},
    {exitinfo::elapsed_today.offset, 2},
    {exitinfo::download_limit.offset, 2},
    {exitinfo::record_time.offset, 6},
    // Blanking a compared field sets only its length.
    {exitinfo::voice_phone.offset, 1},
    {exitinfo::data_phone.offset, 1},
    {exitinfo::address_line_1.offset, 1},
    {exitinfo::address_line_2.offset, 1},
    {exitinfo::address_line_3.offset, 1},
    {exitinfo::location.offset, 1},
};

bool changeable_byte(std::size_t i) {
    for (const Span& s : changeable) {
        if (s.offset <= i && i < s.offset + s.width) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    const std::string before = fuzz::SampleTree::instance().read("NODE1/EXITINFO.BBS");
    const int code = fuzz::run_door_with_file(fs, "NODE1/tamix.ctl", fuzz::bytes_of(data, size));
    fuzz::check(code == 0, "a control file never makes a run-time error", std::to_string(code));
    const std::string after = fuzz::SampleTree::instance().read("NODE1/EXITINFO.BBS");
    fuzz::check(after.size() == before.size(), "EXITINFO.BBS keeps its size");
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i])
            fuzz::check(changeable_byte(i), "only upgrade fields change", "byte " + std::to_string(i));
    }
    return 0;
}
