// tamix-tool: shows the BBS files the door uses in readable form and writes a
// sample BBS tree.
//
//   tamix-tool sample DIR              write a sample BBS under DIR
//   tamix-tool exitinfo FILE           the caller's record
//   tamix-tool config FILE             the CONFIG.RA settings the door uses
//   tamix-tool limits FILE             LIMITS.RA, one line per level
//   tamix-tool useron FILE             USERON.BBS, one line per node
//   tamix-tool ctl FILE                the control file's six items
//   tamix-tool diff BEFORE AFTER       what changed between two EXITINFO.BBS
//   tamix-tool --version               the version, as the door prints it
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/control_file.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "platform/screen_memory.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "session/exitinfo_record.h"
#include "session/sample_bbs.h"
#include "session/system_config.h"
#include "session/useron_record.h"
#include "text/text_helpers.h"

namespace tamix {
namespace {

// Tells value_of how to decode a field's bytes and diff how many bytes the field covers. A new
// kind needs a case in both.
enum class Kind { u8, boolean, u16, i16, i32, text, flags };

// Describes one field of a record image without its C++ type, so fields of different types fit in
// one table. The offset counts bytes from the start of the image.
struct FieldInfo {
    const char* name;
    Kind kind;
    std::size_t offset;
    std::size_t capacity = 0;  // for texts
};

// Takes the capacity from the field's own type, so a table entry cannot disagree with the record
// layout about a text's length.
template <std::size_t N>
constexpr FieldInfo text_field(const char* name, StringField<N> f) { return {name, Kind::text, f.offset, N}; }
// The overloads choose the kind from the field's declared type; changing a field's type in its
// record changes how it is decoded here, with no edit to the tables.
constexpr FieldInfo field(const char* name, U8Field f) { return {name, Kind::u8, f.offset}; }
constexpr FieldInfo field(const char* name, BoolField f) { return {name, Kind::boolean, f.offset}; }
constexpr FieldInfo field(const char* name, U16Field f) { return {name, Kind::u16, f.offset}; }
constexpr FieldInfo field(const char* name, I16Field f) { return {name, Kind::i16, f.offset}; }
constexpr FieldInfo field(const char* name, I32Field f) { return {name, Kind::i32, f.offset}; }

using namespace exitinfo;
// The order here is the order of printing. diff also uses this table to decide which bytes count
// as named, so a field left out shows up there only in the count of other bytes. user_flags is
// given as a plain offset, so its kind is written out by hand.
const FieldInfo exitinfo_fields[] = {
    field("baud_rate", baud_rate), field("system_call_count", system_call_count),
    text_field("last_caller", last_caller), text_field("user_name", user_name), text_field("location", location),
    text_field("address_line_1", address_line_1), text_field("address_line_2", address_line_2),
    text_field("address_line_3", address_line_3), text_field("handle", handle), text_field("comment", comment),
    text_field("data_phone", data_phone), text_field("voice_phone", voice_phone),
    text_field("last_time", last_time), text_field("last_date", last_date), field("attributes", attributes),
    field("attributes_2", attributes_2), {"user_flags", Kind::flags, exitinfo::user_flags},
    field("netmail_credit", netmail_credit), field("msgs_posted", msgs_posted), field("security", security),
    field("high_read", high_read), field("times_called", times_called), field("uploads", uploads),
    field("downloads", downloads), field("uploads_k", uploads_k), field("downloads_k", downloads_k),
    field("elapsed_today", elapsed_today), field("screen_length", screen_length), field("user_group", user_group),
    text_field("first_call_date", first_call_date), text_field("birth_date", birth_date),
    text_field("extra_date", extra_date), field("language", language), field("date_format", date_format),
    text_field("forward_to", forward_to), field("msg_area", msg_area), field("file_area", file_area),
    field("default_protocol", default_protocol), field("file_group", file_group), field("sex", sex),
    field("msg_group", msg_group), field("event_status", event_status), text_field("event_time", event_time),
    field("event_errorlevel", event_errorlevel), field("time_left", time_left), field("user_record", user_record),
    field("display_counter", display_counter), field("download_limit", download_limit),
    text_field("record_time", record_time), field("wants_chat", wants_chat),
    field("error_free_connect", error_free_connect), field("sysop_next", sysop_next),
    field("emsi_session", emsi_session), text_field("emsi_text_1", emsi_text_1),
    text_field("emsi_text_2", emsi_text_2), field("status_page", status_page), field("rip_active", rip_active),
};

// The names are qualified because the exitinfo names are already in scope unqualified.
const FieldInfo config_fields[] = {
    field("config_version", config::config_version), text_field("display_path", config::display_path),
    text_field("msgbase_path", config::msgbase_path), text_field("system_path", config::system_path),
    text_field("log_file_name", config::log_file_name), field("direct_video", config::direct_video),
    field("snow_check", config::snow_check), field("allow_exec_code", config::allow_exec_code),
    field("status_fg", config::status_fg), field("status_bg", config::status_bg),
    field("status_hi_fg", config::status_hi_fg), field("status_hi_bg", config::status_hi_bg),
    field("multi_line", config::multi_line), field("brief_log_lines", config::brief_log_lines),
    field("shell_swap", config::shell_swap), text_field("node_file_dir", config::node_file_dir),
};

// Makes the text printable and unambiguous: control bytes, bytes from 127 up, quotes and
// backslashes become \x and two hex digits. A carriage return prints as \x0D and a quote as \x22,
// so a bare quote can only be the closing one.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // The byte is tested as unsigned; with a signed char, values from 128 up would be negative
        // and print with too many hex digits.
        if (b < 32 || b >= 127 || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The value of a field in an image of any size; fields past the end read as absent.
std::string value_of(const std::vector<std::uint8_t>& bytes, const FieldInfo& f) {
    // Bytes past the end count as 0, which makes a truncated file decodable. Returning 32 bits
    // unsigned lets the shifts below reach the top byte without signed overflow.
    auto at = [&](std::size_t i) -> std::uint32_t { return i < bytes.size() ? bytes[i] : 0; };
    switch (f.kind) {
        case Kind::u8: return std::to_string(at(f.offset));
        case Kind::boolean: return at(f.offset) ? "true" : "false";
        // Low byte first: bytes 2C 01 give 44 + 256 = 300. The addition binds tighter than the
        // shift, and the shift tighter than the OR, so no brackets are needed.
        case Kind::u16: return std::to_string(at(f.offset) | at(f.offset + 1) << 8);
        // The cast to 16 bits restores the sign: bytes FF FF print as -1, not 65535.
        case Kind::i16: return std::to_string(static_cast<std::int16_t>(at(f.offset) | at(f.offset + 1) << 8));
        case Kind::i32:
            return std::to_string(static_cast<std::int32_t>(at(f.offset) | at(f.offset + 1) << 8 |
                                                            at(f.offset + 2) << 16 | at(f.offset + 3) << 24));
        // Four bytes, one for each set, printed as A: to D: with a blank between them.
        case Kind::flags: {
            std::string out;
            for (std::size_t set = 0; set < 4; ++set) {
                if (set) out += ' ';
                out += static_cast<char>('A' + set);
                out += ':';
                out += flags_to_text(static_cast<std::uint8_t>(at(f.offset + set))).view();
            }
            return out;
        }
        case Kind::text: {
            // The first byte is the length and the characters follow it. A length above the
            // capacity is clipped, so a damaged length byte cannot pull in the neighbouring field.
            // An image that ends inside the text gives \x00 for the characters it lacks.
            std::size_t len = at(f.offset);
            if (len > f.capacity) len = f.capacity;
            std::string text;
            for (std::size_t i = 0; i < len; ++i) text += static_cast<char>(at(f.offset + 1 + i));
            return quoted(text);
        }
    }
    return {};
}

// Reports a failed open itself and returns false, so callers only need to stop. A ProgramEnd
// thrown while reading is left to the handler in main.
bool read_whole(const char* name, std::vector<std::uint8_t>& bytes) {
    platform::DosFile file;
    if (file.open(name, platform::OPEN_READ | platform::SHARE_DENY_NONE) != platform::DOS_OK) {
        std::fprintf(stderr, "tamix-tool: cannot open %s\n", name);
        return false;
    }
    bytes.resize(file.size());
    file.read_exact(bytes.data(), bytes.size());
    file.close();
    return true;
}

// Takes the table as an array reference so that its length is known at compile time; a pointer to
// the first entry would not match.
template <std::size_t N>
void print_fields(const std::vector<std::uint8_t>& bytes, const FieldInfo (&fields)[N]) {
    for (const auto& f : fields) std::printf("%-20s %s\n", f.name, value_of(bytes, f).c_str());
}

int show_limits(const std::vector<std::uint8_t>& bytes) {
    static const char* columns[] = {"300", "1200", "2400", "4800", "7200", "9600", "12000", "14400",
                                    "16800", "19200", "other", "local"};
    // Only whole 80-byte records enter the loop, which keeps the unchecked indexing below inside
    // the image. A 170-byte file gives two records, and the remaining 10 bytes are reported after
    // the loop.
    for (std::size_t rec = 0; rec + 80 <= bytes.size(); rec += 80) {
        auto u16 = [&](std::size_t o) { return bytes[rec + o] | bytes[rec + o + 1] << 8; };
        std::printf("level %-5d daily_time %-5d limits:", u16(0), u16(2));
        // The twelve limits are 16-bit words from offset 4: "300" is at 4, "other" at 24 and
        // "local" at 26. The order of the column names must follow the record.
        for (std::size_t c = 0; c < 12; ++c) std::printf(" %s=%d", columns[c], u16(4 + 2 * c));
        std::printf("\n");
    }
    if (bytes.size() % 80) std::printf("(a short last record of %zu bytes)\n", bytes.size() % 80);
    return 0;
}

int show_useron(const std::vector<std::uint8_t>& bytes) {
    const FieldInfo fields[] = {text_field("useron_name", useron::useron_name),
                                text_field("useron_handle", useron::useron_handle),
                                field("useron_line", useron::useron_line),
                                text_field("useron_city", useron::useron_city)};
    // Bytes after the last whole record are passed over without a message, unlike in show_limits.
    for (std::size_t rec = 0; rec + USERON_RECORD_SIZE <= bytes.size(); rec += USERON_RECORD_SIZE) {
        // value_of counts offsets from the start of its image, so each record is copied out to
        // make its own offset 0.
        const std::vector<std::uint8_t> one(bytes.begin() + static_cast<long>(rec),
                                            bytes.begin() + static_cast<long>(rec + USERON_RECORD_SIZE));
        std::printf("record %zu:", rec / USERON_RECORD_SIZE);
        for (const auto& f : fields) std::printf(" %s=%s", f.name, value_of(one, f).c_str());
        std::printf("\n");
    }
    return 0;
}

// The items as the door reads them, with the door's own report of a
// malformed line.
int show_ctl(const char* name) {
    // Static storage keeps the whole session object off the stack.
    static DoorSession session;
    platform::ScreenMemory screen;
    platform::StdoutConsole console(screen);
    // The reader reports through the session's output, so it needs a working console even though
    // the items themselves go out through printf. Descriptor 1 is standard output, the same place
    // both end up.
    console.set_echo_descriptor(1);
    console.use_attribute(session.terminal.console_attr);
    session.platform.console = &console;
    session.platform.screen = &screen;
    platform::bind_to_console(session.output, console);

    ControlFile control;
    if (!open_control_file(control, name)) {
        std::fprintf(stderr, "tamix-tool: cannot open %s\n", name);
        return 1;
    }
    static const char* items[] = {"selector", "flags_text", "new_security", "new_group", "blank_field", "keyword"};
    // The items and the reader's report share standard output: keep their order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        // The count serves only to label the items; the loop has no limit of its own and ends when
        // read_item leaves the identifier empty. Items after the sixth are still shown, marked
        // "(not read)".
        for (std::size_t item = 0;; ++item) {
            std::uint16_t line = 0;
            Text identifier, value;
            read_item(session, control, line, identifier, value);
            if (identifier.empty()) break;
            std::printf("line %u: %-13s %s = %s\n", line, item < 6 ? items[item] : "(not read)",
                        identifier.str().c_str(), quoted(value).c_str());
        }
    } catch (const platform::ProgramEnd&) {
        // The reader's report may still be held in the console, so it is flushed before the tool
        // returns its failure code.
        console.flush();
        return 1;
    }
    return 0;
}

// Returns 0 whether or not the files differ; 1 means that one of them could not be opened. A field
// missing from a shorter file reads as zero bytes, so it can appear as a change beside the size
// line.
int diff(const char* before_name, const char* after_name) {
    std::vector<std::uint8_t> before, after;
    if (!read_whole(before_name, before) || !read_whole(after_name, after)) return 1;
    int changed = 0;
    for (const auto& f : exitinfo_fields) {
        // Compares the printed values, not the raw bytes, so leftovers behind the current length
        // of a text do not count as a change.
        const std::string a = value_of(before, f), b = value_of(after, f);
        if (a != b) {
            std::printf("%-20s %s -> %s\n", f.name, a.c_str(), b.c_str());
            ++changed;
        }
    }
    // Bytes outside the named fields must never change.
    std::vector<bool> named(EXITINFO_SIZE, false);
    for (const auto& f : exitinfo_fields) {
        std::size_t width = 1;
        switch (f.kind) {
            case Kind::u8: case Kind::boolean: width = 1; break;
            case Kind::u16: case Kind::i16: width = 2; break;
            case Kind::i32: case Kind::flags: width = 4; break;
            // The length byte comes on top of the capacity: a text of up to 35 characters covers
            // 36 bytes.
            case Kind::text: width = f.capacity + 1; break;
        }
        for (std::size_t i = 0; i < width; ++i) named[f.offset + i] = true;
    }
    std::size_t other = 0;
    // Only the part both files have is compared byte by byte; extra length is reported by the size
    // line.
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
        // The bound is tested first because named covers EXITINFO_SIZE bytes, while the files may
        // be longer. Bytes beyond the record count as other bytes.
        if (before[i] != after[i] && (i >= EXITINFO_SIZE || !named[i])) ++other;
    }
    if (other) std::printf("(%zu other bytes differ)\n", other);
    if (before.size() != after.size()) std::printf("(size %zu -> %zu)\n", before.size(), after.size());
    if (!changed && !other) std::printf("(no field changed)\n");
    return 0;
}

void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: tamix-tool sample DIR | exitinfo FILE | config FILE | limits FILE | useron FILE |\n"
                 "                  ctl FILE | diff BEFORE AFTER | --version\n"
                 "See tamix-tool(1).\n");
}

// Lets a wrong command line be answered in one return statement, with exit code 2 where failed
// work gives 1.
int usage() {
    print_usage(stderr);
    return 2;
}

}  // namespace
}  // namespace tamix

// Handles the two options that stand alone, then requires a command and an operand before it
// dispatches by name. The exit code is 0 for success, 1 for a file that could not be read or
// written and 2 for wrong usage.
int main(int argc, char** argv) {
    using namespace tamix;
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts("tamix " TAMIX_VERSION);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        print_usage(stdout);
        return 0;
    }
    // Past this test argv[2] exists, so the commands below use it unchecked; only diff needs a
    // further count for its second file.
    if (argc < 3) return usage();
    const std::string command = argv[1];
    try {
        if (command == "sample") {
            if (!write_sample_bbs(argv[2])) {
                std::fprintf(stderr, "tamix-tool: cannot write the sample BBS under %s\n", argv[2]);
                return 1;
            }
            return 0;
        }
        if (command == "ctl") return show_ctl(argv[2]);
        if (command == "diff") return argc < 4 ? usage() : diff(argv[2], argv[3]);
        std::vector<std::uint8_t> bytes;
        // The name is checked before the file is opened, so an unknown command gets the usage text
        // and not a complaint about its operand.
        if (command == "exitinfo" || command == "config" || command == "limits" || command == "useron") {
            if (!read_whole(argv[2], bytes)) return 1;
        }
        // print_fields returns nothing; the comma runs it and then yields 0 as the exit code.
        if (command == "exitinfo") return print_fields(bytes, exitinfo_fields), 0;
        if (command == "config") return print_fields(bytes, config_fields), 0;
        if (command == "limits") return show_limits(bytes);
        if (command == "useron") return show_useron(bytes);
    } catch (const platform::ProgramEnd& end) {
        std::fprintf(stderr, "tamix-tool: file error %d\n", end.error_code);
        return 1;
    }
    return usage();
}
