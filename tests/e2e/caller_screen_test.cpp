// The caller sees what the sysop sees: a scripted session writes through the
// door device to a real pty, a real terminal emulator on the other side is
// fed every byte that arrives, and its screen is compared cell by cell with
// the door's local screen (rows 1-23, characters and colours).

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "console/input_poll.h"
#include "door_process.h"
#include "platform/clock.h"
#include "platform/code_page_437.h"
#include "platform/line/fossil_driver.h"
#include "platform/local/keyboard.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "session/door_session.h"
#include "support/test_platform.h"
#include "terminal/door_device.h"
#include "terminal/screen_control.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"
#include "vterm_attribute.h"

namespace tamix {
namespace {

using namespace std::string_view_literals;

// The far side of the caller's line: everything that arrives is collected.
class LineReader {
public:
    // The callback and take_settled work on the same string, so both hold the mutex while they
    // touch it.
    explicit LineReader(int master) : master_(master) {
        reader_.start(master_, [this](const char* data, std::size_t n) {
            std::lock_guard lock(mutex_);
            received_.append(data, n);
        });
    }
    // Everything received so far, once nothing more has come for a moment.
    std::string take_settled() {
        std::string out;
        // Three empty looks in a row, 15 ms apart, count as settled; any arrival starts the count
        // again. This is a matter of time, so a pause of more than about 45 ms in the stream can
        // end the collection early.
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            // Taken after the sleep, so that the reader can append while this loop waits.
            std::lock_guard lock(mutex_);
            if (received_.empty()) {
                ++quiet;
            } else {
                out += received_;
                received_.clear();
                quiet = 0;
            }
        }
        return out;
    }

private:
    int master_;
    std::mutex mutex_;
    std::string received_;
    testing::FdReader reader_;  // last: stops before what it fills goes
};

// Text written to the session's output takes two ways: to the TestConsole, which is the local
// screen, and through the fossil driver and the pty to LineReader, whose bytes deliver() feeds to
// the emulator. The emulator and the console live through a whole test, so each step starts from
// the screen, cursor and colours the previous one left.
class CallerScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_path_ = ::ptsname(master_);
        // Collecting starts before the door opens its side of the pty, so nothing it sends has to
        // wait for a reader.
        reader_ = std::make_unique<LineReader>(master_);

        // This lookup answers the driver's questions for settings: the port is the pty's slave
        // side, the character set is named only for a UTF-8 caller, and everything else is unset.
        fossil_ = std::make_unique<platform::PosixFossilDriver>(
            [this](const std::string& name) -> std::optional<std::string> {
                if (name == "FOSSIL_PORT0") return slave_path_;
                if (name == "TAMIX_CALLER_CHARSET" && utf8_) return "utf-8";
                return std::nullopt;
            });
        session_ = std::make_unique<DoorSession>();
        console_ = std::make_unique<platform::TestConsole>(session_->terminal.console_attr);
        DoorSession& s = *session_;
        testing::attach_test_platform(s, {&clock_, console_.get(), fossil_.get(), &keyboard_, nullptr});
        init_input_poll(s);
        s.exitinfo.set(exitinfo::baud_rate, 38400);
        s.exitinfo.set(exitinfo::status_page, STATUS_PAGE_OFF);
        s.exitinfo.set(exitinfo::time_left, 60);
        fossil_set_port(s.serial, 0);
        fossil_init(s.serial, s.platform, s.output);
        // Without the line the emulator would stay blank and every later comparison would fail for
        // the wrong reason, so the test stops here.
        ASSERT_TRUE(fossil_carrier(s.serial, s.platform)) << "the pty line did not open";
        install_door_device(s);
        s.terminal.ansi_enabled = true;
        s.terminal.session_started = true;

        vt_ = vterm_new(25, 80);
        // Has to match the character set given to the driver above, or the emulator would decode
        // the bytes differently from how they were sent.
        vterm_set_utf8(vt_, utf8_ ? 1 : 0);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }

public:
    // Also runs when an assertion in SetUp has failed, so each part is checked for existence. The
    // port is shut first, and the reader goes before the descriptor it reads from is closed.
    void TearDown() override {
        if (session_) fossil_deinit(session_->serial, session_->platform);
        reader_.reset();
        if (vt_ != nullptr) vterm_free(vt_);
        if (master_ >= 0) ::close(master_);
    }

    // Public because the steps reach the fixture through a CallerScreenTest reference, which gives
    // a derived test class no access to protected members.
    DoorSession& session() { return *session_; }
    void write(std::string_view text) { platform::stream_write(session_->output, text); }
    void write_line(std::string_view text = {}) { platform::stream_write_line(session_->output, text); }

protected:
    // Hands everything the door sent to the emulator.
    void deliver() {
        // Drained means only that the door's side has nothing left to send; the bytes may still be
        // on their way through the pty, hence the wait for quiet that follows.
        fossil_wait_drained(session_->serial, session_->platform);
        const std::string bytes = reader_->take_settled();
        // Kept for the whole test, so that the checks at its end can look at the raw bytes of all
        // steps.
        sent_ += bytes;
        vterm_input_write(vt_, bytes.data(), bytes.size());
    }

    // Differences between the emulator's screen and the local screen, rows
    // 1-23: characters everywhere, the background everywhere, foreground,
    // bright and blink where a character is shown.
    std::string screen_differences() {
        std::ostringstream out;
        int shown = 0;
        for (int row = 1; row <= 23; ++row) {
            for (int column = 1; column <= 80; ++column) {
                // The emulator counts from 0 and takes the row first; the console counts from 1
                // and takes the column first.
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
                // A cell never written holds 0 in the emulator and may do so in the console; both
                // count as a space.
                const unsigned remote_char = cell.chars[0] == 0 ? ' ' : cell.chars[0];
                unsigned local_char = console_->char_at(column, row);
                if (local_char == 0) local_char = ' ';
                // The console keeps PC bytes while the emulator holds Unicode, for example 0xC9
                // against U+2554. Below 0x80 the two agree.
                if (utf8_ && local_char >= 0x80)
                    local_char = platform::cp437_to_unicode(static_cast<std::uint8_t>(local_char));
                const std::uint8_t remote_attr = testing::attribute_of(cell);
                const std::uint8_t local_attr = console_->attr_at(column, row);
                const bool blank = local_char == ' ';
                // 0x70 keeps only the background bits: a blank with 0x07 equals one with 0x0F,
                // since the difference can't be seen, but not one with 0x17.
                const std::uint8_t mask = blank ? 0x70 : 0xFF;
                if (remote_char != local_char || (remote_attr & mask) != (local_attr & mask)) {
                    // Only the first 12 cells are written out, but counting goes on, so the
                    // closing line gives the full number.
                    if (++shown <= 12) {
                        out << "row " << row << " column " << column << ": caller " << std::hex << remote_char
                            << " attr " << int(remote_attr) << ", local " << local_char << " attr " << int(local_attr)
                            << std::dec << "\n";
                    }
                }
            }
        }
        if (shown > 12) out << "... " << shown << " cells differ\n";
        return out.str();
    }

    // The local screen's rows 1-23 as text, rows separated by "|".
    std::string local_text() {
        std::string text;
        for (int row = 1; row <= 23; ++row) text += console_->row_text(row) + "|";
        return text;
    }

    // The text is looked for on the local screen only; the comparison before it already covers the
    // caller's side. It must fit within one row, as rows are joined with "|".
    void expect_same_screens(const char* step, const char* shows) {
        deliver();
        EXPECT_EQ(screen_differences(), "") << "after " << step;
        // Both screens agreeing says little if the step showed nothing.
        EXPECT_NE(local_text().find(shows), std::string::npos)
            << "after " << step << ": \"" << shows << "\" missing from " << local_text();
    }

    // SetUp passes this on to the line and to the emulator, so a derived class has to set it in
    // its constructor; later is too late.
    bool utf8_ = false;  // the caller's line carries UTF-8
    int master_ = -1;
    std::string slave_path_;
    std::unique_ptr<LineReader> reader_;
    // Members go in reverse order, so the session is destroyed before the driver, keyboard and
    // clock attached to it.
    platform::TestClock clock_;
    platform::NoKeyboard keyboard_;
    std::unique_ptr<platform::PosixFossilDriver> fossil_;
    std::unique_ptr<DoorSession> session_;
    std::unique_ptr<platform::TestConsole> console_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string sent_;
};

// The steps of a test build on each other, so moving or removing one can change what later ones
// show.
struct Step {
    const char* name;
    std::function<void(CallerScreenTest&)> run;
    const char* shows;  // text the local screen must show afterwards
};

TEST_F(CallerScreenTest, AnsiCallerSeesTheLocalScreen) {
    // Something on both screens first, so that the clear has work to do.
    write_line("before the clear");
    // Without this the emulator would get the text and the clear in one go.
    deliver();
    const Step steps[] = {
        {"clear screen", [](CallerScreenTest& t) { clear_screen(t.session()); }, " "},
        {"plain lines",
         [](CallerScreenTest& t) {
             t.write_line("Welcome to the caller screen test.");
             t.write_line("Second line, plain text.");
         },
         "Second line, plain text."},
        {"colours",
         [](CallerScreenTest& t) {
             set_foreground(t.session(), 14);
             set_background(t.session(), 1);
             t.write("yellow on blue");
             set_foreground(t.session(), 7);
             set_background(t.session(), 0);
             t.write(" grey ");
             set_high_intensity(t.session());
             t.write("bright ");
             set_low_intensity(t.session());
             t.write("dim ");
             // 0x1C is colour 12 with 16 added, and the 16 asks for blinking.
             set_foreground(t.session(), 0x1C);
             t.write("blinking red");
             set_foreground(t.session(), 2);
             set_background(t.session(), 7);
             t.write_line(" green on grey");
             // Back to grey on black, because the next steps inherit the colours.
             set_foreground(t.session(), 7);
             set_background(t.session(), 0);
         },
         "yellow on blue grey bright dim blinking red green on grey"},
        {"cursor moves",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 20, 8);
             t.write("at 20,8");
             // "at 20,8" is seven characters long and leaves the cursor in column 27, so this move
             // is straight down. The later ones go up and left, then right and left within one
             // row, and last to the home position.
             move_cursor(t.session(), 27, 9);
             t.write("below");
             move_cursor(t.session(), 5, 6);
             t.write("up here");
             move_cursor(t.session(), 1, 10);
             t.write("row ten");
             move_cursor(t.session(), 60, 10);
             t.write("right");
             move_cursor(t.session(), 55, 10);
             t.write("<");
             move_cursor(t.session(), 1, 1);
             t.write("home");
         },
         "row ten"},
        {"ANSI written by the program",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 1, 11);
             t.write("\x1b[1;32mgreen \x1b[0;35;44mmagenta on blue\x1b[0m plain \x1b[7mreverse\x1b[0m");
             // "placed " ends in column 46, three steps right put "skip" at 50, and two steps back
             // let "back" overwrite its "ip": the row shows "skback" after four spaces.
             t.write("\x1b[12;40Hplaced \x1b[3Cskip\x1b[2Dback");
         },
         "placed    skback"},
        {"clear to end of line",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 1, 13);
             set_background(t.session(), 4);
             t.write(std::string(70, '#'));
             // Columns 31 to 80 are cleared, which leaves 30 of the 70 characters. The background
             // is still 4 here, so the comparison also covers the colour of the cleared cells.
             move_cursor(t.session(), 31, 13);
             clear_to_eol(t.session());
             set_background(t.session(), 0);
         },
         "############################## "},
        {"repeated characters",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 3, 14);
             write_repeated(t.session(), '=', 40);
             write_repeated(t.session(), '-', 2);
             // A count of 0 must write nothing, on either screen.
             write_repeated(t.session(), '*', 0);
         },
         "========================================--"},
        {"centred text",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 1, 16);
             t.write_line("`C:A centred title");
             t.write_line("`C:`X20:Second centred line, with a code");
         },
         "A centred title"},
        {"lines that scroll the screen",
         [](CallerScreenTest& t) {
             move_cursor(t.session(), 1, 20);
             // Twelve lines from row 20 run past the bottom, so both screens have to scroll by the
             // same number of rows.
             for (int i = 0; i < 12; ++i) t.write_line("scrolling line " + std::to_string(i));
         },
         "scrolling line 10"},
        {"a second clear screen",
         [](CallerScreenTest& t) {
             clear_screen(t.session());
             t.write("after the clear");
         },
         "after the clear"},
    };
    for (const auto& step : steps) {
        step.run(*this);
        expect_same_screens(step.name, step.shows);
    }
    EXPECT_NE(sent_.find("\x1b[2J"), std::string::npos);  // the session really went through the pty
}

// AVATAR sequences and form feeds written by the program are carried out on
// the local screen; an ANSI caller gets ANSI that gives its terminal the same
// screen (a form feed as written would only be a line feed there).
TEST_F(CallerScreenTest, AnsiCallerSeesAvatarSequencesAndFormFeeds) {
    const Step steps[] = {
        {"form feed",
         [](CallerScreenTest& t) {
             // The literal is split because a hex escape takes every hex digit that follows: the
             // "a" of "after" would become part of \x0c. The same holds for other split literals
             // below.
             t.write(
                 "text\x0c"
                 "after the form feed");
         },
         "after the form feed"},
        {"AVATAR colour and cursor",
         [](CallerScreenTest& t) {
             // \x16\x01 sets the attribute, here 0x1E, and \x16\x08 moves the cursor with the row
             // first, here row 5, column 10; move_cursor takes the column first.
             t.write(
                 "\x16\x01\x1e"
                 "yellow on blue\x16\x08\x05\x0a"
                 "at 10,5");
         },
         "at 10,5"},
        {"AVATAR repeat", [](CallerScreenTest& t) { t.write("\x16\x08\x07\x01\x19-\x28"); },
         "----------------------------------------"},
        {"AVATAR cursor steps, blink and clear to end of line",
         [](CallerScreenTest& t) {
             // The cursor goes back to column 30 of row 9 and the rest of the row is cleared under
             // attribute 0x47, so 29 plus signs remain.
             t.write("\x16\x08\x09\x01" + std::string(70, '+') + "\x16\x08\x09\x1e\x16\x01\x47\x16\x07");
             // Two up, two right, one down and one left: from row 9, column 30 to row 8, column
             // 31.
             t.write(
                 "\x16\x03\x16\x03\x16\x06\x16\x06\x16\x04\x16\x05"
                 "step");
             t.write(
                 "\x16\x01\x0e\x16\x02"
                 "blinking\x16\x01\x07");
         },
         "+++++++++++++++++++++++++++++ "},
        {"AVATAR fill and clear area",
         [](CallerScreenTest& t) {
             // Fills 3 rows of 20 columns from row 15, column 10. The cursor stays at the corner,
             // so "fill" covers the first four stars and 16 remain beside it.
             t.write(
                 "\x16\x08\x0f\x0a\x16\x0d\x1e*\x03\x14"
                 "fill");
             t.write(
                 "\x16\x08\x10\x0c\x16\x0c\xc7\x01\x05"
                 "cleared");
             // Asks for 100 columns from column 70, where only 11 are left, so both screens must
             // treat the overrun alike.
             t.write("\x16\x08\x14\x46\x16\x0d\x2f#\x02\x64");
         },
         "fill****************"},
        {"AVATAR scroll areas",
         [](CallerScreenTest& t) {
             // The area is rows 2 to 16, columns 1 to 40, and moves up by one: the text goes from
             // row 3 to row 2.
             t.write(
                 "\x16\x08\x03\x01"
                 "scroll me up, one line\x16\x0a\x01\x02\x01\x10\x28");
             // Here rows 2 to 8, columns 30 to 60 move down by two, so "and me down" goes from row
             // 3 to row 5.
             t.write(
                 "\x16\x08\x03\x1e"
                 "and me down\x16\x0b\x02\x02\x1e\x08\x3c"
                 "here");
             // The view literal keeps the zero byte; converted from a plain literal, the text
             // would end there.
             t.write("\x16\x0a\x00\x11\x01\x11\x50"sv);  // n = 0: the row is cleared
         },
         "and me down"},
        {"AVATAR delete cell and insert mode",
         [](CallerScreenTest& t) {
             // Both deletions happen at column 3 and take "c" and "d", as the rest of the row
             // moves left each time.
             t.write(
                 "\x16\x08\x12\x01"
                 "abcdefgh\x16\x08\x12\x03\x16\x0e\x16\x0e");
             // "XY" goes in before the 3. An attribute change precedes "Z" and a cursor step
             // precedes "done", so the comparison also shows whether both screens agree on how
             // long insert mode lasts.
             t.write(
                 "\x16\x08\x13\x01"
                 "0123456789\x16\x08\x13\x04\x16\x09"
                 "XY\x16\x01\x1f"
                 "Z\x16\x06"
                 "done");
         },
         "abefgh"},
        {"AVATAR repeat pattern", [](CallerScreenTest& t) { t.write("\x16\x08\x15\x01\x16\x19\x03<->\x05"); },
         "<-><-><-><-><->"},
    };
    for (const auto& step : steps) {
        step.run(*this);
        expect_same_screens(step.name, step.shows);
    }
}

// A UTF-8 terminal on the line: PC characters written as text, repeated
// by AVATAR or filled into areas arrive as the glyphs the local screen shows.
class Utf8CallerScreenTest : public CallerScreenTest {
public:
    // The constructor runs before SetUp, which reads the flag.
    Utf8CallerScreenTest() { utf8_ = true; }
};

TEST_F(Utf8CallerScreenTest, Utf8CallerSeesTheLocalScreensGlyphs) {
    // The texts to look for are PC bytes, not UTF-8, because they are searched for on the local
    // screen.
    const Step steps[] = {
        {"a frame of line characters",
         [](CallerScreenTest& t) {
             clear_screen(t.session());
             t.write_line("\xc9" + std::string(20, '\xcd') + "\xbb");
             t.write_line(
                 "\xba Gr\x81\xe1"
                 "e aus K\x94ln     \xba");
             t.write_line("\xc8" + std::string(20, '\xcd') + "\xbc");
         },
         "e aus K"},
        {"shades in colour",
         [](CallerScreenTest& t) {
             t.write(
                 "\x1b[1;33;44m\xdb\xdb\xb2\xb1\xb0\x1b[0m \xe3r\xfd \xf8"
                 "C \xfe\xff|\r\n");
         },
         "|"},
        {"AVATAR repeat of a line character", [](CallerScreenTest& t) { t.write("\x19\xc4\x28\r\n"); },
         "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"},
        {"AVATAR fill with a shade",
         [](CallerScreenTest& t) {
             // Three rows of 20 shade characters from row 10, column 5, with the text written over
             // the start of the first.
             t.write(
                 "\x16\x08\x0a\x05\x16\x0d\x1e\xb1\x03\x14"
                 "filled");
         },
         "filled"},
        {"AVATAR pattern of box corners",
         [](CallerScreenTest& t) { t.write("\x16\x08\x0e\x01\x16\x19\x02\xda\xbf\x06 end"); }, " end"},
    };
    for (const auto& step : steps) {
        step.run(*this);
        expect_same_screens(step.name, step.shows);
    }
    // These are U+2554 and U+2550, the corner of the frame and the line character after it.
    EXPECT_NE(sent_.find("\xe2\x95\x94\xe2\x95\x90"), std::string::npos);  // the glyphs went as UTF-8
    // In UTF-8, 0xC4 only begins U+0100 to U+013F, and no glyph used here lies there, so finding
    // it would mean an unconverted line character.
    EXPECT_EQ(sent_.find('\xc4'), std::string::npos);                      // and no PC byte went as it is
}

}  // namespace
}  // namespace tamix
