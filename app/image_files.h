// Image files in and out: any format and depth OpenImageIO reads comes in at its own
// precision (frame_source.h makes the host's 8-bit layer of it); an output is encoded in
// memory first, so that its bytes reach the disk or the stream through the program's own
// checked writes (output_files.h), whatever the format's writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/image.h"
#include "media/picture.h"

namespace huesift_app {

// Images are the host's own: 8-bit alpha, red, green, blue, rows packed, top row first.
using ArgbImage = hostsim::RgbaImage;

// Refuses a layer the host cannot take: the module's rectangles are 16-bit, and the pixel cap
// keeps a run within ordinary memory.  For images and video frames alike.
void check_layer_size(const std::string& role, const std::string& path, int64_t width,
                      int64_t height);

// Throws a bad-argument AppError unless OpenImageIO has a reader (or a writer) for the format
// name given with `option`.
void check_reader_format(const std::string& option, const std::string& format);
void check_writer_format(const std::string& option, const std::string& format);

// Pixel layouts an output file can be written from.
enum class OutputKind {
    ARGB,  // keyed image: colour plus alpha
    GREY,  // matte: the alpha as one grey channel
    RGB,   // composite: opaque colour
};

// The OpenImageIO format an output is written in: the one its name's extension chooses, else
// `named` (--output-format). Throws AppError when neither gives a format, or the format
// cannot hold the layout `kind` (checked before the work, so a run does not fail at its end).
std::string output_format(const std::string& path, const std::string& role, OutputKind kind,
                          const std::string& named = "");

// How PNG files are compressed unless a run asks otherwise: level 1 (media/png_codec.h: ISA-L
// on every core) with the SUB filter alone, the fastest for files a few percent larger than
// the higher levels' (make bench-png measures it).
constexpr int PNG_COMPRESSION_DEFAULT = 1;
constexpr int PNG_FILTER_DEFAULT = 0x10;  // libpng's PNG_FILTER_SUB, as png:filter numbers it

// The bytes of `image` in the layout `kind` as a file of `format`, its colour (not a matte's
// grey) said to hold `space` where the format can say it (app/colour.h's output_colour; ""
// nothing). Throws AppError naming `role` and `path` when the writer fails or produces nothing.
std::vector<uint8_t> encode_image(const ArgbImage& image, OutputKind kind,
                                  const std::string& format, const std::string& role,
                                  const std::string& path, const std::string& space = "");

// Whether `path` is a regular image file whose samples are deeper than 8 bits (16-bit, half,
// float). False for anything that cannot be opened: reading it says why.
bool holds_deep_samples(const std::string& path);

// Reads an image at its own precision: 8-bit samples stay uint8, deeper integers become uint16,
// half stays half, float and double become float; colour as stored (float values beyond 0..1
// kept), alpha as stored (none: opaque), premultiplied or not as the file says. `path` "-" is
// standard input. The picture's colour_space is the space the file states (an OpenEXR header's
// EXR_COLOUR_ATTRIBUTE, else the space its chromaticities name, else oiio:ColorSpace as the
// format's reader names it: "sRGB", "Gamma2.2", "Linear"), "" when it says nothing. Only
// a regular file is handed to the image library to probe: a directory, a
// device or a socket is refused at once, and a FIFO or standard input is read as a stream only
// when `format` names its format (it is then read whole, then decoded). A non-empty `format`
// also chooses the reader of a regular file. Throws AppError naming `role` and the path.
media::Picture read_picture_file(const std::string& path, const std::string& role,
                                 const std::string& format = "");

// The sample types a format's files hold, as the program writes them, widest first.
std::vector<media::SampleType> format_sample_types(const std::string& format);
// Whether a format fixes its alpha convention: +1 premultiplied (OpenEXR), -1 straight (PNG,
// and every format but TIFF, whose files say which), 0 either.
int format_alpha_convention(const std::string& format);

// The bytes of an RGBA picture as a file of `format` at the picture's sample type, its alpha
// stored straight or premultiplied as the picture is. `compression` is the level for PNG
// (0..9, as media/png_codec.h maps them) and `png_filter` its row filters as libpng numbers
// them (0: chosen row by row); negative: the writer's defaults. Throws AppError naming `role`
// and `path`.
std::vector<uint8_t> encode_picture(const media::Picture& picture, const std::string& format,
                                    int compression, int png_filter, const std::string& role,
                                    const std::string& path);
// The bytes of one grey channel, `width` x `height` samples of `type` (uint8_t, uint16_t for
// UINT16 and HALF, float), as a file of `format`, with `compression` and `png_filter` as for
// encode_picture. Throws AppError naming `role` and `path`.
std::vector<uint8_t> encode_grey(int32_t width, int32_t height, media::SampleType type,
                                 const void* samples, const std::string& format, int compression,
                                 int png_filter, const std::string& role, const std::string& path);

}  // namespace huesift_app
