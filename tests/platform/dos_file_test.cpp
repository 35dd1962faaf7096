/*
 * Checks DosFile, DosTextFile and the delete functions against DOS rules: sharing modes,
 * byte-range locks, result codes, run-time errors and the splitting of text into lines. Conflicts
 * between processes are played out with a Holder, a forked child that opens the file, reports its
 * code through one pipe and keeps the file open until a second pipe closes. A test therefore reads
 * the holder's result before it tries its own open, since only then is the file known to be held.
 * Refusals to open, lock or delete come back as DOS codes, while misuse of an open or closed file
 * arrives as a thrown ProgramEnd.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dos_path.h"
#include "platform/platform_test_support.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"

namespace tamix::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDirectory;
using test::write_file;

// Another process that runs `action` on a DosFile of its own, reports the
// result and keeps the file open until released. With a start pipe it waits
// for one byte on it first, so that several can be let go together.
class Holder {
public:
    // Both pipes are made before the fork so that parent and child share them. The constructor
    // returns without waiting for the action; result() is where the parent waits for it.
    explicit Holder(std::function<int(DosFile&)> action, int start_fd = -1) {
        int report[2];
        int release[2];
        if (pipe(report) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Only this child's own pipe ends stay open, so that a holder
            // started earlier sees its release even while this one lives.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != report[1] && fd != release[0] && fd != start_fd) ::close(fd);
            char c;
            // The child leaves with _exit, so it never returns into the test runner it was copied
            // from. An early exit closes its report pipe without a report, which result() turns
            // into -1.
            if (start_fd >= 0 && read(start_fd, &c, 1) != 1) _exit(2);
            DosFile file;
            int result;
            try {
                result = action(file);
            } catch (const ProgramEnd& end) {
                // A run-time error is moved below -1000 to keep it apart from the codes the action
                // returns: error 103 is reported as -1103.
                result = -1000 - end.error_code;
            }
            if (write(report[1], &result, sizeof result) != sizeof result) _exit(3);
            // The parent never writes to this pipe, so the read blocks until the parent closes its
            // end and then returns 0. Until then `file` stays as the action left it.
            while (read(release[0], &c, 1) > 0) {}
            _exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        // The parent has closed its own copy of the report pipe's write end, so a child that dies
        // early gives result() an end of file and not an endless wait.
        report_fd_ = report[0];
        release_fd_ = release[1];
    }
    // Leaving the scope waits for the child to end. Copying is ruled out because two objects would
    // close the same descriptors and wait for the same child.
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The first call blocks until the child reports and then closes the pipe; later calls return
    // the stored value. It does not release the child, which goes on holding its file.
    int result() {
        if (report_fd_ >= 0) {
            if (read(report_fd_, &result_, sizeof result_) != sizeof result_) result_ = -1;
            ::close(report_fd_);
            report_fd_ = -1;
        }
        return result_;
    }
    // The result is taken first because closing the pipes while the child is still acting could
    // cut it off before its report. Closing the release pipe ends its wait, and waitpid ensures
    // that its descriptors and locks are gone on return.
    void release() {
        if (pid_ <= 0) return;
        result();
        ::close(release_fd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Waiting for the result first means the kill hits a child that already has its file open, not
    // one still on the way there.
    void kill_now() {
        if (pid_ <= 0) return;
        result();
        ::kill(pid_, SIGKILL);
        ::close(release_fd_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Set back to -1 once the child has been waited for, which makes a second release() or the
    // destructor after kill_now() do nothing.
    pid_t pid_ = -1;
    int report_fd_ = -1;
    int release_fd_ = -1;
    // Stays -1 until a report is read, and is set to -1 again when the report is short or absent.
    int result_ = -1;
};

// The path and mode are captured by value because the returned function is run after this call has
// ended and its parameters are gone.
std::function<int(DosFile&)> opener(const std::string& path, std::uint8_t mode) {
    return [path, mode](DosFile& file) { return file.open(path, mode); };
}

// GoogleTest builds a new fixture object for each test, so every test has a `root` of its own and
// may reuse file names.
class DosFileTest : public testing::Test {
protected:
    std::string path(const std::string& relative) const { return root / relative; }
    ScratchDirectory root;
};

// --- Sharing modes between processes ---

constexpr int CREATE = -1;  // the plain create instead of an open

// The low digit of a mode byte is the access (0 read, 1 write, 2 both) and the high digit the
// sharing (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none). So 0x12 is
// deny-all with reading and writing. `wanted` is an int so that CREATE, -1, cannot be mistaken for
// a mode byte.
struct ShareCase {
    const char* name;
    std::uint8_t held;
    int wanted;  // an open-mode byte, or CREATE
    bool admitted;
};

// A conflict can come from either side: what the holder denies is tested against the new access,
// and what the newcomer denies against the holder's access. With 0x20 held, 0x42 fails because it
// wants to write; with 0x42 held, 0x20 fails because it denies the writing already going on.
TEST_F(DosFileTest, SharingModesConflictOrCoexistBetweenProcesses) {
    const ShareCase cases[] = {
        {"deny-all keeps out deny-write readers", 0x12, 0x20, false},
        {"deny-all keeps out deny-none readers", 0x12, 0x40, false},
        {"deny-all keeps out deny-none writers", 0x12, 0x42, false},
        {"deny-all keeps out compatibility opens", 0x12, 0x02, false},
        {"deny-all keeps out a create", 0x12, CREATE, false},
        {"deny-write readers coexist", 0x20, 0x20, true},
        {"deny-write holder keeps out a new writer", 0x20, 0x22, false},
        {"two deny-write writers conflict", 0x22, 0x22, false},
        {"deny-write writer admits a deny-none reader", 0x22, 0x40, true},
        {"deny-none reader and writer coexist", 0x40, 0x42, true},
        {"deny-none writers coexist", 0x42, 0x42, true},
        {"deny-write reader keeps out a deny-none writer", 0x20, 0x42, false},
        {"deny-write opener refused while someone writes", 0x42, 0x20, false},
        {"deny-write reader admitted beside a deny-none reader", 0x40, 0x20, true},
        {"deny-all opener refused beside a deny-none reader", 0x40, 0x12, false},
        {"compatibility opens coexist", 0x02, 0x02, true},
        {"compatibility holder keeps out deny modes", 0x02, 0x20, false},
        {"compatibility read-only holder keeps out deny modes", 0x00, 0x20, false},
        {"deny-write holder keeps out compatibility readers", 0x20, 0x00, false},
        {"deny-none holder admits compatibility opens", 0x42, 0x02, true},
        {"compatibility holder admits deny-none opens", 0x02, 0x42, true},
        {"deny-none holder admits a create", 0x42, CREATE, true},
        {"deny-write holder keeps out a create", 0x20, CREATE, false},
        {"deny-read holder keeps out readers", 0x31, 0x40, false},
        {"deny-read holder admits writers", 0x31, 0x41, true},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("SHARED.DAT");
        write_file(file, "keep");
        // `mine` is declared after the holder and so is closed first; then the holder is released.
        // The next round rewrites the file with neither open left on it.
        Holder holder(opener(file, c.held));
        ASSERT_EQ(holder.result(), DOS_OK);

        DosFile mine;
        const int result =
            c.wanted == CREATE ? mine.create(file) : mine.open(file, static_cast<std::uint8_t>(c.wanted));
        EXPECT_EQ(result, c.admitted ? DOS_OK : DOS_ACCESS_DENIED);
        EXPECT_EQ(mine.is_open(), c.admitted);
        // A refused create must be turned away before it truncates, or the holder would lose its
        // data even though the caller was told no.
        if (c.wanted == CREATE && !c.admitted) {
            EXPECT_EQ(read_file(file), "keep");  // not truncated
        }
    }
}

// Ordinary POSIX record locks of one process do not conflict with each other, so sharing kept only
// by process would let the second open through. The two spellings also have to lead to the same
// file on disk.
TEST_F(DosFileTest, SharingHoldsBetweenTwoOpensOfOneProcess) {
    write_file(path("exitinfo.bbs"), "x");
    DosFile first;
    DosFile second;
    ASSERT_EQ(first.open(path("EXITINFO.BBS"), 0x12), DOS_OK);
    EXPECT_EQ(second.open(path("exitinfo.bbs"), 0x20), DOS_ACCESS_DENIED);
    first.close();
    EXPECT_EQ(second.open(path("exitinfo.bbs"), 0x20), DOS_OK);
}

TEST_F(DosFileTest, SharingEndsWithTheHoldingProcess) {
    write_file(path("F.DAT"), "x");
    Holder holder(opener(path("F.DAT"), 0x12));
    ASSERT_EQ(holder.result(), DOS_OK);
    DosFile mine;
    EXPECT_EQ(mine.open(path("F.DAT"), 0x12), DOS_ACCESS_DENIED);
    // SIGKILL gives the child no chance to clean up, so only the system's own closing of its files
    // can end the sharing. kill_now() waits for the child, which keeps the next open from racing
    // with its exit.
    holder.kill_now();
    EXPECT_EQ(mine.open(path("F.DAT"), 0x12), DOS_OK);
}

// Two deny-all opens let go at the same moment: for read/write opens exactly
// one wins; read-only descriptors share their gate, so there the promise is
// that never both win.
TEST_F(DosFileTest, OfTwoSimultaneousDenyAllOpensNeverBothWin) {
    write_file(path("EXITINFO.BBS"), "x");
    const struct {
        const char* name;
        std::uint8_t mode;
        bool exactly_one;
    } cases[] = {{"deny all, read and write", 0x12, true}, {"deny all, read only", 0x10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome depends on timing, so the race is run many times over.
        for (int round = 0; round < 100; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            int start[2];
            ASSERT_EQ(pipe(start), 0);
            // Both children block reading the same start pipe. The two bytes written below let
            // each of them take one, so neither gets a head start from being forked first.
            Holder a(opener(path("EXITINFO.BBS"), c.mode), start[0]);
            Holder b(opener(path("EXITINFO.BBS"), c.mode), start[0]);
            ASSERT_EQ(write(start[1], "go", 2), 2);
            ::close(start[0]);
            ::close(start[1]);
            // Reading a's result leaves a's file open, so b cannot win merely because a has
            // already closed.
            const int results[] = {a.result(), b.result()};
            const int wins = (results[0] == DOS_OK) + (results[1] == DOS_OK);
            const int refusals = (results[0] == DOS_ACCESS_DENIED) + (results[1] == DOS_ACCESS_DENIED);
            // Each child must have either won or been refused. Any other value, such as -1 for a
            // missing report, makes the sum fall short of 2.
            EXPECT_EQ(wins + refusals, 2) << results[0] << " " << results[1];
            if (c.exactly_one) {
                EXPECT_EQ(wins, 1);
            } else {
                EXPECT_LE(wins, 1);
            }
        }
    }
}

TEST_F(DosFileTest, DeleteRefusedWhileAnotherOpenHoldsTheFile) {
    write_file(path("node3.ra"), "message");
    {
        // Even a deny-none reader, the most permissive sharing, prevents a delete. The end of this
        // block waits for the holder, so the delete after it meets no other open.
        Holder holder(opener(path("NODE3.RA"), 0x40));
        ASSERT_EQ(holder.result(), DOS_OK);
        EXPECT_EQ(dos_delete(path("NODE3.RA")), DOS_ACCESS_DENIED);
        EXPECT_TRUE(fs::exists(path("node3.ra")));
    }
    EXPECT_EQ(dos_delete(path("NODE3.RA")), DOS_OK);
    EXPECT_FALSE(fs::exists(path("node3.ra")));
}

// The file is looked at, its identity kept, something happens to the name, and the delete must go
// through only if the name still leads to the file that was seen, unchanged.
TEST_F(DosFileTest, DeleteOfTheSameFileLeavesAnotherUnderItsName) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> meanwhile;  // after the file was looked at
        int result;
        const char* left;  // what the name holds afterwards; nullptr: nothing
    } cases[] = {
        {"unchanged", [](const std::string&) {}, DOS_OK, nullptr},
        {"another file renamed over it",
         [this](const std::string& p) {
             // The rename puts a different file under the old name, so comparing names alone would
             // delete a file nobody had looked at.
             write_file(path("new.tmp"), "another one");
             ASSERT_EQ(::rename(path("new.tmp").c_str(), p.c_str()), 0);
         },
         DOS_ACCESS_DENIED, "another one"},
        {"written again shorter", [](const std::string& p) { write_file(p, "new"); }, DOS_ACCESS_DENIED, "new"},
        {"appended to",
         [](const std::string& p) {
             // Appending keeps the same file on disk but takes it from 7 bytes to 8, so an
             // identity that covered only which file it is would miss the change.
             const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "+", 1), 1);
             ::close(fd);
         },
         DOS_ACCESS_DENIED, "message+"},
        {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }, DOS_FILE_NOT_FOUND, nullptr},
        {"a directory in its place",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
         },
         DOS_ACCESS_DENIED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("node3.ra");
        // The previous case may have left a changed file or a directory under this name, which is
        // why remove_all is used before the fresh file is written.
        fs::remove_all(file);
        write_file(file, "message");
        std::optional<FileIdentity> seen;
        {
            // This open is closed before anything else happens, so a later refusal comes from the
            // identity and not from the sharing rules.
            DosFile shown;
            ASSERT_EQ(shown.open(path("NODE3.RA"), 0x40), DOS_OK);
            seen = shown.identity();
            shown.close();
        }
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->size, 7u);
        c.meanwhile(file);
        EXPECT_EQ(dos_delete_same(path("NODE3.RA"), *seen), c.result);
        // With no content expected, the result tells the two remaining outcomes apart: after
        // success or not found the name is gone, while after a refusal the directory put there
        // must still stand.
        if (c.left != nullptr) {
            EXPECT_EQ(read_file(file), c.left);
        } else if (c.result == DOS_OK || c.result == DOS_FILE_NOT_FOUND) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_TRUE(fs::is_directory(file));
        }
    }
    fs::remove_all(path("node3.ra"));
}

TEST_F(DosFileTest, FileThatRefusesWritingOpensForReadingOnly) {
    // A running program cannot be opened for writing, not even by root.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    DosFile reader;
    ASSERT_EQ(reader.open(program, 0x20), DOS_OK);
    char magic[4];
    reader.read_exact(magic, sizeof magic);
    // The literal is in two pieces because a hex escape takes in every hex digit after it, and the
    // E would otherwise become part of it.
    EXPECT_EQ(std::string(magic, 4),
              "\x7f"
              "ELF");
    DosFile writer;
    EXPECT_EQ(writer.open(program, 0x22), DOS_ACCESS_DENIED);
    // Sharing still holds for such a file: deny-write readers coexist, a
    // deny-all reader is refused while the first one reads.
    Holder other_reader(opener(program, 0x20));
    EXPECT_EQ(other_reader.result(), DOS_OK);
    // The refused child lives on to the end of the test but has no file open, so it does not stand
    // in the way of `alone`.
    Holder exclusive(opener(program, 0x10));
    EXPECT_EQ(exclusive.result(), DOS_ACCESS_DENIED);
    reader.close();
    // Both readers must be gone before the deny-all open can succeed; release() returns only after
    // the child has ended.
    other_reader.release();
    Holder alone(opener(program, 0x10));
    EXPECT_EQ(alone.result(), DOS_OK);
}

// --- Byte-range locks ---

TEST_F(DosFileTest, RangeLocksConflictOnlyWhereTheyOverlap) {
    const std::string file = path("USERS.BBS");
    write_file(file, std::string(400, 'u'));
    Holder holder([file](DosFile& f) {
        const int rc = f.open(file, 0x42);
        if (rc != DOS_OK) return rc;
        // The codes are joined with OR so that a failure of either lock shows in the one reported
        // result.
        return f.lock_range(100, 10) | f.lock_range(0xFFFFFFF0u, 0x10);
    });
    ASSERT_EQ(holder.result(), DOS_OK);

    DosFile mine;
    // The other process's locks, even at the top of the 32-bit range, leave
    // the sharing of the file alone.
    ASSERT_EQ(mine.open(file, 0x42), DOS_OK);
    // The holder has bytes 100 to 109, so 95 with length 6 reaches byte 100 and conflicts, while
    // 90 with length 10 stops at 99. At the top, 0xFFFFFFF0 plus 0x10 is 0x100000000, which no
    // longer fits 32 bits, so an end worked out in 32 bits would wrap to 0. A zero length must
    // lock nothing, although to fcntl it means everything from the offset on.
    const struct {
        const char* name;
        std::uint32_t offset, length;
        int expected;
    } cases[] = {
        {"same range", 100, 10, DOS_LOCK_VIOLATION},
        {"overlapping its end", 105, 10, DOS_LOCK_VIOLATION},
        {"overlapping its start", 95, 6, DOS_LOCK_VIOLATION},
        {"right after it", 110, 5, DOS_OK},
        {"right before it", 90, 10, DOS_OK},
        {"the last 16 bytes", 0xFFFFFFF0u, 0x10, DOS_LOCK_VIOLATION},
        {"the last byte", 0xFFFFFFFFu, 1, DOS_LOCK_VIOLATION},
        {"right before the last 16 bytes", 0xFFFFFFE0u, 0x10, DOS_OK},
        {"no length", 100, 0, DOS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mine.lock_range(c.offset, c.length), c.expected);
        // Only granted locks are undone, and the unlock must succeed for the zero length too.
        if (c.expected == DOS_OK) {
            EXPECT_EQ(mine.unlock_range(c.offset, c.length), DOS_OK);
        }
    }
}

TEST_F(DosFileTest, UnlockedRangeIsFreeForOthersAndRangeLocksLeaveOpensAlone) {
    const std::string file = path("USERS.BBS");
    write_file(file, "u");
    DosFile mine;
    ASSERT_EQ(mine.open(file, 0x42), DOS_OK);
    // The file is one byte long, so bytes 300 to 309 lie beyond its end; a range can be locked
    // without any data there.
    ASSERT_EQ(mine.lock_range(300, 10), DOS_OK);
    auto try_lock = [file](DosFile& f) {
        const int rc = f.open(file, 0x42);
        // A failed open is returned with its sign turned, which keeps it from being read as the
        // answer of the lock.
        return rc != DOS_OK ? -rc : f.lock_range(300, 10);
    };
    // The temporary Holder is destroyed at the end of this statement, so its child has already
    // gone when the range is unlocked.
    EXPECT_EQ(Holder(try_lock).result(), DOS_LOCK_VIOLATION);
    ASSERT_EQ(mine.unlock_range(300, 10), DOS_OK);
    EXPECT_EQ(Holder(try_lock).result(), DOS_OK);

    // A lock over the whole 32-bit range does not touch the sharing bytes.
    Holder whole([file](DosFile& f) {
        const int rc = f.open(file, 0x40);
        return rc != DOS_OK ? -rc : f.lock_range(0, 0xFFFFFFFFu);
    });
    ASSERT_EQ(whole.result(), DOS_OK);
    // Sharing is kept at offsets a 32-bit lock cannot reach, as with the gate byte at 1 << 62, so
    // this open still succeeds beside the big lock.
    DosFile another;
    EXPECT_EQ(another.open(file, 0x42), DOS_OK);
}

// Range locks answer a closed file with a code, unlike reads, writes and seeks, which end in
// run-time error 103.
TEST_F(DosFileTest, LockOnAClosedFileIsAnInvalidHandle) {
    DosFile closed;
    EXPECT_EQ(closed.lock_range(0, 1), DOS_INVALID_HANDLE);
    EXPECT_EQ(closed.unlock_range(0, 1), DOS_INVALID_HANDLE);
}

// --- Opening, creating, records ---

TEST_F(DosFileTest, OpenFailuresReportDosCodes) {
    fs::create_directories(path("Dir"));
    ASSERT_EQ(mkfifo(path("PIPE.RA").c_str(), 0600), 0);
    // The two bad mode bytes are tried on a directory that exists, which would otherwise give
    // DOS_ACCESS_DENIED, so the mode has to be checked before the path's kind matters.
    const struct {
        const char* name;
        std::string file;
        std::uint8_t mode;
        int expected;
    } cases[] = {
        {"missing file", path("MISSING.DAT"), 0x40, DOS_FILE_NOT_FOUND},
        {"missing directory", path("NoDir/X.DAT"), 0x40, DOS_PATH_NOT_FOUND},
        {"a directory for reading", path("Dir"), 0x40, DOS_ACCESS_DENIED},
        {"a directory for writing", path("DIR"), 0x42, DOS_ACCESS_DENIED},
        {"unknown access code", path("Dir"), 0x03, DOS_INVALID_ACCESS},
        {"unknown sharing code", path("Dir"), 0x50, DOS_INVALID_ACCESS},
        {"empty name", "", 0x40, DOS_FILE_NOT_FOUND},
        // Only regular files are BBS files: a FIFO or a device is missing.
        {"a FIFO for reading", path("pipe.ra"), 0x40, DOS_FILE_NOT_FOUND},
        {"a FIFO for writing", path("PIPE.RA"), 0x42, DOS_FILE_NOT_FOUND},
        {"a device", "/dev/null", 0x20, DOS_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DosFile f;
        EXPECT_EQ(f.open(c.file, c.mode), c.expected);
        EXPECT_FALSE(f.is_open());
    }
    DosFile f;
    // The same object goes through one failed create after another, and none may leave it open. A
    // FIFO or device is access denied to a create, although an open calls it not found.
    EXPECT_EQ(f.create(path("NoDir/X.DAT")), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(f.create(path("Dir")), DOS_ACCESS_DENIED);
    EXPECT_EQ(f.create(path("PIPE.RA")), DOS_ACCESS_DENIED);
    EXPECT_EQ(f.create("/dev/null"), DOS_ACCESS_DENIED);
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(fs::is_fifo(path("PIPE.RA")));
}

TEST_F(DosFileTest, AFifoWithASilentWriterIsMissingAndNeverBlocks) {
    ASSERT_EQ(mkfifo(path("NODE1.RA").c_str(), 0600), 0);
    // The writer holds the FIFO open and writes nothing.
    const int writer = ::open(path("NODE1.RA").c_str(), O_RDWR | O_NONBLOCK);
    // Opening a FIFO for both directions does not wait for a peer on Linux. It also counts as a
    // writer, so a reader would get no end of file and could wait for ever.
    ASSERT_GE(writer, 0);
    DosTextFile text;
    EXPECT_EQ(text.open(path("NODE1.RA"), OPEN_READ | SHARE_DENY_NONE), DOS_FILE_NOT_FOUND);
    EXPECT_FALSE(text.is_open());
    // A delete removes the name without opening what it names.
    EXPECT_EQ(dos_delete(path("NODE1.RA")), DOS_OK);
    EXPECT_FALSE(fs::exists(path("NODE1.RA")));
    ::close(writer);
}

TEST_F(DosFileTest, ATerminationSignalEndsAWaitForAnotherOpensGate) {
    write_file(path("USERON.BBS"), "record");
    // A process of its own keeps the sharing gate (the byte every open
    // locks while it tests the modes) locked for writing, for ever.
    const int blocker = ::open(path("USERON.BBS").c_str(), O_RDWR);
    ASSERT_GE(blocker, 0);
    struct flock gate {};
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    // This must be the same byte DosFile uses for its gate; a lock anywhere else would leave the
    // open nothing to wait for.
    gate.l_start = off_t{1} << 62;
    gate.l_len = 1;
    // An OFD lock belongs to the open file description and not to the process, so it blocks
    // DosFile's own descriptor even within this one process.
    ASSERT_EQ(fcntl(blocker, F_OFD_SETLK, &gate), 0);

    install_termination_handlers();
    const pthread_t opener = pthread_self();
    // The delay gives the open below time to reach its wait. The signal is aimed at the opening
    // thread, since one handled on this helper thread would not interrupt that wait.
    std::thread signaller([opener] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(opener, SIGTERM);
    });
    DosFile f;
    const int result = f.open(path("USERON.BBS"), OPEN_READ_WRITE | SHARE_DENY_NONE);
    signaller.join();
    EXPECT_EQ(pending_termination_signal(), SIGTERM);
    // The pending signal is cleared so that it cannot affect the second open below or the tests
    // that follow.
    clear_termination_signal();
    EXPECT_EQ(result, DOS_ACCESS_DENIED);
    EXPECT_FALSE(f.is_open());
    ::close(blocker);
    // Without the blocker the same open goes through.
    EXPECT_EQ(f.open(path("USERON.BBS"), OPEN_READ_WRITE | SHARE_DENY_NONE), DOS_OK);
}

TEST_F(DosFileTest, TooManyOpenFilesIsCodeFour) {
    write_file(path("F.DAT"), "x");
    const std::string file = path("F.DAT");
    // The limit is set in the child alone, so the test process keeps its own. At zero no new
    // descriptor can be made, yet the pipes opened earlier still carry the report.
    Holder limited([file](DosFile& f) {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) return -1;
        return f.open(file, 0x40);
    });
    EXPECT_EQ(limited.result(), DOS_TOO_MANY_FILES);
}

TEST_F(DosFileTest, WritesGoIntoTheExistingFileKeepingItsName) {
    write_file(path("exitinfo.bbs"), "old record");
    DosFile f;
    ASSERT_EQ(f.open(path("EXITINFO.BBS"), 0x12), DOS_OK);
    // An open for reading and writing does not truncate: three bytes replace the first three of
    // "old record" and leave "NEW record".
    f.write("NEW");
    f.close();
    ASSERT_EQ(f.create(path("Config.RA")), DOS_OK);  // a new file gets the case it is created with
    f.close();
    ASSERT_EQ(f.create(path("CONFIG.RA")), DOS_OK);  // and a create reuses it, whatever the case
    f.write("c");
    f.close();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path())) names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no set order, so they are sorted before the comparison.
    // Exactly two names also shows that CONFIG.RA did not become a second file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Config.RA", "exitinfo.bbs"}));
    EXPECT_EQ(read_file(path("exitinfo.bbs")), "NEW record");
    EXPECT_EQ(read_file(path("Config.RA")), "c");
}

// A create leaves the file empty, whether it made the file or found it; one
// it found is truncated, so its time is the create's even when nothing is
// written to it.
TEST_F(DosFileTest, CreateEmptiesTheFileAndDatesOneItFound) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the file's content, if it exists
    };
    const Case cases[] = {
        {"a new file", std::nullopt},
        {"a file with text", std::string("old text")},
        {"an empty file", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("CREATED.DAT");
        fs::remove(file);
        const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
        // No value means the file does not exist, while an empty string means it exists with no
        // bytes; an empty one is dated back as well.
        if (c.before) {
            write_file(file, *c.before);
            // The date is set after the writing, which would otherwise bring it back to the
            // present.
            fs::last_write_time(file, long_ago);
        }
        DosFile f;
        ASSERT_EQ(f.create(file), DOS_OK);
        EXPECT_EQ(f.size(), 0u);
        f.close();
        EXPECT_EQ(fs::file_size(file), 0u);
        // The time only has to be far from a year ago, so a coarse file clock cannot upset the
        // test.
        EXPECT_GT(fs::last_write_time(file), long_ago + std::chrono::hours(1));
    }
}

// Records are 10 bytes long, so record n begins at n * 10. A created file can be read back as well
// as written through the same object.
TEST_F(DosFileTest, FixedSizeRecordsReadWriteAndSeek) {
    DosFile f;
    ASSERT_EQ(f.create(path("LIMITS.RA")), DOS_OK);
    f.write("record-0..record-1..record-2..");
    EXPECT_EQ(f.size(), 30u);
    EXPECT_TRUE(f.at_end());
    f.seek(10);
    char record[10];
    f.read_exact(record, sizeof record);
    EXPECT_EQ(std::string(record, 10), "record-1..");
    EXPECT_EQ(f.position(), 20u);
    EXPECT_FALSE(f.at_end());
    // Reading record 1 moved the position to 20, so it has to be set back to 10 before the record
    // can be replaced.
    f.seek(10);
    f.write("RECORD-1!!");
    f.seek_end();
    EXPECT_EQ(f.position(), 30u);
    // read_some reports the end with a count and not an error: 0 at offset 30, and 5 of the 10
    // bytes asked for at offset 25.
    EXPECT_EQ(f.read_some(record, sizeof record), 0u);
    f.seek(25);
    EXPECT_EQ(f.read_some(record, sizeof record), 5u);
    f.close();
    EXPECT_EQ(read_file(path("LIMITS.RA")), "record-0..RECORD-1!!record-2..");
}

// --- Run-time errors ---

TEST_F(DosFileTest, ShortFixedSizeReadIsRuntimeError100AtTheCallersLine) {
    // The file has 100 bytes and the record asks for 2363, so read_exact cannot fill it.
    write_file(path("EXITINFO.BBS"), std::string(100, 'e'));
    DosFile f;
    ASSERT_EQ(f.open(path("EXITINFO.BBS"), 0x40), DOS_OK);
    char record[2363];
    unsigned line = 0;
    try {
        // clang-format off
        line = __LINE__; f.read_exact(record, sizeof record);  // one line: the address names it
        // clang-format on
        FAIL() << "no run-time error";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.error_code, RTE_DISK_READ);
        EXPECT_EQ(end.exit_code, RTE_DISK_READ);
        EXPECT_TRUE(end.runtime_error());
        // The offset is the line of the call and the segment is the one computed for this test
        // file, so the error points at the caller and not into DosFile.
        EXPECT_EQ(end.address.offset, line);
        EXPECT_EQ(end.address.segment, error_address_of(std::source_location::current()).segment);
    }
}

TEST_F(DosFileTest, OperationsOnAClosedFileAreRuntimeError103) {
    write_file(path("F.DAT"), "data");
    char buffer[4];
    const struct {
        const char* name;
        std::function<void(DosFile&)> operation;
    } cases[] = {
        {"read_some", [&](DosFile& f) { f.read_some(buffer, 4); }},
        {"read_exact", [&](DosFile& f) { f.read_exact(buffer, 4); }},
        {"write", [](DosFile& f) { f.write("x"); }},
        {"seek", [](DosFile& f) { f.seek(0); }},
        {"seek_end", [](DosFile& f) { f.seek_end(); }},
        {"position", [](DosFile& f) { f.position(); }},
        {"size", [](DosFile& f) { f.size(); }},
        {"at_end", [](DosFile& f) { f.at_end(); }},
        {"close", [](DosFile& f) { f.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DosFile f;
        // Each operation gets an object that was open and then closed, which shows that close()
        // really ends its use. Closing a second time is an error as well.
        ASSERT_EQ(f.open(path("F.DAT"), 0x42), DOS_OK);
        f.close();
        try {
            c.operation(f);
            // ADD_FAILURE records the failure and lets the loop go on to the remaining operations,
            // where FAIL would leave the test.
            ADD_FAILURE() << "no run-time error";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.error_code, RTE_FILE_NOT_OPEN);
            EXPECT_TRUE(end.runtime_error());
        }
    }
}

TEST_F(DosFileTest, AccessAgainstTheOpenModeIsRuntimeError5) {
    write_file(path("F.DAT"), "data");
    char buffer[4];
    DosFile reader;
    ASSERT_EQ(reader.open(path("F.DAT"), 0x40), DOS_OK);
    // The inner handler checks the code and throws again, so EXPECT_THROW still sees the
    // exception; if nothing is thrown, the outer check fails.
    EXPECT_THROW(
        try { reader.write("x"); } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.error_code, RTE_ACCESS_DENIED);
            throw;
        },
        ProgramEnd);
    DosFile writer;
    // Access 1 is writing only, so here reading is the forbidden direction.
    ASSERT_EQ(writer.open(path("F.DAT"), 0x41), DOS_OK);
    EXPECT_THROW(
        try { writer.read_some(buffer, 4); } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.error_code, RTE_ACCESS_DENIED);
            throw;
        },
        ProgramEnd);
    EXPECT_EQ(read_file(path("F.DAT")), "data");
}

// --- Text files ---

struct TextCase {
    // `capacity` is the longest line read_line may return. What lies beyond it is dropped up to
    // the line end: "abcdef" at capacity 3 gives "abc", and the next read starts on the following
    // line.
    const char* name;
    std::string bytes;
    std::size_t capacity;
    std::vector<std::string> lines;
};

TEST_F(DosFileTest, TextFilesReadLineByLine) {
    // After 511 letters the CR is byte 512 and the LF byte 513, so a read of 512 bytes ends
    // between the two and the LF must not count as another line.
    const std::string x511(511, 'x');
    const TextCase cases[] = {
        {"CR ends lines", "a\rb\rc", 255, {"a", "b", "c"}},
        {"CR LF ends one line", "a\r\nb\r\n", 255, {"a", "b"}},
        {"lone LF ends a line", "a\nb\n", 255, {"a", "b"}},
        {"mixed line ends", "a\r\nb\nc\rd", 255, {"a", "b", "c", "d"}},
        {"LF CR is two line ends", "a\n\rb", 255, {"a", "", "b"}},
        {"empty lines count", "\r\n\r\n", 255, {"", ""}},
        {"CR LF split across reads", x511 + "\r\ny", 1000, {x511, "y"}},
        {"Ctrl-Z ends the file mid-line",
         "a\r\nb\x1A"
         "c\r\nd",
         255,
         {"a", "b"}},
        {"Ctrl-Z right after a line end",
         "a\r\n\x1A"
         "b",
         255,
         {"a"}},
        {"Ctrl-Z first",
         "\x1A"
         "abc",
         255,
         {}},
        {"long line cut, rest skipped", std::string(300, 'l') + "\r\nnext", 255, {std::string(255, 'l'), "next"}},
        {"cut across reads", std::string(2000, 'y') + "\nz", 255, {std::string(255, 'y'), "z"}},
        {"small capacity", "abcdef\r\ngh", 3, {"abc", "gh"}},
        {"empty file", "", 255, {}},
        {"no final line end", "last", 255, {"last"}},
        {"final line end makes no extra line", "a\r\n", 255, {"a"}},
        {"binary bytes pass",
         std::string("\0\x01\xff\x80\r\n\0", 7),
         255,
         {std::string("\0\x01\xff\x80", 4), std::string(1, '\0')}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("TEXT.TXT"), c.bytes);
        DosTextFile f;
        ASSERT_EQ(f.open(path("text.txt"), 0x40), DOS_OK);
        // The limit of 100 lines in the loop below makes a reader that never reaches its end fail
        // the comparison and not hang.
        std::vector<std::string> lines;
        while (!f.at_end() && lines.size() < 100) lines.push_back(f.read_line(c.capacity));
        EXPECT_EQ(lines, c.lines);
        // Reading on after the end, including an end made by Ctrl-Z, gives an empty line and
        // raises no error.
        EXPECT_EQ(f.read_line(c.capacity), "");
        EXPECT_TRUE(f.at_end());
        f.close();
    }
}

TEST_F(DosFileTest, TextFilesGiveTheSameLinesWhateverTheReadSize) {
    // Line ends, Ctrl-Z and cut lines fall on every place of a read.
    const TextCase cases[] = {
        {"CR LF", "ab\r\ncd\r\n\r\nefg\r\nh", 255, {"ab", "cd", "", "efg", "h"}},
        {"lone CR and LF", "a\rbc\nd\n\re", 255, {"a", "bc", "d", "", "e"}},
        {"Ctrl-Z",
         "abc\r\nde\x1A"
         "f\r\n",
         255,
         {"abc", "de"}},
        {"cut lines", "abcdefgh\r\nij\r\nklmnop", 3, {"abc", "ij", "klm"}},
    };
    for (const TextCase& c : cases) {
        write_file(path("TEXT.TXT"), c.bytes);
        // A size of 1 puts every CR and LF in separate reads, and a size of 3 cuts "ab\r\ncd"
        // right after the CR. The largest takes each of these files in one read.
        for (const std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                                            std::size_t{5}, std::size_t{7}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
            DosTextFile f(read_size);
            ASSERT_EQ(f.open(path("text.txt"), 0x40), DOS_OK);
            std::vector<std::string> lines;
            while (!f.at_end() && lines.size() < 100) lines.push_back(f.read_line(c.capacity));
            EXPECT_EQ(lines, c.lines);
            EXPECT_TRUE(f.at_end());
            f.close();
        }
    }
}

// Lines taken in one step where they can be, else read one by one, are the
// file's lines; a refused byte, a cut line or a line end beyond the buffer
// leaves the line to read_line_into.
TEST_F(DosFileTest, PlainLinesTakenWholeAreTheLinesOfTheFile) {
    const TextCase cases[] = {
        {"CR LF", "ab\r\ncd\r\n\r\nefg\r\nh", 255, {"ab", "cd", "", "efg", "h"}},
        {"lone CR and LF", "a\rbc\nd\n\re", 255, {"a", "bc", "d", "", "e"}},
        {"Ctrl-Z",
         "abc\r\nde\x1A"
         "f\r\n",
         255,
         {"abc", "de"}},
        {"cut lines", "abcdefgh\r\nij\r\nklmnop", 3, {"abc", "ij", "klm"}},
        {"refused bytes", "a`b\r\nplain\r\nc\x01d\r\nend\r\n", 255, {"a`b", "plain", "c\x01d", "end"}},
    };
    // These two bytes are the ones the caller refuses in a plain line; the last case places one of
    // each in its text.
    const platform::ByteStops stops = DosTextFile::plain_line_stops({'`', 0x01});
    for (const TextCase& c : cases) {
        write_file(path("TEXT.TXT"), c.bytes);
        for (const std::size_t read_size :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read_size));
            DosTextFile f(read_size);
            ASSERT_EQ(f.open(path("text.txt"), 0x40), DOS_OK);
            std::vector<std::string> lines;
            int whole = 0;
            while (!f.at_end() && lines.size() < 100) {
                // The text already present shows that a line is appended and that what was there
                // stays untouched.
                std::string taken = "kept";
                if (f.append_plain_line(taken, stops, c.capacity)) {
                    // Four bytes of "kept" and two of CR LF are the least a taken line can leave,
                    // as with an empty line. For "ab" the result is "keptab\r\n", 8 bytes, and 8 -
                    // 6 gives back the 2 bytes from offset 4.
                    ASSERT_GE(taken.size(), 6u);
                    EXPECT_EQ(taken.substr(taken.size() - 2), "\r\n");
                    lines.push_back(taken.substr(4, taken.size() - 6));
                    ++whole;
                } else {
                    // A refusal must change neither the text nor the place in the file, because
                    // read_line is then asked for the same line.
                    EXPECT_EQ(taken, "kept");
                    lines.push_back(f.read_line(c.capacity));
                }
            }
            EXPECT_EQ(lines, c.lines);
            EXPECT_TRUE(f.at_end());
            // With the whole file in the buffer at least one line must go the short way; without
            // this check a function that always refused would pass. Small reads may leave every
            // line to read_line.
            if (read_size > 100) {
                EXPECT_GT(whole, 0) << "no line was taken in one step";
            }
            f.close();
        }
    }
}

TEST_F(DosFileTest, TextFileReopensFromTheStartAndClosedIsError103) {
    write_file(path("A.TXT"), "first\r\n");
    write_file(path("B.TXT"), "second\r\n");
    DosTextFile f;
    ASSERT_EQ(f.open(path("A.TXT"), 0x40), DOS_OK);
    EXPECT_EQ(f.read_line(), "first");
    f.close();
    // The first file was read to its end, so the open must drop both its buffered bytes and its
    // end state, or B.TXT would seem finished before its first line.
    ASSERT_EQ(f.open(path("B.TXT"), 0x40), DOS_OK);
    EXPECT_FALSE(f.at_end());
    EXPECT_EQ(f.read_line(), "second");
    f.close();
    // Reading a closed text file is a run-time error, unlike reading past the end of an open one,
    // which gives an empty line.
    try {
        f.read_line();
        ADD_FAILURE() << "no run-time error";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.error_code, RTE_FILE_NOT_OPEN);
    }
}

}  // namespace
}  // namespace tamix::platform
