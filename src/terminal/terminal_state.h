// Session-wide state owned by the screen and terminal subsystem.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/byte_scan.h"
#include "platform/text_stream.h"
#include "terminal/terminal_hooks.h"
#include "text/counted_string.h"

namespace tamix {

// Where the local ANSI interpreter stands in a sequence.
enum class AnsiPhase : std::uint8_t {
    text,         // plain text: characters go to the console
    in_escape,    // ESC seen; "[" starts a control sequence
    in_sequence,  // ESC [ seen: parameters until the final character
};

inline constexpr int ANSI_MAX_PARAMS = 100;

struct AnsiState {
    AnsiPhase phase = AnsiPhase::text;
    // 0: no parameter yet. Stops at ANSI_MAX_PARAMS + 1: parameters beyond
    // the hundredth are ignored.
    std::uint8_t param_index = 0;
    std::uint8_t params[ANSI_MAX_PARAMS + 1] = {};  // params[1..100]; [0] unused
    std::uint8_t saved_column = 0;                  // ESC [ s; 0: none saved
    std::uint8_t saved_row = 0;
};

// Bytes that end a run of ordinary text in the door device: the AVATAR
// collector's starters and the bytes the expander acts on.
using RunStops = platform::ByteStops;

// The terminal's state. Other layers read the fields; they change them only
// through the verbs below.
struct TerminalState {
    TerminalHooks hooks;

    // Set once start-up has bound the door device: until then colour, cursor
    // and clear act on the local console alone.
    bool session_started = false;
    bool ansi_enabled = false;
    bool avatar_enabled = false;
    std::uint8_t remote_attr = 7;
    std::uint8_t console_attr = 7;

    // The keys that stop output; a first byte 0 means output is stopped.
    Text stop_keys;

    // door device: standard input and output as they were before it was bound
    platform::TextStream saved_input;
    platform::TextStream local_console;

    // local ANSI/AVATAR interpreter
    Text avatar_buffer;        // the AVATAR sequence being collected
    bool insert_mode = false;  // AVATAR insert mode of the local screen
    AnsiState ansi_state;
    bool repeating_pattern = false;  // a ^V^Y pattern is being written out

    // True while the characters written come from text callers on other
    // nodes may have written (see UntrustedText). The AVATAR collection of
    // the side that is not writing waits in the set-aside fields.
    bool untrusted_text = false;
    Text set_aside_avatar_buffer;
    bool set_aside_repeating_pattern = false;

    // door device: control-code expansion and the bytes that end a plain run
    ControlCodeHook control_codes;
    RunStops run_stops{};  // set when the device is installed
};

// True once a stop key has been pressed: output is being skipped.
inline bool output_stopped(const TerminalState& terminal) {
    return !terminal.stop_keys.empty() && terminal.stop_keys[0] == '\0';
}

// ---- the verbs other layers change the terminal's state with ----------------

// The console's upward calls, installed when its input poll starts.
void set_terminal_hooks(TerminalState& terminal, const TerminalHooks& hooks);
// The caller's kind of terminal, as the caller's record or start-up names it.
void set_caller_terminal(TerminalState& terminal, bool ansi, bool avatar);
// Start-up has bound the door device: colour, cursor and clear reach the
// caller from now on, both attributes start as light grey on black.
void start_terminal_session(TerminalState& terminal);
// The attribute the local screen writes with (the remote one follows when
// the colour is sent).
void set_console_attribute(TerminalState& terminal, std::uint8_t attr);
// The keys that stop output: a set armed, or none.
void arm_stop_keys(TerminalState& terminal, std::string_view keys);
void clear_stop_keys(TerminalState& terminal);

}  // namespace tamix
