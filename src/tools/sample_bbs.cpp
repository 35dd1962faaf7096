/*
 * Builds a small BBS tree from fixed sample data and writes it to disk. The builders fill record
 * images or text in memory, and write_sample_bbs joins them with paths and hands them to
 * write_file, stopping at the first failure. plan_sample_bbs works out the same directory without
 * writing, so a caller can refuse a path that is too long or already in use; write_sample_bbs
 * makes neither check itself and overwrites. The sample files describe one caller, so his name,
 * security level, time left and voice phone must agree between EXITINFO.BBS, DORINFO1.DEF,
 * USERON.BBS, LIMITS.RA and tamix.ctl.
 */
#include "tools/sample_bbs.h"

#include <algorithm>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "text/text_helpers.h"
#include "tools/language_files.h"

namespace tamix {

namespace {
constexpr int SAMPLE_PROMPT_COUNT = 400;
}  // namespace

RecordImage<CONFIG_SIZE> sample_config(std::string_view system_path, bool multi_line) {
    RecordImage<CONFIG_SIZE> cfg;
    cfg.set(config::config_version, 0x0200);
    cfg.set(config::system_path, system_path);
    Text log(system_path);
    // Adds a separator only when the path lacks one: "/bbs" and "/bbs/" both give "/bbs/RA*N.LOG",
    // and an empty path gives the bare file name.
    if (!log.empty() && last_char(log) != '/' && last_char(log) != '\\') log += '/';
    log += "RA*N.LOG";
    cfg.set(config::log_file_name, log);
    cfg.set(config::multi_line, multi_line ? 1 : 0);
    cfg.set(config::status_fg, 0x0F);
    cfg.set(config::status_bg, 0x01);
    cfg.set(config::status_hi_fg, 0x0E);
    cfg.set(config::status_hi_bg, 0x04);
    // Day 0 is Sunday. Each slot takes 6 bytes, a length byte and the five characters of "08:00",
    // so the last start slot lies at 595 + 6 * 6 = 631 and ends just before the end times at 637.
    for (int day = 0; day < 7; ++day) {
        cfg.set(config::paging_start_of(day), "08:00");
        cfg.set(config::paging_end_of(day), "22:00");
    }
    return cfg;
}

RecordImage<MODEM_SIZE> sample_modem() {
    RecordImage<MODEM_SIZE> modem;
    modem.set(modem::modem_error_free_text, "/ARQ");
    return modem;
}

ExitInfoRecord sample_caller() {
    // The pattern runs from 0xA0 to 0xA6 and has to be laid down before any field is set, or it
    // would wipe the values. Setting a text writes just its length byte and characters, so the
    // rest of a text field still holds the pattern.
    ExitInfoRecord rec;
    // Reserved stretches carry a pattern so that a changed byte shows.
    for (std::size_t i = 0; i < EXITINFO_SIZE; ++i) rec.data()[i] = static_cast<std::uint8_t>(0xA0 + i % 7);
    rec.set(exitinfo::baud_rate, 0);
    rec.set(exitinfo::system_call_count, 4711);
    rec.set(exitinfo::last_caller, "Anna Berg");
    rec.set(exitinfo::user_name, "Karl Lindner");
    rec.set(exitinfo::location, "Hamburg");
    rec.set(exitinfo::address_line_1, "Hafenstrasse 12");
    rec.set(exitinfo::address_line_2, "20359 Hamburg");
    rec.set(exitinfo::address_line_3, "");
    rec.set(exitinfo::handle, "Kalle");
    rec.set(exitinfo::comment, "");
    rec.set(exitinfo::data_phone, "040-555123");
    // The same value as the Keyword line of sample_control_file, whose Field = 1 selects the voice
    // phone; change both together.
    rec.set(exitinfo::voice_phone, "0815");
    rec.set(exitinfo::last_time, "21:14");
    rec.set(exitinfo::last_date, "12-20-26");
    rec.set(exitinfo::attributes, 0x08);  // ANSI terminal
    rec.set(exitinfo::attributes_2, 0x00);
    // Clears the four flag bytes by offset. The pattern has bits 5 and 7 set in every byte, so
    // without this the caller would start with flags 6 and 8 in all four sets.
    for (std::size_t i = 0; i < 4; ++i) rec.data()[exitinfo::user_flags + i] = 0;
    rec.set(exitinfo::security, 10);
    rec.set(exitinfo::times_called, 17);
    rec.set(exitinfo::elapsed_today, 5);
    rec.set(exitinfo::screen_length, 24);
    rec.set(exitinfo::user_group, 1);
    rec.set(exitinfo::first_call_date, "03-01-25");
    rec.set(exitinfo::birth_date, "07-14-70");
    rec.set(exitinfo::language, 1);
    rec.set(exitinfo::date_format, 1);
    rec.set(exitinfo::time_left, 55);
    rec.set(exitinfo::download_limit, 100);
    rec.set(exitinfo::status_page, 1);
    // These switches are written although they are off, because a pattern byte left in place is
    // not 0 and would read as on.
    rec.set(exitinfo::wants_chat, false);
    rec.set(exitinfo::error_free_connect, false);
    rec.set(exitinfo::sysop_next, false);
    rec.set(exitinfo::emsi_session, false);
    rec.set(exitinfo::rip_active, false);
    rec.set(exitinfo::record_time, "21:14");
    return rec;
}

std::vector<std::uint8_t> limits_file(const std::vector<SampleLimit>& limits) {
    std::vector<std::uint8_t> bytes;
    for (const auto& l : limits) {
        // A fresh record for each level, so bytes that no field sets are zero and nothing carries
        // over from the level before.
        LimitsRecord rec;
        rec.set(limits::level, l.level);
        rec.set(limits::daily_time, l.daily_time);
        for (std::size_t i = 0; i < std::size(limits::LIMIT_SPEEDS); ++i)
            rec.set(limits::speed_limit(i), l.other_limit);
        rec.set(limits::other_speed_limit, l.other_limit);
        rec.set(limits::local_limit, l.local_limit);
        bytes.insert(bytes.end(), rec.data(), rec.data() + LimitsRecord::size);
    }
    return bytes;
}

UseronRecord useron_entry(std::string_view name, std::uint8_t line) {
    UseronRecord rec;
    rec.set(useron::useron_name, name);
    rec.set(useron::useron_line, line);
    return rec;
}

// Matches sample_caller: his voice phone is the keyword, and the upgrade takes him from level 10
// to level 50, which has its own record in the sample LIMITS.RA.
std::string sample_control_file() {
    return "; tamix.ctl - upgrade a caller whose voice phone is the keyword\r\n"
           "Field    = 1        ; 1 voice phone, 2-4 address lines, 5 data phone, 6 location\r\n"
           "Flags    = A1 B3 D8 ; flags to add\r\n"
           "Security = 50       ; the new security level\r\n"
           "Group    = 3        ; the new user group\r\n"
           "Blank    = ja       ; empty the compared field afterwards\r\n"
           "Keyword  = 0815\r\n";
}

bool write_file(std::string_view name, const void* data, std::size_t size) {
    platform::DosFile file;
    if (file.create(name) != platform::DOS_OK) return false;
    file.write(data, size);
    file.close();
    return true;
}

bool write_file(std::string_view name, std::string_view text) { return write_file(name, text.data(), text.size()); }

bool write_language_files(const std::string& dir) {
    const LanguageRecord languages[] = {make_language_record("English", dir + "ENGLISH.RAL")};
    // The prompt file holds the built-in English texts, so the caller sees
    // the same texts as without one.
    std::vector<RalPrompt> prompts;
    // Prompts count from 1, so prompt n lands at index n - 1, the order ral_file_bytes expects.
    for (int n = 1; n <= SAMPLE_PROMPT_COUNT; ++n) prompts.push_back({0, std::string(default_prompt(n))});
    const auto ral = ral_file_bytes(prompts);
    // When the prompts cannot be laid out as a .RAL file, neither file is written.
    return ral && write_file(dir + "LANGUAGE.RA", language_file_bytes(languages)) &&
           write_file(dir + "ENGLISH.RAL", *ral);
}

namespace {

// CONFIG.RA names the system directory for a door started in another
// directory, so a relative root is written as the absolute path.
std::string sample_directory(const std::string& root) {
    std::string dir = platform::resolve_dos_name(root);
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

SamplePlan plan_sample_bbs(const std::string& root) {
    SamplePlan plan;
    plan.directory = sample_directory(root);
    for (const char* name : SAMPLE_FILES) {
        if (platform::dos_entry_exists(plan.directory + name)) plan.existing.emplace_back(name);
    }
    // Each name the sample writes into a 60-character field of the BBS's
    // files; a cut name would point the door somewhere else.
    const struct {
        const char* field;
        std::string_view file;  // written after the directory
    } names[] = {
        {"CONFIG.RA's system path", ""},
        {"CONFIG.RA's log file name", "RA*N.LOG"},
        {"LANGUAGE.RA's prompt file name", "ENGLISH.RAL"},
    };
    constexpr std::size_t field_size = config::system_path.capacity;
    plan.max_directory = field_size;
    for (const auto& name : names) {
        // The longest file name sets the limit: 60 - 0, 60 - 8 for the log and 60 - 11 for
        // ENGLISH.RAL leave 49 characters. The loop runs on after the first misfit so that this
        // minimum covers all three names.
        plan.max_directory = std::min(plan.max_directory, field_size - name.file.size());
        // Keeps the first field that overflows. A directory of 53 characters fits as the system
        // path, but with the log name it makes 61, so the log field is reported.
        if (plan.too_long.empty() && plan.directory.size() + name.file.size() > field_size) plan.too_long = name.field;
    }
    return plan;
}

bool write_sample_bbs(const std::string& root) {
    const std::string dir = sample_directory(root);
    const std::string node = dir + "NODE1/";
    // Comes first because the files below need both directories to exist.
    if (!platform::dos_make_directory(node)) return false;

    const auto cfg = sample_config(dir, true);
    const auto modem = sample_modem();
    // The values follow SampleLimit's order: level, daily time, local limit, other limit. Level 10
    // gets 60, 0 and 50.
    const auto limits = limits_file({{10, 60, 0, 50}, {20, 90, 0, 100}, {50, 120, 0, 500}, {100, 240, 0, 1000}});
    const auto caller = sample_caller();

    UseronRecord nodes[2] = {useron_entry("Anna Berg", 2), useron_entry("Karl Lindner", 1)};
    std::vector<std::uint8_t> useron;
    for (const auto& n : nodes) useron.insert(useron.end(), n.data(), n.data() + UseronRecord::size);

    const std::string dorinfo =
        "KARL'S BBS\r\nSYSOP\r\nSYSOP\r\nCOM1\r\n0 BAUD,N,8,1\r\n0\r\nKARL\r\nLINDNER\r\n"
        "HAMBURG\r\n1\r\n10\r\n55\r\n";
    // Written in the order of SAMPLE_FILES. A failure ends the chain, and the files written before
    // it stay on disk.
    return write_file(dir + "CONFIG.RA", cfg.data(), CONFIG_SIZE) &&
           write_file(dir + "MODEM.RA", modem.data(), MODEM_SIZE) &&
           write_file(dir + "LIMITS.RA", limits.data(), limits.size()) &&
           write_file(dir + "USERON.BBS", useron.data(), useron.size()) && write_language_files(dir) &&
           write_file(node + "EXITINFO.BBS", caller.data(), EXITINFO_SIZE) &&
           write_file(node + "DORINFO1.DEF", dorinfo) && write_file(node + "tamix.ctl", sample_control_file());
}

}  // namespace tamix
