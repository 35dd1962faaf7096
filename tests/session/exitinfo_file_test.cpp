/*
 * Tests reading EXITINFO.BBS into the session and writing it back. read_record fills the record,
 * takes the terminal flags from it and sets record_read; write_back_record depends on that earlier
 * read and sets record_written. When the file cannot be opened, both print a message and end the
 * program by throwing ProgramEnd.
 */
#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "platform/program_end.h"
#include "session/exitinfo_file.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

class ExitInfoFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        s->session.host_kind = HOST_REMOTEACCESS;
        s->session.exitinfo_path = (dir.path() / "EXITINFO.BBS").string();
    }
    std::string file() const { return testing::read_bytes(dir.path() / "EXITINFO.BBS"); }
    TempDir dir;
    TestSession s;
};

TEST_F(ExitInfoFileTest, ShortFilesReadAsFarAsTheyGo) {
    struct Case {
        const char* name;
        std::size_t size;
        // The baud rate takes the first two bytes, low byte first. A file of one byte fills only
        // the low half and gives 0x11; two bytes give 0x1111.
        std::uint16_t expected_baud;
    } cases[] = {{"empty", 0, 0}, {"one byte", 1, 0x11}, {"two bytes", 2, 0x1111}, {"whole", EXITINFO_SIZE, 0x1111}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(dir.path() / "EXITINFO.BBS", std::string(c.size, '\x11'));
        // Bytes the file does not supply keep their old value, so the record is emptied before
        // each row.
        s->exitinfo.clear();
        read_record(*s);
        EXPECT_EQ(s->exitinfo.get(exitinfo::baud_rate), c.expected_baud);
        // Even an empty file counts as a record that was read.
        EXPECT_TRUE(s->session.record_read);
    }
}

TEST_F(ExitInfoFileTest, ZeroTimeLeftBecomesOneAndTerminalFlagsAreTaken) {
    ExitInfoRecord rec;
    rec.set(exitinfo::time_left, 0);
    // One bit in each byte matters here: 0x08 for ANSI and 0x02 for AVATAR.
    rec.set(exitinfo::attributes, 0x08);
    rec.set(exitinfo::attributes_2, 0x02);
    testing::write_image(dir.path() / "EXITINFO.BBS", rec);
    read_record(*s);
    EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 1);
    EXPECT_TRUE(s->terminal.ansi_enabled);
    EXPECT_TRUE(s->terminal.avatar_enabled);

    rec.set(exitinfo::time_left, 42);
    // The opposite pattern: 0xF7 and 0xFD have all bits set except those two, so a test of any
    // other bit would wrongly turn a flag on.
    rec.set(exitinfo::attributes, 0xF7);
    rec.set(exitinfo::attributes_2, 0xFD);
    testing::write_image(dir.path() / "EXITINFO.BBS", rec);
    read_record(*s);
    EXPECT_EQ(s->exitinfo.get(exitinfo::time_left), 42);
    EXPECT_FALSE(s->terminal.ansi_enabled);
    EXPECT_FALSE(s->terminal.avatar_enabled);
}

TEST_F(ExitInfoFileTest, MissingFileIsReportedAndEndsTheProgram) {
    try {
        read_record(*s);
        FAIL() << "read_record returned";
    } catch (const platform::ProgramEnd& end) {
        // A missing file is a planned end with code 0, not a run-time error.
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_FALSE(end.runtime_error());
    }
    EXPECT_EQ(s.output(), "\xFE Error opening EXITINFO.BBS! (READ)\r\n");
    EXPECT_FALSE(s->session.record_read);
}

TEST_F(ExitInfoFileTest, WriteBackKeepsEveryUnchangedByteAndTheTail) {
    std::string original = std::string(reinterpret_cast<const char*>(sample_caller().data()), EXITINFO_SIZE);
    // The bytes added behind the record stand for a tail that the session does not read and must
    // not cut off or change.
    original.resize(3000, '\x5A');
    testing::write_bytes(dir.path() / "EXITINFO.BBS", original);
    read_record(*s);
    // Shorten a counted string: the characters behind the new length stay.
    s->exitinfo.set_length(exitinfo::voice_phone, 0);
    write_back_record(*s);

    const std::string after = file();
    ASSERT_EQ(after.size(), 3000u);
    const std::size_t time_at = exitinfo::record_time.offset;
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The write stamps the current time, so these six bytes differ: one for the length and
        // five for the characters.
        if (i >= time_at && i < time_at + 6) continue;
        if (i == exitinfo::voice_phone.offset) continue;
        ASSERT_EQ(after[i], original[i]) << "byte " << i;
    }
    EXPECT_EQ(after[exitinfo::voice_phone.offset], 0);
    // The literal is in two parts because a hex escape takes all hex digits that follow; written
    // as one, the 14 would become part of it.
    EXPECT_EQ(after.substr(time_at, 6), std::string("\x05"
                                                    "14:05"));
    EXPECT_TRUE(s->session.record_written);
}

TEST_F(ExitInfoFileTest, WriteBackWithoutARecordEndsAtOnceAndWritesNothing) {
    testing::write_bytes(dir.path() / "EXITINFO.BBS", "untouched");
    // No read_record came before, so record_read is not set. The end comes without a message, and
    // the file keeps its content.
    EXPECT_THROW(write_back_record(*s), platform::ProgramEnd);
    EXPECT_EQ(file(), "untouched");
    EXPECT_EQ(s.output(), "");
}

TEST_F(ExitInfoFileTest, WriteBackToAFileHeldByAnotherIsReported) {
    testing::write_image(dir.path() / "EXITINFO.BBS", sample_caller());
    // The read has to come before the file is locked, since the lock denies reading as well.
    read_record(*s);
    platform::DosFile holder;
    // open returns 0 on success. holder lives until the test ends, so the lock is in force during
    // the write.
    ASSERT_EQ(holder.open(s->session.exitinfo_path, platform::OPEN_READ_WRITE | platform::SHARE_DENY_ALL), 0);
    EXPECT_THROW(write_back_record(*s), platform::ProgramEnd);
    // This message gives the whole path, where the one for reading gives only the file's name, and
    // ends with three bells.
    EXPECT_EQ(s.output(), "Error while opening: " + s->session.exitinfo_path.str() +
                              " (Write)\r\nPlease check this out and run again.\r\n\a\a\a");
}

}  // namespace
}  // namespace tamix
