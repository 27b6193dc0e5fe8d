// `huesift demo`: the demo's green-screen frame keyed with settings that suit it.
#pragma once

#include <string>

namespace huesift_app {

// Generates the demo frame, keys it with settings that suit it and writes the keyed image, its
// composite over a checkerboard and its matte into `dir`; prints their paths.
void run_demo(const std::string& dir, const std::string& module_path);

}  // namespace huesift_app
