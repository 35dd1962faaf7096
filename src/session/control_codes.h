// Control-code expansion: every character the door writes passes here on its
// way from the door text device to the caller and the local screen.
//
// Back-quote codes (`A14: colour, `G1,1: cursor, `S: clear, `D196,40:
// repeat, ...) act on both screens; ^F and ^K with a selector put in a field
// of the caller's record or of the BBS; ^A, ^G, ^L, ^W and ^Z act alone;
// ^K [, ^K ], ^K ! and ^X collect a short argument (a colour, a prompt
// number, a display file, a command). The state lives in the session, so a
// code may be split across two writes.
#pragma once

#include <cstdint>

#include "terminal/output_events.h"
#include "text/counted_string.h"

namespace tamix {

struct DoorSession;

// Displays started through ^K ! from inside other displays go this deep at
// most; deeper ^K ! codes are ignored, so a file that shows itself, directly
// or through a cycle of files, ends.
inline constexpr std::uint8_t DISPLAY_NESTING_LIMIT = 8;
// Displays ^K ! may start in all during one top-level display: a file that
// shows itself several times would otherwise multiply at every level.
inline constexpr std::uint16_t NESTED_DISPLAY_BUDGET = 256;

// The events that take c's place: none while a code is collected, c itself
// as text for ordinary text, a field's text for ^F and ^K codes, the
// operation or action a complete code names. Field text is sent and shown
// as it is; it is never expanded again. Nothing is carried out here.
void expand_output_char(DoorSession& session, std::uint8_t c, OutputEvents& out);

// The text of ^F (code 6) or ^K (code 11) with this selector, as
// expand_output_char gives it, but without acting on anything: selectors that
// act (^K X, [, \, ], !) give the empty text, and the expander's state is
// not touched. A centred line is measured with it.
Text control_code_text(DoorSession& session, char code, char selector);

// Installs the expander into the door text device (start-up).
void install_control_codes(DoorSession& session);

}  // namespace tamix
