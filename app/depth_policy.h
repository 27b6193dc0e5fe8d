// How image outputs store a keyed frame: the samples' type (--depth, else the input's, within
// what the format holds, a narrowing said once) and the alpha's form (--premultiply,
// --straight, else the format's convention); and a PNG's compression unless a run names one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "media/picture.h"

namespace huesift_app {

// A PNG output's level and row filter unless --compression says otherwise: level 1 (ISA-L on
// every core, media/png_codec.h) with the SUB filter, the fastest encode, for files still
// smaller than FFmpeg's (make bench-png). A level given with --compression gets adaptive
// filters, chosen row by row, for the smallest files at that level.
constexpr int SHOT_PNG_COMPRESSION_DEFAULT = PNG_COMPRESSION_DEFAULT;
constexpr int SHOT_PNG_FILTER_DEFAULT = PNG_FILTER_DEFAULT;

// How a run's image outputs are stored, and the one line that says what is narrowed.
struct ImageForm {
    media::PictureFormat format;
    std::string note;  // "" when nothing is lost
};

// The form for `format` of an input of `input_type`: `depth` "8", "16", "half", "float" or ""
// (the input's), `alpha` +1 premultiplied, -1 straight, 0 the format's convention. Throws a
// bad-argument AppError for a depth or an alpha the format cannot store.
ImageForm image_form(const std::string& depth, int alpha, const std::string& format,
                     media::SampleType input_type);

// The bytes of the keyed frame as a file of `format`: the colour of `colour` with the alpha of
// the host layer `keyed`, or the finishing's `finished` alpha when there is one, stored in
// `form`. `compression` is a PNG's zlib level, -1 for the program's default. Throws AppError
// naming `role` and `path`.
std::vector<uint8_t> encode_keyed(const media::Picture& colour, std::span<const uint8_t> keyed,
                                  const ImageForm& form, const std::string& format, int compression,
                                  const std::string& role, const std::string& path,
                                  std::span<const float> finished = {});

// A matte pass: the alpha as one grey channel of the widest type `format` holds no wider than
// `type` (8 bits from the module's `keyed` layer, or the finishing's `finished` alpha when
// there is one). Throws AppError naming `role` and `path`.
std::vector<uint8_t> encode_matte(const hostsim::RgbaImage& keyed, std::span<const float> finished,
                                  media::SampleType type, const std::string& format,
                                  int compression, const std::string& role,
                                  const std::string& path);

// A still keyed at more than 8 bits, as a shot's frame is stored: `input` is the picture as
// read, whose 8-bit form the host keyed into `keyed` (alpha, red, green, blue). The colour keeps
// the input's samples, the module's alpha is converted to them, and a narrowing that `format`
// forces is stated once on stderr.
std::vector<uint8_t> encode_keyed_still(const media::Picture& input,
                                        const std::vector<uint8_t>& keyed,
                                        const std::string& format, const std::string& path,
                                        std::span<const float> finished = {});

}  // namespace huesift_app
