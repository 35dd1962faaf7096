/*
 * Tests how a node offers its screen to a watcher: where the socket path comes from, how a poll
 * passes the screen and cursor out and takes the watcher's keys in, and what remains when
 * publishing is off or refused. The fixture places a scripted watch in the session's platform,
 * which records the path and the last screen it was given. TAMIX_WATCH_DIR belongs to the whole
 * process, so it is cleared before each test and put back afterwards.
 */
#include "session/node_watch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "console/input_poll.h"
#include "platform/local/keyboard.h"
#include "support/bbs_tree.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_screen_watch.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

class NodeWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied before the variable is removed, since the pointer from getenv need
        // not outlive that. had_ tells a variable set to nothing from one not set.
        if (const char* v = std::getenv("TAMIX_WATCH_DIR")) saved_ = v, had_ = true;
        ::unsetenv("TAMIX_WATCH_DIR");
        s->console.system_directory = system_.dir();
        s->console.node_number = 3;
        s->platform.watch = &watch_;
    }
    void TearDown() override {
        if (had_)
            ::setenv("TAMIX_WATCH_DIR", saved_.c_str(), 1);
        else
            ::unsetenv("TAMIX_WATCH_DIR");
    }
    TempDir system_;
    TempDir nodes_;
    TestSession s;
    // Declaration order matters: the keys use the session's clock and the watch refers to the
    // keys, so each is built after what it depends on.
    platform::ScriptedKeyboard watcher_keys_{s.clock};
    platform::TestScreenWatch watch_{watcher_keys_};

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(NodeWatchTest, TheSocketLiesBesideTheActivityFileUnlessTheSettingSaysOtherwise) {
    struct Case {
        const char* name;
        const char* setting;  // nullptr: unset
        bool node_file_dir;
        std::string expected;
    } cases[] = {
        {"system directory", nullptr, false, system_.str() + "/tamix3.sock"},
        {"node-file directory", nullptr, true, nodes_.str() + "/tamix3.sock"},
        {"empty setting counts as unset", "  ", false, system_.str() + "/tamix3.sock"},
        {"setting", "/run/tamix/", true, "/run/tamix/tamix3.sock"},
        {"none", "none", true, ""},
        {"none in any case", " NoNe ", false, ""},
    };
    // The setting wins over the node-file directory, which wins over the system directory. The
    // final slash of /run/tamix/ is not doubled, and none gives an empty path whatever its case or
    // surrounding blanks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting != nullptr)
            ::setenv("TAMIX_WATCH_DIR", c.setting, 1);
        else
            ::unsetenv("TAMIX_WATCH_DIR");
        s->system_config.config.set(config::node_file_dir, c.node_file_dir ? nodes_.dir() : std::string());
        EXPECT_EQ(node_watch_socket_path(*s, 3), c.expected);
        // The word none counts as a setting; blanks alone do not.
        EXPECT_EQ(watch_directory_set(), c.setting != nullptr && std::string(c.setting) != "  ");
    }
}

TEST_F(NodeWatchTest, APublishedScreenFollowsThePollAndTheWatchersKeysAreTheSysopsKeys) {
    DoorSession& d = *s;
    init_input_poll(d);
    d.exitinfo.set(exitinfo::status_page, 1);
    d.serial.local_session = true;
    d.terminal.session_started = true;
    start_node_watch(d);
    EXPECT_TRUE(watch_.publishing());
    EXPECT_EQ(watch_.path, system_.str() + "/tamix3.sock");
    ASSERT_EQ(d.platform.keyboard, &watch_.keyboard());

    // F2 shows status page 2, Enter answers the wait, Alt-J with no hot key
    // installed is an extended key like any local one.
    watcher_keys_.add_extended(0, platform::scan::F1 + 1);
    watcher_keys_.add_text(0, "\r");
    watcher_keys_.add_extended(0, 0x24);
    // F2 is handled on the way and never reaches the reader, so the first key returned is Enter.
    // The extended key then takes two reads, 0 and its scan code.
    EXPECT_EQ(read_key(d), '\r');
    EXPECT_EQ(d.exitinfo.get(exitinfo::status_page), 2);
    EXPECT_EQ(read_key(d), 0);
    EXPECT_EQ(read_key(d), 0x24);

    s.console.go_to(7, 4);
    s.console.write("seen");
    poll_input(d);
    EXPECT_EQ(std::memcmp(watch_.last_screen.bytes, s.console.screen().bytes, sizeof watch_.last_screen.bytes), 0);
    // Four characters written from column 7 leave the cursor at 7 + 4 = 11.
    EXPECT_EQ(watch_.last_column, 11);
    EXPECT_EQ(watch_.last_row, 4);

    stop_node_watch(d);
    EXPECT_TRUE(watch_.withdrawn);
    EXPECT_EQ(d.platform.keyboard, nullptr) << "no watcher keys once the socket is gone";
}

TEST_F(NodeWatchTest, NothingIsPublishedWithTheSettingNoneOrWhenPublishingFails) {
    ::setenv("TAMIX_WATCH_DIR", "none", 1);
    start_node_watch(*s);
    EXPECT_FALSE(watch_.publishing());
    EXPECT_EQ(watch_.path, "") << "publish was not even asked";
    ::unsetenv("TAMIX_WATCH_DIR");

    // Makes the scripted watch refuse. The session must then keep no keyboard, or it would read
    // from a watch that never started.
    watch_.answer = platform::WatchPublish::directory_unsafe;
    start_node_watch(*s);
    EXPECT_FALSE(watch_.publishing());
    EXPECT_EQ(s->platform.keyboard, nullptr);
}

}  // namespace
}  // namespace tamix
