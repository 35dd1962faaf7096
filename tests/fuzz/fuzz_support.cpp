#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "console/input_poll.h"
#include "door/upgrade_run.h"
#include "platform/dos_path.h"
#include "platform/local/screen_memory.h"
#include "platform/termination_signals.h"
#include "serial/fossil_port.h"
#include "session/exit_handler.h"
#include "support/test_platform.h"
#include "terminal/door_device.h"
#include "text/exitinfo_record.h"
#include "tools/sample_bbs.h"

namespace tamix::fuzz {

namespace fs = std::filesystem;

FuzzSession::FuzzSession() {
    testing::attach_test_platform(session, {&clock, &console, &fossil, &keyboard, nullptr});
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 7;
    t.weekday = 6;
    t.hour = 14;
    t.minute = 5;
    t.second = 9;
    clock.set_time(t);
}

void check_screen(const platform::Console& console) {
    const platform::ConsoleWindow w = console.window();
    check(1 <= w.left && w.left <= w.right && w.right <= platform::SCREEN_COLUMNS, "window columns inside the screen",
          std::to_string(w.left) + ".." + std::to_string(w.right));
    check(1 <= w.top && w.top <= w.bottom && w.bottom <= platform::SCREEN_ROWS, "window rows inside the screen",
          std::to_string(w.top) + ".." + std::to_string(w.bottom));
    const int column = console.screen_column();
    const int row = console.screen_row();
    check(w.left <= column && column <= w.right && w.top <= row && row <= w.bottom, "cursor inside the window",
          std::to_string(column) + "," + std::to_string(row));
    bool stored[platform::SCREEN_ROWS] = {};
    for (const std::uint8_t r : console.screen().row_at) {
        check(r < platform::SCREEN_ROWS && !stored[r], "every screen row has a stored row of its own",
              std::to_string(r));
        if (r < platform::SCREEN_ROWS) stored[r] = true;
    }
}

void start_remote_session(FuzzSession& fs, Caller caller) {
    DoorSession& s = fs.session;
    init_input_poll(s);
    s.exitinfo.set(exitinfo::baud_rate, 14400);
    s.exitinfo.set(exitinfo::status_page, 10);
    s.exitinfo.set(exitinfo::time_left, 60);
    fossil_set_port(s.serial, 0);
    fossil_init(s.serial, s.platform, s.output);
    install_door_device(s);
    s.terminal.ansi_enabled = caller == Caller::ansi;
    s.terminal.avatar_enabled = caller == Caller::avatar;
    s.terminal.session_started = true;
}

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fuzzing run that ends on a crash or a signal leaves its tree behind;
// the name holds its process id, so the next run removes it.
void remove_trees_of_ended_runs(const std::string& base) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tamix-fuzz.", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 11, nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace

SampleTree& SampleTree::instance() {
    // Never destroyed: the clean-up below runs after static destructors.
    static SampleTree* tree = new SampleTree;
    return *tree;
}

SampleTree::SampleTree() {
    // In memory where the machine has a tmpfs: every run rewrites the tree,
    // and a disk file system flushes each rewritten file when it is closed.
    const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm/" : "/tmp/";
    remove_trees_of_ended_runs(base);
    std::string pattern = base + "tamix-fuzz." + std::to_string(::getpid()) + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make the sample tree's directory");
    root_ = std::string(pattern) + "/";
    if (!write_sample_bbs(root_)) fail("cannot write the sample BBS", root_);
    // The caller is on the line at 14400 bit/s with ANSI, so that runs also
    // open the port and send to the caller.
    {
        std::string record = slurp(root_ + "NODE1/EXITINFO.BBS");
        record[exitinfo::baud_rate.offset] = static_cast<char>(14400 & 0xFF);
        record[exitinfo::baud_rate.offset + 1] = static_cast<char>(14400 >> 8);
        record[exitinfo::attributes.offset] = static_cast<char>(record[exitinfo::attributes.offset] | 0x08);
        put("NODE1/EXITINFO.BBS", record);
    }
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (entry.is_regular_file()) {
            pristine_.push_back({fs::relative(entry.path(), root_).string(), slurp(entry.path())});
        }
    }
    // Every drive letter stands for the tree, and the door's other settings
    // are the quiet ones, whatever the environment of the fuzzing run holds.
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        ::setenv((std::string("DOS_DRIVE_") + drive).c_str(), root_.c_str(), 1);
    }
    ::setenv("RA", root_.c_str(), 1);
    ::setenv("TAMIX_SYSOP_TERMINAL", "none", 1);
    ::setenv("TAMIX_WATCH_DIR", "none", 1);
    ::setenv("COMSPEC", "/bin/false", 1);
    ::unsetenv("TAMIX_CALLER_CHARSET");
    // The tree goes when the fuzzing run ends.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(instance().root_, ignored);
    });
}

void SampleTree::reset() {
    std::vector<fs::path> extra;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        const std::string name = fs::relative(entry.path(), root_).string();
        bool known = name == "NODE1";
        for (const File& f : pristine_) known = known || f.name == name;
        if (!known) extra.push_back(entry.path());
    }
    std::error_code ignored;
    for (const auto& path : extra) fs::remove_all(path, ignored);
    fs::create_directories(root_ + "NODE1");
    for (const File& f : pristine_) put(f.name, f.bytes);
}

void SampleTree::put(std::string_view relative_name, std::string_view bytes) const {
    std::ofstream out(root_ + std::string(relative_name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write a file of the sample tree", std::string(relative_name));
}

std::string SampleTree::read(std::string_view relative_name) const { return slurp(root_ + std::string(relative_name)); }

int run_door(FuzzSession& fs, void (*main_sequence)(DoorSession&)) {
    SampleTree& tree = SampleTree::instance();
    const fs::path cwd = fs::current_path();
    fs::current_path(tree.root() + "NODE1");
    // The door takes SIGTERM, SIGHUP and SIGINT for its orderly end; after
    // the run they go back to the fuzzer, so that it can still be stopped.
    constexpr int signals[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction saved[std::size(signals)];
    for (std::size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], nullptr, &saved[i]);
    const int code = run_program(fs.session, main_sequence);
    for (std::size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], &saved[i], nullptr);
    // No input sends a signal: one caught during the run was meant for the
    // fuzzer, which gets it now.
    const int caught = platform::pending_termination_signal();
    platform::clear_termination_signal();
    if (caught != 0) std::raise(caught);

    check_screen(fs.console);
    const DoorSession& s = fs.session;
    if (s.session.record_written) {
        // The whole record went back, over the start of the file.
        const std::string on_disk = slurp(platform::resolve_dos_name(s.session.exitinfo_path));
        check(on_disk.size() >= EXITINFO_SIZE, "the record written back is whole",
              std::to_string(on_disk.size()) + " bytes");
        check(std::memcmp(on_disk.data(), s.exitinfo.data(), EXITINFO_SIZE) == 0,
              "the file holds the record as the door left it");
    }
    fs::current_path(cwd);
    return code;
}

namespace {

bool inside_tree(const std::string& name) {
    const std::string& root = SampleTree::instance().root();
    const std::string resolved = fs::path(platform::resolve_dos_name(name)).lexically_normal().string();
    return resolved.compare(0, root.size(), root) == 0 || resolved + "/" == root;
}

}  // namespace

void confine_name(std::string& image, std::string_view pristine, std::size_t offset, std::size_t capacity) {
    const std::size_t end = offset + 1 + capacity;
    if (image.size() <= offset) return;  // the door keeps the field empty
    if (image.size() < end) {
        // A file that ends inside the field: the rest of the name would be
        // whatever the record held before. Drop the partial field instead.
        image.resize(offset);
        return;
    }
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(image[offset]), capacity);
    const std::string name = image.substr(offset + 1, length);
    // The system calls see the name only up to a NUL byte.
    const std::string cut = name.substr(0, name.find('\0'));
    const fs::path cwd = fs::current_path();
    fs::current_path(SampleTree::instance().root() + "NODE1");
    const bool inside = (name.empty() || inside_tree(name)) && (cut.empty() || inside_tree(cut));
    fs::current_path(cwd);
    if (!inside && pristine.size() >= end) image.replace(offset, capacity + 1, pristine.substr(offset, capacity + 1));
    if (!inside && pristine.size() < end) image[offset] = '\0';
}

}  // namespace tamix::fuzz

namespace tamix::fuzz {

void confine_embedded_names(std::string& text) {
    for (std::size_t at = text.find("\x0b!"); at != std::string::npos; at = text.find("\x0b!", at + 1)) {
        for (std::size_t i = at + 2; i < text.size() && text[i] != '|'; ++i) {
            if (text[i] == '/' || text[i] == '\\' || text[i] == ':') text[i] = '_';
        }
    }
}

int run_door_with_file(FuzzSession& fs, std::string_view relative_name, std::string_view bytes,
                       void (*main_sequence)(DoorSession&)) {
    SampleTree& tree = SampleTree::instance();
    tree.reset();
    tree.put(relative_name, bytes);
    return run_door(fs, main_sequence != nullptr ? main_sequence : upgrade_run);
}

int run_door_on_sample(FuzzSession& fs, void (*main_sequence)(DoorSession&)) {
    SampleTree::instance().reset();
    return run_door(fs, main_sequence);
}

}  // namespace tamix::fuzz
