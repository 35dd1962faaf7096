// The caller's keys: the next key with a time limit, and a line with echo
// and editing.
#include <algorithm>

#include "console/input_poll.h"
#include "kit/kit_session.h"
#include "platform/clock.h"
#include "platform/text_stream.h"
#include "text/text_helpers.h"

namespace tamix::kit {

namespace {

// The longest sleep between two looks while a key is awaited.
constexpr int LONGEST_WAIT_MS = 500;

bool key_buffered(const KitSession& session) {
    return !session.console.local_keys.empty() || !session.console.remote_keys.empty();
}

}  // namespace

int kit_key(KitSession& session, int timeout_ms) {
    platform::Clock& clock = *session.platform.clock;
    const std::uint32_t start = clock.bios_ticks();
    // The limit in whole ticks, rounded up: a key is never given up on early.
    const long long limit =
        timeout_ms < 0 ? -1 : (static_cast<long long>(timeout_ms) * 1000 + platform::TICK_US - 1) / platform::TICK_US;
    for (;;) {
        if (key_buffered(session) || poll_input(session)) {
            const std::uint8_t key = read_key(session);
            if (key != 0) return key;
            return TK_EXTENDED + read_key(session);
        }
        if (timeout_ms == 0) return TK_TIMEOUT;
        int wait_ms = LONGEST_WAIT_MS;
        if (limit >= 0) {
            // The tick count restarts at midnight: the time passed is counted across it.
            const std::uint32_t now = clock.bios_ticks();
            const long long passed =
                (static_cast<long long>(now) + platform::TICKS_PER_DAY - start) % platform::TICKS_PER_DAY;
            if (passed >= limit) return TK_TIMEOUT;
            wait_ms =
                static_cast<int>(std::min<long long>(wait_ms, ((limit - passed) * platform::TICK_US + 999) / 1000));
        }
        sleep_until_due(session, wait_ms);
    }
}

int kit_input(KitSession& session, char* buffer, std::size_t size, unsigned flags) {
    std::size_t length = 0;
    buffer[0] = '\0';
    for (;;) {
        const int key = kit_key(session, -1);
        if (key == '\r') {
            platform::stream_write_line(session.output);
            return static_cast<int>(length);
        }
        // The caller's DEL arrives as the Delete key; either erases as
        // backspace does.
        if (key == '\b' || key == 127 || key == TK_KEY_DELETE) {
            if (length > 0) {
                buffer[--length] = '\0';
                platform::stream_write(session.output, "\b \b");
            }
            continue;
        }
        if (key < ' ' || key >= TK_EXTENDED || length + 1 >= size) continue;
        char ch = static_cast<char>(key);
        if ((flags & TK_INPUT_UPPER) != 0) ch = upcase_char(ch);
        buffer[length++] = ch;
        buffer[length] = '\0';
        if ((flags & TK_INPUT_MASK) != 0) {
            platform::stream_write(session.output, "*");
        } else if (ch == '`') {
            // Twice, so that the text device shows one instead of starting a code.
            platform::stream_write(session.output, "``");
        } else {
            platform::stream_write(session.output, std::string_view(&ch, 1));
        }
    }
}

}  // namespace tamix::kit
