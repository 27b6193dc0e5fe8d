// Image files in and out: any format and depth OpenImageIO reads comes in as 8-bit straight
// alpha; every output goes to a temporary file beside its target and is renamed into place only
// once all outputs of a run are complete, so a failure never leaves a half-written or clobbered
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/image.h"

namespace huesift_cli {

// Images are the host's own: 8-bit alpha, red, green, blue, rows packed, top row first.
using ArgbImage = hostsim::RgbaImage;

// Reads any image file as 8-bit straight alpha. An image without alpha comes in opaque;
// premultiplied data are unpremultiplied. Throws CliError naming `role` and the path.
ArgbImage read_image_file(const std::string& path, const std::string& role);

// Pixel layouts an output file can be written from.
enum class OutputKind {
    ARGB,  // keyed image: colour plus alpha
    GREY,  // matte: the alpha as one grey channel
    RGB,   // composite: opaque colour
};

// Throws CliError unless `path` names a format that can hold the layout `kind` (checked
// before the work, so a run does not fail only at its end).
void check_output_format(const std::string& path, const std::string& role, OutputKind kind);

// Outputs staged as temporary files beside their targets; commit() renames them all into
// place, and whatever was not committed is removed when the set goes away.
class StagedOutputs {
  public:
    StagedOutputs() = default;
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;
    ~StagedOutputs();

    // Writes `image` in the layout `kind` into a temporary file for `path`, in the format its
    // extension names. Throws CliError naming `role` and the path.
    void stage_image(const std::string& path, const std::string& role, const ArgbImage& image,
                     OutputKind kind);
    // Stages a text file (the run's report).
    void stage_text(const std::string& path, const std::string& role, const std::string& text);
    // Renames every staged file into place. Throws CliError when one cannot be.
    void commit();

  private:
    struct Staged {
        std::string temp_path;
        std::string path;
        std::string role;
    };
    std::string make_temp(const std::string& path, const std::string& role);
    void finish_temp(const std::string& temp_path, const std::string& path,
                     const std::string& role);
    std::vector<Staged> staged_;
};

// Refuses output paths that name the input or one another (by file identity where they exist,
// by their resolved path where they do not). Each entry: role, path.
void check_distinct_paths(const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& outputs);

}  // namespace huesift_cli
