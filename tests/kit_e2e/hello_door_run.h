// Running the example door as a BBS would start it: built outside the tree
// against the installed kit (by the fixture step), in a node directory with
// a drop file, the caller on a socket or a pty, what the caller receives
// read as it comes, the door's standard error kept, a deadline, and the
// door reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace tamix::testing {

namespace fs = std::filesystem;

// The two builds of the example door the fixture step makes.
enum class DoorBuild { pkg_config, cmake_package };

inline const char* case_name(DoorBuild build) { return build == DoorBuild::pkg_config ? "pkg_config" : "cmake"; }

inline fs::path door_program(DoorBuild build) {
    const fs::path work = KIT_E2E_WORK_DIR;
    return build == DoorBuild::pkg_config ? work / "make" / "hello_door" : work / "cmake-build" / "hello_door";
}

// Where the installed examples were copied to, display files included.
inline fs::path installed_examples() { return fs::path(KIT_E2E_WORK_DIR) / "make"; }

// The directory the installed libtamixkit.so.0 lies in.
inline std::string installed_library_dir() {
    std::ifstream in(fs::path(KIT_E2E_WORK_DIR) / "libdir");
    std::string dir;
    std::getline(in, dir);
    return dir;
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The caller's end of the line (a pty's master or a socket), what arrives
// collected as it comes.
class CallerEnd {
public:
    CallerEnd() = default;
    explicit CallerEnd(int fd) : fd_(fd) {}
    CallerEnd(const CallerEnd&) = delete;
    CallerEnd& operator=(const CallerEnd&) = delete;
    ~CallerEnd() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Holds `fd` from now on, closing the one held before.
    void take(int fd) {
        close();
        fd_ = fd;
    }
    int fd() const { return fd_; }

    void send(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "the caller could not send";
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads what arrives until `text` has arrived (true) or `seconds` have
    // passed (false).
    bool read_until(const std::string& text, double seconds) {
        const auto start = std::chrono::steady_clock::now();
        while (received.find(text) == std::string::npos) {
            if (seconds_since(start) > seconds) return false;
            read_some(20);
        }
        return true;
    }
    // One read of what has arrived within `timeout_ms`.
    void read_some(int timeout_ms) {
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) {
            if (p.revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        char buffer[8192];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }

    std::string received;

private:
    int fd_ = -1;
};

// How the door is started: its arguments, settings beside the ones every
// run gets, and the caller's line as the door inherits it.
struct DoorStart {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int socket = -1;        // the door's descriptor 3 when not -1
    std::string stdio_pty;  // a pty's slave as standard input and output (and controlling terminal)
};

// The example door as a child process: started in `dir`, its standard
// error (and, when the caller is not on it, its standard output: the local
// screen's copy) collected while it runs.
class DoorProcess {
public:
    DoorProcess() = default;
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;
    ~DoorProcess() {
        child_.kill();
        for (int fd : {error_fd_, output_fd_})
            if (fd >= 0) ::close(fd);
    }

    void start(const fs::path& program, const fs::path& dir, const DoorStart& how) {
        int error[2];
        int output[2];
        ASSERT_EQ(::pipe(error), 0);
        ASSERT_EQ(::pipe(output), 0);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), how.args.begin(), how.args.end());
        const std::string library_dir = installed_library_dir();
        child_.start([&] {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            if (!how.stdio_pty.empty()) {
                const int line = ::open(how.stdio_pty.c_str(), O_RDWR);  // the controlling terminal, as a BBS's pty
                if (line < 0) ::_exit(125);
                ::ioctl(line, TIOCSCTTY, 0);
                ::dup2(line, 0);
                ::dup2(line, 1);
            } else {
                ::dup2(null, 0);
                ::dup2(output[1], 1);
            }
            ::dup2(error[1], 2);
            if (how.socket >= 0) ::dup2(how.socket, 3);
            for (int fd = how.socket >= 0 ? 4 : 3; fd < 256; ++fd) ::close(fd);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("LD_LIBRARY_PATH", library_dir.c_str(), 1);
            // A sanitizer build's library brings its runtime in after the
            // door, which was built without one.
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string options =
                std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
            ::unsetenv("TERM");
            ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
            ::setenv("TAMIX_WATCH_DIR", "none", 1);
            for (const auto& [name, value] : how.env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        });
        ::close(error[1]);
        ::close(output[1]);
        error_fd_ = error[0];
        output_fd_ = output[0];
        ::fcntl(error_fd_, F_SETFL, O_NONBLOCK);
        ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    }

    // The exit code once the door has ended within `seconds` (the caller's
    // end read meanwhile, when given); -1, and a failure, when it had to be
    // killed.
    int wait(double seconds, CallerEnd* caller = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        while (child_.running()) {
            collect();
            if (seconds_since(start) > seconds) {
                ADD_FAILURE() << "the door did not end within " << seconds << " s";
                child_.kill();
                return -1;
            }
            if (caller != nullptr && caller->fd() >= 0) {
                caller->read_some(20);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        collect();
        if (caller != nullptr) caller->read_some(50);  // what was still on its way
        return child_.exit_code();
    }

    bool running() { return child_.running(); }
    const std::string& error_text() {
        collect();
        return error_text_;
    }
    const std::string& local_text() {
        collect();
        return local_text_;
    }

private:
    void collect() {
        char buffer[4096];
        for (ssize_t n; error_fd_ >= 0 && (n = ::read(error_fd_, buffer, sizeof buffer)) > 0;)
            error_text_.append(buffer, static_cast<std::size_t>(n));
        for (ssize_t n; output_fd_ >= 0 && (n = ::read(output_fd_, buffer, sizeof buffer)) > 0;)
            local_text_.append(buffer, static_cast<std::size_t>(n));
    }

    ChildProcess child_;
    int error_fd_ = -1;
    int output_fd_ = -1;
    std::string error_text_;
    std::string local_text_;
};

// A connected socket pair: the door's end and the caller's.
inline std::pair<int, int> socket_connection() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {fds[0], fds[1]};
}

// The data in a telnet stream: commands and subnegotiations taken out, a
// doubled 255 as one.
inline std::string telnet_data(const std::string& stream) {
    std::string data;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != '\xff') {
            data += stream[i];
            continue;
        }
        if (i + 1 >= stream.size()) break;
        const auto command = static_cast<unsigned char>(stream[i + 1]);
        if (command == 255) {
            data += '\xff';
            ++i;
        } else if (command == 250) {  // SB ... IAC SE
            const std::size_t end = stream.find("\xff\xf0", i + 2);
            if (end == std::string::npos) break;
            i = end + 1;
        } else {
            i += command >= 251 ? 2 : 1;
        }
    }
    return data;
}

// What a caller's screen shows of `bytes`, roughly: escape sequences and
// control characters taken out, CR LF as LF.
inline std::string visible_text(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 27) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                i += 2;
                while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x40) ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '\n' || c >= 32) text += static_cast<char>(c);
    }
    return text;
}

// Lines joined with CR LF, as DOS-era drop files are written.
inline std::string dos_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace tamix::testing
