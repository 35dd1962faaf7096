// tamix-tool: shows the BBS files the door uses in readable form and writes a
// sample BBS tree.
//
//   tamix-tool sample [--force] DIR    write a sample BBS under DIR
//   tamix-tool exitinfo FILE           the caller's record
//   tamix-tool config FILE             the CONFIG.RA settings the door uses
//   tamix-tool limits FILE             LIMITS.RA, one line per level
//   tamix-tool useron FILE             USERON.BBS, one line per node
//   tamix-tool ctl FILE                the control file's six items
//   tamix-tool diff BEFORE AFTER       what changed between two EXITINFO.BBS
//   tamix-tool watch N                 the screen of node N's door, with the sysop's keys
//   tamix-tool check [--quiet] [DIR]   the node in DIR (or here) as the door would find it
//   tamix-tool --version               the version, as the door prints it
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "session/control_file.h"
#include "text/exitinfo_record.h"
#include "text/limits_record.h"
#include "text/system_config.h"
#include "text/text_helpers.h"
#include "text/useron_record.h"
#include "tools/sample_bbs.h"
#include "tools/tamix_tool_check.h"
#include "tools/tamix_tool_ctl.h"
#include "tools/tamix_tool_watch.h"

namespace tamix {
namespace {

// The record image of a file's bytes (or of one record among them); bytes
// past the end of the file read as 0.
template <std::size_t Size>
RecordImage<Size> image_of(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    // The image starts as zeros, so a short copy leaves the rest 0. The test on from also keeps
    // the unsigned subtraction from wrapping. With 300 bytes, a 214-byte record read from 214 gets
    // 86 bytes and 128 zeros.
    RecordImage<Size> image;
    if (from < bytes.size()) std::memcpy(image.data(), bytes.data() + from, std::min(Size, bytes.size() - from));
    return image;
}

// The value of a field as the door reads it, through the record's accessors.
template <std::size_t Size>
std::string value_of(const RecordImage<Size>& image, const RecordField& f) {
    // A RecordField carries its type as a run-time kind, so each case rebuilds the typed field
    // from the offset to reach the matching accessor. A new FieldKind needs a case here and in
    // RecordField::width.
    switch (f.kind) {
    case FieldKind::u8: return std::to_string(image.get(U8Field{f.offset}));
    case FieldKind::boolean: return image.get(BoolField{f.offset}) ? "true" : "false";
    case FieldKind::u16: return std::to_string(image.get(U16Field{f.offset}));
    case FieldKind::i16: return std::to_string(image.get(I16Field{f.offset}));
    case FieldKind::i32: return std::to_string(image.get(I32Field{f.offset}));
    case FieldKind::flags: {
        std::string out;
        // One byte per set, A to D. The bytes 01 04 00 80 give "A:X------- B:--X----- C:--------
        // D:-------X", that is flags A1, B3 and D8.
        for (std::size_t set = 0; set < 4; ++set) {
            if (set) out += ' ';
            out += static_cast<char>('A' + set);
            out += ':';
            out += flags_to_text(image.get(U8Field{f.offset + set})).view();
        }
        return out;
    }
    case FieldKind::text: {
        // The capacity is known only at run time here, so StringField's accessor cannot be used.
        // The same rule is applied by hand: a length byte of 200 in a field of 35 characters reads
        // as 35.
        const std::size_t len = std::min<std::size_t>(image.get(U8Field{f.offset}), f.capacity);
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += static_cast<char>(image.get(U8Field{f.offset + 1 + i}));
        return quoted(text);
    }
    }
    // Reached only when kind holds none of the enumerators.
    return {};
}

// Reports a file that cannot be opened itself, so callers just return their exit code on false.
bool read_whole(const char* name, std::vector<std::uint8_t>& bytes) {
    platform::DosFile file;
    // Opened without denying others access, because the door may have the same file in use.
    if (file.open(name, platform::OPEN_READ | platform::SHARE_DENY_NONE) != platform::DOS_OK) {
        std::fprintf(stderr, "tamix-tool: cannot open %s\n", name);
        return false;
    }
    bytes.resize(file.size());
    file.read_exact(bytes.data(), bytes.size());
    file.close();
    return true;
}

// A record file of another size than its record: the door reads it all the
// same, so the sysop is told before the fields are shown.
void warn_size(const char* name, std::size_t found, std::size_t expected) {
    // Only a warning: the caller goes on to print the fields, with missing bytes read as 0 by
    // image_of.
    if (found == expected) return;
    const std::string reading =
        found < expected ? "the door reads the bytes there are and takes the rest as 0"
                         : "the door reads the first " + std::to_string(expected) + " and leaves the rest as it is";
    std::printf("warning %s: %zu bytes expected, %zu found (%s)\n", name, expected, found, reading.c_str());
}

// The name column is 20 characters wide; a longer name is not cut but pushes its value to the
// right.
template <std::size_t Size>
void print_fields(const RecordImage<Size>& image, std::span<const RecordField> fields) {
    for (const auto& f : fields) std::printf("%-20s %s\n", f.name, value_of(image, f).c_str());
}

// Prints whole records, one line each, and mentions an incomplete last one by its size. An empty
// file prints nothing and still returns 0.
int show_limits(const std::vector<std::uint8_t>& bytes) {
    const std::span<const RecordField> fields = limits::limits_fields;
    for (std::size_t rec = 0; rec + LIMITS_RECORD_SIZE <= bytes.size(); rec += LIMITS_RECORD_SIZE) {
        // The first two entries of limits_fields must be the level and its daily time, and each
        // entry after them a speed limit, because the lines below pick them by position.
        const auto record = image_of<LIMITS_RECORD_SIZE>(bytes, rec);
        // The level and its daily time, then every limit by its speed.
        std::printf("level %-5s daily_time %-5s limits:", value_of(record, fields[0]).c_str(),
                    value_of(record, fields[1]).c_str());
        for (const RecordField& f : fields.subspan(2)) std::printf(" %s=%s", f.name, value_of(record, f).c_str());
        std::printf("\n");
    }
    if (bytes.size() % LIMITS_RECORD_SIZE)
        std::printf("(a short last record of %zu bytes)\n", bytes.size() % LIMITS_RECORD_SIZE);
    return 0;
}

int show_useron(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t rec = 0; rec + USERON_RECORD_SIZE <= bytes.size(); rec += USERON_RECORD_SIZE) {
        const auto record = image_of<USERON_RECORD_SIZE>(bytes, rec);
        // The number is the record's place in the file, counted from 0, not its node. In the
        // sample BBS, record 0 shows useron_line 2.
        std::printf("record %zu:", rec / USERON_RECORD_SIZE);
        for (const auto& f : useron::useron_fields) std::printf(" %s=%s", f.name, value_of(record, f).c_str());
        std::printf("\n");
    }
    return 0;
}

// The items as the door reads them, with the door's own report of a
// malformed line.
int show_ctl(const char* name) {
    // Reads the file twice: first item by item to show each line as it stands, then through
    // read_control_items to judge the settings that result. Returns 1 when the file cannot be
    // opened, a line is malformed or a finding is an error, else 0.
    ControlFile control;
    if (!open_control_file(control, name)) {
        std::fprintf(stderr, "tamix-tool: cannot open %s\n", name);
        return 1;
    }
    // There is no upper bound on the items; the loop ends at a malformed line or at an empty
    // identifier, which marks the end of the items.
    for (std::size_t item = 0;; ++item) {
        std::uint16_t line = 0;
        Text identifier, value;
        ControlFileReport report;
        read_item(control, line, identifier, value, report);
        // Tested before the identifier, so that a malformed line is reported rather than taken for
        // the end of the file.
        if (!report.empty()) {
            for (const Text& text : report.lines) {
                // Written by length rather than as a C string, so a zero byte in the reported line
                // does not cut it short.
                std::fwrite(text.view().data(), 1, text.size(), stdout);
                std::fputs("\r\n", stdout);
            }
            return 1;
        }
        if (identifier.empty()) break;
        std::printf("%s\n", control_item_line(line, item, control.identifier_as_written.view(), value.view()).c_str());
    }
    // Closed and opened again so that the second pass starts from the first item.
    control.file.close();
    // The values as the door takes them, with what check says of them.
    if (!open_control_file(control, name)) return 1;
    UpgradeSettings settings;
    const ControlItemsRead read = read_control_items(control, settings);
    control.file.close();
    int code = 0;
    for (const ControlFinding& finding : control_file_findings("", read, settings)) {
        // Findings that are in order are left out. A warning is printed but keeps the exit code at
        // 0; only an error raises it to 1.
        if (finding.level == ControlFinding::Level::ok) continue;
        const bool error = finding.level == ControlFinding::Level::error;
        if (error) code = 1;
        std::printf("%-8s%s\n", error ? "error" : "warning", finding.text.c_str());
    }
    return code;
}

// Compares the named fields by their printed values, then counts differing bytes that belong to no
// named field. Returns 0 whether or not anything differs, and 1 only when a file cannot be opened.
int diff(const char* before_name, const char* after_name) {
    std::vector<std::uint8_t> before, after;
    if (!read_whole(before_name, before) || !read_whole(after_name, after)) return 1;
    // A file shorter than the record is filled with zeros, so its missing fields can show up as
    // changes to or from 0 or an empty text.
    const auto old_record = image_of<EXITINFO_SIZE>(before);
    const auto new_record = image_of<EXITINFO_SIZE>(after);
    int changed = 0;
    for (const auto& f : exitinfo::exitinfo_fields) {
        const std::string a = value_of(old_record, f), b = value_of(new_record, f);
        if (a != b) {
            std::printf("%-20s %s -> %s\n", f.name, a.c_str(), b.c_str());
            ++changed;
        }
    }
    // Bytes outside the named fields must never change.
    std::vector<bool> named(EXITINFO_SIZE, false);
    for (const auto& f : exitinfo::exitinfo_fields) {
        // Marks the full width, so a text of capacity 35 covers 36 bytes. Characters left behind a
        // text's length belong to the field and are not counted as other bytes. The field list
        // must stay inside EXITINFO_SIZE, or this index leaves the vector.
        for (std::size_t i = 0; i < f.width(); ++i) named[f.offset + i] = true;
    }
    std::size_t other = 0;
    // Compares the files as read, not the padded images, and only as far as both reach; the
    // difference in length is reported on its own line.
    const std::size_t common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Bytes past the record belong to no field and count as other. The bound is tested first
        // because named has no entry for them.
        if (before[i] != after[i] && (i >= EXITINFO_SIZE || !named[i])) ++other;
    }
    if (other) std::printf("(%zu other bytes differ)\n", other);
    if (before.size() != after.size()) std::printf("(size %zu -> %zu)\n", before.size(), after.size());
    if (!changed && !other) std::printf("(no field changed)\n");
    return 0;
}

// A path as the sysop can paste it into a shell.
std::string shell_word(const std::string& text) {
    // Plain paths stay as they are. Anything else, an empty text included, goes between single
    // quotes.
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@") ==
            std::string::npos)
        return text;
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
    // added and the text opened again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

constexpr const char* SAMPLE_USAGE =
    "usage: tamix-tool sample [--force] DIR\n"
    "Writes a sample BBS under DIR (made when missing): CONFIG.RA, MODEM.RA, LIMITS.RA,\n"
    "USERON.BBS, LANGUAGE.RA and ENGLISH.RAL in DIR, and a node directory DIR/NODE1 with\n"
    "the caller's EXITINFO.BBS, DORINFO1.DEF and a tamix.ctl that upgrades the caller.\n"
    "A DIR that already holds any of these files is refused unless --force is given.\n";

// tamix-tool sample [--force] DIR, or --help / -h.
int sample(int argc, char** argv) {
    bool force = false;
    std::string root;
    // The arguments after the command word, in any order. Help is answered as soon as it is met,
    // an unknown option or a second directory gives the usage text and 2, and a failure while
    // planning or writing gives 1.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(SAMPLE_USAGE, stdout);
            return 0;
        }
        if (arg == "--force") {
            force = true;
        } else if (root.empty() && !arg.empty() && arg.front() != '-') {
            root = arg;
        } else {
            std::fputs(SAMPLE_USAGE, stderr);
            return 2;
        }
    }
    if (root.empty()) {
        std::fputs(SAMPLE_USAGE, stderr);
        return 2;
    }
    // Both refusals below come before the first write, so a refused directory is left as it was.
    const SamplePlan plan = plan_sample_bbs(root);
    // Checked ahead of the existing files and not lifted by --force, since a cut path would make
    // the sample useless whatever the directory holds.
    if (!plan.too_long.empty()) {
        std::fprintf(stderr,
                     "tamix-tool: %s (%zu characters) is too long for the sample: %s holds at most %zu characters "
                     "and would be cut; nothing was written. Choose a directory whose path has at most %zu characters "
                     "with its final /\n",
                     plan.directory.c_str(), plan.directory.size(), plan.too_long.c_str(), config::system_path.capacity,
                     plan.max_directory);
        return 1;
    }
    if (!plan.existing.empty() && !force) {
        std::string names;
        // Each name brings a space in front; the message skips the first one with c_str() + 1,
        // which is valid because the list is not empty here.
        for (const auto& name : plan.existing) names += " " + name;
        std::fprintf(stderr,
                     "tamix-tool: %s already holds BBS files (%s); nothing was written. Choose a new directory, or "
                     "give --force to overwrite them\n",
                     plan.directory.c_str(), names.c_str() + 1);
        return 1;
    }
    if (!write_sample_bbs(root)) {
        std::fprintf(stderr, "tamix-tool: cannot write the sample BBS under %s\n", plan.directory.c_str());
        return 1;
    }
    std::printf("wrote a sample BBS under %s:\n", plan.directory.c_str());
    for (const char* name : SAMPLE_FILES) std::printf("  %s%s\n", plan.directory.c_str(), name);
    const std::string node = plan.directory + "NODE1";
    std::string system = plan.directory;
    // Drops the final separator for the RA setting, but leaves a lone "/" alone, which would
    // otherwise become empty.
    if (system.size() > 1) system.pop_back();
    // For /tmp/bbs this prints "cd /tmp/bbs/NODE1 && RA=/tmp/bbs tamix". Both paths go through
    // shell_word so that blanks or quotes in them survive the paste.
    std::printf("Run the door in its node directory as the BBS would:\n  cd %s && RA=%s tamix\n",
                shell_word(node).c_str(), shell_word(system).c_str());
    return 0;
}

// The stream is the caller's choice: stdout when help was asked for, stderr after a wrong call.
void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: tamix-tool sample [--force] DIR | exitinfo FILE | config FILE | limits FILE | useron FILE |\n"
                 "                  ctl FILE | diff BEFORE AFTER | watch N | check [--quiet] [DIR] | --version\n"
                 "See tamix-tool(1).\n");
}

// Returns the exit code for a wrong call, so callers can write return usage().
int usage() {
    print_usage(stderr);
    return 2;
}

}  // namespace
}  // namespace tamix

int main(int argc, char** argv) {
    using namespace tamix;
    // Counts only as the sole argument; with more behind it, the word falls through to the usage
    // text at the end.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts("tamix " TAMIX_VERSION);
        return 0;
    }
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        print_usage(stdout);
        return 0;
    }
    // Taken ahead of the general argument count because check works without a directory; an empty
    // name then stands for the current one.
    if (argc >= 2 && std::string_view(argv[1]) == "check") {
        bool quiet = false;
        std::string directory;
        for (int i = 2; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--quiet") {
                quiet = true;
            } else if (directory.empty() && !arg.empty() && arg.front() != '-') {
                directory = arg;
            } else {
                return usage();
            }
        }
        return check_node(directory, quiet);
    }
    if (argc < 2) return usage();
    const std::string command = argv[1];
    try {
        // Comes before the count of arguments, since sample checks its own and prints its own
        // usage text.
        if (command == "sample") return sample(argc, argv);
        if (argc < 3) return usage();
        if (command == "ctl") return show_ctl(argv[2]);
        if (command == "watch") return watch_node(argv[2]);
        if (command == "diff") return argc < 4 ? usage() : diff(argv[2], argv[3]);
        std::vector<std::uint8_t> bytes;
        // Only these commands read a file up front, so an unknown word ends in the usage text and
        // not in a message about a file. A new command that shows a file must be added here and
        // given its own branch below.
        if (command == "exitinfo" || command == "config" || command == "limits" || command == "useron") {
            if (!read_whole(argv[2], bytes)) return 1;
        }
        if (command == "exitinfo") {
            // Only the two single-record files are checked for size; LIMITS.RA and USERON.BBS hold
            // any number of records.
            warn_size(argv[2], bytes.size(), EXITINFO_SIZE);
            // The comma runs the printing for its effect and returns 0.
            return print_fields(image_of<EXITINFO_SIZE>(bytes), exitinfo::exitinfo_fields), 0;
        }
        if (command == "config") {
            warn_size(argv[2], bytes.size(), CONFIG_SIZE);
            return print_fields(image_of<CONFIG_SIZE>(bytes), config::config_fields), 0;
        }
        if (command == "limits") return show_limits(bytes);
        if (command == "useron") return show_useron(bytes);
    } catch (const platform::ProgramEnd& end) {
        // A file error raised as ProgramEnd inside the try block ends here as a message and exit
        // code 1, so the commands need no handling of their own.
        std::fprintf(stderr, "tamix-tool: file error %d\n", end.error_code);
        return 1;
    }
    return usage();
}
