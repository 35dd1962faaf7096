#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "console/bbs_log.h"
#include "console/console_fixture.h"
#include "console/console_session.h"
#include "console/multi_node_files.h"
#include "platform/dos_file.h"
#include "support/case_table.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "terminal/screen_control.h"

namespace tamix {
namespace {

using testing::TempDir;
using TestSession = testing::TestSessionOn<ConsoleSession>;

class MultiNodeFilesTest : public ::testing::Test {
protected:
    // The log name holds the *n placeholder, so with node number 3 the tests find the log under
    // the upper-case name NODE3.LOG.
    void SetUp() override {
        s->console.system_directory = system.dir();
        s->console.node_number = 3;
        s->system_config.config.set(config::multi_line, 1);
        s->system_config.config.set(config::log_file_name, system.dir() + "node*n.log");
    }
    // Date and seconds stay those of TEST_LOCAL_TIME, which is why the log stamps end in :09. The
    // weekday is set on its own and need not agree with the date.
    void at(int hour, int minute, int weekday = 2) {
        platform::LocalDateTime t = testing::TEST_LOCAL_TIME;
        t.weekday = weekday;
        t.hour = hour;
        t.minute = minute;
        s.clock.set_time(t);
    }
    // The content is written as given, without a line ending, so that tests can tell "2" with a
    // line end from "2" with a trailing blank.
    void page_status(const std::string& content) { testing::write_bytes(system.path() / "PageStat.RA", content); }
    TempDir system;
    TestSession s;
};

TEST_F(MultiNodeFilesTest, TheLogNameTakesTheNodeNumber) {
    // The placeholder is found in either case and only its first occurrence is replaced, so
    // LOG*N*N becomes LOG3*N. The result is in upper case, and an empty name stays empty.
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"C:\\RA\\NODE*N.LOG", "C:\\RA\\NODE3.LOG"},
        {"c:\\ra\\node*n.log", "C:\\RA\\NODE3.LOG"},
        {"LOG*N*N", "LOG3*N"},
        {"PLAIN.LOG", "PLAIN.LOG"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->system_config.config.set(config::log_file_name, c.name);
        EXPECT_EQ(log_file_path(*s), c.expected);
    }
}

TEST_F(MultiNodeFilesTest, LogLinesHaveTheDateTimeAndNodeOrTheBriefForm) {
    at(14, 5);
    write_log(*s, "Carrier lost.");
    // The setting takes effect with the next line. The brief form drops the date and the node and
    // has two blanks after the time.
    s->system_config.config.set(config::brief_log_lines, 1);
    write_log(*s, "Brief.");
    EXPECT_EQ(testing::read_bytes(system.path() / "NODE3.LOG"),
              "> 07-Mar 14:05:09 RA03 Carrier lost.\r\n> 14:05:09  Brief.\r\n");
}

TEST_F(MultiNodeFilesTest, AnExistingLogHeldByAnotherNodeIsNeverTruncated) {
    testing::write_bytes(system.path() / "NODE3.LOG", "> old line\r\n");
    {
        // The handle lives only in this block. It has to be gone before the second write, which is
        // expected to get through.
        platform::DosFile other;
        ASSERT_EQ(other.open(system.dir() + "NODE3.LOG", platform::OPEN_READ_WRITE | platform::SHARE_DENY_WRITE), 0);
        write_log(*s, "passed over");  // waits about a second, then passes the line over
    }
    write_log(*s, "appended");
    const std::string log = testing::read_bytes(system.path() / "NODE3.LOG");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // log still begins with the old line.
    EXPECT_EQ(log.rfind("> old line\r\n", 0), 0u) << log;
    EXPECT_EQ(log.find("passed over"), std::string::npos);
    EXPECT_NE(log.find("appended"), std::string::npos);
}

TEST_F(MultiNodeFilesTest, NodesAppendingAtOnceLoseNoLine) {
    constexpr int children = 4, lines = 50;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        // Each child works on its own copy of the session, so the node number and log name set
        // there do not reach the parent or the other children. Only the file is shared.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Numbers 1 to 4, which the pattern below expects as RA01 to RA04.
            s->console.node_number = static_cast<std::uint8_t>(c + 1);
            s->system_config.config.set(config::log_file_name, system.dir() + "SHARED.LOG");
            for (int i = 0; i < lines; ++i) write_log(*s, "line " + std::to_string(i) + std::string(60, 'x'));
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    // The log is complete only when the children have ended, so it is read after this loop.
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    const std::string log = testing::read_bytes(system.path() / "SHARED.LOG");
    // The 60 x's must be followed directly by the line end, so a line that another node wrote into
    // does not match.
    const std::regex line("> 07-Mar 14:05:09 RA0[1-4] line [0-9]+x{60}\r\n");
    const auto whole = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    EXPECT_EQ(whole, children * lines);
    // The pattern counts 4 * 50 = 200 whole lines. The same number of line feeds shows that there
    // are no broken lines beside them.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), children * lines);
}

TEST_F(MultiNodeFilesTest, TheActivityFileHoldsOneCutLineAndIsDeletedAtTheEnd) {
    // Of the 100 characters 70 are kept, and the line end comes on top of these.
    write_activity(*s, std::string(100, 'a'));
    EXPECT_EQ(testing::read_bytes(system.path() / "UserDoes.3"), std::string(70, 'a') + "\r\n");
    clear_activity(*s);
    EXPECT_FALSE(std::filesystem::exists(system.path() / "UserDoes.3"));
    clear_activity(*s);  // no file: passed over

    // Without multi_line no activity file is made, though the call itself is still allowed.
    s->system_config.config.set(config::multi_line, 0);
    write_activity(*s, "x");
    EXPECT_FALSE(std::filesystem::exists(system.path() / "UserDoes.3"));

    TempDir nodes;
    s->system_config.config.set(config::multi_line, 1);
    s->system_config.config.set(config::node_file_dir, nodes.str());
    write_activity(*s, "x");
    EXPECT_TRUE(std::filesystem::exists(nodes.path() / "UserDoes.3"));
}

// A number counts only if nothing but the line end follows it. Leading blanks and a $ for
// hexadecimal are accepted, and the value is cut to a byte: 258 - 256 = 2. Anything unreadable
// gives 1, as does a missing file.
TEST_F(MultiNodeFilesTest, PageStatusIsTheFirstLinesNumber) {
    struct Case {
        const char* name;
        const char* content;
        std::uint8_t expected;
    } cases[] = {{"a line", "3\r\n", 3},
                 {"blanks before it", "  2\r\n", 2},
                 {"hexadecimal", "$3", 3},
                 {"beyond a byte wraps", "258", 2},
                 {"zero", "0", 0},
                 {"no number", "x", 1},
                 {"blank after it", "2 ", 1},
                 {"empty file", "", 1},
                 {"garbage", "\xFF\xFE", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_status(c.content);
        EXPECT_EQ(read_page_status(*s), c.expected);
    }
    std::filesystem::remove(system.path() / "PageStat.RA");
    EXPECT_EQ(read_page_status(*s), 1);
    set_page_status(*s, 2);
    EXPECT_EQ(testing::read_bytes(system.path() / "PageStat.RA"), "2\r\n");
}

// Status 3 is on and 2 is off whatever the hours say; the other values tried here follow the hours
// of the weekday. Both limits are exclusive: with 08:00 to 22:00, 08:00 is still outside and 21:59
// is the last minute inside.
TEST_F(MultiNodeFilesTest, PagingFollowsTheSettingAndTheHours) {
    auto& cfg = s->system_config.config;
    cfg.set(config::paging_start_of(2), "08:00");
    cfg.set(config::paging_end_of(2), "22:00");
    // The start is later than the end, so the span wraps: 23:30 is after the start and 05:59 is
    // before the end. Both are judged by the hours of weekday 3 itself, not by those of the day
    // before.
    cfg.set(config::paging_start_of(3), "22:00");
    cfg.set(config::paging_end_of(3), "06:00");
    struct Case {
        const char* name;
        const char* status;
        int weekday, hour, minute;
        bool available;
    } cases[] = {
        {"on at night", "3", 2, 3, 0, true},
        {"off by day", "2", 2, 12, 0, false},
        {"hours, at their start", "1", 2, 8, 0, false},
        {"hours, a minute after the start", "1", 2, 8, 1, true},
        {"hours, a minute before the end", "1", 2, 21, 59, true},
        {"hours, at their end", "1", 2, 22, 0, false},
        {"hours over midnight, before it", "1", 3, 23, 30, true},
        {"hours over midnight, after it", "1", 3, 5, 59, true},
        {"hours over midnight, at noon", "1", 3, 12, 0, false},
        {"other value is hours, inside", "7", 2, 12, 0, true},
        {"other value is hours, outside", "7", 2, 23, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page_status(c.status);
        at(c.hour, c.minute, c.weekday);
        EXPECT_EQ(paging_available(*s), c.available);
    }
}

TEST_F(MultiNodeFilesTest, RecordLocksConflictBetweenOpenFiles) {
    testing::write_bytes(system.path() / "DATA.BBS", std::string(1000, 'd'));
    // The locking calls depend on this flag, so the probe's result has to be stored before the
    // first lock.
    s->console.share_present = share_present_test(*s);
    ASSERT_TRUE(s->console.share_present);

    platform::DosFile mine, theirs;
    ASSERT_EQ(mine.open(system.dir() + "DATA.BBS", platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE), 0);
    ASSERT_EQ(theirs.open(system.dir() + "DATA.BBS", platform::OPEN_READ_WRITE | platform::SHARE_DENY_NONE), 0);
    // The arguments are record size, first record counted from 0, and number of records. The range
    // starts at 100 * 2 = 200 and is 100 * 1 bytes long.
    lock_records(*s, mine, 100, 2, 1);  // bytes 200..299
    EXPECT_EQ(take_lock_error(*s), 0);
    EXPECT_EQ(take_lock_error(*s), 0);

    lock_records(*s, theirs, 50, 5, 1);  // bytes 250..299: taken
    EXPECT_EQ(take_lock_error(*s), platform::DOS_LOCK_VIOLATION);
    EXPECT_EQ(take_lock_error(*s), 0);    // taking clears it
    lock_records(*s, theirs, 100, 3, 2);  // bytes 300..499: free
    EXPECT_EQ(take_lock_error(*s), 0);

    // The same size, record and count name the same bytes 200..299, after which the request that
    // failed above succeeds.
    unlock_records(*s, mine, 100, 2, 1);
    lock_records(*s, theirs, 50, 5, 1);
    EXPECT_EQ(take_lock_error(*s), 0);

    // Without sharing nothing is locked.
    s->console.share_present = false;
    // The other handle still holds bytes 250..299, so a real lock attempt would report a violation
    // here. An error of 0 shows that none was made.
    lock_records(*s, mine, 50, 5, 1);
    EXPECT_EQ(take_lock_error(*s), 0);
}

TEST_F(MultiNodeFilesTest, NodeMessagesAreShownOnceAndDeleted) {
    s->terminal.session_started = true;  // the clear after the messages shows them again
    testing::write_bytes(system.path() / "NODE3.RA", "From node 2:\r\nHello there\r\n");
    show_node_messages(*s);
    EXPECT_FALSE(std::filesystem::exists(system.path() / "NODE3.RA"));
    EXPECT_EQ(s.console.row_text(1).substr(0, 12), std::string(12, ' '));  // cleared afterwards
    EXPECT_EQ(s.output().find("From node 2:\r\nHello there\r\n"), 0u) << s.output();

    // Drops the output of the first call, so that the search below sees only the second.
    s.console.echoed.clear();
    show_node_messages(*s);  // nothing left to show
    EXPECT_EQ(s.output().find("Hello"), std::string::npos);
}

TEST_F(MultiNodeFilesTest, ANodeFileThatCannotBeDeletedIsShownOncePerClear) {
    s->terminal.session_started = true;
    testing::write_bytes(system.path() / "NODE3.RA", "Stuck\r\n");
    platform::DosFile holder;  // another node still has it open: the delete is refused
    ASSERT_EQ(holder.open(system.dir() + "NODE3.RA", platform::OPEN_READ | platform::SHARE_DENY_NONE), 0);
    show_node_messages(*s);
    const std::string out = s.output();
    EXPECT_EQ(out.find("Stuck"), 0u) << out;
    // The search starts behind the first match. A second one would mean that the clear had shown
    // the undeletable file again.
    EXPECT_EQ(out.find("Stuck", 1), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(system.path() / "NODE3.RA"));
}

// With multi_line off the file is neither shown nor deleted, so a waiting message is not lost.
TEST_F(MultiNodeFilesTest, NodeMessagesNeedMultiLine) {
    s->terminal.session_started = true;
    s->system_config.config.set(config::multi_line, 0);
    testing::write_bytes(system.path() / "NODE3.RA", "Left alone\r\n");
    show_node_messages(*s);
    EXPECT_EQ(s.output(), "");
    EXPECT_TRUE(std::filesystem::exists(system.path() / "NODE3.RA"));
}

// Node messages through the door device, as a session shows them: the lines
// the device takes together must reach the caller and the local copy as the
// same lines do written one write each (the text up to a ^A in a write of
// its own before the wait for Enter), whatever the file holds.
class NodeMessagesOnTheDeviceTest : public testing::ConsoleFixture {
protected:
    struct Shown {
        std::string sent;
        std::string echoed;
    };
    void prepare(std::string_view stop_keys, std::string_view caller_keys) {
        session().console.node_number = 3;
        session().system_config.config.set(config::multi_line, 1);
        if (!stop_keys.empty()) arm_stop_keys(session().terminal, stop_keys);
        fossil_.add_input(caller_keys);
        console_->echoed.clear();
    }
    Shown shown() { return {take_sent(), console_->echoed}; }

    Shown by_show_node_messages(const std::string& file, std::string_view stop_keys, std::string_view caller_keys) {
        start(true);
        prepare(stop_keys, caller_keys);
        testing::write_bytes(log_dir_.path() / "NODE3.RA", file);
        show_node_messages(session());
        EXPECT_FALSE(std::filesystem::exists(log_dir_.path() / "NODE3.RA"));
        return shown();
    }
    Shown line_by_line(const std::string& file, std::string_view stop_keys, std::string_view caller_keys) {
        start(true);
        prepare(stop_keys, caller_keys);
        {
            const UntrustedText from_callers(session());
            for (std::size_t from = 0; from < file.size();) {
                const std::size_t end = file.find("\r\n", from);
                // A line of the file is read as at most 255 characters.
                const std::string line = file.substr(from, std::min<std::size_t>(end - from, 255)) + "\r\n";
                from = end + 2;
                std::size_t piece = 0;
                for (std::size_t at = line.find('\x01'); at != std::string::npos; at = line.find('\x01', piece)) {
                    if (at > piece) platform::stream_write(session().output, line.substr(piece, at - piece));
                    read_key_from(session(), "\r");
                    piece = at + 1;
                }
                platform::stream_write(session().output, line.substr(piece));
            }
        }
        clear_screen(session());
        return shown();
    }
};

std::string plain_lines(int count, int width) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        while (static_cast<int>(line.size()) < width) line += static_cast<char>('a' + line.size() % 26);
        text += line + "\r\n";
    }
    return text;
}

struct NodeMessageCase {
    const char* name;
    std::string file;  // lines ending in CR LF
    std::string stop_keys;
    std::string caller_keys;
};

TEST_F(NodeMessagesOnTheDeviceTest, LinesWrittenTogetherShowAsLinesWrittenOneByOne) {
    const std::string many = plain_lines(90, 60);  // more than one write of the device
    const std::string long_line = std::string(128, 'x') + "`C:centred from here\r\n";
    const NodeMessageCase cases[] = {
        {"plain lines", plain_lines(5, 70), "", ""},
        {"a centred line among plain ones", "left\r\n`C:middle\r\nright\r\n", "", ""},
        {"a centred line after a full write", many + "`c:late\r\n" + plain_lines(3, 20), "", ""},
        {"a code after a back-quote in the middle", "a `Bcolour\r\n" + plain_lines(2, 30), "", ""},
        {"a line longer than a stream buffer", plain_lines(2, 30) + long_line + plain_lines(2, 30), "", ""},
        {"a line cut at 255 characters", plain_lines(3, 40) + std::string(300, 'z') + "\r\n" + plain_lines(2, 40), "",
         ""},
        {"waits for Enter",
         plain_lines(3, 40) +
             "before\x01"
             "after\r\n\x01\r\n" +
             plain_lines(2, 40),
         "", "\r\r"},
        {"waits after a full write", many + "x\x01y\r\n", "", "\r"},
        {"a stop key pressed", plain_lines(4, 50), "S", "S"},
        {"other keys before the stop key", plain_lines(5, 30), "S", "abS"},
        {"stop keys armed, none pressed", many, "S", ""},
        {"clear and colour codes", "\x0cred\x16\x01\x0c in\r\n" + plain_lines(2, 20), "", "\r"},
    };
    for (const NodeMessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Shown reference = line_by_line(c.file, c.stop_keys, c.caller_keys);
        const Shown shown = by_show_node_messages(c.file, c.stop_keys, c.caller_keys);
        EXPECT_EQ(shown.sent, reference.sent);
        EXPECT_EQ(shown.echoed, reference.echoed);
        EXPECT_FALSE(shown.sent.empty());
    }
}

}  // namespace
}  // namespace tamix
