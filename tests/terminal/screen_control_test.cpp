/*
 * These tests pin down the exact bytes the terminal control functions send to a remote caller,
 * together with the state they leave on the local screen. Most are table driven: each row picks a
 * caller type, loads a known colour or cursor position, runs one operation, then compares the
 * bytes from take_sent() with the screen and session. ANSI, AVATAR and plain callers expect
 * different bytes for the same request. The colour tests rest on two attributes, the console's and
 * remote_attr, because output is the difference between them. Both must therefore be set before
 * the call under test.
 */
#include "terminal/screen_control.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/door_device_fixture.h"
#include "terminal/screen_region.h"

namespace tamix {
namespace {

using testing::Caller;

class RemoteControlTest : public testing::DoorDeviceFixture {};

// PC attributes and ANSI codes number colours with red and blue swapped: 6 becomes 3 (yellow,
// ESC[33m) and 1 becomes 4 (blue, ESC[44m). Since the swap undoes itself, one table serves both
// directions.
TEST(ColourMap, IsItsOwnInverse) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(colour_map[colour_map[k]], k) << "colour " << k;
}

// Here remote is the attribute the caller is taken to show already and console is the one wanted.
// The two agree afterwards except for a plain caller.
struct ColourCase {
    const char* name;
    Caller caller;
    std::uint8_t remote;
    std::uint8_t console;
    std::string sent;
    std::uint8_t remote_after;
};

// Bright and blink can be added singly, but dropping either takes a full ANSI reset, after which
// whatever differs from attribute 7 is sent again. Going from 0x9F to 0x1F gives 0;1;44: reset,
// bright, blue background, with no foreground code because 7 is the default. AVATAR puts the low
// seven bits in its colour code and adds blink as a separate code, so 0x9E becomes 0x1E plus the
// blink code.
TEST_F(RemoteControlTest, SendColourSendsTheChangeForTheCallersTerminal) {
    // Black needs the explicit length of 3, because its last byte is zero and a plain literal
    // would be cut short there.
    const ColourCase cases[] = {
        {"ansi bright yellow", Caller::ansi, 0x07, 0x0E, "\x1b[1;33m", 0x0E},
        {"ansi bright white on blue", Caller::ansi, 0x07, 0x1F, "\x1b[1;44m", 0x1F},
        {"ansi bright off resets", Caller::ansi, 0x0F, 0x07, "\x1b[0m", 0x07},
        {"ansi reset keeps the colour", Caller::ansi, 0x0B, 0x03, "\x1b[0;36m", 0x03},
        {"ansi blink on alone", Caller::ansi, 0x07, 0x87, "\x1b[5m", 0x87},
        {"ansi blink off resets", Caller::ansi, 0x87, 0x07, "\x1b[0m", 0x07},
        {"ansi blink off keeps bright and background", Caller::ansi, 0x9F, 0x1F, "\x1b[0;1;44m", 0x1F},
        {"ansi reverse", Caller::ansi, 0x07, 0x70, "\x1b[30;47m", 0x70},
        {"ansi background only", Caller::ansi, 0x07, 0x47, "\x1b[41m", 0x47},
        {"ansi bright and blink on", Caller::ansi, 0x01, 0x89 | 0x08, "\x1b[1;5m", 0x89},
        {"ansi no change", Caller::ansi, 0x1E, 0x1E, "", 0x1E},
        {"avatar blink on alone", Caller::avatar, 0x07, 0x87, "\x16\x02", 0x87},
        {"avatar blink off", Caller::avatar, 0x87, 0x07, std::string("\x16\x01\x07", 3), 0x07},
        {"avatar colour", Caller::avatar, 0x07, 0x1F, "\x16\x01\x1f", 0x1F},
        {"avatar colour with blink", Caller::avatar, 0x07, 0x9E, "\x16\x01\x1e\x16\x02", 0x9E},
        {"avatar to black", Caller::avatar, 0x07, 0x00, std::string("\x16\x01\x00", 3), 0x00},
        {"avatar no change", Caller::avatar, 0x07, 0x07, "", 0x07},
        {"plain sends nothing and keeps remote_attr", Caller::plain, 0x07, 0x1F, "", 0x07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.caller);
        session().terminal.remote_attr = c.remote;
        screen().set_attribute(c.console);
        send_colour(session());
        EXPECT_EQ(take_sent(), c.sent);
        EXPECT_EQ(session().terminal.remote_attr, c.remote_after);
    }
}

// AVATAR is switched on over the caller type the fixture provides, and the three-byte AVATAR
// colour code must come out instead of ESC[1;44m.
TEST_F(RemoteControlTest, AvatarWinsWhenBothAreSet) {
    session().terminal.avatar_enabled = true;
    screen().set_attribute(0x1F);
    send_colour(session());
    EXPECT_EQ(take_sent(), "\x16\x01\x1f");
}

TEST_F(RemoteControlTest, ColourSentByAvatarEndsInsertMode) {
    start(Caller::avatar);
    session().terminal.insert_mode = true;
    screen().set_attribute(0x1F);
    send_colour(session());
    EXPECT_FALSE(session().terminal.insert_mode);
}

// Nothing is sent to a plain caller and remote_attr stays at 7, so the difference stays pending.
// Once ANSI is enabled, 0x07 against 0x1E yields bright, yellow and blue background in one
// sequence.
TEST_F(RemoteControlTest, PlainCallerGetsTheWholeDifferenceOnceItsTypeChanges) {
    start(Caller::plain);
    set_foreground(session(), 14);
    set_background(session(), 1);
    EXPECT_EQ(take_sent(), "");
    session().terminal.ansi_enabled = true;
    send_colour(session());
    EXPECT_EQ(take_sent(), "\x1b[1;33;44m");
}

struct SetterCase {
    const char* name;
    void (*apply)(TerminalSession&);
    std::uint8_t before;
    std::uint8_t after;
    std::string sent;
};

// A foreground argument carries blink in bit 4: 0x1C over 0x17 keeps background 1, takes 0x0C and
// sets 0x80, giving 0x9C. A background argument uses only its low three bits, so 0x0C over 0x8E
// gives 0xCE with blink and foreground kept.
TEST_F(RemoteControlTest, AttributeSettersChangeTheConsoleThenTellTheCaller) {
    const SetterCase cases[] = {
        {"foreground", [](TerminalSession& s) { set_foreground(s, 2); }, 0x17, 0x12, "\x1b[32m"},
        {"foreground 16 and above sets blink", [](TerminalSession& s) { set_foreground(s, 0x1C); }, 0x17, 0x9C,
         "\x1b[1;5;31m"},
        {"foreground clears blink", [](TerminalSession& s) { set_foreground(s, 7); }, 0x97, 0x17, "\x1b[0;44m"},
        {"background keeps the rest", [](TerminalSession& s) { set_background(s, 0x0C); }, 0x8E, 0xCE, "\x1b[41m"},
        {"high intensity", [](TerminalSession& s) { set_high_intensity(s); }, 0x02, 0x0A, "\x1b[1m"},
        {"low intensity", [](TerminalSession& s) { set_low_intensity(s); }, 0x1A, 0x12, "\x1b[0;32;44m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(Caller::ansi);
        screen().set_attribute(c.before);
        // Starting the caller at the same attribute as the console means the bytes sent reflect
        // the setter's change alone.
        session().terminal.remote_attr = c.before;
        c.apply(session());
        EXPECT_EQ(screen().attribute(), c.after);
        EXPECT_EQ(session().terminal.console_attr, c.after);
        EXPECT_EQ(take_sent(), c.sent);
    }
}

// The console still changes, but remote_attr must stay at 7, since the caller has been told
// nothing.
TEST_F(RemoteControlTest, SettersSendNothingBeforeTheSessionStarts) {
    session().terminal.session_started = false;
    set_foreground(session(), 14);
    EXPECT_EQ(screen().attribute(), 0x0E);
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(session().terminal.remote_attr, 7);
}

// The final position has its own fields because clamping, or a plain caller's limits, can stop the
// cursor short of the request.
struct MoveCase {
    const char* name;
    Caller caller;
    int from_column, from_row;
    int column, row;
    std::string sent;
    int to_column, to_row;
    bool status_line = false;
};

// Length decides between ANSI forms: from column 5 to 1 on row 10, ESC[4D is a byte shorter than
// ESC[10H. From row 5 to 3 in column 1, ESC[3H and ESC[2A tie and the row form wins. A plain
// caller can't move up, and going down returns to column 1, so reaching column 5 takes two line
// ends and four spaces.
TEST_F(RemoteControlTest, MoveCursorTakesTheShortestSequence) {
    const MoveCase cases[] = {
        {"ansi one down", Caller::ansi, 10, 5, 10, 6, "\x1b[1B", 10, 6},
        {"ansi left beats row home", Caller::ansi, 5, 10, 1, 10, "\x1b[4D", 1, 10},
        {"ansi home", Caller::ansi, 30, 12, 1, 1, "\x1b[H", 1, 1},
        {"ansi row form ties with up and comes first", Caller::ansi, 1, 5, 1, 3, "\x1b[3H", 1, 3},
        {"ansi up", Caller::ansi, 7, 20, 7, 9, "\x1b[11A", 7, 9},
        {"ansi right", Caller::ansi, 2, 4, 60, 4, "\x1b[58C", 60, 4},
        {"ansi first row form", Caller::ansi, 40, 9, 30, 1, "\x1b[;30H", 30, 1},
        {"ansi full position", Caller::ansi, 3, 3, 70, 20, "\x1b[20;70H", 70, 20},
        {"ansi column clamped to 80", Caller::ansi, 1, 2, 200, 2, "\x1b[79C", 80, 2},
        {"ansi row 25 with a status line", Caller::ansi, 1, 1, 5, 25, "\x1b[23;5H", 5, 23, true},
        {"ansi row 25 without status line", Caller::ansi, 5, 1, 5, 25, "\x1b[24B", 5, 25},
        {"ansi current position sends nothing", Caller::ansi, 12, 7, 12, 7, "", 12, 7},
        {"avatar down", Caller::avatar, 10, 5, 10, 6, "\x16\x04", 10, 6},
        {"avatar up", Caller::avatar, 10, 5, 10, 4, "\x16\x03", 10, 4},
        {"avatar right", Caller::avatar, 10, 5, 11, 5, "\x16\x06", 11, 5},
        {"avatar left", Caller::avatar, 10, 5, 9, 5, "\x16\x05", 9, 5},
        {"avatar elsewhere", Caller::avatar, 10, 5, 40, 12, "\x16\x08\x0c(", 40, 12},
        {"plain down and right", Caller::plain, 3, 2, 5, 4, "\r\n\r\n    ", 5, 4},
        {"plain left", Caller::plain, 20, 6, 17, 6, "\b\b\b", 17, 6},
        {"plain above only moves the column", Caller::plain, 20, 10, 10, 3, std::string(10, '\b'), 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.caller);
        // With this flag set, a request for row 25 ends on row 23; without it, row 25 is reached.
        if (c.status_line) session().exitinfo.set(exitinfo::status_page, 1);
        put_cursor(c.from_column, c.from_row);
        move_cursor(session(), static_cast<std::uint8_t>(c.column), static_cast<std::uint8_t>(c.row));
        EXPECT_EQ(take_sent(), c.sent);
        EXPECT_EQ(cursor(), std::make_pair(c.to_column, c.to_row));
    }
}

// Row 25 is kept even with the status page set, where a started session would stop at 23.
TEST_F(RemoteControlTest, MoveCursorBeforeTheSessionStartsIsLocalAndUnclamped) {
    session().terminal.session_started = false;
    session().exitinfo.set(exitinfo::status_page, 1);
    move_cursor(session(), 5, 25);
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(cursor(), std::make_pair(5, 25));
}

TEST_F(RemoteControlTest, PlainMoveEndsWhenOutputIsStopped) {
    // A stop key already seen suppresses every character, so the cursor never
    // gets there; the move must still return.
    start(Caller::plain);
    // The length is given because the first byte is zero, which would otherwise make the view
    // empty.
    session().terminal.stop_keys = std::string_view("\0S", 2);
    put_cursor(1, 1);
    move_cursor(session(), 40, 10);
    // For a plain caller this writes blanks towards column 80, so it too must return although the
    // cursor never advances.
    clear_to_eol(session());
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
}

struct ClearCase {
    const char* name;
    Caller caller;
    std::string sent;
};

// The colour goes out ahead of the ANSI erase, as many terminals fill erased cells with the
// current background.
TEST_F(RemoteControlTest, ClearScreenClearsBothScreensToCyan) {
    const ClearCase cases[] = {
        {"ansi", Caller::ansi, ":\b \b\x1b[0;36m\x1b[2J\x1b[H"},
        {"avatar", Caller::avatar, ":\b \b\x16\x01\x03\x0c"},
        {"plain", Caller::plain, ":\b \b\x0c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.caller);
        screen().fill_screen('#', 0x1F);
        // Insert mode is switched off by what an AVATAR or plain caller is
        // sent. An ANSI caller in insert mode would also be sent the rest of
        // the row after each character the clear writes first.
        session().terminal.insert_mode = c.caller != Caller::ansi;
        screen().set_attribute(0x4E);
        put_cursor(30, 12);
        clear_screen(session());
        EXPECT_EQ(take_sent(), c.sent);
        // This holds for the plain caller as well, although send_colour leaves a plain caller's
        // remote_attr alone.
        EXPECT_EQ(session().terminal.remote_attr, 3);
        EXPECT_EQ(screen().attribute(), 3);
        EXPECT_EQ(cursor(), std::make_pair(1, 1));
        EXPECT_EQ(screen().row_text(1), std::string(80, ' '));
        EXPECT_EQ(screen().row_text(25), std::string(80, ' '));
        EXPECT_EQ(screen().attr_at(40, 12), 3);
        if (c.caller != Caller::ansi) {
            EXPECT_FALSE(session().terminal.insert_mode);
        }
    }
}

// Without a started session the cyan is not forced: the blanks keep the current attribute, 0x07.
TEST_F(RemoteControlTest, ClearScreenBeforeTheSessionStartsIsLocal) {
    session().terminal.session_started = false;
    screen().fill_screen('#', 0x1F);
    screen().set_attribute(0x07);
    clear_screen(session());
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(screen().row_text(5), std::string(80, ' '));
    EXPECT_EQ(screen().attr_at(5, 5), 0x07);
}

TEST_F(RemoteControlTest, ClearToEndOfLine) {
    // The plain row must stay last, because the cursor check after the loop reads what the final
    // run left behind. Its 20 blanks fill columns 60 to 79.
    const ClearCase cases[] = {
        {"ansi", Caller::ansi, "\x1b[K"},
        {"avatar", Caller::avatar, "\x16\x07"},
        {"plain", Caller::plain, std::string(80 - 60, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.caller);
        screen().fill_screen('#', 0x07);
        put_cursor(60, 4);
        clear_to_eol(session());
        EXPECT_EQ(take_sent(), c.sent);
        EXPECT_EQ(screen().row_text(4, 1, 59), std::string(59, '#'));
        EXPECT_EQ(screen().row_text(4, 60, 20), std::string(20, ' '));
        EXPECT_EQ(screen().row_text(5, 1, 1), "#");
    }
    // The plain fill stops in column 80, so the screen does not wrap.
    EXPECT_EQ(cursor(), std::make_pair(80, 4));
}

struct RepeatCase {
    const char* name;
    Caller caller;
    std::uint8_t count;
    std::string sent;
};

// An AVATAR repeat code takes three bytes: the code, the character and the count. Two copies are
// therefore shorter written out, and from three on the code is used. A run of 70 ends in F, which
// is byte 70.
TEST_F(RemoteControlTest, WriteRepeated) {
    const RepeatCase cases[] = {
        {"avatar from three on is one repeat code", Caller::avatar, 3, "\x19-\x03"},
        {"avatar long run", Caller::avatar, 70, "\x19-F"},
        {"avatar two is written out", Caller::avatar, 2, "--"},
        {"avatar zero writes nothing", Caller::avatar, 0, ""},
        {"ansi writes copies", Caller::ansi, 5, "-----"},
        {"plain writes copies", Caller::plain, 4, "----"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.caller);
        screen().fill_screen(' ', 0x07);
        put_cursor(1, 3);
        write_repeated(session(), '-', c.count);
        EXPECT_EQ(take_sent(), c.sent);
        // One cell beyond the run is read too, so a copy too many would show up.
        EXPECT_EQ(screen().row_text(3, 1, c.count + 1), std::string(c.count, '-') + " ");
        EXPECT_EQ(cursor(), std::make_pair(1 + c.count, 3));
    }
}

}  // namespace
}  // namespace tamix
