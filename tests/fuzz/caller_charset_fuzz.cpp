// The UTF-8 caller's line: whatever the caller types, the door reads no
// more bytes than came in; what the door sends reads back as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/line/caller_charset.h"

using namespace tamix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = (data[0] & 0x0F) + 1u;
    const std::uint8_t* in = data + 1;
    const std::size_t n = size - 1;

    // The caller's bytes, read piece by piece.
    platform::CallerCharsetState reader;
    std::vector<std::uint8_t> text(n + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; i += piece) {
        const std::size_t len = std::min(piece, n - i);
        total += platform::utf8_decode(reader, in + i, len, text.data() + total);
        fuzz::check(total <= i + len, "no character comes from nothing");
    }
    // ASCII the caller types is read as it is.
    std::vector<std::uint8_t> ascii;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] < 128) ascii.push_back(in[i]);
    }
    {
        platform::CallerCharsetState fresh;
        std::vector<std::uint8_t> got(ascii.size() + 1);
        const std::size_t m = platform::utf8_decode(fresh, ascii.data(), ascii.size(), got.data());
        fuzz::check(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(m), ascii.begin(), ascii.end()),
                    "ASCII passes as it is");
    }
    // The door's text without AVATAR commands, sent in pieces and read back.
    std::vector<std::uint8_t> door;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] != 22 && in[i] != 25) door.push_back(in[i]);
    }
    platform::CallerCharsetState writer, back_reader;
    std::vector<std::uint8_t> wire(platform::utf8_encode_room(door.size()) + 1);
    std::size_t w = 0;
    for (std::size_t i = 0; i < door.size(); i += piece) {
        const std::size_t len = std::min(piece, door.size() - i);
        w += platform::utf8_encode(writer, door.data() + i, len, wire.data() + w);
    }
    std::vector<std::uint8_t> back(w + 1);
    const std::size_t b = platform::utf8_decode(back_reader, wire.data(), w, back.data());
    fuzz::check(std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(b), door.begin(), door.end()),
                "what the door sends reads back the same");
    return 0;
}
