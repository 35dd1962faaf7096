// The sysop's keyboard in PC form: an ordinary key is its byte (code page
// 437), an extended key is 0 and the PC scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamix::platform {

struct PcKey {
    std::uint8_t ch = 0;    // the character; 0 for an extended key
    std::uint8_t scan = 0;  // the scan code of an extended key
    bool extended() const { return ch == 0; }
    friend bool operator==(const PcKey&, const PcKey&) = default;
};

// PC scan codes of the extended keys the door knows.
namespace scan {
inline constexpr std::uint8_t F1 = 0x3B;  // F1..F10 = 3Bh..44h
inline constexpr std::uint8_t F7 = 0x41;
inline constexpr std::uint8_t F8 = 0x42;
inline constexpr std::uint8_t F9 = 0x43;
inline constexpr std::uint8_t F10 = 0x44;
inline constexpr std::uint8_t F11 = 0x85;
inline constexpr std::uint8_t F12 = 0x86;
inline constexpr std::uint8_t ALT_F1 = 0x68;  // Alt-F1..Alt-F10 = 68h..71h
inline constexpr std::uint8_t HOME = 0x47;
inline constexpr std::uint8_t UP = 0x48;
inline constexpr std::uint8_t PAGE_UP = 0x49;
inline constexpr std::uint8_t LEFT = 0x4B;
inline constexpr std::uint8_t CENTRE = 0x4C;  // keypad 5
inline constexpr std::uint8_t RIGHT = 0x4D;
inline constexpr std::uint8_t END = 0x4F;
inline constexpr std::uint8_t DOWN = 0x50;
inline constexpr std::uint8_t PAGE_DOWN = 0x51;
inline constexpr std::uint8_t INSERT = 0x52;
inline constexpr std::uint8_t DELETE = 0x53;
inline constexpr std::uint8_t CTRL_LEFT = 0x73;
inline constexpr std::uint8_t CTRL_RIGHT = 0x74;
}  // namespace scan

// Scan code of Alt plus a letter (either case) or digit; 0 for other bytes.
std::uint8_t alt_scan_code(char ch);

// What of the caller's line a wait also wakes on.
inline constexpr unsigned WAKE_LINE_INPUT = 1;  // a byte can be read
inline constexpr unsigned WAKE_LINE_ROOM = 2;   // the line takes more output

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // One check whether a key is waiting; never blocks.
    virtual bool key_waiting() = 0;
    // Takes the waiting key; {0, 0} when none waits.
    virtual PcKey read_key() = 0;
    // Blocks until the descriptor (when not -1) is ready for one of
    // line_events, a key may be waiting (when wake_on_key), or timeout_ms
    // milliseconds pass.
    virtual void wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                                unsigned line_events = WAKE_LINE_INPUT) = 0;
};

// Blocks until the descriptor (when not -1) is ready for one of `events`
// or timeout_ms milliseconds pass; the wait when there is no keyboard at all.
void wait_for_descriptor(int descriptor, int timeout_ms, unsigned events = WAKE_LINE_INPUT);

// The poll events of a line descriptor for WAKE_LINE_INPUT and WAKE_LINE_ROOM.
short line_poll_events(unsigned line_events);

// A keyboard with no keys, for a door without a sysop terminal.
class NoKeyboard final : public Keyboard {
public:
    bool key_waiting() override { return false; }
    PcKey read_key() override { return {}; }
    void wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                        unsigned line_events = WAKE_LINE_INPUT) override;
};

// Raw keys of the sysop's terminal as the curses layer reports them.
class RawKeySource {
public:
    virtual ~RawKeySource() = default;
    // A curses key code, or -1 when no key waits. Never blocks.
    virtual int read_raw_key() = 0;
    // The descriptor that becomes readable when a key arrives.
    virtual int descriptor() const = 0;
    // The terminfo name of a key code above the standard ones ("kUP3"), or
    // nullptr.
    virtual const char* key_name(int code) = 0;
    // A wait saw the descriptor readable: the next read looks at it at once.
    virtual void look_now() {}
};

// The common xterm, VT and Linux-console key sequences, built in for a
// terminal that terminfo does not describe (TERM unset, unknown or dumb):
// bytes typed there in, key codes as curses would report them out. Alt with
// a letter stays ESC and the letter, as the terminal sent it; Alt and Ctrl
// with a cursor key get the codes key_name knows ("kUP3", "kLFT5").
class VtKeyDecoder {
public:
    // The longest sequence kept; a longer one is dropped as no key.
    static constexpr std::size_t MAX_SEQUENCE = 16;
    // Room for what arrives between two reads.
    static constexpr std::size_t BUFFER = 64;
    // A code that is no key: a sequence the decoder does not know.
    static constexpr int NO_KEY = 0x4000;

    // Takes bytes read from the terminal; returns how many it took (no more
    // than its room).
    std::size_t feed(const std::uint8_t* bytes, std::size_t count);
    // The next key code, or -1 when nothing complete is held. With
    // give_up, an unfinished sequence ends: its ESC comes out alone, the
    // rest as keys of their own.
    int next(bool give_up);
    // True when bytes are held that may be the start of a sequence.
    bool holding() const { return length_ > 0; }
    std::size_t room() const { return BUFFER - length_; }
    // The name of a code above the curses ones, or nullptr.
    static const char* key_name(int code);

private:
    int decode(std::size_t& used, bool give_up);
    void drop(std::size_t count);
    std::uint8_t buffer_[BUFFER] = {};
    std::size_t length_ = 0;
    int queued_ = -1;  // the key after an ESC that stands for Alt
};

// Turns the sysop terminal's raw keys into PC keys: curses function and
// cursor keys, Alt as an ESC prefix, modified keys by their terminfo names,
// and UTF-8 letters as their code page 437 bytes.
class TerminalKeyboard final : public Keyboard {
public:
    explicit TerminalKeyboard(RawKeySource& source) : source_(source) {}
    bool key_waiting() override;
    PcKey read_key() override;
    void wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key,
                        unsigned line_events = WAKE_LINE_INPUT) override;

    // How long an ESC waits for the key it prefixes.
    static constexpr int ALT_PREFIX_MS = 25;

private:
    void fill();
    void translate(int code);
    int next_raw(bool wait);
    void push(PcKey key);
    RawKeySource& source_;
    PcKey pending_[4] = {};
    int pending_count_ = 0;
    int lookahead_ = -1;
};

}  // namespace tamix::platform
