#include "platform/caller_charset.h"

#include <string>

#include "platform/code_page_437.h"

namespace tamix::platform {

namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::uint8_t SYN = 22;  // ^V: an AVATAR command follows
constexpr std::uint8_t EM = 25;   // ^Y c n: AVATAR repeat

// Parameter bytes after ^V and each AVATAR command byte; -1 where the byte
// starts no command. ^V^Y (25) has a pattern of its own length instead.
constexpr int AVATAR_PARAMS[26] = {
    -1,  // 0
    1,   // ^A a: set attribute
    0,   // ^B: blink on
    0,   // ^C: cursor up
    0,   // ^D: cursor down
    0,   // ^E: cursor left
    0,   // ^F: cursor right
    0,   // ^G: clear to end of line
    2,   // ^H r c: cursor to
    0,   // ^I: insert mode
    5,   // ^J n t l b r: scroll area up
    5,   // ^K n t l b r: scroll area down
    3,   // ^L a r c: clear area
    4,   // ^M a ch r c: fill area
    0,   // ^N: delete character
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 15-24
    -2,  // ^Y n pattern count: repeat pattern
};

bool blank_or_space(char c) { return c == ' ' || c == '\t'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (x != b[i]) return false;
    }
    return true;
}

void put_glyph(std::uint8_t byte, std::uint8_t* out, std::size_t& written) {
    const Utf8Form form = cp437_utf8(byte);
    for (std::uint8_t k = 0; k < form.length; ++k) out[written++] = form.bytes[k];
}

// A byte of ordinary text: sequences start here, bytes above 127 become glyphs.
void text_byte(CallerCharsetState& state, std::uint8_t byte, std::uint8_t* out, std::size_t& written) {
    if (byte >= 0x80) {
        put_glyph(byte, out, written);
        return;
    }
    out[written++] = byte;
    if (byte == SYN) {
        state.out_phase = CharsetOutPhase::avatar_command;
    } else if (byte == EM) {
        state.out_phase = CharsetOutPhase::avatar_params;
        state.params_left = 2;
    } else if (byte == ESC) {
        state.out_phase = CharsetOutPhase::escape;
    }
}

// The smallest code point a sequence of each length may carry; shorter
// forms of the same character are refused.
constexpr char32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};

// A complete UTF-8 character: its code page 437 byte, or nothing.
void character(CallerCharsetState& state, std::uint8_t* out, std::size_t& written) {
    const char32_t c = state.code_point;
    if (c < SMALLEST[state.sequence_length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return;
    const std::uint8_t byte = cp437_from_unicode(c);
    if (byte != 0) out[written++] = byte;
}

}  // namespace

CallerCharset caller_charset_from(const std::optional<std::string>& setting) {
    if (!setting) return CallerCharset::cp437;
    std::string_view value = *setting;
    while (!value.empty() && blank_or_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank_or_space(value.back())) value.remove_suffix(1);
    if (equals_ignoring_case(value, "utf-8") || equals_ignoring_case(value, "utf8")) return CallerCharset::utf8;
    return CallerCharset::cp437;
}

std::size_t utf8_encode(CallerCharsetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = in[i];
        switch (state.out_phase) {
        case CharsetOutPhase::text: text_byte(state, byte, out, written); break;
        case CharsetOutPhase::avatar_command: {
            const int params = byte < sizeof AVATAR_PARAMS / sizeof AVATAR_PARAMS[0] ? AVATAR_PARAMS[byte] : -1;
            if (params == -1) {
                // ^V and a byte that starts no command: the byte is text.
                state.out_phase = CharsetOutPhase::text;
                text_byte(state, byte, out, written);
                break;
            }
            out[written++] = byte;
            if (params == -2) {
                state.out_phase = CharsetOutPhase::avatar_pattern;
            } else {
                state.params_left = static_cast<std::uint16_t>(params);
                state.out_phase = params > 0 ? CharsetOutPhase::avatar_params : CharsetOutPhase::text;
            }
            break;
        }
        case CharsetOutPhase::avatar_pattern:
            out[written++] = byte;
            state.params_left = static_cast<std::uint16_t>(byte + 1);  // the pattern, then its count
            state.out_phase = CharsetOutPhase::avatar_params;
            break;
        case CharsetOutPhase::avatar_params:
            out[written++] = byte;
            if (--state.params_left == 0) state.out_phase = CharsetOutPhase::text;
            break;
        case CharsetOutPhase::escape:
            if (byte < 0x20 || byte > 0x7E) {
                // ESC followed by no sequence byte: the byte is text again.
                state.out_phase = CharsetOutPhase::text;
                text_byte(state, byte, out, written);
                break;
            }
            out[written++] = byte;
            state.out_phase = byte == '[' ? CharsetOutPhase::control_sequence : CharsetOutPhase::text;
            break;
        case CharsetOutPhase::control_sequence:
            if (byte < 0x20 || byte > 0x7E) {
                state.out_phase = CharsetOutPhase::text;  // a broken sequence ends here
                text_byte(state, byte, out, written);
                break;
            }
            out[written++] = byte;
            if (byte >= 0x40) state.out_phase = CharsetOutPhase::text;  // the final byte
            break;
        }
    }
    return written;
}

std::size_t utf8_decode(CallerCharsetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t byte = in[i];
        if (state.continuation_left > 0) {
            if ((byte & 0xC0) != 0x80) {
                state.continuation_left = 0;  // broken: dropped, this byte starts afresh
                continue;
            }
            state.code_point = (state.code_point << 6) | (byte & 0x3F);
            if (--state.continuation_left == 0) character(state, out, written);
            ++i;
            continue;
        }
        ++i;
        if (byte < 0x80) {
            out[written++] = byte;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            state.sequence_length = 2;
            state.continuation_left = 1;
            state.code_point = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            state.sequence_length = 3;
            state.continuation_left = 2;
            state.code_point = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            state.sequence_length = 4;
            state.continuation_left = 3;
            state.code_point = byte & 0x07;
        }
        // Anything else (a stray continuation byte, C0, C1, F5-FF) is no
        // character and is dropped.
    }
    return written;
}

}  // namespace tamix::platform
