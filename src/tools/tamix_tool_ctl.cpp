/*
 * Turns the items the door read from a control file into findings for the sysop: ok lines first,
 * then errors and warnings. A refused line or value ends the work early with one error. After a
 * complete reading the raw item texts are compared with the settings taken from them, and a
 * difference becomes a finding. The helpers split and name flags and fields for those messages.
 */
#include "tools/tamix_tool_ctl.h"

#include <string>

#include "session/security_limits.h"
#include "text/text_helpers.h"
#include "tools/tamix_tool_check.h"

namespace tamix {

namespace {

// The record field each field number compares, as the sysop knows it.
constexpr const char* FIELD_NAMES[] = {"voice phone",    "address line 1", "address line 2",
                                       "address line 3", "data phone",     "location"};

// Field numbers start at 1, so 1 gives "voice phone" and 6 "location"; 0 or 7 falls back to the
// plain word and never indexes past the table.
std::string field_name(std::uint8_t selector) {
    return selector >= 1 && selector <= 6 ? FIELD_NAMES[selector - 1] : "field";
}

// The flags a flag text adds, as "A1 B3"; empty for none.
std::string flag_names(const FlagSets& sets) {
    // Bit 0 of a set is flag 1 and set 0 is letter A, so a second set of 0x05 gives "B1 B3".
    std::string names;
    for (std::size_t set = 0; set < sets.size(); ++set) {
        for (int flag = 0; flag < 8; ++flag) {
            if ((sets[set] >> flag & 1) == 0) continue;
            if (!names.empty()) names += ' ';
            names += static_cast<char>('A' + set);
            names += static_cast<char>('1' + flag);
        }
    }
    return names;
}

// A word of flags written one after the other ("A1", "a1b3"), each A1..D8.
bool is_flag_list(std::string_view word) {
    // The even length makes word[i + 1] valid in the loop. "A1b3" passes as two pairs, "A1b" fails
    // on its length and "A9" on its digit.
    if (word.empty() || word.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < word.size(); i += 2) {
        const char set = upcase_char(word[i]);
        if (set < 'A' || set > 'D' || word[i + 1] < '1' || word[i + 1] > '8') return false;
    }
    return true;
}

// Words of a flag list: split on blanks and commas.
std::vector<std::string> flag_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        // A tab, a zero byte and 0xFF part words too. Several separators in a row give no empty
        // word: "A1, B3" becomes "A1" and "B3".
        const bool separator = c == ' ' || c == '\t' || c == ',' || c == '\0' || c == '\xFF';
        if (!separator) word += c;
        // A moved-from string has no defined content, so it is cleared before the next word is
        // gathered.
        if (separator && !word.empty()) words.push_back(std::move(word)), word.clear();
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Values the sysop writes meaning "yes" that the door does not take as "ja".
bool reads_like_yes(std::string_view value) {
    const std::string v = upcase_text(value).str();
    for (const char* yes : {"YES", "Y", "J", "1", "TRUE", "ON", "JAWOHL", "JO"})
        if (v == yes) return true;
    return false;
}

}  // namespace

std::vector<ControlFinding> control_file_findings(std::string_view prefix, const ControlItemsRead& read,
                                                  const UpgradeSettings& settings) {
    using Level = ControlFinding::Level;
    std::vector<ControlFinding> findings;
    const std::string start(prefix);
    const auto item_text = [&](std::size_t n) {
        const ControlItem& item = read.items[n];
        return "line " + std::to_string(item.line) + ": " + item.identifier_as_written.str() + " = " +
               quoted(item.value.view());
    };
    // For findings about one item. Those on the whole file bypass this and use `whole`, which
    // already holds the name; adding them here would print it twice.
    const auto add = [&](Level level, std::string text) { findings.push_back({level, start + std::move(text)}); };
    // What is said of the file as a whole: "tamix.ctl: ...".
    const std::string whole = start.empty() ? std::string() : start.substr(0, start.size() - 1) + ": ";

    // A refused item is counted in items_read, so it gets its ok line here and its error below.
    // One without an identifier was not in the file and gets no ok line.
    for (std::size_t n = 0; n < read.items_read; ++n) {
        const ControlItem& item = read.items[n];
        if (item.identifier.empty()) continue;
        add(Level::ok, control_item_line(item.line, n, item.identifier_as_written.view(), item.value.view()));
    }
    switch (read.outcome) {
    case ControlItemsRead::Outcome::malformed_line: {
        std::string text;
        for (const Text& line : read.report.lines) text += line.str() + "\n";
        findings.push_back({Level::error, whole + "the door says " + door_message(text) + " and upgrades nobody"});
        return findings;
    }
    case ControlItemsRead::Outcome::bad_value: {
        // The item read last is the one refused, so this needs items_read to be at least 1.
        const std::size_t n = read.items_read - 1;
        const std::string what = std::string(read.explanation) + "; the door says " +
                                 door_message(std::string(read.message)) + " and upgrades nobody";
        if (read.items[n].identifier.empty()) {
            findings.push_back(
                {Level::error, whole + "the file ends before item " + std::to_string(n + 1) + ": " + what});
        } else {
            add(Level::error, item_text(n) + ": " + what);
        }
        return findings;
    }
    case ControlItemsRead::Outcome::read: break;
    }

    const std::string field = field_name(settings.selector);
    const auto& items = read.items;
    // Items 5 and 6 missing leave the field kept and the keyword empty.
    if (items[5].identifier.empty()) {
        findings.push_back({Level::error, whole + "the file ends before the keyword (item 6)" +
                                              (items[4].identifier.empty() ? " and the blank item (item 5)" : "") +
                                              ": the door compares an empty keyword, so every caller whose " + field +
                                              " is empty will be upgraded"});
    }

    // The same parser judges the whole text and an odd word alone, so the warning can show both
    // results. In "A1 B9" just "B9" is reported as odd.
    const FlagSets added = parse_flags(settings.flags_text.view());
    std::string odd;
    for (const std::string& word : flag_words(settings.flags_text.view())) {
        if (is_flag_list(word)) continue;
        const std::string gives = flag_names(parse_flags(word));
        if (!odd.empty()) odd += ", ";
        odd += quoted(word) + (gives.empty() ? " adds nothing" : " adds only " + gives);
    }
    if (!odd.empty()) {
        const std::string all = flag_names(added);
        add(Level::warning, item_text(1) + ": flags are A1 to D8; " + odd + " (the door adds " +
                                (all.empty() ? std::string("no flag") : all) + ")");
    }

    // Levels and groups keep their low 16 bits.
    const auto range = [&](std::size_t n, const char* what) {
        // Text that is no number is left alone here. The cast keeps the value modulo 65536: 65537
        // is given as 1 and -1 as 65535.
        const auto value = parse_long(items[n].value.view());
        if (!value || (*value >= 0 && *value <= 65535)) return;
        add(Level::warning, item_text(n) + " is outside 0..65535: the door gives " + what + " " +
                                std::to_string(static_cast<std::uint16_t>(*value)));
    };
    range(2, "security level");
    range(3, "user group");

    // blank_field is already set for "ja", so what remains are values that merely look like yes; a
    // "no" gets no warning.
    if (!items[4].identifier.empty() && !settings.blank_field && reads_like_yes(items[4].value.view())) {
        add(Level::warning, item_text(4) + " is not \"ja\": the door keeps the " + field +
                                " of an upgraded caller (only ja, in any case, empties it)");
    }

    const Text& keyword = items[5].value;
    if (keyword.size() > settings.keyword.capacity) {
        add(Level::warning, item_text(5) + " has " + std::to_string(keyword.size()) +
                                " characters: the door compares only the first " +
                                std::to_string(settings.keyword.capacity) + ", " + quoted(settings.keyword.view()) +
                                ", so it never matches a longer " + field);
    }
    return findings;
}

}  // namespace tamix
