// Test fixtures: a temporary BBS tree on the real file system, a session on
// the test platform, and running the built door as a BBS would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/local/screen_memory.h"
#include "platform/text_stream.h"
#include "session/door_session.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"

namespace tamix::testing {

namespace fs = std::filesystem;

using TestSession = TestSessionOn<DoorSession>;

// A door started in the background; wait() collects it.
struct RunningDoor {
    ChildProcess process;
    int output_fd = -1;

    void signal(int sig) const { process.signal(sig); }
    struct Result {
        int exit_code = -1;
        std::string output;
    };
    Result wait() {
        Result r;
        char buf[4096];
        for (ssize_t n; (n = ::read(output_fd, buf, sizeof buf)) > 0;)
            r.output.append(buf, static_cast<std::size_t>(n));
        ::close(output_fd);
        process.wait_for_end();
        r.exit_code = process.exit_code();
        return r;
    }
};

// Starts `binary` (the door, or the tool with its `arguments`) in `cwd`
// with none of the door's settings but those in `env`, no sysop terminal,
// standard input empty and standard output captured.
inline RunningDoor start_door(const fs::path& cwd, const std::map<std::string, std::string>& env,
                              const std::string& binary, const std::vector<std::string>& arguments = {}) {
    int out[2];
    if (::pipe(out) != 0) return {};
    RunningDoor door;
    door.process.start([&] {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const char* name : {"RA", "TAMIX_WATCH_DIR", "TAMIX_CALLER_CHARSET", "FOSSIL_PORT0", "FOSSIL_PORT1"})
            ::unsetenv(name);
        ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
    });
    ::close(out[1]);
    door.output_fd = out[0];
    return door;
}

// A program's output line by line, without the line ends.
inline std::vector<std::string> output_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct DoorRun {
    int exit_code = -1;
    std::string output;
};

// Runs the built door in `cwd` with the given extra environment (RA and
// friends); standard input is empty, standard output is captured.
inline DoorRun run_door(const fs::path& cwd, const std::map<std::string, std::string>& env, const std::string& binary) {
    auto result = start_door(cwd, env, binary).wait();
    return {result.exit_code, result.output};
}

#ifdef TAMIX_BINARY
inline DoorRun run_door(const fs::path& cwd, const std::map<std::string, std::string>& env) {
    return run_door(cwd, env, TAMIX_BINARY);
}
#endif

}  // namespace tamix::testing
