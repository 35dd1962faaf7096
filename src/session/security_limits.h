// Security levels with their LIMITS.RA time and download limit, and flags.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tamix {

struct DoorSession;

using FlagSets = std::array<std::uint8_t, 4>;  // sets A, B, C, D

void set_security(DoorSession& session, std::uint16_t level);
FlagSets parse_flags(std::string_view text);
void add_flags(std::uint8_t* sets, std::string_view text);

}  // namespace tamix
