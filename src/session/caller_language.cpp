#include "session/caller_language.h"

#include "console/bbs_log.h"
#include "console/input_poll.h"
#include "platform/dos_file.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "session/session_start.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

// Language.Ra of the node (start directory) or else of the BBS.
bool open_language_list(DoorSession& session, platform::DosFile& file) {
    return open_in_start_or_system(session, file, LANGUAGE_FILE, LANGUAGE_FILE, LANGUAGE_OPEN_MODE);
}

// Reads record n of Language.Ra into current_language; true when the
// language's .RAL file can be opened. A record that was read stays, even
// when its .RAL file cannot be opened.
bool select_language(DoorSession& session, std::uint32_t n) {
    platform::DosFile file;
    if (!open_language_list(session, file)) return false;
    // The division drops a partial record at the end, so the read_exact below is asked only for a
    // record the file holds whole.
    const auto records = static_cast<std::uint32_t>(file.size() / LANGUAGE_RECORD_SIZE);
    // Records count from 1, so record 1 lies at offset 0; with n = 0 the unsigned n - 1 would wrap
    // round.
    if (n == 0 || n > records) {
        file.close();
        return false;
    }
    file.seek((n - 1) * static_cast<std::uint32_t>(LANGUAGE_RECORD_SIZE));
    file.read_exact(session.text.current_language.data(), LANGUAGE_RECORD_SIZE);
    file.close();
    return ral_file_opens(session.text.current_language.get(language_record::ral_file_name).view());
}

}  // namespace

LanguageChoice choose_language(DoorSession& session) {
    const std::uint8_t asked = session.exitinfo.get(exitinfo::language);
    const std::uint8_t wanted = asked == 0 ? 1 : asked;
    if (select_language(session, wanted)) return {wanted, true};
    if (select_language(session, 1)) return {1, true};
    TextState& text = session.text;
    // Only these two fields are replaced; the others keep what the last record read left there.
    text.current_language.set(language_record::name, "Default");
    text.current_language.set(language_record::ral_file_name, strip_blanks(text.fallback_language_file.view()).view());
    return {0, ral_file_opens(text.current_language.get(language_record::ral_file_name).view())};
}

void open_language(DoorSession& session) {
    ExitInfoRecord& record = session.exitinfo;
    TextState& text = session.text;
    if (record.get(exitinfo::language) == 0) record.set(exitinfo::language, 1);

    const LanguageChoice choice = choose_language(session);
    if (choice.language != record.get(exitinfo::language)) {
        platform::stream_write_line(session.output, "Unable to use requested .RAL file. Trying language 1.");
        wait_ms(session, 1000);
    }
    if (choice.language == 0) {
        // The fall-back file serves this call only: the caller's own choice
        // stays in the record, so a BBS whose language files are missing for
        // a while does not take every caller's language away for good.
        platform::stream_write_line(session.output,
                                    Text("Unable to use language 1. Trying ") + text.fallback_language_file.view());
    }
    if (!choice.usable) {
        constexpr std::string_view warning = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";
        platform::stream_write_line(session.output, warning);
        wait_ms(session, 1000);
        write_log(session, warning);
        return;
    }
    open_ral_file(session.text);
}

}  // namespace tamix
