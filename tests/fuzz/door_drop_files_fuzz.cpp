// DOOR32.SYS, DOOR.SYS and DORINFO1.DEF: every input goes through all three
// readers. A caller read must be one the session can start on, a refusal
// must say why on one harmless line, and the record filled from a caller
// must hold what the session takes for that line.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "session/door_drop_files.h"

using namespace tamix;

namespace {

void check_reason(const std::string& why) {
    fuzz::check(!why.empty(), "a refusal gives its reason");
    for (const char c : why) {
        const auto byte = static_cast<unsigned char>(c);
        fuzz::check(byte >= 0x20 && byte != 0x7F, "a reason holds no control byte", why);
    }
}

void check_caller(const DropFileCaller& c) {
    fuzz::check(!c.name.empty() && !c.alias.empty(), "a caller has a name and an alias");
    fuzz::check(c.minutes_left >= 0 && c.minutes_left <= 1440, "minutes left within a day");
    fuzz::check(c.node >= 1, "a node from 1");
    switch (c.line) {
    case DropLineKind::local: fuzz::check(c.baud == 0 && c.com_port == 0, "a local caller has no speed or port"); break;
    case DropLineKind::serial: fuzz::check(c.com_port >= 1 && c.handle == -1, "a serial line names its port"); break;
    case DropLineKind::descriptor:
    case DropLineKind::telnet: fuzz::check(c.handle >= 0 && c.com_port == 0, "an inherited line has a handle"); break;
    }

    ExitInfoRecord record;
    fill_record_from_drop_file(record, c);
    fuzz::check((record.get(exitinfo::baud_rate) == 0) == (c.line == DropLineKind::local),
                "the record's speed is 0 exactly for a local caller");
    const std::uint16_t time_left = record.get(exitinfo::time_left);
    fuzz::check(time_left >= 1 && time_left <= 1440, "the record's time left is 1 to 1440");
    fuzz::check(!record.get(exitinfo::user_name).empty(), "the record names the caller");
    fuzz::check(((record.get(exitinfo::attributes) & 0x08) != 0) == c.ansi, "the ANSI bit follows the caller");
    fuzz::check(((record.get(exitinfo::attributes_2) & 0x02) != 0) == c.avatar, "the AVATAR bit follows the caller");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto read : {read_door32_sys, read_door_sys, read_dorinfo_def}) {
        std::string why;
        const std::optional<DropFileCaller> caller = read(text, &why);
        if (caller) {
            check_caller(*caller);
        } else {
            check_reason(why);
        }
    }
    return 0;
}
