// Finding the end of a run of ordinary bytes eight bytes at a time: text
// is mostly printable, and the bytes the output path acts on are control
// bytes (below 20h) and at most one other.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamix::platform {

// The bytes that end a run: a table, and the one byte at or above 20h it
// holds (0 when it holds none). `scannable` is false when the table holds
// more above 20h than that one; a scan then looks at every byte.
struct ByteStops {
    std::array<bool, 256> table{};
    std::uint8_t other = 0;
    bool scannable = true;

    void add(std::uint8_t b) {
        table[b] = true;
        if (b < 0x20 || b == other) return;
        if (other == 0) {
            other = b;
        } else {
            scannable = false;
        }
    }
    bool operator[](std::uint8_t b) const { return table[b]; }
};

// How many bytes from the start of text are not stops.
inline std::size_t run_before_stop(std::string_view text, const ByteStops& stops) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t other = ones * stops.other;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (stops.scannable) {
        // Sixteen bytes at a time: those below 20h and those equal to
        // `other` are flagged, and each flagged one is looked up in turn.
        // CR and LF, in every line of text, are not flagged where they are
        // no stops (80h stands for "none": it is never below 20h).
        const __m128i control_top = _mm_set1_epi8(0x1F);
        const __m128i other_byte = _mm_set1_epi8(static_cast<char>(stops.other));
        const __m128i cr = _mm_set1_epi8(static_cast<char>(stops.table['\r'] ? 0x80 : '\r'));
        const __m128i lf = _mm_set1_epi8(static_cast<char>(stops.table['\n'] ? 0x80 : '\n'));
        while (i + 16 <= n) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf));
            const __m128i low = _mm_andnot_si128(line_end, _mm_cmpeq_epi8(_mm_min_epu8(x, control_top), x));
            auto flagged = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(x, other_byte))));
            for (; flagged != 0; flagged &= flagged - 1) {
                const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(flagged));
                if (stops.table[p[at]]) return at;
            }
            i += 16;
        }
    }
#endif
    if (stops.scannable && std::endian::native == std::endian::little) {
        // The lowest flagged byte of a word is always one below 20h or equal
        // to `other` (the tests' false alarms only come above a true one):
        // it is looked up, and the scan goes on after it when it is no stop.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            const std::uint64_t low = (word - ones * 0x20) & ~word & highs;
            const std::uint64_t same = word ^ other;
            const std::uint64_t equal = (same - ones) & ~same & highs;
            const std::uint64_t flagged = low | equal;
            if (flagged == 0) {
                i += 8;
                continue;
            }
            i += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
            if (stops.table[p[i]]) return i;
            ++i;
        }
    }
    for (; i < n; ++i)
        if (stops.table[p[i]]) return i;
    return n;
}

}  // namespace tamix::platform
