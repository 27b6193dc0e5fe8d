// The PNG decoder on any bytes. A refusal must be a PngError of one line; anything the decoder
// takes must encode again and decode to the same image. The first byte chooses how the rest is
// read, so that the fuzzer gets past the checks that guard each stage:
//   0: the bytes as a file;
//   1: the bytes as a file, every chunk's CRC made right first (so mutations reach the header,
//      the chunk order and the compressed data);
//   2: a file made of them: a small IHDR from the first bytes, and the rest as the filtered
//      rows, compressed whole (so mutations reach the row filters); it must decode exactly
//      when every row's filter type is one of the five.
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/png_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Small enough that no input costs the fuzzer much memory or time.
constexpr int64_t FUZZ_MAX_PIXELS = int64_t(1) << 16;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "png fuzzer: %s\n", what.c_str());
    std::abort();
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void append_chunk(Bytes& file, const char* type, const Bytes& data) {
    const size_t at = file.size();
    file.resize(at + 12 + data.size());
    put_be32(&file[at], uint32_t(data.size()));
    std::memcpy(&file[at + 4], type, 4);
    if (!data.empty()) std::memcpy(&file[at + 8], data.data(), data.size());
    put_be32(&file[at + 8 + data.size()], libdeflate_crc32(0, &file[at + 4], 4 + data.size()));
}

// Every whole chunk after the signature given its right CRC.
Bytes with_crcs_made_right(Bytes file) {
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        if (length > file.size() - at - 12) break;
        put_be32(&file[at + 8 + length], libdeflate_crc32(0, &file[at + 4], 4 + size_t(length)));
        at += 12 + size_t(length);
    }
    return file;
}

struct MadeFile {
    Bytes file;
    bool filters_known = true;  // every row's filter type is 0 to 4
};

// A file of 1..16 x 1..16 pixels of any layout the codec takes, its rows the given bytes.
MadeFile made_file(const uint8_t* data, size_t size) {
    MadeFile made;
    if (size < 3) return made;
    const uint32_t width = 1 + (data[0] & 15);
    const uint32_t height = 1 + (data[1] >> 4);
    const uint8_t types[] = {0, 4, 2, 6};
    const uint8_t type = types[data[2] & 3];
    const int channels = 1 + (data[2] & 3);
    const uint8_t depth = (data[2] & 4) ? 16 : 8;
    const size_t row = size_t(width) * channels * (depth / 8) + 1;
    Bytes rows(row * height, 0);
    std::memcpy(rows.data(), data + 3, std::min(rows.size(), size - 3));
    for (uint32_t y = 0; y < height; ++y) made.filters_known &= rows[y * row] < 5;

    Bytes header(13, 0);
    put_be32(&header[0], width);
    put_be32(&header[4], height);
    header[8] = depth;
    header[9] = type;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes stream(libdeflate_zlib_compress_bound(compressor, rows.size()));
    stream.resize(libdeflate_zlib_compress(compressor, rows.data(), rows.size(), stream.data(),
                                           stream.size()));
    libdeflate_free_compressor(compressor);
    made.file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    append_chunk(made.file, "IHDR", header);
    append_chunk(made.file, "IDAT", stream);
    append_chunk(made.file, "IEND", {});
    return made;
}

// What the decoder took must come back the same through the encoder, at a level and filter the
// input chooses, on one thread and on three.
void check_round_trip(const media::PngImage& image, uint8_t choice) {
    media::PngPixels pixels{image.layout, image.samples8, image.samples16};
    media::PngEncoding encoding;
    encoding.level = choice % 10;
    encoding.filter = media::PngFilter(choice / 10 % 6);
    encoding.colour = image.colour;
    try {
        encoding.threads = 1;
        const Bytes one = media::encode_png(pixels, encoding);
        encoding.threads = 3;
        if (media::encode_png(pixels, encoding) != one) broken("the bytes depend on the threads");
        const media::PngImage again = media::decode_png(one);
        if (again.layout != image.layout || again.samples8 != image.samples8 ||
            again.samples16 != image.samples16 || again.colour != image.colour)
            broken("an image does not come back the same through the encoder");
    } catch (const media::PngError& e) {
        broken(std::string("a decoded image does not encode again: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t choice = data[1];
    Bytes file(data + 2, data + size);
    bool must_decode = false;
    if (mode == 1) file = with_crcs_made_right(std::move(file));
    if (mode == 2) {
        MadeFile made = made_file(file.data(), file.size());
        if (made.file.empty()) return 0;
        must_decode = made.filters_known;
        file = std::move(made.file);
    }
    media::PngLimits limits;
    limits.max_pixels = FUZZ_MAX_PIXELS;
    media::PngImage image;
    try {
        image = media::decode_png(file, limits);
    } catch (const media::PngError& e) {
        const std::string what = e.what();
        if (what.empty() || what.find('\n') != std::string::npos)
            broken("a refusal that is not one line: '" + what + "'");
        if (must_decode) broken("a well-formed file refused: " + what);
        return 0;
    }
    check_round_trip(image, choice);
    return 0;
}
