// PageStat.RA: the sysop's paging setting, read for status page 1 and when
// the caller pages.
#include "console/multi_node_files.h"
#include "console/status_line.h"
#include "fuzz/fuzz_support.h"
#include "session/session_start.h"

using namespace tamix;

namespace {

void show_paging(DoorSession& session) {
    door_start(session);
    show_status_page(session, 11);
    paging_available(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "PageStat.RA", fuzz::bytes_of(data, size), show_paging);
    return 0;
}
