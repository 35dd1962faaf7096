// The door text device: the text stream that standard input and output are
// bound to after start-up. Every write ends in door_write_buffer: the AVATAR
// collector and the control-code expander recognise, the output executor
// carries out on both screens, and the device alone hands bytes to the
// caller's line. Every read-line ends in door_read_line (keys of both sides,
// echoed to both screens).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text_stream.h"

namespace tamix {

struct TerminalSession;

// Longest line door_read_line stores: the line and its CR LF fill the buffer.
inline constexpr int DOOR_LINE_MAX = 126;

// Copies standard input and output into terminal.saved_input and
// terminal.local_console, then binds both to the door device and opens them.
void install_door_device(TerminalSession& session);
// Installs the control-code expander every written character passes.
struct ControlCodeHook;
void install_control_code_hook(TerminalSession& session, const ControlCodeHook& hook);
// Text callers on other nodes may have written (the node messages) is
// written inside an UntrustedText scope: the expander then shows no file and
// runs no command for any character of it, however the character reaches
// the expander (a repeated character, an AVATAR pattern). The door's own
// work in the middle of it (the input poll, with the sysop's hot keys and the
// door's notices) runs inside a TrustedText scope. Each side collects its
// own AVATAR sequence and control codes, so neither completes a code of the
// other, and whatever the untrusted text left open is dropped at its end.
class UntrustedText {
public:
    explicit UntrustedText(TerminalSession& session);
    ~UntrustedText();
    UntrustedText(const UntrustedText&) = delete;
    UntrustedText& operator=(const UntrustedText&) = delete;

private:
    TerminalSession& session_;
    bool switched_;
};

class TrustedText {
public:
    explicit TrustedText(TerminalSession& session);
    ~TrustedText();
    TrustedText(const TrustedText&) = delete;
    TrustedText& operator=(const TrustedText&) = delete;

private:
    TerminalSession& session_;
    bool switched_;
};

// The exit path: puts saved_input and local_console back into standard input
// and output. Does nothing when the device is not installed, so a run that
// ends before start-up got that far keeps its console streams.
void uninstall_door_device(TerminalSession& session);

// The device's one route to the caller's line: bytes for the caller alone,
// such as the control sequences of an operation the local screen has been
// given already, or the bell. Text for both screens is written to the
// device's stream instead.
void door_send_to_caller(TerminalSession& session, std::string_view bytes);

// The device's routines. The stream's owner is the TerminalSession.
// open: an input stream gets door_device_close as its flush routine.
std::uint16_t door_device_open(TerminalSession& session, platform::TextStream& stream);
// input: door_read_line; output: door_write_buffer; then poll_input once.
std::uint16_t door_device_in_out(TerminalSession& session, platform::TextStream& stream);
// Does nothing.
std::uint16_t door_device_close(TerminalSession& session, platform::TextStream& stream);

// Processes the stream's buffered characters (centring, stop keys, AVATAR
// collector, expansion, the executor). A display or hot key started from
// below may write again: its write is finished before this one goes on.
void door_write_buffer(TerminalSession& session, platform::TextStream& stream);
// Text an operation of the executor writes (a repeat, an AVATAR pattern, a
// plain caller's cursor move): processed as a write of standard output
// would be, a stream buffer at a time, each with its input poll, without
// going through the stream. An empty text is one poll.
void door_write_text(TerminalSession& session, std::string_view text);
// Whether door_write_at_once can take a text in one block: standard output
// is the door device with nothing waiting in its buffer, and no stop keys
// are armed (with them every block is looked at for a key).
bool door_writes_at_once(const TerminalSession& session);
// A text that holds no back-quote (so no block of it can start "`C:" and be
// centred), written as a write of standard output would be, but in one
// block with one input poll after it when door_writes_at_once allows;
// otherwise written to the stream. Nothing else tells the two apart but how
// often the poll runs.
void door_write_at_once(TerminalSession& session, std::string_view text);
// Fills the input buffer with one typed line ending in CR LF. A line that
// reaches DOOR_LINE_MAX characters ends there, as if CR had been typed.
void door_read_line(TerminalSession& session, platform::TextStream& stream);

}  // namespace tamix
