// A CONFIG.RA whose system path is cut or names a directory that moved:
// what tamix-tool check says against what the door then does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST(SystemPathCheckTest, CheckSaysTheDoorGoesOnAndTheDoorDoesSo) {
    enum class Kind { moved, cut, moved_dos_style };
    struct Case {
        const char* name;
        Kind kind;
    } cases[] = {
        {"moved", Kind::moved},
        {"cut to the field's 60 characters", Kind::cut},
        {"moved, written as a DOS path", Kind::moved_dos_style},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const bool cut = c.kind == Kind::cut;
        const bool dos = c.kind == Kind::moved_dos_style;
        // The BBS's files where RA finds them; CONFIG.RA names another place.
        const fs::path bbs = cut ? root.path() / std::string(70 - root.str().size(), 's') : root.path() / "new";
        ASSERT_TRUE(write_sample_bbs(bbs.string()));
        const std::string named = cut   ? (bbs.string() + "/").substr(0, 60)
                                  : dos ? std::string("C:\\OLD\\")
                                        : (root.path() / "old").string() + "/";
        const std::string log_name = dos ? "C:\\RA*N.LOG" : root.str() + "/RA*N.LOG";
        auto cfg = sample_config(named, true);
        cfg.set(config::log_file_name, log_name);
        testing::write_image(bbs / "CONFIG.RA", cfg);
        const fs::path node = bbs / "NODE1";
        std::map<std::string, std::string> env = {{"RA", bbs.string()}};
        if (dos) env["DOS_DRIVE_C"] = root.str();

        const auto check = testing::start_door(node, env, TAMIX_TOOL_BINARY, {"check"}).wait();
        const auto lines = testing::output_lines(check.output);
        EXPECT_EQ(check.exit_code, 1) << check.output;
        const std::string said = "error   system directory \"" + named +
                                 "\" (CONFIG.RA's system path; found through RA=" + bbs.string() + ") does not exist" +
                                 (cut ? " (it fills the field's 60 characters: it may have been cut)" : "") +
                                 ": the door goes on without the BBS files it looks for there";
        EXPECT_TRUE(has_line_starting(lines, said)) << check.output;
        for (const std::string& line : {
                 std::string("warning MODEM.RA not found in the node or the system directory: the door goes on"),
                 std::string("warning node 1: the caller has no entry in "),
                 std::string("warning no prompt file opens"),
                 std::string("warning LIMITS.RA not found in the node or the system directory: level 50 keeps the "
                             "caller's time and download limit"),
             }) {
            EXPECT_TRUE(has_line_starting(lines, line)) << line << " in\n" << check.output;
        }
        EXPECT_NE(check.output.find("the caller's record keeps language 1"), std::string::npos) << check.output;
        // Paths as CONFIG.RA holds them, backslashes and all.
        EXPECT_NE(check.output.find(", log file \"" + log_name + "\"\n"), std::string::npos) << check.output;
        EXPECT_EQ(check.output.find("\\x5C"), std::string::npos) << check.output;
        // Checked to the end: the control file was looked at too.
        EXPECT_TRUE(has_line_starting(lines, "ok      tamix.ctl line 7: Keyword = \"0815\"")) << check.output;

        const auto door = testing::run_door(node, env, TAMIX_BINARY);
        EXPECT_EQ(door.exit_code, 0);
        EXPECT_NE(door.output.find("\xFE Error opening MODEM.RA\r\n"), std::string::npos) << door.output;
        ExitInfoRecord rec;
        const std::string bytes = testing::read_bytes(node / "EXITINFO.BBS");
        std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
        const ExitInfoRecord sample = sample_caller();
        EXPECT_EQ(rec.get(exitinfo::security), 50);
        EXPECT_EQ(rec.get(exitinfo::user_group), 3);
        // No LIMITS.RA: the time and the download limit stay.
        EXPECT_EQ(rec.get(exitinfo::time_left), sample.get(exitinfo::time_left));
        EXPECT_EQ(rec.get(exitinfo::download_limit), sample.get(exitinfo::download_limit));
        // The built-in texts served this call; the caller keeps language 1.
        EXPECT_EQ(rec.get(exitinfo::language), 1);
        const std::string log = testing::read_bytes(root.path() / "RA1.LOG");
        EXPECT_NE(log.find("WARNING: Unable to open any .RAL file. Some text may be suppressed!"), std::string::npos)
            << log;
        EXPECT_NE(log.find("tamix: upgraded Karl Lindner: security 10 -> 50, group 1 -> 3"), std::string::npos) << log;
    }
}

// A caller whose language the BBS cannot serve today keeps it in the record.
TEST(SystemPathCheckTest, AFailedLanguageNeverChangesTheCallersLanguage) {
    struct Case {
        const char* name;
        std::uint8_t language;  // in the caller's record
        std::uint8_t kept;      // in the record the door writes back
        bool english_in_node;   // the fall-back file in the node directory
    } cases[] = {
        {"language 3, nothing opens", 3, 3, false},
        {"language 1, the fall-back file opens", 1, 1, true},
        {"language 0 is read as 1", 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        ASSERT_TRUE(write_sample_bbs(root.str()));
        fs::remove(root.path() / "LANGUAGE.RA");
        if (c.english_in_node) fs::copy_file(root.path() / "ENGLISH.RAL", root.path() / "NODE1" / "ENGLISH.RAL");
        ExitInfoRecord caller = sample_caller();
        caller.set(exitinfo::language, c.language);
        testing::write_image(root.path() / "NODE1" / "EXITINFO.BBS", caller);
        const auto door = testing::run_door(root.path() / "NODE1", {{"RA", root.str()}}, TAMIX_BINARY);
        EXPECT_EQ(door.exit_code, 0);
        EXPECT_NE(door.output.find("Unable to use language 1. Trying ENGLISH.RAL"), std::string::npos) << door.output;
        const std::string bytes = testing::read_bytes(root.path() / "NODE1" / "EXITINFO.BBS");
        ASSERT_GT(bytes.size(), exitinfo::language.offset);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[exitinfo::language.offset]), c.kept);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[exitinfo::security.offset]), 50);
    }
}

}  // namespace
}  // namespace tamix
