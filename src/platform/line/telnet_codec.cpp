#include "platform/line/telnet_codec.h"

#include <cstring>

#include "platform/byte_words.h"
#include "platform/control_bytes.h"

namespace tamix::platform {

namespace {

constexpr std::uint8_t IAC = static_cast<std::uint8_t>(TelnetCommand::IAC);

bool has_zero_byte(std::uint64_t w) { return ((w - ONES) & ~w & HIGH_BITS) != 0; }
// True when a byte of `w` is IAC, or CR where a CR needs its NUL.
bool needs_a_look(std::uint64_t w, bool binary) {
    return has_zero_byte(~w) || (!binary && has_zero_byte(w ^ (CR * ONES)));
}

constexpr std::uint8_t byte_of(TelnetCommand c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t byte_of(TelnetOption o) { return static_cast<std::uint8_t>(o); }

// What the door is willing to do itself, and to let the caller do.
bool door_does(std::uint8_t option) {
    return option == byte_of(TelnetOption::echo) || option == byte_of(TelnetOption::suppress_go_ahead) ||
           option == byte_of(TelnetOption::binary);
}
bool caller_may(std::uint8_t option) { return option == byte_of(TelnetOption::binary); }

void queue_reply(TelnetState& state, TelnetCommand verb, std::uint8_t option) {
    if (state.reply_count + 3 > TelnetState::REPLY_CAPACITY) return;
    state.reply[state.reply_count++] = IAC;
    state.reply[state.reply_count++] = byte_of(verb);
    state.reply[state.reply_count++] = option;
}

// The caller's WILL/WONT (`on`: WILL) about its own side of `option`. An
// answer goes only where the state changes or a refusal is due; a reply to
// the door's own request is taken as the answer it is.
void caller_offers(TelnetState& state, std::uint8_t option, bool on) {
    OptionState& side = state.theirs[option];
    if (on) {
        if (!caller_may(option)) {
            queue_reply(state, TelnetCommand::DONT, option);
            return;
        }
        if (side == OptionState::off) queue_reply(state, TelnetCommand::DO, option);
        side = OptionState::on;
        return;
    }
    if (side == OptionState::on) queue_reply(state, TelnetCommand::DONT, option);
    side = OptionState::off;
}

// The caller's DO/DONT (`on`: DO) about the door's side of `option`.
void caller_asks(TelnetState& state, std::uint8_t option, bool on) {
    OptionState& side = state.ours[option];
    if (on) {
        if (!door_does(option)) {
            queue_reply(state, TelnetCommand::WONT, option);
            return;
        }
        if (side == OptionState::off) queue_reply(state, TelnetCommand::WILL, option);
        side = OptionState::on;
        return;
    }
    if (side == OptionState::on) queue_reply(state, TelnetCommand::WONT, option);
    side = OptionState::off;
}

// IAC verb option, complete.
void negotiate(TelnetState& state, std::uint8_t verb, std::uint8_t option) {
    switch (static_cast<TelnetCommand>(verb)) {
    case TelnetCommand::WILL: caller_offers(state, option, true); break;
    case TelnetCommand::WONT: caller_offers(state, option, false); break;
    case TelnetCommand::DO: caller_asks(state, option, true); break;
    default: caller_asks(state, option, false); break;  // DONT
    }
}

// The byte after IAC outside a subnegotiation.
void command(TelnetState& state, std::uint8_t byte) {
    switch (static_cast<TelnetCommand>(byte)) {
    case TelnetCommand::WILL:
    case TelnetCommand::WONT:
    case TelnetCommand::DO:
    case TelnetCommand::DONT:
        state.verb = byte;
        state.phase = TelnetPhase::option;
        return;
    case TelnetCommand::SB: state.phase = TelnetPhase::subnegotiation; return;
    default:
        // NOP, data mark, break, interrupt process, abort output,
        // are-you-there, erase character and line, go-ahead, a stray SE and
        // bytes that are no command at all: ignored.
        state.phase = TelnetPhase::data;
        return;
    }
}

}  // namespace

void telnet_start(TelnetState& state) {
    state = TelnetState{};
    const struct {
        TelnetCommand verb;
        TelnetOption option;
    } offers[] = {{TelnetCommand::WILL, TelnetOption::echo},
                  {TelnetCommand::WILL, TelnetOption::suppress_go_ahead},
                  {TelnetCommand::WILL, TelnetOption::binary},
                  {TelnetCommand::DO, TelnetOption::binary}};
    for (const auto& o : offers) {
        queue_reply(state, o.verb, byte_of(o.option));
        OptionState& side =
            o.verb == TelnetCommand::WILL ? state.ours[byte_of(o.option)] : state.theirs[byte_of(o.option)];
        side = OptionState::asked;
    }
}

bool telnet_binary_out(const TelnetState& state) {
    return state.ours[byte_of(TelnetOption::binary)] == OptionState::on;
}
bool telnet_binary_in(const TelnetState& state) {
    return state.theirs[byte_of(TelnetOption::binary)] == OptionState::on;
}

std::size_t telnet_decode(TelnetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = in[i];
        switch (state.phase) {
        case TelnetPhase::data:
            if (byte == IAC) {
                state.phase = TelnetPhase::command;
                break;
            }
            if (state.after_cr && (byte == LF || byte == NUL)) {
                state.after_cr = false;
                break;
            }
            state.after_cr = byte == CR;
            out[written++] = byte;
            break;
        case TelnetPhase::command:
            if (byte == IAC) {
                state.phase = TelnetPhase::data;
                state.after_cr = false;
                out[written++] = IAC;
                break;
            }
            command(state, byte);
            break;
        case TelnetPhase::option:
            negotiate(state, state.verb, byte);
            state.phase = TelnetPhase::data;
            break;
        case TelnetPhase::subnegotiation:
            // Its content is of no use to the door and is not kept.
            if (byte == IAC) state.phase = TelnetPhase::subnegotiation_iac;
            break;
        case TelnetPhase::subnegotiation_iac:
            if (byte == byte_of(TelnetCommand::SE)) {
                state.phase = TelnetPhase::data;
            } else if (byte == IAC) {
                state.phase = TelnetPhase::subnegotiation;  // a doubled 255 inside it
            } else {
                // A caller that never closed its subnegotiation: what follows
                // IAC is a command, so the line does not stay blind.
                command(state, byte);
            }
            break;
        }
    }
    return written;
}

std::size_t telnet_encode(TelnetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    // The CR state in a local: a store to `out` could change `state` as far
    // as the compiler knows.
    std::size_t written = 0;
    const bool binary = telnet_binary_out(state);
    bool cr_unfinished = state.cr_unfinished;
    for (std::size_t i = 0; i < n; ++i) {
        if (!cr_unfinished) {
            // Bytes that are neither IAC nor CR, eight at a time.
            while (i + 8 <= n && !needs_a_look(word_at(in + i), binary)) {
                std::memcpy(out + written, in + i, 8);
                written += 8;
                i += 8;
            }
            if (i == n) break;
        }
        const std::uint8_t byte = in[i];
        if (cr_unfinished) {
            cr_unfinished = false;
            if (byte != LF) out[written++] = NUL;
        }
        out[written++] = byte;
        if (byte == IAC) {
            out[written++] = IAC;
        } else if (byte == CR && !binary) {
            cr_unfinished = true;
        }
    }
    state.cr_unfinished = cr_unfinished;
    return written;
}

bool telnet_flush_pending(const TelnetState& state) { return state.cr_unfinished || state.reply_count > 0; }

std::size_t telnet_flush(TelnetState& state, std::uint8_t* out, std::size_t room) {
    std::size_t written = 0;
    if (state.cr_unfinished) {
        if (room == 0) return 0;  // the NUL must come before anything else
        out[written++] = NUL;
        state.cr_unfinished = false;
    }
    const std::size_t whole = (room - written) / 3 * 3;
    const std::size_t taken = whole < state.reply_count ? whole : state.reply_count;
    if (taken > 0) {
        std::memcpy(out + written, state.reply, taken);
        std::memmove(state.reply, state.reply + taken, state.reply_count - taken);
        state.reply_count -= taken;
        written += taken;
    }
    return written;
}

}  // namespace tamix::platform
