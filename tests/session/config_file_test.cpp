/*
 * Runs read_config on CONFIG.RA and MODEM.RA images written into two temporary directories and
 * checks what it leaves in the session: host kind, system directory, path of EXITINFO.BBS and
 * reported errors. The fixture starts with HOST_REMOTEACCESS and the drop file in the node
 * directory, so a change in either comes from the reading.
 */
#include <gtest/gtest.h>

#include "session/config_file.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

class ReadConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        s->session.start_directory = node.dir();
        s->console.system_directory = system.dir();
        s->session.exitinfo_path = node.dir() + "EXITINFO.BBS";
        s->session.host_kind = HOST_REMOTEACCESS;
    }
    TempDir node, system;
    TestSession s;
};

TEST_F(ReadConfigTest, VersionAndPlaceDecideTheHostAndTheDropFiles) {
    struct Case {
        const char* name;
        std::uint16_t version;
        bool multi_line;
        std::uint8_t host;
        bool exitinfo_in_system;
    } cases[] = {
        {"2.00 single line", 512, false, HOST_REMOTEACCESS, true},
        {"2.00 multi line", 512, true, HOST_REMOTEACCESS, false},
        {"too old", 511, true, HOST_NONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = sample_config(system.str(), c.multi_line);
        cfg.set(config::config_version, c.version);
        testing::write_image(system.path() / "config.ra", cfg);
        testing::write_image(system.path() / "modem.ra", sample_modem());
        // Reading may change both values, so without this a row would start from the outcome of
        // the one before.
        s->session.host_kind = HOST_REMOTEACCESS;
        s->session.exitinfo_path = node.dir() + "EXITINFO.BBS";
        read_config(*s);
        EXPECT_TRUE(s->session.config_read);
        EXPECT_EQ(s->session.host_kind, c.host);
        EXPECT_EQ(s->console.system_directory, system.str() + "\\");
        // A match at 0 means that the path begins with the system directory.
        EXPECT_EQ(s->session.exitinfo_path.view().find(system.str()) == 0, c.exitinfo_in_system)
            << s->session.exitinfo_path.str();
    }
    EXPECT_EQ(s.output(), "");
}

TEST_F(ReadConfigTest, AConfigInTheStartDirectoryWins) {
    auto mine = sample_config(node.str(), true);
    // 0x0C marks the copy in the start directory, so the value read shows which file was used.
    mine.set(config::status_fg, 0x0C);
    testing::write_image(node.path() / "Config.Ra", mine);
    testing::write_image(system.path() / "Config.RA", sample_config(system.str(), true));
    read_config(*s);
    EXPECT_EQ(s->system_config.config.get(config::status_fg), 0x0C);
}

TEST_F(ReadConfigTest, MissingFilesAreReported) {
    read_config(*s);
    EXPECT_FALSE(s->session.config_read);
    EXPECT_EQ(s->session.host_kind, HOST_NONE);
    EXPECT_EQ(s->console.system_directory, "");
    EXPECT_EQ(s.output(), "\xFE Error opening CONFIG.RA!\r\n");

    testing::write_image(system.path() / "CONFIG.RA", sample_config(system.str(), true));
    s.console.echoed.clear();
    // The failed reading has emptied the directory and set HOST_NONE; both must be put back for
    // the second try to reach CONFIG.RA.
    s->console.system_directory = system.dir();
    s->session.host_kind = HOST_REMOTEACCESS;
    read_config(*s);
    EXPECT_EQ(s->session.host_kind, HOST_REMOTEACCESS);
    EXPECT_EQ(s.output(), "\xFE Error opening MODEM.RA\r\n");
}

TEST_F(ReadConfigTest, AShortConfigKeepsTheDefaultsBehindIt) {
    const auto full = sample_config(system.str(), true);
    // Only the first 1000 bytes are on disk and status_bg lies behind them, so the 7 set before
    // the reading must survive it.
    testing::write_bytes(system.path() / "CONFIG.RA", full.data(), 1000);
    s->system_config.config.set(config::status_bg, 7);
    read_config(*s);
    EXPECT_EQ(s->session.host_kind, HOST_REMOTEACCESS);
    EXPECT_EQ(s->system_config.config.get(config::status_bg), 7);
}

}  // namespace
}  // namespace tamix
