// A display file: shown to an ANSI caller with paging and stop keys, its
// codes and AVATAR and ANSI sequences taking effect, nested displays (^K !)
// of itself included. The screen keeps its shape and the file is left as it
// was.
#include <string>

#include "fuzz/fuzz_support.h"
#include "session/display_file.h"
#include "session/session_start.h"

using namespace tamix;

namespace {

void show_it(DoorSession& session) {
    door_start(session);
    // The caller answers more prompts with Enter.
    static_cast<platform::TestFossilDriver&>(*session.platform.fossil).add_input(std::string(64, '\r'));
    display_file(session, "FUZZ", "sS", true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file(fuzz::bytes_of(data, size));
    fuzz::confine_embedded_names(file);
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "NODE1/FUZZ.ANS", file, show_it);
    fuzz::check(fuzz::SampleTree::instance().read("NODE1/FUZZ.ANS") == file, "a display file is only read");
    return 0;
}
