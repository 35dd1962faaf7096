/*
 * Feeds control file text through a real file in a temporary directory and checks what comes back:
 * identifier, value and line number of an item, or the report for a malformed line. Three of the
 * tests go through read_all, which calls read_item until the identifier comes back empty and hands
 * a malformed line to report_control_file; that ends the program by a ProgramEnd exception, caught
 * there. The last test calls read_item itself, because it has to go on asking after the end.
 */
#include <gtest/gtest.h>

#include "door/upgrade_run.h"
#include "platform/program_end.h"
#include "session/control_file.h"
#include "support/bbs_tree.h"

namespace tamix {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::TestSession;

// The defaulted comparison covers all three fields, so a wrong line number fails a test just as a
// wrong value does.
struct Item {
    std::uint16_t line;
    std::string identifier;
    std::string value;
    bool operator==(const Item&) const = default;
};

class ControlFileTest : public ::testing::Test {
protected:
    // Reads every item; `report` gets what the reader wrote if it ended the program.
    std::vector<Item> read_all(const std::string& content, std::string* report = nullptr) {
        testing::write_bytes(dir.path() / "tamix.ctl", content);
        ControlFile control;
        EXPECT_TRUE(open_control_file(control, (dir.path() / "tamix.ctl").string()));
        // The report names the file by this field, so it gets a fixed short name in place of the
        // temporary path.
        control.name = "tamix.ctl";
        std::vector<Item> items;
        try {
            // The bound turns a reader that never answers with an empty identifier into a failed
            // comparison instead of an endless loop.
            for (int guard = 0; guard < 100; ++guard) {
                std::uint16_t line = 0;
                Text id, value;
                ControlFileReport bad_line;
                const bool at_end = read_item(control, line, id, value, bad_line);
                // Comes before the test for the end, so that a malformed line leaves by the
                // exception and is not taken for an item or for the end of the file.
                if (!bad_line.empty()) report_control_file(*s, bad_line);
                if (id.empty()) {
                    EXPECT_TRUE(at_end);
                    EXPECT_TRUE(value.empty());
                    break;
                }
                EXPECT_FALSE(at_end);
                items.push_back({line, id.str(), value.str()});
            }
        } catch (const platform::ProgramEnd& end) {
            // A malformed file ends the program with exit code 0, and the items read before the
            // bad line are still returned.
            EXPECT_EQ(end.exit_code, 0);
            if (report) *report = s.output();
        }
        return items;
    }
    TempDir dir;
    TestSession s;
};

TEST_F(ControlFileTest, ItemsAreSplitTrimmedAndNumberedByPhysicalLine) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<Item> items;
    } cases[] = {
        {"comments and blanks are counted", "; only a comment\r\n\r\n \t \r\n\r\na = b ; comment\r\n", {{5, "A", "b"}}},
        {"further equals signs belong to the value", "Key=one=two\r\n", {{1, "KEY", "one=two"}}},
        {"identifier upper-cased with the code page rules",
         "\x84pfel=Wert\r\n",
         {{1,
           "\x8E"
           "PFEL",
           "Wert"}}},
        {"LF alone ends a line", "a=1\nb=2\n", {{1, "A", "1"}, {2, "B", "2"}}},
        {"CR alone ends a line", "a=1\rb=2", {{1, "A", "1"}, {2, "B", "2"}}},
        {"Ctrl-Z ends the file",
         "a=1\r\n\x1A"
         "b=2\r\n",
         {{1, "A", "1"}}},
        {"empty file", "", {}},
        {"only comments", "; x\r\n;y\r\n", {}},
        {"blank bytes trimmed", "\xFF\t key \x00 = \t value \xFF\r\n"s, {{1, "KEY", "value"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.content), c.items);
    }
}

TEST_F(ControlFileTest, AnOverlongLineIsCutAt255Characters) {
    const std::string value(300, 'v');
    const auto items = read_all("k=" + value + "\r\nnext=1\r\n");
    ASSERT_EQ(items.size(), 2u);
    // The limit holds for the whole line: 255 characters less the two of "k=" leave 253 of the
    // 300.
    EXPECT_EQ(items[0].value, std::string(253, 'v'));
    EXPECT_EQ(items[1], (Item{2, "NEXT", "1"}));
}

TEST_F(ControlFileTest, MalformedLinesAreReportedWithTheirNumber) {
    const std::string head = "\xFE Error reading CTL file tamix.ctl\r\n";
    const std::string tail = "\xFE Please correct and run again!\r\n";
    struct Case {
        const char* name;
        std::string content;
        std::string problem;
    } cases[] = {
        {"no identifier, third line", "a=1\r\n\r\n=5\r\n", "\xFE Missing identifier before '=' in line 3\r\n"},
        {"no identifier, only '='", "=\r\n", "\xFE Missing identifier before '=' in line 1\r\n"},
        {"no value", "Key=\r\n", "\xFE Missing value for 'KEY' in line 1\r\n"},
        {"only a comment after '='", "a=1\r\nKey= ;x\r\n", "\xFE Missing value for 'KEY' in line 2\r\n"},
        {"no '='", "Key 5\r\n", "\xFE Missing '=' in line 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One session serves all the cases, so the text of the previous report has to go first.
        s.console.echoed.clear();
        std::string report;
        read_all(c.content, &report);
        EXPECT_EQ(report, head + c.problem + tail);
    }
}

TEST_F(ControlFileTest, TheEndOfTheFileKeepsAnsweringEmpty) {
    testing::write_bytes(dir.path() / "tamix.ctl", "a=1\r\n");
    ControlFile control;
    ASSERT_TRUE(open_control_file(control, (dir.path() / "tamix.ctl").string()));
    std::uint16_t line = 0;
    Text id, value;
    ControlFileReport bad_line;
    EXPECT_FALSE(read_item(control, line, id, value, bad_line));
    // The end is a lasting state: asking again gives the same empty answer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(read_item(control, line, id, value, bad_line));
        EXPECT_TRUE(id.empty());
        EXPECT_TRUE(value.empty());
    }
}

}  // namespace
}  // namespace tamix
