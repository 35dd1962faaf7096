/*
 * Checks how DOS names with drive letters, backslashes and arbitrary letter case turn into POSIX
 * paths, and how POSIX paths are reported back in DOS form. Drives are mapped through DOS_DRIVE_
 * environment variables and relative names start at the current directory. Both belong to the
 * whole process, so the tests set what they need through map_drive and enter before they call the
 * code. The later tests cover deletion codes, environment lookups and the choice of command
 * interpreter.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform_test_support.h"

namespace tamix::platform {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;
using test::write_file;

// A BBS tree stored under POSIX-style names, as a Linux BBS keeps it:
//   Bbs/config.ra, Bbs/Node1/, Dup/{CONFIG.RA,Config.Ra,config.ra},
//   Pair/{Exit.bbs,exit.BBS}
class DosPathTest : public testing::Test {
protected:
    // Needs a case-sensitive file system, since Dup and Pair hold names that differ only in case.
    // The drive variables are cleared so that a mapping from the surrounding environment cannot
    // change a result.
    void SetUp() override {
        write_file(root / "Bbs/config.ra", "cfg");
        fs::create_directories(root / "Bbs/Node1");
        for (const char* name : {"CONFIG.RA", "Config.Ra", "config.ra"}) write_file(root / "Dup/" + name, name);
        for (const char* name : {"Exit.bbs", "exit.BBS"}) write_file(root / "Pair/" + name, name);
        unsetenv("DOS_DRIVE_C");
        unsetenv("DOS_DRIVE_D");
        unsetenv("DOS_DRIVE_Q");
    }
    void map_drive(char drive, const std::string& target) {
        const std::string name = std::string("DOS_DRIVE_") + drive;
        setenv(name.c_str(), target.c_str(), 1);
    }
    void enter(const std::string& relative) { fs::current_path(root / relative); }

    // Lists the variables that this fixture and its tests set or unset. A test that changes
    // another one has to add it here.
    test::SavedEnvironment saved{{"DOS_DRIVE_C", "DOS_DRIVE_D", "DOS_DRIVE_Q", "COMSPEC", "SHELL", "TAMIX_UNSET_NAME"}};
    ScratchDirectory root;
};

struct ResolveCase {
    const char* name;
    const char* dos_name;  // "@" stands for the scratch root's POSIX path
    const char* expected;  // relative to the scratch root
};

// The scratch path is known only at run time, so the tables write "@" for it. With a root of
// /tmp/x, "@/Bbs" becomes "/tmp/x/Bbs".
std::string expand(const std::string& pattern, const std::string& root) {
    std::string out;
    for (const char c : pattern) out += c == '@' ? root : std::string(1, c);
    return out;
}

TEST_F(DosPathTest, ResolvesNamesThroughDriveCaseAndSeparators) {
    map_drive('C', root.path());
    enter("Bbs");
    // Each part of a name is matched by exact case first, then by the first entry in byte order
    // that differs only in case. "config.RA" equals none of the three names in Dup, so CONFIG.RA
    // is taken, as capitals sort before small letters. A part that does not exist is kept as
    // typed.
    const ResolveCase cases[] = {
        {"drive and upper case", "C:\\BBS\\CONFIG.RA", "/Bbs/config.ra"},
        {"lower-case drive letter", "c:\\bbs\\config.ra", "/Bbs/config.ra"},
        {"mixed and doubled separators", "C:/Bbs//\\config.RA", "/Bbs/config.ra"},
        {"directory with trailing backslash", "C:\\BBS\\", "/Bbs"},
        {"drive root", "C:\\", ""},
        {"exact case wins among duplicates", "C:\\Dup\\Config.Ra", "/Dup/Config.Ra"},
        {"exact lower case wins too", "C:\\DUP\\config.ra", "/Dup/config.ra"},
        {"else the first in byte order", "C:\\Dup\\config.RA", "/Dup/CONFIG.RA"},
        {"first in byte order, no upper-case entry", "C:\\Pair\\EXIT.BBS", "/Pair/Exit.bbs"},
        {"new file keeps its case", "C:\\bbs\\NewFile.Txt", "/Bbs/NewFile.Txt"},
        {"missing directories keep their case", "C:\\NoDir\\Sub\\X.Y", "/NoDir/Sub/X.Y"},
        {"relative to the current directory", "CONFIG.RA", "/Bbs/config.ra"},
        {"dot and dot-dot", ".\\NODE1\\..\\Config.Ra", "/Bbs/config.ra"},
        {"relative upwards", "..\\dup\\CONFIG.RA", "/Dup/CONFIG.RA"},
        {"drive-relative inside the drive", "C:config.ra", "/Bbs/config.ra"},
        {"drive alone is the current directory", "C:", "/Bbs"},
        {"dot-dot stays at the drive root", "C:\\..\\..\\Bbs\\config.ra", "/Bbs/config.ra"},
        {"POSIX absolute name", "@/bbs/CONFIG.ra", "/Bbs/config.ra"},
        {"POSIX name with a doubled separator", "@/Bbs/\\Config.RA", "/Bbs/config.ra"},
        {"unmapped drive is the file-system root", "Q:@\\BBS\\Node1", "/Bbs/Node1"},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected value stands for the root itself, so the result must not end in a
        // slash there.
        EXPECT_EQ(resolve_dos_name(expand(c.dos_name, root.path())), root.path() + c.expected);
    }
}

// The slash at the end of the mapping must not show up doubled in the resolved path.
TEST_F(DosPathTest, DriveMappingWithTrailingSlashAndOutsideCurrentDirectory) {
    map_drive('D', root.path() + "/Bbs/");
    enter("Dup");  // outside drive D
    EXPECT_EQ(resolve_dos_name("D:\\CONFIG.RA"), root / "Bbs/config.ra");
    EXPECT_EQ(resolve_dos_name("D:config.ra"), root / "Bbs/config.ra");  // D's root, not the current directory
    EXPECT_EQ(resolve_dos_name("D:"), root / "Bbs");
}

TEST_F(DosPathTest, MatchesDirectoriesWithoutRegardToCaseBeneathMissingOnes) {
    fs::create_directories(root / "Tree/Sub");
    write_file(root / "Tree/Sub/deep.txt", "x");
    map_drive('C', root.path());
    EXPECT_EQ(resolve_dos_name("C:\\TREE\\SUB\\DEEP.TXT"), root / "Tree/Sub/deep.txt");
    // Tree is still matched, but nothing can be looked up below the missing NOSUB. The rest keeps
    // its typed case, even though a deep.txt exists in the neighbouring Sub.
    EXPECT_EQ(resolve_dos_name("C:\\TREE\\NOSUB\\DEEP.TXT"), root / "Tree/NOSUB/DEEP.TXT");
}

// An empty string maps the drive to the scratch root itself, while nullptr leaves the drive
// unmapped.
struct CurrentDirectoryCase {
    const char* name;
    const char* drive_c;  // relative to the root; nullptr when unset
    const char* drive_d;
    const char* directory;
    const char* expected;  // "@" stands for the root's POSIX path
};

TEST_F(DosPathTest, ReportsTheCurrentDirectoryAsDosDoes) {
    // With C at the root and D at Bbs, the directory Bbs/Node1 lies in both drives; the longer
    // mapping is used and gives D:\Node1. "Bb" is a prefix of "Bbs" as text but not as a directory
    // name, so it does not match.
    const CurrentDirectoryCase cases[] = {
        {"inside a mapped drive", "", nullptr, "Bbs/Node1", "C:\\Bbs\\Node1"},
        {"at the mapped root", "", nullptr, "", "C:\\"},
        {"no mapping", nullptr, nullptr, "Bbs", "@/Bbs"},
        {"mapping elsewhere", "Dup", nullptr, "Bbs", "@/Bbs"},
        {"the longest mapping wins", "", "Bbs", "Bbs/Node1", "D:\\Node1"},
        {"a mapping is matched by whole names", "Bb", nullptr, "Bbs", "@/Bbs"},
        {"mapping given with a trailing slash", "Bbs/", nullptr, "Bbs/Node1", "C:\\Node1"},
    };
    for (const CurrentDirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the mappings of the previous case, since a nullptr entry sets nothing.
        unsetenv("DOS_DRIVE_C");
        unsetenv("DOS_DRIVE_D");
        if (c.drive_c) map_drive('C', root / c.drive_c);
        if (c.drive_d) map_drive('D', root / c.drive_d);
        enter(c.directory);
        EXPECT_EQ(dos_current_directory(), expand(c.expected, root.path()));
    }
}

// Comparing the text alone would fail, because the mapping says link and the current directory
// says Bbs. The link has to be followed before the two are compared.
TEST_F(DosPathTest, MappedDriveThroughASymbolicLinkIsRecognised) {
    fs::create_directory_symlink(root / "Bbs", root / "link");
    map_drive('C', root / "link");
    enter("Bbs/Node1");  // the kernel reports the physical path
    EXPECT_EQ(dos_current_directory(), "C:\\Node1");
}

TEST_F(DosPathTest, ChangesDirectoryThroughTheMapping) {
    map_drive('C', root.path());
    enter("");
    ASSERT_TRUE(dos_change_directory("C:\\bbs\\NODE1"));
    EXPECT_EQ(fs::current_path().string(), root / "Bbs/Node1");
    EXPECT_EQ(dos_current_directory(), "C:\\Bbs\\Node1");

    // A missing directory, a plain file and an empty name all fail by returning false, and the
    // check after them shows that none of them moved the process.
    EXPECT_FALSE(dos_change_directory("C:\\NoSuchDir"));
    EXPECT_FALSE(dos_change_directory("C:\\Bbs\\config.ra"));  // a file
    EXPECT_FALSE(dos_change_directory(""));
    EXPECT_EQ(fs::current_path().string(), root / "Bbs/Node1");  // unchanged by the failures
}

TEST_F(DosPathTest, FullPathIsReportedInTheCurrentDirectoryStyle) {
    map_drive('C', root.path());
    enter("Bbs");
    // Existing parts are reported in the case they have on disk, so config.ra comes back in small
    // letters. A name that does not exist yet, such as New.Dat below, keeps the case it was given.
    EXPECT_EQ(dos_full_path("CONFIG.RA"), "C:\\Bbs\\config.ra");
    EXPECT_EQ(dos_full_path("node1\\New.Dat"), "C:\\Bbs\\Node1\\New.Dat");
    EXPECT_EQ(dos_full_path(".."), "C:\\");
    unsetenv("DOS_DRIVE_C");
    // With no drive covering the current directory, the result falls back to the POSIX form.
    EXPECT_EQ(dos_full_path("CONFIG.RA"), root / "Bbs/config.ra");
}

TEST_F(DosPathTest, ProgramPathIsTheRunningExecutable) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(dos_program_path(), exe.string());
    // Mapping the executable's own directory puts the program at the drive root, so just its file
    // name follows the backslash.
    map_drive('C', exe.parent_path().string());
    EXPECT_EQ(dos_program_path(), "C:\\" + exe.filename().string());
}

TEST_F(DosPathTest, EntryExistsForFilesAndDirectoriesInAnyCase) {
    map_drive('C', root.path());
    // The NoDir entry asks for a file name that does exist in Bbs, so a missing directory must not
    // be skipped over during the search.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"C:\\BBS\\CONFIG.RA", true},    {"c:\\bbs", true}, {"C:\\Bbs\\Node1\\", true}, {"C:\\BBS\\MISSING.RA", false},
        {"C:\\NoDir\\config.ra", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dos_entry_exists(c.name), c.exists);
    }
}

TEST_F(DosPathTest, DeleteReportsDosCodes) {
    map_drive('C', root.path());
    EXPECT_EQ(dos_delete("C:\\BBS\\CONFIG.RA"), 0);  // the lower-case file goes
    EXPECT_FALSE(fs::exists(root / "Bbs/config.ra"));
    // The same name a second time gives 2, as the file is gone but its directory exists. A missing
    // directory gives 3, and a directory as the target gives 5 and is left in place.
    EXPECT_EQ(dos_delete("C:\\BBS\\CONFIG.RA"), 2);
    EXPECT_EQ(dos_delete("C:\\NoDir\\CONFIG.RA"), 3);
    EXPECT_EQ(dos_delete("C:\\Bbs\\Node1"), 5);
    EXPECT_TRUE(fs::is_directory(root / "Bbs/Node1"));
}

TEST_F(DosPathTest, EnvironmentAndCommandInterpreter) {
    setenv("TAMIX_UNSET_NAME", "", 1);
    // A variable set to an empty string is reported as present and empty, which differs from one
    // that is not set.
    EXPECT_EQ(get_environment("TAMIX_UNSET_NAME"), std::optional<std::string>(""));
    unsetenv("TAMIX_UNSET_NAME");
    EXPECT_EQ(get_environment("TAMIX_UNSET_NAME"), std::nullopt);

    // COMSPEC comes first, then SHELL, then /bin/sh. An empty COMSPEC is passed over like an unset
    // one, although get_environment tells the two apart.
    const struct {
        const char* name;
        const char* comspec;
        const char* shell;
        const char* expected;
    } cases[] = {
        {"COMSPEC set", "C:\\COMMAND.COM", "/bin/bash", "C:\\COMMAND.COM"},
        {"COMSPEC unset", nullptr, "/bin/bash", "/bin/bash"},
        {"COMSPEC empty", "", "/bin/zsh", "/bin/zsh"},
        {"neither set", nullptr, nullptr, "/bin/sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.comspec)
            setenv("COMSPEC", c.comspec, 1);
        else
            unsetenv("COMSPEC");
        if (c.shell)
            setenv("SHELL", c.shell, 1);
        else
            unsetenv("SHELL");
        EXPECT_EQ(command_interpreter(), c.expected);
    }
}

}  // namespace
}  // namespace tamix::platform
