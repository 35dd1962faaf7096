// What the door writes and shows: text through the door's text device, a
// display file, a line in the BBS log, another program; and the caller as
// tk_user shows it.
#include <cstdio>

#include "console/bbs_log.h"
#include "kit/kit_session.h"
#include "platform/code_page_437.h"
#include "platform/dos_path.h"
#include "platform/line/caller_charset.h"
#include "platform/process.h"
#include "platform/text_stream.h"
#include "session/display_file.h"
#include "session/dos_shell.h"
#include "terminal/door_device.h"

namespace tamix::kit {

namespace {

// What cuts a display short, as for the displays the door's codes start.
constexpr std::string_view DISPLAY_STOP_KEYS = "Ss";
// A program a signal ended reports as a shell does.
constexpr int SIGNALLED_STATUS_BASE = 128;
// The rows of a caller whose drop file turns paging off (page length 0).
constexpr int DEFAULT_ROWS = 24;

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const platform::Utf8Form form = platform::cp437_utf8(static_cast<std::uint8_t>(ch));
        if (form.length == 0) {
            out += ch;
        } else {
            out.append(reinterpret_cast<const char*>(form.bytes), form.length);
        }
    }
    return out;
}

namespace {

// The code point of the UTF-8 sequence at text[at] and its length; length 0
// when no valid sequence starts there (overlong forms and surrogates count
// as invalid).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;
};

Utf8Char utf8_char_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return {};
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

// Valid UTF-8 that holds a character beyond ASCII.
bool is_unicode_text(std::string_view text) {
    bool beyond_ascii = false;
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char ch = utf8_char_at(text, at);
        if (ch.length == 0) return false;
        beyond_ascii = true;
        at += ch.length;
    }
    return beyond_ascii;
}

// Valid UTF-8 in code page 437, '?' for a character it lacks.
std::string unicode_to_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        const Utf8Char ch = utf8_char_at(text, at);
        const std::uint8_t pc = platform::cp437_from_unicode(ch.code);
        out += pc != 0 ? static_cast<char>(pc) : '?';
        at += ch.length;
    }
    return out;
}

// The door's text in code page 437: the text itself (no copy, the common
// case), or its conversion, kept in `storage`.
std::string_view as_cp437(std::string_view text, std::string& storage) {
    if (!is_unicode_text(text)) return text;
    storage = unicode_to_cp437(text);
    return storage;
}

}  // namespace

std::string door_text_to_cp437(std::string_view text) {
    std::string storage;
    return std::string(as_cp437(text, storage));
}

void refresh_user(KitSession& session) {
    tk_user& u = session.user;
    u.name = session.name.c_str();
    u.alias = session.alias.c_str();
    u.location = session.location.c_str();
    u.security = session.exitinfo.get(exitinfo::security);
    u.minutes_left = session.exitinfo.get(exitinfo::time_left);
    u.node = session.console.node_number;
    // A page length of 0 means no paging, not a screen without rows.
    const int page_length = session.exitinfo.get(exitinfo::screen_length);
    u.rows = page_length != 0 ? page_length : DEFAULT_ROWS;
    u.columns = 80;
    u.ansi = session.terminal.ansi_enabled ? 1 : 0;
    u.avatar = session.terminal.avatar_enabled ? 1 : 0;
    u.utf8 = platform::caller_charset_from(platform::get_environment("TAMIX_CALLER_CHARSET")) ==
                     platform::CallerCharset::utf8
                 ? 1
                 : 0;
}

int kit_write(KitSession& session, std::string_view text) {
    std::string storage;
    platform::stream_write(session.output, as_cp437(text, storage));
    return static_cast<int>(text.size());
}

int kit_write_plain(KitSession& session, std::string_view text) {
    // Written as untrusted text besides: a code the door's own text left
    // open is not completed by it, nor the other way round.
    const UntrustedText as_data(session);
    constexpr std::size_t piece = 512;
    std::string shown;
    shown.reserve(piece + 2);
    std::string storage;
    for (const char ch : as_cp437(text, storage)) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte < 32 && ch != '\r' && ch != '\n') || byte == 127) continue;
        if (ch == '`') shown += '`';
        shown += ch;
        if (shown.size() >= piece) {
            platform::stream_write(session.output, shown);
            shown.clear();
        }
    }
    platform::stream_write(session.output, shown);
    return static_cast<int>(text.size());
}

std::optional<std::string> format_text(const char* format, std::va_list args) {
    std::string text(256, '\0');
    for (;;) {
        std::va_list copy;
        va_copy(copy, args);
        const int needed = std::vsnprintf(text.data(), text.size(), format, copy);
        va_end(copy);
        if (needed < 0) return std::nullopt;
        if (static_cast<std::size_t>(needed) < text.size()) {
            text.resize(static_cast<std::size_t>(needed));
            return text;
        }
        text.assign(static_cast<std::size_t>(needed) + 1, '\0');
    }
}

int kit_display(KitSession& session, std::string_view name) {
    if (name.empty()) return TK_ERROR;
    return display_file(session, name, DISPLAY_STOP_KEYS, true) == DISPLAY_NOT_FOUND ? TK_ERROR : TK_OK;
}

int kit_log(KitSession& session, std::string_view text) {
    // One line in the log: a line end or another control character the
    // text holds (the caller's data, say) cannot start a forged entry.
    std::string line = door_text_to_cp437(text);
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 32) ch = ' ';
    write_log(session, line);
    return TK_OK;
}

int kit_run(KitSession& session, const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return TK_ERROR;
    std::string program = platform::find_program_on_path(argv.front());
    if (program.empty()) return TK_ERROR;
    // The program runs in the directory the door started in: a relative
    // name is taken where the door is now.
    if (program.front() != '/') program = platform::dos_full_path(program);
    ExpandedCommand command;
    command.call.program = program;
    command.call.arguments.assign(argv.begin() + 1, argv.end());
    const platform::ProgramResult result =
        run_program_call(session, command, ProgramTerminal::inherited, session.line_descriptor);
    switch (result.outcome) {
    case platform::ProgramOutcome::exited: return result.code;
    case platform::ProgramOutcome::signalled: return SIGNALLED_STATUS_BASE + result.code;
    case platform::ProgramOutcome::not_started: break;
    }
    return TK_ERROR;
}

}  // namespace tamix::kit
