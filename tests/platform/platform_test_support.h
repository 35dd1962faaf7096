// Helpers for the platform tests: a scratch directory that is removed
// afterwards, environment variables restored after a test, small file I/O.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tamix::test {

// Makes its directory when constructed and removes it with everything in it when destroyed. It
// cannot be copied, as two owners would remove the same tree.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tamix-platform-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in place, so pattern has to be a writable
        // string and holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolves symbolic links, so the path equals what a program reports as its current
        // directory.
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~ScratchDirectory() {
        // With an error code remove_all reports failures here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Saves the named variables (and the current directory) and puts them back.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::initializer_list<const char*> names) : directory_(std::filesystem::current_path()) {
        for (const char* name : names) {
            const char* value = getenv(name);
            // Copies the value, since a later setenv may invalidate getenv's pointer. An empty
            // optional records that the variable was not set, so the destructor unsets it rather
            // than leaving it empty.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::current_path(directory_, ignored);
    }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    std::filesystem::path directory_;
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    // Creates missing parent directories, so a test can write to a nested path directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tamix::test
