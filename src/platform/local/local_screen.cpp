#include "platform/local/local_screen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/local/console.h"
#include "platform/local/sysop_terminal.h"
#include "platform/setting_text.h"

extern char** environ;

namespace tamix::platform {

namespace {

bool same_device(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the environment's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 for
// its character set; the program's own locale is left as it was.
bool locale_is_utf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

}  // namespace

LocalScreenFacts read_local_screen_facts() {
    LocalScreenFacts facts;
    if (const char* setting = std::getenv("TAMIX_SYSOP_TERMINAL")) {
        facts.setting_present = true;
        facts.setting = setting;
    }
    struct stat in_stat {};
    struct stat out_stat {};
    const bool have_in = fstat(STDIN_FILENO, &in_stat) == 0;
    const bool have_out = fstat(STDOUT_FILENO, &out_stat) == 0;
    struct stat setting_stat {};
    const std::string setting_device(trimmed(facts.setting));
    const bool have_setting = !setting_device.empty() && stat(setting_device.c_str(), &setting_stat) == 0;
    facts.setting_is_stdio_device = have_setting && ((have_in && same_device(setting_stat, in_stat)) ||
                                                     (have_out && same_device(setting_stat, out_stat)));
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view e = *entry;
        constexpr std::string_view prefix = "FOSSIL_PORT";
        const auto equals = e.find('=');
        if (equals == std::string_view::npos || e.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = e.substr(prefix.size(), equals - prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        int port = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), port);
        const LineSetting setting = read_line_setting(e.substr(equals + 1), static_cast<std::uint16_t>(port));
        facts.fossil_ports.push_back(setting);
        struct stat port_stat {};
        if (!setting.device.empty() && stat(setting.device.c_str(), &port_stat) == 0) {
            if ((have_in && same_device(port_stat, in_stat)) || (have_out && same_device(port_stat, out_stat)))
                facts.stdio_is_port_device = true;
            if (have_setting && same_device(port_stat, setting_stat)) facts.setting_is_port_device = true;
        }
    }
    facts.stdin_terminal = isatty(STDIN_FILENO) == 1;
    facts.stdout_terminal = isatty(STDOUT_FILENO) == 1;
    return facts;
}

LocalScreenChoice choose_local_screen(const LocalScreenFacts& facts) {
    bool stdio_is_line = facts.stdio_is_port_device;
    for (const auto& port : facts.fossil_ports) stdio_is_line = stdio_is_line || names_standard_io(port);
    const LocalScreenKind plain = stdio_is_line ? LocalScreenKind::memory_only : LocalScreenKind::plain_text;

    LocalScreenChoice choice;
    choice.fallback = plain;
    const std::string_view setting = trimmed(facts.setting);
    if (facts.setting_present && !setting.empty()) {
        // A sysop terminal on the caller's line (a careless setting) would
        // show the caller the sysop's screen and take its keys as the
        // sysop's hot keys: the setting then counts as "none".
        const bool names_callers_line =
            facts.setting_is_port_device || (facts.setting_is_stdio_device && stdio_is_line);
        if (equals_ignoring_case(setting, "none") || names_callers_line) {
            choice.kind = plain;
        } else {
            choice.kind = LocalScreenKind::device_terminal;
            choice.device = std::string(setting);
        }
        return choice;
    }
    choice.kind =
        !stdio_is_line && facts.stdin_terminal && facts.stdout_terminal ? LocalScreenKind::stdio_terminal : plain;
    return choice;
}

LocalScreenKind start_local_screen(SysopTerminal& terminal, StdoutConsole& console) {
    const LocalScreenChoice choice = choose_local_screen(read_local_screen_facts());
    LocalScreenKind kind = choice.kind;
    if (kind == LocalScreenKind::stdio_terminal) {
        if (!sysop_terminal_open(terminal, STDIN_FILENO, STDOUT_FILENO, false)) {
            kind = choice.fallback;
            // Curses cannot draw there (TERM unset, unknown or dumb), but the
            // sysop sits at it: the screen comes as plain text, and the keys
            // typed there still count.
            if (kind == LocalScreenKind::plain_text) sysop_terminal_open_keys(terminal, STDIN_FILENO);
        }
    } else if (kind == LocalScreenKind::device_terminal) {
        const int fd = open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !sysop_terminal_open(terminal, fd, fd, true)) kind = choice.fallback;
    }
    if (kind == LocalScreenKind::plain_text) {
        // A terminal (one curses cannot drive) gets printable text only;
        // a pipe or file the CP437 text as written.
        using Form = StdoutConsole::EchoForm;
        const Form form = !::isatty(STDOUT_FILENO) ? Form::cp437
                          : locale_is_utf8()       ? Form::terminal_utf8
                                                   : Form::terminal;
        console.set_echo_descriptor(STDOUT_FILENO, form);
    } else {
        console.set_echo_descriptor(-1);
    }
    console.set_bell_terminal(terminal.active() ? &terminal : nullptr);
    return kind;
}

}  // namespace tamix::platform
