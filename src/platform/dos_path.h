// DOS names on a POSIX file system: drive letters, "\" separators and names
// matched without regard to case, as a BBS's files expect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamix::platform {

// The POSIX path a DOS-style name stands for. "\" and "/" both separate,
// doubled separators are harmless, "X:" maps through DOS_DRIVE_X (else "/"),
// a relative name is relative to the current directory. Every existing
// component is matched without regard to case (the exact-case entry wins,
// else the first in byte order); components that do not exist keep the case
// given, so a new file gets the case it is created with.
std::string resolve_dos_name(std::string_view dos_name);

// The current drive and directory as DOS reports it: "C:\BBS\NODE1" inside a
// mapped drive, else the POSIX path. No trailing separator except at a root.
std::string dos_current_directory();

// Change the current directory (drive letter included); false on failure.
bool dos_change_directory(std::string_view dos_name);

// The full path of a name, in the style of dos_current_directory.
std::string dos_full_path(std::string_view dos_name);

// The running program's own path, in the style of dos_current_directory.
std::string dos_program_path();

// True when a directory entry of that name exists (any kind of entry).
bool dos_entry_exists(std::string_view dos_name);

// The name of the regular file in a directory ("" the current one) that
// matches `name` without regard to case: the entry spelled exactly so wins,
// else the first in byte order. Directories, FIFOs and devices of that name
// are passed over; a link counts as what it leads to. nullopt when there is
// none or the directory cannot be read.
std::optional<std::string> dos_find_regular_file(std::string_view dos_directory, std::string_view name);

// True when this process may create and delete entries in the directory
// (write and search permission, on a file system mounted writable).
bool dos_directory_writable(std::string_view dos_name);

// Create a directory (and missing parents); true when it exists afterwards.
bool dos_make_directory(std::string_view dos_name);

// Delete a file; returns the DOS error code (0 on success, 2, 3 or 5). A
// file another DosFile holds open is not deleted (5), as under DOS file
// sharing; this lives with the sharing rules in dos_file.cpp.
int dos_delete(std::string_view dos_name);

// An environment variable as the process has it; nullopt when unset.
std::optional<std::string> get_environment(std::string_view name);

// COMSPEC, or $SHELL, or /bin/sh when neither is set.
std::string command_interpreter();

}  // namespace tamix::platform
