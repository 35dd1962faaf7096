#include "platform/text_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/local/console.h"

namespace tamix::platform {

namespace {

// Output routine of a console-bound stream. The bytes leave the buffer before
// the console sees them, so a routine below that writes again starts afresh.
std::uint16_t console_in_out(TextStream& stream) {
    if (stream.position == 0) return 0;
    char pending[TEXT_STREAM_BUFFER];
    const std::size_t n = std::min<std::size_t>(stream.position, TEXT_STREAM_BUFFER);
    std::memcpy(pending, stream.buffer, n);
    stream.position = 0;
    static_cast<Console*>(stream.owner)->write(std::string_view(pending, n));
    return 0;
}

// Hands a full (or, at a flush, any non-empty) buffer to the in/out routine.
void hand_over(TextStream& stream) {
    if (stream.in_out != nullptr) stream.in_out(stream);
    // A routine that left its bytes behind would make every later write spin
    // on a full buffer; what it did not take is dropped.
    stream.position = 0;
}

void put(TextStream& stream, std::string_view text) {
    const std::size_t size = std::clamp<std::size_t>(stream.buffer_size, 1, TEXT_STREAM_BUFFER);
    while (!text.empty()) {
        if (stream.position >= size) hand_over(stream);
        const std::size_t n = std::min(text.size(), size - stream.position);
        std::memcpy(stream.buffer + stream.position, text.data(), n);
        stream.position = static_cast<std::uint16_t>(stream.position + n);
        text.remove_prefix(n);
        if (stream.position >= size) hand_over(stream);
    }
}

}  // namespace

void bind_to_console(TextStream& stream, Console& console) {
    stream = TextStream{};
    stream.mode = StreamMode::output;
    stream.in_out = console_in_out;
    stream.flush = console_in_out;
    stream.owner = &console;
}

std::uint16_t stream_open(TextStream& stream, StreamMode mode) {
    stream.mode = mode;
    stream.position = 0;
    stream.end = 0;
    return stream.open != nullptr ? stream.open(stream) : 0;
}

std::uint16_t stream_close(TextStream& stream) {
    if (stream.mode == StreamMode::output) stream_flush(stream);
    const std::uint16_t status = stream.close != nullptr ? stream.close(stream) : 0;
    stream.mode = StreamMode::closed;
    return status;
}

void stream_flush(TextStream& stream) {
    if (stream.flush != nullptr) {
        stream.flush(stream);
        // Same guard as for a full buffer: nothing may stay behind a flush.
        if (stream.mode != StreamMode::input) stream.position = 0;
    } else if (stream.position > 0) {
        hand_over(stream);
    }
}

void stream_write(TextStream& stream, std::string_view text) {
    put(stream, text);
    stream_flush(stream);
}

void stream_write_line(TextStream& stream, std::string_view text) {
    put(stream, text);
    put(stream, "\r\n");
    stream_flush(stream);
}

std::string stream_read_line(TextStream& stream) {
    std::string line;
    for (;;) {
        if (stream.position >= stream.end) {
            if (stream.in_out == nullptr) break;
            stream.position = 0;
            stream.end = 0;
            stream.in_out(stream);
            stream.end = std::min<std::uint16_t>(stream.end, TEXT_STREAM_BUFFER);
            if (stream.position >= stream.end) break;  // nothing came: end of input
        }
        const char c = stream.buffer[stream.position++];
        if (c == '\r') {
            // An LF right after the CR belongs to the same line end.
            if (stream.position < stream.end && stream.buffer[stream.position] == '\n') ++stream.position;
            break;
        }
        if (c == '\n') break;
        line += c;
    }
    if (stream.flush != nullptr) stream.flush(stream);
    return line;
}

}  // namespace tamix::platform
