// Buffered text streams with a 128-byte buffer and replaceable routines, as
// the program's standard input and output. Every write call flushes at its end.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamix::platform {

inline constexpr std::size_t TEXT_STREAM_BUFFER = 128;

struct TextStream {
    // Called with the buffered bytes when the buffer is full and at every flush.
    void (*in_out)(TextStream& stream, std::string_view bytes) = nullptr;
    void (*flush)(TextStream& stream) = nullptr;  // after in_out at the end of a write; may be null
    void (*close)(TextStream& stream) = nullptr;  // may be null
    void* owner = nullptr;                        // what the routines write to
    char buffer[TEXT_STREAM_BUFFER] = {};
    std::size_t count = 0;
};

// A stream whose routines write to a Console.
class Console;
void bind_to_console(TextStream& stream, Console& console);

void stream_write(TextStream& stream, std::string_view text);
// The text followed by CR LF.
void stream_write_line(TextStream& stream, std::string_view text = {});
void stream_flush(TextStream& stream);

}  // namespace tamix::platform
