// The door's output path: text with AVATAR and ANSI sequences written to a
// plain, an ANSI and an AVATAR caller. The local screen keeps its shape and
// shows the same text for the ANSI and the AVATAR caller outside insert
// mode; an AVATAR caller gets every byte as written (but a ^V^Y pattern,
// which is written out); text that starts no sequence reaches every caller
// unchanged.
#include <memory>

#include "console/status_line.h"
#include "fuzz/fuzz_support.h"
#include "platform/local/screen_memory.h"
#include "platform/text_stream.h"

using namespace tamix;

namespace {

struct Outcome {
    std::string sent;
    std::string collecting;  // an AVATAR sequence still open at the end
    std::string screen;      // characters and attributes of the window's rows
};

// The first input byte chooses how the text is cut into writes and whether
// a status page narrows the window; the rest is the text.
Outcome write_to(fuzz::Caller caller, std::uint8_t mode, std::string_view text) {
    auto fs = std::make_unique<fuzz::FuzzSession>();
    fuzz::start_remote_session(*fs, caller);
    if (mode & 0x10) show_status_page(fs->session, 11);
    const std::size_t mark = fs->fossil.sent().size();
    const std::size_t piece = (mode & 0x0F) + 1u;
    for (std::size_t i = 0; i < text.size(); i += piece) {
        platform::stream_write(fs->session.output, text.substr(i, piece));
        fuzz::check_screen(fs->console);
    }
    // The rows of the window: a status page below it may name the caller's kind.
    const auto& memory = fs->console.screen();
    std::string cells;
    for (int r = 0; r < fs->console.window().bottom; ++r)
        cells.append(reinterpret_cast<const char*>(memory.row(r)), platform::SCREEN_ROW_BYTES);
    return {fs->fossil.sent().substr(mark), std::string(fs->session.terminal.avatar_buffer.view()), cells};
}

std::string characters(const std::string& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); i += 2) out += cells[i];
    return out;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view text = fuzz::bytes_of(data + 1, size - 1);

    const Outcome plain = write_to(fuzz::Caller::plain, mode, text);
    const Outcome ansi = write_to(fuzz::Caller::ansi, mode, text);
    const Outcome avatar = write_to(fuzz::Caller::avatar, mode, text);
    // A plain caller is moved with blanks, backspaces and new lines, never
    // up, so only the two callers with cursor control see one text. The
    // blank a deleted cell leaves takes the colour the caller's terminal
    // has, which differs between them when a repaint sent no colour.
    // AVATAR insert mode, too, differs by design: a cursor move ends it for
    // an AVATAR caller, whose terminal ends it then, but not for an ANSI
    // caller, whose rows the door repaints.
    (void)plain;
    if (text.find("\x16\x09") == std::string_view::npos) {
        fuzz::check(characters(ansi.screen) == characters(avatar.screen),
                    "the local screen shows the same text for an ANSI and an AVATAR caller");
    }
    // ^V^Y reaches every caller as its written-out pattern instead.
    if (text.find("\x16\x19") == std::string_view::npos) {
        fuzz::check(is_subsequence(text, avatar.sent + avatar.collecting), "an AVATAR caller gets every byte written");
    }

    // Without the bytes that start a sequence or a code, the text is
    // ordinary and passes to every caller byte for byte.
    std::string ordinary;
    for (const char c : text) {
        if (c != '\x0c' && c != '\x16' && c != '\x19' && c != '`') ordinary += c;
    }
    for (const fuzz::Caller caller : fuzz::ALL_CALLERS) {
        const Outcome o = write_to(caller, mode, ordinary);
        fuzz::check(o.sent == ordinary, "ordinary text reaches the caller unchanged",
                    "caller kind " + std::to_string(static_cast<int>(caller)));
    }
    return 0;
}
