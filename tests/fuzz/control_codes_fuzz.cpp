// The control-code expander: text with back-quote, ^F, ^K, ^X and single
// control codes written by a started door to an ANSI caller. The screen
// keeps its shape, and text that starts no code reaches the caller as it is.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/text_stream.h"
#include "session/session_start.h"

using namespace tamix;

namespace {

// The text of the run, for the main sequence (a plain procedure).
std::string text;
std::size_t piece = 1;
std::string sent;

void write_text(DoorSession& session) {
    door_start(session);
    auto& fossil = static_cast<platform::TestFossilDriver&>(*session.platform.fossil);
    const std::size_t mark = fossil.sent().size();
    for (std::size_t i = 0; i < text.size(); i += piece) {
        platform::stream_write(session.output, std::string_view(text).substr(i, piece));
        fuzz::check_screen(*session.platform.console);
    }
    sent = fossil.sent().substr(mark);
}

bool starts_a_code(char c) {
    switch (static_cast<std::uint8_t>(c)) {
    case 1:
    case 6:
    case 7:
    case 11:
    case 12:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case '`': return true;
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    piece = (data[0] & 0x0F) + 1u;
    text.assign(fuzz::bytes_of(data + 1, size - 1));
    fuzz::confine_embedded_names(text);
    {
        fuzz::FuzzSession fs;
        fuzz::run_door_on_sample(fs, write_text);
    }
    // Without the bytes that start a code or a sequence, the text passes on
    // byte for byte.
    text.erase(std::remove_if(text.begin(), text.end(), starts_a_code), text.end());
    sent.clear();
    fuzz::FuzzSession fs;
    fuzz::run_door_on_sample(fs, write_text);
    fuzz::check(sent == text, "ordinary text reaches the caller unchanged");
    return 0;
}
