// `huesift key` and `huesift demo`: key an image (a file, or the demo's own frame) and write
// the keyed image and whatever else was asked for, all or nothing.
#pragma once

#include <string>

#include "app/still_run.h"
#include "app/values.h"

namespace huesift_app {

struct KeyFiles {
    std::string input;  // "-" for standard input
    std::string output;
    std::string matte;      // "" when not asked for
    std::string composite;  // ""
    std::string report;     // ""
    std::string panel;      // ""
    Background background;
    std::string input_format;   // --input-format: how a stream (or any input) is read
    std::string output_format;  // --output-format: for images whose names choose no format
};

// Checks every output's place and format and makes the temporary files, then reads the input,
// keys it and writes every output; throws an AppError on any failure, having written nothing.
void run_key(const KeyFiles& files, KeySettings settings);

// Generates the demo frame, keys it with settings that suit it and writes the keyed image, its
// composite over a checkerboard and its matte into `dir`; prints their paths.
void run_demo(const std::string& dir, const std::string& module_path);

// The keyed image over the background: opaque colour, alpha 255. With `step` above 1, only
// every step-th pixel of every step-th row, each as in the whole composite (a viewer's
// reduced view: (width + step - 1) / step pixels across).
hostsim::RgbaImage composite_over(const hostsim::RgbaImage& keyed, const Background& background,
                                  int32_t step = 1);

}  // namespace huesift_app
