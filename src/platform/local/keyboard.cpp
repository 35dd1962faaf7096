#include "platform/local/keyboard.h"

#include <curses.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/code_page_437.h"
#include "platform/local/sysop_terminal.h"

namespace tamix::platform {

namespace {

constexpr PcKey ext(std::uint8_t scan) { return PcKey{0, scan}; }

// Curses keys with a PC counterpart of their own.
bool standard_key(int code, PcKey& key) {
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        key = ext(static_cast<std::uint8_t>(scan::F1 + (code - KEY_F(1))));
        return true;
    }
    // The common terminals number modified function keys in blocks of 12:
    // F13-F24 shifted, F25-F36 with Ctrl, F49-F60 with Alt.
    const int block_base[] = {KEY_F(13), KEY_F(25), KEY_F(49)};
    const std::uint8_t pc_base[] = {0x54, 0x5E, scan::ALT_F1};
    for (int i = 0; i < 3; ++i) {
        if (code >= block_base[i] && code < block_base[i] + 10) {
            key = ext(static_cast<std::uint8_t>(pc_base[i] + (code - block_base[i])));
            return true;
        }
    }
    switch (code) {
    case KEY_F(11): key = ext(scan::F11); return true;
    case KEY_F(12): key = ext(scan::F12); return true;
    case KEY_UP:
    case KEY_SR: key = ext(scan::UP); return true;
    case KEY_DOWN:
    case KEY_SF: key = ext(scan::DOWN); return true;
    case KEY_LEFT:
    case KEY_SLEFT: key = ext(scan::LEFT); return true;
    case KEY_RIGHT:
    case KEY_SRIGHT: key = ext(scan::RIGHT); return true;
    case KEY_HOME:
    case KEY_SHOME:
    case KEY_A1: key = ext(scan::HOME); return true;
    case KEY_END:
    case KEY_SEND:
    case KEY_C1: key = ext(scan::END); return true;
    case KEY_PPAGE:
    case KEY_SPREVIOUS:
    case KEY_A3: key = ext(scan::PAGE_UP); return true;
    case KEY_NPAGE:
    case KEY_SNEXT:
    case KEY_C3: key = ext(scan::PAGE_DOWN); return true;
    case KEY_IC:
    case KEY_SIC: key = ext(scan::INSERT); return true;
    case KEY_DC:
    case KEY_SDC: key = ext(scan::DELETE); return true;
    case KEY_B2: key = ext(scan::CENTRE); return true;
    case KEY_BTAB: key = ext(0x0F); return true;
    case KEY_BACKSPACE:
    case 127: key = PcKey{8, 0}; return true;
    case KEY_ENTER: key = PcKey{13, 0}; return true;
    default: return false;
    }
}

// Keys with modifiers that terminfo names rather than numbers: "kUP3" is
// Alt-Up, "kLFT5" Ctrl-Left.
bool named_key(const char* name, PcKey& key) {
    if (name == nullptr) return false;
    struct Named {
        const char* name;
        std::uint8_t scan;
    };
    static constexpr Named table[] = {
        {"kUP3", 0x98},  {"kDN3", 0xA0},  {"kLFT3", 0x9B}, {"kRIT3", 0x9D}, {"kHOM3", 0x97},
        {"kEND3", 0x9F}, {"kPRV3", 0x99}, {"kNXT3", 0xA1}, {"kIC3", 0xA2},  {"kDC3", 0xA3},
        {"kUP5", 0x8D},  {"kDN5", 0x91},  {"kLFT5", 0x73}, {"kRIT5", 0x74}, {"kHOM5", 0x77},
        {"kEND5", 0x75}, {"kPRV5", 0x84}, {"kNXT5", 0x76}, {"kIC5", 0x92},  {"kDC5", 0x93},
    };
    for (const Named& n : table) {
        if (std::strcmp(name, n.name) == 0) {
            key = ext(n.scan);
            return true;
        }
    }
    return false;
}

// The Alt form of a key that followed an ESC prefix.
bool alt_key(int code, PcKey& key) {
    if (code >= 0 && code < 128) {
        const std::uint8_t s = alt_scan_code(static_cast<char>(code));
        if (s != 0) {
            key = ext(s);
            return true;
        }
        return false;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) {
        key = ext(static_cast<std::uint8_t>(scan::ALT_F1 + (code - KEY_F(1))));
        return true;
    }
    switch (code) {
    case KEY_UP: key = ext(0x98); return true;
    case KEY_DOWN: key = ext(0xA0); return true;
    case KEY_LEFT: key = ext(0x9B); return true;
    case KEY_RIGHT: key = ext(0x9D); return true;
    default: return false;
    }
}

}  // namespace

std::uint8_t alt_scan_code(char ch) {
    // The PC keyboard's letter rows and digit row.
    static constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (ch >= 'a' && ch <= 'z') return letters[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return letters[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(0x78 + (ch - '1'));
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    return 0;
}

short line_poll_events(unsigned line_events) {
    short events = 0;
    if ((line_events & WAKE_LINE_INPUT) != 0) events |= POLLIN;
    if ((line_events & WAKE_LINE_ROOM) != 0) events |= POLLOUT;
    return events;
}

void wait_for_descriptor(int descriptor, int timeout_ms, unsigned events) {
    pollfd fd{descriptor, line_poll_events(events), 0};
    // A signal ends the wait early (EINTR), which is what the poll wants.
    ::poll(&fd, descriptor >= 0 ? 1 : 0, timeout_ms);
}

void NoKeyboard::wait_for_input(int line_descriptor, int timeout_ms, bool, unsigned line_events) {
    wait_for_descriptor(line_descriptor, timeout_ms, line_events);
}

// ---- VtKeyDecoder -------------------------------------------------------------

namespace {

// The cursor and editing keys that carry modifiers by name.
struct ModifiedKey {
    int code;
    const char* alt;   // with Alt (modifier 3)
    const char* ctrl;  // with Ctrl (modifier 5)
};
constexpr ModifiedKey MODIFIED_KEYS[] = {
    {KEY_UP, "kUP3", "kUP5"},      {KEY_DOWN, "kDN3", "kDN5"},    {KEY_LEFT, "kLFT3", "kLFT5"},
    {KEY_RIGHT, "kRIT3", "kRIT5"}, {KEY_HOME, "kHOM3", "kHOM5"},  {KEY_END, "kEND3", "kEND5"},
    {KEY_PPAGE, "kPRV3", "kPRV5"}, {KEY_NPAGE, "kNXT3", "kNXT5"}, {KEY_IC, "kIC3", "kIC5"},
    {KEY_DC, "kDC3", "kDC5"},
};
constexpr int MODIFIED_BASE = VtKeyDecoder::NO_KEY + 1;
constexpr int MODIFIED_COUNT = static_cast<int>(sizeof MODIFIED_KEYS / sizeof MODIFIED_KEYS[0]);

// A key with the modifier number of its sequence (1 none, 2 Shift, 3 Alt,
// 5 Ctrl): function keys move to the curses blocks of 12, cursor keys to
// their named codes; Shift alone changes nothing else.
int with_modifier(int code, int modifier) {
    if (modifier <= 1 || modifier == 2) {
        if (modifier == 2 && code >= KEY_F(1) && code <= KEY_F(12)) return code + 12;
        return code;
    }
    if (code >= KEY_F(1) && code <= KEY_F(12)) {
        if (modifier == 5) return code + 24;
        if (modifier == 3) return code + 48;
        return VtKeyDecoder::NO_KEY;
    }
    for (int i = 0; i < MODIFIED_COUNT; ++i) {
        if (MODIFIED_KEYS[i].code != code) continue;
        if (modifier == 3) return MODIFIED_BASE + 2 * i;
        if (modifier == 5) return MODIFIED_BASE + 2 * i + 1;
    }
    return VtKeyDecoder::NO_KEY;
}

// The final byte of ESC [ ... or ESC O ...: cursor keys, F1-F4 and the
// keypad's Enter and centre.
int final_key(std::uint8_t final, bool ss3) {
    switch (final) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'E':
    case 'G': return KEY_B2;
    case 'P': return KEY_F(1);
    case 'Q': return KEY_F(2);
    case 'R': return KEY_F(3);
    case 'S': return KEY_F(4);
    case 'Z': return ss3 ? VtKeyDecoder::NO_KEY : KEY_BTAB;
    case 'M': return ss3 ? KEY_ENTER : VtKeyDecoder::NO_KEY;
    default: break;
    }
    if (!ss3) return VtKeyDecoder::NO_KEY;
    // The keypad in application mode sends its characters as ESC O x.
    static constexpr char keypad[] = "pqrstuvwxyjklmnoX";
    static constexpr char typed[] = "0123456789*+,-./=";
    for (int i = 0; keypad[i] != '\0'; ++i)
        if (keypad[i] == final) return typed[i];
    return VtKeyDecoder::NO_KEY;
}

// ESC [ n ~: the editing keys and F1-F12 by number.
int tilde_key(int number) {
    switch (number) {
    case 1:
    case 7: return KEY_HOME;
    case 2: return KEY_IC;
    case 3: return KEY_DC;
    case 4:
    case 8: return KEY_END;
    case 5: return KEY_PPAGE;
    case 6: return KEY_NPAGE;
    default: break;
    }
    if (number >= 11 && number <= 15) return KEY_F(number - 10);
    if (number >= 17 && number <= 21) return KEY_F(number - 11);
    if (number == 23 || number == 24) return KEY_F(number - 12);
    return VtKeyDecoder::NO_KEY;
}

}  // namespace

std::size_t VtKeyDecoder::feed(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t n = std::min(count, room());
    std::memcpy(buffer_ + length_, bytes, n);
    length_ += n;
    return n;
}

void VtKeyDecoder::drop(std::size_t count) {
    std::memmove(buffer_, buffer_ + count, length_ - count);
    length_ -= count;
}

int VtKeyDecoder::next(bool give_up) {
    if (queued_ != -1) {
        const int code = queued_;
        queued_ = -1;
        return code;
    }
    if (length_ == 0) return -1;
    std::size_t used = 0;
    const int code = decode(used, give_up);
    if (code != -1) drop(used);
    return code;
}

// The code of the key at the front, and how many bytes it took; -1 when
// the front is an unfinished sequence.
int VtKeyDecoder::decode(std::size_t& used, bool give_up) {
    used = 1;
    if (buffer_[0] != 27) return buffer_[0];
    const auto lone_esc = [&] { return give_up ? 27 : -1; };
    if (length_ < 2) return lone_esc();
    const std::uint8_t introducer = buffer_[1];
    if (introducer != '[' && introducer != 'O') return 27;  // ESC and a key: Alt, told apart above
    const bool ss3 = introducer == 'O';
    std::size_t i = 2;
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (!ss3 && i < length_ && buffer_[i] == '[') {
        if (i + 1 >= length_) return lone_esc();
        used = i + 2;
        const std::uint8_t f = buffer_[i + 1];
        return f >= 'A' && f <= 'E' ? KEY_F(f - 'A' + 1) : NO_KEY;
    }
    // Parameters: numbers parted by ';'.
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    while (i < length_ && buffer_[i] >= 0x30 && buffer_[i] <= 0x3F) {
        const std::uint8_t b = buffer_[i];
        if (b >= '0' && b <= '9') {
            if (count < 4) params[count] = std::min(params[count] * 10 + (b - '0'), 9999);
            any = true;
        } else if (b == ';') {
            ++count;
            any = true;
        } else {
            any = true;  // private markers: kept as part of the sequence
        }
        ++i;
        if (i > MAX_SEQUENCE) {
            used = i;
            return NO_KEY;
        }
    }
    if (i >= length_) {
        // No final byte yet. ESC O alone, or ESC [ alone, given up: the
        // ESC alone, the rest as keys (Alt-[ or Alt-O then comes of it).
        if (!give_up) return -1;
        if (i == 2) return 27;
        used = i;
        return NO_KEY;
    }
    const std::uint8_t final = buffer_[i];
    used = i + 1;
    if (final < 0x40 || final > 0x7E) {
        used = i;  // a control byte breaks the sequence off; it is a key itself
        return NO_KEY;
    }
    const int modifier = count >= 1 ? params[1] : ss3 && any ? params[0] : 1;
    if (final == '~') return ss3 ? NO_KEY : with_modifier(tilde_key(params[0]), count >= 1 ? params[1] : 1);
    const int key = final_key(final, ss3);
    if (key == NO_KEY || key < KEY_MIN) return key;
    return with_modifier(key, modifier);
}

const char* VtKeyDecoder::key_name(int code) {
    const int i = code - MODIFIED_BASE;
    if (i < 0 || i >= 2 * MODIFIED_COUNT) return nullptr;
    return i % 2 == 0 ? MODIFIED_KEYS[i / 2].alt : MODIFIED_KEYS[i / 2].ctrl;
}

// ---- TerminalKeyboard -------------------------------------------------------

void TerminalKeyboard::push(PcKey key) {
    if (pending_count_ < 4) pending_[pending_count_++] = key;
}

int TerminalKeyboard::next_raw(bool wait) {
    if (lookahead_ != -1) {
        const int code = lookahead_;
        lookahead_ = -1;
        return code;
    }
    int code = source_.read_raw_key();
    if (code == -1 && wait && source_.descriptor() >= 0) {
        wait_for_descriptor(source_.descriptor(), ALT_PREFIX_MS);
        source_.look_now();
        code = source_.read_raw_key();
    }
    return code;
}

void TerminalKeyboard::fill() {
    // Codes that are no key (a broken sequence, a resize) are passed over
    // until a key comes or the terminal has nothing more.
    while (pending_count_ == 0) {
        const int code = next_raw(false);
        if (code == -1) return;
        translate(code);
    }
}

void TerminalKeyboard::translate(int code) {
    PcKey key;
    if (code == 27) {
        // Alt as an ESC prefix: the key it belongs to follows at once.
        const int next = next_raw(true);
        if (next != -1 && alt_key(next, key)) {
            push(key);
            return;
        }
        lookahead_ = next;  // a lone ESC, or ESC and an unrelated key
        push(PcKey{27, 0});
        return;
    }
    if (standard_key(code, key)) {
        push(key);
        return;
    }
    if (code > 0 && code < 128) {
        push(PcKey{static_cast<std::uint8_t>(code), 0});
        return;
    }
    if (code >= 0xC0 && code < 0xF8) {
        // A UTF-8 sequence: its continuation bytes are already there.
        const int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : 1;
        char32_t ch = static_cast<char32_t>(code & (0x3F >> extra));
        for (int i = 0; i < extra; ++i) {
            const int more = next_raw(true);
            if (more < 0x80 || more > 0xBF) {
                lookahead_ = more;
                return;  // broken sequence: dropped
            }
            ch = (ch << 6) | static_cast<char32_t>(more & 0x3F);
        }
        const std::uint8_t b = cp437_from_unicode(ch);
        if (b != 0) push(PcKey{b, 0});
        return;
    }
    if (named_key(source_.key_name(code), key)) push(key);
    // Anything else (mouse, resize, stray bytes) is no key.
}

bool TerminalKeyboard::key_waiting() {
    fill();
    return pending_count_ > 0;
}

PcKey TerminalKeyboard::read_key() {
    fill();
    if (pending_count_ == 0) return {};
    const PcKey key = pending_[0];
    for (int i = 1; i < pending_count_; ++i) pending_[i - 1] = pending_[i];
    --pending_count_;
    return key;
}

void TerminalKeyboard::wait_for_input(int line_descriptor, int timeout_ms, bool wake_on_key, unsigned line_events) {
    if (wake_on_key) {
        // Keys already read from the terminal but not yet taken end the wait.
        fill();
        if (pending_count_ > 0) return;
    }
    pollfd fds[2];
    nfds_t n = 0;
    const bool keys = wake_on_key && source_.descriptor() >= 0;
    if (keys) fds[n++] = pollfd{source_.descriptor(), POLLIN, 0};
    if (line_descriptor >= 0) fds[n++] = pollfd{line_descriptor, line_poll_events(line_events), 0};
    if (::poll(fds, n, timeout_ms) > 0 && keys && fds[0].revents != 0) source_.look_now();
}

}  // namespace tamix::platform
