#include "platform/line/fossil_driver.h"

#include "platform/clock.h"
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/line/caller_charset.h"
#include "platform/line/line_codec.h"
#include "platform/line/telnet_codec.h"

namespace tamix::platform {

namespace {

// How long one blocking wait inside the driver lasts before it looks at the
// line again: short enough that a lost line is noticed at once, long enough
// that a waiting door costs no CPU.
constexpr int WAIT_SLICE_MS = 50;
// The end of the kernel's queue raises no poll event; while only that queue
// holds bytes, a drain wait looks again this often.
constexpr int QUEUE_LOOK_MS = 10;
// Releasing a port hands its unsent bytes to the line first, but gives up
// when the line takes nothing for this long.
constexpr int RELEASE_STALL_MS = 2000;

enum class LineKind { terminal, socket, device };  // device: a character device that is no terminal

}  // namespace

struct PosixFossilDriver::Line {
    int fd = -1;
    bool owned = false;  // opened from a path: closed with the driver
    LineKind kind = LineKind::device;
    bool initialised = false;
    bool modem_lines = false;  // the device reports DCD
    bool hung_up = false;      // end of file, POLLHUP, a failed write, or our own hang-up
    bool termios_saved = false;
    termios saved_termios{};
    int saved_flags = 0;

    std::uint8_t tx[TRANSMIT_BUFFER];
    std::size_t tx_start = 0;  // bytes [tx_start, tx_end) wait to be written
    std::size_t tx_end = 0;
    long long last_push = 0;
    bool push_stalled = false;  // the last write left bytes the line would not take

    std::uint8_t rx[RECEIVE_BUFFER];
    std::size_t rx_start = 0;  // bytes [rx_start, rx_end) were received
    std::size_t rx_end = 0;

    long long looked_at = -1;   // coarse time of the last look; -1: look again
    bool carrier_line = true;   // DCD, for a device with modem lines
    bool queue_empty = true;    // the kernel's queue, as last looked at
    int queued = 0;             // bytes in the kernel's queue, as last looked at
    long long progress_ms = 0;  // when the line last took a byte, or output began to wait

    // Translation between the driver's buffers and the line: the door's
    // bytes go through the UTF-8 writer, then telnet; the caller's the
    // other way round. The buffers hold the door's bytes on the receiving
    // side and the line's bytes on the sending side.
    bool telnet = false;
    bool telnet_started = false;  // the offers belong to the connection: made once
    TelnetState telnet_state;
    bool utf8 = false;
    CallerCharsetState charset_state;
    // The bytes tx[unit_from, tx_start) were written after the stream stood
    // at unit_at.
    std::size_t unit_from = 0;
    UnitPosition unit_at;

    std::size_t tx_count() const { return tx_end - tx_start; }
    std::size_t rx_count() const { return rx_end - rx_start; }
    bool carrier() const { return !hung_up && carrier_line; }
    // Telnet bytes still to go in front of the buffer: a CR's NUL, answers.
    bool telnet_waiting() const { return telnet && telnet_flush_pending(telnet_state); }
    bool output_waiting() const { return tx_count() > 0 || telnet_waiting(); }
    LineCodecs codecs() const { return {telnet, utf8}; }
    bool drained() const { return !output_waiting() && queue_empty; }
};

namespace {

using Line = PosixFossilDriver::Line;

void discard_output(Line& line) {
    line.tx_start = 0;
    line.tx_end = 0;
    line.unit_from = 0;  // everything queued was written or dropped at a unit's end
    line.unit_at = UnitPosition{};
}

// Where the stream stands after the bytes written so far.
void follow_written(Line& line) {
    unit_follow(line.unit_at, line.codecs(), line.tx + line.unit_from, line.tx_start - line.unit_from);
    line.unit_from = line.tx_start;
}

void mark_hung_up(Line& line) {
    line.hung_up = true;
    discard_output(line);  // nothing can reach the caller any more
    line.telnet_state.reply_count = 0;
    line.telnet_state.cr_unfinished = false;
}

// Moves the unsent bytes to the front of the transmit buffer.
void compact_output(Line& line) {
    follow_written(line);  // the written bytes are about to go
    std::memmove(line.tx, line.tx + line.tx_start, line.tx_count());
    line.tx_end -= line.tx_start;
    line.tx_start = 0;
    line.unit_from = 0;
}

// Puts what telnet must send next (a CR's NUL, answers to the caller) at
// the end of the transmit buffer, as far as it has room.
void queue_telnet_extras(Line& line) {
    if (!line.telnet_waiting()) return;
    if (line.tx_end == PosixFossilDriver::TRANSMIT_BUFFER && line.tx_start > 0) compact_output(line);
    const std::size_t n =
        telnet_flush(line.telnet_state, line.tx + line.tx_end, PosixFossilDriver::TRANSMIT_BUFFER - line.tx_end);
    line.tx_end += n;
    if (n > 0) line.queue_empty = false;
}

// Writes as much of the transmit buffer as the line takes without blocking.
void push_output(Line& line) {
    line.last_push = monotonic_coarse_ns();
    if (!line.hung_up) queue_telnet_extras(line);
    while (line.tx_count() > 0 && !line.hung_up) {
        const void* from = line.tx + line.tx_start;
        const ssize_t n = line.kind == LineKind::socket
                              ? ::send(line.fd, from, line.tx_count(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(line.fd, from, line.tx_count());
        if (n > 0) {
            line.tx_start += static_cast<std::size_t>(n);
            line.progress_ms = monotonic_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        mark_hung_up(line);  // EIO, EPIPE, ECONNRESET: the line is gone
    }
    line.push_stalled = line.tx_count() > 0;
    if (line.tx_count() == 0) discard_output(line);
}

// Pending output goes out as soon as half the buffer is used, unless the
// line has just refused more; the rest waits for the next status read or wait.
void push_if_half_full(Line& line) {
    if (line.tx_count() >= PosixFossilDriver::TRANSMIT_BUFFER / 2 && !line.push_stalled) push_output(line);
}

// Reads what has arrived into the receive buffer; notices end of file and errors.
void take_input(Line& line) {
    if (line.hung_up) return;
    if (line.rx_start > 0 && line.rx_start == line.rx_end) line.rx_start = line.rx_end = 0;
    if (line.rx_end == PosixFossilDriver::RECEIVE_BUFFER && line.rx_start > 0) {
        std::memmove(line.rx, line.rx + line.rx_start, line.rx_count());
        line.rx_end -= line.rx_start;
        line.rx_start = 0;
    }
    if (line.rx_end == PosixFossilDriver::RECEIVE_BUFFER) {
        // No room to read: ask the line only whether it is still there.
        pollfd p{line.fd, line.kind == LineKind::socket ? static_cast<short>(POLLRDHUP) : static_cast<short>(0), 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) mark_hung_up(line);
        return;
    }
    for (;;) {
        std::uint8_t* at = line.rx + line.rx_end;
        const ssize_t n = ::read(line.fd, at, PosixFossilDriver::RECEIVE_BUFFER - line.rx_end);
        if (n > 0) {
            // Only the caller's data bytes reach the buffer; telnet's
            // commands are answered at once.
            std::size_t got = static_cast<std::size_t>(n);
            if (line.telnet) got = telnet_decode(line.telnet_state, at, got, at);
            if (line.utf8) got = utf8_decode(line.charset_state, at, got, at);
            line.rx_end += got;
            if (line.telnet_waiting()) push_output(line);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        mark_hung_up(line);  // end of file, or EIO from a pty whose other side closed
        return;
    }
}

// Brings carrier, received data and the kernel's queue up to date.
void look_at_line(Line& line) {
    line.looked_at = monotonic_coarse_ns();
    take_input(line);
    if (line.hung_up) return;
    if (line.modem_lines) {
        int bits = 0;
        if (::ioctl(line.fd, TIOCMGET, &bits) == 0) line.carrier_line = (bits & TIOCM_CD) != 0;
    }
    line.queue_empty = true;
    if (line.tx_count() == 0 && line.kind != LineKind::device) {
        int queued = 0;
        const unsigned long request = line.kind == LineKind::socket ? SIOCOUTQ : TIOCOUTQ;
        if (::ioctl(line.fd, request, &queued) == 0) {
            line.queue_empty = queued <= 0;
            if (queued < line.queued) line.progress_ms = monotonic_ms();  // the far side took some
            line.queued = std::max(queued, 0);
        }
    }
}

// Output is about to wait on a line that had nothing waiting: the stall
// clock starts now.
void note_output_waiting(Line& line) {
    if (line.tx_count() == 0 && line.queue_empty) {
        line.progress_ms = monotonic_ms();
        line.queued = 0;
    }
}

// Once per advance of the coarse clock (every few ms): pending output
// written and the line looked at, so a character costs no system call
// however often the status is read.
void look_if_due(Line& line) {
    const long long now = monotonic_coarse_ns();
    if (line.looked_at == now) return;
    if (line.output_waiting()) push_output(line);
    look_at_line(line);
}

// Blocks on the line until an asked event, a hang-up or the deadline. A low
// DCD alone does not end the wait: a line wired without it would make every
// wait return at once.
bool wait_on_line(Line& line, unsigned events, long long deadline_ms) {
    for (;;) {
        push_output(line);
        look_at_line(line);
        if (line.hung_up) return true;
        if ((events & LINE_INPUT) != 0 && line.rx_count() > 0) return true;
        if ((events & LINE_DRAINED) != 0 && line.drained()) return true;
        const long long remaining = deadline_ms - monotonic_ms();
        if (remaining <= 0) {
            line.looked_at = -1;
            return false;
        }
        pollfd p{line.fd, 0, 0};
        if ((events & LINE_INPUT) != 0 && line.rx_end < PosixFossilDriver::RECEIVE_BUFFER) p.events |= POLLIN;
        if (line.tx_count() > 0) p.events |= POLLOUT;
        if (line.kind == LineKind::socket) p.events |= POLLRDHUP;
        // A pty or socket reports a hang-up to the poll itself; only DCD must
        // be looked at in slices.
        const bool quiet = events == LINE_INPUT && line.tx_count() == 0 && !line.modem_lines;
        int slice = static_cast<int>(std::min<long long>(remaining, quiet ? remaining : WAIT_SLICE_MS));
        if ((events & LINE_DRAINED) != 0 && line.tx_count() == 0) slice = std::min(slice, QUEUE_LOOK_MS);
        ::poll(&p, 1, slice);
    }
}

// Before a hang-up: what the door has written goes to the caller first, the
// driver's buffer and the line's own queue, as long as the line takes it. The
// wait gives up when the line takes nothing for RELEASE_STALL_MS, is lost, or
// a termination signal arrives.
void drain_before_hang_up(Line& line) {
    const long long from = monotonic_ms();
    while (!line.hung_up) {
        if (wait_on_line(line, LINE_DRAINED, monotonic_ms() + WAIT_SLICE_MS)) return;
        if (monotonic_ms() - std::max(from, line.progress_ms) >= RELEASE_STALL_MS) return;
        if (pending_termination_signal() != 0) return;
    }
}

// Restores what initialise changed on the descriptor.
void restore_line(Line& line) {
    if (line.termios_saved) ::tcsetattr(line.fd, TCSANOW, &line.saved_termios);
    ::fcntl(line.fd, F_SETFL, line.saved_flags);
    line.termios_saved = false;
}

}  // namespace

bool usable_line_kind(EntryKind kind) {
    return kind == EntryKind::terminal || kind == EntryKind::character_device || kind == EntryKind::socket;
}

std::vector<std::pair<std::string, std::string>> fossil_port_settings() {
    std::vector<std::pair<std::string, std::string>> settings;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view e = *entry;
        constexpr std::string_view prefix = "FOSSIL_PORT";
        const auto equals = e.find('=');
        if (equals == std::string_view::npos || e.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = e.substr(prefix.size(), equals - prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        settings.emplace_back(std::string(e.substr(0, equals)), std::string(e.substr(equals + 1)));
    }
    return settings;
}

SettingLookup lookup_with(PortSettings given) {
    if (given.empty()) return environment_setting;
    return [given = std::move(given)](const std::string& name) -> std::optional<std::string> {
        if (const auto it = given.find(name); it != given.end()) return it->second;
        return environment_setting(name);
    };
}

std::vector<std::pair<std::string, std::string>> fossil_port_settings(const PortSettings& given) {
    std::vector<std::pair<std::string, std::string>> settings(given.begin(), given.end());
    for (auto& setting : fossil_port_settings())
        if (!given.contains(setting.first)) settings.push_back(std::move(setting));
    return settings;
}

std::optional<std::string> environment_setting(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

LineSetting line_setting_for(std::uint16_t port, const SettingLookup& lookup) {
    std::optional<std::string> value;
    if (lookup) value = lookup("FOSSIL_PORT" + std::to_string(port));
    return read_line_setting(value.value_or(""), port);
}

PosixFossilDriver::PosixFossilDriver(SettingLookup lookup) : lookup_(std::move(lookup)) {}

PosixFossilDriver::~PosixFossilDriver() {
    for (auto& [port, line] : lines_) {
        if (line->initialised) restore_line(*line);
        if (line->owned) ::close(line->fd);
    }
    // A port still released for a program when the door ends gets its HUPCL
    // back, as the BBS set it.
    for (const auto& [port, cleared] : hupcl_cleared_) {
        const LineSetting setting = line_setting_for(port, lookup_);
        const int fd = ::open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        termios settings{};
        if (::isatty(fd) && ::tcgetattr(fd, &settings) == 0) {
            settings.c_cflag |= HUPCL;
            ::tcsetattr(fd, TCSANOW, &settings);
        }
        ::close(fd);
    }
}

PosixFossilDriver::Line* PosixFossilDriver::initialised_line(std::uint16_t port) {
    // The door uses one port: every character asks for it twice.
    if (last_line_ != nullptr && last_port_ == port && last_line_->initialised) return last_line_;
    const auto it = lines_.find(port);
    if (it == lines_.end() || !it->second->initialised) return nullptr;
    last_port_ = port;
    last_line_ = it->second.get();
    return last_line_;
}

std::uint16_t PosixFossilDriver::initialise(std::uint16_t port) {
    auto& slot = lines_[port];
    if (!slot) {
        const LineSetting setting = line_setting_for(port, lookup_);
        auto line = std::make_unique<Line>();
        if (!setting.valid) {
            lines_.erase(port);
            return 0;
        }
        if (setting.descriptor >= 0) {
            line->fd = setting.descriptor;
        } else {
            line->fd = ::open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            line->owned = true;
        }
        struct stat info {};
        const int flags = line->fd >= 0 ? ::fcntl(line->fd, F_GETFL) : -1;
        const bool usable = flags >= 0 && (flags & O_ACCMODE) == O_RDWR && ::fstat(line->fd, &info) == 0 &&
                            usable_line_kind(probe_descriptor(line->fd));
        if (!usable) {
            if (line->owned && line->fd >= 0) ::close(line->fd);
            lines_.erase(port);
            return 0;
        }
        line->kind = S_ISSOCK(info.st_mode) ? LineKind::socket
                     : ::isatty(line->fd)   ? LineKind::terminal
                                            : LineKind::device;
        line->telnet = setting.telnet;
        line->utf8 =
            caller_charset_from(lookup_ ? lookup_("TAMIX_CALLER_CHARSET") : std::nullopt) == CallerCharset::utf8;
        slot = std::move(line);
    }
    Line& line = *slot;
    if (line.initialised) return FOSSIL_SIGNATURE;
    if (const auto cleared = hupcl_cleared_.find(port); cleared != hupcl_cleared_.end()) {
        // Back from a program: the hang-up on close is the BBS's setting again.
        termios settings{};
        if (line.kind == LineKind::terminal && ::tcgetattr(line.fd, &settings) == 0) {
            settings.c_cflag |= HUPCL;
            ::tcsetattr(line.fd, TCSANOW, &settings);
        }
        hupcl_cleared_.erase(cleared);
    }

    line.saved_flags = ::fcntl(line.fd, F_GETFL);
    if (line.saved_flags < 0 || ::fcntl(line.fd, F_SETFL, line.saved_flags | O_NONBLOCK) != 0) return 0;
    if (line.kind == LineKind::terminal) {
        if (::tcgetattr(line.fd, &line.saved_termios) != 0) {
            ::fcntl(line.fd, F_SETFL, line.saved_flags);
            return 0;
        }
        line.termios_saved = true;
        // Raw 8-bit line: no echo, no line editing, no translation, no flow
        // control characters; speed, CLOCAL and hardware flow as the BBS set them.
        termios raw = line.saved_termios;
        ::cfmakeraw(&raw);
        raw.c_cflag |= CREAD;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(line.fd, TCSANOW, &raw) != 0) {
            restore_line(line);
            return 0;
        }
        int bits = 0;
        line.modem_lines = ::ioctl(line.fd, TIOCMGET, &bits) == 0;
    }
    line.initialised = true;
    line.hung_up = false;
    line.carrier_line = true;
    discard_output(line);
    line.rx_start = line.rx_end = 0;
    line.queued = 0;
    line.progress_ms = monotonic_ms();
    line.charset_state = CallerCharsetState{};
    if (line.telnet) {
        if (!line.telnet_started) {
            telnet_start(line.telnet_state);  // the offers go out with the first write
            line.telnet_started = true;
        } else {
            // Back after an external program: the options stand, reading starts afresh.
            line.telnet_state.phase = TelnetPhase::data;
            line.telnet_state.after_cr = false;
            line.telnet_state.cr_unfinished = false;
        }
    }
    look_at_line(line);
    if (line.telnet) push_output(line);
    return FOSSIL_SIGNATURE;
}

void PosixFossilDriver::release_for_program(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return;
    // A serial port with HUPCL that nothing else holds open drops DTR when
    // it is closed, and the modem hangs up the caller. That close is made
    // without HUPCL; the program run meanwhile opens the line itself.
    if (line->owned && line->kind == LineKind::terminal && line->termios_saved &&
        (line->saved_termios.c_cflag & HUPCL) != 0) {
        line->saved_termios.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        hupcl_cleared_[port] = true;
    }
    deinitialise(port);
}

bool PosixFossilDriver::released_line_hung_up(std::uint16_t port) {
    const auto it = lines_.find(port);
    if (it == lines_.end() || it->second->initialised || it->second->owned) return false;
    // Looked at without reading: what the caller sent is the program's.
    pollfd p{it->second->fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

void PosixFossilDriver::deinitialise(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return;
    // What was queued still goes to the caller, as long as the line takes it.
    long long stalled_since = monotonic_ms();
    while (line->output_waiting() && !line->hung_up) {
        const std::size_t before = line->tx_count();
        push_output(*line);
        if (!line->output_waiting()) break;
        if (line->tx_count() < before) stalled_since = monotonic_ms();
        if (monotonic_ms() - stalled_since >= RELEASE_STALL_MS) break;
        if (pending_termination_signal() != 0) break;
        pollfd p{line->fd, POLLOUT, 0};
        ::poll(&p, 1, WAIT_SLICE_MS);
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) mark_hung_up(*line);
    }
    restore_line(*line);
    discard_output(*line);
    line->rx_start = line->rx_end = 0;
    line->initialised = false;
    if (line->owned) {
        // A line opened by name is closed, so that a program run meanwhile
        // can open it itself; the next initialise opens it afresh. A
        // descriptor handed over stays open with the settings it came with.
        ::close(line->fd);
        if (last_line_ == line) last_line_ = nullptr;
        lines_.erase(port);
    }
}

namespace {

// Makes room for `needed` bytes at the end of the transmit buffer: writes
// what the line takes, waits on the line while that leaves too little, and
// moves the unsent rest to the front. False when the line is lost or a
// termination signal arrives meanwhile, or (unless `until_room`) after one
// wait without room.
bool make_room(Line& line, bool until_room, std::size_t needed = 1) {
    push_output(line);
    while (PosixFossilDriver::TRANSMIT_BUFFER - line.tx_count() < needed && !line.hung_up) {
        if (pending_termination_signal() != 0) return false;
        pollfd p{line.fd, POLLOUT, 0};
        if (line.kind == LineKind::socket) p.events |= POLLRDHUP;
        ::poll(&p, 1, WAIT_SLICE_MS);
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) look_at_line(line);
        push_output(line);
        if (!until_room && PosixFossilDriver::TRANSMIT_BUFFER - line.tx_count() < needed) return false;
    }
    if (line.hung_up) return false;
    if (PosixFossilDriver::TRANSMIT_BUFFER - line.tx_end < needed) compact_output(line);
    return true;
}

// The door's bytes through the line's translators into the transmit
// buffer, a piece at a time with room for the most a piece can grow to.
// Returns how many were taken: fewer when make_room gives up (see there).
std::size_t queue_translated(Line& line, const std::uint8_t* data, std::size_t n, bool until_room) {
    std::size_t taken = 0;
    while (taken < n && !line.hung_up) {
        const std::size_t k = std::min(n - taken, LINE_ENCODE_PIECE);
        const std::size_t worst = line_encode_room(line.codecs(), k);
        if (PosixFossilDriver::TRANSMIT_BUFFER - line.tx_end < worst && !make_room(line, until_room, worst)) break;
        line.tx_end +=
            line_encode(line.codecs(), line.telnet_state, line.charset_state, data + taken, k, line.tx + line.tx_end);
        taken += k;
        line.queue_empty = false;
        push_if_half_full(line);
    }
    return taken;
}

}  // namespace

void PosixFossilDriver::transmit_with_wait(std::uint16_t port, std::uint8_t ch) {
    Line* line = initialised_line(port);
    if (line == nullptr || line->hung_up) return;
    note_output_waiting(*line);
    if (line->telnet || line->utf8) {
        queue_translated(*line, &ch, 1, true);
        return;
    }
    if (line->tx_end == TRANSMIT_BUFFER && !make_room(*line, true)) return;
    line->tx[line->tx_end++] = ch;
    line->queue_empty = false;
    push_if_half_full(*line);
}

std::size_t PosixFossilDriver::transmit_block(std::uint16_t port, std::string_view bytes) {
    Line* line = initialised_line(port);
    if (line == nullptr) return 0;
    if (!bytes.empty()) note_output_waiting(*line);
    if (line->telnet || line->utf8)
        return queue_translated(*line, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false);
    std::size_t taken = 0;
    while (taken < bytes.size() && !line->hung_up) {
        if (line->tx_end == TRANSMIT_BUFFER && !make_room(*line, false)) break;
        const std::size_t n = std::min(TRANSMIT_BUFFER - line->tx_end, bytes.size() - taken);
        std::memcpy(line->tx + line->tx_end, bytes.data() + taken, n);
        line->tx_end += n;
        taken += n;
        line->queue_empty = false;
        push_if_half_full(*line);
    }
    return taken;
}

std::uint8_t PosixFossilDriver::receive_with_wait(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return 0;
    while (line->rx_count() == 0) {
        // A lost line delivers nothing more: answer 0 instead of waiting for ever.
        if (line->hung_up) return 0;
        wait_on_line(*line, LINE_INPUT, monotonic_ms() + WAIT_SLICE_MS);
    }
    const std::uint8_t byte = line->rx[line->rx_start++];
    // The buffer taken to its end: the next status reads the line again at
    // once, so keys in bulk do not wait for the clock to advance.
    if (line->rx_count() == 0) line->looked_at = -1;
    return byte;
}

std::size_t PosixFossilDriver::peek_block(std::uint16_t port, std::uint8_t* out, std::size_t max) {
    const Line* line = initialised_line(port);
    if (line == nullptr) return 0;
    const std::size_t n = std::min(max, line->rx_count());
    std::memcpy(out, line->rx + line->rx_start, n);
    return n;
}

std::span<const std::uint8_t> PosixFossilDriver::received(std::uint16_t port) {
    const Line* line = initialised_line(port);
    if (line == nullptr) return {};
    return {line->rx + line->rx_start, line->rx_count()};
}

void PosixFossilDriver::take_received(std::uint16_t port, std::size_t count) {
    Line* line = initialised_line(port);
    if (line == nullptr) return;
    line->rx_start += std::min(count, line->rx_count());
    // As after the last byte taken one at a time: the next status reads the
    // line again at once.
    if (count > 0 && line->rx_count() == 0) line->looked_at = -1;
}

bool PosixFossilDriver::flush_output(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr || line->hung_up) return false;
    if (line->output_waiting()) push_output(*line);
    return line->output_waiting();
}

std::size_t PosixFossilDriver::read_block(std::uint16_t port, std::uint8_t* out, std::size_t max) {
    Line* line = initialised_line(port);
    if (line == nullptr) return 0;
    const std::size_t n = std::min(max, line->rx_count());
    std::memcpy(out, line->rx + line->rx_start, n);
    line->rx_start += n;
    // As after the last byte taken one at a time: the next status reads the
    // line again at once.
    if (n > 0 && line->rx_count() == 0) line->looked_at = -1;
    return n;
}

std::uint16_t PosixFossilDriver::status(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return FOSSIL_ALWAYS_SET;
    look_if_due(*line);
    std::uint16_t word = FOSSIL_ALWAYS_SET;
    if (line->carrier()) word |= FOSSIL_CARRIER_DETECT;
    if (line->rx_count() > 0) word |= FOSSIL_DATA_READY;
    if (TRANSMIT_BUFFER - line->tx_count() >= line_encode_room(line->codecs(), 1)) word |= FOSSIL_TRANSMIT_ROOM;
    if (line->drained()) word |= FOSSIL_TRANSMIT_EMPTY;
    return word;
}

// The line is read once per coarse clock step by the status and the poll
// that follows every write; a send queues its bytes on what that look found
// (and the write itself notices a line that is gone).
bool PosixFossilDriver::carrier_for_send(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return false;
    if (line->looked_at < 0) look_if_due(*line);  // not looked at yet, or a look asked for
    return line->carrier();
}

void PosixFossilDriver::set_dtr(std::uint16_t port, bool raised) {
    Line* line = initialised_line(port);
    if (line == nullptr) return;
    if (!raised) drain_before_hang_up(*line);
    if (line->modem_lines) {
        const int bits = TIOCM_DTR;
        ::ioctl(line->fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
        line->looked_at = -1;
        return;
    }
    if (raised) return;  // a line without modem lines cannot call back
    // Lowering DTR hangs up: a socket is shut down, so the caller sees the
    // end of the connection; a pty or other device counts as hung up from now on.
    if (line->kind == LineKind::socket) ::shutdown(line->fd, SHUT_RDWR);
    mark_hung_up(*line);
}

void PosixFossilDriver::purge_output(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return;
    if ((line->telnet || line->utf8) && line->kind != LineKind::terminal && line->tx_count() > 0) {
        // The unit the line has begun goes out whole; the rest is dropped.
        // (A terminal's own queue is flushed below, cutting where it may.)
        follow_written(*line);
        line->tx_end =
            line->tx_start + unit_rest(line->unit_at, line->codecs(), line->tx + line->tx_start, line->tx_count());
        if (line->tx_count() == 0) discard_output(*line);
    } else {
        discard_output(*line);
    }
    if (line->kind == LineKind::terminal) ::tcflush(line->fd, TCOFLUSH);
    line->looked_at = -1;
}

void PosixFossilDriver::set_break(std::uint16_t port, bool on) {
    Line* line = initialised_line(port);
    if (line == nullptr || line->kind != LineKind::terminal) return;
    ::ioctl(line->fd, on ? TIOCSBRK : TIOCCBRK);
}

bool PosixFossilDriver::wait_for_line_event(std::uint16_t port, unsigned events, int timeout_ms) {
    const long long deadline = monotonic_ms() + std::max(timeout_ms, 0);
    Line* line = initialised_line(port);
    if (line == nullptr) {
        // No line to wait on: the time-out passes.
        if (timeout_ms > 0) {
            const timespec pause{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
        return false;
    }
    return wait_on_line(*line, events, deadline);
}

long long PosixFossilDriver::output_stalled_ms(std::uint16_t port) {
    Line* line = initialised_line(port);
    if (line == nullptr) return 0;
    // Every caller reads the status first: the line is not looked at again
    // unless no look has been taken yet or one is asked for.
    if (line->looked_at < 0) look_if_due(*line);
    if (line->hung_up || line->drained()) return 0;
    // The last look read the coarse clock (the same clock as monotonic_ms,
    // a few ms behind at most): the poll asks this after every write, and
    // the limits it is held against are seconds.
    return std::max(line->looked_at / 1000000 - line->progress_ms, 0LL);
}

int PosixFossilDriver::line_descriptor(std::uint16_t port) const {
    const auto it = lines_.find(port);
    if (it == lines_.end() || !it->second->initialised) return -1;
    return it->second->fd;
}

}  // namespace tamix::platform
