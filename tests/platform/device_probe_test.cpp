// Looking at an entry without opening it: what kind it is, a terminal told
// apart from other character devices.
#include "platform/device_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/case_table.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace tamix::platform {
namespace {

namespace fs = std::filesystem;

// A POSIX pair supplies the terminal, and its master stays open until after the loop because on
// Linux the slave's name goes away once the master is closed.
TEST(DeviceProbe, TellsEachKindOfEntryWithoutOpeningIt) {
    tamix::testing::TempDir dir;
    tamix::testing::write_bytes(dir.path() / "file", "x");
    // Nothing holds the other end of this FIFO, so a probe that opened it with a plain blocking
    // open would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "dir");
    const tamix::testing::Pty pty = tamix::testing::open_pty();
    ASSERT_GE(pty.master, 0);
    const struct {
        const char* name;
        std::string path;
        EntryKind kind;
    } cases[] = {
        {"pty", pty.slave, EntryKind::terminal},
        {"controlling terminal alias", "/dev/tty", EntryKind::terminal},
        {"null device", "/dev/null", EntryKind::character_device},
        {"regular file", (dir.path() / "file").string(), EntryKind::regular_file},
        {"fifo", (dir.path() / "fifo").string(), EntryKind::fifo},
        {"directory", (dir.path() / "dir").string(), EntryKind::directory},
        {"missing", (dir.path() / "none").string(), EntryKind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test arranges no controlling terminal, so /dev/tty has to count as a terminal
        // whether or not the process has one, though opening it without one fails.
        EXPECT_EQ(probe_device(c.path).kind, c.kind);
    }
    ::close(pty.master);
}

}  // namespace
}  // namespace tamix::platform
