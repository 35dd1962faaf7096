// tamix-tool check run as a sysop runs it, on the sample BBS the tool writes
// with one thing broken at a time.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/bbs_tree.h"
#include "support/case_table.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the built tool's check command as a child process on a freshly written sample BBS and
// compares its output lines and exit code with what is expected. The fixture writes the tree, a
// test may then break one thing in it, and run_check turns the process output into a CheckRun.
// Snapshots taken around a run show that checking leaves the tree as it was. The table cases each
// expect a single line that is not ok, and run again with --quiet to see that line alone.
struct CheckRun {
    int exit_code = -1;
    std::vector<std::string> lines;
};

// Runs the built tool in `cwd` with only the given settings of its own.
CheckRun run_check(const fs::path& cwd, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& args) {
    std::vector<std::string> arguments = {"check"};
    arguments.insert(arguments.end(), args.begin(), args.end());
    const auto result = testing::start_door(cwd, env, TAMIX_TOOL_BINARY, arguments).wait();
    CheckRun run;
    run.exit_code = result.exit_code;
    run.lines = testing::output_lines(result.output);
    return run;
}

std::string joined(const CheckRun& run) {
    std::string text;
    for (const auto& line : run.lines) text += line + "\n";
    return text;
}

// Every file below `root` with its bytes and permissions.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by full path in a sorted map, so two snapshots compare equal whatever order the
    // directory walk takes. Directories are entries too, with a mode but no bytes; root itself is
    // not among them. A file added, removed, rewritten or given another mode makes the maps
    // differ, but a changed timestamp does not.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto mode = std::to_string(static_cast<unsigned>(fs::status(entry.path()).permissions()));
        files[entry.path().string()] = mode + ":" + (entry.is_regular_file() ? testing::read_bytes(entry.path()) : "");
    }
    return files;
}

class NodeCheckTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a half-written
    // tree.
    void SetUp() override { ASSERT_TRUE(write_sample_bbs(root.str())); }
    // The body runs before the members are destroyed, so the bind mount is gone before root, the
    // temporary directory beneath it, is destroyed.
    ~NodeCheckTest() override {
        for (const auto& dir : mounts_) ::umount(dir.c_str());
    }
    fs::path node() const { return root.path() / "NODE1"; }
    std::map<std::string, std::string> env() const { return {{"RA", root.str()}}; }
    // A read-only node directory: a read-only bind mount where that is
    // allowed (root ignores permission bits), else the permission bits.
    bool make_node_read_only() {
        if (::geteuid() != 0) {
            fs::permissions(node(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            // The entries lose their write bit as well, because the directory's own mode only
            // stops files being created, renamed or deleted; an existing file could still be
            // opened for writing.
            for (const auto& entry : fs::directory_iterator(node()))
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::remove);
            return true;
        }
        if (::mount(node().c_str(), node().c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        // Recorded before the remount, so that the destructor unmounts the directory even if the
        // next step fails.
        mounts_.push_back(node());
        // A second call is needed because Linux ignores MS_RDONLY when the bind mount is first
        // made; only a remount applies it.
        return ::mount(nullptr, node().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    TempDir root;
    std::vector<fs::path> mounts_;
};

TEST_F(NodeCheckTest, TheUntouchedSampleGivesOnlyOkLinesAndChangesNothing) {
    const auto before = snapshot(root.path());
    const CheckRun run = run_check(node(), env(), {});
    EXPECT_EQ(run.exit_code, 0) << joined(run);
    // One line per thing checked, from the system directory to LIMITS.RA.
    ASSERT_GE(run.lines.size(), 20u) << joined(run);
    for (const auto& line : run.lines) EXPECT_EQ(line.rfind("ok      ", 0), 0u) << line;
    EXPECT_EQ(run.lines.front().rfind("ok      system directory " + root.str(), 0), 0u) << joined(run);
    EXPECT_NE(joined(run).find("ok      tamix.ctl line 4: Security = \"50\" (item 3, the new security level)\n"),
              std::string::npos);
    EXPECT_EQ(run.lines.back(), "ok      LIMITS.RA level 50: 120 minutes a day, local download limit 0 KB");
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_FALSE(fs::exists(root.path() / "tamix1.sock"));

    // The directory as an argument, from elsewhere, gives the same; --quiet nothing.
    const CheckRun from_root = run_check(root.path(), env(), {node().string()});
    EXPECT_EQ(from_root.lines, run.lines);
    const CheckRun quiet = run_check(node(), env(), {"--quiet"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_TRUE(quiet.lines.empty()) << joined(quiet);
}

struct BrokenTree {
    const char* name;
    // Breaks the tree below root (NODE1 the node) and adds settings.
    std::function<void(const fs::path& root, std::map<std::string, std::string>& env)> breaks;
    const char* line;  // the one line that is not ok, from its start
    // In the table an error goes with 1 and a warning with 0, so a warning alone does not fail the
    // check.
    int exit_code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// object's raw bytes.
void PrintTo(const BrokenTree& tree, std::ostream* os) { *os << tree.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class BrokenTreeTest : public NodeCheckTest, public ::testing::WithParamInterface<BrokenTree> {};

TEST_P(BrokenTreeTest, GivesItsOneFindingAndChangesNothing) {
    const BrokenTree& tree = GetParam();
    auto settings = env();
    tree.breaks(root.path(), settings);
    // Taken after the breakage, so that only changes made by the tool can show up as a difference.
    const auto before = snapshot(root.path());
    const CheckRun run = run_check(node(), settings, {});
    EXPECT_EQ(run.exit_code, tree.exit_code) << joined(run);
    std::vector<std::string> findings;
    for (const auto& line : run.lines)
        if (line.rfind("ok ", 0) != 0) findings.push_back(line);
    // Must be fatal, as findings[0] is read next.
    ASSERT_EQ(findings.size(), 1u) << joined(run);
    EXPECT_EQ(findings[0].rfind(tree.line, 0), 0u) << findings[0];
    EXPECT_EQ(snapshot(root.path()), before);

    const CheckRun quiet = run_check(node(), settings, {"--quiet"});
    EXPECT_EQ(quiet.exit_code, tree.exit_code);
    // Quiet output has to be the full run's lines that are not ok, word for word and in the same
    // order.
    EXPECT_EQ(quiet.lines, findings);
}

void replace_config(const fs::path& root, bool multi_line) {
    const auto cfg = sample_config(root.string() + "/", multi_line);
    testing::write_image(root / "CONFIG.RA", cfg);
}

INSTANTIATE_TEST_SUITE_P(
    NodeCheck, BrokenTreeTest,
    ::testing::Values(
        BrokenTree{"RaUnset", [](const fs::path&, auto& env) { env.erase("RA"); },
                   "error   no Config.RA in the node directory and RA is not set", 1},
        BrokenTree{"ConfigMissing", [](const fs::path& root, auto&) { fs::remove(root / "CONFIG.RA"); },
                   "error   no Config.RA in the node directory and RA=", 1},
        BrokenTree{"MultiLineNamesTheOtherDirectory", [](const fs::path& root, auto&) { replace_config(root, false); },
                   "error   EXITINFO.BBS not found at ", 1},
        BrokenTree{
            "BadControlValue",
            [](const fs::path& root, auto&) {
                std::string ctl = sample_control_file();
                ctl.replace(ctl.find("= 50 "), 5, "= abc");
                testing::write_bytes(root / "NODE1" / "tamix.ctl", ctl);
            },
            "error   tamix.ctl line 4: Security = \"abc\": the security level is not a whole number; the door says "
            "\"FEHLER in der CTL DAtei bei SECURITY LEVEL !!!\" and upgrades nobody",
            1},
        BrokenTree{"LevelMissingInLimits",
                   [](const fs::path& root, auto&) {
                       const auto limits = limits_file({{10, 60, 0, 50}, {20, 90, 0, 100}, {100, 240, 0, 1000}});
                       testing::write_bytes(root / "LIMITS.RA", limits.data(), limits.size());
                   },
                   "warning LIMITS.RA has no level 50: an upgraded caller gets the limits of level 20", 0},
        BrokenTree{"LanguageFileMissing", [](const fs::path& root, auto&) { fs::remove(root / "ENGLISH.RAL"); },
                   "warning no prompt file opens", 0},
        BrokenTree{"FossilPortNamesNoDevice",
                   [](const fs::path& root, auto& env) {
                       // A remote caller: the door opens no line for a local one.
                       auto caller = testing::read_image<ExitInfoRecord>(root / "NODE1" / "EXITINFO.BBS");
                       caller.set(exitinfo::baud_rate, 14400);
                       testing::write_image(root / "NODE1" / "EXITINFO.BBS", caller);
                       env["FOSSIL_PORT0"] = (root / "no-such-tty").string();
                   },
                   "error   FOSSIL_PORT0=", 1},
        BrokenTree{"GroupWritableWatchDirectory",
                   [](const fs::path& root, auto& env) {
                       fs::create_directory(root / "watch");
                       fs::permissions(root / "watch", fs::perms::owner_all | fs::perms::group_all);
                       env["TAMIX_WATCH_DIR"] = (root / "watch").string();
                   },
                   "warning watching: ", 0}),
    CaseName());

TEST_F(NodeCheckTest, ATerminalTypeCursesCannotDriveIsAWarning) {
    const testing::Pty pty = testing::open_pty();
    ASSERT_GE(pty.master, 0);
    struct Case {
        const char* name;
        const char* term;
        const char* finding;  // nullptr: all ok
    } cases[] = {
        {"unset", "", "warning TERM is unset: the door cannot draw on "},
        {"dumb", "dumb", "warning TERM=dumb is no terminal curses can draw on: the door cannot draw on "},
        {"unknown", "no-such-terminal-9", "warning TERM=no-such-terminal-9 is no terminal curses can draw on: "},
        {"xterm", "xterm", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = env();
        settings["TAMIX_SYSOP_TERMINAL"] = pty.slave;
        settings["TERM"] = c.term;
        const CheckRun run = run_check(node(), settings, {});
        EXPECT_EQ(run.exit_code, 0) << joined(run);
        std::vector<std::string> findings;
        for (const auto& line : run.lines)
            if (line.rfind("ok ", 0) != 0) findings.push_back(line);
        if (c.finding == nullptr) {
            EXPECT_TRUE(findings.empty()) << joined(run);
            EXPECT_NE(joined(run).find("ok      TERM=xterm: the sysop terminal is drawn with curses\n"),
                      std::string::npos)
                << joined(run);
        } else {
            ASSERT_EQ(findings.size(), 1u) << joined(run);
            EXPECT_EQ(findings[0].rfind(c.finding, 0), 0u) << findings[0];
        }
    }
    ::close(pty.master);
}

TEST_F(NodeCheckTest, AReadOnlyNodeDirectoryIsAnError) {
    if (!make_node_read_only()) GTEST_SKIP() << "no read-only bind mount here";
    const auto before = snapshot(root.path());
    const CheckRun run = run_check(node(), env(), {"--quiet"});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.lines.size(), 1u) << joined(run);
    EXPECT_EQ(run.lines[0].rfind("error   EXITINFO.BBS cannot be opened for writing, nor its directory written", 0), 0u)
        << run.lines[0];
    EXPECT_EQ(snapshot(root.path()), before);
}

}  // namespace
}  // namespace tamix
