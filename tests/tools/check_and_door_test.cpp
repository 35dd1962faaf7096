// tamix-tool check and the built door on the same broken node: what check
// says about the caller's line, the sysop's terminal, the files the door
// writes and LIMITS.RA is what the door then does.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
#include "text/system_config.h"
#include "tools/sample_bbs.h"

namespace tamix {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

const char* const FOSSIL_FAILURE = "Unable to initialize fossil driver!!";

// The node as a test breaks it: the sample BBS below `root`, its caller
// local unless made remote (then on the pty `line`).
struct Node {
    fs::path root;
    testing::Pty line;
    Env env;
    std::vector<fs::path> mounts;

    fs::path node() const { return root / "NODE1"; }
    void make_remote() {
        ExitInfoRecord r = testing::read_image<ExitInfoRecord>(node() / "EXITINFO.BBS");
        r.set(exitinfo::baud_rate, 14400);
        testing::write_image(node() / "EXITINFO.BBS", r);
        env["FOSSIL_PORT0"] = line.slave;
    }
    void set_config(const std::function<void(RecordImage<CONFIG_SIZE>&)>& change) {
        auto cfg = testing::read_image<RecordImage<CONFIG_SIZE>>(root / "CONFIG.RA");
        change(cfg);
        testing::write_image(root / "CONFIG.RA", cfg);
    }
    // A directory that cannot be written: a read-only bind mount (root
    // ignores permission bits), else its permission bits.
    bool read_only(const fs::path& dir) {
        if (::geteuid() != 0) {
            fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
            return true;
        }
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounts.push_back(dir);
        return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
};

struct Outcome {
    int exit_code = -1;
    std::string output;
    double seconds = 0;
    bool socket_seen = false;  // the node's watch socket was there while it ran
};

// Runs the program; a remote caller presses Enter once the watch socket is
// there (or after three seconds), for a door held by a node message.
Outcome run(const Node& node, const std::string& binary, const std::vector<std::string>& arguments) {
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    auto door = testing::start_door(node.node(), node.env, binary, arguments);
    Outcome outcome;
    bool entered = false;
    door.process.wait_for_end(30, [&] {
        outcome.socket_seen = outcome.socket_seen || fs::exists(node.root / "tamix1.sock");
        if (!entered && node.env.count("FOSSIL_PORT0") != 0 && (outcome.socket_seen || elapsed() > 3))
            entered = ::write(node.line.master, "\r", 1) == 1;
        char buf[512];
        pollfd p{node.line.master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) (void)::read(node.line.master, buf, sizeof buf);
    });
    door.process.kill();
    const auto result = door.wait();
    outcome.exit_code = result.exit_code;
    outcome.output = result.output;
    outcome.seconds = elapsed();
    return outcome;
}

// The lines of check's output that are not ok.
std::vector<std::string> findings(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : testing::output_lines(output))
        if (line.rfind("ok ", 0) != 0) lines.push_back(line);
    return lines;
}

struct Agreement {
    const char* name;
    // Breaks the node; false: this machine cannot break it so.
    std::function<bool(Node&)> breaks;
    // The findings check gives (each from its start), in order; none: all ok.
    std::vector<std::string> check_says;
    int check_exit_code;
    // What the door then does, looked at after its run.
    std::function<void(const Node&, const Outcome&)> door_does;
};

void PrintTo(const Agreement& a, std::ostream* os) { *os << a.name; }

std::uint16_t security(const Node& node) {
    return testing::read_image<ExitInfoRecord>(node.node() / "EXITINFO.BBS").get(exitinfo::security);
}

// The sample's keyword matches: a door that runs through gives level 50.
void door_upgrades(const Node& node, const Outcome& door) {
    EXPECT_EQ(door.exit_code, 0) << door.output;
    EXPECT_EQ(security(node), 50) << door.output;
}

void door_cannot_open_the_line(const Node& node, const Outcome& door) {
    EXPECT_EQ(door.exit_code, 0);
    EXPECT_NE(door.output.find(FOSSIL_FAILURE), std::string::npos) << door.output;
    EXPECT_EQ(security(node), 10);
}

// A door without a sysop terminal publishes its screen for watching.
void door_has_no_sysop_terminal(const Node& node, const Outcome& door) {
    EXPECT_EQ(door.exit_code, 0) << door.output;
    EXPECT_TRUE(door.socket_seen);
    EXPECT_EQ(security(node), 10);  // the control file's error leaves the record
}

// A remote caller held until Enter by the door's own text: the control
// file's error line shows the line as written, with its wait for Enter.
void held_by_the_doors_text(Node& node) {
    node.make_remote();
    testing::write_bytes(node.node() / "tamix.ctl", "Karl, press Enter\x01 =\r\n");
}

bool line_is(Node& node, const std::function<void(const fs::path&)>& make) {
    node.make_remote();
    make(node.root / "line");
    node.env["FOSSIL_PORT0"] = (node.root / "line").string();
    return true;
}

const Agreement AGREEMENTS[] = {
    {"FossilPortNamesARegularFile",
     [](Node& n) { return line_is(n, [](const fs::path& p) { testing::write_bytes(p, "not a line"); }); },
     {"error   FOSSIL_PORT0="},
     1,
     door_cannot_open_the_line},
    {"FossilPortNamesAFifo",
     [](Node& n) { return line_is(n, [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }); },
     {"error   FOSSIL_PORT0="},
     1,
     door_cannot_open_the_line},
    {"FossilPortNamesADirectory",
     [](Node& n) { return line_is(n, [](const fs::path& p) { fs::create_directory(p); }); },
     {"error   FOSSIL_PORT0="},
     1,
     door_cannot_open_the_line},
    {"RemoteCallerOnAPty", [](Node& n) { return n.make_remote(), true; }, {}, 0, door_upgrades},
    {"LocalCallerWithoutTheDefaultDevice",
     [](Node& n) {
         const auto dorinfo = testing::read_bytes(n.node() / "DORINFO1.DEF");
         std::string changed = dorinfo;
         changed.replace(changed.find("COM1\r\n"), 6, "COM200\r\n");
         testing::write_bytes(n.node() / "DORINFO1.DEF", changed);
         return !fs::exists("/dev/ttyS199");
     },
     {},
     0,
     door_upgrades},
    {"LocalCallerWhoseLineNamesAFile",
     [](Node& n) {
         testing::write_bytes(n.root / "line", "");
         n.env["FOSSIL_PORT0"] = (n.root / "line").string();
         return true;
     },
     {},
     0,
     door_upgrades},
    {"AnotherPortsSetting",
     [](Node& n) { return n.env["FOSSIL_PORT1"] = "/dev/null", true; },
     {"warning FOSSIL_PORT1=/dev/null is set, but the caller is on FOSSIL_PORT0: the door does not use FOSSIL_PORT1"},
     0,
     door_upgrades},
    {"DorinfoMissing",
     [](Node& n) { return fs::remove(n.node() / "DORINFO1.DEF"); },
     {"warning DORINFO1.DEF missing: the caller's port is unknown"},
     0,
     door_upgrades},
    {"SysopTerminalNamesARegularFile",
     [](Node& n) {
         held_by_the_doors_text(n);
         testing::write_bytes(n.root / "screen", "");
         n.env["TAMIX_SYSOP_TERMINAL"] = (n.root / "screen").string();
         return true;
     },
     {"warning TAMIX_SYSOP_TERMINAL names ", "error   tamix.ctl: the door says"},
     1,
     door_has_no_sysop_terminal},
    {"SysopTerminalNamesDevNull",
     [](Node& n) {
         held_by_the_doors_text(n);
         return n.env["TAMIX_SYSOP_TERMINAL"] = "/dev/null", true;
     },
     {"warning TAMIX_SYSOP_TERMINAL names /dev/null, a character device, no terminal",
      "error   tamix.ctl: the door says"},
     1,
     door_has_no_sysop_terminal},
    {"LogDirectoryMissing",
     [](Node& n) {
         n.set_config([&](auto& cfg) { cfg.set(config::log_file_name, (n.root / "logs" / "RA*N.LOG").string()); });
         // A short record in LIMITS.RA: a run-time error the door logs when it can.
         testing::write_bytes(n.root / "LIMITS.RA", std::string(100, '\0'));
         return true;
     },
     {"warning the BBS log ", "error   LIMITS.RA ends in a short record: the door ends with run-time error 100"},
     1,
     [](const Node& n, const Outcome& door) {
         EXPECT_EQ(door.exit_code, 100);
         EXPECT_FALSE(fs::exists(n.root / "logs"));
     }},
    {"NodeFileDirectoryReadOnly",
     [](Node& n) {
         fs::create_directory(n.root / "nodes");
         n.set_config([&](auto& cfg) { cfg.set(config::node_file_dir, (n.root / "nodes").string()); });
         return n.read_only(n.root / "nodes");
     },
     {"warning watching: ", "warning the activity file "},
     0,
     [](const Node& n, const Outcome& door) {
         door_upgrades(n, door);
         EXPECT_TRUE(fs::is_empty(n.root / "nodes"));
     }},
    {"SparseLimitsOfFourGigabytes",
     [](Node& n) {
         fs::resize_file(n.root / "LIMITS.RA", 4ull << 30);
         return true;
     },
     {"error   LIMITS.RA is 4294967295 bytes, more than a record for every level takes (5242880): the door takes it "
      "as damaged and ends with run-time error 100"},
     1,
     [](const Node& n, const Outcome& door) {
         EXPECT_EQ(door.exit_code, 100);
         EXPECT_EQ(security(n), 10);
         EXPECT_LT(door.seconds, 5.0);
     }},
};

class CheckAndDoor : public ::testing::TestWithParam<Agreement> {
protected:
    ~CheckAndDoor() override {
        for (const auto& dir : node_.mounts) ::umount(dir.c_str());
    }
    testing::TempDir root_;
    Node node_;
};

TEST_P(CheckAndDoor, CheckSaysWhatTheDoorDoes) {
    const Agreement& a = GetParam();
    ASSERT_TRUE(write_sample_bbs(root_.str()));
    node_.root = root_.path();
    node_.line = testing::open_pty();
    ASSERT_GE(node_.line.master, 0);
    node_.env = {{"RA", root_.str()}, {"TERM", "xterm"}};
    if (!a.breaks(node_)) GTEST_SKIP() << "this machine cannot break the node so";

    const Outcome check = run(node_, TAMIX_TOOL_BINARY, {"check", "--quiet"});
    EXPECT_EQ(check.exit_code, a.check_exit_code) << check.output;
    const auto said = findings(check.output);
    ASSERT_EQ(said.size(), a.check_says.size()) << check.output;
    for (std::size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i].rfind(a.check_says[i], 0), 0u) << said[i];
    EXPECT_LT(check.seconds, 5.0);

    a.door_does(node_, run(node_, TAMIX_BINARY, {}));
    ::close(node_.line.master);
}

INSTANTIATE_TEST_SUITE_P(CheckAgrees, CheckAndDoor, ::testing::ValuesIn(AGREEMENTS), CaseName());

}  // namespace
}  // namespace tamix
