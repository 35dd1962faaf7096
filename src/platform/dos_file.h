// Files with DOS open modes and sharing modes, enforced between processes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/byte_scan.h"

namespace tamix::platform {

// DOS error codes returned by opens, deletes and locks.
inline constexpr int DOS_OK = 0;
inline constexpr int DOS_INVALID_FUNCTION = 1;
inline constexpr int DOS_FILE_NOT_FOUND = 2;
inline constexpr int DOS_PATH_NOT_FOUND = 3;
inline constexpr int DOS_TOO_MANY_FILES = 4;
inline constexpr int DOS_ACCESS_DENIED = 5;
inline constexpr int DOS_INVALID_HANDLE = 6;
inline constexpr int DOS_INVALID_ACCESS = 12;  // open-mode byte with an unknown access or sharing code
inline constexpr int DOS_SHARING_VIOLATION = 32;
inline constexpr int DOS_LOCK_VIOLATION = 33;
inline constexpr int DOS_FILE_EXISTS = 80;

// The DOS open-mode byte: bits 0-2 access, bits 4-6 sharing.
inline constexpr std::uint8_t OPEN_READ = 0x00;
inline constexpr std::uint8_t OPEN_WRITE = 0x01;
inline constexpr std::uint8_t OPEN_READ_WRITE = 0x02;
inline constexpr std::uint8_t SHARE_COMPAT = 0x00;
inline constexpr std::uint8_t SHARE_DENY_ALL = 0x10;
inline constexpr std::uint8_t SHARE_DENY_WRITE = 0x20;
inline constexpr std::uint8_t SHARE_DENY_READ = 0x30;
inline constexpr std::uint8_t SHARE_DENY_NONE = 0x40;

// Which file a name stood for when it was looked at: a file that later takes
// the name (written anew elsewhere and renamed over it) has another device or
// inode, and one written again in place mostly another size.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Deletes a file as dos_delete does, but only while the name still stands for
// the file `expected` describes, at that size: another file or another size
// there is left alone (5), no file is 2.
int dos_delete_same(std::string_view dos_name, const FileIdentity& expected);

// An open file. Reads, writes, seeks and closes that fail after a successful
// open are run-time errors (100 read, 101 write, 103 not open, 5 for a read
// on a write-only or a write on a read-only file) raised at the caller's
// location; opens, creates and locks return DOS error codes. Sharing modes
// hold between processes and between two opens in one process; a conflict
// is DOS_ACCESS_DENIED.
class DosFile {
public:
    DosFile() = default;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    ~DosFile();  // releases the descriptor and share locks; reports nothing

    // Open an existing file with a DOS open-mode byte (access | sharing).
    int open(std::string_view dos_name, std::uint8_t open_mode);
    // Create or truncate, read/write, compatibility sharing. A file another
    // open's sharing mode keeps from being written is left untouched.
    int create(std::string_view dos_name);
    // Create a file that must not exist yet (80 when it does), opened with
    // the given open-mode byte; never truncates anything.
    int create_new(std::string_view dos_name, std::uint8_t open_mode);

    bool is_open() const { return fd_ >= 0; }
    // The open file's identity and its size now; nullopt when it is not open.
    std::optional<FileIdentity> identity() const;

    // Up to n bytes; fewer only at the end of the file.
    std::size_t read_some(void* buffer, std::size_t n, std::source_location where = std::source_location::current());
    // Exactly n bytes; a short read is run-time error 100.
    void read_exact(void* buffer, std::size_t n, std::source_location where = std::source_location::current());
    void write(const void* buffer, std::size_t n, std::source_location where = std::source_location::current());
    void write(std::string_view text, std::source_location where = std::source_location::current()) {
        write(text.data(), text.size(), where);
    }
    // Appends at the end of the file in one write; false on any failure,
    // for files whose errors are passed over (the log).
    bool try_append(std::string_view bytes);
    void seek(std::uint32_t offset, std::source_location where = std::source_location::current());
    void seek_end(std::source_location where = std::source_location::current());
    std::uint32_t position(std::source_location where = std::source_location::current());
    std::uint32_t size(std::source_location where = std::source_location::current());
    bool at_end(std::source_location where = std::source_location::current());
    void close(std::source_location where = std::source_location::current());
    // Closes; false when the system reports a failure, for files whose
    // errors are passed over.
    bool try_close();

    // Byte-range lock and unlock at real offsets; returns a DOS error code
    // (33 when another open file holds an overlapping range, 1 when the file
    // system has no locks, 6 on a closed file). A length of 0 locks nothing.
    int lock_range(std::uint32_t offset, std::uint32_t length);
    int unlock_range(std::uint32_t offset, std::uint32_t length);

private:
    int open_path(const std::string& path, unsigned access, unsigned sharing, bool create, bool exclusive = false);
    void release() noexcept;
    int fd_ = -1;
    std::uint8_t access_ = OPEN_READ;  // as asked; the descriptor may allow more
    short range_lock_type_ = 0;        // F_WRLCK where the descriptor allows it
};

// A text file read line by line. A CR, an LF or a CR LF ends one line;
// Ctrl-Z or the physical end ends the file; a line longer than the capacity
// is cut and the rest of it skipped. Reads through a buffer, so a line costs
// no system call of its own; a file read to its end in bulk (the node
// messages) asks for a larger one.
class DosTextFile {
public:
    static constexpr std::size_t DEFAULT_BUFFER = 4096;
    static constexpr std::size_t FIRST_READ_BYTES = 16 * 1024;
    explicit DosTextFile(std::size_t buffer_size = DEFAULT_BUFFER)
        : buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}
    int open(std::string_view dos_name, std::uint8_t open_mode);
    bool is_open() const { return file_.is_open(); }
    std::optional<FileIdentity> identity() const { return file_.identity(); }
    // The bytes taken from the file so far (read ahead of the lines handed out).
    std::uint64_t bytes_read() const { return bytes_read_; }
    // True once no line is left: at Ctrl-Z, at the physical end, or when
    // only the end of the last line was left. Inline: asked once a line.
    bool at_end(std::source_location where = std::source_location::current()) {
        if (begin_ < end_ && buffer_[begin_] != 26) return false;
        return peek(where) < 0;
    }
    // The next line, at most `capacity` characters; empty at the end.
    std::string read_line(std::size_t capacity = 255, std::source_location where = std::source_location::current());
    // The same into `line`, whose storage is kept from one line to the next.
    void read_line_into(std::string& line, std::size_t capacity = 255,
                        std::source_location where = std::source_location::current());
    // The stops for append_plain_line: CR, LF, Ctrl-Z and the bytes given,
    // which keep a line from being taken in one step.
    static ByteStops plain_line_stops(std::initializer_list<std::uint8_t> refused);
    // Appends the next line and a CR LF to `out` when it lies whole in the
    // buffer (its line end too), holds no more than `capacity` characters
    // and none of the refused bytes; true then. Otherwise takes nothing and
    // is false: read_line_into takes that line. For files read in bulk,
    // where most lines are plain: one scan and one copy a line.
    bool append_plain_line(std::string& out, const ByteStops& stops, std::size_t capacity = 255);
    void close(std::source_location where = std::source_location::current());

private:
    bool fill(std::source_location where);
    int peek(std::source_location where);  // next byte, -1 at end of file
    DosFile file_;
    std::unique_ptr<char[]> buffer_;  // taken at the first read: most opens find no file
    std::size_t buffer_size_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace tamix::platform

namespace tamix::platform {
// Whether this layer can enforce file sharing and byte-range locks: it asks
// the kernel for open-file-description locks on a scratch file. False where
// they are not supported (then no open is refused for sharing either).
bool share_installed();
}  // namespace tamix::platform
