/*
 * Checks how a session takes on a security level and how flag text becomes bits. The level tests
 * write a LIMITS.RA into temporary start or system directories, call `set_security` on a test
 * session, then read the level, time left and download limit back from the session's exitinfo
 * record. Because that record lives for a whole test, cases in a loop run on what earlier cases
 * left, apart from the fields they set again. The flag tests need no session: they compare
 * `parse_flags` and `add_flags` results with bit masks for four sets.
 */
#include <gtest/gtest.h>

#include "platform/program_end.h"
#include "session/security_limits.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

class SetSecurityTest : public ::testing::Test {
protected:
    // 33 and 44 are markers: no record written here holds them, so finding them after a call
    // proves the fields were left alone.
    void SetUp() override {
        s->session.start_directory = (start.dir());
        s->console.system_directory = (system.dir());
        s->exitinfo.set(exitinfo::time_left, 33);
        s->exitinfo.set(exitinfo::download_limit, 44);
    }
    // Replaces the whole file in `where`. Record order is kept, which matters when a level occurs
    // twice.
    void limits_in(const TempDir& where, const std::vector<SampleLimit>& limits) {
        const auto bytes = limits_file(limits);
        testing::write_bytes(where.path() / "LIMITS.RA", bytes.data(), bytes.size());
    }
    TempDir start, system;
    // `s->` and `*s` reach the door session inside the wrapper, so `s->console` is the session's
    // own member, not the wrapper's test console.
    TestSession s;
};

// A request for 30 passes over 50 and lands on the first of the two 20 records, giving 20 and 120.
// The level 0 record is never chosen, not even for a request of 0: with no match the time becomes
// 1 and the limit 0. The requested level itself is stored unchanged in every case.
TEST_F(SetSecurityTest, ChoosesTheHighestLevelNotAboveTheRequest) {
    // daily_time and the local limit tell which record was chosen.
    limits_in(system, {{10, 10, 110, 0}, {20, 20, 120, 0}, {20, 25, 125, 0}, {50, 50, 150, 0}, {0, 99, 199, 0}});
    struct Case {
        const char* name;
        std::uint16_t level;
        std::uint16_t time_left;
        std::uint16_t limit;
    } cases[] = {{"between two levels takes the lower", 30, 20, 120},
                 {"a level twice takes its first record", 20, 20, 120},
                 {"the highest level", 50, 50, 150},
                 {"above every level takes the highest", 65535, 50, 150},
                 {"below every level", 5, 1, 0},
                 {"zero", 0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_security(*s, c.level);
        EXPECT_EQ(s->exitinfo.get(exitinfo::security), c.level);
        EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), c.time_left);
        EXPECT_EQ(s->exitinfo.get(exitinfo::download_limit), c.limit);
    }
}

// The elapsed time is signed and the result has a floor of 1: 60 - 45 gives 15, 60 - 75 gives 1,
// and 60 - (-10) gives 70.
TEST_F(SetSecurityTest, TimeLeftIsTheDailyTimeMinusTimeUsed) {
    limits_in(system, {{10, 60, 0, 0}});
    struct Case {
        const char* name;
        std::int16_t elapsed;
        std::uint16_t time_left;
    } cases[] = {{"part used", 45, 15},
                 {"all used leaves one minute", 60, 1},
                 {"more than all used leaves one minute", 75, 1},
                 {"negative use adds time", -10, 70},
                 {"none used", 0, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->exitinfo.set(exitinfo::elapsed_today, c.elapsed);
        set_security(*s, 10);
        EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), c.time_left);
    }
}

TEST_F(SetSecurityTest, TheConnectionSpeedPicksTheLimitColumn) {
    LimitsRecord rec;
    rec.set(U16Field{0}, 10);
    rec.set(U16Field{2}, 60);
    // Each of the twelve columns holds 1000 plus its own byte offset, so an expected limit names
    // the column read: 1006 for 1200 baud means offset 6. Local use, baud 0, reads the last column
    // at 26; a speed without a column falls back to the 38400 one at 24.
    for (std::size_t off = 4; off <= 26; off += 2) rec.set(U16Field{off}, static_cast<std::uint16_t>(1000 + off));
    testing::write_image(system.path() / "LIMITS.RA", rec);
    struct Case {
        const char* name;
        std::uint16_t baud;
        std::uint16_t limit;
    } cases[] = {{"local", 0, 1026},
                 {"300", 300, 1004},
                 {"1200", 1200, 1006},
                 {"2400", 2400, 1008},
                 {"4800", 4800, 1010},
                 {"7200", 7200, 1012},
                 {"9600", 9600, 1014},
                 {"12000", 12000, 1016},
                 {"14400", 14400, 1018},
                 {"16800", 16800, 1020},
                 {"19200", 19200, 1022},
                 {"38400", 38400, 1024},
                 {"28800 has no column of its own", 28800, 1024},
                 {"1 has no column of its own", 1, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s->exitinfo.set(exitinfo::baud_rate, c.baud);
        set_security(*s, 10);
        EXPECT_EQ(s->exitinfo.get(exitinfo::download_limit), c.limit);
    }
}

TEST_F(SetSecurityTest, TheStartDirectoryIsPreferredAndMissingFilesChangeOnlyTheLevel) {
    limits_in(start, {{10, 11, 0, 0}});
    limits_in(system, {{10, 22, 0, 0}});
    set_security(*s, 10);
    EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 11);

    std::filesystem::remove(start.path() / "LIMITS.RA");
    set_security(*s, 10);
    EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 22);

    std::filesystem::remove(system.path() / "LIMITS.RA");
    // The calls above have overwritten both fields, so the markers go back in before checking that
    // a call without any file leaves them alone.
    s->exitinfo.set(exitinfo::time_left, 33);
    s->exitinfo.set(exitinfo::download_limit, 44);
    set_security(*s, 77);
    EXPECT_EQ(s->exitinfo.get(exitinfo::security), 77);
    EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 33);
    EXPECT_EQ(s->exitinfo.get(exitinfo::download_limit), 44);
}

// The complete record for level 10 comes first, yet the call still fails on the 30 stray bytes
// after it. The level stays 5, so it must not be stored before the file has been read to its end;
// a missing file, by contrast, still lets the level change.
TEST_F(SetSecurityTest, AShortLastRecordIsAReadErrorAndKeepsTheLevel) {
    auto bytes = limits_file({{10, 60, 0, 0}});
    bytes.resize(bytes.size() + 30, 0);
    testing::write_bytes(system.path() / "LIMITS.RA", bytes.data(), bytes.size());
    s->exitinfo.set(exitinfo::security, 5);
    try {
        set_security(*s, 10);
        FAIL() << "no run-time error";
    } catch (const platform::ProgramEnd& end) {
        EXPECT_EQ(end.error_code, platform::RTE_DISK_READ);
        EXPECT_TRUE(end.runtime_error());
    }
    EXPECT_EQ(s->exitinfo.get(exitinfo::security), 5);
}

TEST_F(SetSecurityTest, AFileLargerThanARecordForEveryLevelIsDamaged) {
    // The level's record first, then zero records (sparse) up to the size.
    const struct {
        const char* name;
        std::uintmax_t size;
        bool damaged;
    } cases[] = {
        {"a record for every level", LIMITS_LARGEST_FILE, false},
        {"one record more", LIMITS_LARGEST_FILE + LIMITS_RECORD_SIZE, true},
        {"4 GB", std::uintmax_t{4} << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting truncates the file to one record, so each resize extends it with zeros from
        // the same start. Those zero records have level 0 and cannot displace the level 10 one.
        limits_in(system, {{10, 60, 0, 0}});
        std::filesystem::resize_file(system.path() / "LIMITS.RA", c.size);
        // An accepted file changes both fields, so they are reset for the next case.
        s->exitinfo.set(exitinfo::security, 5);
        s->exitinfo.set(exitinfo::time_left, 33);
        try {
            set_security(*s, 10);
            EXPECT_FALSE(c.damaged) << "no run-time error";
            EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 60);
        } catch (const platform::ProgramEnd& end) {
            EXPECT_TRUE(c.damaged);
            EXPECT_EQ(end.error_code, platform::RTE_DISK_READ);
            EXPECT_EQ(s->exitinfo.get(exitinfo::security), 5);
        }
    }
}

// The letter picks the set and the digit n the bit 1 << (n - 1): B3 is 0x04 in the second set, and
// C5, C6 and C7 together make 0x70 in the third. A letter counts only if a digit from 1 to 8
// follows directly, so in "AB1" the A is dropped and B1 still counts.
TEST(ParseFlagsTest, LetterDigitPairsNameFlags) {
    struct Case {
        const char* name;
        const char* text;
        FlagSets expected;
    } cases[] = {
        {"pairs in three sets", "A1 B3 D8", {0x01, 0x04, 0x00, 0x80}},
        {"lower case without blanks", "a1b3", {0x01, 0x04, 0x00, 0x00}},
        {"a letter before a pair", "AB1", {0x00, 0x01, 0x00, 0x00}},
        {"a second digit is not a pair", "A12", {0x01, 0x00, 0x00, 0x00}},
        {"letters and digits out of range", "E1 A0 A9 A-1", {0, 0, 0, 0}},
        {"a letter alone", "A", {0, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0}},
        {"other separators", "  C5,C6;xC7  ", {0, 0, 0x70, 0}},
        {"a blank inside a pair", "A 1", {0, 0, 0, 0}},
        {"every flag of one set", "A1A2A3A4A5A6A7A8", {0xFF, 0, 0, 0}},
        {"control bytes around a pair", "\xFF\t D4 \x00", {0, 0, 0, 0x08}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_flags(c.text), c.expected);
    }
}

// A1 is already set in 0x81 and must stay set rather than toggle; A2 adds 0x02, giving 0x83. Q9
// names no flag, and the sets not mentioned keep their bits.
TEST(AddFlagsTest, OnlyEverAddsFlags) {
    std::uint8_t sets[4] = {0x81, 0x00, 0xFF, 0x10};
    add_flags(sets, "A1 A2 B8 Q9");
    EXPECT_EQ(sets[0], 0x83);
    EXPECT_EQ(sets[1], 0x80);
    EXPECT_EQ(sets[2], 0xFF);
    EXPECT_EQ(sets[3], 0x10);
}

}  // namespace
}  // namespace tamix
