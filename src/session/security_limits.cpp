/*
 * Applies a security level to the session's exitinfo record and turns flag text into bit sets.
 * set_security takes the best record from find_limits, derives remaining time and download limit
 * from it, then stores the level. The flag functions touch no session.
 */
#include "session/security_limits.h"

#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "session/door_session.h"
#include "session/session_start.h"
#include "text/limits_record.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// The column of LIMITS.RA a connection speed takes.
U16Field limit_field_for(std::uint16_t baud_rate) {
    if (baud_rate == 0) return limits::local_limit;
    for (std::size_t i = 0; i < std::size(limits::LIMIT_SPEEDS); ++i) {
        if (limits::LIMIT_SPEEDS[i] == baud_rate) return limits::speed_limit(i);
    }
    return limits::other_speed_limit;
}

}  // namespace

LimitsLookup find_limits(DoorSession& session, std::uint16_t level) {
    LimitsLookup found;
    platform::DosFile file;
    if (!open_in_start_or_system(session, file, "LIMITS.RA", "LIMITS.RA",
                                 platform::OPEN_READ | platform::SHARE_DENY_WRITE))
        return found;
    found.file_found = true;
    // One record for every level there is is the most a LIMITS.RA can
    // hold; anything larger is damaged, as a short record is, and is not
    // read through.
    if (file.size() > LIMITS_LARGEST_FILE) platform::raise_runtime_error(platform::RTE_DISK_READ);
    LimitsRecord record;
    while (!file.at_end()) {
        // A short last record is a read error, as for any record file.
        file.read_exact(record.data(), LIMITS_RECORD_SIZE);
        const std::uint16_t candidate = record.get(limits::level);
        // Records may stand in any order, and the first of equal levels wins. For level 50,
        // records 10, 60 and 30 leave 30. The best starts at zero, so a level 0 record is not
        // taken.
        if (found.record.get(limits::level) < candidate && candidate <= level) found.record = record;
    }
    file.close();
    return found;
}

void set_security(DoorSession& session, std::uint16_t level) {
    const LimitsLookup found = find_limits(session, level);
    if (found.file_found) {
        const LimitsRecord& best = found.record;
        auto& rec = session.exitinfo;
        const std::int32_t daily = best.get(limits::daily_time);
        const std::int32_t elapsed = rec.get(exitinfo::elapsed_today);
        // Time used today comes off the allowance: 60 less 45 gives 15, but 60 less 60 gives 1,
        // never 0.
        rec.set(exitinfo::time_left, daily > elapsed ? static_cast<std::uint16_t>(daily - elapsed) : 1);
        rec.set(exitinfo::download_limit, best.get(limit_field_for(rec.get(exitinfo::baud_rate))));
    }
    // Stored even without LIMITS.RA; time and download limit then stay unchanged.
    session.exitinfo.set(exitinfo::security, level);
}

FlagSets parse_flags(std::string_view text) {
    FlagSets sets{};
    Text rest = upcase_text(text);
    while (rest.size() >= 2) {
        rest = strip_blanks(rest);
        if (rest.size() < 2) break;
        const char letter = rest[0];
        const char digit = rest[1];
        if (letter >= 'A' && letter <= 'D' && digit >= '1' && digit <= '8') {
            sets[static_cast<std::size_t>(letter - 'A')] |= static_cast<std::uint8_t>(1u << (digit - '1'));
        }
        // Moving by one character lets pairing recover after a stray one: XA1 fails as XA, then A1
        // sets bit 0 of the first set.
        rest = Text(rest.view().substr(1));
    }
    return sets;
}

// sets must point to at least four bytes; bits already set stay set.
void add_flags(std::uint8_t* sets, std::string_view text) {
    const FlagSets add = parse_flags(text);
    for (std::size_t i = 0; i < add.size(); ++i) sets[i] |= add[i];
}

}  // namespace tamix
