/*
 * Tests the start of a door session: kit_init fills in the directories and defaults, then
 * door_start looks for the host system and either starts the session or ends the program with a
 * message. Both depend on the current directory and the environment, so the tests set these before
 * the calls and the fixture restores them. file_present, the search for a file here or where a
 * variable points, is tested on its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "console/input_poll.h"
#include "platform/program_end.h"
#include "session/session_start.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;
namespace fs = std::filesystem;

// Runs each test in its own current directory and environment, put back afterwards.
class SessionStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        // Cleared so that settings on the machine running the tests cannot decide where files are
        // found.
        for (const char* name : {"RA", "DOS_DRIVE_C"}) {
            if (const char* v = std::getenv(name)) saved_env_[name] = v;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Leaves the temporary directory before it is removed along with the fixture.
        fs::current_path(saved_cwd_);
        ::unsetenv("RA");
        ::unsetenv("DOS_DRIVE_C");
        for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
    }
    TempDir root;
    TestSession s;

private:
    fs::path saved_cwd_;
    std::map<std::string, std::string> saved_env_;
};

TEST_F(SessionStartTest, TheStartDirectoryEndsInOneBackslash) {
    ::setenv("DOS_DRIVE_C", root.str().c_str(), 1);
    fs::create_directories(root.path() / "BBS" / "NODE1");
    struct Case {
        const char* name;
        fs::path cwd;
        const char* initial;
        const char* start;
    } cases[] = {
        {"at the drive's root", root.path(), "C:\\", "C:\\"},
        {"in a node directory", root.path() / "BBS" / "NODE1", "C:\\BBS\\NODE1", "C:\\BBS\\NODE1\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before kit_init, which takes both directories from the current one.
        fs::current_path(c.cwd);
        kit_init(*s);
        EXPECT_EQ(s->session.initial_directory, c.initial);
        EXPECT_EQ(s->session.start_directory, c.start);
        EXPECT_EQ(s->session.com_port, 0);
        EXPECT_EQ(s->console.node_number, 1);
        EXPECT_EQ(s->session.host_table[0].name, "RA v2.00");
    }
    // The program's own directory, here a POSIX one, keeps its final separator.
    const std::string program = s->session.program_directory.str();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.back(), '/');
}

TEST_F(SessionStartTest, FilePresentLooksHereThenWhereTheVariablePoints) {
    TempDir other;
    // The name on disk is in lower case and is asked for in other spellings, so the search has to
    // ignore case.
    testing::write_bytes(other.path() / "config.ra", "x");
    fs::current_path(root.path());
    EXPECT_FALSE(file_present("Config.RA", "RA"));  // unset: only here
    ::setenv("RA", other.str().c_str(), 1);
    EXPECT_TRUE(file_present("Config.RA", "RA"));
    ::setenv("RA", (other.str() + "/").c_str(), 1);
    EXPECT_TRUE(file_present("CONFIG.RA", "RA"));
    ::setenv("RA", root.str().c_str(), 1);
    // The variable now points to a directory without the file, so the copy in the other directory
    // no longer counts.
    EXPECT_FALSE(file_present("Config.RA", "RA"));
    testing::write_bytes(root.path() / "Config.RA", "x");
    EXPECT_TRUE(file_present("Config.RA", "RA"));
}

TEST_F(SessionStartTest, WithoutAHostTheStartEndsWithItsMessage) {
    // An empty directory and no RA variable leave nothing by which a host could be recognised.
    fs::current_path(root.path());
    kit_init(*s);
    EXPECT_THROW(door_start(*s), platform::ProgramEnd);
    EXPECT_EQ(s.output(), " \xFE No BBS system detected, halting !\r\n");
    EXPECT_FALSE(s->terminal.session_started);
    EXPECT_FALSE(s->session.record_read);
}

TEST_F(SessionStartTest, ALocalCallerOpensNoPort) {
    ASSERT_TRUE(write_sample_bbs(root.str()));
    fs::current_path(root.path() / "NODE1");
    ::setenv("RA", root.str().c_str(), 1);
    kit_init(*s);
    door_start(*s);
    EXPECT_TRUE(s->terminal.session_started);
    EXPECT_TRUE(s->serial.local_session);
    // The port is marked as local although com_port holds 1, so the port number alone does not
    // show whether a line is in use.
    EXPECT_EQ(s->serial.fossil_port, LOCAL_PORT);
    EXPECT_EQ(s->session.com_port, 1);
    EXPECT_EQ(s->console.node_number, 1);
    EXPECT_TRUE(s->console.share_present);
    EXPECT_TRUE(fs::exists(root.path() / "UserDoes.1"));
    // The activity file is written where RA points, not in NODE1 where the program was started,
    // and holds 36 dots and a line end.
    EXPECT_EQ(testing::read_bytes(root.path() / "UserDoes.1"), std::string(36, '.') + "\r\n");
}

}  // namespace
}  // namespace tamix
