/*
 * Stores values in TerminalState and nothing more: no byte goes to the caller from here.
 */
#include "terminal/terminal_state.h"

namespace tamix {

void set_terminal_hooks(TerminalState& terminal, const TerminalHooks& hooks) { terminal.hooks = hooks; }

void set_caller_terminal(TerminalState& terminal, bool ansi, bool avatar) {
    terminal.ansi_enabled = ansi;
    terminal.avatar_enabled = avatar;
}

void start_terminal_session(TerminalState& terminal) {
    terminal.session_started = true;
    // While both attributes are equal, caller_colour_change returns no bytes.
    terminal.console_attr = 7;
    terminal.remote_attr = 7;
}

void set_console_attribute(TerminalState& terminal, std::uint8_t attr) { terminal.console_attr = attr; }

// An empty set disarms, and a leading zero byte makes output_stopped true at once.
void arm_stop_keys(TerminalState& terminal, std::string_view keys) { terminal.stop_keys = keys; }

void clear_stop_keys(TerminalState& terminal) { terminal.stop_keys.clear(); }

}  // namespace tamix
