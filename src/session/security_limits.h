// Security levels with their LIMITS.RA time and download limit, and flags.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "text/limits_record.h"

namespace tamix {

struct DoorSession;

// The LIMITS.RA record a level gets: the highest level at or below it.
struct LimitsLookup {
    bool file_found = false;  // LIMITS.RA in the start or the system directory
    LimitsRecord record;      // all zero when no level fits
};
// The largest LIMITS.RA: one record for each of the 65536 levels.
inline constexpr std::uint32_t LIMITS_LARGEST_FILE = 65536 * LIMITS_RECORD_SIZE;

// Reads LIMITS.RA and changes nothing; a short last record, or a file larger
// than LIMITS_LARGEST_FILE, is run-time error 100.
LimitsLookup find_limits(DoorSession& session, std::uint16_t level);

using FlagSets = std::array<std::uint8_t, 4>;  // sets A, B, C, D

void set_security(DoorSession& session, std::uint16_t level);
FlagSets parse_flags(std::string_view text);
void add_flags(std::uint8_t* sets, std::string_view text);

}  // namespace tamix
