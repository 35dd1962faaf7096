// The built door drawing on a sysop terminal (a pty with a terminal
// emulator on the far side): the status line as the sysop reads it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "door_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;

// Age on the given day of someone born on year-month-day.
int age_on(const std::tm& today, int year, int month, int day) {
    const int this_year = today.tm_year + 1900;
    const bool had_birthday = today.tm_mon + 1 > month || (today.tm_mon + 1 == month && today.tm_mday >= day);
    return this_year - year - (had_birthday ? 0 : 1);
}

class SysopStatusLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testing::sample_bbs_by_tool(tree_.path())); }

    // The bottom row of the sysop's screen while the door waits, for a
    // caller with this birth date on status page 2.
    std::string bottom_row_for(const std::string& birth_date) {
        // A node message that waits for Enter holds the door with page 2
        // showing; the door deletes it when the signal ends it there.
        testing::write_bytes(tree_.path() / "NODE1.RA", "Hello\x01\r\n");
        const fs::path node = tree_.path() / "NODE1";
        ExitInfoRecord r = testing::read_exitinfo(node / "EXITINFO.BBS");
        r.set(exitinfo::status_page, 2);
        r.set(exitinfo::birth_date, birth_date);
        testing::write_image(node / "EXITINFO.BBS", r);

        const testing::Pty pty = testing::open_pty();
        EXPECT_GE(pty.master, 0);
        const int master = pty.master;
        const std::string& slave = pty.slave;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ::ioctl(master, TIOCSWINSZ, &size);

        testing::ChildProcess door;
        door.start([&] {
            ::setsid();
            testing::standard_io_to_null();
            if (::chdir(node.c_str()) != 0) ::_exit(126);
            ::setenv("RA", tree_.path().c_str(), 1);
            ::setenv("TAMIX_SYSOP_TERMINAL", slave.c_str(), 1);
            ::setenv("TERM", "xterm", 1);
            testing::exec_door();
        });

        VTerm* vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        const auto row_text = [&](int row) {
            char text[512] = {};
            const std::size_t n = vterm_screen_get_text(screen, text, sizeof text - 1, VTermRect{row, row + 1, 0, 80});
            return std::string(text, n);
        };
        std::string bottom;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) vterm_input_write(vt, buf, static_cast<std::size_t>(n));
            }
            // The door waits at the message once "Hello" is shown.
            if (row_text(0).find("Hello") != std::string::npos && row_text(24).find("Birthdate") != std::string::npos) {
                bottom = row_text(24);
                break;
            }
        }
        door.signal(SIGTERM);
        door.wait_for_end();
        vterm_free(vt);
        ::close(master);
        return bottom;
    }

    testing::TempDir tree_;
};

TEST_F(SysopStatusLine, PageTwoShowsTheAgeForBirthsInBothCenturies) {
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    const struct {
        const char* name;
        const char* birth;
        int age;
    } cases[] = {
        {"born in the 1970s", "07-14-70", age_on(today, 1970, 7, 14)},
        {"born in the 2010s", "03-02-10", age_on(today, 2010, 3, 2)},
        {"no such date", "13-45-70", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string row = bottom_row_for(c.birth);
        ASSERT_FALSE(row.empty()) << "the door did not show status page 2";
        const auto at = row.find("Age : ");
        ASSERT_NE(at, std::string::npos) << row;
        EXPECT_EQ(at, 47u) << row;
        EXPECT_EQ(std::stoi(row.substr(at + 6)), c.age) << row;
    }
}

}  // namespace
}  // namespace tamix
