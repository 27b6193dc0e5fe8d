// What the module declares, as the host reads it: `huesift info`'s text and `--version`'s.
#pragma once

#include <cstdint>
#include <string>

namespace huesift_app {

// The property list of every language, the about text and the nine parameters as the host
// received them, all in the host language `language`, as UTF-8.
std::string info_text(const std::string& module_path, uint16_t language);

// "huesift VERSION" and the module's name and version, as the host reads them from its property
// list. A module that cannot be loaded is named on its line; the program's version stands.
std::string version_text(const std::string& program_version, const std::string& module_path);

}  // namespace huesift_app
