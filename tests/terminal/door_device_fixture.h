// A started remote session on test doubles with the door device installed:
// the caller's line is a scripted serial driver, the local screen a test
// console, local keys a scripted keyboard.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/local/keyboard.h"
#include "platform/text_stream.h"
#include "serial/fossil_port.h"
#include "support/test_platform.h"
#include "terminal/door_device.h"
#include "terminal/terminal_session.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"

namespace tamix::testing {

enum class Caller { plain, ansi, avatar };

inline const char* caller_name(Caller c) {
    switch (c) {
    case Caller::plain: return "plain";
    case Caller::ansi: return "ansi";
    case Caller::avatar: return "avatar";
    }
    return "?";
}

// On a TerminalSession the door device runs alone; the console's tests run it
// on a ConsoleSession with the console's input poll started.
template <typename Session>
class DoorDeviceFixtureOn : public ::testing::Test {
protected:
    void SetUp() override { start(Caller::ansi); }
    virtual void start_console(Session&) {}

    void start(Caller caller) {
        session_ = std::make_unique<Session>();
        console_ = std::make_unique<platform::TestConsole>(session_->terminal.console_attr);
        Session& s = *session_;
        attach_test_platform(s, {&clock_, console_.get(), &fossil_, &keyboard_, nullptr});
        start_console(s);
        s.exitinfo.set(exitinfo::baud_rate, 14400);
        s.exitinfo.set(exitinfo::status_page, 10);  // no status line: the window is the whole screen
        s.exitinfo.set(exitinfo::time_left, 60);
        fossil_set_port(s.serial, 0);
        fossil_init(s.serial, s.platform, s.output);
        install_door_device(s);
        s.terminal.ansi_enabled = caller == Caller::ansi;
        s.terminal.avatar_enabled = caller == Caller::avatar;
        s.terminal.session_started = true;
        fossil_.clear_calls();
        mark_ = fossil_.sent().size();
    }

    Session& session() { return *session_; }
    platform::TestConsole& screen() { return *console_; }

    void write(std::string_view text) { platform::stream_write(session_->output, text); }
    // The bytes the caller received since the last call.
    std::string take_sent() {
        std::string s = fossil_.sent().substr(mark_);
        mark_ = fossil_.sent().size();
        return s;
    }
    // The local cursor in screen coordinates.
    std::pair<int, int> cursor() const { return {console_->screen_column(), console_->screen_row()}; }
    void put_cursor(int column, int row) { console_->go_to(column, row); }

    platform::TestClock clock_;
    platform::TestFossilDriver fossil_;
    platform::ScriptedKeyboard keyboard_{clock_};
    std::unique_ptr<Session> session_;
    std::unique_ptr<platform::TestConsole> console_;
    std::size_t mark_ = 0;
};

using DoorDeviceFixture = DoorDeviceFixtureOn<TerminalSession>;

}  // namespace tamix::testing
