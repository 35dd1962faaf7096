#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/termination_signals.h"
#include "support/temp_dir.h"

namespace tamix::platform {
namespace {

namespace fs = std::filesystem;
using tamix::testing::read_bytes;
using tamix::testing::TempDir;
using tamix::testing::write_bytes;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_termination_handlers();
        clear_termination_signal();
        saved_directory_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        fs::current_path(saved_directory_);
        clear_termination_signal();
        ::unsetenv("DOS_DRIVE_X");
    }

    // An executable shell script in the test directory.
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path p = dir_.path() / name;
        write_bytes(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    std::string file(const std::string& name) { return read_bytes(dir_.path() / name); }

    TempDir dir_;
    fs::path saved_directory_;
    PosixProcessService service_;
};

TEST_F(ProcessTest, ArgumentsArriveExactlyAndNoShellRunsThem) {
    script("record.sh", "for a in \"$@\"; do printf '[%s]' \"$a\" >> args; done\npwd > where\n");
    const std::vector<std::string> arguments = {"Eve;touch${IFS}x", "$(touch y)", "`touch z`", "a|b>c"};
    const ProgramResult r = service_.run_program("record.sh", arguments, -1);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(file("args"), "[Eve;touch${IFS}x][$(touch y)][`touch z`][a|b>c]");
    EXPECT_EQ(file("where"), fs::canonical(dir_.path()).string() + "\n");
    for (const char* made : {"x", "y", "z", "c"}) EXPECT_FALSE(fs::exists(dir_.path() / made)) << made;
}

TEST_F(ProcessTest, TheProgramNameIsADosName) {
    fs::create_directories(dir_.path() / "bin");
    write_bytes(dir_.path() / "bin" / "hello.sh", "#!/bin/sh\necho \"$0\" > ran\n");
    fs::permissions(dir_.path() / "bin" / "hello.sh", fs::perms::owner_all);
    ::setenv("DOS_DRIVE_X", dir_.str().c_str(), 1);
    const ProgramResult r = service_.run_program("X:\\BIN\\HELLO.SH", {}, -1);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(file("ran"), (dir_.path() / "bin" / "hello.sh").string() + "\n");
}

TEST_F(ProcessTest, AGivenTerminalIsTheProgramsInputOutputAndError) {
    script("talk.sh", "read line\necho \"got $line\"\necho oops >&2\n");
    write_bytes(dir_.path() / "terminal", "hello\n");
    const int fd = ::open((dir_.path() / "terminal").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(service_.run_program("talk.sh", {}, fd).code, 0);
    ::close(fd);
    EXPECT_EQ(file("terminal"), "hello\ngot hello\noops\n");
}

TEST_F(ProcessTest, ProgramsThatCannotStartSayWhy) {
    write_bytes(dir_.path() / "plain.txt", "not a program\n");
    fs::permissions(dir_.path() / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* program;
        int error;
    } cases[] = {
        {"missing.exe", ENOENT},
        {"plain.txt", EACCES},
        // No search of PATH: a bare name is looked for here only.
        {"sh", ENOENT},
        {".", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const ProgramResult r = service_.run_program(c.program, {}, -1);
        EXPECT_EQ(r.outcome, ProgramOutcome::not_started);
        EXPECT_EQ(r.code, c.error);
    }
}

TEST_F(ProcessTest, ExitStatusAndSignalAreReported) {
    script("five.sh", "exit 5\n");
    script("killed.sh", "kill -KILL $$\n");
    EXPECT_EQ(service_.run_program("five.sh", {}, -1).code, 5);
    const ProgramResult r = service_.run_program("killed.sh", {}, -1);
    EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
    EXPECT_EQ(r.code, SIGKILL);
}

TEST_F(ProcessTest, InterruptsAreForTheProgram) {
    // The program gets the default dispositions, whatever the door ignores.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    script("interrupt.sh",
           "grep '^SigIgn' /proc/$$/status > ignored\n"
           "kill -INT $PPID\nkill -QUIT $PPID\necho alive > after\n");
    const ProgramResult r = service_.run_program("interrupt.sh", {}, -1);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(file("after"), "alive\n");
    EXPECT_EQ(pending_termination_signal(), 0) << "the door took the interrupt";
    const std::string ignored = file("ignored");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    const unsigned long long mask = std::stoull(ignored.substr(8), nullptr, 16);
    for (const int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) {
        EXPECT_EQ(mask & (1ULL << (sig - 1)), 0u) << "signal " << sig << " ignored in the program";
    }
    // The door's own handling is back afterwards.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    sigaction(SIGQUIT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(ProcessTest, TerminationIsPassedOnAndStaysPendingForTheDoor) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        clear_termination_signal();
        script("stay.sh", "kill -" + std::to_string(sig) + " $PPID\nexec sleep 30\n");
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = service_.run_program("stay.sh", {}, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
        EXPECT_EQ(r.code, sig);
        EXPECT_EQ(pending_termination_signal(), sig);
    }
}

TEST_F(ProcessTest, AProgramThatIgnoresTerminationIsKilledAfterTheGrace) {
    PosixProcessService quick(200);
    script("stubborn.sh", "trap '' TERM\nkill -TERM $PPID\nexec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = quick.run_program("stubborn.sh", {}, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
    EXPECT_EQ(r.code, SIGKILL);
    EXPECT_EQ(pending_termination_signal(), SIGTERM);
}

}  // namespace
}  // namespace tamix::platform
