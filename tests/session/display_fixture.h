// A started remote session on test doubles with the door device and the
// control-code expander installed, as start-up leaves them, and a temporary
// BBS tree for the files the codes and display files read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/input_poll.h"
#include "session/control_codes.h"
#include "session/door_session.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "terminal/door_device_fixture.h"
#include "text/language.h"

namespace tamix::testing {

class DisplayFixture : public DoorDeviceFixtureOn<DoorSession> {
protected:
    void SetUp() override { begin(Caller::ansi); }
    void start_console(DoorSession& s) override { init_input_poll(s); }

    // A fresh session for this kind of caller. The record holds a caller on
    // node 3 on a Saturday afternoon; the BBS's directories lie in the tree.
    void begin(Caller caller) {
        start(caller);
        DoorSession& s = session();
        install_control_codes(s);
        s.console.node_number = 3;
        s.session.start_directory = (tree.path() / "node").string() + "/";
        s.console.system_directory = (tree.path() / "system").string() + "/";
        s.session.program_directory = (tree.path() / "program").string() + "/";
        s.system_config.config.set(config::msgbase_path, (tree.path() / "msgbase").string());
        s.system_config.config.set(config::display_path, (tree.path() / "display").string());
        s.text.current_language.set(language_record::name, "English");
        s.text.current_language.set(language_record::text_path, (tree.path() / "lang").string());
        s.exitinfo.set(exitinfo::screen_length, 24);
        clock_.set_time(TEST_LOCAL_TIME);
        for (const char* dir : {"node", "system", "program", "msgbase", "display", "lang"}) {
            fs::create_directories(tree.path() / dir);
        }
    }

    // A file in the tree, by its path below the tree's root.
    void put(const std::string& relative, std::string_view content) {
        write_bytes(tree.path() / relative, std::string(content));
    }
    // Keys from the caller's line.
    void caller_types(std::string_view keys) { fossil_.add_input(keys); }
    // Text from the local screen, row by row, trailing blanks dropped.
    std::string screen_row(int row) const {
        std::string text = screen().row_text(row);
        text.erase(text.find_last_not_of(std::string_view(" \0", 2)) + 1);
        return text;
    }

    platform::TestConsole& screen() const { return *console_; }

    TempDir tree;
};

}  // namespace tamix::testing
