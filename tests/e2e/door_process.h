// Running the built door as a BBS would for the end-to-end tests: the
// sample BBS tree, the drop file in it, a pseudo-terminal for a line, and
// the child's side of starting the door.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/pty.h"
#include "support/temp_dir.h"
#include "text/exitinfo_record.h"

namespace tamix::testing {

namespace fs = std::filesystem;

inline constexpr const char* FAKETIME = "/usr/bin/faketime";

// Writes the sample BBS below `root` by running the tool, as a sysop would;
// true when the tool succeeded. A test case may write it afresh over the last
// case's tree, so it is forced.
inline bool sample_bbs_by_tool(const fs::path& root) {
    const std::string cmd = std::string(TAMIX_TOOL_BINARY) + " sample --force " + root.string() + " > /dev/null";
    return std::system(cmd.c_str()) == 0;
}

// The drop file as far as the file goes; the rest stays zero.
inline ExitInfoRecord read_exitinfo(const fs::path& p) { return read_image<ExitInfoRecord>(p); }

// Makes the sample caller of `node` call in remotely (a baud rate in the
// record, so the door opens a line), with `edit` applied as well; returns
// the record as written.
inline ExitInfoRecord make_caller_remote(const fs::path& node, const std::function<void(ExitInfoRecord&)>& edit = {}) {
    ExitInfoRecord r = read_exitinfo(node / "EXITINFO.BBS");
    r.set(exitinfo::baud_rate, 14400);
    if (edit) edit(r);
    write_image(node / "EXITINFO.BBS", r);
    return r;
}

// A thread that reads `fd` as data comes and hands each piece to `take`
// (on the reader's thread), until stopped.
class FdReader {
public:
    FdReader() = default;
    FdReader(const FdReader&) = delete;
    FdReader& operator=(const FdReader&) = delete;
    ~FdReader() { stop(); }

    void start(int fd, std::function<void(const char*, std::size_t)> take) {
        thread_ = std::thread([this, fd, take = std::move(take)] {
            char buffer[8192];
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) take(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// In the forked child: standard input, output and error on /dev/null.
inline void standard_io_to_null() {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
}

// In the forked child: a session of its own, standard streams on
// /dev/null, in the node directory `node` of the BBS at `ra`, with `line`
// as the caller's line and no sysop terminal.
inline void prepare_door_child(const fs::path& node, const fs::path& ra, const std::string& line) {
    ::setsid();
    standard_io_to_null();
    if (::chdir(node.c_str()) != 0) ::_exit(126);
    ::setenv("RA", ra.c_str(), 1);
    ::setenv("FOSSIL_PORT0", line.c_str(), 1);
    ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
}

// In the forked child: runs the built door, its clock sped up sixty-fold
// under faketime when `sped_up`. Never returns.
[[noreturn]] inline void exec_door(bool sped_up = false) {
    if (sped_up) {
        // A sanitizer build must accept the clock library loaded ahead of its runtime.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        ::execl(FAKETIME, FAKETIME, "-f", "+0 x60", TAMIX_BINARY, static_cast<char*>(nullptr));
    } else {
        ::execl(TAMIX_BINARY, TAMIX_BINARY, static_cast<char*>(nullptr));
    }
    ::_exit(127);
}

}  // namespace tamix::testing
