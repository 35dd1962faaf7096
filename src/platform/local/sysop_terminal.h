// The sysop's terminal: the local screen memory drawn with curses on the
// terminal the door was started from (or one the settings name), and the raw
// keys typed there. Whether there is one is decided in local_screen.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/code_page_437.h"
#include "platform/local/keyboard.h"
#include "platform/local/screen_memory.h"

namespace tamix::platform {

struct Platform;

class SysopTerminal final : public RawKeySource {
public:
    // Room for the terminal's modes, kept as bytes so that this header
    // needs no system header.
    static constexpr std::size_t SAVED_MODES_BYTES = 128;

    SysopTerminal() = default;
    SysopTerminal(const SysopTerminal&) = delete;
    SysopTerminal& operator=(const SysopTerminal&) = delete;
    // Leaves the terminal as it found it if sysop_terminal_close was missed.
    ~SysopTerminal() override;

    // Drawn on with curses (started with the first frame or the first
    // thing that needs it).
    bool active() const { return screen_ != nullptr || pending_; }
    // Not drawn on (curses cannot drive it), but its keys are read with the
    // built-in sequences.
    bool reads_keys_only() const { return keys_only_; }
    bool suspended() const { return suspended_; }

    // RawKeySource: a curses key code (keypad on) or -1; never blocks
    // longer than it takes the rest of a key sequence to arrive.
    int read_raw_key() override;
    int descriptor() const override { return active() || (keys_only_ && !keys_lost_) ? in_fd_ : -1; }
    const char* key_name(int code) override;
    void look_now() override { look_now_ = true; }

    void beep();
    // When the last frame was drawn (coarse monotonic ms).
    long long last_frame_ms() const { return last_frame_ms_; }

private:
    friend bool sysop_terminal_open(SysopTerminal&, int, int, bool);
    friend bool sysop_terminal_open_keys(SysopTerminal&, int);
    friend void sysop_terminal_draw(SysopTerminal&, const ScreenMemory&, int, int);
    friend void sysop_terminal_suspend(SysopTerminal&);
    friend void sysop_terminal_resume(SysopTerminal&);
    friend void sysop_terminal_close(SysopTerminal&);
    friend void sysop_terminal_size(SysopTerminal&, int&, int&);
    friend void sysop_terminal_notice(SysopTerminal&, const std::string&, const std::string&);
    friend void draw_frame(Platform&);

    // Starts curses on the descriptors sysop_terminal_open took, if not yet;
    // false when it cannot (the terminal is then no longer active).
    bool start_curses();

    void* screen_ = nullptr;   // the curses SCREEN
    void* in_file_ = nullptr;  // FILE* handed to curses
    void* out_file_ = nullptr;
    void* out_stream_ = nullptr;  // the FILE* curses writes to (out_file_ or stdout)
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool pending_ = false;  // opened, curses not started yet
    std::string type_;      // TERM when opened
    bool owns_descriptors_ = false;
    bool suspended_ = false;
    bool colour_ = false;
    bool bright_colours_ = false;  // 16 colours: bright as its own colour
    bool shadow_valid_ = false;
    std::uint8_t shadow_[SCREEN_ROWS * SCREEN_ROW_BYTES] = {};
    int shadow_column_ = 0;
    int shadow_row_ = 0;
    long long last_frame_ms_ = 0;
    long long last_key_read_ms_ = 0;  // when curses was last asked for a key
    long long last_look_ms_ = -1;     // when the descriptor was last looked at
    bool look_now_ = false;           // a wait saw the descriptor readable
    bool may_hold_keys_ = false;      // curses returned a key and may have more

    // Keys only: the bytes typed, the terminal's modes to give back, and
    // whether the terminal has gone (hung up, closed).
    int read_typed_key();
    void take_typed_bytes(int wait_ms);
    bool keys_only_ = false;
    bool keys_lost_ = false;
    VtKeyDecoder decoder_;
    unsigned char saved_modes_[SAVED_MODES_BYTES] = {};  // the terminal's own modes (a termios)
};

// Starts curses on the two descriptors (the same device for both is
// normal). Fails quietly, leaving the terminal untouched, when curses cannot
// drive it: TERM unset, unknown, dumb, or without cursor addressing.
// owns_descriptors: the descriptors are closed by sysop_terminal_close.
bool sysop_terminal_open(SysopTerminal& terminal, int in_fd, int out_fd, bool owns_descriptors);

// Whether curses can draw on a terminal of the type TERM names: terminfo
// knows it and it has cursor addressing. Otherwise the door shows its screen
// as plain text (and reads the keys with sysop_terminal_open_keys).
bool sysop_terminal_type_drivable();

// For a terminal curses cannot drive (TERM unset, unknown or dumb) that the
// sysop still sits at: nothing is drawn there, but the keys typed there are
// read with the built-in xterm and VT sequences. The terminal takes keys one
// at a time without echo until sysop_terminal_close, and is handed back in
// its own modes around an external program. False when in_fd is no terminal.
bool sysop_terminal_open_keys(SysopTerminal& terminal, int in_fd);

// Draws the cells and the cursor that changed since the last draw; nothing
// when the terminal is not active or suspended.
void sysop_terminal_draw(SysopTerminal& terminal, const ScreenMemory& screen, int cursor_column, int cursor_row);

// The terminal's rows and columns as curses knows them (a resize is seen
// once a key read has passed it); 0 and 0 while it is not active.
void sysop_terminal_size(SysopTerminal& terminal, int& rows, int& columns);

// Clears the terminal and shows two lines at its top, cut to its width,
// instead of the screen; the next draw draws the whole screen again.
void sysop_terminal_notice(SysopTerminal& terminal, const std::string& first, const std::string& second);

// The sysop's terminal is drawn at most this often while output runs.
inline constexpr int SYSOP_FRAME_MS = 33;

// Before every blocking wait: the console's held-back text written out and
// the sysop's terminal brought up to date at once. Cheap when nothing
// changed.
void sysop_terminal_refresh(Platform& platform);
// At every poll: the watchers served (platform/local/watch_publisher.h) and, when a
// frame is due (SYSOP_FRAME_MS since the last), the sysop's terminal brought
// up to date; held-back text for standard output stays held until the next
// wait.
void sysop_terminal_draw_changes(Platform& platform);

// Around an external program: the terminal handed back in cooked mode with
// its own screen, and taken again with everything redrawn.
void sysop_terminal_suspend(SysopTerminal& terminal);
void sysop_terminal_resume(SysopTerminal& terminal);
void sysop_terminal_suspend(Platform& platform);
void sysop_terminal_resume(Platform& platform);

// Ends curses and restores the terminal; safe to call more than once. What
// the door last showed stays readable afterwards, as on a PC screen: its
// rows down to the last one with text are written as plain lines once the
// terminal's own screen is back. The Platform form draws the latest screen
// first.
void sysop_terminal_close(SysopTerminal& terminal);
void sysop_terminal_close(Platform& platform);

// The raw key reading of the keyboard: a curses key code or -1 when none
// waits (or there is no terminal), and the descriptor to wait on (-1: none).
int sysop_terminal_read_raw_key(Platform& platform);
int sysop_terminal_descriptor(const Platform& platform);

}  // namespace tamix::platform
