/*
 * Builds the two text rows of a sysop status page from session data and paints them over the
 * bottom of the local screen. For a full draw, show_status_page gets the rows from
 * status_page_rows, paints them at screen width, sizes the console window to leave them out and
 * records the page in exitinfo. The two refresh functions overwrite small fields in place without
 * building a page, so the column constants must agree with the layouts of page1 and page4. What
 * those refreshes compare against is kept in session.console.
 */
#include "console/status_line.h"

#include "console/console_session.h"
#include "console/multi_node_files.h"
#include "platform/local/console.h"
#include "text/language.h"
#include "text/text_helpers.h"

namespace tamix {

namespace {

using Row = CountedString<80>;

constexpr int TOP_ROW = 23;     // row 24 counted from 0
constexpr int BOTTOM_ROW = 24;  // row 25 counted from 0
constexpr std::string_view WANTS_CHAT = "[WANTS CHAT]";
// Counted from 0, the marker fills columns 56 to 67 of page 1's bottom row, between "[AVT]", which
// ends at 54, and "[F9]=Help", which starts at 69.
constexpr int WANTS_CHAT_COLUMN = 56;
// Follows from page1's bottom row: "Security: " (10) + the padded number (5) + " Time: " (7) = 22.
// Changing any of those texts moves the minutes away from the refresh.
constexpr int PAGE1_MINUTES_COLUMN = 22;
// Must equal the width page4 pads its top row to before "[Time:".
constexpr int PAGE4_CLOCK_COLUMN = 67;

// The door's own labels of pages 6 and 7.
constexpr std::string_view PAGE6_TOP = "TAMIX automatic upgrade door";
constexpr std::string_view PAGE6_BOTTOM = "The caller's record goes back to the BBS when the door ends";
constexpr std::string_view PAGE7_NO_EMSI = "No EMSI data for this call";
constexpr std::string_view PAGE7_TOP_LABEL = "EMSI details: ";
constexpr std::string_view PAGE7_BOTTOM_LABEL = "EMSI (cont.): ";

Row pad(std::string_view text, int width) { return Row(pad_right_blank(text, width)); }

// copy(t, 1, n): the first n characters.
std::string_view first(std::string_view text, std::size_t n) { return text.substr(0, n); }

// A 28-character text gets 40 - 14 = 26 blanks and fills columns 26 to 53. Half of an odd length
// is rounded down.
Row centred(std::string_view text) {
    Row row(repeat_char(' ', 40 - static_cast<int>(text.size() / 2)));
    row += text;
    return row;
}

Row date4(ConsoleSession& session, std::string_view date) {
    return Row(format_date(session.text, session.exitinfo.get(exitinfo::date_format), date, 4));
}

// The fixed columns keep fields from running into each other: long caller details are cut, never
// the tags after them.
StatusRows page1(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    Row& a = rows.a;
    Row& b = rows.b;
    a = r.get(exitinfo::user_name).view();
    a += " of ";
    a += r.get(exitinfo::location).view();
    a += " at ";
    a += long_to_text(r.get(exitinfo::baud_rate)).view();
    if (r.get(exitinfo::error_free_connect)) {
        // The configured text may or may not bring its own slash: "ARQ" and "/ARQ" both give
        // "9600/ARQ bps". The empty test comes first so that text[0] is read only when there is a
        // character.
        const auto text = session.system_config.modem.get(modem::modem_error_free_text);
        if (text.empty() || text[0] != '/') a += '/';
        a += text.view();
    }
    a += " bps";
    if (r.get(exitinfo::emsi_session)) {
        // The tag takes columns 51 to 56, so the row is then exactly 57 long and the cut to 57
        // below leaves the tag whole.
        a = pad(first(a, 50), 51);
        a += "[EMSI]";
    }
    a = pad(first(a, 57), 58);
    a += "[PAGE ";
    // Reads the paging setting from its file and may compare the clock with the paging hours, so
    // this is settled at each full draw; refresh_page1_clock does not update it.
    a += paging_available(session) ? "ON" : "OFF";
    a += "]";
    a = pad(a, 69);
    a += "[Line:";
    a += pad_left_blank(long_to_text(session.console.node_number), 2).view();
    a += "]";

    b = "Security: ";
    b += pad_right_blank(long_to_text(r.get(exitinfo::security)), 5).view();
    b += " Time: ";
    b += long_to_text(r.get(exitinfo::time_left)).view();
    b += " mins ";
    if (r.get(exitinfo::sysop_next)) {
        b = pad(b, 38);
        b += "[SN]";
    }
    // RIP shares column 43 with "[ANSI]" and is shown instead of both the ANSI and AVATAR tags.
    if (r.get(exitinfo::rip_active)) {
        b = pad(b, 43);
        b += "[RIP]";
    } else {
        if (session.terminal.ansi_enabled) {
            b = pad(b, 43);
            b += "[ANSI]";
        }
        if (session.terminal.avatar_enabled) {
            b = pad(b, 50);
            b += "[AVT]";
        }
    }
    b = pad(b, 69);
    b += "[F9]=Help";
    return rows;
}

StatusRows page2(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    Row& a = rows.a;
    Row& b = rows.b;
    // Padding to 22 and cutting at 29 lets a long phone number push the next label right, but
    // never past column 29. The bottom row does the same.
    a = first(pad_right_blank(Text("Voice#: ") + r.get(exitinfo::voice_phone).view(), 22), 29);
    a += "Last Call    : ";
    a += r.get(exitinfo::last_time).view();
    a += " on ";
    a += date4(session, r.get(exitinfo::last_date)).view();
    a += "  First Call : ";
    a += date4(session, r.get(exitinfo::first_call_date)).view();

    b = first(pad_right_blank(Text("Data #: ") + r.get(exitinfo::data_phone).view(), 22), 29);
    b += "Times Called : ";
    b += long_to_text(r.get(exitinfo::times_called)).view();
    b = pad(b, 47);
    b += "Age : ";
    b += long_to_text(
             static_cast<std::int32_t>(caller_age(r.get(exitinfo::birth_date), session.platform.clock->local_time())))
             .view();
    b = pad(b, 58);
    b += "Birthdate : ";
    b += date4(session, r.get(exitinfo::birth_date)).view();
    return rows;
}

StatusRows page3(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    Text up("UpLoads: ");
    up += long_to_text(r.get(exitinfo::uploads_k)).view();
    up += "k, ";
    up += long_to_text(r.get(exitinfo::uploads)).view();
    up += " files";
    rows.a = pad(up, 32);
    rows.a += "Downloads: ";
    rows.a += long_to_text(r.get(exitinfo::downloads_k)).view();
    rows.a += "k, ";
    rows.a += long_to_text(r.get(exitinfo::downloads)).view();
    rows.a += " files";

    static constexpr std::string_view labels[4] = {"Flags: (A):", "  (B):", "  (C):", "  (D):"};
    // The four flag sets are consecutive raw bytes of the exitinfo record, starting at user_flags.
    for (std::size_t set = 0; set < 4; ++set) {
        rows.b += labels[set];
        rows.b += flags_to_text(r.data()[exitinfo::user_flags + set]).view();
    }
    return rows;
}

StatusRows page4(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    rows.a = "Last Caller: ";
    rows.a += r.get(exitinfo::last_caller).view();
    rows.a += "    Total System Calls : ";
    rows.a += long_to_text(r.get(exitinfo::system_call_count)).view();
    rows.a = pad(rows.a, 67);
    rows.a += "[Time:";
    rows.a += time_text(*session.platform.clock, false, false).view();
    rows.a += "]";

    if (r.get(exitinfo::event_status) == 1) {
        rows.b = "Next Event: ";
        rows.b += r.get(exitinfo::event_time).view();
        rows.b += ", errlvl: ";
        rows.b += long_to_text(r.get(exitinfo::event_errorlevel)).view();
    } else {
        rows.b = "Next Event: none, errlvl: 0";
    }
    // A comment of nothing but blanks is stripped to empty and adds no label.
    const Text comment = strip_blanks(r.get(exitinfo::comment));
    if (!comment.empty()) {
        rows.b += ", Com: ";
        rows.b += comment.view();
    }
    return rows;
}

StatusRows page5(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    rows.a = pad(Text("Msgs posted    : ") + long_to_text(r.get(exitinfo::msgs_posted)).view(), 29);
    rows.a += "Highread : ";
    rows.a += long_to_text(r.get(exitinfo::high_read)).view();
    const auto language = session.text.current_language.get(language_record::name);
    // Right-aligns the language name to end just before column 65: "English" (7) starts at 58. The
    // group label keeps its place at 67 whatever the name's length.
    rows.a = pad(rows.a, 65 - static_cast<int>(language.size()));
    rows.a += language.view();
    rows.a = pad(rows.a, 67);
    rows.a += "Group : ";
    rows.a += long_to_text(r.get(exitinfo::user_group)).view();

    rows.b = pad(Text("Netmail credit : ") + long_to_text(r.get(exitinfo::netmail_credit)).view(), 29);
    rows.b += "Handle   : ";
    rows.b += r.get(exitinfo::handle).view();
    return rows;
}

StatusRows page7(ConsoleSession& session) {
    const ExitInfoRecord& r = session.exitinfo;
    StatusRows rows;
    if (!r.get(exitinfo::emsi_session)) {
        rows.a = PAGE7_NO_EMSI;
        return rows;
    }
    const auto text2 = r.get(exitinfo::emsi_text_2);
    rows.a = PAGE7_TOP_LABEL;
    rows.a += text2.view();
    Row last_word;
    // The search is made in text2 alone because the label has blanks of its own; a single-word
    // text would otherwise be split off from its label. With "red green blue", the top row keeps
    // "red green " and "blue" moves to the bottom row. The word is copied before the row is
    // shortened, which drops it.
    if (text2.view().find(' ') != std::string_view::npos) {
        const std::size_t blank = rows.a.view().rfind(' ');
        last_word = rows.a.view().substr(blank + 1);
        rows.a.set_length(blank + 1);
    }
    rows.b = PAGE7_BOTTOM_LABEL;
    rows.b += last_word.view();
    const auto text1 = r.get(exitinfo::emsi_text_1);
    // Right-aligns the other text to end before column 79: 20 characters start at column 59.
    rows.b = pad(rows.b, 79 - static_cast<int>(text1.size()));
    rows.b += text1.view();
    return rows;
}

StatusRows page9() {
    StatusRows rows;
    rows.a = "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS";
    rows.b = "     [S]ecurity [O]verride Paging  ";
    // Codes 18 and 19 hex are the up and down arrows of the DOS character set.
    rows.b += '\x18';
    rows.b += "-Inc Time ";
    rows.b += '\x19';
    rows.b += "-Dec Time  [F1]-[F7]=Extra Stats";
    return rows;
}

// Takes the local window to rows 1..last_row, keeping the cursor inside it.
void set_console_rows(ConsoleSession& session, int last_row) {
    // Rows and columns count from 1 here, but from 0 in video_write_at. The cursor is read before
    // the window changes and put back afterwards; one below the new last row is moved up to it.
    platform::Console* console = session.platform.console;
    if (console == nullptr) return;
    const int x = console->cursor_column();
    int y = console->cursor_row();
    if (y > last_row) y = last_row;
    console->set_window(1, 1, platform::SCREEN_COLUMNS, last_row);
    console->go_to(x, y);
}

}  // namespace

std::uint8_t status_colour(ConsoleSession& session) {
    const auto& c = session.system_config.config;
    return static_cast<std::uint8_t>(c.get(config::status_fg) + 16 * c.get(config::status_bg));
}

std::uint8_t marker_colour(ConsoleSession& session) {
    const auto& c = session.system_config.config;
    // A text attribute holds the foreground in the low four bits and the background above it; 128
    // is the blink bit. Foreground 14 on background 4 gives 14 + 64 + 128 = 206.
    return static_cast<std::uint8_t>(c.get(config::status_hi_fg) + 16 * c.get(config::status_hi_bg) + 128);
}

long caller_age(std::string_view birth_date, const platform::LocalDateTime& today) {
    // A part that starts beyond the end of the text counts as 0, so an empty date fails the month
    // test below and gives age 0.
    const auto part = [&](std::size_t at) {
        return at < birth_date.size() ? text_to_long(birth_date.substr(at, 2)) : 0;
    };
    const long month = part(0);
    const long day = part(3);
    const long year = part(6);
    if (year < 0 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
    // A birth date never lies in the future: a two-digit year not below this
    // year's two digits belongs to the century before.
    const long century = today.year - today.year % 100;
    // In 2024, year 23 becomes 2023, while 24 and 90 become 1924 and 1990.
    const long born = year < today.year % 100 ? century + year : century - 100 + year;
    // Starts as if this year's birthday were still to come. Born 06-15-90, the caller is 2024 -
    // 1990 - 1 = 33 on 14 June 2024 and 34 from the next day.
    long age = today.year - born - 1;
    if (today.month > month || (today.month == month && today.day >= day)) ++age;
    return age;
}

StatusRows status_page_rows(ConsoleSession& session, std::uint8_t page) {
    switch (page) {
    case 1: return page1(session);
    case 2: return page2(session);
    case 3: return page3(session);
    case 4: return page4(session);
    case 5: return page5(session);
    case 6: return {centred(PAGE6_TOP), centred(PAGE6_BOTTOM)};
    case 7: return page7(session);
    case 8: return {"   ", "   "};
    case 9: return page9();
    // The empty rows serve page 10: padded to full width by show_status_page, they wipe the status
    // rows.
    default: return {};
    }
}

void show_status_page(ConsoleSession& session, std::uint8_t n) {
    const std::uint8_t current = session.exitinfo.get(exitinfo::status_page);
    if (n == current || n == 0 || n > 20) return;
    // With page 4 showing, n = 4 has already returned above, while n = 14 comes through and draws
    // page 4 again.
    const std::uint8_t page = n > STATUS_PAGE_OFF ? static_cast<std::uint8_t>(n - STATUS_PAGE_REDRAW) : n;

    const StatusRows rows = status_page_rows(session, page);
    // The status rows are written with their own colours; the attribute of
    // the text in the window stays as it is.
    const std::uint8_t attr = page == STATUS_PAGE_OFF ? 7 : status_colour(session);
    // While the page is off, the bottom rows belong to the scrolling window, and blanking them
    // again would erase session text there.
    if (!(page == STATUS_PAGE_OFF && current == STATUS_PAGE_OFF)) {
        video_write_at(session.platform.screen, attr, 0, TOP_ROW, pad_right_blank(rows.a, platform::SCREEN_COLUMNS));
        video_write_at(session.platform.screen, attr, 0, BOTTOM_ROW, pad_right_blank(rows.b, platform::SCREEN_COLUMNS));
    }
    // Painted after the bottom row, which would otherwise cover it.
    if (page == 1 && session.exitinfo.get(exitinfo::wants_chat)) {
        video_write_at(session.platform.screen, marker_colour(session), WANTS_CHAT_COLUMN, BOTTOM_ROW, WANTS_CHAT);
    }

    set_console_rows(session, page == STATUS_PAGE_OFF ? platform::SCREEN_ROWS : platform::SCREEN_ROWS - 2);
    // Stores the page without the redraw offset, so a later redraw request never equals the stored
    // page.
    session.exitinfo.set(exitinfo::status_page, page);
}

// Does not check which page is showing, so it may be called only while page 1 is up. The field is
// padded to 10 so that a shorter number covers the longer one: "100 mins " is followed by "99 mins
// " and a blank.
void refresh_page1_clock(ConsoleSession& session) {
    ConsoleState& c = session.console;
    const std::uint16_t time_left = session.exitinfo.get(exitinfo::time_left);
    const bool wants_chat = session.exitinfo.get(exitinfo::wants_chat);
    if (c.shown_time == time_left && c.shown_chat == wants_chat) return;
    video_write_at(session.platform.screen, status_colour(session), PAGE1_MINUTES_COLUMN, BOTTOM_ROW,
                   pad_right_blank(long_to_text(time_left) + " mins ", 10));
    if (wants_chat) {
        video_write_at(session.platform.screen, marker_colour(session), WANTS_CHAT_COLUMN, BOTTOM_ROW, WANTS_CHAT);
    }
    c.shown_time = time_left;
    c.shown_chat = wants_chat;
}

void refresh_page4_clock(ConsoleSession& session, std::int32_t ticks) {
    ConsoleState& c = session.console;
    // A tick count below the mark means the counter has started over; without that test the clock
    // would stand still until the count passed the old mark again.
    if (!(ticks < c.clock_mark || ticks > c.clock_mark + TICKS_PER_MINUTE)) return;
    c.clock_mark = ticks;
    video_write_at(session.platform.screen, status_colour(session), PAGE4_CLOCK_COLUMN, TOP_ROW,
                   Text("[Time:") + time_text(*session.platform.clock, false, false).view() + "]");
}

}  // namespace tamix
