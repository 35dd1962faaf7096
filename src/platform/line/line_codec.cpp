/*
 * Encodes outgoing bytes as UTF-8 and then telnet, and tracks where a stream of encoded bytes
 * stands inside a multi-byte unit. The tracker is a small state machine: unit_step advances a
 * position the caller owns, unit_complete judges it, and unit_rest combines both to find how many
 * waiting bytes must still go out.
 */
#include "platform/line/line_codec.h"

#include "platform/control_bytes.h"

namespace tamix::platform {

namespace {

bool is_negotiation(std::uint8_t byte) {
    return byte >= static_cast<std::uint8_t>(TelnetCommand::WILL) &&
           byte <= static_cast<std::uint8_t>(TelnetCommand::DONT);
}

}  // namespace

std::size_t line_encode(LineCodecs codecs, TelnetState& telnet, CallerCharsetState& charset, const std::uint8_t* in,
                        std::size_t n, std::uint8_t* out) {
    if (!codecs.telnet) return utf8_encode(charset, in, n, out);
    if (!codecs.utf8) return telnet_encode(telnet, in, n, out);
    std::uint8_t glyphs[utf8_encode_room(LINE_ENCODE_PIECE)];
    const std::size_t m = utf8_encode(charset, in, n, glyphs);
    return telnet_encode(telnet, glyphs, m, out);
}

void unit_step(UnitPosition& at, LineCodecs codecs, std::uint8_t byte) {
    using Telnet = UnitPosition::Telnet;
    if (codecs.telnet) {
        switch (at.telnet) {
        case Telnet::after_iac: at.telnet = is_negotiation(byte) ? Telnet::after_verb : Telnet::between; return;
        case Telnet::after_verb: at.telnet = Telnet::between; return;
        // NUL or LF closes the CR pair; any other byte starts a new unit and is examined below, so
        // CR CR leaves the state at after_cr again.
        case Telnet::after_cr:
            at.telnet = Telnet::between;
            if (byte == NUL || byte == LF) return;
            break;
        case Telnet::between: break;
        }
        if (byte == static_cast<std::uint8_t>(TelnetCommand::IAC)) {
            at.telnet = Telnet::after_iac;
            return;
        }
        if (byte == CR) at.telnet = Telnet::after_cr;
    }
    if (!codecs.utf8) return;
    if (at.continuation > 0 && (byte & 0xC0) == 0x80) {
        --at.continuation;
        return;
    }
    // A lead byte sets how many bytes must follow: 0xE2 gives 2, and two bytes in 0x80..0xBF bring
    // it back to 0.
    at.continuation = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
}

bool unit_complete(const UnitPosition& at, int next) {
    using Telnet = UnitPosition::Telnet;
    if (at.continuation > 0 || at.telnet == Telnet::after_iac || at.telnet == Telnet::after_verb) return false;
    // With next at -1 a lone CR counts as complete.
    return at.telnet != Telnet::after_cr || (next != NUL && next != LF);
}

void unit_follow(UnitPosition& at, LineCodecs codecs, const std::uint8_t* bytes, std::size_t n) {
    if (!codecs.any()) return;
    for (std::size_t i = 0; i < n; ++i) unit_step(at, codecs, bytes[i]);
}

std::size_t unit_rest(UnitPosition& at, LineCodecs codecs, const std::uint8_t* bytes, std::size_t n) {
    // Standing after_verb with an option byte and 'A' waiting, this keeps 1; if the bytes run out
    // first, it returns n with the unit still open.
    std::size_t keep = 0;
    while (keep < n && !unit_complete(at, bytes[keep])) unit_step(at, codecs, bytes[keep++]);
    return keep;
}

}  // namespace tamix::platform
