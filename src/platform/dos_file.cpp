// DOS files on POSIX, with DOS sharing modes enforced between processes.
//
// POSIX has no sharing modes, so they are built from open-file-description
// locks on reserved bytes far beyond any real offset (from 2^62 on; record
// locks of lock_range use 32-bit offsets and can never reach them). Each open
// file holds a read lock on one byte per property it has:
//
//   OPEN_FOR_READ   it reads            DENIES_READ    it denies reading
//   OPEN_FOR_WRITE  it writes           DENIES_WRITE   it denies writing
//   COMPAT_OPEN     it was opened in compatibility mode
//
// A new open tests (F_OFD_GETLK) the bytes its own properties conflict with
// and is refused with DOS_ACCESS_DENIED when another open file holds one:
//
//   it reads              <-> someone denies reading
//   it writes             <-> someone denies writing
//   it denies reading     <-> someone has the file open for reading
//   it denies writing     <-> someone has the file open for writing
//   compatibility mode    <-> someone holds a deny mode (deny-all, -read, -write)
//   a deny mode           <-> someone has it open in compatibility mode
//
// Deny-all denies reading and writing, deny-none denies nothing, and a
// compatibility open denies nothing by itself. For the open modes the door
// uses this gives (held down, new across; + coexist, - refused):
//
//   held \ new   02h  12h  20h  22h  40h  42h
//   02h           +    -    -    -    +    +
//   12h           -    -    -    -    -    -
//   20h           -    -    +    -    +    -
//   22h           -    -    -    -    +    -
//   40h           +    -    +    +    +    +
//   42h           +    -    -    -    +    +
//
// 00h and 01h (compatibility, read or write only) behave as 02h here:
// compatibility opens and deny modes never mix, whatever the access. A
// create is a read/write compatibility open that truncates only once it has
// passed the test, so a file held with 12h, 20h or 22h is left as it was.
//
// Bit 7 of the mode byte (inheritance) means nothing here; an access code
// above 2 or a sharing code above 40h is DOS_INVALID_ACCESS. dos_delete
// refuses (5) a file that any open holds, as DOS does with file sharing.
//
// The test and the taking of the bytes happen under a "gate" byte locked
// with F_OFD_SETLKW, so two opens at the same moment cannot both pass. The
// locks belong to the open file description and vanish when it closes, also
// when a process dies.
//
// Lock types follow the descriptor: an open for reading gets a read-only
// descriptor (so that it never counts as a writer anywhere, and works on
// read-only files), a write-only open a read/write one where the file
// permits it, because a read lock needs a readable descriptor. On a
// read-only descriptor the gate is a read lock, which keeps out every open
// that writes but not other opens for reading; such an open therefore checks
// again after taking its bytes. Two racing opens for reading whose modes
// conflict (10h against 20h, say) may then both be refused, never both
// admitted. A range lock on a read-only descriptor is a read lock: it keeps
// out others' range locks taken for writing, not those of other readers.
#include "platform/dos_file.h"

#include <cstdio>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/byte_scan.h"
#include "platform/control_bytes.h"
#include "platform/dos_path.h"
#include "platform/program_end.h"
#include "platform/termination_signals.h"

namespace tamix::platform {

namespace {

constexpr off_t SHARE_BASE = off_t{1} << 62;
constexpr off_t GATE = 0;
constexpr off_t OPEN_FOR_READ = 1;
constexpr off_t OPEN_FOR_WRITE = 2;
constexpr off_t DENIES_READ = 3;
constexpr off_t DENIES_WRITE = 4;
constexpr off_t COMPAT_OPEN = 5;

struct Sharing {
    bool reads = false;
    bool writes = false;
    bool denies_read = false;
    bool denies_write = false;
    bool compat = false;
    bool deny_mode() const { return denies_read || denies_write; }
};

Sharing sharing_of(unsigned access, unsigned sharing) {
    Sharing s;
    s.reads = access != OPEN_WRITE;
    s.writes = access != OPEN_READ;
    s.denies_read = sharing == SHARE_DENY_ALL || sharing == SHARE_DENY_READ;
    s.denies_write = sharing == SHARE_DENY_ALL || sharing == SHARE_DENY_WRITE;
    s.compat = sharing == SHARE_COMPAT;
    return s;
}

int set_lock(int fd, int command, short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    int result;
    // A wait for another open's gate gives up on a termination signal: the
    // open then fails, and the poll ends the session.
    do result = fcntl(fd, command, &fl);
    while (result != 0 && errno == EINTR && pending_termination_signal() == 0);
    return result;
}

bool held_by_other(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = SHARE_BASE + byte;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool conflicts(int fd, const Sharing& s) {
    return (s.reads && held_by_other(fd, DENIES_READ)) || (s.writes && held_by_other(fd, DENIES_WRITE)) ||
           (s.denies_read && held_by_other(fd, OPEN_FOR_READ)) ||
           (s.denies_write && held_by_other(fd, OPEN_FOR_WRITE)) ||
           (s.compat && (held_by_other(fd, DENIES_READ) || held_by_other(fd, DENIES_WRITE))) ||
           (s.deny_mode() && held_by_other(fd, COMPAT_OPEN));
}

bool locks_unsupported(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

// The lock types a descriptor of the given access can take.
struct LockTypes {
    short gate;
    short hold;
};

LockTypes lock_types(int flags) {
    const int mode = flags & O_ACCMODE;
    return {mode == O_RDONLY ? short{F_RDLCK} : short{F_WRLCK}, mode == O_WRONLY ? short{F_WRLCK} : short{F_RDLCK}};
}

class Gate {
public:
    Gate(int fd, short type) : fd_(fd) {
        if (set_lock(fd, F_OFD_SETLKW, type, SHARE_BASE + GATE, 1) == 0)
            held_ = true;
        else
            unsupported_ = locks_unsupported(errno);
    }
    ~Gate() {
        if (held_) set_lock(fd_, F_OFD_SETLK, F_UNLCK, SHARE_BASE + GATE, 1);
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool held() const { return held_; }
    bool unsupported() const { return unsupported_; }

private:
    int fd_;
    bool held_ = false;
    bool unsupported_ = false;
};

// Tests the sharing rules and takes this open's bytes; false on a conflict.
// Without locks on this file system sharing is not enforced, as on DOS
// without file sharing loaded.
bool take_sharing(int fd, int flags, const Sharing& s) {
    const LockTypes types = lock_types(flags);
    const Gate gate(fd, types.gate);
    if (!gate.held()) return gate.unsupported();
    if (conflicts(fd, s)) return false;
    const std::pair<bool, off_t> bytes[] = {{s.reads, OPEN_FOR_READ},
                                            {s.writes, OPEN_FOR_WRITE},
                                            {s.denies_read, DENIES_READ},
                                            {s.denies_write, DENIES_WRITE},
                                            {s.compat, COMPAT_OPEN}};
    for (const auto& [wanted, byte] : bytes) {
        if (wanted && set_lock(fd, F_OFD_SETLK, types.hold, SHARE_BASE + byte, 1) != 0) return false;
    }
    // A read-lock gate admits other read-only opens at the same time.
    return types.gate == F_WRLCK || !conflicts(fd, s);
}

bool parent_is_directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int dos_error_of(int error, const std::string& path) {
    switch (error) {
    case ENOENT: return parent_is_directory(path) ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_TOO_MANY_FILES;
    case EEXIST: return DOS_FILE_EXISTS;
    default: return DOS_ACCESS_DENIED;
    }
}

// Only regular files are BBS files. A FIFO or a device could block every
// read (or, opened, hang up a line); it counts as missing, a directory as
// refused, as under DOS.
int refusal_of(const struct stat& st, bool create) {
    if (S_ISREG(st.st_mode)) return DOS_OK;
    if (S_ISDIR(st.st_mode) || create) return DOS_ACCESS_DENIED;
    return DOS_FILE_NOT_FOUND;
}

bool access_refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY; }

}  // namespace

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_), access_(other.access_), range_lock_type_(other.range_lock_type_) {
    other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        access_ = other.access_;
        range_lock_type_ = other.range_lock_type_;
        other.fd_ = -1;
    }
    return *this;
}

DosFile::~DosFile() { release(); }

void DosFile::release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int DosFile::open(std::string_view dos_name, std::uint8_t open_mode) {
    release();
    const unsigned access = open_mode & 0x07u;  // bit 7, inheritance, means nothing here
    const unsigned sharing = open_mode & 0x70u;
    if (access > OPEN_READ_WRITE || sharing > SHARE_DENY_NONE) return DOS_INVALID_ACCESS;
    if (dos_name.empty()) return DOS_FILE_NOT_FOUND;
    return open_path(resolve_dos_name(dos_name), access, sharing, false);
}

int DosFile::create(std::string_view dos_name) {
    release();
    if (dos_name.empty()) return DOS_PATH_NOT_FOUND;
    return open_path(resolve_dos_name(dos_name), OPEN_READ_WRITE, SHARE_COMPAT, true);
}

int DosFile::create_new(std::string_view dos_name, std::uint8_t open_mode) {
    release();
    if (dos_name.empty()) return DOS_PATH_NOT_FOUND;
    const unsigned access = open_mode & 0x07u;
    const unsigned sharing = open_mode & 0x70u;
    if (access > OPEN_READ_WRITE || sharing > SHARE_DENY_NONE) return DOS_INVALID_ACCESS;
    return open_path(resolve_dos_name(dos_name), access, sharing, false, true);
}

int DosFile::open_path(const std::string& path, unsigned access, unsigned sharing, bool create, bool exclusive) {
    // Looked at before the open so that a device is never opened at all;
    // looked at again after it, on the file actually opened.
    // (A new file must not exist at all: O_EXCL alone decides that.)
    struct stat st {};
    const bool existed = !exclusive && stat(path.c_str(), &st) == 0;
    if (existed) {
        if (const int refused = refusal_of(st, create); refused != DOS_OK) return refused;
    }
    const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0) | (exclusive ? O_CREAT | O_EXCL : 0);
    int flags = common | (access == OPEN_READ ? O_RDONLY : O_RDWR);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && access == OPEN_WRITE && access_refused(errno)) {
        flags = common | O_WRONLY;
        fd = ::open(path.c_str(), flags, 0666);
    }
    if (fd < 0) return dos_error_of(errno, path);

    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on a
    // regular file it changes nothing.
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return DOS_ACCESS_DENIED;
    }
    if (const int refused = refusal_of(st, create); refused != DOS_OK) {
        ::close(fd);
        return refused;
    }

    // A file this open has just made is empty already. Truncating it anyway
    // would also have the file system write it out at its close, as it does
    // for a file emptied and written again.
    const bool truncate = create && (existed || st.st_size != 0);
    if (!take_sharing(fd, flags, sharing_of(access, sharing)) || (truncate && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return DOS_ACCESS_DENIED;
    }
    fd_ = fd;
    access_ = static_cast<std::uint8_t>(access);
    range_lock_type_ = (flags & O_ACCMODE) == O_RDONLY ? short{F_RDLCK} : short{F_WRLCK};
    return DOS_OK;
}

std::size_t DosFile::read_some(void* buffer, std::size_t n, std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    if (access_ == OPEN_WRITE) raise_runtime_error(RTE_ACCESS_DENIED, where);
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd_, bytes + done, n - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            raise_runtime_error(RTE_DISK_READ, where);
        } else if (pending_termination_signal() != 0) {
            // A read the system interrupts for a termination signal is not
            // taken up again: the door ends through its exit handler.
            end_program(0);
        }
    }
    return done;
}

void DosFile::read_exact(void* buffer, std::size_t n, std::source_location where) {
    if (read_some(buffer, n, where) != n) raise_runtime_error(RTE_DISK_READ, where);
}

void DosFile::write(const void* buffer, std::size_t n, std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    if (access_ == OPEN_READ) raise_runtime_error(RTE_ACCESS_DENIED, where);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd_, bytes + done, n - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            raise_runtime_error(RTE_DISK_WRITE, where);  // a full disk included
        }
    }
}

bool DosFile::try_append(std::string_view bytes) {
    if (fd_ < 0 || access_ == OPEN_READ || lseek(fd_, 0, SEEK_END) < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void DosFile::seek(std::uint32_t offset, std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) raise_runtime_error(RTE_DISK_READ, where);
}

void DosFile::seek_end(std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    if (lseek(fd_, 0, SEEK_END) < 0) raise_runtime_error(RTE_DISK_READ, where);
}

std::uint32_t DosFile::position(std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0) raise_runtime_error(RTE_DISK_READ, where);
    return static_cast<std::uint32_t>(std::min<off_t>(at, 0xFFFFFFFF));
}

std::uint32_t DosFile::size(std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    struct stat st {};
    if (fstat(fd_, &st) != 0) raise_runtime_error(RTE_DISK_READ, where);
    return static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
}

bool DosFile::at_end(std::source_location where) { return position(where) >= size(where); }

void DosFile::close(std::source_location where) {
    if (fd_ < 0) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    const int fd = fd_;
    fd_ = -1;
    // A failing close reports a write the system could not complete. After
    // EINTR the descriptor is closed all the same on this system.
    if (::close(fd) != 0 && errno != EINTR) raise_runtime_error(RTE_DISK_WRITE, where);
}

bool DosFile::try_close() {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
}

int DosFile::lock_range(std::uint32_t offset, std::uint32_t length) {
    if (fd_ < 0) return DOS_INVALID_HANDLE;
    if (length == 0) return DOS_OK;
    if (set_lock(fd_, F_OFD_SETLK, range_lock_type_, offset, length) == 0) return DOS_OK;
    return locks_unsupported(errno) ? DOS_INVALID_FUNCTION : DOS_LOCK_VIOLATION;
}

int DosFile::unlock_range(std::uint32_t offset, std::uint32_t length) {
    if (fd_ < 0) return DOS_INVALID_HANDLE;
    if (length == 0) return DOS_OK;
    if (set_lock(fd_, F_OFD_SETLK, F_UNLCK, offset, length) == 0) return DOS_OK;
    return locks_unsupported(errno) ? DOS_INVALID_FUNCTION : DOS_LOCK_VIOLATION;
}

namespace {

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size)};
}

// Deletes the file unless an open holds it or, with `expected`, the name no
// longer stands for that file at that size.
int delete_file(std::string_view dos_name, const FileIdentity* expected) {
    if (dos_name.empty()) return DOS_FILE_NOT_FOUND;
    const std::string path = resolve_dos_name(dos_name);
    // Held under the gate so that no open slips in between test and unlink.
    // Only a regular file is opened for that (no open holds anything else).
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = regular ? ::open(path.c_str(), flags) : -1;
    if (fd < 0 && regular && access_refused(errno)) {
        flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        fd = ::open(path.c_str(), flags);
    }
    int result = DOS_OK;
    {
        const Gate gate(fd, lock_types(flags).gate);
        struct stat now {};
        if (fd >= 0 && gate.held() && (held_by_other(fd, OPEN_FOR_READ) || held_by_other(fd, OPEN_FOR_WRITE)))
            result = DOS_ACCESS_DENIED;
        else if (expected != nullptr && !regular)
            result = exists ? DOS_ACCESS_DENIED : DOS_FILE_NOT_FOUND;
        else if (expected != nullptr && (fd < 0 || fstat(fd, &now) != 0 || !(identity_of(now) == *expected)))
            result = DOS_ACCESS_DENIED;
        else if (unlink(path.c_str()) != 0)
            result = errno == EISDIR ? DOS_ACCESS_DENIED : dos_error_of(errno, path);
    }
    if (fd >= 0) ::close(fd);
    return result;
}

}  // namespace

int dos_delete(std::string_view dos_name) { return delete_file(dos_name, nullptr); }

int dos_delete_same(std::string_view dos_name, const FileIdentity& expected) {
    return delete_file(dos_name, &expected);
}

std::optional<FileIdentity> DosFile::identity() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return identity_of(st);
}

// --- Text files ---

int DosTextFile::open(std::string_view dos_name, std::uint8_t open_mode) {
    begin_ = end_ = 0;
    bytes_read_ = 0;
    eof_ = false;
    return file_.open(dos_name, open_mode);
}

bool DosTextFile::fill(std::source_location where) {
    if (eof_) return false;
    begin_ = 0;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
    // The first read of a large buffer takes a part of it: the first lines
    // are then at hand without waiting for (and faulting in) the rest.
    const std::size_t want = bytes_read_ == 0 ? std::min(buffer_size_, FIRST_READ_BYTES) : buffer_size_;
    end_ = file_.read_some(buffer_.get(), want, where);
    bytes_read_ += end_;
    if (end_ == 0) eof_ = true;
    return end_ > 0;
}

int DosTextFile::peek(std::source_location where) {
    if (!file_.is_open()) raise_runtime_error(RTE_FILE_NOT_OPEN, where);
    if (begin_ == end_ && !fill(where)) return -1;
    const auto c = static_cast<unsigned char>(buffer_[begin_]);
    if (c == 26) {  // Ctrl-Z ends the text
        eof_ = true;
        begin_ = end_;
        return -1;
    }
    return c;
}

std::string DosTextFile::read_line(std::size_t capacity, std::source_location where) {
    std::string line;
    read_line_into(line, capacity, where);
    return line;
}

void DosTextFile::read_line_into(std::string& line, std::size_t capacity, std::source_location where) {
    line.clear();
    static const ByteStops line_ends = plain_line_stops({});
    for (;;) {
        // peek fills an empty buffer and ends the file at Ctrl-Z.
        if ((begin_ == end_ || buffer_[begin_] == 26) && peek(where) < 0) return;
        const char* const buffer = buffer_.get();
        // Take the run of ordinary characters in the buffer in one step.
        const std::size_t stop = begin_ + run_before_stop(std::string_view(buffer + begin_, end_ - begin_), line_ends);
        if (line.size() < capacity) line.append(buffer + begin_, std::min(stop - begin_, capacity - line.size()));
        begin_ = stop;
        if (stop == end_) continue;
        if (buffer[stop] == 26) continue;  // peek ends the file
        const char ender = buffer[begin_++];
        if (ender == '\r' && (begin_ < end_ ? buffer[begin_] : peek(where)) == '\n') ++begin_;
        return;
    }
}

ByteStops DosTextFile::plain_line_stops(std::initializer_list<std::uint8_t> refused) {
    ByteStops stops;
    for (const std::uint8_t b : {CR, LF, std::uint8_t{26}}) stops.add(b);
    for (const std::uint8_t b : refused) stops.add(b);
    return stops;
}

bool DosTextFile::append_plain_line(std::string& out, const ByteStops& stops, std::size_t capacity) {
    if (begin_ == end_) return false;
    const char* const buffer = buffer_.get();
    const std::size_t stop = begin_ + run_before_stop(std::string_view(buffer + begin_, end_ - begin_), stops);
    // The line end must be in the buffer, and after a CR the byte that
    // tells whether an LF belongs to it.
    if (stop + 1 >= end_ || stop - begin_ > capacity) return false;
    const char ender = buffer[stop];
    if (ender != '\r' && ender != '\n') return false;
    out.append(buffer + begin_, stop - begin_);
    out.append("\r\n", 2);
    begin_ = stop + (ender == '\r' && buffer[stop + 1] == '\n' ? 2 : 1);
    return true;
}

void DosTextFile::close(std::source_location where) {
    begin_ = end_ = 0;
    eof_ = false;
    file_.close(where);
}

bool share_installed() {
    // An anonymous file in memory: a scratch file on disk costs a create
    // and a release of an inode (about 0.1 ms at every start); a system
    // without memfd_create falls back to one.
    int fd = memfd_create("tamix-share-test", MFD_CLOEXEC);
    std::FILE* scratch = nullptr;
    if (fd < 0) {
        scratch = std::tmpfile();
        if (scratch == nullptr) return false;
        fd = fileno(scratch);
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = SHARE_BASE;
    fl.l_len = 1;
    const bool supported = fcntl(fd, F_OFD_GETLK, &fl) == 0;
    if (scratch != nullptr)
        std::fclose(scratch);
    else
        ::close(fd);
    return supported;
}

}  // namespace tamix::platform
