// The character set of the caller's line. The door works in code page 437
// throughout; for a caller whose terminal speaks UTF-8 the line carries
// every byte above 127 as the UTF-8 form of its PC glyph, and what the
// caller types in UTF-8 comes back as code page 437 bytes (characters
// without a code page 437 byte are dropped).
//
// Sequences pass unchanged: the parameters of an AVATAR command (colours,
// the character and count of a repeat, a repeat's pattern) are commands to
// the caller's terminal, not text. ANSI escape sequences, control bytes and
// ASCII pass unchanged both ways (an escape sequence is ASCII throughout,
// so the writer need not follow one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamix::platform {

enum class CallerCharset : std::uint8_t { cp437, utf8 };

// TAMIX_CALLER_CHARSET: "utf-8" (or "utf8"), in any case and with blanks
// around it, is UTF-8; unset, empty, "cp437" or anything else is code page 437.
CallerCharset caller_charset_from(const std::optional<std::string>& setting);

// Where the writer stands in the door's output.
enum class CharsetOutPhase : std::uint8_t {
    text,
    avatar_command,  // after ^V: the command byte
    avatar_pattern,  // after ^V^Y: the pattern's length
    avatar_params,   // parameter bytes of an AVATAR command
};

struct CallerCharsetState {
    // Writing.
    CharsetOutPhase out_phase = CharsetOutPhase::text;
    std::uint16_t params_left = 0;  // in avatar_params

    // Reading: a UTF-8 sequence being collected.
    std::uint8_t continuation_left = 0;
    std::uint8_t sequence_length = 0;
    char32_t code_point = 0;
};

// The most bytes utf8_encode writes for one byte, and the room its output
// needs for n bytes (one more: it stores a glyph's bytes four at a time).
inline constexpr std::size_t UTF8_ENCODE_MAX = 3;
constexpr std::size_t utf8_encode_room(std::size_t n) { return UTF8_ENCODE_MAX * n + 1; }

// The door's bytes in[0..n) for a UTF-8 caller at out, which has room for
// utf8_encode_room(n) bytes; returns how many were written (at most
// UTF8_ENCODE_MAX * n).
std::size_t utf8_encode(CallerCharsetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// The caller's UTF-8 in[0..n) as code page 437 at out, which may be `in`
// itself (the result is never longer); returns how many bytes. A sequence
// may be split across calls; a broken one is dropped and the byte that
// broke it read afresh.
std::size_t utf8_decode(CallerCharsetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

}  // namespace tamix::platform
