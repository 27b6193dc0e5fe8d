// `huesift info`: what the host reads from the module and what the module tells the host.
#pragma once

#include <cstdint>
#include <string>

namespace huesift_app {

// The property list of every language, the about text and the nine parameters as the host
// received them, all in the host language `language`, as UTF-8.
std::string info_text(const std::string& module_path, uint16_t language);

}  // namespace huesift_app
