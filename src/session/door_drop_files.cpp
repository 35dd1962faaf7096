#include "session/door_drop_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/setting_text.h"

namespace tamix {

namespace {

// A drop file is a few hundred bytes; more than this is not read.
constexpr std::size_t DROP_FILE_LARGEST = 64 * 1024;
// No format has more lines that are read than this.
constexpr std::size_t LINES_LOOKED_AT = 64;
constexpr std::int64_t MINUTES_IN_A_DAY = 1440;
constexpr std::int64_t U16_LARGEST = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t U32_LARGEST = std::numeric_limits<std::uint32_t>::max();
constexpr char CTRL_Z = '\x1A';

bool is_trailing_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_trailing_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_end(s);
    while (!s.empty() && is_trailing_blank(s.front())) s.remove_prefix(1);
    return s;
}

// A field's text as a reason may show it: control bytes become '?' and a
// long text is cut, so a reason is one harmless line on any terminal.
std::string shown(std::string_view s) {
    constexpr std::size_t longest = 24;
    std::string out;
    for (const char c : s.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    if (s.size() > longest) out += "...";
    return out;
}

// The lines of one drop file's text and the reading of its fields; every
// failure leaves its reason in `why` and the reader returns nullopt.
class FieldReader {
public:
    FieldReader(std::string_view label, std::string_view text, std::string* why) : label_(label), why_(why) {
        text = text.substr(0, text.find(CTRL_Z));
        while (!text.empty() && lines_.size() < LINES_LOOKED_AT) {
            const std::size_t end = text.find('\n');
            lines_.push_back(trim_end(text.substr(0, end)));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }

    // True when the text has at least `count` lines.
    bool need(std::size_t count) {
        if (lines_.size() >= count) return true;
        return fail(std::string(label_) + " line " + std::to_string(lines_.size() + 1) + " is missing (" +
                    std::to_string(count) + " lines are needed)");
    }

    // Line n (from 1), without its trailing blanks; empty beyond the text.
    std::string_view text(std::size_t n) const { return n >= 1 && n <= lines_.size() ? lines_[n - 1] : ""; }

    // Line n as a whole number with an optional sign; a value beyond the
    // 64-bit range is taken to its nearer end.
    std::optional<std::int64_t> number(std::size_t n, std::string_view what) {
        const std::string_view t = trim(text(n));
        std::string_view digits = t;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            fail(at(n) + std::string(what) + " \"" + shown(t) + "\" is not a number");
            return std::nullopt;
        }
        std::uint64_t magnitude = 0;
        const std::errc error = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec;
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (error != std::errc() || magnitude > largest) magnitude = largest;
        const auto value = static_cast<std::int64_t>(magnitude);
        return negative ? -value : value;
    }

    // Line n as a number from `low` to `high`.
    std::optional<std::int64_t> ranged(std::size_t n, std::string_view what, std::int64_t low, std::int64_t high) {
        const std::optional<std::int64_t> value = number(n, what);
        if (!value) return std::nullopt;
        if (*value < low || *value > high) {
            fail(at(n) + std::string(what) + " " + shown(trim(text(n))) + " is not between " + std::to_string(low) +
                 " and " + std::to_string(high));
            return std::nullopt;
        }
        return value;
    }

    // Line n as one of the codes 0..high, with `choices` saying them in the reason.
    std::optional<std::int64_t> code(std::size_t n, std::string_view what, std::int64_t high,
                                     std::string_view choices) {
        const std::optional<std::int64_t> value = number(n, what);
        if (!value) return std::nullopt;
        if (*value < 0 || *value > high) {
            fail(at(n) + std::string(what) + " " + shown(trim(text(n))) + " is not " + std::string(choices));
            return std::nullopt;
        }
        return value;
    }

    // Minutes left, taken into 0..1440: a BBS that writes a negative or
    // absurd count still starts the door, with no time or with a day.
    std::optional<std::int32_t> minutes(std::size_t n) {
        const std::optional<std::int64_t> value = number(n, "minutes left");
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(*value, 0, MINUTES_IN_A_DAY));
    }

    // "COMn" (with an optional colon where `colon` allows it, any case):
    // the port number, 0 for a local caller.
    std::optional<std::uint8_t> com_port(std::size_t n, bool colon) {
        std::string_view t = trim(text(n));
        const std::string_view whole = t;
        if (colon && !t.empty() && t.back() == ':') t.remove_suffix(1);
        std::string_view digits = t.size() > 3 ? t.substr(3) : std::string_view();
        const bool well_formed = platform::starts_with_ignoring_case(t, "COM") && !digits.empty() &&
                                 digits.size() <= 3 &&
                                 std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        unsigned port = 0;
        if (well_formed) std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (!well_formed || port > 255) {
            fail(at(n) + "port \"" + shown(whole) + "\" is not COM0 to COM255");
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(port);
    }

    bool fail(std::string reason) {
        if (why_) *why_ = std::move(reason);
        return false;
    }

    std::string_view label() const { return label_; }
    std::string at(std::size_t n) const { return std::string(label_) + " line " + std::to_string(n) + ": "; }

private:
    std::string_view label_;
    std::string* why_;
    std::vector<std::string_view> lines_;
};

// The name and alias each stand in for the other when one is empty; a
// caller with neither is refused.
bool settle_names(DropFileCaller& caller, FieldReader& reader, std::string_view lines) {
    if (caller.name.empty()) caller.name = caller.alias;
    if (caller.alias.empty()) caller.alias = caller.name;
    if (!caller.name.empty()) return true;
    return reader.fail(std::string(reader.label()) + " " + std::string(lines) + ": no user name");
}

// A COM port with a speed: COM0 is a local caller, any other port the
// serial line FOSSIL_PORT<n-1> names.
void set_serial_line(DropFileCaller& caller, std::uint8_t port, std::uint32_t baud) {
    if (port == 0) {
        caller.line = DropLineKind::local;
        caller.baud = 0;
        return;
    }
    caller.line = DropLineKind::serial;
    caller.com_port = port;
    caller.baud = baud;
}

std::optional<DropFileCaller> read_dorinfo_labelled(std::string_view label, std::string_view text, std::string* why) {
    FieldReader r(label, text, why);
    if (!r.need(12)) return std::nullopt;
    DropFileCaller caller;
    caller.kind = DropFileKind::dorinfo_def;

    const std::optional<std::uint8_t> port = r.com_port(4, false);
    if (!port) return std::nullopt;
    // "2400 BAUD,N,8,1": the speed is the number the line starts with.
    const std::string_view speed = trim(r.text(5));
    const std::size_t digits = std::min(speed.find_first_not_of("0123456789"), speed.size());
    std::uint64_t baud = 0;
    const auto parsed = std::from_chars(speed.data(), speed.data() + digits, baud);
    if (digits == 0) {
        r.fail(r.at(5) + "speed \"" + shown(speed) + "\" is not a number");
        return std::nullopt;
    }
    if (parsed.ec != std::errc() || baud > static_cast<std::uint64_t>(U32_LARGEST)) {
        r.fail(r.at(5) + "speed " + shown(speed.substr(0, digits)) + " is not between 0 and " +
               std::to_string(U32_LARGEST));
        return std::nullopt;
    }
    set_serial_line(caller, baud == 0 ? std::uint8_t{0} : *port, static_cast<std::uint32_t>(baud));

    const std::string_view first = trim(r.text(7));
    const std::string_view last = trim(r.text(8));
    caller.name = std::string(first);
    if (!first.empty() && !last.empty()) caller.name += ' ';
    caller.name += last;
    caller.location = std::string(r.text(9));
    if (!settle_names(caller, r, "lines 7 and 8")) return std::nullopt;

    const auto graphics = r.code(10, "graphics", 2, "0, 1 or 2");
    if (!graphics) return std::nullopt;
    caller.ansi = *graphics == 1;
    caller.avatar = *graphics == 2;
    const auto security = r.ranged(11, "security level", 0, U16_LARGEST);
    if (!security) return std::nullopt;
    caller.security = static_cast<std::uint16_t>(*security);
    const auto minutes = r.minutes(12);
    if (!minutes) return std::nullopt;
    caller.minutes_left = *minutes;
    return caller;
}

std::string upper_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The names looked for, in the order they are preferred.
constexpr std::array<std::string_view, 4> DROP_FILE_NAMES = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "EXITINFO.BBS"};

}  // namespace

std::optional<std::string> find_drop_file(std::string_view dir) {
    for (const std::string_view name : DROP_FILE_NAMES) {
        const std::optional<std::string> entry = platform::dos_find_regular_file(dir, name);
        if (!entry) continue;
        if (dir.empty()) return entry;
        const char last = dir.back();
        return std::string(dir) + (last == '/' || last == '\\' ? "" : "/") + *entry;
    }
    return std::nullopt;
}

std::optional<DropFileKind> drop_file_kind(std::string_view path) {
    const std::string name = upper_name(file_name_of(path));
    if (name == "DOOR32.SYS") return DropFileKind::door32_sys;
    if (name == "DOOR.SYS") return DropFileKind::door_sys;
    if (name == "EXITINFO.BBS") return DropFileKind::exitinfo_bbs;
    if (name.size() == 12 && name.starts_with("DORINFO") && name.ends_with(".DEF") && name[7] != '.')
        return DropFileKind::dorinfo_def;
    return std::nullopt;
}

std::optional<DropFileCaller> read_door32_sys(std::string_view text, std::string* why) {
    FieldReader r("DOOR32.SYS", text, why);
    if (!r.need(11)) return std::nullopt;
    DropFileCaller caller;
    caller.kind = DropFileKind::door32_sys;

    const auto type = r.code(1, "line type", 2, "0, 1 or 2");
    if (!type) return std::nullopt;
    if (*type != 0) {
        const auto handle = r.ranged(2, "handle", 0, std::numeric_limits<int>::max());
        if (!handle) return std::nullopt;
        caller.line = *type == 1 ? DropLineKind::descriptor : DropLineKind::telnet;
        caller.handle = static_cast<int>(*handle);
    }
    const auto baud = r.ranged(3, "baud rate", 0, U32_LARGEST);
    if (!baud) return std::nullopt;
    if (caller.line != DropLineKind::local) caller.baud = static_cast<std::uint32_t>(*baud);

    caller.name = std::string(r.text(6));
    caller.alias = std::string(r.text(7));
    if (!settle_names(caller, r, "lines 6 and 7")) return std::nullopt;
    const auto security = r.ranged(8, "security level", 0, U16_LARGEST);
    if (!security) return std::nullopt;
    caller.security = static_cast<std::uint16_t>(*security);
    const auto minutes = r.minutes(9);
    if (!minutes) return std::nullopt;
    caller.minutes_left = *minutes;
    // RIP and "max graphics" callers take ANSI.
    const auto emulation = r.code(10, "emulation", 4, "0 to 4");
    if (!emulation) return std::nullopt;
    caller.ansi = *emulation == 1 || *emulation >= 3;
    caller.avatar = *emulation == 2;
    const auto node = r.ranged(11, "node", 1, U16_LARGEST);
    if (!node) return std::nullopt;
    caller.node = static_cast<std::uint16_t>(*node);
    return caller;
}

std::optional<DropFileCaller> read_door_sys(std::string_view text, std::string* why) {
    FieldReader r("DOOR.SYS", text, why);
    if (!r.need(21)) return std::nullopt;
    DropFileCaller caller;
    caller.kind = DropFileKind::door_sys;

    const std::optional<std::uint8_t> port = r.com_port(1, true);
    if (!port) return std::nullopt;
    const auto baud = r.ranged(2, "baud rate", 0, U32_LARGEST);
    if (!baud) return std::nullopt;
    set_serial_line(caller, *port, static_cast<std::uint32_t>(*baud));
    const auto node = r.ranged(4, "node", 1, U16_LARGEST);
    if (!node) return std::nullopt;
    caller.node = static_cast<std::uint16_t>(*node);

    caller.name = std::string(r.text(10));
    caller.location = std::string(r.text(11));
    // Only the long form has the alias, on line 36.
    caller.alias = std::string(r.text(36));
    if (!settle_names(caller, r, "line 10")) return std::nullopt;
    // Line 14 holds the caller's password: it is skipped, never copied.
    const auto security = r.ranged(15, "security level", 0, U16_LARGEST);
    if (!security) return std::nullopt;
    caller.security = static_cast<std::uint16_t>(*security);
    const auto minutes = r.minutes(19);
    if (!minutes) return std::nullopt;
    caller.minutes_left = *minutes;
    // "GR" is ANSI (and a RIP caller takes it too); "NG" and "7E" are plain.
    const std::string_view graphics = trim(r.text(20));
    caller.ansi = platform::equals_ignoring_case(graphics, "GR") || platform::equals_ignoring_case(graphics, "RIP");
    const auto rows = r.ranged(21, "page length", 0, 255);
    if (!rows) return std::nullopt;
    caller.rows = static_cast<std::uint16_t>(*rows);
    return caller;
}

std::optional<DropFileCaller> read_dorinfo_def(std::string_view text, std::string* why) {
    return read_dorinfo_labelled("DORINFO1.DEF", text, why);
}

std::optional<DropFileCaller> read_drop_file(std::string_view path, std::string* why) {
    const auto fail = [&](std::string reason) -> std::optional<DropFileCaller> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const std::optional<DropFileKind> kind = drop_file_kind(path);
    if (!kind) return fail(std::string(path) + " is not a drop file this door reads");
    if (*kind == DropFileKind::exitinfo_bbs) return fail(std::string(path) + " is read with the RemoteAccess files");

    platform::DosFile file;
    if (file.open(path, platform::OPEN_READ | platform::SHARE_DENY_WRITE) != platform::DOS_OK)
        return fail("cannot read " + std::string(path));
    std::string text(DROP_FILE_LARGEST, '\0');
    text.resize(file.read_some(text.data(), text.size()));
    file.close();
    if (text.empty()) return fail(std::string(path) + " is empty");

    switch (*kind) {
    case DropFileKind::door32_sys: return read_door32_sys(text, why);
    case DropFileKind::door_sys: return read_door_sys(text, why);
    case DropFileKind::dorinfo_def: {
        const std::string label = upper_name(file_name_of(path));
        std::optional<DropFileCaller> caller = read_dorinfo_labelled(label, text, why);
        const char n = label[7];
        if (caller && n >= '1' && n <= '9') caller->node = static_cast<std::uint16_t>(n - '0');
        return caller;
    }
    case DropFileKind::exitinfo_bbs: break;
    }
    return std::nullopt;
}

void fill_record_from_drop_file(ExitInfoRecord& record, const DropFileCaller& caller) {
    // A line the caller is on needs a speed other than 0, which the session
    // takes for a local caller; one unknown or too fast for the field is
    // the field's largest.
    std::uint16_t baud = 0;
    if (caller.line != DropLineKind::local) {
        baud = caller.baud == 0 || caller.baud > U16_LARGEST ? static_cast<std::uint16_t>(U16_LARGEST)
                                                             : static_cast<std::uint16_t>(caller.baud);
    }
    record.set(exitinfo::baud_rate, baud);
    record.set(exitinfo::user_name, caller.name);
    record.set(exitinfo::handle, caller.alias);
    record.set(exitinfo::location, caller.location);
    record.set(exitinfo::security, caller.security);
    // As for a record read from EXITINFO.BBS, no time left is one minute.
    const auto minutes = std::clamp<std::int32_t>(caller.minutes_left, 1, static_cast<std::int32_t>(MINUTES_IN_A_DAY));
    record.set(exitinfo::time_left, static_cast<std::uint16_t>(minutes));
    record.set(exitinfo::screen_length, caller.rows);
    const std::uint8_t attributes = record.get(exitinfo::attributes);
    record.set(exitinfo::attributes, static_cast<std::uint8_t>(caller.ansi ? attributes | 0x08 : attributes & ~0x08));
    const std::uint8_t attributes_2 = record.get(exitinfo::attributes_2);
    record.set(exitinfo::attributes_2,
               static_cast<std::uint8_t>(caller.avatar ? attributes_2 | 0x02 : attributes_2 & ~0x02));
}

}  // namespace tamix
