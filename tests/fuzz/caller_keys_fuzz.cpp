// The caller's keys: bytes from the line become the keys the door reads.
// Every sequence completes or gives up within the poll that started it, the
// key buffer holds only whole keys, and bytes that start nothing and name
// no WordStar key come through unchanged.
#include <memory>

#include "console/caller_keys.h"
#include "fuzz/fuzz_support.h"
#include "platform/program_end.h"
#include "serial/fossil_port.h"

using namespace tamix;

namespace {

// The keys the door gets from `line`, in order. A sequence left open at the
// end is given up after its short wait on the line.
std::string keys_from(std::string_view line) {
    auto fs = std::make_unique<fuzz::FuzzSession>();
    fuzz::start_remote_session(*fs, fuzz::Caller::ansi);
    DoorSession& s = fs->session;
    s.exitinfo.set(exitinfo::time_left, 1);
    fs->fossil.add_input(line);
    std::string keys;
    try {
        while (fossil_char_available(s.serial, s.platform)) {
            take_caller_key(s);
            // A sequence is never left half in the buffer.
            fuzz::check(s.console.caller_keys.step == CallerKeyStep::ground, "the translator is back at rest");
            keys += s.console.remote_keys.view();
            s.console.remote_keys = Text();
        }
    } catch (const platform::ProgramEnd&) {
        keys += s.console.remote_keys.view();
    }
    return keys;
}

bool starts_a_key(char c) {
    switch (static_cast<std::uint8_t>(c)) {
    case 0:
    case 1:
    case 3:
    case 6:
    case 7:
    case 18:
    case 22:
    case 27:
    case 127: return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::bytes_of(data, size);
    const std::string keys = keys_from(line);
    // Extended keys come as 0 and a scan code: a 0 never ends the stream.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '\0') {
            fuzz::check(i + 1 < keys.size(), "an extended key has its scan code");
            ++i;
        }
    }
    fuzz::check(keys.size() <= 2 * line.size(), "no key comes from nothing");

    std::string ordinary;
    for (const char c : line) {
        if (!starts_a_key(c)) ordinary += c;
    }
    const std::string plain_keys = keys_from(ordinary);
    fuzz::check(plain_keys == ordinary, "ordinary bytes are the caller's keys as they are");
    return 0;
}
