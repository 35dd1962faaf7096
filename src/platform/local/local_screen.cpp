#include "platform/local/local_screen.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/line/fossil_driver.h"
#include "platform/local/console.h"
#include "platform/local/sysop_terminal.h"
#include "platform/setting_text.h"

namespace tamix::platform {

namespace {

// Character devices match by the device number they stand for, so two different paths to one
// terminal count as the same. Anything else must be the same inode on the same file system.
bool same_device(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when fd is the null device: a copy written there is made for nobody.
bool discards_output(int fd) {
    struct stat out {};
    struct stat null {};
    return fstat(fd, &out) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && S_ISCHR(null.st_mode) &&
           out.st_rdev == null.st_rdev;
}

// The device number of this process's controlling terminal (0: none), from
// the kernel's own account of the process.
dev_t controlling_terminal() {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    const std::string_view stat_line(text, static_cast<std::size_t>(got));
    // pid (name) state ppid pgrp session tty_nr ...; the name may hold anything.
    auto at = stat_line.rfind(')');
    if (at == std::string_view::npos) return 0;
    std::string_view rest = stat_line.substr(at + 1);
    for (int field = 0; field < 5; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (field == 4) break;
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
    }
    unsigned long number = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), number);
    const unsigned int major_part = static_cast<unsigned int>((number >> 8) & 0xFFF);
    const unsigned int minor_part = static_cast<unsigned int>((number & 0xFF) | ((number >> 12) & 0xFFF00));
    return number == 0 ? 0 : makedev(major_part, minor_part);
}

// What an entry stands for when compared with the caller's line: /dev/tty
// (or a descriptor opened through it) is the controlling terminal, whatever
// that is; nothing when there is none.
std::optional<struct stat> line_identity(struct stat st) {
    // /dev/tty is character device 5,0 wherever its node lies.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0)) {
        const dev_t terminal = controlling_terminal();
        if (terminal == 0) return std::nullopt;
        st.st_rdev = terminal;
    }
    return st;
}

std::optional<struct stat> path_identity(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
    return line_identity(st);
}

std::optional<struct stat> descriptor_identity(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
    return line_identity(st);
}

// The serial devices the line driver opens for a port without a setting of
// its own (/dev/ttyS<n>): which port the caller is on is known only later,
// from DORINFO1.DEF, so each of them may be the caller's line.
std::vector<struct stat> default_port_devices(const std::vector<std::uint16_t>& ports_with_setting) {
    std::vector<struct stat> devices;
    DIR* dev = opendir("/dev");
    if (dev == nullptr) return devices;
    while (const dirent* entry = readdir(dev)) {
        const std::string_view name = entry->d_name;
        constexpr std::string_view prefix = "ttyS";
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = name.substr(prefix.size());
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (error != std::errc{} || end != digits.data() + digits.size() || port > 0xFFFF) continue;
        const std::string device = read_line_setting("", static_cast<std::uint16_t>(port)).device;
        if (device != "/dev/" + std::string(name)) continue;  // "ttyS01" is no port's name
        if (std::find(ports_with_setting.begin(), ports_with_setting.end(), port) != ports_with_setting.end()) continue;
        if (const auto identity = path_identity(device)) devices.push_back(*identity);
    }
    closedir(dev);
    return devices;
}

// Whether the environment's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 for
// its character set; the program's own locale is left as it was.
bool locale_is_utf8() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = current != nullptr ? current : "C";
    bool utf8 = false;
    // A null result means the environment names a locale the system lacks; the answer then stays
    // false.
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

}  // namespace

LocalScreenFacts read_local_screen_facts() { return read_local_screen_facts(fossil_port_settings()); }

LocalScreenFacts read_local_screen_facts(const std::vector<std::pair<std::string, std::string>>& port_settings) {
    LocalScreenFacts facts;
    if (const char* setting = std::getenv("TAMIX_SYSOP_TERMINAL")) {
        facts.setting_present = true;
        facts.setting = setting;
    }
    const auto in_identity = descriptor_identity(STDIN_FILENO);
    const auto out_identity = descriptor_identity(STDOUT_FILENO);
    const auto setting_identity = path_identity(std::string(trimmed(facts.setting)));
    const auto is_stdio = [&](const struct stat& st) {
        return (in_identity && same_device(st, *in_identity)) || (out_identity && same_device(st, *out_identity));
    };
    const auto is_setting = [&](const struct stat& st) {
        return setting_identity && same_device(st, *setting_identity);
    };
    facts.setting_is_stdio_device = setting_identity && is_stdio(*setting_identity);

    std::vector<std::uint16_t> ports_with_setting;
    for (const auto& [name, value] : port_settings) {
        constexpr std::string_view prefix = "FOSSIL_PORT";
        if (std::string_view(name).substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        int port = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), port);
        const LineSetting setting = read_line_setting(value, static_cast<std::uint16_t>(port));
        facts.fossil_ports.push_back(setting);
        if (digits.size() == 1 || digits[0] != '0') ports_with_setting.push_back(static_cast<std::uint16_t>(port));
        // The line as the driver will take it: the device it opens, or the
        // descriptor handed over.
        const auto line = setting.descriptor >= 0 ? descriptor_identity(setting.descriptor)
                          : setting.valid         ? path_identity(setting.device)
                                                  : std::nullopt;
        if (!line) continue;
        if (is_stdio(*line)) facts.stdio_is_port_device = true;
        if (is_setting(*line)) facts.setting_is_port_device = true;
    }
    // Only a setting can name a default port: without one, /dev is not listed.
    if (setting_identity) {
        for (const auto& device : default_port_devices(ports_with_setting))
            if (is_setting(device)) facts.setting_is_port_device = true;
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
            choice.setting_is_callers_line = names_callers_line;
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
    return start_local_screen(terminal, console, fossil_port_settings());
}

LocalScreenKind start_local_screen(SysopTerminal& terminal, StdoutConsole& console,
                                   const std::vector<std::pair<std::string, std::string>>& port_settings) {
    const LocalScreenChoice choice = choose_local_screen(read_local_screen_facts(port_settings));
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
    if (kind == LocalScreenKind::plain_text && !discards_output(STDOUT_FILENO)) {
        // A terminal (one curses cannot drive) gets printable text only;
        // a pipe or file the CP437 text as written; the null device nothing.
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
