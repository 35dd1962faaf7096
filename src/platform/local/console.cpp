#include "platform/local/console.h"

#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/byte_scan.h"
#include "platform/code_page_437.h"
#include "platform/control_bytes.h"
#include "platform/local/sysop_terminal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamix::platform {

namespace {
constexpr std::uint8_t FF = 12;

// One in each 16-bit lane of a word: a cell's value times this fills four
// cells (character, attribute; the screen memory is little-endian).
constexpr std::uint64_t CELL_LANES = 0x0001000100010001ULL;

constexpr bool is_control(std::uint8_t ch) { return ch == BEL || ch == BS || ch == LF || ch == CR; }

const ByteStops& control_stops() {
    static const ByteStops stops = [] {
        ByteStops s;
        for (const std::uint8_t b : {BEL, BS, LF, CR}) s.add(b);
        return s;
    }();
    return stops;
}

// Writes everything or gives up: a closed or broken standard output loses
// the local copy, as a switched-off screen would.
void write_all(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        // An interrupted write is retried; a short one goes on from the first unsent byte.
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}
}  // namespace

void Console::blank_cells(int column, int row, int count) {
    std::uint8_t* cell = screen_.cell(column - 1, row - 1);
    const std::uint8_t attr = *attr_;
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    // Four cells a word, the rest one by one.
    const std::uint64_t four = CELL_LANES * (' ' | static_cast<std::uint64_t>(attr) << 8);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i eight = _mm_set1_epi16(static_cast<short>(' ' | attr << 8));
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * i), eight);
#endif
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 4 <= n; i += 4) std::memcpy(cell + 2 * i, &four, 8);
    for (; i < n; ++i) {
        cell[2 * i] = ' ';
        cell[2 * i + 1] = attr;
    }
    screen_.mark_dirty(row - 1);
}

void Console::scroll_up() {
    if (window_.left == 1 && window_.right == SCREEN_COLUMNS) {
        // Whole rows: the top row's storage becomes the bottom row.
        screen_.rotate_rows_up(window_.top - 1, window_.bottom - 1);
        blank_cells(window_.left, window_.bottom, window_.right - window_.left + 1);
        return;
    }
    const std::size_t width = static_cast<std::size_t>(window_.right - window_.left + 1) * 2;
    for (int row = window_.top; row < window_.bottom; ++row) {
        std::memcpy(screen_.cell(window_.left - 1, row - 1), screen_.cell(window_.left - 1, row), width);
        screen_.mark_dirty(row - 1);
    }
    blank_cells(window_.left, window_.bottom, window_.right - window_.left + 1);
}

void Console::line_feed() {
    if (row_ < window_.bottom)
        ++row_;
    else
        scroll_up();
}

// Draws bytes that are all printable, wrapping at the window's right edge.
void Console::put_run(const std::uint8_t* bytes, std::size_t n) {
    const std::uint8_t attr = *attr_;
    while (n > 0) {
        const std::size_t room = static_cast<std::size_t>(window_.right - column_ + 1);
        const std::size_t k = std::min(n, room);
        std::uint8_t* cell = screen_.cell(column_ - 1, row_ - 1);
        // Four characters at a time: each spread into its cell's low byte,
        // the attribute into every high byte.
        const std::uint64_t attrs = CELL_LANES * (static_cast<std::uint64_t>(attr) << 8);
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen at a time: the characters interleaved with the attribute.
        const __m128i attr16 = _mm_set1_epi8(static_cast<char>(attr));
        for (; i + 16 <= k; i += 16) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * i), _mm_unpacklo_epi8(chars, attr16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * i + 16), _mm_unpackhi_epi8(chars, attr16));
        }
#endif
        for (; std::endian::native == std::endian::little && i + 4 <= k; i += 4) {
            std::uint32_t chars = 0;
            std::memcpy(&chars, bytes + i, 4);
            std::uint64_t x = chars;
            x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
            x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
            x |= attrs;
            std::memcpy(cell + 2 * i, &x, 8);
        }
        for (; i < k; ++i) {
            cell[2 * i] = bytes[i];
            cell[2 * i + 1] = attr;
        }
        screen_.mark_dirty(row_ - 1);
        bytes += k;
        n -= k;
        column_ += static_cast<int>(k);
        if (column_ > window_.right) {
            column_ = window_.left;
            line_feed();
        }
    }
}

// The rows a long write draws before its last window-height of line feeds
// all scroll off before it ends: that part is followed without drawing
// (the cursor, the scrolls, the bells), and the rows' order turned as its
// scrolls would have turned it. Every row of the window is blanked and
// drawn again by the rest, so the screen ends as if all had been drawn.
const std::uint8_t* Console::skip_scrolled_off(const std::uint8_t* p, const std::uint8_t* end) {
    const int height = window_.bottom - window_.top + 1;
    const std::uint8_t* lf = end;
    for (int seen = 0; seen <= height; ++seen) {
        lf = static_cast<const std::uint8_t*>(memrchr(p, LF, static_cast<std::size_t>(lf - p)));
        if (lf == nullptr) return p;
    }
    const std::uint8_t* const resume = lf + 1;  // `height` line feeds follow
    int column = column_;
    int row = row_;
    int scrolls = 0;
    int bells = 0;
    const auto next_row = [&] {
        if (row < window_.bottom)
            ++row;
        else
            ++scrolls;
    };
    // Between two of the four control bytes lies a run that is drawn.
    const std::uint8_t* run_start = p;
    const auto control = [&](const std::uint8_t* at) {
        for (auto n = static_cast<std::size_t>(at - run_start); n > 0;) {
            const std::size_t k = std::min(n, static_cast<std::size_t>(window_.right - column + 1));
            column += static_cast<int>(k);
            n -= k;
            if (column > window_.right) {
                column = window_.left;
                next_row();
            }
        }
        switch (*at) {
        case BEL: ++bells; break;
        case BS:
            if (column > window_.left) --column;
            break;
        case CR: column = window_.left; break;
        case LF: next_row(); break;
        default: break;
        }
        run_start = at + 1;
    };
    const auto n = static_cast<std::size_t>(resume - p);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i bel = _mm_set1_epi8(BEL), bs = _mm_set1_epi8(BS), cr = _mm_set1_epi8(CR), lf_byte = _mm_set1_epi8(LF);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf_byte), _mm_cmpeq_epi8(x, cr)),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, bs), _mm_cmpeq_epi8(x, bel)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1)
            control(p + i + static_cast<std::size_t>(std::countr_zero(bits)));
    }
#endif
    for (; i < n; ++i)
        if (is_control(p[i])) control(p + i);
    // Only from the bottom row do the line feeds left scroll every row off.
    if (row != window_.bottom) return p;
    for (; bells > 0; --bells) bell();
    if (window_.left == 1 && window_.right == SCREEN_COLUMNS)
        for (int turn = scrolls % height; turn > 0; --turn) screen_.rotate_rows_up(window_.top - 1, window_.bottom - 1);
    column_ = column;
    row_ = row;
    return resume;
}

void Console::write(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    p = skip_scrolled_off(p, end);
    while (p < end) {
        const std::uint8_t ch = *p;
        if (!is_control(ch)) {
            const auto* run_end = p + 1 +
                                  run_before_stop(std::string_view(reinterpret_cast<const char*>(p + 1),
                                                                   static_cast<std::size_t>(end - p - 1)),
                                                  control_stops());
            put_run(p, static_cast<std::size_t>(run_end - p));
            p = run_end;
            continue;
        }
        switch (ch) {
        case BEL: bell(); break;
        case BS:
            if (column_ > window_.left) --column_;
            break;
        case CR: column_ = window_.left; break;
        case LF: line_feed(); break;
        default: break;
        }
        ++p;
    }
    if (!bytes.empty()) echo(bytes);
}

void Console::write_char(std::uint8_t ch) {
    const char c = static_cast<char>(ch);
    write(std::string_view(&c, 1));
}

void Console::go_to(int column, int row) {
    const int x = window_.left + column - 1;
    const int y = window_.top + row - 1;
    // Tested before either coordinate is stored, so a refused move leaves the cursor alone. In a
    // window starting at column 10, column 3 becomes screen column 12.
    if (column < 1 || row < 1 || x > window_.right || y > window_.bottom) return;
    column_ = x;
    row_ = y;
}

bool Console::set_window(int left, int top, int right, int bottom) {
    // Guarantees at least one cell, all on the screen, which the row copies and blanking rely on.
    if (left < 1 || top < 1 || left > right || top > bottom || right > SCREEN_COLUMNS || bottom > SCREEN_ROWS)
        return false;
    window_ = {left, top, right, bottom};
    column_ = left;
    row_ = top;
    return true;
}

void Console::clear_window() {
    for (int row = window_.top; row <= window_.bottom; ++row)
        blank_cells(window_.left, row, window_.right - window_.left + 1);
    column_ = window_.left;
    row_ = window_.top;
}

void Console::clear_to_eol() { blank_cells(column_, row_, window_.right - column_ + 1); }

void Console::insert_line() {
    if (window_.left == 1 && window_.right == SCREEN_COLUMNS) {
        screen_.rotate_rows_down(row_ - 1, window_.bottom - 1);
        blank_cells(window_.left, row_, window_.right - window_.left + 1);
        return;
    }
    const std::size_t width = static_cast<std::size_t>(window_.right - window_.left + 1) * 2;
    for (int row = window_.bottom; row > row_; --row) {
        std::memcpy(screen_.cell(window_.left - 1, row - 1), screen_.cell(window_.left - 1, row - 2), width);
        screen_.mark_dirty(row - 1);
    }
    blank_cells(window_.left, row_, window_.right - window_.left + 1);
}

void Console::delete_line() {
    if (window_.left == 1 && window_.right == SCREEN_COLUMNS) {
        screen_.rotate_rows_up(row_ - 1, window_.bottom - 1);
        blank_cells(window_.left, window_.bottom, window_.right - window_.left + 1);
        return;
    }
    const std::size_t width = static_cast<std::size_t>(window_.right - window_.left + 1) * 2;
    for (int row = row_; row < window_.bottom; ++row) {
        std::memcpy(screen_.cell(window_.left - 1, row - 1), screen_.cell(window_.left - 1, row), width);
        screen_.mark_dirty(row - 1);
    }
    blank_cells(window_.left, window_.bottom, window_.right - window_.left + 1);
}

void Console::set_foreground(std::uint8_t v) {
    // Bit 7 is blink: 20 (14h) becomes 84h, foreground 4 blinking. The mask 70h below keeps just
    // the background, so a value under 16 clears blink.
    if (v >= 16) v = static_cast<std::uint8_t>((v & 0x0F) | 0x80);
    *attr_ = static_cast<std::uint8_t>((*attr_ & 0x70) | v);
}

// The mask 8Fh keeps blink and foreground.
void Console::set_background(std::uint8_t v) { *attr_ = static_cast<std::uint8_t>((*attr_ & 0x8F) | ((v & 7) << 4)); }

void Console::low_intensity() { *attr_ = static_cast<std::uint8_t>(*attr_ & ~0x08); }
void Console::high_intensity() { *attr_ = static_cast<std::uint8_t>(*attr_ | 0x08); }

void StdoutConsole::bell() {
    // Without a terminal the BEL itself is in the plain-text copy.
    if (bell_terminal_ != nullptr && bell_terminal_->active()) bell_terminal_->beep();
}

// The copy on a terminal carries printable text only: callers' text may
// hold bytes that would drive the sysop's terminal (ESC, SO, SI, an 8-bit
// CSI). CR, LF, BS, TAB, FF and the bell pass; on a UTF-8 terminal the
// upper half goes out as its glyphs; elsewhere 0xA0-0xFF pass as they are
// and 0x80-0x9F, controls there, show as '?'.
void StdoutConsole::echo(std::string_view bytes) {
    if (echo_fd_ < 0) return;
    if (echo_form_ == EchoForm::cp437) {
        append_echo(bytes.data(), bytes.size());
        return;
    }
    const Utf8Form* forms = cp437_utf8_forms();
    char out[512];
    std::size_t n = 0;
    for (const char c : bytes) {
        const auto ch = static_cast<std::uint8_t>(c);
        // Leaves room for the longest UTF-8 form of a CP437 glyph, three bytes, so a glyph is
        // never cut by the end of the buffer.
        if (n + 3 > sizeof out) {
            append_echo(out, n);
            n = 0;
        }
        // Bytes below 20h not named here, and 7Fh, match no branch and are left out of the copy.
        if ((ch >= 0x20 && ch < 0x7F) || is_control(ch) || ch == TAB || ch == FF) {
            out[n++] = c;
        } else if (ch >= 0x80 && echo_form_ == EchoForm::terminal_utf8) {
            const Utf8Form& form = forms[ch];
            for (std::uint8_t i = 0; i < form.length; ++i) out[n++] = static_cast<char>(form.bytes[i]);
        } else if (ch >= 0x80) {
            out[n++] = ch >= 0xA0 ? c : '?';
        }
    }
    append_echo(out, n);
}

void StdoutConsole::append_echo(const char* data, std::size_t size) {
    const std::string_view bytes(data, size);
    // Held text goes out first to keep the order: with 4000 bytes pending, 200 more cause a flush
    // and are then stored. A piece that would fill the buffer by itself is written directly.
    if (bytes.size() > sizeof pending_ - pending_count_) {
        flush();
        if (bytes.size() >= sizeof pending_) {
            write_all(echo_fd_, bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(pending_ + pending_count_, bytes.data(), bytes.size());
    pending_count_ += bytes.size();
}

void StdoutConsole::flush() {
    if (pending_count_ == 0) return;
    if (echo_fd_ >= 0) write_all(echo_fd_, pending_, pending_count_);
    // Cleared even when the write gave up, so lost text is not tried again and the buffer has
    // room.
    pending_count_ = 0;
}

}  // namespace tamix::platform
