#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_platform.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"
#include "text/exitinfo_record.h"

namespace tamix::testing {

// A screen whose every cell differs. On a TerminalSession the screen code runs
// alone; the console's tests run it on a ConsoleSession with its hooks.
template <typename Session>
class ScreenRegionFixtureOn : public ::testing::Test {
protected:
    ScreenRegionFixtureOn() {
        attach_test_platform(s, {&clock, &console});
        s.exitinfo.set(exitinfo::status_page, 10);
        // Every cell different, so a cell put back in the wrong place shows.
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                std::uint8_t* cell = console.screen().cell(column - 1, row - 1);
                cell[0] = static_cast<std::uint8_t>('!' + (row * 7 + column) % 90);
                cell[1] = static_cast<std::uint8_t>(row * 16 + column);
            }
    }
    void scribble() {
        console.set_attribute(0x4F);
        console.clear_window();
        console.write("another program was here");
        s.terminal.remote_attr = 0x4F;
    }
    std::string snapshot(int first_row, int last_row) const {
        // Row by row: after a scroll the stored rows are in another order.
        std::string rows;
        for (int row = first_row; row <= last_row; ++row)
            rows.append(reinterpret_cast<const char*>(console.screen().row(row - 1)), platform::SCREEN_ROW_BYTES);
        return rows;
    }

    std::unique_ptr<Session> owned = std::make_unique<Session>();
    Session& s = *owned;
    platform::TestConsole console{s.terminal.console_attr};
    platform::TestClock clock;
};

}  // namespace tamix::testing
