// Temporary directories and whole-file reads and writes for tests.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tamix::testing {

namespace fs = std::filesystem;

// A directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tamix-test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The directory as the door's code names directories: with a separator at the end.
    std::string dir() const { return path_.string() + "/"; }

private:
    fs::path path_;
};

inline void write_bytes(const fs::path& file, const void* data, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
inline void write_bytes(const fs::path& file, const std::string& text) { write_bytes(file, text.data(), text.size()); }
template <typename Image>
void write_image(const fs::path& file, const Image& image) {
    write_bytes(file, image.data(), Image::size);
}

inline std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// A record image as far as the file goes; the rest stays zero.
template <typename Image>
Image read_image(const fs::path& file) {
    Image image;
    const std::string bytes = read_bytes(file);
    std::copy_n(bytes.begin(), std::min(bytes.size(), Image::size), image.data());
    return image;
}

}  // namespace tamix::testing
