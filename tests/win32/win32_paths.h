// Where the tests find the Windows build's files: HUESIFT_WIN32_BIN_DIR from the environment
// when set, else the build directory that make win32 uses.
#pragma once

#include <cstdlib>
#include <string>

namespace win32_paths {

inline std::string bin_dir() {
    if (const char* dir = std::getenv("HUESIFT_WIN32_BIN_DIR"); dir != nullptr && *dir != 0) {
        return dir;
    }
    return HUESIFT_WIN32_BIN_DIR;
}

inline std::string module_path() {
    return bin_dir() + "/Huesift.kqx";
}

}  // namespace win32_paths
