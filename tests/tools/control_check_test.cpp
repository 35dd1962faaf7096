// What tamix-tool check and ctl say of a control file, each case against
// what the door then does with the sample caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/case_table.h"
#include "support/temp_dir.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What one run of the tool gave. The exit code stays -1 until run_tool fills it in; text() joins
// the lines again for failure messages.
struct Lines {
    int exit_code = -1;
    std::vector<std::string> all;
    std::vector<std::string> findings;  // the lines that are not ok
    std::string text() const {
        std::string t;
        for (const auto& line : all) t += line + "\n";
        return t;
    }
};

// Runs the tool to its end in cwd, so a relative argument such as "tamix.ctl" is looked up in the
// node directory.
Lines run_tool(const fs::path& cwd, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& arguments) {
    const auto result = testing::start_door(cwd, env, TAMIX_TOOL_BINARY, arguments).wait();
    Lines lines;
    lines.exit_code = result.exit_code;
    lines.all = testing::output_lines(result.output);
    // A finding is known by its first word and the space after it. Other output, such as the
    // fields a record viewer prints, stays in `all` alone.
    for (const std::string& line : lines.all)
        if (line.rfind("warning ", 0) == 0 || line.rfind("error ", 0) == 0) lines.findings.push_back(line);
    return lines;
}

// Compares whole lines, so the texts in CASES must match the tool's wording to the last character.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The first four items, one a line, in the order the door reads them. Used alone it makes a file
// that ends before the blank item and the keyword.
std::string ctl(const std::string& field, const std::string& flags, const std::string& security,
                const std::string& group) {
    return "Field    = " + field + "\r\nFlags    = " + flags + "\r\nSecurity = " + security +
           "\r\nGroup    = " + group + "\r\n";
}

std::string ctl(const std::string& field, const std::string& flags, const std::string& security,
                const std::string& group, const std::string& blank, const std::string& keyword) {
    return ctl(field, flags, security, group) + "Blank    = " + blank + "\r\nKeyword  = " + keyword + "\r\n";
}

// One control file with the finding expected from the tool and the proof that the door acts as the
// finding says. The finding's text and door_did describe the same behaviour, so they have to be
// changed together.
struct ControlCase {
    const char* name;
    std::string control_file;
    std::function<void(ExitInfoRecord&)> caller;  // changes to the sample caller, if any
    const char* level;                            // "error" or "warning"; nullptr: no finding of the file
    bool whole_file;                              // said of the file, not of one line
    std::string finding;                          // the text after "tamix.ctl " or "tamix.ctl: "
    // Looks at EXITINFO.BBS as it is after the door has run.
    std::function<void(const ExitInfoRecord&)> door_did;
};

// Without this GoogleTest would print a failing case as the raw bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

// Shared by the cases and const; a test changes its own copy.
const ExitInfoRecord SAMPLE = sample_caller();

// Numbers outside 0..65535 keep their low 16 bits: 70000 - 65536 = 4464, -5 + 65536 = 65531, and
// $10005 is 65541, which leaves 5. The expected findings and door_did both carry the result.
const ControlCase CASES[] = {
    {"FourItemsUpgradeEveryCallerWithAnEmptyField", ctl("4", "C2", "20", "7"), nullptr, "error", true,
     "the file ends before the keyword (item 6) and the blank item (item 5): the door compares an empty keyword, so "
     "every caller whose address line 3 is empty will be upgraded",
     [](const ExitInfoRecord& r) {
         EXPECT_EQ(r.get(exitinfo::security), 20);
         EXPECT_EQ(r.get(exitinfo::user_group), 7);
     }},
    {"FiveItemsLackOnlyTheKeyword", ctl("6", "B1", "20", "7") + "Blank = ja\r\n",
     [](ExitInfoRecord& r) { r.set(exitinfo::location, ""); }, "error", true,
     "the file ends before the keyword (item 6): the door compares an empty keyword, so every caller whose location "
     "is empty will be upgraded",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::security), 20); }},
    {"ALevelAbove65535KeepsItsLow16Bits", ctl("1", "A1", "70000", "3", "ja", "0815"), nullptr, "warning", false,
     "line 3: Security = \"70000\" is outside 0..65535: the door gives security level 4464",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::security), 4464); }},
    {"ANegativeLevel", ctl("1", "A1", "-5", "3", "ja", "0815"), nullptr, "warning", false,
     "line 3: Security = \"-5\" is outside 0..65535: the door gives security level 65531",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::security), 65531); }},
    {"AGroupOutOfRangeInHex", ctl("1", "A1", "50", "$10005", "ja", "0815"), nullptr, "warning", false,
     "line 4: Group = \"$10005\" is outside 0..65535: the door gives user group 5",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::user_group), 5); }},
    {"ALongKeywordIsCutAndMissesTheFieldItSpells", ctl("2", "A1", "50", "3", "ja", "Hafenstrasse 12a"),
     [](ExitInfoRecord& r) { r.set(exitinfo::address_line_1, "Hafenstrasse 12a"); }, "warning", false,
     "line 6: Keyword = \"Hafenstrasse 12a\" has 16 characters: the door compares only the first 15, "
     "\"Hafenstrasse 12\", so it never matches a longer address line 1",
     [](const ExitInfoRecord& r) {
         // "Hafenstrasse 12" (15 characters) is compared with the 16 of the field and does not
         // match. The level therefore stays at the sample's 10, and the address is kept although
         // Blank is ja.
         EXPECT_EQ(r.get(exitinfo::security), 10);
         EXPECT_EQ(r.get(exitinfo::address_line_1).str(), "Hafenstrasse 12a");
     }},
    {"ALongKeywordStillMatchesAFieldOfItsFirst15", ctl("2", "A1", "50", "3", "nein", "Hafenstrasse 12, 2. Stock"),
     nullptr, "warning", false,
     "line 6: Keyword = \"Hafenstrasse 12, 2. Stock\" has 25 characters: the door compares only the first 15, "
     "\"Hafenstrasse 12\", so it never matches a longer address line 1",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::security), 50); }},
    {"FlagsOutsideA1ToD8", ctl("1", "A1 e1 a12, d9", "50", "3", "ja", "0815"), nullptr, "warning", false,
     "line 2: Flags = \"A1 e1 a12, d9\": flags are A1 to D8; \"e1\" adds nothing, \"a12\" adds only A1, \"d9\" adds "
     "nothing (the door adds A1)",
     [](const ExitInfoRecord& r) {
         // Each flag set A to D is one byte, with flag 1 in the lowest bit. "A1" and the "a12" cut
         // to A1 set the same bit, so the first byte is 0x01 and the others stay 0.
         for (std::size_t set = 0; set < 4; ++set)
             EXPECT_EQ(r.data()[exitinfo::user_flags + set], set == 0 ? 0x01 : 0x00) << "set " << set;
     }},
    {"AYesLikeBlankKeepsTheField", ctl("1", "A1", "50", "3", "yes", "0815"), nullptr, "warning", false,
     "line 5: Blank = \"yes\" is not \"ja\": the door keeps the voice phone of an upgraded caller (only ja, in any "
     "case, empties it)",
     [](const ExitInfoRecord& r) {
         // Level 50 shows that the keyword matched; the phone number was kept because of the word
         // in Blank, not because the upgrade failed.
         EXPECT_EQ(r.get(exitinfo::security), 50);
         EXPECT_EQ(r.get(exitinfo::voice_phone).str(), "0815");
     }},
    {"AOneAsBlank", ctl("1", "A1", "50", "3", "1", "0815"), nullptr, "warning", false,
     "line 5: Blank = \"1\" is not \"ja\": the door keeps the voice phone of an upgraded caller (only ja, in any "
     "case, empties it)",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::voice_phone).str(), "0815"); }},
    {"JaInAnyCaseAndFlagsWrittenTogetherAreNoFinding", ctl("1", "a1,B3 c1d2", "50", "3", "jA", "0815"), nullptr,
     nullptr, false, "",
     [](const ExitInfoRecord& r) {
         // "jA" counts as ja, so the field is emptied. B3 is bit 2 of the second byte (0x04), C1
         // bit 0 of the third (0x01) and D2 bit 1 of the fourth (0x02), with or without a
         // separator between the flags.
         EXPECT_EQ(r.get(exitinfo::voice_phone).size(), 0u);
         EXPECT_EQ(r.data()[exitinfo::user_flags + 1], 0x04);
         EXPECT_EQ(r.data()[exitinfo::user_flags + 2], 0x01);
         EXPECT_EQ(r.data()[exitinfo::user_flags + 3], 0x02);
     }},
    {"AnUnlistedWordForNoIsNoFinding", ctl("1", "A1", "50", "3", "nein", "0815"), nullptr, nullptr, false, "",
     [](const ExitInfoRecord& r) { EXPECT_EQ(r.get(exitinfo::voice_phone).str(), "0815"); }},
};

class ControlCheckTest : public ::testing::TestWithParam<ControlCase> {
protected:
    // Each case gets its own sample BBS in a temporary directory, so the record one door run
    // changes does not reach the next case.
    void SetUp() override { ASSERT_TRUE(write_sample_bbs(root.str())); }
    fs::path node() const { return root.path() / "NODE1"; }
    TempDir root;
};

// The tool runs first, on the caller as prepared; the door comes last because it changes the
// EXITINFO.BBS that the tool's answers are about.
TEST_P(ControlCheckTest, CheckAndCtlSayWhatTheDoorThenDoes) {
    const ControlCase& c = GetParam();
    testing::write_bytes(node() / "tamix.ctl", c.control_file);
    ExitInfoRecord caller = SAMPLE;
    // A case with nullptr here has an empty std::function, and calling that would throw.
    if (c.caller) c.caller(caller);
    testing::write_image(node() / "EXITINFO.BBS", caller);
    const std::map<std::string, std::string> env = {{"RA", root.str()}};

    const Lines check = run_tool(node(), env, {"check"});
    const Lines shown = run_tool(node(), env, {"ctl", "tamix.ctl"});
    if (c.level) {
        // The level is padded to eight characters: "error" takes three spaces, "warning" one.
        const std::string level = std::string(c.level) + (std::string(c.level) == "error" ? "   " : " ");
        EXPECT_TRUE(has(check.findings, level + (c.whole_file ? "tamix.ctl: " : "tamix.ctl ") + c.finding))
            << check.text();
        EXPECT_TRUE(has(shown.findings, level + c.finding)) << shown.text();
        // An error makes the exit code 1, a warning alone leaves it 0.
        EXPECT_EQ(check.exit_code, std::string(c.level) == "error" ? 1 : 0) << check.text();
        EXPECT_EQ(shown.exit_code, std::string(c.level) == "error" ? 1 : 0) << shown.text();
    } else {
        // check looks at the whole node, so just findings that name tamix.ctl are ruled out here;
        // ctl shows this one file and must have none.
        for (const auto& line : check.findings) EXPECT_EQ(line.find("tamix.ctl"), std::string::npos) << line;
        EXPECT_TRUE(shown.findings.empty()) << shown.text();
        EXPECT_EQ(shown.exit_code, 0);
    }
    // No internal names: the items as the sysop wrote them.
    for (const char* internal : {"selector", "flags_text", "new_security", "new_group", "blank_field"}) {
        EXPECT_EQ(check.text().find(internal), std::string::npos) << internal;
        EXPECT_EQ(shown.text().find(internal), std::string::npos) << internal;
    }

    const auto door = testing::run_door(node(), env, TAMIX_BINARY);
    EXPECT_EQ(door.exit_code, 0);
    ExitInfoRecord after;
    const std::string bytes = testing::read_bytes(node() / "EXITINFO.BBS");
    // The smaller size bounds the copy on both sides: a longer file cannot run past the record,
    // and a shorter one is not read beyond its end.
    std::memcpy(after.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
    c.door_did(after);
}

INSTANTIATE_TEST_SUITE_P(ControlFile, ControlCheckTest, ::testing::ValuesIn(CASES), CaseName());

// The record viewers warn about a file that is not one record long, as the
// door reads it anyway.
TEST(RecordViewTest, AFileOfAnotherSizeIsWarnedAbout) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* command;
        std::size_t size;
        std::string warning;  // empty: none
    } cases[] = {
        {"short EXITINFO.BBS", "exitinfo", 100,
         "2363 bytes expected, 100 found (the door reads the bytes there are and takes the rest as 0)"},
        {"long EXITINFO.BBS", "exitinfo", 3000,
         "2363 bytes expected, 3000 found (the door reads the first 2363 and leaves the rest as it is)"},
        {"whole EXITINFO.BBS", "exitinfo", 2363, ""},
        {"short CONFIG.RA", "config", 1000,
         "6331 bytes expected, 1000 found (the door reads the bytes there are and takes the rest as 0)"},
        {"whole CONFIG.RA", "config", 6331, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name says nothing about the record type; the command alone chooses the layout.
        const fs::path file = dir.path() / "record";
        // With each byte 0x01, a 16-bit field reads as 0x0101 = 257, the value looked for in the
        // field lines below.
        testing::write_bytes(file, std::string(c.size, '\x01'));
        const Lines shown = run_tool(dir.path(), {}, {c.command, file.string()});
        // A wrong size is a warning, so the viewer still ends with 0.
        EXPECT_EQ(shown.exit_code, 0);
        // Stops the test here when nothing was printed, as front() on an empty vector is
        // undefined.
        ASSERT_FALSE(shown.all.empty());
        if (c.warning.empty()) {
            EXPECT_TRUE(shown.findings.empty()) << shown.text();
        } else {
            // The warning has to be the very first line, ahead of the fields it concerns.
            EXPECT_EQ(shown.all.front(), "warning " + file.string() + ": " + c.warning);
        }
        // The fields follow as before.
        EXPECT_TRUE(has(shown.all,
                        std::string(c.command) == "exitinfo" ? "baud_rate            257" : "config_version       257"))
            << shown.text();
    }
}

}  // namespace
}  // namespace tamix
