// The watcher's reader of a door's published screen: whatever the stream
// holds, the cursor stays on the screen, the screen shown is the last whole
// message, and a stream that broke the protocol stays broken.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/local/watch_publisher.h"

using namespace tamix;
using platform::WatchScreenReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = (static_cast<std::size_t>(data[0]) * 37) % 5000 + 1;
    // Mostly a stream that starts right, so that the messages are read.
    std::string stream = (data[0] & 0x80) ? std::string() : std::string(platform::WATCH_MAGIC, 4);
    stream.append(fuzz::bytes_of(data + 1, size - 1));

    auto reader = std::make_unique<WatchScreenReader>();
    int screens = 0;
    bool broken = false;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
        const std::string_view part = std::string_view(stream).substr(i, piece);
        screens +=
            platform::watch_screen_feed(*reader, reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
        fuzz::check(!broken || reader->step == WatchScreenReader::Step::broken, "a broken stream stays broken");
        broken = reader->step == WatchScreenReader::Step::broken;
        fuzz::check(1 <= reader->cursor_column && reader->cursor_column <= platform::SCREEN_COLUMNS &&
                        1 <= reader->cursor_row && reader->cursor_row <= platform::SCREEN_ROWS,
                    "the cursor is on the screen");
    }
    const std::size_t whole = stream.size() < 4 ? 0 : (stream.size() - 4) / platform::WATCH_SCREEN_BYTES;
    fuzz::check(static_cast<std::size_t>(screens) <= whole, "no screen comes from less than a message");
    fuzz::check(reader->have_screen == (screens > 0), "a screen is shown once one came");
    if (screens > 0) {
        // The messages before it were whole and right, so the last one read
        // starts where its number says.
        const std::size_t at = 4 + static_cast<std::size_t>(screens - 1) * platform::WATCH_SCREEN_BYTES;
        fuzz::check(std::memcmp(reader->screen.bytes, stream.data() + at + 3, sizeof reader->screen.bytes) == 0,
                    "the screen shown is the last whole message");
    }
    return 0;
}
