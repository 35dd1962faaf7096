#include "platform/text_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

namespace tamix::platform {

namespace {
void console_in_out(TextStream& stream, std::string_view bytes) {
    static_cast<Console*>(stream.owner)->write(bytes);
}

void put(TextStream& stream, std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), TEXT_STREAM_BUFFER - stream.count);
        std::memcpy(stream.buffer + stream.count, text.data(), n);
        stream.count += n;
        text.remove_prefix(n);
        if (stream.count == TEXT_STREAM_BUFFER) {
            const std::size_t full = stream.count;
            stream.count = 0;
            if (stream.in_out) stream.in_out(stream, std::string_view(stream.buffer, full));
        }
    }
}
}  // namespace

void bind_to_console(TextStream& stream, Console& console) {
    stream.in_out = console_in_out;
    stream.flush = nullptr;
    stream.close = nullptr;
    stream.owner = &console;
    stream.count = 0;
}

void stream_flush(TextStream& stream) {
    if (stream.count > 0) {
        // Taken out of the buffer first: the routine may write to the stream again.
        char pending[TEXT_STREAM_BUFFER];
        const std::size_t n = stream.count;
        std::memcpy(pending, stream.buffer, n);
        stream.count = 0;
        if (stream.in_out) stream.in_out(stream, std::string_view(pending, n));
    }
    if (stream.flush) stream.flush(stream);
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

}  // namespace tamix::platform
