/*
 * Runs small shell scripts through PosixProcessService::run_program and checks the result together
 * with the files the scripts leave behind. The test process plays the door: it is the scripts'
 * parent, so a script reaches it with $PPID, and the evidence comes back through names such as
 * "args", "left" or "after" in a temporary directory that is also the current one. Signal
 * dispositions, the pending termination signal and the current directory belong to the whole
 * process, so the fixture sets them up and clears up around a test. Time limits far below the
 * scripts' 30 second sleeps show that a run was ended rather than waited out.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/termination_signals.h"
#include "support/child_process.h"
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
        // Scripts send SIGTERM and SIGHUP to this very process. The handlers must be in place
        // before a run, or the default action would end the test program.
        install_termination_handlers();
        clear_termination_signal();
        saved_directory_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        // Leaves the temporary directory while it still exists: dir_ is destroyed only after
        // TearDown has returned.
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
    // The number a script wrote into a file.
    pid_t pid_in(const std::string& name) { return static_cast<pid_t>(std::stol("0" + file(name))); }

    TempDir dir_;
    fs::path saved_directory_;
    PosixProcessService service_;
};

TEST_F(ProcessTest, ArgumentsArriveExactlyAndNoShellRunsThem) {
    script("record.sh", "for a in \"$@\"; do printf '[%s]' \"$a\" >> args; done\npwd > where\n");
    // Each argument would leave a file behind if a shell expanded it: x from the touch after the
    // semicolon, y and z from the substitutions, c from the redirection. The loop at the end looks
    // for exactly these names.
    const std::vector<std::string> arguments = {"Eve;touch${IFS}x", "$(touch y)", "`touch z`", "a|b>c"};
    // Here -1 hands over no terminal and nullptr means no watch.
    const ProgramResult r = service_.run_program("record.sh", arguments, -1, nullptr);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(r.code, 0);
    // The brackets show where one argument ends and the next begins, so one that was split or
    // joined would be noticed as well as one that was changed.
    EXPECT_EQ(file("args"), "[Eve;touch${IFS}x][$(touch y)][`touch z`][a|b>c]");
    EXPECT_EQ(file("where"), fs::canonical(dir_.path()).string() + "\n");
    for (const char* made : {"x", "y", "z", "c"}) EXPECT_FALSE(fs::exists(dir_.path() / made)) << made;
}

TEST_F(ProcessTest, TheProgramNameIsADosName) {
    fs::create_directories(dir_.path() / "bin");
    write_bytes(dir_.path() / "bin" / "hello.sh", "#!/bin/sh\necho \"$0\" > ran\n");
    fs::permissions(dir_.path() / "bin" / "hello.sh", fs::perms::owner_all);
    ::setenv("DOS_DRIVE_X", dir_.str().c_str(), 1);
    // The DOS path is in capitals while the file on disk is bin/hello.sh, so drive, backslashes
    // and case must all be resolved. The script's $0 then shows the host path that was actually
    // started.
    const ProgramResult r = service_.run_program("X:\\BIN\\HELLO.SH", {}, -1, nullptr);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(file("ran"), (dir_.path() / "bin" / "hello.sh").string() + "\n");
}

TEST_F(ProcessTest, AGivenTerminalIsTheProgramsInputOutputAndError) {
    script("talk.sh", "read line\necho \"got $line\"\necho oops >&2\n");
    write_bytes(dir_.path() / "terminal", "hello\n");
    // O_APPEND puts output after "hello" wherever the shared read position stands. With O_CLOEXEC
    // this descriptor itself closes when the program starts, so the program depends on its copies
    // at 0, 1 and 2.
    const int fd = ::open((dir_.path() / "terminal").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(service_.run_program("talk.sh", {}, fd, nullptr).code, 0);
    ::close(fd);
    EXPECT_EQ(file("terminal"), "hello\ngot hello\noops\n");
}

TEST_F(ProcessTest, ProgramsThatCannotStartSayWhy) {
    write_bytes(dir_.path() / "plain.txt", "not a program\n");
    fs::permissions(dir_.path() / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        const char* name;
        const char* program;
        int error;
    } cases[] = {
        {"missing file", "missing.exe", ENOENT},
        {"not executable", "plain.txt", EACCES},
        // No search of PATH: a bare name is looked for here only.
        {"bare name", "sh", ENOENT},
        {"directory", ".", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = service_.run_program(c.program, {}, -1, nullptr);
        EXPECT_EQ(r.outcome, ProgramOutcome::not_started);
        // The meaning of code follows the outcome: an errno value for not_started, the exit status
        // for exited, the signal number for signalled.
        EXPECT_EQ(r.code, c.error);
    }
}

TEST_F(ProcessTest, ExitStatusAndSignalAreReported) {
    script("five.sh", "exit 5\n");
    script("killed.sh", "kill -KILL $$\n");
    EXPECT_EQ(service_.run_program("five.sh", {}, -1, nullptr).code, 5);
    const ProgramResult r = service_.run_program("killed.sh", {}, -1, nullptr);
    EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
    EXPECT_EQ(r.code, SIGKILL);
}

TEST_F(ProcessTest, InterruptsAreForTheProgram) {
    // The program gets the default dispositions, whatever the door ignores.
    struct sigaction ignore {};
    // A handled signal falls back to its default on exec, but an ignored one stays ignored.
    // SIGPIPE therefore reaches the program as ignored unless the service resets it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    script("interrupt.sh",
           "grep '^SigIgn' /proc/$$/status > ignored\n"
           "kill -INT $PPID\nkill -QUIT $PPID\necho alive > after\n");
    // The script sends SIGINT and SIGQUIT to this process during the run. SIGQUIT has its default
    // action outside a run, which would end the test program here, so getting past this call
    // already shows that it was held off.
    const ProgramResult r = service_.run_program("interrupt.sh", {}, -1, nullptr);
    EXPECT_EQ(r.outcome, ProgramOutcome::exited);
    EXPECT_EQ(file("after"), "alive\n");
    EXPECT_EQ(pending_termination_signal(), 0) << "the door took the interrupt";
    const std::string ignored = file("ignored");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    // "SigIgn:\t" is 8 characters long, so the hexadecimal mask starts at index 8. Signal n is bit
    // n - 1: SIGINT (2) is 0x2 and SIGPIPE (13) is 0x1000.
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
        // Without this the second round would start with the SIGTERM of the first still pending.
        clear_termination_signal();
        // For SIGTERM the first line becomes "kill -15 $PPID", aimed at the door and not at the
        // script. With exec the sleep takes over the shell's process, so the signal passed on ends
        // the program itself and shows up as its result.
        script("stay.sh", "kill -" + std::to_string(sig) + " $PPID\nexec sleep 30\n");
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = service_.run_program("stay.sh", {}, -1, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
        EXPECT_EQ(r.code, sig);
        EXPECT_EQ(pending_termination_signal(), sig);
    }
}

TEST_F(ProcessTest, AProgramThatIgnoresTerminationIsKilledAfterTheGrace) {
    // The grace is cut to 200 ms. The empty trap makes the shell ignore SIGTERM, and the sleep
    // inherits that through exec, so only SIGKILL can end it.
    PosixProcessService quick(200);
    script("stubborn.sh", "trap '' TERM\nkill -TERM $PPID\nexec sleep 30\n");
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = quick.run_program("stubborn.sh", {}, -1, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
    EXPECT_EQ(r.code, SIGKILL);
    // What stays pending is the signal the door received, not the SIGKILL that finished the
    // program.
    EXPECT_EQ(pending_termination_signal(), SIGTERM);
}

// A process that has gone: reaped, or a zombie that holds nothing open.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is searched for. In "12 (a) b) Z 1" the state letter is two characters after it.
    const std::size_t close_paren = line.rfind(')');
    return close_paren != std::string::npos && line.compare(close_paren + 2, 1, "Z") == 0;
}

TEST_F(ProcessTest, TheProgramHasAGroupOfItsOwn) {
    // Field 5 of /proc/PID/stat is the process group.
    script("group.sh", "echo $$ > pid\ncut -d' ' -f5 /proc/$$/stat > group\n");
    EXPECT_EQ(service_.run_program("group.sh", {}, -1, nullptr).code, 0);
    // A group whose number equals the shell's own pid is one that the shell leads.
    EXPECT_EQ(pid_in("group"), pid_in("pid"));
    EXPECT_NE(pid_in("group"), ::getpgrp());
}

// Shell lines that wait until the last background job is a sleep that leads
// a session of its own (field 6 of /proc/PID/stat is the session).
#define DETACHED_SLEEP                                                                                \
    "until [ \"$(cat /proc/$!/comm)\" = sleep ] && [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do\n" \
    "  sleep 0.01\n"                                                                                  \
    "done\n"

TEST_F(ProcessTest, WhatTheProgramLeavesBehindIsHungUpThenKilled) {
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"leaves_a_child", "sleep 30 &\necho $! > left\n"},
        {"child_ignores_the_hang_up", "(trap '' HUP; exec sleep 30) &\necho $! > left\n"},
        {"child_stopped", "sleep 30 &\necho $! > left\nkill -STOP $!\n"},
        // Out of the program's group and session: it comes back to the door.
        // (Each waits until its child is the sleep in a session of its own,
        // so that the program's group can no longer reach it.)
        {"child_in_a_session_of_its_own", "setsid sleep 30 &\necho $! > left\n" DETACHED_SLEEP},
        {"detached_child_that_ignores_the_hang_up",
         "setsid sh -c \"trap '' HUP; exec sleep 30\" &\necho $! > left\n" DETACHED_SLEEP},
        // Below a detached child that is still there, and orphaned by one that is not.
        {"grandchild_of_a_detached_child",
         "setsid sh -c 'sleep 30 & echo $! > left; wait' &\n"
         "while [ ! -s left ]; do sleep 0.01; done\n"},
        {"orphaned_grandchild",
         "setsid sh -c 'sleep 30 & echo $! > left' &\nwhile [ ! -s left ]; do sleep 0.01; done\n"},
    };
    // The second argument shortens the wait between hang-up and kill to 300 ms, so the cases that
    // ignore SIGHUP still finish inside the three second limit.
    PosixProcessService quick(PosixProcessService::DEFAULT_GRACE_MS, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some bodies loop until "left" has content. A file from the case before would end that
        // loop at once and give the pid of a process already gone.
        fs::remove(dir_.path() / "left");
        script("leave.sh", c.body);
        const auto start = std::chrono::steady_clock::now();
        // The result is that of the script itself, which exits normally. Ending what it left
        // behind does not turn it into signalled.
        EXPECT_EQ(quick.run_program("leave.sh", {}, -1, nullptr).outcome, ProgramOutcome::exited);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        const pid_t left = pid_in("left");
        // pid_in puts a 0 in front of the text, so an empty file gives 0 instead of an exception.
        // The test must stop there, because kill with pid 0 would hit its own process group.
        ASSERT_GT(left, 0);
        // SIGKILL is delivered at once, but the process may take a moment to go.
        for (int i = 0; i < 100 && !gone(left); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(gone(left)) << left;
        // Keeps a failed case from leaving its sleep running for the rest of the 30 seconds.
        if (!gone(left)) ::kill(left, SIGKILL);
    }
}

TEST_F(ProcessTest, AProgramThatStopsIsContinued) {
    struct Case {
        const char* name;
        const char* stop;
    } cases[] = {
        {"sigstop", "kill -STOP $$"},
        {"sigtstp", "kill -TSTP $$"},
        {"stopped_by_another", "sh -c 'kill -STOP $PPID'"},
        {"stops_again_and_again", "for i in 1 2 3 4 5; do kill -STOP $$; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the "after" of an earlier case could pass for this one's.
        fs::remove(dir_.path() / "after");
        script("stop.sh", std::string(c.stop) + "\necho continued > after\n");
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = service_.run_program("stop.sh", {}, -1, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(r.outcome, ProgramOutcome::exited);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(file("after"), "continued\n");
    }
}

// A watch that asks for the end of the run at its `end_at`th look (0: never).
class CountingWatch final : public ProgramWatch {
public:
    explicit CountingWatch(int end_at) : end_at_(end_at) {}
    // Counts first and compares afterwards: with end_at_ 2 the answers are false, true, false.
    // With 0 no look matches, since the first is already number 1.
    bool run_must_end() override { return ++looks == end_at_; }
    int looks = 0;

private:
    int end_at_;
};

TEST_F(ProcessTest, TheWatchIsAskedWhileTheProgramRunsAndCanEndIt) {
    // fewest_looks is a lower bound, as the number of looks in half a second depends on timing.
    // The stopped program checks that a hang-up gets through even then, since a stopped process
    // does not act on SIGHUP until it is continued.
    struct Case {
        const char* name;
        const char* body;
        int end_at;
        ProgramOutcome outcome;
        int code;
        int fewest_looks;
    } cases[] = {
        // Asked about every PROGRAM_WATCH_MS: half a second, a few looks.
        {"never_ends_it", "sleep 0.5\n", 0, ProgramOutcome::exited, 0, 3},
        {"hangs_up_a_program", "exec sleep 30\n", 2, ProgramOutcome::signalled, SIGHUP, 2},
        {"hangs_up_a_stopped_program", "kill -STOP $$\nexec sleep 30\n", 3, ProgramOutcome::signalled, SIGHUP, 3},
        {"kills_one_that_ignores_the_hang_up", "trap '' HUP\nexec sleep 30\n", 2, ProgramOutcome::signalled, SIGKILL,
         2},
    };
    PosixProcessService quick(PosixProcessService::DEFAULT_GRACE_MS, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script("watched.sh", c.body);
        CountingWatch watch(c.end_at);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = quick.run_program("watched.sh", {}, -1, &watch);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.code, c.code);
        EXPECT_GE(watch.looks, c.fewest_looks);
        // Once it has asked for the end, it is not asked again.
        if (c.end_at > 0) {
            EXPECT_EQ(watch.looks, c.end_at);
        }
        // An end asked for by the watch must not look like a termination signal sent to the door.
        EXPECT_EQ(pending_termination_signal(), 0);
    }
}

TEST_F(ProcessTest, AProgramThatKeepsStoppingIsNotContinuedInABusyLoop) {
    // It stops again as soon as it is continued, as one reading a terminal
    // it may not read does; about half a second until the watch ends it.
    script("restless.sh", "while :; do kill -STOP $$; echo >> stops; done\n");
    struct HalfASecond final : ProgramWatch {
        // The half second counts from the construction of watch, so starting the program is
        // included in it.
        const std::chrono::steady_clock::time_point end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        bool run_must_end() override { return std::chrono::steady_clock::now() >= end; }
    } watch;
    PosixProcessService quick(PosixProcessService::DEFAULT_GRACE_MS, 300);
    const ProgramResult r = quick.run_program("restless.sh", {}, -1, &watch);
    EXPECT_EQ(r.outcome, ProgramOutcome::signalled);
    const std::string stops = file("stops");
    // The script adds one empty line each time it gets past its own stop, so the newlines count
    // how often it was continued.
    const auto continued = std::count(stops.begin(), stops.end(), '\n');
    EXPECT_GE(continued, 5);
    // 60 in 500 ms is one about every 8 ms. The bounds are wide so that a slow machine passes
    // while a loop without a pause does not.
    EXPECT_LE(continued, 60) << "continued in a busy loop";
}

TEST_F(ProcessTest, TheSysopsTerminalIsNeverAProgramsOwnUnlessGiven) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string slave_name = ::ttyname(slave);
    script("where.sh", "readlink /proc/$$/fd/0 > in\nreadlink /proc/$$/fd/2 > err\n");
    // The test's own standard input and error stand in for a door's on the sysop's terminal.
    const int saved_in = ::dup(0), saved_err = ::dup(2);
    ::dup2(slave, 0);
    ::dup2(slave, 2);
    PosixProcessService service;
    service.set_sysop_terminal(slave);
    const int caller_run = service.run_program("where.sh", {}, -1, nullptr).code;
    // Each run writes "in" and "err" anew, so they are read before the next one starts. The checks
    // wait until descriptors 0 and 2 are restored.
    const std::string caller_in = file("in"), caller_err = file("err");
    const int sysop_run = service.run_program("where.sh", {}, slave, nullptr).code;
    const std::string sysop_in = file("in");
    // This service was not told which terminal is the sysop's, so the same call with -1 lets the
    // program inherit it.
    PosixProcessService unaware;
    const int plain_run = unaware.run_program("where.sh", {}, -1, nullptr).code;
    ::dup2(saved_in, 0);
    ::dup2(saved_err, 2);
    ::close(saved_in);
    ::close(saved_err);
    EXPECT_EQ(caller_run, 0);
    EXPECT_EQ(caller_in, "/dev/null\n");
    EXPECT_EQ(caller_err, "/dev/null\n");
    EXPECT_EQ(sysop_run, 0);
    EXPECT_EQ(sysop_in, slave_name + "\n");
    EXPECT_EQ(plain_run, 0);
    EXPECT_EQ(file("in"), slave_name + "\n") << "another terminal is inherited as it is";
    ::close(slave);
    ::close(master);
}

TEST_F(ProcessTest, AProgramReadsAndSetsTheTerminalTheDoorHasInTheForeground) {
    // A door of its own in a session of its own, with the pty as its
    // controlling terminal: the program's group must get the foreground to
    // read the terminal and change its modes (else it would be stopped).
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string slave_name = ::ttyname(slave);
    script("talk.sh", "stty -echo\nread line\nstty echo\necho \"got $line\" > said\n");
    testing::ChildProcess door;
    door.start([&] {
        ::setsid();
        const int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        PosixProcessService service;
        // Runs in the child process, where a failed expectation would not reach the parent's test.
        // The verdict travels as the exit code instead.
        const ProgramResult r = service.run_program("talk.sh", {}, tty, nullptr);
        // The door has its terminal back and can change it.
        termios modes{};
        // The foreground group is checked first, because tcsetattr from a background group by
        // default stops the caller with SIGTTOU. The && then skips that call, and the door reports
        // failure instead of hanging.
        const bool back =
            ::tcgetpgrp(tty) == ::getpgrp() && ::tcgetattr(tty, &modes) == 0 && ::tcsetattr(tty, TCSANOW, &modes) == 0;
        ::_exit(r.outcome == ProgramOutcome::exited && r.code == 0 && back ? 0 : 1);
    });
    ::close(slave);
    // Gives the script time to switch echo off and reach its read before the line is typed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(::write(master, "hello\n", 6), 6);
    const bool ended = door.wait_for_end(5, [&] {
        // Takes off what the terminal sends, so that output cannot pile up unread. The poll waits
        // at most 10 ms, which soon returns control to the check for the door's end.
        char buffer[256];
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) (void)!::read(master, buffer, sizeof buffer);
    });
    EXPECT_TRUE(ended) << "the program never read its terminal";
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_EQ(file("said"), "got hello\n");
    ::close(master);
}

}  // namespace
}  // namespace tamix::platform
