// Names are mapped in three steps: the drive letter or the current directory
// gives a POSIX base; the components are split on either separator and "."
// and ".." applied lexically (DOS has no links, so ".." always means the
// parent of the name written); then every component that exists is matched
// to its directory entry without regard to case.
//
// Choices where DOS and POSIX differ:
// - A name starting with a separator but without a drive ("\RA", "/home/bbs")
//   starts at the file-system root, so that POSIX names keep their meaning.
// - "C:" alone and "C:name" are relative to the current directory when that
//   lies inside drive C's root (DOS_DRIVE_C, else "/"), else to that root.
// - ".." at a drive's root stays at that root, as on DOS.
// - When several entries differ only in case, the one spelled exactly as
//   asked wins, else the first in byte order (upper-case letters sort first).
// - dos_current_directory names the longest mapped root the directory lies
//   in; with no mapping around it, the POSIX path is reported.
#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <vector>

#include "platform/setting_text.h"

namespace tamix::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool entry_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string posix_current_directory() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
    return buffer;
}

// Splits on both separators into `parts`, applying "." and ".." lexically;
// ".." never climbs above the first `floor` parts.
void append_components(std::vector<std::string>& parts, std::string_view text, std::size_t floor = 0) {
    while (!text.empty()) {
        std::size_t n = 0;
        while (n < text.size() && !is_separator(text[n])) ++n;
        const std::string_view part = text.substr(0, n);
        if (part == "..") {
            if (parts.size() > floor) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        text.remove_prefix(n < text.size() ? n + 1 : n);
    }
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    if (count == 0) return "/";
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path += '/';
        path += parts[i];
    }
    return path;
}

// An absolute, normalised POSIX path for a base given by the environment.
std::string normalise(std::string_view posix) {
    std::vector<std::string> parts;
    if (posix.empty() || !is_separator(posix.front())) append_components(parts, posix_current_directory());
    append_components(parts, posix);
    return join(parts, parts.size());
}

std::optional<std::string> drive_mapping(char drive) {
    const char name[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return normalise(value);
}

std::string drive_root(char drive) { return drive_mapping(drive).value_or("/"); }

// True when `path` is `root` or lies below it, compared by whole components.
bool lies_inside(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path.front() == '/';
    if (path.substr(0, root.size()) != root) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

// The entry of `directory` that matches `name` without regard to case;
// `as_written_missing` when the name as written is known not to be there.
std::optional<std::string> find_entry(const std::string& directory, std::string_view name, bool as_written_missing) {
    // Two looks spare most listings: the name as written wins when it is
    // there, and its all upper-case form (the usual one for BBS files) is
    // the first of its case variants in byte order.
    const std::string prefix = directory == "/" ? directory : directory + '/';
    if (!as_written_missing && entry_exists(prefix + std::string(name))) return std::string(name);
    std::string upper(name);
    for (char& c : upper) c = ascii_upper(c);
    if (upper != name && entry_exists(prefix + upper)) return upper;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == ".." || !equals_ignoring_case(candidate, name)) continue;
        if (candidate == name) {
            best = candidate;
            break;
        }
        if (!best || candidate < *best) best = candidate;
    }
    closedir(dir);
    return best;
}

// "C:\BBS\NODE1" when the path lies inside a mapped drive, else the path.
std::string present(const std::string& posix) {
    std::size_t best_length = 0;
    char best_drive = 0;
    std::string best_rest;
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
        const std::optional<std::string> root = drive_mapping(drive);
        if (!root) continue;
        std::string roots[2] = {*root, {}};
        char real[PATH_MAX];
        if (realpath(root->c_str(), real) != nullptr && *root != real) roots[1] = real;
        for (const std::string& r : roots) {
            if (r.empty() || !lies_inside(posix, r) || (best_drive != 0 && r.size() <= best_length)) continue;
            best_length = r.size();
            best_drive = drive;
            best_rest = r == "/" ? posix.substr(1) : posix.substr(std::min(posix.size(), r.size() + 1));
        }
    }
    if (best_drive == 0) return posix;
    std::string dos{best_drive, ':', '\\'};
    for (const char c : best_rest) dos += c == '/' ? '\\' : c;
    return dos;
}

}  // namespace

std::string resolve_dos_name(std::string_view dos_name) {
    std::string_view rest = dos_name;
    std::vector<std::string> parts;
    std::size_t floor = 0;
    if (rest.size() >= 2 && ascii_alpha(rest[0]) && rest[1] == ':') {
        // As on DOS, ".." at a drive's root stays there: a name with a drive
        // letter never leaves the directory the drive is mapped to.
        const std::string root = drive_root(ascii_upper(rest[0]));
        append_components(parts, root);
        floor = parts.size();
        rest.remove_prefix(2);
        if (rest.empty() || !is_separator(rest.front())) {
            const std::string current = posix_current_directory();
            if (lies_inside(current, root)) {
                parts.clear();
                append_components(parts, current);
            }
        }
    } else if (rest.empty() || !is_separator(rest.front())) {
        append_components(parts, posix_current_directory());
    }
    append_components(parts, rest, floor);

    // Most names exist exactly as written: one lstat answers them. Else find
    // the longest prefix that exists as written, and match from there.
    std::size_t known = parts.size();
    while (known > 0 && !entry_exists(join(parts, known))) --known;
    if (known == parts.size()) return join(parts, known);
    std::string path = join(parts, known);
    for (std::size_t i = known; i < parts.size(); ++i) {
        // The first component not there as written was just looked for.
        const std::optional<std::string> entry = find_entry(path, parts[i], i == known);
        if (path != "/") path += '/';
        if (!entry) {
            // Not there: the rest keeps the case it was given.
            for (std::size_t j = i; j < parts.size(); ++j) {
                if (j > i) path += '/';
                path += parts[j];
            }
            return path;
        }
        path += *entry;
    }
    return path;
}

std::string dos_current_directory() { return present(posix_current_directory()); }

bool dos_change_directory(std::string_view dos_name) {
    if (dos_name.empty()) return false;
    return chdir(resolve_dos_name(dos_name).c_str()) == 0;
}

std::string dos_full_path(std::string_view dos_name) { return present(resolve_dos_name(dos_name)); }

std::string dos_program_path() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return present(std::string(buffer, static_cast<std::size_t>(n)));
}

bool dos_entry_exists(std::string_view dos_name) {
    if (dos_name.empty()) return false;
    return entry_exists(resolve_dos_name(dos_name));
}

std::optional<std::string> dos_find_regular_file(std::string_view dos_directory, std::string_view name) {
    const std::string directory = resolve_dos_name(dos_directory);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (!equals_ignoring_case(candidate, name) || (best && candidate != name && candidate > *best)) continue;
        struct stat st {};
        const std::string path = (directory == "/" ? directory : directory + '/') + std::string(candidate);
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        best = candidate;
        if (candidate == name) break;
    }
    closedir(dir);
    return best;
}

bool dos_directory_writable(std::string_view dos_name) {
    if (dos_name.empty()) return false;
    const std::string path = resolve_dos_name(dos_name);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> get_environment(std::string_view name) {
    const std::string key(name);
    const char* value = getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string command_interpreter() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/bin/sh";
}

bool dos_make_directory(std::string_view dos_name) {
    const std::string path = resolve_dos_name(dos_name);
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tamix::platform
