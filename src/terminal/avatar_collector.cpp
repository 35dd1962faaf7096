/*
 * Gathers output bytes in terminal.avatar_buffer until they form a whole AVATAR sequence or prove
 * to be ordinary text. avatar_feed appends each byte and asks match_avatar, which judges the
 * buffer afresh from its start, so no other parsing position is kept. A step carries text or a
 * sequence, not both, and the buffer is emptied once its bytes are handed over.
 */
#include "terminal/avatar_collector.h"

namespace tamix {

namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The longest ^V^Y pattern whose whole sequence (22, 25, L, pattern, n)
// fits in the collector.
constexpr std::size_t MAX_PATTERN = Text::capacity - 4;

}  // namespace

std::optional<AvatarCommand> avatar_command(std::uint8_t byte) {
    for (const AvatarCommandLength& entry : AVATAR_COMMANDS) {
        if (static_cast<std::uint8_t>(entry.command) == byte) return entry.command;
    }
    return std::nullopt;
}

std::optional<AvatarCommand> sequence_command(std::string_view sequence) {
    if (sequence.size() < 2 || byte_at(sequence, 0) != AVATAR_COMMAND) return std::nullopt;
    return avatar_command(byte_at(sequence, 1));
}

// Needs at least one byte, as the first is read unchecked.
AvatarMatch match_avatar(std::string_view b) {
    const std::size_t n = b.size();
    switch (byte_at(b, 0)) {
    case AVATAR_FORM_FEED: return AvatarMatch::complete;
    case AVATAR_REPEAT: return n >= 3 ? AvatarMatch::complete : AvatarMatch::incomplete;
    default: break;  // ^V
    }
    if (n < 2) return AvatarMatch::incomplete;
    std::size_t length = 0;
    for (const AvatarCommandLength& entry : AVATAR_COMMANDS) {
        if (static_cast<std::uint8_t>(entry.command) == byte_at(b, 1)) length = entry.length;
    }
    // Zero means either an unlisted byte or ^V^Y, so the byte is tested again to tell them apart.
    if (length == 0 && byte_at(b, 1) != static_cast<std::uint8_t>(AvatarCommand::repeat_pattern))
        return AvatarMatch::not_a_command;
    if (length == 0) {
        if (n < 3) return AvatarMatch::incomplete;
        // Decided on the length byte, before any of the pattern is collected, so the buffer cannot
        // overflow.
        if (byte_at(b, 2) > MAX_PATTERN) return AvatarMatch::never_fits;
        if (n == 3) return AvatarMatch::incomplete;
        // A 3-byte pattern gives 7: 22, 25, the length, the pattern and the count.
        length = byte_at(b, 2) + 4u;
    }
    return n >= length ? AvatarMatch::complete : AvatarMatch::incomplete;
}

bool avatar_passes_through(const TerminalState& terminal, std::uint8_t ch) {
    return terminal.avatar_buffer.empty() && ch != AVATAR_FORM_FEED && ch != AVATAR_COMMAND && ch != AVATAR_REPEAT;
}

AvatarStep avatar_feed(TerminalState& terminal, std::uint8_t ch) {
    AvatarStep step;
    Text& buffer = terminal.avatar_buffer;
    if (avatar_passes_through(terminal, ch)) {
        step.pass_on += static_cast<char>(ch);
        return step;
    }
    buffer += static_cast<char>(ch);
    switch (match_avatar(buffer)) {
    case AvatarMatch::incomplete: return step;
    case AvatarMatch::not_a_command:
    case AvatarMatch::never_fits:
        // The byte that broke the match goes out too and starts nothing new: 22, 22 passes on
        // both.
        step.pass_on = buffer;
        buffer.clear();
        return step;
    case AvatarMatch::complete: break;
    }
    // Other sequences inside a pattern are still returned to be carried out.
    if (terminal.repeating_pattern && sequence_command(buffer) == AvatarCommand::repeat_pattern) {
        step.pass_on = buffer;
    } else {
        step.sequence = buffer;
    }
    // Taken out first: carrying it out may write through the door device,
    // which collects again.
    buffer.clear();
    return step;
}

}  // namespace tamix
