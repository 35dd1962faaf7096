// `tamix-tool sample` and the door's own options as a new sysop meets them:
// the sample is written only where it destroys nothing, and the help
// options answer without touching a file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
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

// Runs the built tool and door as separate processes in temporary directories and checks their
// exit codes, output and the files left on disk. A command goes through run_in, which hands back a
// ToolRun. Tests that expect nothing to change compare snapshots of the tree taken before and
// after, or require an empty one. The capture files lie inside the directory under test, so run_in
// removes them before it returns and snapshot skips their names.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in `cwd`, its standard output and error kept apart.
ToolRun run_in(const fs::path& cwd, const std::string& command) {
    const fs::path out = cwd / ".run-out", err = cwd / ".run-err";
    // The redirections bind to the last simple command in `command` and are opened after any cd
    // before it, so `cwd` must be absolute. The single quotes allow spaces in the path, but not a
    // single quote.
    const std::string line =
        "cd '" + cwd.string() + "' && " + command + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(line.c_str());
    ToolRun run;
    // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512.
    // -1 marks a shell that did not exit normally and equals no code the tests expect.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = testing::read_bytes(out);
    run.err = testing::read_bytes(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

std::string tool() { return TAMIX_TOOL_BINARY; }

// Every entry below `root` (the run's own output files aside) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Ordered by path, so two snapshots compare equal whatever order the directory iterator
    // yields.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().rfind(".run-", 0) == 0) continue;
        // Directories get a marker so that a newly made empty one still shows as a difference.
        // Only content counts: a file rewritten with the same bytes goes unnoticed.
        files[entry.path().string()] = entry.is_regular_file() ? testing::read_bytes(entry.path()) : "(dir)";
    }
    return files;
}

// The sample over something already there: refused, nothing changed, and
// the files in the way named.
TEST(SampleCommandTest, ADirectoryHoldingBbsFilesIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;  // relative name, content
        // Searched for as one piece, so the first case also fixes the order of the names. The
        // parentheses in the other cases show that the one file is the whole list; config.ra on
        // disk must be reported as CONFIG.RA.
        const char* named;                                       // in the refusal
    } cases[] = {
        {"a whole earlier sample", {}, "CONFIG.RA MODEM.RA LIMITS.RA USERON.BBS"},
        {"a BBS's own CONFIG.RA in lower case", {{"config.ra", "the sysop's configuration"}}, "(CONFIG.RA)"},
        {"a node's drop file only", {{"NODE1/EXITINFO.BBS", "the caller on line"}}, "(NODE1/EXITINFO.BBS)"},
        {"a node's control file only", {{"NODE1/tamix.ctl", "Field=2\r\n"}}, "(NODE1/tamix.ctl)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const fs::path bbs = top.path() / "bbs";
        // An empty list stands for a complete sample. Its control file is replaced by other text,
        // so the forced run below has something to overwrite.
        if (c.files.empty()) {
            ASSERT_TRUE(write_sample_bbs(bbs.string()));
            testing::write_bytes(bbs / "NODE1" / "tamix.ctl", "the sysop's own control file\r\n");
        }
        for (const auto& [name, content] : c.files) {
            // For "NODE1/EXITINFO.BBS" this makes bbs and bbs/NODE1, for "config.ra" just bbs.
            fs::create_directories((bbs / name).parent_path());
            testing::write_bytes(bbs / name, content);
        }
        // Taken from the parent of bbs, so a stray file written beside it is caught too.
        const auto before = snapshot(top.path());
        const ToolRun run = run_in(top.path(), tool() + " sample bbs");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(snapshot(top.path()), before);
        EXPECT_NE(run.err.find("already holds BBS files"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");

        // --force writes the sample over them.
        const ToolRun forced = run_in(top.path(), tool() + " sample --force bbs");
        EXPECT_EQ(forced.exit_code, 0) << forced.err;
        EXPECT_EQ(testing::read_bytes(bbs / "NODE1" / "tamix.ctl"), sample_control_file());
    }
}

// Requested help exits with 0 and uses standard output; wrong usage exits with 2 and uses standard
// error. "bbs --help" names a directory and must still not create it.
TEST(SampleCommandTest, HelpAndWrongUsageCreateNothing) {
    struct Case {
        const char* name;
        const char* arguments;
        int exit_code;
        bool usage_on_stdout;
    } cases[] = {
        {"--help", "sample --help", 0, true},
        {"-h", "sample -h", 0, true},
        {"help after a directory", "sample bbs --help", 0, true},
        {"no directory", "sample", 2, false},
        {"an unknown option", "sample --frce bbs", 2, false},
        {"two directories", "sample bbs other", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const ToolRun run = run_in(top.path(), tool() + " " + c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code);
        const std::string& usage = c.usage_on_stdout ? run.out : run.err;
        EXPECT_EQ(usage.rfind("usage: tamix-tool sample [--force] DIR\n", 0), 0u) << usage;
        EXPECT_TRUE(snapshot(top.path()).empty());
    }
}

TEST(SampleCommandTest, APathTooLongForConfigIsRefusedBeforeAnythingIsWritten) {
    TempDir top;
    // The names the sample writes must fit 60-character fields with
    // "ENGLISH.RAL" after the directory: 49 characters with the final "/".
    const std::size_t room = 48 - top.str().size() - 1;  // a directory "top/<name>" of 48 characters
    ASSERT_GT(room, 2u);
    struct Case {
        const char* name;
        // room + 1 makes the prompt file's path 61 characters. At room + 4 that path is too long
        // as well, but the message must mention the log name. 70 exceeds a 60-character field
        // whatever the length of top.
        std::size_t length;  // of the directory's own name
        int exit_code;
        const char* says;
    } cases[] = {
        {"just fits", room, 0, "wrote a sample BBS under "},
        {"one over: the prompt file name is cut", room + 1, 1, "LANGUAGE.RA's prompt file name"},
        {"log name cut", room + 4, 1, "CONFIG.RA's log file name"},
        {"system path cut", 70, 1, "CONFIG.RA's system path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name(c.length, 'd');
        const ToolRun run = run_in(top.path(), tool() + " sample " + name);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE((run.exit_code == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
        if (c.exit_code != 0) {
            // Not even the directory may exist, so the lengths have to be checked before it is
            // created.
            EXPECT_FALSE(fs::exists(top.path() / name));
            EXPECT_NE(run.err.find("at most 49 characters"), std::string::npos) << run.err;
        } else {
            EXPECT_TRUE(fs::exists(top.path() / name / "NODE1" / "tamix.ctl"));
        }
    }
}

// The command the sample prints runs the door, which upgrades the caller.
TEST(SampleCommandTest, TheWrittenSampleNamesItsFilesAndTheCommandThatRunsTheDoor) {
    TempDir top;
    // The space in the name makes the printed command depend on its quoting, which is put to use
    // when the command is run below.
    const ToolRun run = run_in(top.path(), tool() + " sample 'my bbs'");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string dir = top.str() + "/my bbs/";
    EXPECT_EQ(run.out.rfind("wrote a sample BBS under " + dir + ":\n", 0), 0u) << run.out;
    for (const char* name : SAMPLE_FILES) {
        EXPECT_NE(run.out.find("  " + dir + name + "\n"), std::string::npos) << name << " in\n" << run.out;
        EXPECT_TRUE(fs::exists(dir + name)) << name;
    }
    const std::string intro = "Run the door in its node directory as the BBS would:\n  ";
    const auto at = run.out.find(intro);
    ASSERT_NE(at, std::string::npos) << run.out;
    // Takes everything up to the end of the output, so the command must be the last thing printed.
    std::string command = run.out.substr(at + intro.size());
    ASSERT_FALSE(command.empty());
    command.pop_back();  // its line end
    EXPECT_EQ(command, "cd '" + dir + "NODE1' && RA='" + top.str() + "/my bbs' tamix");

    // The printed command calls plain `tamix`, so the built door's directory goes first in PATH
    // for the shell to find it there.
    const std::string door_dir = fs::path(TAMIX_BINARY).parent_path().string();
    const ToolRun door =
        run_in(top.path(), "export PATH='" + door_dir + "':\"$PATH\" TAMIX_SYSOP_TERMINAL=none; " + command);
    EXPECT_EQ(door.exit_code, 0) << door.err;
    ExitInfoRecord rec;
    const std::string bytes = testing::read_bytes(dir + "NODE1/EXITINFO.BBS");
    // Bounded both ways: a short file is not read past its end, and a long one is cut at
    // EXITINFO_SIZE.
    std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), EXITINFO_SIZE));
    EXPECT_EQ(rec.get(exitinfo::security), 50);
}

// -h, like --help, answers and leaves the caller alone.
TEST(DoorOptionsTest, HelpOptionsPrintTheUsageAndTouchNothing) {
    TempDir sample;
    ASSERT_TRUE(write_sample_bbs(sample.str()));
    const auto before = snapshot(sample.path());
    // Holds the output of --help, which -h must then match exactly.
    std::string first;
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto result =
            testing::start_door(sample.path() / "NODE1", {{"RA", sample.str()}}, TAMIX_BINARY, {option}).wait();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output.rfind("usage: tamix\n", 0), 0u) << result.output;
        if (first.empty()) first = result.output;
        EXPECT_EQ(result.output, first);
        EXPECT_EQ(snapshot(sample.path()), before);
    }
}

TEST(DoorOptionsTest, TheToolsHelpOptionsAgreeAndCreateNothing) {
    TempDir top;
    const ToolRun help = run_in(top.path(), tool() + " --help");
    const ToolRun h = run_in(top.path(), tool() + " -h");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(h.exit_code, 0);
    // The tool's own usage goes on with " |" where that of `sample --help` ends its line, which
    // tells the two texts apart.
    EXPECT_EQ(help.out.rfind("usage: tamix-tool sample [--force] DIR |", 0), 0u) << help.out;
    EXPECT_EQ(h.out, help.out);
    EXPECT_TRUE(snapshot(top.path()).empty());
}

}  // namespace
}  // namespace tamix
