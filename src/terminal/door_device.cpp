#include "terminal/door_device.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "serial/fossil_port.h"
#include "terminal/avatar_collector.h"
#include "terminal/output_executor.h"
#include "terminal/screen_control.h"
#include "terminal/screen_region.h"
#include "terminal/terminal_session.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

using platform::StreamMode;
using platform::TextStream;

TerminalSession& session_of(TextStream& stream) { return *static_cast<TerminalSession*>(stream.owner); }

// The stream routines the platform calls; the stream's owner is the session.
std::uint16_t device_open(TextStream& stream) { return door_device_open(session_of(stream), stream); }
std::uint16_t device_in_out(TextStream& stream) { return door_device_in_out(session_of(stream), stream); }
std::uint16_t device_close(TextStream& stream) { return door_device_close(session_of(stream), stream); }

void bind_to_device(TerminalSession& session, TextStream& stream, StreamMode mode) {
    stream = TextStream{};
    stream.handle = platform::STREAM_NO_HANDLE;
    stream.mode = StreamMode::closed;
    stream.buffer_size = platform::TEXT_STREAM_BUFFER;
    stream.open = device_open;
    stream.in_out = device_in_out;
    stream.flush = device_in_out;
    stream.close = device_close;
    stream.owner = &session;
    platform::stream_open(stream, mode);
}

// The control-code expansion step: the installed expander's events, or else
// the character as text.
void expand_into(TerminalSession& session, char ch, OutputEvents& out) {
    const ControlCodeHook& hook = session.terminal.control_codes;
    if (hook.expand != nullptr) {
        hook.expand(session, ch, out);
    } else {
        out.add_char(ch);
    }
}

bool expander_collecting(const TerminalSession& session) {
    const ControlCodeHook& hook = session.terminal.control_codes;
    return hook.collecting != nullptr && hook.collecting(session);
}

// The bytes the AVATAR collector starts a sequence on.
RunStops avatar_run_stops() {
    RunStops stops{};
    for (const std::uint8_t starter : {AVATAR_FORM_FEED, AVATAR_COMMAND, AVATAR_REPEAT}) stops.add(starter);
    return stops;
}

// A character a centred block's measure leaves out after a back-quote: a
// code's letter or argument, the colon aside (it is taken on its own).
bool centring_code_char(char ch) {
    const char u = upcase_char(ch);
    return back_quote_code_letter(u) || (back_quote_argument_char(u) && u != ':');
}

// Replaces every ^F or ^K code in t by its expansion, put in front of the text.
// Each code found in the text is expanded once, so an expansion that contains
// the code character again cannot keep the loop going. A code character last
// in the text has no code letter after it and counts as nothing.
void expand_codes_for_measure(TerminalSession& session, Text& t, char code) {
    const auto codes = static_cast<std::size_t>(std::count(t.view().begin(), t.view().end(), code));
    for (std::size_t i = 0; i < codes; ++i) {
        const std::size_t p = t.view().find(code);
        if (p == std::string_view::npos) return;
        // Measuring only asks for the code's text: nothing is acted on here
        // and the expander's state stays as it is for the real pass.
        Text e;
        if (p + 1 < t.size()) {
            const ControlCodeHook& hook = session.terminal.control_codes;
            if (hook.code_text != nullptr) {
                e = hook.code_text(session, code, t[p + 1]);
            } else {
                e.append(code);
                e.append(t[p + 1]);
            }
        }
        const std::string_view v = t.view();
        Text rest;
        rest.append(v.substr(0, p));
        if (p + 2 < v.size()) rest.append(v.substr(p + 2));
        e.append(rest.view());
        t = e;
    }
}

// A buffer that starts with "`C:" is centred on the current row: the cursor
// goes to where the visible text of its first line starts.
void centre_line(TerminalSession& session, std::string_view buffered) {
    Text t(buffered);
    for (std::size_t p = t.view().find('`'); p != std::string_view::npos; p = t.view().find('`')) {
        std::string s(t.view());
        s.erase(p, 1);
        while (p < s.size() && centring_code_char(s[p])) s.erase(p, 1);
        if (p < s.size() && s[p] == ':') s.erase(p, 1);
        t = s;
    }
    expand_codes_for_measure(session, t, 6);
    expand_codes_for_measure(session, t, 11);
    while (t.view().find('\n') != std::string_view::npos) t.set_length(t.size() - 1);
    while (t.view().find('\r') != std::string_view::npos) t.set_length(t.size() - 1);
    const std::size_t length = t.size();
    const int column = length <= 80 ? 41 - static_cast<int>(length / 2) : 1;
    move_cursor(session, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(cursor_row(session)));
}

// The characters of text, through the AVATAR collector, the
// expander and the executor, in order. A run of characters neither would do
// anything with while both collect nothing is shown in one piece. Output
// stopped by a stop key (found in the middle, by a nested display) drops
// the characters left; the first one goes out in any case.
void feed(TerminalSession& session, std::string_view text) {
    TerminalState& t = session.terminal;
    OutputEvents events;
    std::size_t i = 0;
    while (i < text.size() && (i == 0 || !output_stopped(t))) {
        if (t.avatar_buffer.empty() && !expander_collecting(session)) {
            const std::size_t run = platform::run_before_stop(text.substr(i), t.run_stops);
            if (run > 0) {
                show_text(session, text.substr(i, run));
                i += run;
                continue;
            }
        }
        const char c = text[i++];
        const AvatarStep step = avatar_feed(t, static_cast<std::uint8_t>(c));
        if (!step.sequence.empty()) carry_out_avatar_sequence(session, step.sequence.view());
        if (step.pass_on.empty()) continue;
        events.clear();
        for (const char x : step.pass_on.view()) expand_into(session, x, events);
        apply_output_events(session, events);
    }
}

// One block of written text (at most a stream buffer): centring, the
// stop-key look, then the characters.
void write_block(TerminalSession& session, std::string_view text) {
    const std::size_t n = text.size();
    if (n >= 3 && text[0] == '`' && upcase_char(text[1]) == 'C' && text[2] == ':') centre_line(session, text);

    // With stop keys armed the line is looked at once for the whole block,
    // not for every character. When a stop key came, the character being
    // written still goes out and the rest is dropped, as is every block
    // after it.
    TerminalState& t = session.terminal;
    if (output_stopped(t)) return;
    std::size_t end = n;
    if (!t.stop_keys.empty() && call_hook(t.hooks.check_stop_key, session)) {
        Text armed;
        armed.append('\0');
        armed.append(t.stop_keys.view());
        t.stop_keys = armed;
        end = std::min<std::size_t>(n, 1);
    }
    feed(session, text.substr(0, end));
}

// Hands the device to the other side (trusted or untrusted text): the
// AVATAR sequence the one was collecting is set aside, the other's taken up.
// The expander keeps its codes apart by the same flag.
void switch_text_side(TerminalState& t) {
    // Both sides collect nothing nearly always: then there is nothing to move.
    if (!t.avatar_buffer.empty() || !t.set_aside_avatar_buffer.empty())
        std::swap(t.avatar_buffer, t.set_aside_avatar_buffer);
    std::swap(t.repeating_pattern, t.set_aside_repeating_pattern);
    t.untrusted_text = !t.untrusted_text;
}

}  // namespace

UntrustedText::UntrustedText(TerminalSession& session)
    : session_(session), switched_(!session.terminal.untrusted_text) {
    if (switched_) switch_text_side(session_.terminal);
}

UntrustedText::~UntrustedText() {
    if (!switched_) return;
    TerminalState& t = session_.terminal;
    switch_text_side(t);
    // What the untrusted text left open must not wait for the door's next
    // text: its "|" would complete a file name or command outside the guard.
    t.set_aside_avatar_buffer.clear();
    t.set_aside_repeating_pattern = false;
    call_hook(t.control_codes.drop_untrusted, session_);
}

TrustedText::TrustedText(TerminalSession& session) : session_(session), switched_(session.terminal.untrusted_text) {
    if (switched_) switch_text_side(session_.terminal);
}

TrustedText::~TrustedText() {
    if (switched_) switch_text_side(session_.terminal);
}

void door_send_to_caller(TerminalSession& session, std::string_view bytes) {
    fossil_send_string(session.serial, session.platform, bytes);
}

void install_door_device(TerminalSession& session) {
    session.terminal.saved_input = session.input;
    session.terminal.local_console = session.output;
    bind_to_device(session, session.input, StreamMode::input);
    bind_to_device(session, session.output, StreamMode::output);
    // Until an expander is installed only the AVATAR collector ends a run.
    if (session.terminal.control_codes.expand == nullptr) session.terminal.run_stops = avatar_run_stops();
}

void install_control_code_hook(TerminalSession& session, const ControlCodeHook& hook) {
    TerminalState& t = session.terminal;
    t.control_codes = hook;
    t.run_stops = avatar_run_stops();
    for (std::size_t b = 0; b < hook.acts_on.size(); ++b)
        if (hook.acts_on[b]) t.run_stops.add(static_cast<std::uint8_t>(b));
}

void uninstall_door_device(TerminalSession& session) {
    if (session.output.in_out != device_in_out) return;
    session.input = session.terminal.saved_input;
    session.output = session.terminal.local_console;
}

std::uint16_t door_device_open(TerminalSession& /*session*/, TextStream& stream) {
    if (stream.mode == StreamMode::input) stream.flush = device_close;
    return 0;
}

std::uint16_t door_device_in_out(TerminalSession& session, TextStream& stream) {
    if (stream.mode == StreamMode::input) {
        door_read_line(session, stream);
    } else {
        door_write_buffer(session, stream);
    }
    call_hook(session.terminal.hooks.after_device_io, session);
    return 0;
}

std::uint16_t door_device_close(TerminalSession& /*session*/, TextStream& /*stream*/) { return 0; }

void door_write_buffer(TerminalSession& session, TextStream& stream) {
    // The characters leave the shared buffer first: a display or a hot key
    // run from below writes to standard output again, and that nested write
    // then finds an empty buffer and is finished before this call goes on.
    char chars[platform::TEXT_STREAM_BUFFER];
    const std::size_t n = std::min<std::size_t>(stream.position, platform::TEXT_STREAM_BUFFER);
    std::memcpy(chars, stream.buffer, n);
    stream.position = 0;
    write_block(session, std::string_view(chars, n));
}

void door_write_text(TerminalSession& session, std::string_view text) {
    do {
        const std::string_view block = text.substr(0, platform::TEXT_STREAM_BUFFER);
        text.remove_prefix(block.size());
        write_block(session, block);
        call_hook(session.terminal.hooks.after_device_io, session);
    } while (!text.empty());
}

bool door_writes_at_once(const TerminalSession& session) {
    return session.output.in_out == device_in_out && session.output.position == 0 && session.terminal.stop_keys.empty();
}

void door_write_at_once(TerminalSession& session, std::string_view text) {
    if (!door_writes_at_once(session) || text.find('`') != std::string_view::npos) {
        platform::stream_write(session.output, text);
        return;
    }
    write_block(session, text);
    call_hook(session.terminal.hooks.after_device_io, session);
}

void door_read_line(TerminalSession& session, TextStream& stream) {
    std::size_t count = 0;
    // Without a key source the line ends at once, empty.
    const auto next_key = [&session]() -> std::uint8_t {
        const auto read = session.terminal.hooks.read_key;
        return read != nullptr ? read(session) : 13;
    };
    for (;;) {
        const std::uint8_t k = next_key();
        if (k == 0) {
            next_key();  // the scan code of an extended key; the pair is ignored
            continue;
        }
        if (k == 8) {
            if (count > 0) {
                --count;
                platform::stream_write(session.output, "\b \b");
            }
            continue;
        }
        if (k == 13) break;
        if (k < 32) continue;
        const char ch = static_cast<char>(k);
        // A back-quote is echoed twice so that the expander shows one.
        platform::stream_write(session.output, ch == '`' ? std::string_view("``") : std::string_view(&ch, 1));
        stream.buffer[count++] = ch;
        if (count == DOOR_LINE_MAX) break;  // the line and its CR LF fill the buffer
    }
    platform::stream_write_line(session.output);
    stream.buffer[count] = '\r';
    stream.buffer[count + 1] = '\n';
    stream.position = 0;
    stream.end = static_cast<std::uint16_t>(count + 2);
}

}  // namespace tamix
