// The built door run in temporary BBS trees, as the BBS runs it: the node
// directory current, RA set, no arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using namespace std::string_literals;
using testing::TempDir;
namespace fs = std::filesystem;

// Nothing precedes this text in the expected output, not even CLEARED, because the door gives up
// before it clears the screen.
const std::string NO_BBS = " \xFE No BBS system detected, halting !\r\n";
// What the start-up's screen clear leaves in the plain-text copy of the local screen.
const std::string CLEARED = ":\b \b";

// Builds the six items of a control file in the order the door counts them. The names left of the
// equals signs are free, as other cases below use a, b, c and d, so the order here must not
// change. An empty argument gives a line with no value.
std::string control(const std::string& selector, const std::string& flags, const std::string& security,
                    const std::string& group, const std::string& blank, const std::string& keyword) {
    return "Field=" + selector + "\r\nFlags=" + flags + "\r\nSecurity=" + security + "\r\nGroup=" + group +
           "\r\nBlank=" + blank + "\r\nKeyword=" + keyword + "\r\n";
}

class DoorRunTest : public ::testing::Test {
protected:
    void SetUp() override { build(true); }

    // The sample system in root, the node's files in root/NODE1.
    void build(bool multi_line) {
        // The system directory is stored inside the configuration, so a tree that moves needs a
        // new cfg. The member has to be set before write_config(), which writes whatever cfg
        // holds.
        cfg = sample_config(root.str(), multi_line);
        write_config();
        testing::write_image(root.path() / "MODEM.RA", sample_modem());
        // The first number of each row is the security level. The tests upgrade to level 50, whose
        // 120 becomes the time and whose 9 becomes the download limit.
        const auto limits = limits_file({{10, 60, 0, 50}, {20, 90, 7, 100}, {50, 120, 9, 500}});
        testing::write_bytes(root.path() / "LIMITS.RA", limits.data(), limits.size());
        const UseronRecord nodes[] = {useron_entry("Anna Berg", 2), useron_entry("Karl Lindner", 3)};
        std::string useron;
        // Appends the whole record by its size, not as a C string, so zero bytes inside it are
        // kept and the next record starts at the right offset.
        for (const auto& n : nodes) useron.append(reinterpret_cast<const char*>(n.data()), UseronRecord::size);
        testing::write_bytes(root.path() / "USERON.BBS", useron);
        caller = sample_caller();
        write_exitinfo(node(), caller);
        testing::write_bytes(node() / "DORINFO1.DEF", "BBS\r\nSYSOP\r\n\r\nCOM1\r\n");
        testing::write_bytes(node() / "tamix.ctl", sample_control_file());
        // A failed ASSERT only returns from build(). Called through SetUp() it still keeps the
        // test body from running, but a test that calls build() itself would carry on.
        ASSERT_TRUE(write_language_files(root.dir()));
    }
    // Writes cfg as it stands now. A test changes a setting in cfg and calls this again before the
    // run that should see it.
    void write_config() { testing::write_image(root.path() / "CONFIG.RA", cfg); }
    static void write_exitinfo(const fs::path& dir, const ExitInfoRecord& rec) {
        testing::write_image(dir / "EXITINFO.BBS", rec);
    }
    fs::path node() const { return root.path() / "NODE1"; }
    // Starts the door with the node directory current. RA points at the tree unless the test
    // passes its own value, which is then left alone.
    testing::DoorRun run(std::map<std::string, std::string> env = {}) {
        if (!env.count("RA")) env["RA"] = root.str();
        return testing::run_door(node(), env);
    }
    // Copies no more than one record, so a longer file is cut and a shorter one leaves the rest of
    // the record as constructed. Reading a damaged file therefore shows up as differing fields.
    ExitInfoRecord exitinfo_in(const fs::path& dir) const {
        const std::string bytes = testing::read_bytes(dir / "EXITINFO.BBS");
        ExitInfoRecord rec;
        std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
        return rec;
    }
    // Every byte outside record_time equals `expected`.
    static void expect_same_but_time(const ExitInfoRecord& actual, const ExitInfoRecord& expected) {
        // ASSERT_EQ stops at the first differing byte, so a shifted record gives one message and
        // not hundreds. It leaves only this helper, and the calling test goes on.
        for (std::size_t i = 0; i < EXITINFO_SIZE; ++i) {
            // Skips the length byte and the five characters of HH:MM, six bytes in all. The door
            // stamps the time of its own run there, so no fixed value can be expected.
            if (i >= exitinfo::record_time.offset && i < exitinfo::record_time.offset + 6) continue;
            ASSERT_EQ(actual.data()[i], expected.data()[i]) << "byte " << i;
        }
        // Only the form of the time is checked: 00:00 to 23:59 pass, 24:00 does not.
        const auto time = actual.get(exitinfo::record_time).str();
        EXPECT_TRUE(std::regex_match(time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]"))) << time;
    }
    // The 3 in the name is the node number, which differs from the 1 in the directory name NODE1.
    std::string log() const { return testing::read_bytes(root.path() / "RA3.LOG"); }
    // The texts of the log's lines, each line's date, time and node checked.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        // getline takes the line feed away and leaves the carriage return, so the pattern has to
        // end with it. A line ended by a line feed alone fails the check.
        const std::regex line("> [0-3][0-9]-[A-Z][a-z][a-z] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] RA03 (.*)\r");
        std::istringstream in(log());
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(text, m, line)) << text;
            // After a failed match m is empty, so the raw line is returned instead. The caller's
            // comparison then shows the odd line too.
            texts.push_back(m.size() > 1 ? m[1].str() : text);
        }
        return texts;
    }

    TempDir root;
    // Kept between runs so that a test can alter a single setting of the tree's configuration.
    RecordImage<CONFIG_SIZE> cfg;
    // The record as it lies on disk before a run. Expected results start from it, so a test that
    // changes it must write it again with write_exitinfo().
    ExitInfoRecord caller;
};

TEST_F(DoorRunTest, AMatchingKeywordUpgradesTheCaller) {
    const auto result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, CLEARED);

    // Starts from the record that went in and applies just the changes the upgrade should make, so
    // the byte comparison also catches a change anywhere else.
    ExitInfoRecord expected = caller;
    // Each letter of a flag has its own byte from A to D, and the digit picks the bit, 1 being the
    // lowest. These three lines are A1 (0x01), B3 (0x04) and D8 (0x80). They are ORed in, so flags
    // the caller already has stay set.
    expected.data()[exitinfo::user_flags + 0] |= 0x01;
    expected.data()[exitinfo::user_flags + 1] |= 0x04;
    expected.data()[exitinfo::user_flags + 3] |= 0x80;
    expected.set(exitinfo::security, 50);
    // The level 50 row that build() writes gives 120 and the door takes 5 off, which leaves 115.
    expected.set(exitinfo::time_left, 120 - 5);
    expected.set(exitinfo::download_limit, 9);
    expected.set(exitinfo::user_group, 3);
    // Only the length goes to zero. The old characters behind it are part of the byte comparison,
    // so the door has to leave them where they are.
    expected.set_length(exitinfo::voice_phone, 0);
    expect_same_but_time(exitinfo_in(node()), expected);
    // The activity file carries the node number and exists while the door runs. A normal end has
    // to remove it, and it must not be left in either directory.
    EXPECT_FALSE(fs::exists(node() / "UserDoes.3"));
    EXPECT_FALSE(fs::exists(root.path() / "UserDoes.3"));
    EXPECT_EQ(log_texts(), std::vector<std::string>{"tamix: upgraded Karl Lindner: security 10 -> 50, group 1 -> 3"});
}

// A keyword has to equal the field as a whole. A shorter keyword, one in another case and one that
// is still too long after the cut to 15 characters must all leave the caller alone.
TEST_F(DoorRunTest, ANonMatchingKeywordChangesOnlyTheRecordTime) {
    struct Case {
        const char* name;
        std::string ctl;
    } cases[] = {
        {"trailing blank in the field", control("1", "A1", "50", "3", "ja", "081")},
        {"other case", control("6", "A1", "50", "3", "ja", "hamburg")},
        {"longer keyword cut to 15", control("1", "A1", "50", "3", "ja", "0815xxxxxxxxxxxxxxxx")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case stamped a new time into the record, so each case starts from a fresh
        // one.
        write_exitinfo(node(), caller);
        testing::write_bytes(node() / "tamix.ctl", c.ctl);
        fs::remove(root.path() / "RA3.LOG");
        const auto result = run();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, CLEARED);
        expect_same_but_time(exitinfo_in(node()), caller);
        // A caller who does not match is no event for the log: the file is not even created.
        EXPECT_FALSE(fs::exists(root.path() / "RA3.LOG")) << log();
    }
}

TEST_F(DoorRunTest, ControlFileFailuresAreReportedAndTheRecordIsWrittenBack) {
    // The control file reader reports in three lines. The screen gets all three, while the log
    // expected below takes only the middle one.
    const std::string bad_line =
        "\xFE Error reading CTL file tamix.ctl\r\n\xFE Missing '=' in line 2\r\n"
        "\xFE Please correct and run again!\r\n";
    // When the text on the screen says less than the log, the log line quotes the screen text at
    // its end.
    const std::string nuport = " (shown: \"FEHLER in der CTL DAtei bei NUPORT !!!\")";
    const std::string not_upgraded = "; the caller was not upgraded";
    struct Case {
        const char* name;
        // nullopt means that there is no file at all, while an empty string means a file of zero
        // bytes. The two give different messages: not found, and an end before item 1.
        std::optional<std::string> ctl;
        // What follows CLEARED on the screen. The clear comes first in each case, so the control
        // file is read after the start-up.
        std::string output;
        std::string log;  // the one line in the BBS log
    } cases[] = {
        {"missing", std::nullopt, " TAMIX.CTL nich gefunden !!! ",
         "tamix: tamix.ctl not found in " + node().string() + not_upgraded +
             " (shown: \"TAMIX.CTL nich gefunden !!!\")"},
        {"empty", "", " FEHLER in der CTL DAtei bei NUPORT !!! \r\n",
         "tamix: tamix.ctl ends before item 1: the field number is not a whole number from 1 to 6" + not_upgraded +
             nuport},
        {"selector 7", control("7", "", "1", "1", "", ""), " FEHLER in der CTL DAtei bei NUPORT !!! \r\n",
         "tamix: tamix.ctl line 1, Field = \"7\": the field number is not a whole number from 1 to 6" + not_upgraded +
             nuport},
        {"selector 1x", control("1x", "A1", "1", "1", "n", "k"), " FEHLER in der CTL DAtei bei NUPORT !!! \r\n",
         "tamix: tamix.ctl line 1, Field = \"1x\": the field number is not a whole number from 1 to 6" + not_upgraded +
             nuport},
        {"two items", "a=1\r\nb=A1\r\n", " FEHLER in der CTL DAtei bei SECURITY LEVEL !!! \r\n",
         "tamix: tamix.ctl ends before item 3: the security level is not a whole number" + not_upgraded +
             " (shown: \"FEHLER in der CTL DAtei bei SECURITY LEVEL !!!\")"},
        {"three items", "a=1\r\nb=A1\r\nc=$10\r\n", " FEHLER in der CTL DAtei bei Benutzer Gruppe !!! \r\n",
         "tamix: tamix.ctl ends before item 4: the user group is not a whole number" + not_upgraded +
             " (shown: \"FEHLER in der CTL DAtei bei Benutzer Gruppe !!!\")"},
        {"group not a number", "; a comment first\r\n" + control("1", "A1", "5", "x", "ja", "0815"),
         " FEHLER in der CTL DAtei bei Benutzer Gruppe !!! \r\n",
         "tamix: tamix.ctl line 5, Group = \"x\": the user group is not a whole number" + not_upgraded +
             " (shown: \"FEHLER in der CTL DAtei bei Benutzer Gruppe !!!\")"},
        {"malformed line", "a=1\r\nflags A1\r\n", bad_line, "tamix: tamix.ctl: Missing '=' in line 2" + not_upgraded},
        {"missing value", "a=1\r\nflags= ; none\r\n",
         "\xFE Error reading CTL file tamix.ctl\r\n\xFE Missing value for 'FLAGS' in line 2\r\n"
         "\xFE Please correct and run again!\r\n",
         "tamix: tamix.ctl: Missing value for 'FLAGS' in line 2" + not_upgraded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_exitinfo(node(), caller);
        // Removed before each case so that the one without a file does not find the file of the
        // case before.
        fs::remove(node() / "tamix.ctl");
        fs::remove(root.path() / "RA3.LOG");
        if (c.ctl) testing::write_bytes(node() / "tamix.ctl", *c.ctl);
        const auto result = run();
        // A bad control file is not a failure towards the BBS, so the exit code stays 0.
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, CLEARED + c.output);
        expect_same_but_time(exitinfo_in(node()), caller);
        EXPECT_EQ(log_texts(), std::vector<std::string>{c.log});
    }
}

TEST_F(DoorRunTest, ShortItemListsLeaveTheKeywordEmpty) {
    // Four items: an empty selected field matches the empty keyword.
    caller.set(exitinfo::address_line_3, "");
    write_exitinfo(node(), caller);
    // The number 70000 does not fit in 16 bits and is stored as 70000 - 65536 = 4464, and -1 is
    // stored as 65535. LIMITS.RA has no row for level 4464, yet the run ends normally.
    testing::write_bytes(node() / "tamix.ctl", "a=4\r\nb=C2\r\nc=70000\r\nd=-1\r\n");
    EXPECT_EQ(run().exit_code, 0);
    const auto rec = exitinfo_in(node());
    EXPECT_EQ(rec.get(exitinfo::security), 70000 & 0xFFFF);
    EXPECT_EQ(rec.get(exitinfo::user_group), 0xFFFF);
    // C2 is the third byte, second bit: offset 2, value 0x02.
    EXPECT_EQ(rec.data()[exitinfo::user_flags + 2], caller.data()[exitinfo::user_flags + 2] | 0x02);
}

TEST_F(DoorRunTest, WithoutABbsNothingIsTouched) {
    // With this file gone, RA naming a directory that does not exist and none in the node
    // directory, there is no configuration left to find.
    fs::remove(root.path() / "CONFIG.RA");
    const std::string before = testing::read_bytes(node() / "EXITINFO.BBS");
    const auto result = run({{"RA", (root.path() / "nowhere").string()}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, NO_BBS);
    // Compares the whole file, time stamp included, because a run that stops this early must not
    // write the record at all.
    EXPECT_EQ(testing::read_bytes(node() / "EXITINFO.BBS"), before);
}

TEST_F(DoorRunTest, TheConfigVersionMustBeAtLeast200) {
    // The version is held as hexadecimal: 511 is 0x1FF, the last value refused, and 512 is 0x200,
    // the first one accepted.
    cfg.set(config::config_version, 511);
    write_config();
    const std::string before = testing::read_bytes(node() / "EXITINFO.BBS");
    auto result = run();
    EXPECT_EQ(result.output, " \xFE Incompatible Remote Access version\r\n");
    // The version is checked before the record is used, so a refused run does not even stamp the
    // time.
    EXPECT_EQ(testing::read_bytes(node() / "EXITINFO.BBS"), before);

    cfg.set(config::config_version, 512);
    write_config();
    result = run();
    EXPECT_EQ(result.output, CLEARED);
    EXPECT_NE(testing::read_bytes(node() / "EXITINFO.BBS"), before);
}

TEST_F(DoorRunTest, SingleLineSystemsKeepTheDropFilesInTheSystemDirectory) {
    // Builds the tree a second time over the first, now with a single-line configuration. NODE1
    // stays the current directory and still holds the control file.
    build(false);
    write_exitinfo(root.path(), caller);
    // This copy still sits in the node directory as a decoy. It has to stay byte for byte the
    // same, while the record in the system directory is upgraded.
    const std::string node_copy = testing::read_bytes(node() / "EXITINFO.BBS");
    EXPECT_EQ(run().exit_code, 0);
    EXPECT_EQ(testing::read_bytes(node() / "EXITINFO.BBS"), node_copy);
    EXPECT_EQ(exitinfo_in(root.path()).get(exitinfo::security), 50);
}

TEST_F(DoorRunTest, AConfigInTheNodeDirectoryIsPreferred) {
    // RA's configuration names a system directory without LIMITS.RA.
    TempDir other;
    testing::write_image(other.path() / "CONFIG.RA", sample_config(other.str(), true));
    // The mixed case of the name also shows that the search of the node directory does not depend
    // on case.
    testing::write_image(node() / "Config.Ra", cfg);
    EXPECT_EQ(run({{"RA", other.str()}}).exit_code, 0);
    // 115 is 120 - 5 from the LIMITS.RA in root, so the system directory came from the node's
    // configuration and not from the one RA names.
    EXPECT_EQ(exitinfo_in(node()).get(exitinfo::time_left), 115);
}

TEST_F(DoorRunTest, LowerCaseFilesOfALinuxBbsAreFoundAndKeepTheirNames) {
    fs::rename(root.path() / "CONFIG.RA", root.path() / "config.ra");
    fs::rename(root.path() / "LIMITS.RA", root.path() / "limits.ra");
    fs::rename(node() / "EXITINFO.BBS", node() / "exitinfo.bbs");
    EXPECT_EQ(run().exit_code, 0);
    // An upper-case file here would mean that the door wrote a second record beside the one it had
    // read.
    EXPECT_FALSE(fs::exists(node() / "EXITINFO.BBS"));
    ExitInfoRecord rec;
    const std::string bytes = testing::read_bytes(node() / "exitinfo.bbs");
    std::memcpy(rec.data(), bytes.data(), EXITINFO_SIZE);
    EXPECT_EQ(rec.get(exitinfo::security), 50);
}

TEST_F(DoorRunTest, ADriveMappedSystemDirectoryWorks) {
    cfg.set(config::system_path, "C:\\");
    write_config();
    cfg.set(config::log_file_name, "C:\\RA*N.LOG");
    write_config();
    // RA itself is a DOS path here. Unless C: is mapped to the tree through DOS_DRIVE_C, not even
    // CONFIG.RA can be found.
    EXPECT_EQ(run({{"RA", "C:\\"}, {"DOS_DRIVE_C", root.str()}}).exit_code, 0);
    EXPECT_EQ(exitinfo_in(node()).get(exitinfo::security), 50);
}

TEST_F(DoorRunTest, OddlySizedRecordsAreReadAsFarAsTheyGo) {
    // A zero-length file: an all-zero local record that matches nothing.
    testing::write_bytes(node() / "EXITINFO.BBS", "");
    EXPECT_EQ(run().exit_code, 0);
    const std::string zero = testing::read_bytes(node() / "EXITINFO.BBS");
    // The door writes a whole record back, so the empty file grows to full size.
    ASSERT_EQ(zero.size(), EXITINFO_SIZE);
    // A new record is all zero. The three settings below are the values the start-up puts in place
    // of a zero.
    ExitInfoRecord expected;
    expected.set(exitinfo::time_left, 1);
    expected.set(exitinfo::language, 1);      // language 0 means the first
    expected.set(exitinfo::status_page, 10);  // page 0 is no page: the status line is off
    expect_same_but_time(exitinfo_in(node()), expected);

    // A longer file keeps its tail.
    std::string big(reinterpret_cast<const char*>(caller.data()), EXITINFO_SIZE);
    // Fills the file up to 3000 bytes with a value that is easy to tell from zero padding.
    const std::string tail(3000 - EXITINFO_SIZE, '\x77');
    testing::write_bytes(node() / "EXITINFO.BBS", big + tail);
    EXPECT_EQ(run().exit_code, 0);
    const std::string after = testing::read_bytes(node() / "EXITINFO.BBS");
    ASSERT_EQ(after.size(), 3000u);
    // Only the leading EXITINFO_SIZE bytes belong to the door, so the bytes after them must come
    // back unchanged.
    EXPECT_EQ(after.substr(EXITINFO_SIZE), tail);
}

TEST_F(DoorRunTest, ARuntimeErrorIsLoggedAndTheRecordStillGoesBack) {
    auto limits = limits_file({{50, 120, 9, 500}});
    // The file holds the row for level 50 alone and now ends at 90 bytes, so the lookup of that
    // level fails with a runtime error.
    limits.resize(90);
    testing::write_bytes(root.path() / "LIMITS.RA", limits.data(), limits.size());
    const auto result = run();
    // The number of the runtime error is also the exit code.
    EXPECT_EQ(result.exit_code, 100);
    const std::string line = log();
    // The address in the message is checked by its form only, four hexadecimal digits on each side
    // of the colon.
    EXPECT_TRUE(std::regex_match(line, std::regex("> [0-3][0-9]-[A-Z][a-z][a-z] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
                                                  "RA03 Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4} within door, "
                                                  "back to the BBS\\.\r\n")))
        << line;
    // The flags were added before the level failed; the level stays.
    const auto rec = exitinfo_in(node());
    EXPECT_EQ(rec.get(exitinfo::security), caller.get(exitinfo::security));
    EXPECT_EQ(rec.data()[exitinfo::user_flags], caller.data()[exitinfo::user_flags] | 0x01);

    // Brief lines carry neither the date nor the node, and two blanks stand between the time and
    // the text.
    cfg.set(config::brief_log_lines, 1);
    write_config();
    fs::remove(root.path() / "RA3.LOG");
    // The record is not reset for this run. It must still match the keyword, since the level
    // lookup that fails comes only after a match.
    run();
    EXPECT_TRUE(std::regex_match(log(), std::regex("> [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  Runtime error 100 at "
                                                   "[0-9A-F]{4}:[0-9A-F]{4} within door, back to the BBS\\.\r\n")))
        << log();
}

TEST_F(DoorRunTest, TwoNodesRunAtOnceAndShareTheLog) {
    // Both runs stop at a damaged LIMITS.RA and log it into one shared log.
    fs::create_directories(root.path() / "NODE2");
    // USERON.BBS lists Anna Berg on node 2 and Karl Lindner on node 3, the two node numbers
    // counted at the end. The second record therefore needs her name.
    auto anna = caller;
    anna.set(exitinfo::user_name, "Anna Berg");
    testing::write_bytes(root.path() / "NODE2" / "tamix.ctl", sample_control_file());
    // A name without a node number in it makes both nodes append to the same file.
    cfg.set(config::log_file_name, root.str() + "/SHARED.LOG");
    write_config();
    auto limits = limits_file({{50, 120, 9, 500}});
    limits.resize(90);
    testing::write_bytes(root.path() / "LIMITS.RA", limits.data(), limits.size());

    constexpr int rounds = 4;
    // Several rounds give the two runs more chances to write at the same moment. The log is not
    // removed in between, so the lines add up.
    for (int round = 0; round < rounds; ++round) {
        write_exitinfo(node(), caller);
        write_exitinfo(root.path() / "NODE2", anna);
        testing::DoorRun a, b;
        // The thread writes b and this thread writes a, so neither needs a lock. b may be read
        // only after join().
        std::thread other([&] { b = testing::run_door(root.path() / "NODE2", {{"RA", root.str()}}); });
        a = run();
        other.join();
        EXPECT_EQ(a.exit_code, 100);
        EXPECT_EQ(b.exit_code, 100);
        // Each record must still hold its own caller, so neither run wrote into the directory of
        // the other.
        EXPECT_EQ(exitinfo_in(node()).get(exitinfo::user_name), "Karl Lindner");
        EXPECT_EQ(exitinfo_in(root.path() / "NODE2").get(exitinfo::user_name), "Anna Berg");
    }
    const std::string shared = testing::read_bytes(root.path() / "SHARED.LOG");
    // Unlike the pattern in log_texts(), this one accepts node 2 or 3 and captures the digit for
    // the count.
    const std::regex line(
        "> [0-3][0-9]-[A-Z][a-z][a-z] [0-9:]{8} RA0([23]) Runtime error 100 at "
        "[0-9A-F]{4}:[0-9A-F]{4} within door, back to the BBS\\.\r\n");
    // Indexed by node number. The pattern lets only 2 and 3 through, so four places are enough.
    int per_node[4] = {};
    // The search steps over text that does not match, so a torn line lowers the count of its node.
    // Stray text itself goes unseen here, which is why the line feeds are counted as well: 2 nodes
    // times 4 rounds make 8.
    for (auto it = std::sregex_iterator(shared.begin(), shared.end(), line); it != std::sregex_iterator(); ++it) {
        ++per_node[std::stoi((*it)[1].str())];
    }
    EXPECT_EQ(per_node[2], rounds);
    EXPECT_EQ(per_node[3], rounds);
    // Every line whole: no line lost, none torn into another.
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), 2 * rounds) << shared;
}

TEST_F(DoorRunTest, ATerminationSignalStillWritesTheRecordBack) {
    // A node message with ^A keeps the door waiting for Enter at start-up.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        write_exitinfo(node(), caller);
        // The message is named after node 3 and is written again for each signal.
        testing::write_bytes(root.path() / "NODE3.RA", "Hello\x01World\r\n");
        // Returns while the door is still running, which leaves room to send the signal in the
        // middle of the run.
        auto door = testing::start_door(node(), {{"RA", root.str()}}, TAMIX_BINARY);
        // UserDoes.3 is written just before the screen is cleared and the message shown.
        for (int i = 0; i < 500 && !fs::exists(root.path() / "UserDoes.3"); ++i) ::usleep(10000);
        // The loop above waits up to 500 times 10 ms, about five seconds. Without this check a
        // door that never started would get a signal and fail in a less clear way.
        ASSERT_TRUE(fs::exists(root.path() / "UserDoes.3"));
        ::usleep(100000);
        door.signal(sig);
        const auto result = door.wait();
        // The door catches the signal and ends by itself with 0; it is not killed by it.
        EXPECT_EQ(result.exit_code, 0);
        // rfind with position 0 tests for a beginning. What the door prints after the first word
        // of the message is left open.
        EXPECT_EQ(result.output.rfind(CLEARED + "Hello", 0), 0u) << result.output;
        // Also needed by the next pass, whose wait loop would otherwise see the old file and send
        // its signal too early.
        EXPECT_FALSE(fs::exists(root.path() / "UserDoes.3"));
        // Ended before the upgrade: the record goes back as it was read.
        expect_same_but_time(exitinfo_in(node()), caller);
    }
}

// Counts matches that do not overlap, since the search goes on behind each match: "aa" is found
// twice in "aaaa". The text searched for must not be empty, or the position would not advance.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The door with a pty as the caller's line, the test reading the caller's
// side. `on_stdio` hands the line over as the door's standard input and
// output (FOSSIL_PORT0 then says so); otherwise FOSSIL_PORT0 names the pty
// and standard output is captured.
struct PtyRun {
    // Stays -1 when the pty or the pipe cannot be set up, so a test that expects 0 fails.
    int exit_code = -1;
    std::string output;      // standard output, when it is not the line
    // Filled by the reader thread, and complete once that thread has been joined.
    std::string caller_saw;  // what reached the caller's side
};

// The child gets the pty's slave side, a thread reads the master side as the caller, and this
// function reads the pipe until the door ends. The order at the end matters: drain the pipe, wait
// for the door, stop the thread, then close the master.
PtyRun run_door_on_pty(const fs::path& cwd, std::map<std::string, std::string> env, bool on_stdio) {
    PtyRun result;
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test program.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
    // ptsname() returns a buffer that a later call may overwrite, so the name is copied at once.
    const std::string slave = ::ptsname(master);
    if (!on_stdio) env["FOSSIL_PORT0"] = slave;
    int out[2];
    if (::pipe(out) != 0) return result;
    testing::ChildProcess door;
    // This body runs in the child process and ends in exec, so nothing it changes, such as the
    // directory or the environment, affects the test.
    door.start([&] {
        ::setsid();
        // After setsid() the child has no controlling terminal, and opening a terminal could give
        // it one. O_NOCTTY prevents that, so the line acts as a plain device.
        const int line = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(on_stdio ? line : null, 0);
        ::dup2(on_stdio ? line : out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // _exit() leaves without running the exit handlers or flushing the buffers the child
        // copied from the test. The 126 can then be told from the exit codes the tests expect of
        // the door.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::unsetenv("RA");
        ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
        // Set last, so a test can override the defaults above. RA was removed first so that a
        // value from the tester's own shell does not leak in.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execl(TAMIX_BINARY, TAMIX_BINARY, static_cast<char*>(nullptr));
    });
    ::close(out[1]);
    // Set by this thread and read by the reader thread, hence atomic.
    std::atomic<bool> stop{false};
    // A pty holds only a limited amount of unread data. If nobody read the master side, the door
    // could block in a write and never end. The thread touches caller_saw only, while this one
    // fills output, so they share no member.
    std::thread caller([&] {
        char buf[4096];
        while (!stop) {
            // The wait of 20 ms bounds how long the loop takes to notice stop.
            pollfd p{master, POLLIN, 0};
            // Once the slave side is closed, poll() reports a hang-up without POLLIN, and a read
            // would only fail. Data still in the buffer does set POLLIN and is fetched.
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) result.caller_saw.append(buf, static_cast<std::size_t>(n));
            }
        }
    });
    char buf[4096];
    // Ends when the last write end of the pipe is closed, which is why the parent has closed its
    // own. With the line on standard output the child keeps no write end either, so output stays
    // empty.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Waiting comes after the pipe is drained; the other way round, a door with much output could
    // fill the pipe and never end.
    door.wait_for_end();
    ::usleep(50000);  // the last bytes on the caller's side
    stop = true;
    // The thread uses master and result by reference, so it must be gone before the one is closed
    // and the other returned.
    caller.join();
    ::close(master);
    result.exit_code = door.exit_code();
    return result;
}

TEST_F(DoorRunTest, TheLanguageFallBackShowsAllItsMessagesAndTheUpgradeGoesOn) {
    const std::string requested = "Unable to use requested .RAL file. Trying language 1.\r\n";
    // The middle part of the message differs from the end of the line on, so only the fixed
    // beginning is searched for.
    const std::string language_1 = "Unable to use language 1. Trying ";
    const std::string none = "WARNING: Unable to open any .RAL file. Some text may be suppressed!\r\n";
    struct Case {
        const char* name;
        bool remote;
        bool list_missing;  // Language.Ra missing; else the caller's language is not in it
    } cases[] = {
        {"local, no Language.Ra", false, true},
        {"local, language not listed", false, false},
        {"remote, no Language.Ra", true, true},
        {"remote, language not listed", true, false},
    };
    ASSERT_TRUE(fs::exists(root.path() / "LANGUAGE.RA"));
    // Kept because a case without the list deletes the file, and the next case may need it back.
    const std::string list = testing::read_bytes(root.path() / "LANGUAGE.RA");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExitInfoRecord rec = caller;
        // A baud rate of 0 means a local session. Any caller on a line needs another value, here
        // 14400.
        rec.set(exitinfo::baud_rate, c.remote ? 14400 : 0);
        // Language 7 is not in the sample list, while language 1 is, so the fall-back stops after
        // its first message.
        if (!c.list_missing) rec.set(exitinfo::language, 7);
        write_exitinfo(node(), rec);
        if (c.list_missing) {
            fs::remove(root.path() / "LANGUAGE.RA");
        } else {
            testing::write_bytes(root.path() / "LANGUAGE.RA", list);
        }
        fs::remove(root.path() / "RA3.LOG");

        std::string output;
        int code = -1;
        if (c.remote) {
            // The line goes by name, which leaves standard output free to be captured like that of
            // the local run.
            const PtyRun r = run_door_on_pty(node(), {{"RA", root.str()}}, false);
            output = r.output;
            code = r.exit_code;
        } else {
            const auto r = run();
            output = r.output;
            code = r.exit_code;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(occurrences(output, requested), 1u) << output;
        // With no list, language 1 fails as well and each of the three messages appears once. With
        // a list, language 1 works and the last two stay away.
        EXPECT_EQ(occurrences(output, language_1), c.list_missing ? 1u : 0u) << output;
        EXPECT_EQ(occurrences(output, none), c.list_missing ? 1u : 0u) << output;
        // A remote run could also end early because the line seemed to drop. That would hide the
        // messages under test, so it is ruled out here.
        EXPECT_EQ(log().find("Carrier lost."), std::string::npos) << log();
        EXPECT_EQ(exitinfo_in(node()).get(exitinfo::security), 50);
    }
}

TEST_F(DoorRunTest, TheCallerOnStandardInputAndOutputIsNamedFdInAnyCase) {
    for (const char* setting : {"fd:0", " FD:0 ", "Fd:1\t"}) {
        SCOPED_TRACE(setting);
        ExitInfoRecord rec = caller;
        rec.set(exitinfo::baud_rate, 14400);
        write_exitinfo(node(), rec);
        // Both descriptors are the same pty here, so 0 and 1 name the same line. The settings also
        // vary in case and carry a blank or a tab around the name.
        const PtyRun r = run_door_on_pty(node(), {{"RA", root.str()}, {"FOSSIL_PORT0", setting}}, true);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.caller_saw.find("Unable to initialize fossil driver!!"), std::string::npos) << r.caller_saw;
        // The start-up's clear reached the caller as an ANSI clear.
        EXPECT_NE(r.caller_saw.find("\x1b[2J"), std::string::npos) << r.caller_saw;
        EXPECT_EQ(exitinfo_in(node()).get(exitinfo::security), 50);
    }
}

// Runs only as root: the test mounts file systems.
class MountedTreeTest : public DoorRunTest {
protected:
    void SetUp() override {
        // The skip returns before the tree is built. TearDown() still runs then and finds no
        // mounts to undo.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs; run the tests as root for this case";
        DoorRunTest::SetUp();
    }
    void TearDown() override {
        // Undone in reverse order, because a later mount may lie inside an earlier one. MNT_DETACH
        // also takes a mount off that is still in use. This runs before the fixture's members,
        // root among them, are destroyed.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    // A fresh small tmpfs at dir, holding what dir held.
    bool mount_small_tmpfs(const fs::path& dir) {
        // A name beside dir stays on the same file system, so the rename moves the content without
        // copying it.
        const fs::path keep = dir.string() + ".kept";
        fs::rename(dir, keep);
        fs::create_directory(dir);
        if (::mount("tamix-test", dir.c_str(), "tmpfs", 0, "size=256k") != 0) return false;
        // Noted right after the mount succeeds, so TearDown() undoes it even if the copy below
        // throws.
        mounts_.push_back(dir);
        fs::copy(keep, dir, fs::copy_options::recursive);
        fs::remove_all(keep);
        return true;
    }
    // Takes two calls, because the kernel ignores MS_RDONLY when a bind mount is first made. The
    // directory is bound onto itself, then that mount alone is made read-only, and the rest of the
    // tree stays writable.
    bool mount_read_only(const fs::path& dir) {
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounts_.push_back(dir);
        return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    std::vector<fs::path> mounts_;
};

TEST_F(MountedTreeTest, AFullDiskStillUpgradesTheCaller) {
    // The whole BBS on a full disk: the activity file cannot be written,
    // the record keeps its size and is rewritten in place.
    const fs::path system = root.path() / "BBS";
    fs::create_directory(system);
    for (const auto& entry : fs::directory_iterator(root.path())) {
        // The new directory is itself an entry of root and cannot be moved into itself.
        if (entry.path() != system) fs::rename(entry.path(), system / entry.path().filename());
    }
    // The old configuration names root as the system directory, which no longer holds the files.
    cfg = sample_config(system.string(), true);
    testing::write_image(system / "CONFIG.RA", cfg);
    ASSERT_TRUE(mount_small_tmpfs(system));
    {
        // The inner block closes the filler before the disk is probed. Flushing after each block
        // of 4096 bytes makes the write fail as soon as the space runs out.
        std::ofstream filler(system / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) filler.flush();
    }
    // Two blocks are written as a probe. If they fitted, the door would not meet a full disk and
    // the test would prove nothing.
    ASSERT_FALSE(std::ofstream(system / "probe") << std::string(8192, 'p') << std::flush) << "the disk is not full";
    fs::remove(system / "probe");

    // run() cannot be used, as it starts in root/NODE1, which has moved below system.
    const auto result = testing::run_door(system / "NODE1", {{"RA", system.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const auto rec = exitinfo_in(system / "NODE1");
    EXPECT_EQ(rec.get(exitinfo::security), 50);
    EXPECT_EQ(rec.get(exitinfo::user_group), 3);
    EXPECT_EQ(fs::file_size(system / "NODE1" / "EXITINFO.BBS"), EXITINFO_SIZE);
    EXPECT_FALSE(fs::exists(system / "UserDoes.3"));
}

TEST_F(MountedTreeTest, AReadOnlyNodeDirectoryIsReportedOnceAndTheWayOutGoesOn) {
    // Removing the write permission would not stop the door here, since the test runs as root; a
    // read-only mount does.
    ASSERT_TRUE(mount_read_only(node()));
    const std::string before = testing::read_bytes(node() / "EXITINFO.BBS");
    const auto result = run();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(occurrences(result.output, "Error while opening: "), 1u) << result.output;
    // The three bells after the message pass the control-code expander, which
    // rings them on the caller's side only (here a local session: nowhere).
    EXPECT_EQ(occurrences(result.output, "EXITINFO.BBS (Write)\r\nPlease check this out and run again.\r\n"), 1u)
        << result.output;
    EXPECT_EQ(testing::read_bytes(node() / "EXITINFO.BBS"), before);
    // The system directory is still writable. The file being gone shows that the clean-up goes on
    // after the record could not be written.
    EXPECT_FALSE(fs::exists(root.path() / "UserDoes.3"));
}

// What a newcomer sees: the sample BBS the tool writes is upgraded by the
// door, and the tool names every changed field.
TEST(SampleBbsTest, TheDoorUpgradesTheSampleCallerAndTheToolShowsIt) {
    TempDir sample;
    const std::string tool = TAMIX_TOOL_BINARY;
    ASSERT_EQ(std::system((tool + " sample " + sample.str()).c_str()), 0);
    // The door rewrites the record in place, so the copy for the comparison has to be taken first.
    fs::copy_file(sample.path() / "NODE1" / "EXITINFO.BBS", sample.path() / "before");
    const auto run = testing::run_door(sample.path() / "NODE1", {{"RA", sample.str()}});
    EXPECT_EQ(run.exit_code, 0);
    const std::string diff_file = (sample.path() / "diff.txt").string();
    ASSERT_EQ(std::system((tool + " diff " + (sample.path() / "before").string() + " " +
                           (sample.path() / "NODE1" / "EXITINFO.BBS").string() + " > " + diff_file)
                              .c_str()),
              0);
    const std::string diff = testing::read_bytes(diff_file);
    // The names are padded to a fixed column. The sample tree has limits of its own, so the
    // download limit goes to 0 here and not to 9 as in the tests above.
    for (const char* line :
         {"voice_phone          \"0815\" -> \"\"\n", "security             10 -> 50\n", "user_group           1 -> 3\n",
          "time_left            55 -> 115\n", "download_limit       100 -> 0\n"}) {
        EXPECT_NE(diff.find(line), std::string::npos) << line << "in:\n" << diff;
    }
    // The tool would print this for changes outside the fields it knows, so its absence means each
    // changed byte belongs to a named field.
    EXPECT_EQ(diff.find("other bytes differ"), std::string::npos) << diff;

    // The tool reads the control file with the door's own reader.
    const std::string ctl_file = (sample.path() / "ctl.txt").string();
    ASSERT_EQ(
        std::system((tool + " ctl " + (sample.path() / "NODE1" / "tamix.ctl").string() + " > " + ctl_file).c_str()), 0);
    EXPECT_NE(testing::read_bytes(ctl_file).find("line 7: Keyword = \"0815\" (item 6, the keyword)\n"),
              std::string::npos);
    testing::write_bytes(sample.path() / "bad.ctl", "a=1\r\nbad line\r\n");
    // The tool reports a malformed file through its exit status, unlike the door, which ends with
    // 0. The redirection empties the file first, so the text checked next comes from this call.
    EXPECT_NE(std::system((tool + " ctl " + (sample.path() / "bad.ctl").string() + " > " + ctl_file).c_str()), 0);
    EXPECT_NE(testing::read_bytes(ctl_file).find("\xFE Missing '=' in line 2\r\n"), std::string::npos);
}

// A sysop who names the sample's directory relative to where the tool runs
// gets a tree the door works in from the node directory.
TEST(SampleBbsTest, ARelativeDirectoryGivesATreeTheDoorRunsIn) {
    TempDir top;
    fs::create_directories(top.path() / "bbs");
    const std::string tool = TAMIX_TOOL_BINARY;
    // The shell changes directory only for this command, so the relative name bbs is resolved in
    // top. The door later runs in NODE1, where a relative path stored in the configuration would
    // lead elsewhere.
    ASSERT_EQ(std::system(("cd " + top.str() + " && " + tool + " sample bbs").c_str()), 0);
    const fs::path system = top.path() / "bbs";
    const auto run = testing::run_door(system / "NODE1", {{"RA", system.string()}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("Error opening"), std::string::npos) << run.output;
    ExitInfoRecord rec;
    const std::string bytes = testing::read_bytes(system / "NODE1" / "EXITINFO.BBS");
    // Limits the copy to what was read, so a short file does not make memcpy read past its end.
    std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
    EXPECT_EQ(rec.get(exitinfo::security), 50);
}

}  // namespace
}  // namespace tamix
