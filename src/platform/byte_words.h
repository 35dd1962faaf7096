// Eight bytes read as one word, for scans that pass over plain text a word
// at a time and look byte by byte only where a word needs it.
#pragma once

#include <cstdint>
#include <cstring>

namespace tamix::platform {

inline std::uint64_t word_at(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr std::uint64_t ONES = 0x0101010101010101ULL;       // 1 in every byte
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;  // the top bit of every byte

}  // namespace tamix::platform
