// The telnet layer of a caller's line: whatever the caller sends, the data
// bytes the door reads are never more than came in, the answers queued stay
// whole commands within their bound, and what the door sends comes back as
// it was through a peer's reader.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/line/telnet_codec.h"

using namespace tamix;
using platform::TelnetState;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the input is cut into reads.
    const std::size_t piece = (data[0] & 0x1F) + 1u;
    const std::uint8_t* in = data + 1;
    const std::size_t n = size - 1;

    // The caller's stream, read piece by piece, with the answers taken out
    // between reads as the line would send them.
    auto state = std::make_unique<TelnetState>();
    platform::telnet_start(*state);
    std::vector<std::uint8_t> out(n + 1);
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; i += piece) {
        const std::size_t len = std::min(piece, n - i);
        total += platform::telnet_decode(*state, in + i, len, out.data() + total);
        fuzz::check(total <= i + len, "no data byte comes from nothing");
        fuzz::check(state->reply_count <= TelnetState::REPLY_CAPACITY, "the answers stay within their bound");
        fuzz::check(state->reply_count % 3 == 0, "the answers are whole commands");
        std::uint8_t reply[TelnetState::REPLY_CAPACITY + 1];
        const std::size_t sent = platform::telnet_flush(*state, reply, sizeof reply);
        // The door wrote nothing, so there is no NUL after a CR to send:
        // only whole answers, IAC and a verb and an option.
        fuzz::check(sent % 3 == 0, "the answers go out whole");
        for (std::size_t r = 0; r + 2 < sent; r += 3) {
            fuzz::check(reply[r] == 255 && reply[r + 1] >= 251, "an answer is IAC WILL, WONT, DO or DONT");
        }
    }
    // Without IAC and CR the caller's bytes are data, every one of them.
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] != 255 && in[i] != 13) plain.push_back(in[i]);
    }
    {
        auto fresh = std::make_unique<TelnetState>();
        std::vector<std::uint8_t> got(plain.size() + 1);
        const std::size_t m = platform::telnet_decode(*fresh, plain.data(), plain.size(), got.data());
        fuzz::check(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(m), plain.begin(), plain.end()),
                    "ordinary bytes reach the door as they are");
    }
    // The door's bytes, encoded and read back by a second reader: the same
    // bytes, a CR standing for CR LF and CR NUL alike.
    {
        auto writer = std::make_unique<TelnetState>();
        auto reader = std::make_unique<TelnetState>();
        std::vector<std::uint8_t> wire(platform::TELNET_ENCODE_MAX * n + 1);
        std::size_t w = platform::telnet_encode(*writer, in, n, wire.data());
        std::uint8_t tail[8];
        const std::size_t t = platform::telnet_flush(*writer, tail, 1);
        std::memcpy(wire.data() + w, tail, t);
        w += t;
        std::vector<std::uint8_t> back(w + 1);
        const std::size_t b = platform::telnet_decode(*reader, wire.data(), w, back.data());
        std::vector<std::uint8_t> expected;
        for (std::size_t i = 0; i < n; ++i) {
            if (in[i] == 10 && i > 0 && in[i - 1] == 13) continue;  // CR LF reads as CR
            expected.push_back(in[i]);
        }
        fuzz::check(
            std::equal(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(b), expected.begin(), expected.end()),
            "what the door sends reads back the same");
    }
    return 0;
}
