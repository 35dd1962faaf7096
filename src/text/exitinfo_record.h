// The EXITINFO.BBS image: the caller's record and the state of the call.
#pragma once

#include "text/record_image.h"

namespace tamix {

// RecordImage checks each access against this size and aborts when offset plus width exceeds it.
// The last field named here, rip_active at 2276, leaves bytes 2277 to 2362 without a name.
inline constexpr std::size_t EXITINFO_SIZE = 2363;
using ExitInfoRecord = RecordImage<EXITINFO_SIZE>;

namespace exitinfo {
// Offsets are byte positions from 0, with no alignment padding added: this word fills bytes 0 and
// 1, and the 32-bit count starts at 2.
inline constexpr U16Field baud_rate{0};
inline constexpr I32Field system_call_count{2};
// A counted string takes one byte more than its capacity, so this one covers 6 to 41. Bytes 42 to
// 240 have no field and keep their content when the named fields are set.
inline constexpr StringField<35> last_caller{6};
inline constexpr StringField<35> user_name{241};
inline constexpr StringField<25> location{277};
// The three address lines follow each other without a gap, 51 bytes apiece: 354, 405 and 456, and
// 456 + 51 = 507 is where handle begins. Changing one capacity would make the fields overlap or
// leave a hole.
inline constexpr StringField<50> address_line_1{354};
inline constexpr StringField<50> address_line_2{405};
inline constexpr StringField<50> address_line_3{456};
inline constexpr StringField<35> handle{507};
// The length byte and 80 characters end at 623; the four bytes up to data_phone at 628 have no
// field.
inline constexpr StringField<80> comment{543};
inline constexpr StringField<15> data_phone{628};
inline constexpr StringField<15> voice_phone{644};
inline constexpr StringField<5> last_time{660};
inline constexpr StringField<8> last_date{666};
inline constexpr U8Field attributes{675};
inline constexpr U8Field attributes_2{676};
// A bare offset, because RecordImage has no typed accessor for flag sets; code that needs them
// goes through data(). Flag k is bit k-1 of its set's byte, so flag 3 of set B is bit 2 of byte
// 678. The fourth byte is 680, just before netmail_credit.
inline constexpr std::size_t user_flags = 677;  // four bytes, flag sets A..D
inline constexpr I32Field netmail_credit{681};
inline constexpr U16Field msgs_posted{689};
inline constexpr U16Field security{691};
inline constexpr I32Field high_read{693};
inline constexpr I32Field times_called{697};
inline constexpr I32Field uploads{701};
inline constexpr I32Field downloads{705};
inline constexpr I32Field uploads_k{709};
inline constexpr I32Field downloads_k{713};
// Signed, unlike the neighbouring words: stored bytes FFh FFh read as -1 here, where a U16Field
// would give 65535.
inline constexpr I16Field elapsed_today{721};
inline constexpr U16Field screen_length{723};
inline constexpr U16Field user_group{726};
// Three dates of 9 bytes each (length byte plus 8 characters) start at 1128, 1137 and 1146. The
// last ends at 1154, so byte 1155 has no field before language.
inline constexpr StringField<8> first_call_date{1128};
inline constexpr StringField<8> birth_date{1137};
inline constexpr StringField<8> extra_date{1146};
inline constexpr U8Field language{1156};
inline constexpr U8Field date_format{1157};
// Takes 36 bytes, 1158 to 1193, so msg_area follows directly at 1194.
inline constexpr StringField<35> forward_to{1158};
inline constexpr U16Field msg_area{1194};
inline constexpr U16Field file_area{1196};
inline constexpr U8Field default_protocol{1198};
inline constexpr U16Field file_group{1199};
inline constexpr U8Field sex{1202};
inline constexpr U16Field msg_group{1207};
inline constexpr U8Field event_status{1257};
// Six bytes, 1258 to 1263, sit between the one-byte event_status and event_errorlevel.
inline constexpr StringField<5> event_time{1258};
inline constexpr U8Field event_errorlevel{1264};
inline constexpr U16Field time_left{1293};
inline constexpr I16Field user_record{1299};
inline constexpr U16Field display_counter{1303};
inline constexpr U16Field download_limit{1305};
inline constexpr StringField<5> record_time{1307};
// A BoolField reads as true for a nonzero byte but is written as exactly 1, so reading and setting
// it again can change the stored byte.
inline constexpr BoolField wants_chat{1317};
inline constexpr BoolField error_free_connect{1971};
inline constexpr BoolField sysop_next{1972};
inline constexpr BoolField emsi_session{1973};
// Each text needs 41 bytes: 2097 + 41 = 2138, the start of the second one.
inline constexpr StringField<40> emsi_text_1{2097};
inline constexpr StringField<40> emsi_text_2{2138};
inline constexpr U8Field status_page{2263};
inline constexpr BoolField rip_active{2276};

// The record's fields in order, for a tool that shows or compares records.
inline constexpr RecordField exitinfo_fields[] = {
    record_field("baud_rate", baud_rate),
    record_field("system_call_count", system_call_count),
    record_field("last_caller", last_caller),
    record_field("user_name", user_name),
    record_field("location", location),
    record_field("address_line_1", address_line_1),
    record_field("address_line_2", address_line_2),
    record_field("address_line_3", address_line_3),
    record_field("handle", handle),
    record_field("comment", comment),
    record_field("data_phone", data_phone),
    record_field("voice_phone", voice_phone),
    record_field("last_time", last_time),
    record_field("last_date", last_date),
    record_field("attributes", attributes),
    record_field("attributes_2", attributes_2),
    flags_field("user_flags", user_flags),
    record_field("netmail_credit", netmail_credit),
    record_field("msgs_posted", msgs_posted),
    record_field("security", security),
    record_field("high_read", high_read),
    record_field("times_called", times_called),
    record_field("uploads", uploads),
    record_field("downloads", downloads),
    record_field("uploads_k", uploads_k),
    record_field("downloads_k", downloads_k),
    record_field("elapsed_today", elapsed_today),
    record_field("screen_length", screen_length),
    record_field("user_group", user_group),
    record_field("first_call_date", first_call_date),
    record_field("birth_date", birth_date),
    record_field("extra_date", extra_date),
    record_field("language", language),
    record_field("date_format", date_format),
    record_field("forward_to", forward_to),
    record_field("msg_area", msg_area),
    record_field("file_area", file_area),
    record_field("default_protocol", default_protocol),
    record_field("file_group", file_group),
    record_field("sex", sex),
    record_field("msg_group", msg_group),
    record_field("event_status", event_status),
    record_field("event_time", event_time),
    record_field("event_errorlevel", event_errorlevel),
    record_field("time_left", time_left),
    record_field("user_record", user_record),
    record_field("display_counter", display_counter),
    record_field("download_limit", download_limit),
    record_field("record_time", record_time),
    record_field("wants_chat", wants_chat),
    record_field("error_free_connect", error_free_connect),
    record_field("sysop_next", sysop_next),
    record_field("emsi_session", emsi_session),
    record_field("emsi_text_1", emsi_text_1),
    record_field("emsi_text_2", emsi_text_2),
    record_field("status_page", status_page),
    record_field("rip_active", rip_active),
};
}  // namespace exitinfo

// The status_page that shows no status line: the window is the whole screen.
inline constexpr std::uint8_t STATUS_PAGE_OFF = 10;

}  // namespace tamix
