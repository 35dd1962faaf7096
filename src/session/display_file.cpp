#include "session/display_file.h"

#include <algorithm>
#include <string>

#include "console/input_poll.h"
#include "platform/dos_file.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

constexpr int MORE_PROMPT = 68;
constexpr std::size_t BLOCK = 128;
// The file is read this much at a time and shown a block at a time.
constexpr std::size_t READ_CHUNK = 32 * BLOCK;
constexpr std::uint8_t DISPLAY_OPEN_MODE = platform::OPEN_READ | platform::SHARE_DENY_WRITE;

// The candidate search: each attempt closes the file of the one before, and
// the conditions ask whether the most recent attempt failed.
struct Search {
    platform::DosFile file;
    std::string name;
    bool failed = true;

    void attempt(std::string candidate) {
        failed = file.open(candidate, DISPLAY_OPEN_MODE) != platform::DOS_OK;
        name = std::move(candidate);
    }
};

std::string in_directory(std::string_view directory, std::string_view name, std::string_view suffix) {
    std::string s(directory);
    s += name;
    s += suffix;
    return s;
}

// The four candidates of a directory after the language directory, tried
// only while the search has found nothing. "...." names the file with no
// suffix at all under DOS rules and is not expected to open; it starts each
// chain from a failed attempt.
void search_directory(DoorSession& session, Search& search, std::string_view directory, std::string_view name) {
    if (!search.failed) return;
    search.attempt(in_directory(directory, name, "...."));
    if (session.terminal.avatar_enabled && search.failed) search.attempt(in_directory(directory, name, ".AVT"));
    if (session.terminal.ansi_enabled && search.failed) search.attempt(in_directory(directory, name, ".ANS"));
    if (search.failed) search.attempt(in_directory(directory, name, ".ASC"));
}

// Opens the file for `name` as described at display_file.
void open_display_file(DoorSession& session, Search& search, std::string_view name) {
    if (name.find_first_of("\\/.") != std::string_view::npos) {
        search.attempt(std::string(name));
        return;
    }
    const bool ansi = session.terminal.ansi_enabled;
    const bool avatar = session.terminal.avatar_enabled;
    // The language's text directory: the only place a .RIP variant is taken from.
    const Text language_dir = add_backslash(session.text.current_language.get(language_record::text_path));
    search.attempt(in_directory(language_dir, name, "...."));
    if (session.exitinfo.get(exitinfo::rip_active)) search.attempt(in_directory(language_dir, name, ".RIP"));
    if (avatar && search.failed) search.attempt(in_directory(language_dir, name, ".AVT"));
    if (ansi && search.failed) search.attempt(in_directory(language_dir, name, ".ANS"));
    // A caller with neither ANSI nor AVATAR gets the .ASC variant even when
    // a .RIP one opened.
    if ((!ansi && !avatar) || search.failed) search.attempt(in_directory(language_dir, name, ".ASC"));

    search_directory(session, search, session.session.program_directory, name);
    search_directory(session, search, "", name);
    search_directory(session, search, add_backslash(session.system_config.config.get(config::display_path)), name);
    if (search.failed) search.attempt(std::string(name));
}

// For the time of one display: its depth counted, and the expander's
// collections set aside. A code the file leaves unfinished is dropped at its
// end instead of swallowing what the door writes next (a ^K ! name runs
// until a "|"), and a code the door was in the middle of writing when a hot
// key showed the file goes on afterwards.
struct DisplayScope {
    DisplayState& display;
    ControlCodeState outer_codes;
    explicit DisplayScope(DisplayState& d) : display(d), outer_codes(d.codes) {
        ++display.display_depth;
        display.codes = ControlCodeState{};
    }
    ~DisplayScope() {
        --display.display_depth;
        display.codes = outer_codes;
    }
    DisplayScope(const DisplayScope&) = delete;
    DisplayScope& operator=(const DisplayScope&) = delete;
};

void write_out(DoorSession& session, std::string_view text) { platform::stream_write(session.output, text); }

// How far a page has got, counted as the caller's screen would move.
struct PageCount {
    int row = 1;
    int column = 1;

    void count(std::uint8_t byte) {
        if (column == 80) {
            // The line wrapped at the right edge: this byte starts the next row.
            ++row;
            column = 0;
            return;
        }
        switch (byte) {
        case 7: break;
        case 8:
            if (column > 1) --column;
            break;
        case 10: ++row; break;
        case 12:
            row = 0;
            column = 0;
            break;
        case 13: column = 1; break;
        default: ++column; break;
        }
    }
};

enum class MoreAnswer : std::uint8_t { more, stop, non_stop };

// The more prompt at a full page: the prompt's text from its fifth character,
// a key of its first three (Enter counts as the first), then the prompt
// erased and the colour put back.
MoreAnswer ask_more(DoorSession& session, std::string_view more) {
    const std::uint8_t saved = session.terminal.console_attr;
    Text prompt("`A7:");
    if (more.size() > 4) prompt.append(more.substr(4));
    write_out(session, prompt);

    // The prompt has at least its three keys (display_file sees to that).
    const char continue_key = upcase_char(more[0]);
    const char stop_key = upcase_char(more[1]);
    const char non_stop_key = upcase_char(more[2]);
    char key = '\0';
    for (;;) {
        key = upcase_char(static_cast<char>(read_key(session)));
        if (key == '\0') {
            read_key(session);  // an extended key's scan code; the pair is ignored
            continue;
        }
        if (key == '\r') key = continue_key;
        if (key == continue_key || key == stop_key || key == non_stop_key) break;
    }
    // Where the prompt names one key twice, stopping wins over not stopping,
    // and that over going on.
    const MoreAnswer answer = key == stop_key       ? MoreAnswer::stop
                              : key == non_stop_key ? MoreAnswer::non_stop
                                                    : MoreAnswer::more;

    Text restore("`A");
    restore.append(long_to_text(saved).view());
    restore.append(':');
    write_out(session, restore);
    // Every character from the fifth on is erased, a colour code's included.
    const std::size_t shown = more.size() > 4 ? more.size() - 4 : 0;
    std::string erase;
    for (std::size_t i = 0; i < shown; ++i) erase += "\b \b";
    if (!erase.empty()) write_out(session, erase);
    return answer;
}

bool stop_key_pressed(DoorSession& session, std::string_view stop_set) {
    return !stop_set.empty() && check_stop_key(session);
}

// Undoes what a top-level display set up.
void end_top_level(DoorSession& session) {
    set_stop_keys(session, {});
    flush_input(session);
    session.display.display_busy = false;
}

}  // namespace

std::uint8_t display_file(DoorSession& session, std::string_view name, std::string_view stop_set, bool paging) {
    DisplayState& d = session.display;
    const bool nested = d.display_busy;
    d.display_busy = true;
    d.display_paging = paging;
    if (!nested) d.nested_displays = 0;
    const DisplayScope scope(d);

    Search search;
    open_display_file(session, search, name);
    if (search.failed) {
        if (!nested) d.display_busy = false;
        return DISPLAY_NOT_FOUND;
    }
    platform::DosFile& file = search.file;

    Text more = get_prompt(session.text, MORE_PROMPT).view().substr(0, 80);
    // A more prompt without its three keys could never be answered.
    if (more.size() < 3) more = default_prompt(MORE_PROMPT);
    if (!nested) set_stop_keys(session, stop_set);
    // A screen length of 0 would never fill a page: nothing would be shown.
    const int screen_length = session.exitinfo.get(exitinfo::screen_length);
    if (screen_length == 0) paging = false;

    char buffer[READ_CHUNK];
    std::size_t begin = 0;
    std::size_t end = 0;
    PageCount page;
    for (;;) {
        if (begin == end && file.at_end()) break;
        if (stop_key_pressed(session, stop_set)) break;
        if (begin == end) {
            begin = 0;
            end = file.read_some(buffer, READ_CHUNK);
        }
        // One block at a time, each after a look for a stop key.
        const std::size_t block_end = std::min(end, begin + BLOCK);
        if (!paging) {
            write_out(session, std::string_view(buffer + begin, block_end - begin));
            begin = block_end;
            continue;
        }
        std::size_t i = begin;
        while (i < block_end && page.row < screen_length) page.count(static_cast<std::uint8_t>(buffer[i++]));
        if (i > begin) write_out(session, std::string_view(buffer + begin, i - begin));
        begin = i;
        if (page.row != screen_length) continue;

        switch (ask_more(session, more)) {
        case MoreAnswer::more: page.row = 1; break;
        case MoreAnswer::non_stop: paging = false; break;
        case MoreAnswer::stop:
            file.close();
            if (!nested) end_top_level(session);
            return DISPLAY_STOPPED_AT_MORE;
        }
    }
    file.close();

    std::uint8_t result = DISPLAY_SHOWN;
    if (!stop_set.empty() && check_stop_key(session) && !nested) result = wait_stop_key(session);
    if (!nested) {
        // Let the caller's side catch up before the stop keys go away; a stop
        // key ends the wait.
        while (!fossil_drain_round(session.serial, session.platform)) {
            if (stop_key_pressed(session, stop_set)) break;
        }
    }
    if (check_stop_key(session) && !nested) result = wait_stop_key(session);
    if (!nested) end_top_level(session);
    return result;
}

}  // namespace tamix
