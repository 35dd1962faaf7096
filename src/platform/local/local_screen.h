// Where the local screen goes: the sysop's terminal on standard input and
// output or on a named device, plain text on standard output, or nowhere,
// decided from the settings and from where the caller's line is.
//
// Settings (environment):
//   TAMIX_SYSOP_TERMINAL  a device path to draw on, or "none"; unset: the
//                         standard input and output when both are a terminal.
//   FOSSIL_PORT<n>        (or the settings the program gives in their
//                         place, as the line driver takes them) when one
//                         names fd:0 or fd:1, or the device standard
//                         input or output is, standard input and output are
//                         the caller's line: never the sysop's terminal and
//                         never given console text. A TAMIX_SYSOP_TERMINAL
//                         that names the caller's line is not used either:
//                         compared by device (by inode for what is not a
//                         character device) with each FOSSIL_PORT device or
//                         descriptor, the default device of every port
//                         without a setting, and standard input and output
//                         while they are the line; /dev/tty stands for the
//                         controlling terminal behind it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/line/port_setting.h"

namespace tamix::platform {

class SysopTerminal;
class StdoutConsole;

// Where the local screen is shown, as decided from the settings.
enum class LocalScreenKind : std::uint8_t {
    memory_only,     // nothing shown (standard output is the caller's line)
    plain_text,      // console text copied to standard output
    stdio_terminal,  // curses on standard input and output
    device_terminal  // curses on the device TAMIX_SYSOP_TERMINAL names
};

struct LocalScreenChoice {
    LocalScreenKind kind = LocalScreenKind::memory_only;
    std::string device;  // for device_terminal
    // Where to fall back to when curses cannot drive the terminal.
    LocalScreenKind fallback = LocalScreenKind::memory_only;
    // TAMIX_SYSOP_TERMINAL names the caller's line, and so counts as "none".
    bool setting_is_callers_line = false;
};

// What the decision looks at, gathered by read_local_screen_facts.
struct LocalScreenFacts {
    bool setting_present = false;
    std::string setting;  // TAMIX_SYSOP_TERMINAL
    // Every FOSSIL_PORT<n> setting, as the line driver reads it.
    std::vector<LineSetting> fossil_ports;
    bool stdin_terminal = false;
    bool stdout_terminal = false;
    // True when a FOSSIL_PORT device or descriptor is the same device as
    // standard input or output.
    bool stdio_is_port_device = false;
    // The device TAMIX_SYSOP_TERMINAL names is a FOSSIL_PORT device or
    // descriptor or the default device of a port without a setting; or the
    // device standard input or output is.
    bool setting_is_port_device = false;
    bool setting_is_stdio_device = false;
};

LocalScreenFacts read_local_screen_facts();
// The same facts with the FOSSIL_PORT<n> settings given (name and value)
// instead of the environment's: those the line driver reads.
LocalScreenFacts read_local_screen_facts(const std::vector<std::pair<std::string, std::string>>& port_settings);
LocalScreenChoice choose_local_screen(const LocalScreenFacts& facts);

// Decides where the local screen goes and sets it up: opens the sysop's
// terminal when there is one (falling back as choose_local_screen says),
// otherwise points the console's plain-text copy at standard output or at
// nothing. Returns what it set up.
LocalScreenKind start_local_screen(SysopTerminal& terminal, StdoutConsole& console);
LocalScreenKind start_local_screen(SysopTerminal& terminal, StdoutConsole& console,
                                   const std::vector<std::pair<std::string, std::string>>& port_settings);

}  // namespace tamix::platform
