// The control bytes the screens and the line act on, named once.
#pragma once

#include <cstdint>

namespace tamix::platform {

inline constexpr std::uint8_t NUL = 0;
inline constexpr std::uint8_t BEL = 7;
inline constexpr std::uint8_t BS = 8;
inline constexpr std::uint8_t TAB = 9;
inline constexpr std::uint8_t LF = 10;
inline constexpr std::uint8_t CR = 13;
inline constexpr std::uint8_t ESC = 27;

}  // namespace tamix::platform
