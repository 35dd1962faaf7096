// A program the tests start as a child process (the built door, the tool),
// reaped in this one place: every way of waiting for it, a deadline, and a
// kill of what is left when the test ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace tamix::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            kill();
            pid_ = std::exchange(other.pid_, -1);
            ended_ = std::exchange(other.ended_, false);
            status_ = std::exchange(other.status_, 0);
        }
        return *this;
    }
    // A child still running when the test is done is killed.
    ~ChildProcess() { kill(); }

    // Forks; the child runs `in_child`, which ends by exec'ing a program
    // (or _exit). False when no child could be made.
    bool start(const std::function<void()>& in_child) {
        kill();
        ended_ = false;
        status_ = 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            in_child();
            ::_exit(127);
        }
        return pid_ > 0;
    }

    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }
    // The exit code once it has ended, 128 + the signal that ended it; -1
    // before.
    int exit_code() const {
        if (!ended_) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    int status() const { return status_; }

    // True while it runs; reaps it once it has ended.
    bool running() {
        if (pid_ <= 0 || ended_) return false;
        if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
        ended_ = true;
        return false;
    }

    // Waits for the end: true when it came within `seconds` (below 0: no
    // limit). `meanwhile` runs between looks (a read of what the child
    // writes); without it the wait sleeps 10 ms between them.
    bool wait_for_end(double seconds = -1, const std::function<void()>& meanwhile = {}) {
        if (pid_ <= 0) return false;
        if (seconds < 0 && !meanwhile) {
            if (!ended_ && ::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
            return ended_;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running()) {
            if (seconds >= 0 && std::chrono::steady_clock::now() > until) return false;
            if (meanwhile) {
                meanwhile();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return ended_;
    }

    void signal(int sig) const {
        if (pid_ > 0 && !ended_) ::kill(pid_, sig);
    }

    // Kills it and reaps it; nothing once it has ended. A child that made
    // its own process group loses the whole group (faketime runs the door
    // as its child).
    void kill() {
        if (pid_ <= 0 || ended_) return;
        if (::getpgid(pid_) == pid_) ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        if (::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace tamix::testing
