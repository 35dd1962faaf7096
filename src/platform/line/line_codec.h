// The codec chain of a translated line: the door's bytes through the UTF-8
// writer, then telnet, and where the line's byte stream stands between the
// units the codecs write whole (IAC IAC, IAC verb option, CR NUL or CR LF,
// one UTF-8 character), so that a purge never sends the caller half a unit.
// Pure: no system header, no descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line/caller_charset.h"
#include "platform/line/telnet_codec.h"

namespace tamix::platform {

// Which codecs a line runs; neither: the bytes go as they are.
struct LineCodecs {
    bool telnet = false;
    bool utf8 = false;
    constexpr bool any() const { return telnet || utf8; }
};

// The most door bytes line_encode takes in one call.
inline constexpr std::size_t LINE_ENCODE_PIECE = 256;

// The room k of the door's bytes may need once encoded.
constexpr std::size_t line_encode_room(LineCodecs codecs, std::size_t k) {
    if (!codecs.any()) return k;
    return (codecs.utf8 ? utf8_encode_room(k) : k) * (codecs.telnet ? 2 : 1) + 1;
}

// The door's bytes in[0..n), n at most LINE_ENCODE_PIECE, through the
// line's codecs to out, which has line_encode_room(codecs, n) bytes;
// returns how many were written.
std::size_t line_encode(LineCodecs codecs, TelnetState& telnet, CallerCharsetState& charset, const std::uint8_t* in,
                        std::size_t n, std::uint8_t* out);

// Where the stream stands between the codecs' units.
struct UnitPosition {
    enum class Telnet : std::uint8_t { between, after_iac, after_verb, after_cr } telnet = Telnet::between;
    std::uint8_t continuation = 0;  // UTF-8 bytes still to come
};

// One byte of the stream further.
void unit_step(UnitPosition& at, LineCodecs codecs, std::uint8_t byte);

// True between units; after a CR only when `next` (a byte, or -1 for none
// known) is no NUL or LF.
bool unit_complete(const UnitPosition& at, int next);

// The stream moved past bytes[0..n).
void unit_follow(UnitPosition& at, LineCodecs codecs, const std::uint8_t* bytes, std::size_t n);

// How many of the waiting bytes[0..n) finish the unit the stream stands in
// (0 between units); `at` moves past them. A purge keeps those and drops
// the rest.
std::size_t unit_rest(UnitPosition& at, LineCodecs codecs, const std::uint8_t* bytes, std::size_t n);

}  // namespace tamix::platform
