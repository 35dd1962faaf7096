#include "platform/local/sysop_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/code_page_437.h"
#include "platform/local/console.h"
#include "platform/local/watch_publisher.h"
#include "platform/platform.h"

// Last: curses defines macros named like ordinary words.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace tamix::platform {

namespace {

// PC colour number to curses colour.
constexpr short CURSES_COLOUR[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Turns off the terminal's output flow control (IXON), so that Ctrl-S and
// Ctrl-Q arrive as keys.
void pass_flow_control_keys(int fd) {
    termios modes{};
    if (tcgetattr(fd, &modes) != 0 || (modes.c_iflag & IXON) == 0) return;
    modes.c_iflag &= static_cast<tcflag_t>(~IXON);
    tcsetattr(fd, TCSANOW, &modes);
}

// Curses renders the wide characters only in a UTF-8 (or other multibyte)
// character set; a door started with the plain C locale gets UTF-8.
void choose_character_set() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) return;
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

// True when terminfo describes TERM well enough to draw a screen on it.
bool terminal_drivable(int out_fd) {
    const char* type = std::getenv("TERM");
    if (type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0) return false;
    int error = 0;
    if (setupterm(type, out_fd, &error) != OK) return false;
    char* address = tigetstr("cup");
    const bool usable = address != nullptr && address != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    return usable;
}

void put_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool blank_cell(std::uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; }

// The rows of a screen down to the last one with text, blanks at their ends
// left out, as UTF-8 lines.
std::string screen_as_lines(const std::uint8_t* cells) {
    int last_row = -1;
    int row_end[SCREEN_ROWS] = {};
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int column = SCREEN_COLUMNS; column > 0; --column)
            if (!blank_cell(cells[row * SCREEN_ROW_BYTES + (column - 1) * 2])) {
                row_end[row] = column;
                last_row = row;
                break;
            }
    }
    std::string text;
    for (int row = 0; row <= last_row; ++row) {
        for (int column = 0; column < row_end[row]; ++column)
            put_utf8(text, cp437_to_unicode(cells[row * SCREEN_ROW_BYTES + column * 2]));
        text += '\n';  // the terminal is back in its own (cooked) mode
    }
    return text;
}

// Keys one at a time, unechoed, Enter as CR, as curses sets a terminal in
// cbreak, noecho and nonl, and Ctrl-S and Ctrl-Q as keys; Ctrl-C still
// interrupts and output is untouched.
bool take_keys_raw(int fd, const unsigned char* saved_bytes) {
    termios modes{};
    std::memcpy(&modes, saved_bytes, sizeof modes);
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &modes) == 0;
}

void restore_modes(int fd, const unsigned char* saved_bytes) {
    termios modes{};
    std::memcpy(&modes, saved_bytes, sizeof modes);
    tcsetattr(fd, TCSANOW, &modes);
}

static_assert(sizeof(termios) <= SysopTerminal::SAVED_MODES_BYTES);

// Closes descriptors the terminal was given to own (one, or two).
void close_owned(int in_fd, int out_fd) {
    close(in_fd);
    if (out_fd != in_fd) close(out_fd);
}

short pair_for(std::uint8_t attr, bool bright_colours) {
    const int fg = bright_colours ? (attr & 0x0F) : (attr & 0x07);
    const int bg = (attr >> 4) & 0x07;
    // Pair 0 is light grey on black (set as the default colours).
    return static_cast<short>(bg * (bright_colours ? 16 : 8) + (fg ^ 7));
}

}  // namespace

SysopTerminal::~SysopTerminal() { sysop_terminal_close(*this); }

bool sysop_terminal_type_drivable() { return terminal_drivable(STDOUT_FILENO); }

bool sysop_terminal_open(SysopTerminal& terminal, int in_fd, int out_fd, bool owns_descriptors) {
    if (terminal.active()) return true;
    const auto give_up = [&] {
        if (owns_descriptors) close_owned(in_fd, out_fd);
        return false;
    };
    if (isatty(in_fd) != 1 || isatty(out_fd) != 1 || !terminal_drivable(out_fd)) return give_up();
    // Curses itself starts with the first frame (or the first key or other
    // call that needs it): its start costs about a millisecond, which would
    // otherwise come before the caller's first text. The keys are taken as
    // curses will take them from the start.
    termios saved{};
    if (tcgetattr(in_fd, &saved) != 0) return give_up();
    std::memcpy(terminal.saved_modes_, &saved, sizeof saved);
    take_keys_raw(in_fd, terminal.saved_modes_);
    terminal.type_ = std::getenv("TERM");  // the type terminfo was asked about
    terminal.pending_ = true;
    terminal.in_fd_ = in_fd;
    terminal.out_fd_ = out_fd;
    terminal.owns_descriptors_ = owns_descriptors;
    terminal.suspended_ = false;
    terminal.shadow_valid_ = false;
    // The door's start-up counts as output: its first frame is drawn at the
    // first wait (or once a frame is due), not ahead of the caller's text.
    terminal.last_frame_ms_ = monotonic_coarse_ms();
    return true;
}

bool SysopTerminal::start_curses() {
    if (!pending_) return screen_ != nullptr;
    pending_ = false;
    const int in_fd = in_fd_;
    const int out_fd = out_fd_;
    const bool owns_descriptors = owns_descriptors_;
    choose_character_set();
    // Curses keeps the modes it finds as the terminal's own, to give back at
    // its end: those the door found.
    restore_modes(in_fd, saved_modes_);

    // Curses reads and writes through stdio streams; those made here are
    // closed with the terminal, standard input and output are left open.
    const bool private_in = owns_descriptors || in_fd != STDIN_FILENO;
    const bool private_out = owns_descriptors || out_fd != STDOUT_FILENO;
    const int read_fd = !private_in ? in_fd : owns_descriptors ? in_fd : fcntl(in_fd, F_DUPFD_CLOEXEC, 0);
    const int write_fd = !private_out                          ? out_fd
                         : owns_descriptors && out_fd != in_fd ? out_fd
                                                               : fcntl(out_fd, F_DUPFD_CLOEXEC, 0);
    FILE* in = !private_in ? stdin : read_fd >= 0 ? fdopen(read_fd, "r") : nullptr;
    FILE* out = !private_out ? stdout : write_fd >= 0 ? fdopen(write_fd, "w") : nullptr;
    auto give_up = [&] {
        if (private_in) {
            if (in != nullptr)
                std::fclose(in);
            else if (read_fd >= 0)
                close(read_fd);
        }
        if (private_out) {
            if (out != nullptr)
                std::fclose(out);
            else if (write_fd >= 0)
                close(write_fd);
        }
        in_fd_ = -1;
        out_fd_ = -1;
        return false;
    };
    if (in == nullptr || out == nullptr) return give_up();
    SCREEN* screen = newterm(type_.c_str(), out, in);
    if (screen == nullptr) return give_up();
    set_term(screen);
    screen_ = screen;
    in_file_ = private_in ? in : nullptr;
    out_file_ = private_out ? out : nullptr;
    out_stream_ = out;

    cbreak();
    noecho();
    nonl();
    // Ctrl-S and Ctrl-Q are the sysop's keys to the door, not the terminal's
    // flow control: with it, a Ctrl-S typed by mistake froze the screen and,
    // once its buffer filled, the door and its caller with it. curses keeps
    // the changed modes as its own for every resume.
    pass_flow_control_keys(in_fd);
    def_prog_mode();
    // A frame is drawn to its end without looking for typed keys (curses
    // would poll the keyboard every few rows and give up the frame when a
    // key waits); the keys are read after the frame all the same.
    typeahead(-1);
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    curs_set(1);

    colour_ = false;
    bright_colours_ = false;
    if (has_colors() && start_color() == OK && COLOR_PAIRS >= 64) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        bright_colours_ = COLORS >= 16 && COLOR_PAIRS >= 128;
        const int fg_count = bright_colours_ ? 16 : 8;
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < fg_count; ++fg) {
                const short pair = static_cast<short>(bg * fg_count + (fg ^ 7));
                if (pair == 0) continue;
                const short fg_colour = static_cast<short>(CURSES_COLOUR[fg & 7] + (fg >= 8 ? 8 : 0));
                init_pair(pair, fg_colour, CURSES_COLOUR[bg]);
            }
        }
        colour_ = true;
    }
    erase();
    return true;
}

bool sysop_terminal_open_keys(SysopTerminal& terminal, int in_fd) {
    if (terminal.active() || terminal.keys_only_) return true;
    termios saved{};
    if (isatty(in_fd) != 1 || tcgetattr(in_fd, &saved) != 0) return false;
    std::memcpy(terminal.saved_modes_, &saved, sizeof saved);
    if (!take_keys_raw(in_fd, terminal.saved_modes_)) return false;
    terminal.keys_only_ = true;
    terminal.keys_lost_ = false;
    terminal.suspended_ = false;
    terminal.in_fd_ = in_fd;
    terminal.decoder_ = VtKeyDecoder{};
    return true;
}

void SysopTerminal::take_typed_bytes(int wait_ms) {
    if (keys_lost_ || decoder_.room() == 0) return;
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return;
    std::uint8_t bytes[VtKeyDecoder::BUFFER];
    const ssize_t n = ::read(in_fd_, bytes, decoder_.room());
    if (n > 0) {
        decoder_.feed(bytes, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The terminal hung up: no more keys, and nothing to wait on.
        keys_lost_ = true;
    }
}

int SysopTerminal::read_typed_key() {
    if (suspended_) return -1;
    int code = decoder_.next(false);
    if (code != -1) return code;
    // As with curses: one look at the terminal per step of the coarse
    // clock, unless a wait saw it readable.
    const long long now = monotonic_coarse_ms();
    if (!look_now_ && now == last_look_ms_) return -1;
    look_now_ = false;
    last_look_ms_ = now;
    take_typed_bytes(0);
    code = decoder_.next(false);
    if (code != -1 || !decoder_.holding()) return code;
    // The start of a sequence: its rest comes at once, or it was not one.
    take_typed_bytes(TerminalKeyboard::ALT_PREFIX_MS);
    code = decoder_.next(false);
    return code != -1 ? code : decoder_.next(true);
}

void sysop_terminal_draw(SysopTerminal& terminal, const ScreenMemory& screen, int cursor_column, int cursor_row) {
    if (!terminal.active() || terminal.suspended_ || !terminal.start_curses()) return;
    set_term(static_cast<SCREEN*>(terminal.screen_));
    bool changed =
        !terminal.shadow_valid_ || cursor_column != terminal.shadow_column_ || cursor_row != terminal.shadow_row_;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const std::uint8_t* now = screen.row(row);
        std::uint8_t* was = terminal.shadow_ + row * SCREEN_ROW_BYTES;
        if (terminal.shadow_valid_ && (screen.dirty_rows & (1u << row)) == 0) continue;
        if (terminal.shadow_valid_ && std::memcmp(now, was, SCREEN_ROW_BYTES) == 0) continue;
        changed = true;
        for (int column = 0; column < SCREEN_COLUMNS; ++column) {
            const std::uint8_t ch = now[2 * column];
            const std::uint8_t attr = now[2 * column + 1];
            if (terminal.shadow_valid_ && was[2 * column] == ch && was[2 * column + 1] == attr) continue;
            attr_t look = A_NORMAL;
            short pair = 0;
            if (terminal.colour_) {
                pair = pair_for(attr, terminal.bright_colours_);
                if (!terminal.bright_colours_ && (attr & 0x08) != 0) look |= A_BOLD;
            } else {
                if ((attr & 0x70) != 0 && (attr & 0x07) == 0) look |= A_REVERSE;
                if ((attr & 0x08) != 0) look |= A_BOLD;
            }
            if ((attr & 0x80) != 0) look |= A_BLINK;
            const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
            cchar_t cell;
            setcchar(&cell, text, look, pair, nullptr);
            mvwadd_wch(stdscr, row, column, &cell);
        }
        std::memcpy(was, now, SCREEN_ROW_BYTES);
    }
    if (!changed) return;
    terminal.shadow_valid_ = true;
    terminal.shadow_column_ = cursor_column;
    terminal.shadow_row_ = cursor_row;
    wmove(stdscr, cursor_row - 1, cursor_column - 1);
    wnoutrefresh(stdscr);
    doupdate();
}

// Draws the latest screen on the sysop's terminal now.
void draw_frame(Platform& platform) {
    SysopTerminal& terminal = *platform.sysop_terminal;
    sysop_terminal_draw(terminal, platform.console->screen(), platform.console->screen_column(),
                        platform.console->screen_row());
    terminal.last_frame_ms_ = monotonic_coarse_ms();
    if (platform.screen != nullptr) platform.screen->dirty_rows = 0;
}

void sysop_terminal_draw_changes(Platform& platform) {
    screen_watch_serve(platform);
    if (platform.sysop_terminal == nullptr || !platform.sysop_terminal->active() || platform.console == nullptr) return;
    // Paced: a frame at most every SYSOP_FRAME_MS while output runs; the
    // wait that follows draws the rest at once.
    if (monotonic_coarse_ms() - platform.sysop_terminal->last_frame_ms() < SYSOP_FRAME_MS) return;
    draw_frame(platform);
}

void sysop_terminal_refresh(Platform& platform) {
    if (platform.console != nullptr) platform.console->flush();
    screen_watch_serve(platform);
    if (platform.sysop_terminal != nullptr && platform.sysop_terminal->active() && platform.console != nullptr)
        draw_frame(platform);
}

void sysop_terminal_suspend(SysopTerminal& terminal) {
    if (terminal.keys_only_ && !terminal.suspended_) {
        restore_modes(terminal.in_fd_, terminal.saved_modes_);
        terminal.suspended_ = true;
        return;
    }
    if (!terminal.active() || terminal.suspended_ || !terminal.start_curses()) return;
    set_term(static_cast<SCREEN*>(terminal.screen_));
    endwin();
    terminal.suspended_ = true;
}

void sysop_terminal_resume(SysopTerminal& terminal) {
    if (terminal.keys_only_ && terminal.suspended_) {
        // The program may have changed the modes: ours are set afresh from
        // those the door found.
        take_keys_raw(terminal.in_fd_, terminal.saved_modes_);
        terminal.suspended_ = false;
        return;
    }
    if (!terminal.active() || !terminal.suspended_ || !terminal.start_curses()) return;
    set_term(static_cast<SCREEN*>(terminal.screen_));
    reset_prog_mode();
    terminal.suspended_ = false;
    // The other program drew over everything: draw it all again.
    terminal.shadow_valid_ = false;
    clearok(curscr, TRUE);
}

// (curses' term.h takes the names "columns" and "lines" for itself.)
void sysop_terminal_size(SysopTerminal& terminal, int& height, int& width) {
    height = 0;
    width = 0;
    if (!terminal.active() || !terminal.start_curses()) return;
    set_term(static_cast<SCREEN*>(terminal.screen_));
    getmaxyx(stdscr, height, width);
}

void sysop_terminal_notice(SysopTerminal& terminal, const std::string& first, const std::string& second) {
    if (!terminal.active() || terminal.suspended_ || !terminal.start_curses()) return;
    set_term(static_cast<SCREEN*>(terminal.screen_));
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    wattrset(stdscr, A_NORMAL);
    werase(stdscr);
    if (height > 0) mvwaddnstr(stdscr, 0, 0, first.c_str(), width);
    if (height > 1) mvwaddnstr(stdscr, 1, 0, second.c_str(), width);
    wmove(stdscr, height > 2 ? 2 : 0, 0);
    wnoutrefresh(stdscr);
    doupdate();
    terminal.shadow_valid_ = false;
}

void sysop_terminal_close(SysopTerminal& terminal) {
    if (terminal.keys_only_) {
        restore_modes(terminal.in_fd_, terminal.saved_modes_);
        terminal.keys_only_ = false;
        terminal.suspended_ = false;
        terminal.in_fd_ = -1;
        return;
    }
    if (terminal.pending_) {
        // Curses never started: only the key modes are given back.
        terminal.pending_ = false;
        restore_modes(terminal.in_fd_, terminal.saved_modes_);
        if (terminal.owns_descriptors_) close_owned(terminal.in_fd_, terminal.out_fd_);
        terminal.in_fd_ = -1;
        terminal.out_fd_ = -1;
        return;
    }
    if (!terminal.active()) return;
    auto* screen = static_cast<SCREEN*>(terminal.screen_);
    set_term(screen);
    if (!terminal.suspended_) {
        endwin();
        if (terminal.shadow_valid_) {
            auto* out = static_cast<FILE*>(terminal.out_stream_);
            const std::string final_text = screen_as_lines(terminal.shadow_);
            std::fwrite(final_text.data(), 1, final_text.size(), out);
            std::fflush(out);
        }
    }
    delscreen(screen);
    if (terminal.in_file_ != nullptr) std::fclose(static_cast<FILE*>(terminal.in_file_));
    if (terminal.out_file_ != nullptr) std::fclose(static_cast<FILE*>(terminal.out_file_));
    terminal.screen_ = nullptr;
    terminal.in_file_ = nullptr;
    terminal.out_file_ = nullptr;
    terminal.out_stream_ = nullptr;
    terminal.in_fd_ = -1;
    terminal.out_fd_ = -1;
    terminal.suspended_ = false;
    terminal.shadow_valid_ = false;
}

int SysopTerminal::read_raw_key() {
    if (keys_only_) return read_typed_key();
    if (!active() || suspended_) return -1;
    // A curses read costs several system calls, and the poll asks after
    // every write: while curses holds nothing, one look at the descriptor
    // answers instead, at most once per step of the coarse clock unless a
    // wait saw it readable, and curses is asked at least once a frame (for
    // a resize, which arrives as a signal, not as input). Before curses has
    // started only a typed key starts it.
    const long long now = monotonic_coarse_ms();
    if (pending_ || (!may_hold_keys_ && now - last_key_read_ms_ < SYSOP_FRAME_MS)) {
        if (!look_now_ && now == last_look_ms_) return -1;
        look_now_ = false;
        last_look_ms_ = now;
        pollfd p{in_fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return -1;
    }
    look_now_ = false;
    last_key_read_ms_ = now;
    if (!start_curses()) return -1;
    set_term(static_cast<SCREEN*>(screen_));
    for (;;) {
        const int key = wgetch(stdscr);
        may_hold_keys_ = key != ERR;  // a key sequence may have left bytes with curses
        if (key == ERR) return -1;
        if (key != KEY_RESIZE) return key;
        // A resized terminal has lost what it showed.
        shadow_valid_ = false;
        clearok(curscr, TRUE);
    }
}

const char* SysopTerminal::key_name(int code) {
    if (keys_only_) return VtKeyDecoder::key_name(code);
    if (!active() || !start_curses()) return nullptr;
    set_term(static_cast<SCREEN*>(screen_));
    return keyname(code);
}

void SysopTerminal::beep() {
    if (!active() || suspended_ || !start_curses()) return;
    set_term(static_cast<SCREEN*>(screen_));
    ::beep();
}

void sysop_terminal_suspend(Platform& platform) {
    // The program starts on the screen as the door left it.
    sysop_terminal_refresh(platform);
    if (platform.sysop_terminal != nullptr) sysop_terminal_suspend(*platform.sysop_terminal);
}

void sysop_terminal_resume(Platform& platform) {
    if (platform.sysop_terminal == nullptr) return;
    sysop_terminal_resume(*platform.sysop_terminal);
    sysop_terminal_refresh(platform);
}

void sysop_terminal_close(Platform& platform) {
    sysop_terminal_refresh(platform);
    if (platform.sysop_terminal != nullptr) sysop_terminal_close(*platform.sysop_terminal);
}

int sysop_terminal_read_raw_key(Platform& platform) {
    return platform.sysop_terminal != nullptr ? platform.sysop_terminal->read_raw_key() : -1;
}

int sysop_terminal_descriptor(const Platform& platform) {
    return platform.sysop_terminal != nullptr ? platform.sysop_terminal->descriptor() : -1;
}

}  // namespace tamix::platform
