// One USERON.BBS record: who is on line on one node.
#pragma once

#include "text/record_image.h"

namespace tamix {

inline constexpr std::size_t USERON_RECORD_SIZE = 214;
using UseronRecord = RecordImage<USERON_RECORD_SIZE>;

namespace useron {
inline constexpr StringField<35> useron_name{0};
inline constexpr StringField<35> useron_handle{36};
inline constexpr U8Field useron_line{72};
inline constexpr StringField<25> useron_city{75};

// The fields the door uses, for a tool that shows the records.
inline constexpr RecordField useron_fields[] = {
    record_field("useron_name", useron_name), record_field("useron_handle", useron_handle),
    record_field("useron_line", useron_line), record_field("useron_city", useron_city)};
}  // namespace useron

}  // namespace tamix
