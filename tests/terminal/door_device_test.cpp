#include "terminal/door_device.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/program_end.h"
#include "terminal/door_device_fixture.h"

namespace tamix {
namespace {

using testing::Caller;
using testing::caller_name;

class DoorDeviceTest : public testing::DoorDeviceFixture {
protected:
    std::string read_line() { return platform::stream_read_line(session().input); }
};

TEST_F(DoorDeviceTest, InstallKeepsTheConsoleStreamsAndBindsBothToTheDevice) {
    TerminalSession& s = session();
    EXPECT_EQ(s.input.mode, platform::StreamMode::input);
    EXPECT_EQ(s.output.mode, platform::StreamMode::output);
    EXPECT_EQ(s.input.handle, platform::STREAM_NO_HANDLE);
    // Output is processed at the end of every write; input flushing does nothing.
    EXPECT_EQ(s.output.flush, s.output.in_out);
    EXPECT_NE(s.input.flush, s.input.in_out);
    EXPECT_EQ(s.output.flush(s.output), 0);

    // The saved output stream still writes to the local console only.
    put_cursor(1, 2);
    platform::stream_write(s.terminal.local_console, "local only");
    EXPECT_EQ(screen().row_text(2, 1, 10), "local only");
    EXPECT_EQ(take_sent(), "");
}

TEST_F(DoorDeviceTest, UninstallPutsTheConsoleStreamsBackOnce) {
    TerminalSession& s = session();
    uninstall_door_device(s);
    put_cursor(1, 3);
    platform::stream_write(s.output, "after exit");
    EXPECT_EQ(screen().row_text(3, 1, 10), "after exit");
    EXPECT_EQ(take_sent(), "");
    // A second call (or one without the device) leaves the console streams alone.
    uninstall_door_device(s);
    platform::stream_write(s.output, "!");
    EXPECT_EQ(screen().row_text(3, 1, 11), "after exit!");
}

TEST_F(DoorDeviceTest, WrittenTextReachesTheCallerAndTheLocalScreen) {
    put_cursor(1, 4);
    write("Hello \x1b[1;33mworld");
    EXPECT_EQ(take_sent(), "Hello \x1b[1;33mworld");
    EXPECT_EQ(screen().row_text(4, 1, 11), "Hello world");
    EXPECT_EQ(screen().attr_at(1, 4), 0x07);
    EXPECT_EQ(screen().attr_at(7, 4), 0x0E);
    // The caller already has the colour the sequence set.
    EXPECT_EQ(session().terminal.remote_attr, 0x0E);
}

TEST_F(DoorDeviceTest, LongWritesArriveWholeAndInOrder) {
    std::string text;
    for (int i = 0; i < 700; ++i) text += static_cast<char>('a' + i % 26);
    screen().fill_screen(' ', 0x07);
    put_cursor(1, 1);
    write(text);
    EXPECT_EQ(take_sent(), text);
    for (int row = 1; row <= 8; ++row) EXPECT_EQ(screen().row_text(row), text.substr((row - 1) * 80, 80)) << row;
    EXPECT_EQ(cursor(), std::make_pair(700 % 80 + 1, 9));
}

TEST_F(DoorDeviceTest, AvatarSequenceSplitBetweenWritesIsCollected) {
    start(Caller::avatar);
    put_cursor(1, 1);
    write(std::string("ab\x16", 3));
    write(
        std::string("\x08\x0a\x14"
                    "cd",
                    5));
    EXPECT_EQ(take_sent(),
              "ab\x16\x08\x0a\x14"
              "cd");
    EXPECT_EQ(screen().row_text(10, 20, 2), "cd");
}

struct CentreCase {
    const char* name;
    std::string text;
    int column;  // 0: the cursor is not moved
};

TEST_F(DoorDeviceTest, CentringPrefixMovesToWhereTheVisibleTextStarts) {
    const CentreCase cases[] = {
        {"five letters", "`C:Hello", 39},
        {"lower-case prefix", "`c:Hello", 39},
        {"colour codes do not count", "`C:`A14:Hello`X79:", 39},
        {"only the first line counts", "`C:Hello\r\nand a much longer second line", 39},
        {"nothing after the prefix", "`C:", 41},
        {"trailing ^F has no code after it", "`C:Hello\x06", 39},
        {"79 characters", "`C:" + std::string(79, 'x'), 2},
        {"80 characters start in column 1", "`C:" + std::string(80, 'x'), 1},
        {"longer than a line starts in column 1", "`C:" + std::string(100, 'x'), 1},
        {"prefix in the middle does nothing", "ab`C:Hello", 0},
        {"wrong third character", "`C;Hello", 0},
        {"too short", "`C", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(Caller::avatar);
        screen().fill_screen(' ', 0x07);
        put_cursor(10, 5);
        write(c.text);
        const std::string sent = take_sent();
        if (c.column == 0) {
            EXPECT_NE(sent.substr(0, 2), "\x16\x08");
            EXPECT_NE(screen().char_at(10, 5), ' ');
            continue;
        }
        const std::string move = {'\x16', '\x08', '\x05', static_cast<char>(c.column)};
        EXPECT_EQ(sent.substr(0, 4), move);
        EXPECT_NE(sent.substr(4, 1), "\x16");
        if (c.column > 1) {
            EXPECT_EQ(screen().char_at(c.column - 1, 5), ' ');
        }
        EXPECT_NE(screen().char_at(c.column, 5), ' ');
    }
}

// Routines reached from door_write_buffer write to standard output again;
// their output must come out complete, where it was asked for.
TEST_F(DoorDeviceTest, NestedWritesAreFinishedBeforeTheOuterWriteGoesOn) {
    start(Caller::avatar);
    screen().fill_screen(' ', 0x07);
    put_cursor(1, 6);
    // ^V^Y: the pattern "xy" three times, written through standard output
    // from inside the outer write.
    write(
        std::string("ab\x16\x19\x02xy\x03"
                    "cd",
                    10));
    EXPECT_EQ(take_sent(), "abxyxyxycd");
    EXPECT_EQ(screen().row_text(6, 1, 11), "abxyxyxycd ");
}

TEST_F(DoorDeviceTest, CentringOnAPlainTerminalWritesItsBlanksFirst) {
    start(Caller::plain);
    screen().fill_screen('.', 0x07);
    put_cursor(1, 3);
    write("`C:Hi");
    const std::string sent = take_sent();
    ASSERT_GE(sent.size(), 40u);
    EXPECT_EQ(sent.substr(0, 39), std::string(39, ' '));
    EXPECT_NE(sent[39], ' ');
    EXPECT_EQ(screen().row_text(3, 1, 39), std::string(39, ' '));
    EXPECT_NE(screen().char_at(40, 3), '.');
}

TEST_F(DoorDeviceTest, CarrierLostMidStringSendsTheBytesBeforeAndShowsAll) {
    session().terminal.session_started = false;  // no carrier watch: only the sending is looked at
    fossil_.drop_carrier_after(5);
    put_cursor(1, 2);
    write("Hello world");
    EXPECT_EQ(take_sent(), "Hello");
    EXPECT_EQ(screen().row_text(2, 1, 11), "Hello world");
    write("again");
    EXPECT_EQ(take_sent(), "");
}

// Any bytes the program writes (a damaged display file, say) leave both
// screens usable: every write returns and the cursor stays on the screen.
TEST_F(DoorDeviceTest, ArbitraryBytesKeepThePathWorking) {
    for (const Caller caller : {Caller::plain, Caller::ansi, Caller::avatar}) {
        start(caller);
        std::uint32_t seed = 2024;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<char>(seed >> 24);
        };
        for (int i = 0; i < 400; ++i) {
            std::string text = i % 3 == 0 ? "`C:" : "";
            const int length = 1 + static_cast<int>(static_cast<unsigned char>(next())) % 200;
            for (int k = 0; k < length; ++k) text += next();
            write(text);
            ASSERT_GE(cursor().first, 1) << caller_name(caller);
            ASSERT_LE(cursor().first, 80) << caller_name(caller);
            ASSERT_GE(cursor().second, 1) << caller_name(caller);
            ASSERT_LE(cursor().second, 25) << caller_name(caller);
        }
        // Still in step afterwards: a plain text write lands where the cursor
        // is. The random tail may have left an AVATAR sequence open, which
        // rightly takes the next bytes; that one is dropped first.
        session().terminal.avatar_buffer.clear();
        write("[0m[5;5Hend");
        EXPECT_EQ(screen().row_text(5, 5, 3), "end") << caller_name(caller);
    }
}

}  // namespace
}  // namespace tamix
