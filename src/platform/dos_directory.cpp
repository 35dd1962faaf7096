/*
 * Creates a directory together with its missing parents.
 */
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/dos_path.h"

namespace tamix::platform {

bool dos_make_directory(std::string_view dos_name) {
    const std::string path = resolve_dos_name(dos_name);
    // Starting at 1 skips a leading slash: /a/b tries /a, then /a/b.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string prefix = path.substr(0, i);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST also covers a plain file, so the final entry is checked.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tamix::platform
