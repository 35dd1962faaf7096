/*
 * Tests how read_dorinfo fills the session from DORINFO1.DEF and USERON.BBS, and how write_useron
 * updates the caller's entry in the latter. The tests put these files into two temporary
 * directories, one for the node and one for the system, which the session points to. read_dorinfo
 * also looks up the caller's entry, so the write tests call it before write_useron.
 */
#include <gtest/gtest.h>

#include "session/drop_files.h"
#include "support/bbs_tree.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

using testing::TempDir;
using testing::TestSession;

class DropFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two directories are separate, so a file read from the wrong one shows.
        s->session.start_directory = node.dir();
        s->console.system_directory = system.dir();
        // USERON.BBS entries are matched against this name.
        s->exitinfo.set(exitinfo::user_name, "Karl Lindner");
        s->exitinfo.set(exitinfo::handle, "Kalle");
        s->exitinfo.set(exitinfo::location, "Hamburg");
    }
    // Decides where DORINFO1.DEF is read: in the node's directory when on, in the system's when
    // off.
    void multi_line(bool on) { s->system_config.config.set(config::multi_line, on ? 1 : 0); }
    // Records lie back to back without a header, so the entry in slot n starts at n times the
    // record size. An empty list gives an empty file.
    void useron(const std::vector<UseronRecord>& records) {
        std::string bytes;
        for (const auto& r : records) bytes.append(reinterpret_cast<const char*>(r.data()), UseronRecord::size);
        testing::write_bytes(system.path() / "USERON.BBS", bytes);
    }
    TempDir node, system;
    TestSession s;
};

TEST_F(DropFilesTest, LineFourNamesTheComPort) {
    multi_line(true);
    struct Case {
        const char* name;
        const char* file;
        std::uint8_t port;
    } cases[] = {
        {"COM2", "a\r\nb\r\nc\r\nCOM2\r\n", 2},
        {"COM0", "a\r\nb\r\nc\r\nCOM0\r\n", 0},
        {"lines ended by LF alone", "a\nb\nc\nCOM3\n", 3},
        {"too short: stays 0", "a\r\nb\r\nc\r\nCOM\r\n", 0},
        {"fewer than four lines", "a\r\nb\r\n", 0},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(node.path() / "DORINFO1.DEF", c.file);
        // The session is shared by the rows, so without this reset a file that names no port would
        // show the port of an earlier row.
        s->session.com_port = 0;
        read_dorinfo(*s);
        EXPECT_EQ(s->session.com_port, c.port);
    }
}

// Both files exist and name different ports, so the port tells which one was read.
TEST_F(DropFilesTest, DorinfoComesFromTheSystemDirectoryWithoutMultiLine) {
    testing::write_bytes(node.path() / "DORINFO1.DEF", "a\r\nb\r\nc\r\nCOM2\r\n");
    testing::write_bytes(system.path() / "DORINFO1.DEF", "a\r\nb\r\nc\r\nCOM4\r\n");
    multi_line(false);
    read_dorinfo(*s);
    EXPECT_EQ(s->session.com_port, 4);
    multi_line(true);
    read_dorinfo(*s);
    EXPECT_EQ(s->session.com_port, 2);
}

// Slots count from 0, so the third record is slot 2. The scan goes on after a match: of the
// entries for nodes 3 and 4 the second counts, giving node 4 and slot 1. Names must agree in case.
TEST_F(DropFilesTest, TheCallersUseronEntryGivesTheNode) {
    struct Case {
        const char* name;
        std::vector<UseronRecord> records;
        std::uint8_t node;
        std::int32_t slot;
        bool found;
    } cases[] = {
        {"third record", {useron_entry("A", 1), useron_entry("B", 2), useron_entry("Karl Lindner", 7)}, 7, 2, true},
        {"last match wins", {useron_entry("Karl Lindner", 3), useron_entry("Karl Lindner", 4)}, 4, 1, true},
        {"case differs", {useron_entry("KARL LINDNER", 3)}, 1, 0, false},
        {"empty file", {}, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useron(c.records);
        // Rows without a match must leave these three values as they are set here.
        s->console.node_number = 1;
        s->session.useron_slot = 0;
        s->session.useron_found = false;
        read_dorinfo(*s);
        EXPECT_EQ(s->console.node_number, c.node);
        EXPECT_EQ(s->session.useron_slot, c.slot);
        EXPECT_EQ(s->session.useron_found, c.found);
    }
}

TEST_F(DropFilesTest, APartialLastRecordEndsTheScan) {
    useron({useron_entry("A", 1)});
    std::string bytes = testing::read_bytes(system.path() / "USERON.BBS");
    const auto karl = useron_entry("Karl Lindner", 5);
    // Only 100 bytes of the caller's record are added, fewer than a whole one. Node 1 instead of 5
    // shows that the fragment was not used.
    bytes.append(reinterpret_cast<const char*>(karl.data()), 100);
    testing::write_bytes(system.path() / "USERON.BBS", bytes);
    read_dorinfo(*s);
    EXPECT_EQ(s->console.node_number, 1);
}

TEST_F(DropFilesTest, WriteUseronRewritesOnlyTheCallersEntry) {
    auto other = useron_entry("Anna Berg", 2);
    auto mine = useron_entry("Karl Lindner", 1);
    // From 101 on each byte holds its own index, so the last loop notices a byte that was lost,
    // moved or cleared. This works as long as an index fits in one byte.
    for (std::size_t i = 101; i < UseronRecord::size; ++i) mine.data()[i] = static_cast<std::uint8_t>(i);
    useron({other, mine});
    read_dorinfo(*s);
    // Changed after the read, so the new values in the file can come only from the session's
    // record.
    s->exitinfo.set(exitinfo::handle, "New Handle");
    s->exitinfo.set(exitinfo::location, "Kiel");
    write_useron(*s);

    const std::string bytes = testing::read_bytes(system.path() / "USERON.BBS");
    ASSERT_EQ(bytes.size(), 2 * UseronRecord::size);
    // The other caller's entry must be the same byte for byte.
    EXPECT_EQ(bytes.substr(0, UseronRecord::size),
              std::string(reinterpret_cast<const char*>(other.data()), UseronRecord::size));
    UseronRecord written;
    std::memcpy(written.data(), bytes.data() + UseronRecord::size, UseronRecord::size);
    EXPECT_EQ(written.get(useron::useron_handle), "New Handle");
    EXPECT_EQ(written.get(useron::useron_city), "Kiel");
    EXPECT_EQ(written.get(useron::useron_line), 1);
    for (std::size_t i = 101; i < UseronRecord::size; ++i) EXPECT_EQ(written.data()[i], i) << i;
}

TEST_F(DropFilesTest, WriteUseronWithoutAnEntryWritesNothing) {
    const auto other = useron_entry("Anna Berg", 2);
    useron({other});
    // The file has no entry for Karl Lindner, so the write has no place of its own and must not
    // touch Anna Berg's.
    read_dorinfo(*s);
    write_useron(*s);
    EXPECT_EQ(testing::read_bytes(system.path() / "USERON.BBS"),
              std::string(reinterpret_cast<const char*>(other.data()), UseronRecord::size));
}

}  // namespace
}  // namespace tamix
