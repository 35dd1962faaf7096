// What the fuzz targets share: a session on the test platform, a sample BBS
// tree that each run starts from afresh, a whole door run on it with one
// file replaced by the fuzzer's bytes, and the invariants every run keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "session/door_session.h"
#include "testing/scripted_keyboard.h"
#include "testing/test_clock.h"
#include "testing/test_console.h"
#include "testing/test_fossil_driver.h"

namespace tamix::fuzz {

// A session on the test doubles: a clock that waits advance, a console with
// its screen in memory, a scripted caller's line and an empty keyboard.
struct FuzzSession {
    platform::TestClock clock;
    platform::TestFossilDriver fossil;
    platform::ScriptedKeyboard keyboard{clock};
    std::unique_ptr<DoorSession> owned = std::make_unique<DoorSession>();
    platform::TestConsole console{owned->terminal.console_attr};
    DoorSession& session = *owned;

    FuzzSession();
};

// The local screen is 80 x 25 with the window on it and the cursor inside
// the window.
void check_screen(const platform::Console& console);

// The caller's kinds of terminal.
enum class Caller { plain, ansi, avatar };
inline constexpr Caller ALL_CALLERS[] = {Caller::plain, Caller::ansi, Caller::avatar};

// A remote session on `fs` as the BBS would have started it for a caller of
// that kind, with the door device installed and no status line.
void start_remote_session(FuzzSession& fs, Caller caller);

// The sample BBS tree, written once per process into a new directory under
// /dev/shm (or /tmp). Every drive letter maps into it, so no DOS name
// reaches outside.
class SampleTree {
public:
    static SampleTree& instance();
    const std::string& root() const { return root_; }  // ends in '/'
    // Puts every file back as the sample BBS wrote it and removes the rest.
    void reset();
    // Replaces one file, by its name relative to the root.
    void put(std::string_view relative_name, std::string_view bytes) const;
    std::string read(std::string_view relative_name) const;

private:
    SampleTree();
    std::string root_;
    struct File {
        std::string name;
        std::string bytes;
    };
    std::vector<File> pristine_;
};

// Runs the whole door (start-up, upgrade, exit path) in the sample tree's
// node directory with `main_sequence`, then checks that the screen kept its
// shape and that a record written back is the whole record. Returns the
// exit code.
int run_door(FuzzSession& fs, void (*main_sequence)(DoorSession&));

// A fuzzed file or directory name in a byte image (a counted text field)
// that leads outside the sample tree is put back to its value in the
// pristine image, so that no run reads, appends to or creates a file
// elsewhere on the machine.
void confine_name(std::string& image, std::string_view pristine, std::size_t offset, std::size_t capacity);

// The ^K ! code shows the display file it names, and a name with a directory
// is opened as it stands. In fuzzed text the names of these codes lose
// their separators and drive colons, so they name files inside the tree.
void confine_embedded_names(std::string& text);

}  // namespace tamix::fuzz

namespace tamix::fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One whole door run on the sample tree with the file `relative_name`
// holding `bytes`; `main_sequence` is the upgrade run unless a target needs
// to reach further. Returns the exit code.
int run_door_with_file(FuzzSession& fs, std::string_view relative_name, std::string_view bytes,
                       void (*main_sequence)(DoorSession&) = nullptr);
// The same on the sample tree as it is.
int run_door_on_sample(FuzzSession& fs, void (*main_sequence)(DoorSession&));

}  // namespace tamix::fuzz
