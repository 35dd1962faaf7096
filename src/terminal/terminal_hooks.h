// The calls the terminal makes upwards, to code above it that start-up
// installs: the console's input poll and the session's control-code
// expander. A hook not installed is skipped.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "terminal/output_events.h"
#include "text/counted_string.h"

namespace tamix {

struct TerminalSession;

// The control-code expander sits above this layer (its codes name the
// caller's record, prompts, files and waits); start-up installs it here.
// Without it every character the door writes passes unchanged.
struct ControlCodeHook {
    // Appends the events that take ch's place; it acts on nothing itself.
    void (*expand)(TerminalSession& session, char ch, OutputEvents& out) = nullptr;
    // Carries out an action the expander's events name (a wait, a hang-up,
    // a display file, a command). A display writes to standard output
    // again; that nested write is finished before the executor goes on.
    void (*act)(TerminalSession& session, SessionAction action, std::string_view argument) = nullptr;
    // The text a ^F or ^K code with this selector stands for, without acting
    // on anything and without touching the expander's state (centring).
    Text (*code_text)(TerminalSession& session, char code, char selector) = nullptr;
    // True while the expander holds a code open: every character must then
    // go through it.
    bool (*collecting)(const TerminalSession& session) = nullptr;
    // The bytes the expander acts on when it collects nothing; every other
    // byte comes back unchanged.
    std::array<bool, 256> acts_on{};
    // The untrusted text has ended (see UntrustedText): every code it left
    // open is dropped.
    void (*drop_untrusted)(TerminalSession& session) = nullptr;
};

// The calls the terminal makes upwards. The console installs them when its
// input poll starts; until then each is skipped.
struct TerminalHooks {
    // After every read or write of the door device: the input poll.
    void (*after_device_io)(TerminalSession&) = nullptr;
    // The next key of either side, for the door device's read-line.
    std::uint8_t (*read_key)(TerminalSession&) = nullptr;
    // Before each block written while stop keys are set: true when one was pressed.
    bool (*check_stop_key)(TerminalSession&) = nullptr;
    // After clear_screen: the node messages waiting for this node.
    void (*after_clear)(TerminalSession&) = nullptr;
    // After a full-screen restore: the saved status page, drawn again.
    void (*redraw_status_page)(TerminalSession&, std::uint8_t page) = nullptr;
};

// Calls a hook when it is installed; otherwise does nothing and gives the
// result type's empty value (false, 0).
template <typename Hook, typename... Args>
auto call_hook(Hook hook, Args&&... args) -> decltype(hook(std::forward<Args>(args)...)) {
    using Result = decltype(hook(std::forward<Args>(args)...));
    if (hook == nullptr) return Result();
    return hook(std::forward<Args>(args)...);
}

}  // namespace tamix
