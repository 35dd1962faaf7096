// The telnet protocol on a caller's line, as a pair of byte translators:
// what the door sends becomes the telnet stream, and the telnet stream the
// caller sends becomes the data bytes the door reads, its commands answered.
//
// The door offers to echo, to suppress go-ahead and binary in both
// directions; it refuses every other option, answers only requests that
// change an option's state (so negotiation never loops) and skips
// subnegotiations of any length without keeping them. Every other command
// (interrupt process, break, are-you-there, ...) is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamix::platform {

// Command bytes that follow IAC.
enum class TelnetCommand : std::uint8_t {
    SE = 240,  // end of subnegotiation
    NOP = 241,
    DM = 242,   // data mark
    BRK = 243,  // break
    IP = 244,   // interrupt process
    AO = 245,   // abort output
    AYT = 246,  // are you there
    EC = 247,   // erase character
    EL = 248,   // erase line
    GA = 249,   // go ahead
    SB = 250,   // start of subnegotiation
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};

// The options the door takes part in.
enum class TelnetOption : std::uint8_t {
    binary = 0,
    echo = 1,
    suppress_go_ahead = 3,
};

// Where the reader stands in the caller's stream.
enum class TelnetPhase : std::uint8_t {
    data,     // ordinary bytes
    command,  // after IAC
    option,   // after IAC WILL/WONT/DO/DONT: the option byte comes
    subnegotiation,
    subnegotiation_iac,  // IAC inside a subnegotiation: SE ends it
};

// One side of an option: ours (WILL/WONT) or the caller's (DO/DONT).
enum class OptionState : std::uint8_t { off, on, asked };

struct TelnetState {
    // Reading.
    TelnetPhase phase = TelnetPhase::data;
    std::uint8_t verb = 0;  // WILL, WONT, DO or DONT awaiting its option
    bool after_cr = false;  // the last data byte was CR: an LF or NUL after it is dropped

    // Writing.
    bool cr_unfinished = false;  // a CR went out; a NUL follows unless the next byte is LF

    OptionState ours[256] = {};    // what the door does
    OptionState theirs[256] = {};  // what the caller does

    // Answers and offers waiting to be sent: whole 3-byte commands. When a
    // caller floods commands and reads none of the answers, the newest are
    // dropped instead of growing this.
    static constexpr std::size_t REPLY_CAPACITY = 192;
    std::uint8_t reply[REPLY_CAPACITY] = {};
    std::size_t reply_count = 0;
};

// The most bytes telnet_encode writes for one byte it is given (a CR's
// NUL before an IAC IAC).
inline constexpr std::size_t TELNET_ENCODE_MAX = 3;

// Resets the state and queues the door's offers: WILL ECHO,
// WILL SUPPRESS-GO-AHEAD, WILL BINARY and DO BINARY.
void telnet_start(TelnetState& state);

// True when BINARY is agreed for what the door sends / what the caller sends.
bool telnet_binary_out(const TelnetState& state);
bool telnet_binary_in(const TelnetState& state);

// The caller's bytes in[0..n) to data bytes at out, which may be `in`
// itself (the result is never longer); returns how many data bytes. IAC IAC
// is one 255, CR NUL and CR LF are one CR, everything else after IAC is a
// command: answered into the reply queue or dropped. Commands and
// subnegotiations may be split across calls anywhere.
std::size_t telnet_decode(TelnetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// The door's bytes in[0..n) as the telnet stream at out, which has room for
// TELNET_ENCODE_MAX * n bytes; returns how many were written. 255 goes as
// IAC IAC; until BINARY is agreed for the door's side a CR not followed by
// LF goes as CR NUL (the NUL is written with the byte after the CR, or by
// telnet_flush).
std::size_t telnet_encode(TelnetState& state, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

// What must go out before the line is written to: the NUL after a CR that
// ended the output so far, then as many queued replies as fit in `room`.
// Returns how many bytes were written at out.
std::size_t telnet_flush(TelnetState& state, std::uint8_t* out, std::size_t room);

// True when telnet_flush has something to write.
bool telnet_flush_pending(const TelnetState& state);

}  // namespace tamix::platform
