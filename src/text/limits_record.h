// One LIMITS.RA record: a security level's daily time and its download
// limits (KB a day) by connection speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/record_image.h"

namespace tamix {

inline constexpr std::size_t LIMITS_RECORD_SIZE = 80;
using LimitsRecord = RecordImage<LIMITS_RECORD_SIZE>;

namespace limits {
inline constexpr U16Field level{0};
inline constexpr U16Field daily_time{2};
// One limit per speed, from offset 4 on, in the order of LIMIT_SPEEDS.
inline constexpr std::uint16_t LIMIT_SPEEDS[] = {300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 16800, 19200};
inline constexpr U16Field speed_limit(std::size_t speed_index) { return {4 + 2 * speed_index}; }
inline constexpr U16Field other_speed_limit{24};
inline constexpr U16Field local_limit{26};

// The record's fields in order, for a tool that shows the records.
inline constexpr RecordField limits_fields[] = {
    record_field("level", level),
    record_field("daily_time", daily_time),
    record_field("300", speed_limit(0)),
    record_field("1200", speed_limit(1)),
    record_field("2400", speed_limit(2)),
    record_field("4800", speed_limit(3)),
    record_field("7200", speed_limit(4)),
    record_field("9600", speed_limit(5)),
    record_field("12000", speed_limit(6)),
    record_field("14400", speed_limit(7)),
    record_field("16800", speed_limit(8)),
    record_field("19200", speed_limit(9)),
    record_field("other", other_speed_limit),
    record_field("local", local_limit),
};
}  // namespace limits

}  // namespace tamix
