/*
 * Finds the text for a prompt number, first in the open .RAL file and otherwise in a sorted
 * built-in table. A caller probes a name with ral_file_opens, then open_ral_file keeps the file
 * and its prompt count in TextState, and get_prompt reads single prompts from it on demand. A
 * prompt count of zero means that only the defaults are used, which is also the state after
 * close_language.
 */
#include "text/language.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "text/text_helpers.h"
#include "text/text_state.h"

namespace tamix {

namespace {

// Declared as char so that it compares equal to bytes seen through a string_view, whether char is
// signed or not.
constexpr char PROMPT_MARKER = '\xFF';

// The text views string literals, so a view handed out by default_prompt stays valid for the whole
// run.
struct DefaultPrompt {
    std::uint16_t number;
    std::string_view text;
};

// Sorted by number; looked up by binary search.
constexpr DefaultPrompt DEFAULT_PROMPTS[] = {
    {1, "Y Yes"},
    {2, "N No"},
    {37, "Sorry, but your access to this system has been suspended by the sysop."},
    {40, "minutes"},
    {64, "Sorry, daily time limit exceeded -- call back tomorrow."},
    {65, "WARNING -- Time remaining:"},
    {66, "* User Inactivity Timeout, Disconnecting *"},
    {67, "You are about to be disconnected for inactivity!"},
    {68, "YN= Continue? [Yes/no/=]"},
    {69, "Sysop breaking in for a chat:"},
    {71, "Sysop chat mode ended"},
    {98, "Choose a user (enter the line number): "},
    {99, "Sorry, there isn't anyone on that line"},
    {100, "doesn't wish to be disturbed."},
    {102, "Message to"},
    {104, "Aborted."},
    {105, "Processing..."},
    {106, "Message sent"},
    {117, "ON "},
    {118, "OFF"},
    {168, "Callers On-Line to"},
    {169, "Name                         Line   BaudRate   Status     Location"},
    {170, "Browsing"},
    {171, "File Xfer"},
    {172, "Messages"},
    {173, "Door"},
    {174, "Sysop Chat"},
    {175, "Quest'naire"},
    {251, "Sunday"},
    {252, "Monday"},
    {253, "Tuesday"},
    {254, "Wednesday"},
    {255, "Thursday"},
    {256, "Friday"},
    {257, "Saturday"},
    {258, "Press (Enter) to continue:"},
    {272, "There is no message text!"},
    {273, "Delete starting at line #"},
    {274, "Delete ending   at line #"},
    {275, "Enter line # to edit"},
    {276, "Maximum length exceeded!"},
    {283, "Begin your message now. Words are wrapped automaticaly."},
    {284, "Maximum of"},
    {285, "lines"},
    {286, "characters per line"},
    {287, "Functions available:"},
    {288, "lines in text"},
    {289, "D Delete"},
    {290, "E Edit line"},
    {291, "R Replace"},
    {292, "I Insert"},
    {293, "H Help"},
    {294, "C Continue"},
    {295, "L List text"},
    {296, "S Save"},
    {297, "Q Quit"},
    {298, "Select:"},
    {299, "Are you sure"},
    {301, "Saving message to disk ..."},
    {302, "Subject :"},
    {303, "Enter the name to use :"},
    {304, "Verifying user ..."},
    {305, "You can't use another user's name!"},
    {306, "You can't use that name, try another"},
    {307, "To      :"},
    {322, "From    :"},
    {332, "Private"},
    {384, "Jan"},
    {385, "Feb"},
    {386, "Mar"},
    {387, "Apr"},
    {388, "May"},
    {389, "Jun"},
    {390, "Jul"},
    {391, "Aug"},
    {392, "Sep"},
    {393, "Oct"},
    {394, "Nov"},
    {395, "Dec"},
    {477, "DD-MM-YY"},
    {478, "MM-DD-YY"},
    {479, "YY-MM-DD"},
    {480, "DD-Mmm-YY"},
    {489, "Nobody"},
    {651, "Unknown"},
    {652, "Male"},
    {653, "Female"},
};

// Checked at compile time, since the binary search would miss entries in an unsorted table. Equal
// numbers pass this check, but the search would find only the first of them.
static_assert(std::is_sorted(std::begin(DEFAULT_PROMPTS), std::end(DEFAULT_PROMPTS),
                             [](const DefaultPrompt& a, const DefaultPrompt& b) { return a.number < b.number; }));

// Low byte first: 05h 02h gives 0205h.
std::uint16_t index_word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The colour byte and the text of one prompt from the open .RAL file, or
// nothing when the file does not hold them where its index says.
std::optional<Text> read_prompt(platform::DosFile& file, std::uint16_t number, std::uint16_t count) {
    // Word 0 of the file is the prompt count, so prompt n has its index word at byte 2n and the
    // last prompt's number equals the count.
    const bool last = number == count;
    std::uint8_t index[4];
    const std::size_t index_bytes = last ? 2 : 4;
    file.seek(2u * number);
    if (file.read_some(index, index_bytes) != index_bytes) return std::nullopt;

    const std::uint16_t start = ral_position(index_word(index));
    // The last prompt has no following index word: it runs to the end of the file.
    const std::uint32_t end = last ? file.size() : ral_position(index_word(index + 2));
    // The span holds one colour byte before the text: start 300 and end 310 give 9 characters. The
    // mask keeps the length within 0 to 255 even when a damaged index puts end before start, so
    // record is large enough.
    const std::size_t length = (end - start - 1u) & 0xFFu;

    std::uint8_t record[1 + 255];
    file.seek(start);
    if (file.read_some(record, 1 + length) != 1 + length) return std::nullopt;

    const std::uint8_t colour = record[0];
    std::string_view raw(reinterpret_cast<const char*>(record + 1), length);
    // Must be looked up before the trimming below, which removes markers at the end of the text.
    const bool marked = raw.find(PROMPT_MARKER) != std::string_view::npos;
    while (!raw.empty() && (raw.back() == '\0' || raw.back() == PROMPT_MARKER)) raw.remove_suffix(1);
    // An empty prompt takes its default, so it gets no colour code either.
    if (raw.empty() || colour == 0) return Text(raw);

    // The code is built as a Text, so code and prompt together are cut at 255 characters.
    Text code("`A");
    code += long_to_text(colour);
    code += ':';
    // With the marker the code follows the first blank, so that answer keys
    // in front of it (prompt 68's "YN=") stay the first characters.
    const std::size_t blank = marked ? raw.find(' ') : std::string_view::npos;
    // Without a marker, or with one but no blank, the code goes in front of the whole text.
    if (blank == std::string_view::npos) return code + raw;
    // The blank stays in front of the code: colour 7 and a marked "YN= Continue?" give "YN=
    // `A7:Continue?".
    Text result(raw.substr(0, blank + 1));
    result += code;
    result += raw.substr(blank + 1);
    return result;
}

}  // namespace

bool ral_file_opens(std::string_view name) {
    if (name.empty()) return false;
    platform::DosFile file;
    if (file.open(name, LANGUAGE_OPEN_MODE) != platform::DOS_OK) return false;
    file.close();
    return true;
}

// The count is cleared first, so a language without a file name leaves just the built-in prompts.
void open_ral_file(TextState& text) {
    text.prompt_count = 0;
    const auto name = text.current_language.get(language_record::ral_file_name);
    if (name.empty()) return;
    const int rc = text.ral_file.open(name.view(), LANGUAGE_OPEN_MODE);
    if (rc != platform::DOS_OK) platform::raise_runtime_error(rc);
    std::uint8_t word[2];
    if (text.ral_file.read_some(word, sizeof word) == sizeof word) {
        text.prompt_count = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
    }
    if (text.prompt_count == 0) text.ral_file.close();
}

// The high byte is never larger than the word, so this cannot go below zero. Different words can
// give one position: 00FFh and 0100h both mean 255.
std::uint16_t ral_position(std::uint16_t stored) { return static_cast<std::uint16_t>(stored - (stored >> 8)); }

std::string_view default_prompt(int number) {
    const auto* it = std::lower_bound(std::begin(DEFAULT_PROMPTS), std::end(DEFAULT_PROMPTS), number,
                                      [](const DefaultPrompt& p, int n) { return p.number < n; });
    // The search stops at the first number not below the one asked for: 38 lands on 40 and yields
    // an empty view, and anything above 653 reaches the end.
    if (it == std::end(DEFAULT_PROMPTS) || it->number != number) return {};
    return it->text;
}

Text get_prompt(TextState& text, int number) {
    Text prompt;
    // The range test keeps number 0 from reading the count word as an index and makes the cast to
    // 16 bits lossless.
    if (number >= 1 && number <= text.prompt_count && text.ral_file.is_open()) {
        // A prompt the file does not hold where its index says (a damaged or
        // truncated file) is passed over like an empty one.
        if (auto stored = read_prompt(text.ral_file, static_cast<std::uint16_t>(number), text.prompt_count)) {
            prompt = *stored;
        }
    }
    // Defaults come back without a colour code, and a number in neither place gives an empty text.
    if (prompt.empty()) prompt = default_prompt(number);
    return prompt;
}

void close_language(TextState& text) {
    if (text.ral_file.is_open()) text.ral_file.close();
    text.prompt_count = 0;
}

}  // namespace tamix
