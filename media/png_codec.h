// PNG files in and out of memory, for the program's own PNG outputs and inputs: 8 or 16 bits,
// grey, grey with alpha, RGB or RGBA, never interlaced.
//
// Encoding: the rows are filtered in bands of whole rows on threads. At level 1 each band is
// also deflated on its thread by ISA-L, and the bands are joined into one zlib stream, as pigz
// joins its blocks: each band ends on a byte boundary with an empty stored block, the last one
// with the final block, and each starts with the band before's last 32 KiB as its dictionary,
// so the split costs almost nothing in size. At the other levels libdeflate deflates the whole
// frame on one thread (it cannot end a stream part way, so it cannot take bands). The bands are
// set by the image alone, so the file is the same bytes for any thread count.
//
// Decoding: every chunk's CRC is checked, the image data inflate (ISA-L) to exactly what IHDR
// implies, and anything else is refused with a one-line PngError: a truncated or malformed
// file, data after IEND, a layout this codec does not take (palette, fewer than 8 bits,
// interlaced, tRNS), or an image larger than the limits.
//
// Thread safety: both functions are pure functions of their arguments; any number of threads
// may call them at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace media {

// The levels encode_png takes: 0 stores the rows uncompressed, 1 is the fastest compression and
// 9 the smallest files, as zlib numbers them. 1 is ISA-L's level 3 on every thread given; 0 and
// 2 to 9 are libdeflate's levels 0, 2, 3, 4, 5, 6, 8, 10 and 12, on one thread.
constexpr int PNG_LEVEL_STORED = 0;
constexpr int PNG_LEVEL_FASTEST = 1;
constexpr int PNG_LEVEL_SMALLEST = 9;

// A band is about this much filtered data; the last one takes the rows left over.
constexpr size_t PNG_BAND_BYTES = size_t(1) << 19;

// Every row with one filter, or ADAPTIVE: each row with the filter whose bytes have the least
// sum of magnitudes, as libpng chooses.
enum class PngFilter : uint8_t { NONE, SUB, UP, AVERAGE, PAETH, ADAPTIVE };

// The colour chunks: what a file says of its colour, or what to write. Each field is one chunk,
// written when set and filled in when read. The colour-management work to come adds iCCP and
// cICP here.
struct PngColour {
    bool srgb = false;        // sRGB
    uint8_t srgb_intent = 0;  // 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute
    uint32_t gamma = 0;       // gAMA: the file gamma times 100000; 0 when absent
    bool has_chromaticities = false;
    // cHRM, times 100000: white x, y, red x, y, green x, y, blue x, y.
    std::array<uint32_t, 8> chromaticities{};
    friend bool operator==(const PngColour&, const PngColour&) = default;
};

// sRGB with the gAMA and cHRM that stand for it in readers that know only those.
PngColour png_srgb_colour();

struct PngLayout {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 4;   // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bit_depth = 8;  // 8 or 16
    friend bool operator==(const PngLayout&, const PngLayout&) = default;
};

// The samples to encode, borrowed: channels interleaved, rows packed, top row first; 8-bit ones
// in `samples8`, 16-bit ones in `samples16` in the machine's byte order.
struct PngPixels {
    PngLayout layout;
    std::span<const uint8_t> samples8;
    std::span<const uint16_t> samples16;
};

struct PngEncoding {
    int level = PNG_LEVEL_FASTEST;  // PNG_LEVEL_STORED .. PNG_LEVEL_SMALLEST
    PngFilter filter = PngFilter::SUB;
    int threads = 1;  // at most this many, one band each at a time; the bytes never depend on it
    PngColour colour;
};

// A decoded image: the samples in the layout of PngPixels, owned.
struct PngImage {
    PngLayout layout;
    std::vector<uint8_t> samples8;
    std::vector<uint16_t> samples16;
    PngColour colour;
};

struct PngLimits {
    int64_t max_pixels = int64_t(1) << 28;
};

class PngError : public std::runtime_error {
  public:
    explicit PngError(const std::string& what) : std::runtime_error(what) {}
};

// The PNG file of `pixels`. Throws PngError for a layout, sample count or level it cannot take.
std::vector<uint8_t> encode_png(const PngPixels& pixels, const PngEncoding& encoding);

// The image in a PNG file. Throws PngError naming the problem.
PngImage decode_png(std::span<const uint8_t> file, const PngLimits& limits = {});

}  // namespace media
