// The output executor: the one place where written text changes the two
// screens. It carries out the expander's events and complete AVATAR
// sequences on the local screen, keeps the attribute and the cursor, and
// hands the caller the bytes its kind of terminal needs through the door
// device's route to the line.
#pragma once

#include <string_view>

#include "terminal/output_events.h"

namespace tamix {

struct TerminalSession;

// Ordinary text (ANSI sequences included): sent to the caller, then shown on
// the local screen.
void show_text(TerminalSession& session, std::string_view text);

// A complete AVATAR sequence from the collector. A ^V^Y pattern is written
// out again as text, its count of times.
void carry_out_avatar_sequence(TerminalSession& session, std::string_view sequence);

// The events of one character, in order. Actions of the layers above go to
// the expander's hook; a repeat goes through the output path again as
// written text.
void apply_output_events(TerminalSession& session, const OutputEvents& events);

}  // namespace tamix
