// The door device with the console's hooks installed: the poll after every
// write, stop keys, and the keys a read-line takes.
#include <gtest/gtest.h>

#include <string>

#include "console/console_session.h"
#include "console/input_poll.h"
#include "platform/local/keyboard.h"
#include "platform/program_end.h"
#include "terminal/door_device.h"
#include "terminal/door_device_fixture.h"
#include "terminal/screen_control.h"

namespace tamix {
namespace {

using testing::Caller;

// Runs the door device on a session whose input poll is installed, so a write or a read-line also
// takes keys from the line and the keyboard. read_line goes through the input stream and so
// through the device's line buffer.
class DoorDeviceKeysTest : public testing::DoorDeviceFixtureOn<ConsoleSession> {
protected:
    void start_console(ConsoleSession& s) override { init_input_poll(s); }
    std::string read_line() { return platform::stream_read_line(session().input); }
};

// A zero byte as the first character of stop_keys is the sign that a stop key came, and the second
// write then sends nothing. The key itself is put back, so the program can still read which one it
// was.
TEST_F(DoorDeviceKeysTest, StopKeyFromTheCallerCutsOutputOffAndIsReadNext) {
    session().terminal.stop_keys = "S";
    fossil_.add_input("S");
    write("Hello world");
    write("and more");
    // The character being written when the key came still goes out.
    EXPECT_EQ(take_sent(), "H");
    EXPECT_EQ(screen().char_at(1, 1), 'H');
    EXPECT_EQ(screen().char_at(2, 1), 0);
    ASSERT_FALSE(session().terminal.stop_keys.empty());
    EXPECT_EQ(session().terminal.stop_keys[0], '\0');
    EXPECT_EQ(read_key(session()), 'S');
}

TEST_F(DoorDeviceKeysTest, StopKeyFromTheSysopGoesBackToTheLocalKeys) {
    session().terminal.stop_keys = "Ss";
    keyboard_.add_text(0, "s");
    write("Hello");
    EXPECT_EQ(take_sent(), "H");
    EXPECT_EQ(session().console.local_keys, "s");
    EXPECT_TRUE(session().console.remote_keys.empty());
}

TEST_F(DoorDeviceKeysTest, OtherKeysPressedWhileStopKeysAreArmedAreLost) {
    session().terminal.stop_keys = "S";
    fossil_.add_input("x");
    write("Hello");
    EXPECT_EQ(take_sent(), "Hello");
    EXPECT_EQ(session().terminal.stop_keys, "S");
    // The x was taken by a poll during the write and dropped, so nothing is left to read.
    EXPECT_FALSE(poll_input(session()));
}

TEST_F(DoorDeviceKeysTest, EmptyWriteOnlyPolls) {
    keyboard_.add_text(0, "k");
    write("");
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(session().console.local_keys, "k");
}

// The carrier goes after five bytes, so the caller gets Hello while the local screen still shows
// all eleven characters: the program ends after the write, not within it.
TEST_F(DoorDeviceKeysTest, CarrierLostDuringAStartedSessionEndsTheProgramAfterTheWrite) {
    fossil_.drop_carrier_after(5);
    put_cursor(1, 2);
    EXPECT_THROW(write("Hello world"), platform::ProgramEnd);
    EXPECT_EQ(take_sent(), "Hello");
    EXPECT_EQ(screen().row_text(2, 1, 11), "Hello world");
}

struct LineCase {
    const char* name;
    std::string keys;
    std::string line;
    std::string echo;  // what the caller receives; not compared when empty
};

TEST_F(DoorDeviceKeysTest, ReadLineAssemblesTheTypedLine) {
    // Removing a character echoes backspace, blank, backspace, so "ab\b\bc" sends that triple
    // twice before the c. A backspace on an empty line has nothing to remove and stays silent.
    const LineCase cases[] = {
        {"plain", "abc\r", "abc", "abc\r\n"},
        {"backspace at the start echoes nothing", "\b\bab\r", "ab", "ab\r\n"},
        {"backspace removes and rubs out", "ab\b\bc\r", "c", "ab\b \b\b \bc\r\n"},
        {"control characters are ignored",
         "a\x1b\x01\x07\x09\x0a\x1f"
         "b\r",
         "ab", "ab\r\n"},
        {"high bytes and DEL are kept", "\x7f\xe1\r", "\x7f\xe1", "\x7f\xe1\r\n"},
        {"a back-quote is stored once", "a`b\r", "a`b", ""},
        {"an empty line", "\r", "", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(Caller::ansi);
        keyboard_.add_text(0, c.keys.c_str());
        EXPECT_EQ(read_line(), c.line);
        if (!c.echo.empty()) {
            EXPECT_EQ(take_sent(), c.echo);
        }
        const auto& in = session().input;
        EXPECT_EQ(in.end, c.line.size() + 2);
        EXPECT_EQ(std::string(in.buffer + c.line.size(), 2), "\r\n");
    }
}

TEST_F(DoorDeviceKeysTest, ReadLineIgnoresExtendedKeys) {
    // Both bytes of the key have to go: the scan code of Left is 0x4b, which alone would appear in
    // the line as K.
    keyboard_.add_extended(0, platform::scan::LEFT);
    keyboard_.add_text(0, "z\r");
    EXPECT_EQ(read_line(), "z");
    EXPECT_EQ(take_sent(), "z\r\n");
}

TEST_F(DoorDeviceKeysTest, ReadLineEndsTheLineWhenTheBufferIsFull) {
    // The line ends by itself at DOOR_LINE_MAX and the surplus waits for the next read. With four
    // x left over from 130, the limit is 126.
    keyboard_.add_text(0, (std::string(130, 'x') + "\r").c_str());
    EXPECT_EQ(read_line(), std::string(DOOR_LINE_MAX, 'x'));
    EXPECT_EQ(read_line(), "xxxx");
}

TEST_F(DoorDeviceKeysTest, ReadLineTakesTheCallersKeysToo) {
    fossil_.add_input("hi\r");
    EXPECT_EQ(read_line(), "hi");
    EXPECT_EQ(take_sent(), "hi\r\n");
    EXPECT_EQ(screen().row_text(1, 1, 2), "hi");
}

// A plain caller's cursor moves, clear to the end of the line and repeated
// characters are written as ordinary characters, a run per write: the poll
// (the keyboard looked at once) comes after each run, not after each
// character.
TEST_F(DoorDeviceKeysTest, APlainCallersScreenOperationsAreARunPerWrite) {
    // The expected polls follow the runs. From column 5, row 2 to column 8, row 5 there is one run
    // of three line ends, which lands in column 1, and one of seven blanks: two polls. Clearing
    // from column 71 writes nine blanks, not ten, and leaves the cursor in column 80.
    const struct {
        const char* name;
        int from_column, from_row;
        void (*operation)(TerminalSession&);
        std::string sent;
        int column, row;
        long polls;
    } cases[] = {
        {"right across the row", 1, 1, [](TerminalSession& s) { move_cursor(s, 80, 1); }, std::string(79, ' '), 80, 1,
         1},
        {"left", 40, 3, [](TerminalSession& s) { move_cursor(s, 10, 3); }, std::string(30, '\b'), 10, 3, 1},
        {"down and right", 5, 2, [](TerminalSession& s) { move_cursor(s, 8, 5); }, "\r\n\r\n\r\n       ", 8, 5, 2},
        {"down to the first column", 5, 2, [](TerminalSession& s) { move_cursor(s, 1, 4); }, "\r\n\r\n", 1, 4, 1},
        {"clear to the end of the line", 71, 6, [](TerminalSession& s) { clear_to_eol(s); }, std::string(9, ' '), 80, 6,
         1},
        {"a character repeated", 3, 7, [](TerminalSession& s) { write_repeated(s, '=', 40); }, std::string(40, '='), 43,
         7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(Caller::plain);
        put_cursor(c.from_column, c.from_row);
        // Taken after start and put_cursor, so polls made by them do not count.
        const long checks = keyboard_.checks;
        c.operation(session());
        EXPECT_EQ(take_sent(), c.sent);
        EXPECT_EQ(cursor(), std::make_pair(c.column, c.row));
        EXPECT_EQ(keyboard_.checks - checks, c.polls);
    }
}

}  // namespace
}  // namespace tamix
