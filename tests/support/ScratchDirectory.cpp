/*
 * Makes a uniquely named directory, optionally enters it, and undoes both on destruction. The
 * members record how far the constructor got, so the destructor undoes just the steps that
 * succeeded.
 */
#include "ScratchDirectory.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace support {

ScratchDirectory::ScratchDirectory(const char* name, bool enter) {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error) temp = "/tmp";
    std::string pattern = (temp / (std::string(name) + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) return;
    path_ = path.data();
    if (enter) {
        char here[4096];
        // On failure path_ is already set, so the directory is still removed although ready_ stays
        // false.
        if (!getcwd(here, sizeof here) || chdir(path_.c_str()) != 0) return;
        previous_ = here;
    }
    ready_ = true;
}

ScratchDirectory::~ScratchDirectory() {
    if (path_.empty()) return;
    // Out of the directory before it goes; if the way back is gone, to the root.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0 && chdir("/") != 0) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace support
