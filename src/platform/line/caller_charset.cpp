#include "platform/line/caller_charset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/byte_words.h"
#include "platform/code_page_437.h"
#include "platform/setting_text.h"

namespace tamix::platform {

namespace {

constexpr std::uint8_t SYN = 22;  // ^V: an AVATAR command follows
constexpr std::uint8_t EM = 25;   // ^Y c n: AVATAR repeat

// Parameter bytes after ^V and each AVATAR command byte; -1 where the byte
// starts no command. ^V^Y (25) has a pattern of its own length instead.
constexpr int AVATAR_PARAMS[26] = {
    -1,                                      // 0
    1,                                       // ^A a: set attribute
    0,                                       // ^B: blink on
    0,                                       // ^C: cursor up
    0,                                       // ^D: cursor down
    0,                                       // ^E: cursor left
    0,                                       // ^F: cursor right
    0,                                       // ^G: clear to end of line
    2,                                       // ^H r c: cursor to
    0,                                       // ^I: insert mode
    5,                                       // ^J n t l b r: scroll area up
    5,                                       // ^K n t l b r: scroll area down
    3,                                       // ^L a r c: clear area
    4,                                       // ^M a ch r c: fill area
    0,                                       // ^N: delete character
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 15-24
    -2,                                      // ^Y n pattern count: repeat pattern
};

static_assert(sizeof(Utf8Form) == 4, "a form is copied as four bytes");

constexpr std::uint32_t AVATAR_STARTS = (1u << SYN) | (1u << EM);

// True when a byte of `w` is a control byte or above 127: the word needs a
// look byte by byte. Plain printable ASCII goes on as it is.
bool needs_a_look(std::uint64_t w) { return (((w - 0x20 * ONES) & ~w) | w) & HIGH_BITS; }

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
    const std::string_view value = trimmed(*setting);
    if (equals_ignoring_case(value, "utf-8") || equals_ignoring_case(value, "utf8")) return CallerCharset::utf8;
    return CallerCharset::cp437;
}

std::size_t utf8_encode(CallerCharsetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    // The state is kept in locals: every store to `out` could otherwise
    // change it, as far as the compiler knows, and it would be read again.
    const Utf8Form* forms = cp437_utf8_forms();
    CharsetOutPhase phase = state.out_phase;
    std::uint16_t left = state.params_left;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < n) {
        if (phase == CharsetOutPhase::text) {
            // Eight bytes at a time: printable ASCII is copied as it is.
            if (i + 8 <= n && !needs_a_look(word_at(in + i))) {
                std::memcpy(out + written, in + i, 8);
                written += 8;
                i += 8;
                continue;
            }
            // A word with anything else, byte by byte until an AVATAR
            // command starts. ASCII is its own one-byte form, so there is no
            // branch on the byte; a form's four bytes are stored at once and
            // `length` of them count.
            const std::size_t end = std::min(n, i + 8);
            while (i < end) {
                const std::uint8_t byte = in[i++];
                std::memcpy(out + written, &forms[byte], sizeof(Utf8Form));
                written += forms[byte].length;
                if (byte >= 32 || ((AVATAR_STARTS >> byte) & 1) == 0) continue;
                if (byte == SYN) {
                    phase = CharsetOutPhase::avatar_command;
                } else {
                    phase = CharsetOutPhase::avatar_params;
                    left = 2;
                }
                break;
            }
            continue;
        }
        const std::uint8_t byte = in[i];
        switch (phase) {
        case CharsetOutPhase::avatar_command: {
            const int params = byte < sizeof AVATAR_PARAMS / sizeof AVATAR_PARAMS[0] ? AVATAR_PARAMS[byte] : -1;
            if (params == -1) {
                // ^V and a byte that starts no command: the byte is text.
                phase = CharsetOutPhase::text;
                continue;
            }
            out[written++] = byte;
            if (params == -2) {
                phase = CharsetOutPhase::avatar_pattern;
            } else {
                left = static_cast<std::uint16_t>(params);
                phase = params > 0 ? CharsetOutPhase::avatar_params : CharsetOutPhase::text;
            }
            break;
        }
        case CharsetOutPhase::avatar_pattern:
            out[written++] = byte;
            left = static_cast<std::uint16_t>(byte + 1);  // the pattern, then its count
            phase = CharsetOutPhase::avatar_params;
            break;
        case CharsetOutPhase::avatar_params:
            out[written++] = byte;
            if (--left == 0) phase = CharsetOutPhase::text;
            break;
        case CharsetOutPhase::text: break;  // handled above
        }
        ++i;
    }
    state.out_phase = phase;
    state.params_left = left;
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
