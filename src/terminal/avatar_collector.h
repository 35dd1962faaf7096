// Recognising AVATAR sequences, a byte at a time: the collector decides "this
// is ^V^H row column, complete" and hands the sequence back; carrying it out
// and telling the caller are done elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "terminal/terminal_state.h"
#include "text/counted_string.h"

namespace tamix {

// The bytes that start a sequence.
inline constexpr std::uint8_t AVATAR_FORM_FEED = 12;  // FF: clear the screen in cyan
inline constexpr std::uint8_t AVATAR_COMMAND = 22;    // ^V: a command byte follows
inline constexpr std::uint8_t AVATAR_REPEAT = 25;     // ^Y c n: c written n times

// The byte after ^V.
enum class AvatarCommand : std::uint8_t {
    set_attribute = 1,    // ^V^A a
    blink_on = 2,         // ^V^B
    cursor_up = 3,        // ^V^C
    cursor_down = 4,      // ^V^D
    cursor_left = 5,      // ^V^E
    cursor_right = 6,     // ^V^F
    clear_to_eol = 7,     // ^V^G
    cursor_to = 8,        // ^V^H row column
    insert_mode = 9,      // ^V^I
    scroll_up = 10,       // ^V^J n top left bottom right
    scroll_down = 11,     // ^V^K n top left bottom right
    clear_area = 12,      // ^V^L attribute lines columns
    fill_area = 13,       // ^V^M attribute character lines columns
    delete_cell = 14,     // ^V^N
    repeat_pattern = 25,  // ^V^Y length pattern n
};

struct AvatarCommandLength {
    AvatarCommand command;
    // The whole sequence, ^V and the command byte included; 0 for ^V^Y,
    // whose length follows from its pattern's.
    std::uint8_t length;
};

inline constexpr AvatarCommandLength AVATAR_COMMANDS[] = {
    {AvatarCommand::set_attribute, 3}, {AvatarCommand::blink_on, 2},    {AvatarCommand::cursor_up, 2},
    {AvatarCommand::cursor_down, 2},   {AvatarCommand::cursor_left, 2}, {AvatarCommand::cursor_right, 2},
    {AvatarCommand::clear_to_eol, 2},  {AvatarCommand::cursor_to, 4},   {AvatarCommand::insert_mode, 2},
    {AvatarCommand::scroll_up, 7},     {AvatarCommand::scroll_down, 7}, {AvatarCommand::clear_area, 5},
    {AvatarCommand::fill_area, 6},     {AvatarCommand::delete_cell, 2}, {AvatarCommand::repeat_pattern, 0},
};

// The command a byte after ^V names; nothing for a byte that names none.
std::optional<AvatarCommand> avatar_command(std::uint8_t byte);

// The command of a complete ^V sequence; nothing for FF, ^Y and the rest.
std::optional<AvatarCommand> sequence_command(std::string_view sequence);

enum class AvatarMatch : std::uint8_t {
    incomplete,     // keep collecting
    complete,       // carry it out and send it
    not_a_command,  // ^V and a byte that starts no command: ordinary text
    never_fits,     // a ^V^Y pattern too long for the collector: ordinary text
};

// How far the collected bytes (starting with FF, ^V or ^Y) have come.
AvatarMatch match_avatar(std::string_view collected);

// What the collector makes of one byte.
struct AvatarStep {
    Text pass_on;   // ordinary text to pass on: the byte itself, or a start that made no sequence
    Text sequence;  // a complete sequence to carry out and send, or empty
};

// True when avatar_feed(ch) would hand ch straight back and do nothing else:
// no sequence is being collected and ch starts none. Lets a caller skip the
// call (and its returned text) on the common path.
bool avatar_passes_through(const TerminalState& terminal, std::uint8_t ch);

// Collects ch into terminal.avatar_buffer. A ^V^Y met while a pattern is
// being written out is passed on as text: a pattern inside a pattern would
// multiply the output without bound.
AvatarStep avatar_feed(TerminalState& terminal, std::uint8_t ch);

}  // namespace tamix
