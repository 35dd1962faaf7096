// A .RAL prompt file: after the start every prompt the file claims to hold
// is fetched and written to the caller, as the door's texts are.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "platform/text_stream.h"
#include "session/session_start.h"
#include "text/language.h"

using namespace tamix;

namespace {

void show_every_prompt(DoorSession& session) {
    door_start(session);
    // The file's own count, bounded so that one run stays short; the numbers
    // around the count are where a damaged index shows.
    const int count = session.text.prompt_count;
    const int last = std::min(count + 1, 700);
    for (int n = 0; n <= last; ++n) {
        const Text prompt = get_prompt(session.text, n);
        fuzz::check(prompt.size() <= 255, "a prompt fits a counted text");
        platform::stream_write(session.output, prompt.view());
    }
    for (int n : {count - 1, count, count + 1}) get_prompt(session.text, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string prompts(fuzz::bytes_of(data, size));
    fuzz::confine_embedded_names(prompts);
    fuzz::FuzzSession fs;
    fuzz::run_door_with_file(fs, "ENGLISH.RAL", prompts, show_every_prompt);
    return 0;
}
