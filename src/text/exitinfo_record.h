// The EXITINFO.BBS image: the caller's record and the state of the call.
#pragma once

#include "text/record_image.h"

namespace tamix {

inline constexpr std::size_t EXITINFO_SIZE = 2363;
using ExitInfoRecord = RecordImage<EXITINFO_SIZE>;

namespace exitinfo {
inline constexpr U16Field baud_rate{0};
inline constexpr I32Field system_call_count{2};
inline constexpr StringField<35> last_caller{6};
inline constexpr StringField<35> user_name{241};
inline constexpr StringField<25> location{277};
inline constexpr StringField<50> address_line_1{354};
inline constexpr StringField<50> address_line_2{405};
inline constexpr StringField<50> address_line_3{456};
inline constexpr StringField<35> handle{507};
inline constexpr StringField<80> comment{543};
inline constexpr StringField<15> data_phone{628};
inline constexpr StringField<15> voice_phone{644};
inline constexpr StringField<5> last_time{660};
inline constexpr StringField<8> last_date{666};
inline constexpr U8Field attributes{675};
inline constexpr U8Field attributes_2{676};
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
inline constexpr I16Field elapsed_today{721};
inline constexpr U16Field screen_length{723};
inline constexpr U16Field user_group{726};
inline constexpr StringField<8> first_call_date{1128};
inline constexpr StringField<8> birth_date{1137};
inline constexpr StringField<8> extra_date{1146};
inline constexpr U8Field language{1156};
inline constexpr U8Field date_format{1157};
inline constexpr StringField<35> forward_to{1158};
inline constexpr U16Field msg_area{1194};
inline constexpr U16Field file_area{1196};
inline constexpr U8Field default_protocol{1198};
inline constexpr U16Field file_group{1199};
inline constexpr U8Field sex{1202};
inline constexpr U16Field msg_group{1207};
inline constexpr U8Field event_status{1257};
inline constexpr StringField<5> event_time{1258};
inline constexpr U8Field event_errorlevel{1264};
inline constexpr U16Field time_left{1293};
inline constexpr I16Field user_record{1299};
inline constexpr U16Field display_counter{1303};
inline constexpr U16Field download_limit{1305};
inline constexpr StringField<5> record_time{1307};
inline constexpr BoolField wants_chat{1317};
inline constexpr BoolField error_free_connect{1971};
inline constexpr BoolField sysop_next{1972};
inline constexpr BoolField emsi_session{1973};
inline constexpr StringField<40> emsi_text_1{2097};
inline constexpr StringField<40> emsi_text_2{2138};
inline constexpr U8Field status_page{2263};
inline constexpr BoolField rip_active{2276};
}  // namespace exitinfo

// The status_page that shows no status line: the window is the whole screen.
inline constexpr std::uint8_t STATUS_PAGE_OFF = 10;

}  // namespace tamix
