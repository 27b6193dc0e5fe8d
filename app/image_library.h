// The image formats that need OpenImageIO, in a library of their own (libhuesift_images.so,
// image_files.cpp and image_encode.cpp) that the program loads the first time a run needs one.
// OpenImageIO brings some 260 libraries, whose loading and binding cost about 0.15 s at every
// start: --version, --help and a PNG still (PNG files are read and written by the program itself,
// image_formats.cpp) need none of it.
//
// The library takes from the program what the program keeps once (the PNG codec, the pictures,
// the application layer's helpers): the program exports those symbols (image_library.list) and
// the library binds its own definitions first (-Bsymbolic), so that the program's functions of
// image_files.h, which call into it, are never taken for the library's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "finish/finish.h"

namespace huesift_app {

// The library's functions of image_files.h and colour_config.h, and the finishing stages
// (finish/finish.h), which run on OpenImageIO's pool.
struct ImageLibrary {
    void (*check_reader_format)(const std::string& option, const std::string& format);
    void (*check_writer_format)(const std::string& option, const std::string& format);
    std::string (*output_format)(const std::string& path, const std::string& role, OutputKind kind,
                                 const std::string& named);
    std::vector<uint8_t> (*encode_image)(const ArgbImage& image, OutputKind kind,
                                         const std::string& format, const std::string& role,
                                         const std::string& path, const std::string& space);
    bool (*holds_deep_samples)(const std::string& path);
    media::Picture (*read_picture_file)(const std::string& path, const std::string& role,
                                        const std::string& format);
    std::vector<uint8_t> (*encode_picture)(const media::Picture& picture, const std::string& format,
                                           int compression, int png_filter, const std::string& role,
                                           const std::string& path);
    // How many frames are read and written at once from now on, on how many cores of the
    // run's (set_frames_at_once).
    void (*set_frames_at_once)(int frames, int cores);
    // colour_config.h's.
    void (*load_colour_config)();
    bool (*config_has_space)(const std::string& name);
    std::vector<std::string> (*config_space_names)();
    media::HostLayer (*config_key_layer)(const media::Picture& picture,
                                         const std::string& key_space, const std::string& what);
    media::Picture (*config_converted_picture)(const media::Picture& picture,
                                               const std::string& space, const std::string& what);
    std::vector<uint8_t> (*encode_grey)(int32_t width, int32_t height, media::SampleType type,
                                        const void* samples, const std::string& format,
                                        int compression, int png_filter, const std::string& role,
                                        const std::string& path);
    void (*apply_finishing)(const huesift_finish::FinishSettings& settings, double time,
                            media::Picture& colour, std::vector<float>& alpha, int threads);
    void (*apply_despill)(const huesift_finish::DespillSettings& despill, media::Picture& colour,
                          int threads);
};

// The library's file, found as the program's other libraries are (its RUNPATH: beside it in
// the build, lib/huesift installed), and the function in it that gives its table.
constexpr const char* IMAGE_LIBRARY_FILE = "libhuesift_images.so";
constexpr const char* IMAGE_LIBRARY_ENTRY = "huesift_image_library";
extern "C" {
using ImageLibraryEntry = const ImageLibrary* (*)();
}

// The library, loaded on the first call (from any thread). Throws AppError naming the file and
// why when it cannot be loaded.
const ImageLibrary& image_library();

// Frames read and written at once on as many threads (a shot's; 1 for a still): with more than
// one, a format's codec works on the frame's own thread and not on a pool of its own, so that
// the frames' threads are the run's only ones (OpenEXR's pool would take the same cores again,
// and hold each frame's work the longer); with one, its pools take the run's cores (-j) and no
// more. Told to the library whenever it is loaded.
void set_frames_at_once(int frames);

// The samples of `image` in the layout `kind` (ARGB: red, green, blue, alpha; RGB; GREY: the
// alpha alone), 8 bits, interleaved: what every format's writer is given.
std::vector<uint8_t> output_samples(const ArgbImage& image, OutputKind kind);

// A PNG file of 8- or 16-bit samples, its compression and filters as OpenImageIO's
// png:compressionLevel and png:filter would ask them of libpng (libpng's filter flags: one of
// them is that filter; several or none, its choice row by row), its colour chunks saying it
// holds `space` where PNG can (colour.h's output_colour; "" nothing). Throws AppError naming
// `role` and `path`.
std::vector<uint8_t> encode_png_file(int32_t width, int32_t height, int channels, int bits,
                                     const void* samples, int level, int libpng_filter,
                                     const std::string& role, const std::string& path,
                                     const std::string& space);

}  // namespace huesift_app
