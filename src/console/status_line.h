// The sysop's status line: ten pages on the two bottom rows of the local
// screen, drawn straight into screen memory and never sent to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "text/counted_string.h"

namespace tamix {

struct ConsoleSession;

// Added to a page number, show_status_page draws the page even while it shows.
inline constexpr std::uint8_t STATUS_PAGE_REDRAW = 10;

// 1..10 draws that page unless it is showing; 11..20 redraws page n - 10
// always; anything else does nothing.
void show_status_page(ConsoleSession& session, std::uint8_t n);

struct StatusRows {
    CountedString<80> a;  // row 24
    CountedString<80> b;  // row 25
};
// The two rows of page 1..10 before padding.
StatusRows status_page_rows(ConsoleSession& session, std::uint8_t page);

// status_fg + 16 * status_bg, and the blinking marker colour.
std::uint8_t status_colour(ConsoleSession& session);
std::uint8_t marker_colour(ConsoleSession& session);

// Age from a "MM-DD-YY" birth date on the given day; 0 when it cannot be told.
long caller_age(std::string_view birth_date, const platform::LocalDateTime& today);

// The in-place clock refreshes of the session tick: the minutes left and the
// wants-chat marker of page 1, the time of day of page 4.
void refresh_page1_clock(ConsoleSession& session);
void refresh_page4_clock(ConsoleSession& session, std::int32_t ticks);

}  // namespace tamix
