#include "console/caller_keys.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console/console_session.h"
#include "console/input_poll.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/keyboard.h"
#include "serial/fossil_port.h"

namespace tamix {

namespace {

// Every byte that continues a sequence (the scan code after a 0, what
// follows ESC and ESC [) is waited for the same short time: ten looks at
// the line 10 ms apart, about a tenth of a second. A caller's program may
// send a key in more than one piece; one that stops half-way holds nothing
// longer than that, so the sysop's keys, the time and the watchers go on.
constexpr int SEQUENCE_CHECKS = 10;
constexpr int SEQUENCE_CHECK_MS = 10;

constexpr CallerKeyBytes none() { return {}; }

constexpr CallerKeyBytes extended(std::uint8_t scan) { return {2, {0, scan, 0}, false}; }

constexpr CallerKeyBytes plain(std::uint8_t byte) { return {1, {byte, 0, 0}, true}; }

// A single byte from the ground state: WordStar keys and DEL become extended
// keys, 0 and ESC start a sequence, the rest pass as they are.
constexpr CallerKeyBytes ground_byte(CallerKeyState& state, std::uint8_t byte) {
    switch (byte) {
    case 0: state.step = CallerKeyStep::after_nul; return none();
    case 27: state.step = CallerKeyStep::after_esc; return none();
    case 1: return extended(platform::scan::CTRL_LEFT);   // ^A
    case 3: return extended(platform::scan::PAGE_DOWN);   // ^C
    case 6: return extended(platform::scan::CTRL_RIGHT);  // ^F
    case 7: return extended(platform::scan::DELETE);      // ^G
    case 18: return extended(platform::scan::PAGE_UP);    // ^R
    case 22: return extended(platform::scan::INSERT);     // ^V
    case 127: return extended(platform::scan::DELETE);    // DEL
    default: return plain(byte);
    }
}

// The bytes the ground state hands on unchanged as one key, worked out
// from ground_byte itself so that the two can never disagree.
constexpr std::array<bool, 256> PASSES_AS_IT_IS = [] {
    std::array<bool, 256> passes{};
    for (int b = 0; b < 256; ++b) {
        CallerKeyState state;
        const auto byte = static_cast<std::uint8_t>(b);
        const CallerKeyBytes out = ground_byte(state, byte);
        passes[byte] = state.step == CallerKeyStep::ground && out.plain && out.count == 1 && out.bytes[0] == byte;
    }
    return passes;
}();

// The third byte of ESC [ x: the ANSI cursor keys.
CallerKeyBytes cursor_key(std::uint8_t byte) {
    switch (byte) {
    case 'A': return extended(platform::scan::UP);
    case 'B': return extended(platform::scan::DOWN);
    case 'C': return extended(platform::scan::RIGHT);
    case 'D': return extended(platform::scan::LEFT);
    case 'H': return extended(platform::scan::HOME);
    case 'K': return extended(platform::scan::END);
    default: return {3, {27, '[', byte}, false};
    }
}

template <typename Buffer>
void append(Buffer& buffer, const CallerKeyBytes& bytes) {
    buffer += std::string_view(reinterpret_cast<const char*>(bytes.bytes), bytes.count);
}

// Blocks on the caller's line alone for up to timeout_ms. With a keyboard the
// keyboard's wait is used (it also stands for time passing in tests), but a
// local key does not end it, so a key the sysop types meanwhile cannot turn
// the wait into a spin.
void wait_on_line(ConsoleSession& session, int timeout_ms) {
    SerialState& serial = session.serial;
    if (session.platform.keyboard != nullptr) {
        // Output written meanwhile goes to the line first, as before any wait.
        const bool room = fossil_flush_before_wait(serial, session.platform);
        session.platform.keyboard->wait_for_input(fossil_line_descriptor(serial, session.platform), timeout_ms, false,
                                                  platform::WAKE_LINE_INPUT | (room ? platform::WAKE_LINE_ROOM : 0u));
    } else {
        fossil_wait_line(serial, session.platform, platform::LINE_INPUT, timeout_ms);
    }
}

// The next byte of a sequence, if it comes within the sequence's time
// limit: looks at once, then after each short wait.
bool next_sequence_byte(ConsoleSession& session, std::uint8_t& byte) {
    for (int i = 0; i < SEQUENCE_CHECKS; ++i) {
        if (fossil_char_available(session.serial, session.platform)) {
            byte = fossil_receive_char(session.serial, session.platform);
            return true;
        }
        wait_on_line(session, SEQUENCE_CHECK_MS);
    }
    return false;
}

}  // namespace

CallerKeyBytes caller_key_feed(CallerKeyState& state, std::uint8_t byte) {
    switch (state.step) {
    case CallerKeyStep::ground: return ground_byte(state, byte);
    case CallerKeyStep::after_nul: state.step = CallerKeyStep::ground; return extended(byte);
    case CallerKeyStep::after_esc:
        if (byte == '[') {
            state.step = CallerKeyStep::after_esc_bracket;
            return none();
        }
        // A 0 starts an extended key here as anywhere: handed on as it
        // came, it would take the caller's next key for its scan code.
        if (byte == 0) {
            state.step = CallerKeyStep::after_nul;
            return {1, {27, 0, 0}, false};
        }
        state.step = CallerKeyStep::ground;
        return {2, {27, byte, 0}, false};
    case CallerKeyStep::after_esc_bracket:
        if (byte == 0) {
            state.step = CallerKeyStep::after_nul;
            return {2, {27, '[', 0}, false};
        }
        state.step = CallerKeyStep::ground;
        return cursor_key(byte);
    }
    state.step = CallerKeyStep::ground;
    return none();
}

CallerKeyBytes caller_key_give_up(CallerKeyState& state) {
    const CallerKeyStep step = state.step;
    state.step = CallerKeyStep::ground;
    switch (step) {
    case CallerKeyStep::after_esc: return {1, {27, 0, 0}, false};
    case CallerKeyStep::after_esc_bracket: return {2, {27, '[', 0}, false};
    case CallerKeyStep::ground:
    case CallerKeyStep::after_nul: break;
    }
    return none();
}

void take_caller_keys(ConsoleSession& session) {
    ConsoleState& c = session.console;
    // A pause key holds everything until the next key, which it reads
    // itself: while pause keys are set the keys are taken one at a time.
    const bool one_at_a_time = !c.pause_keys.empty();
    take_caller_key(session);
    if (one_at_a_time || !c.pause_keys.empty() || c.caller_keys.step != CallerKeyStep::ground) return;
    // The rest at hand is translated in one pass, up to the next byte that
    // starts a sequence (0, ESC), which is left for the next poll: that may
    // wait for the rest of it. A byte from the ground state gives at most
    // two key bytes, so the buffer keeps its room for the longest append.
    // The bytes are read where the driver received them, and each key is
    // copied once, into the key buffer.
    KeyBuffer& keys = c.remote_keys;
    if (keys.size() >= KEY_BUFFER_FILL_LIMIT) return;
    const std::span<const std::uint8_t> received = fossil_received(session.serial, session.platform);
    const std::uint8_t* bytes = received.data();
    const std::size_t at_hand = std::min(received.size(), KEY_BUFFER_FILL_LIMIT - keys.size());
    std::size_t taken = 0;
    while (taken < at_hand && keys.size() < KEY_BUFFER_FILL_LIMIT) {
        // A run of bytes that pass as they are goes in with one copy.
        std::size_t run = 0;
        const std::size_t room = std::min(at_hand - taken, KEY_BUFFER_FILL_LIMIT - keys.size());
        while (run < room && PASSES_AS_IT_IS[bytes[taken + run]]) ++run;
        if (run > 0) {
            keys += std::string_view(reinterpret_cast<const char*>(bytes + taken), run);
            taken += run;
            continue;
        }
        const std::uint8_t byte = bytes[taken];
        if (byte == 0 || byte == 27) break;
        append(keys, caller_key_feed(c.caller_keys, byte));
        ++taken;
    }
    if (taken > 0) fossil_take_received(session.serial, session.platform, taken);
}

void take_caller_key(ConsoleSession& session) {
    CallerKeyState& state = session.console.caller_keys;
    const CallerKeyBytes first = caller_key_feed(state, fossil_receive_char(session.serial, session.platform));
    if (state.step == CallerKeyStep::ground) {
        if (first.plain && pause_key_taken(session, first.bytes[0])) return;
        append(session.console.remote_keys, first);
        return;
    }

    // A sequence is completed here, within this one poll, as the caller
    // meant it: the buffer never holds half a sequence. Each step may hand
    // on bytes (ESC before a 0 that starts an extended key), so they are
    // collected and appended together.
    Text keys;
    append(keys, first);
    while (state.step != CallerKeyStep::ground) {
        std::uint8_t byte = 0;
        if (next_sequence_byte(session, byte)) {
            append(keys, caller_key_feed(state, byte));
        } else {
            append(keys, caller_key_give_up(state));
        }
    }
    session.console.remote_keys += keys.view();
}

}  // namespace tamix
