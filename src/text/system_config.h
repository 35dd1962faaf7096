// CONFIG.RA and MODEM.RA as the door sees them: two zero-filled byte images.
#pragma once

#include "text/record_image.h"

namespace tamix {

inline constexpr std::size_t CONFIG_SIZE = 6331;
inline constexpr std::size_t MODEM_SIZE = 1159;

struct SystemConfig {
    RecordImage<CONFIG_SIZE> config;
    RecordImage<MODEM_SIZE> modem;
};

namespace config {
inline constexpr U16Field config_version{0};
inline constexpr std::size_t paging_start = 595;  // 7 x CountedString[5], Sunday first
inline constexpr std::size_t paging_end = 637;
inline constexpr StringField<5> paging_start_of(int weekday) {
    return {paging_start + 6 * static_cast<std::size_t>(weekday)};
}
inline constexpr StringField<5> paging_end_of(int weekday) {
    return {paging_end + 6 * static_cast<std::size_t>(weekday)};
}
inline constexpr StringField<60> display_path{812};
inline constexpr StringField<60> msgbase_path{995};
inline constexpr StringField<60> system_path{1056};
inline constexpr StringField<60> log_file_name{1410};
inline constexpr U8Field direct_video{1475};
inline constexpr U8Field snow_check{1476};
inline constexpr U8Field allow_exec_code{1496};
inline constexpr U8Field status_fg{1524};
inline constexpr U8Field status_bg{1525};
inline constexpr U8Field status_hi_fg{1528};
inline constexpr U8Field status_hi_bg{1529};
inline constexpr U8Field multi_line{1538};
inline constexpr U8Field brief_log_lines{1547};
inline constexpr StringField<60> sysop_macro(int n) {
    return {1552 + 61 * static_cast<std::size_t>(n - 1)};
}  // n = 1..10
inline constexpr U8Field shell_swap{3026};
// The length of this field is not fixed by the file; it is read as a counted
// string of up to 60 characters like the other directories.
inline constexpr StringField<60> node_file_dir{3027};
// The settings the door uses, for a tool that shows them.
inline constexpr RecordField config_fields[] = {
    record_field("config_version", config_version), record_field("display_path", display_path),
    record_field("msgbase_path", msgbase_path),     record_field("system_path", system_path),
    record_field("log_file_name", log_file_name),   record_field("direct_video", direct_video),
    record_field("snow_check", snow_check),         record_field("allow_exec_code", allow_exec_code),
    record_field("status_fg", status_fg),           record_field("status_bg", status_bg),
    record_field("status_hi_fg", status_hi_fg),     record_field("status_hi_bg", status_hi_bg),
    record_field("multi_line", multi_line),         record_field("brief_log_lines", brief_log_lines),
    record_field("shell_swap", shell_swap),         record_field("node_file_dir", node_file_dir),
};
}  // namespace config

namespace modem {
inline constexpr U8Field modem_send_break{10};
inline constexpr StringField<40> modem_error_free_text{843};
}  // namespace modem

}  // namespace tamix
