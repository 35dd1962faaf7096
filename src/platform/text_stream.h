// Buffered text streams with a 128-byte buffer and replaceable open, in/out,
// flush and close routines. The program's standard input and output are two
// such streams: first bound to the console, later to the door device.
//
// Output: a write puts its bytes into the buffer; a full buffer goes to the
// in/out routine, and the flush routine runs at the end of every write and
// write-line call. An output routine processes buffer[0, position) and sets
// position back to 0; if it writes to the same stream again, that nested write
// is complete before the outer one goes on.
//
// Input: a read takes bytes from buffer[position, end); when they are used up
// the in/out routine fills the buffer again (position 0, end = bytes there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamix::platform {

inline constexpr std::size_t TEXT_STREAM_BUFFER = 128;
inline constexpr std::uint16_t STREAM_NO_HANDLE = 0xFFFF;

enum class StreamMode : std::uint8_t { closed, input, output };

struct TextStream;
// Every routine returns a status; 0 is success.
using StreamRoutine = std::uint16_t (*)(TextStream& stream);

struct TextStream {
    std::uint16_t handle = STREAM_NO_HANDLE;
    StreamMode mode = StreamMode::closed;
    std::uint16_t buffer_size = TEXT_STREAM_BUFFER;
    std::uint16_t position = 0;  // next byte to write or read
    std::uint16_t end = 0;       // input: bytes in the buffer
    StreamRoutine open = nullptr;
    StreamRoutine in_out = nullptr;
    StreamRoutine flush = nullptr;
    StreamRoutine close = nullptr;
    void* owner = nullptr;  // what the routines work on (console, session)
    char buffer[TEXT_STREAM_BUFFER] = {};
    char name[80] = {};  // empty: a device, not a file
};

// An output stream whose routines write to a Console (in/out and flush both
// hand the buffered bytes over).
class Console;
void bind_to_console(TextStream& stream, Console& console);

// Sets the mode and runs the open routine; returns its status (0 without one).
std::uint16_t stream_open(TextStream& stream, StreamMode mode);
// Runs the close routine (after a last flush of an output stream) and marks
// the stream closed; returns the routine's status.
std::uint16_t stream_close(TextStream& stream);

// Output. Each call ends with the flush routine, even for an empty text.
void stream_write(TextStream& stream, std::string_view text);
// The text followed by CR LF.
void stream_write_line(TextStream& stream, std::string_view text = {});
// Runs the flush routine; a stream without one hands buffered bytes to in/out.
void stream_flush(TextStream& stream);

// Input: the next line without its CR or LF (CR LF counts as one line end).
// Empty when the stream has no in/out routine or it delivers nothing.
std::string stream_read_line(TextStream& stream);

}  // namespace tamix::platform
