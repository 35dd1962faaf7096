// A started remote session on test doubles for the console tests: the
// caller's line is a scripted serial driver, the local screen a test console,
// local keys a scripted keyboard, time a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "console/console_session.h"
#include "console/input_poll.h"
#include "platform/clock.h"
#include "platform/local/keyboard.h"
#include "platform/local/tone.h"
#include "platform/program_end.h"
#include "serial/fossil_port.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "terminal/door_device.h"
#include "testing/recording_tone.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"

namespace tamix::testing {

namespace fs = std::filesystem;

// On a ConsoleSession for the console's own tests; the session's tests run
// it on a DoorSession.
template <typename Session>
class ConsoleFixtureOn : public ::testing::Test {
protected:
    void SetUp() override { start(true); }

    void start(bool remote) {
        session_ = std::make_unique<Session>();
        console_ = std::make_unique<platform::TestConsole>(session_->terminal.console_attr);
        Session& s = *session_;
        attach_test_platform(s, {&clock_, console_.get(), &fossil_, &keyboard_, &tone_});
        init_input_poll(s);
        clock_.set_time({.year = 1997, .month = 5, .day = 20, .weekday = 2, .hour = 14, .minute = 5});
        clock_.set_ticks(100000);
        s.serial.local_session = !remote;
        s.exitinfo.set(exitinfo::baud_rate, remote ? 14400 : 0);
        s.exitinfo.set(exitinfo::status_page, 10);
        s.exitinfo.set(exitinfo::time_left, 60);
        s.exitinfo.set(exitinfo::elapsed_today, 5);
        s.system_config.config.set(config::log_file_name, log_dir_.dir() + "tamix.log");
        s.console.system_directory = log_dir_.dir();
        if (remote) {
            fossil_set_port(s.serial, 0);
            fossil_init(s.serial, s.platform, s.output);
        }
        install_door_device(s);
        s.terminal.session_started = true;
        session_tick(s);  // sets the tick base, as start-up does
        fossil_.clear_calls();
        mark_ = fossil_.sent().size();
    }

    Session& session() { return *session_; }
    ConsoleState& console() { return session_->console; }
    std::uint16_t time_left() { return session_->exitinfo.get(exitinfo::time_left); }
    std::int16_t elapsed() { return session_->exitinfo.get(exitinfo::elapsed_today); }

    // The bytes the caller received since the last call.
    std::string take_sent() {
        std::string s = fossil_.sent().substr(mark_);
        mark_ = fossil_.sent().size();
        return s;
    }
    // Everything written to the BBS log so far.
    std::string log_text() {
        std::string all;
        for (const auto& entry : fs::directory_iterator(log_dir_.path())) all += read_bytes(entry.path());
        return all;
    }
    // Advances the clock one tick at a time, polling after each, for n ticks.
    void poll_ticks(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            clock_.advance(1);
            poll_input(session());
        }
    }
    // Runs f and tells whether it ended the program (with exit code 0).
    template <typename F>
    bool ends_program(F f) {
        try {
            f();
        } catch (const platform::ProgramEnd& end) {
            EXPECT_EQ(end.exit_code, 0);
            return true;
        }
        return false;
    }

    TempDir log_dir_;  // the BBS log and PageStat.RA
    platform::TestClock clock_;
    platform::TestFossilDriver fossil_;
    platform::ScriptedKeyboard keyboard_{clock_};
    platform::RecordingTone tone_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<platform::TestConsole> console_;
    std::size_t mark_ = 0;
};

using ConsoleFixture = ConsoleFixtureOn<ConsoleSession>;

}  // namespace tamix::testing
