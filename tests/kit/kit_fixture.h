// A kit session on the test doubles: the caller's line a scripted serial
// driver, the sysop's keys a scripted keyboard, time a hand-driven clock,
// programs a scripted process service, in a temporary node directory that
// is current while the test runs. The session sits in a tk_session, so the
// tests call the C interface itself.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kit/kit_call.h"
#include "platform/posix_platform.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"
#include "testing/test_process.h"

namespace tamix::testing {

namespace fs = std::filesystem;

// The caller of most tests: a plain caller on a handed-over descriptor.
inline DropFileCaller sample_caller() {
    DropFileCaller c;
    c.kind = DropFileKind::door32_sys;
    c.line = DropLineKind::descriptor;
    c.handle = 5;
    c.baud = 38400;
    c.name = "J\x81rgen M\x94ller";  // Jürgen Möller in code page 437
    c.alias = "Juergen";
    c.location = "K\x94ln";
    c.security = 50;
    c.minutes_left = 30;
    c.node = 3;
    c.rows = 24;
    return c;
}

class KitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        fs::current_path(node_.path());
        for (const char* name : {"RA", "TAMIX_WATCH_DIR", "TAMIX_CALLER_CHARSET"}) ::unsetenv(name);
        clock_.set_ticks(100000);
        clock_.set_time(TEST_LOCAL_TIME);
    }
    void TearDown() override {
        if (handle_ != nullptr) tk_close(handle_, 0);
        fs::current_path(saved_cwd_);
    }

    // A start from a drop file of another BBS, as prepare_kit_start makes it.
    kit::KitStart drop_start(const DropFileCaller& caller) {
        kit::KitStart start;
        start.drop.caller = caller;
        start.drop.com_port = 1;
        start.drop.node = static_cast<std::uint8_t>(caller.node);
        start.drop.log_file = kit::kit_log_path(node_.dir() + "door32.sys");
        start.line_name = "fd:5";
        start.line_descriptor = caller.line == DropLineKind::local ? -1 : 5;
        return start;
    }

    // Builds the session on the doubles and starts it; the result of the start.
    int open(const kit::KitStart& start) {
        handle_ = new tk_session;
        handle_->session = std::make_unique<kit::KitSession>();
        kit::KitSession& s = *handle_->session;
        s.handle = handle_;
        console_ = std::make_unique<platform::TestConsole>(s.terminal.console_attr);
        attach_test_platform(s, {&clock_, console_.get(), &fossil_, &keyboard_, nullptr});
        s.platform.process = &process_;
        const int rc = kit::start_kit_session(s, start, why_);
        mark_ = fossil_.sent().size();
        return rc;
    }
    int open_caller(const DropFileCaller& caller = sample_caller()) { return open(drop_start(caller)); }

    // Ends the session as the door would; the code tk_close returns.
    int close(int exit_code) {
        const int code = tk_close(handle_, exit_code);
        handle_ = nullptr;
        return code;
    }

    kit::KitSession& session() { return *handle_->session; }
    // The bytes the caller received since the start or the last call.
    std::string take_sent() {
        std::string s = fossil_.sent().substr(mark_);
        mark_ = fossil_.sent().size();
        return s;
    }
    std::string log_text() const { return read_bytes(node_.path() / "tamixkit.log"); }

    TempDir node_;
    platform::TestClock clock_;
    platform::TestFossilDriver fossil_;
    platform::ScriptedKeyboard keyboard_{clock_};
    platform::ScriptedProcessService process_;
    std::unique_ptr<platform::TestConsole> console_;
    tk_session* handle_ = nullptr;
    std::string why_;

private:
    fs::path saved_cwd_;
    std::size_t mark_ = 0;
};

}  // namespace tamix::testing
