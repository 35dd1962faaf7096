/*
 * Both probes pass a stat result to kind_of, and differ in how they learn whether a character
 * device is a terminal. A path is judged by its file system and sysfs, because isatty needs an
 * open descriptor. A failed lookup gives the kind missing, whatever the errno.
 */
#include "platform/device_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace tamix::platform {

namespace {

EntryKind kind_of(const struct stat& st, bool terminal) {
    if (S_ISCHR(st.st_mode)) return terminal ? EntryKind::terminal : EntryKind::character_device;
    if (S_ISSOCK(st.st_mode)) return EntryKind::socket;
    if (S_ISFIFO(st.st_mode)) return EntryKind::fifo;
    if (S_ISREG(st.st_mode)) return EntryKind::regular_file;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return EntryKind::other;
}

// Whether a character device is a terminal, told without opening it: a
// pseudo-terminal lives on the devpts file system, every other terminal is
// in the kernel's tty class.
bool terminal_device(const std::string& path, const struct stat& st) {
    constexpr long DEVPTS_MAGIC = 0x1CD1;
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_MAGIC) return true;
    // Sysfs names its links by device number: 4:64 (ttyS0) is looked up as /sys/dev/char/4:64,
    // whose target contains /tty/.
    const std::string entry =
        "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    char target[512];
    // readlink adds no terminating NUL, so the string below is built from the returned length.
    const ssize_t length = readlink(entry.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    return std::string(target, static_cast<std::size_t>(length)).find("/tty/") != std::string::npos;
}

}  // namespace

DeviceProbe probe_device(const std::string& path) {
    DeviceProbe probe;
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return probe;
    // The S_ISCHR test comes first because st_rdev means something only for device nodes.
    probe.kind = kind_of(st, S_ISCHR(st.st_mode) && terminal_device(path, st));
    // AT_EACCESS tests the effective ids, as an open would; a read-only entry gives false.
    probe.read_write = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    return probe;
}

EntryKind probe_descriptor(int descriptor) {
    struct stat st {};
    if (descriptor < 0 || fstat(descriptor, &st) != 0) return EntryKind::missing;
    return kind_of(st, isatty(descriptor) == 1);
}

const char* entry_kind_name(EntryKind kind) {
    switch (kind) {
    case EntryKind::missing: return "missing";
    case EntryKind::terminal: return "terminal";
    case EntryKind::character_device: return "character device";
    case EntryKind::socket: return "socket";
    case EntryKind::fifo: return "fifo";
    case EntryKind::regular_file: return "regular file";
    case EntryKind::directory: return "directory";
    case EntryKind::other: return "special file";
    }
    // Reached only by a value outside the enumerators.
    return "special file";
}

}  // namespace tamix::platform
