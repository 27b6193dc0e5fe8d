// The PNG codec against the reference readers and writers: every layout and depth it writes
// reads back to exactly the samples through OpenImageIO, libpng and its own decoder, at odd
// sizes, one row or one column, and across several bands; the bytes are the same for any
// thread count; the colour chunks read back; and the decoder reads what libpng writes and
// refuses a broken file with one line. Forged files are made here with zlib's crc32 and
// compress, independently of the codec's own ISA-L and libdeflate.
#include "media/png_codec.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/case_names.h"

namespace {

using media::PngColour;
using media::PngEncoding;
using media::PngError;
using media::PngFilter;
using media::PngImage;
using media::PngLayout;
using media::PngPixels;
using test_support::operator<<;

using Bytes = std::vector<uint8_t>;

// Samples of one layout: gradients with noise, and runs at both ends of the range, so that
// every filter meets every difference and the compressor finds matches.
struct Samples {
    PngLayout layout;
    // Filled when the bit depth is 8, while samples16 stays empty, and the other way round at
    // depth 16. same_samples compares both vectors, so a reader that fills the wrong one fails.
    Bytes samples8;
    std::vector<uint16_t> samples16;

    PngPixels pixels() const { return {layout, samples8, samples16}; }
};

// The result depends on the layout and seed alone, so a failing case can be repeated. Samples are
// interleaved: `i` runs over the channels of a pixel, then along the row, then down the rows.
Samples make_samples(PngLayout layout, uint32_t seed = 1) {
    Samples s;
    s.layout = layout;
    // The cast comes first so that the whole product is worked out in size_t rather than in 32-bit
    // int.
    const size_t count = size_t(layout.width) * layout.height * layout.channels;
    const uint32_t top = layout.bit_depth == 8 ? 255 : 65535;
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        // The generator steps once per sample, even where its value goes unused, so the noise at
        // an index does not depend on which branch earlier samples took. Its high bits are the
        // ones used below, because the low bits of a generator modulo a power of two repeat after
        // short periods.
        state = state * 1664525u + 1013904223u;
        const size_t pixel = i / layout.channels;
        const size_t x = pixel % layout.width;
        const size_t y = pixel / layout.width;
        // The gradient wraps at the top of the range. At x = 10, y = 4, channel 1 it gives 70 + 12
        // + 50 = 132.
        uint32_t v = uint32_t((x * 7 + y * 3 + (i % layout.channels) * 50) % (top + 1));
        // Blocks of 5 x 3 pixels lie on diagonals, and one diagonal in four becomes runs: in the
        // block at the origin, rows 0, 1 and 2 are 0, top and 0. Elsewhere 6 of the 16 values of
        // the state's top four bits select noise. Those bits are also the top of the noise value,
        // so 8-bit noise lies in 0 to 95 (0x5f) and 16-bit noise in 0 to 0x5fff.
        if ((x / 5 + y / 3) % 4 == 0)
            v = (y % 2 == 0) ? 0 : top;  // runs at both ends
        else if ((state >> 28) < 6)
            v = state >> (layout.bit_depth == 8 ? 24 : 16);  // noise
        if (layout.bit_depth == 8)
            s.samples8.push_back(uint8_t(v));
        else
            s.samples16.push_back(uint16_t(v));
    }
    return s;
}

// The layout is compared too, since equal samples under swapped sides, such as 1 x 61 for 61 x 1,
// would otherwise pass.
bool same_samples(const PngImage& image, const Samples& s) {
    return image.layout == s.layout && image.samples8 == s.samples8 &&
           image.samples16 == s.samples16;
}

// Rows a band holds for this layout, as the encoder cuts them.
int32_t rows_per_band(PngLayout layout) {
    // The 1 is the filter byte that precedes a row: 257 RGBA pixels of 8 bits make 257 * 4 + 1 =
    // 1029 bytes. The height plays no part, so callers may leave it unset. A row longer than a
    // band still counts as one row per band.
    const size_t row = size_t(layout.width) * layout.channels * (layout.bit_depth / 8) + 1;
    return int32_t(std::max<size_t>(1, media::PNG_BAND_BYTES / row));
}

// ---------------------------------------------------------------------------------------------
// Chunks, for reading test files and forging broken ones

struct Chunk {
    // Length and CRC are not kept, since chunk_bytes derives them again. A test can therefore
    // change `data` and still get a chunk that passes its CRC check.
    std::string type;
    Bytes data;
};

// Widening before the shift matters: a uint8_t promotes to signed int, where a byte of 0x80 or
// more shifted left by 24 does not fit.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The most significant byte goes first, so 13 becomes 0, 0, 0, 13.
void put_be32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The chunks of a well-formed file.
std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> chunks;
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data: 4 of
    // length, 4 of type and 4 of CRC. The IHDR, with 13 bytes of data, thus moves `at` from 8 to
    // 33. The CRC is stepped over without being checked.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

Bytes chunk_bytes(const Chunk& c) {
    Bytes out;
    put_be32(out, uint32_t(c.data.size()));
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // The CRC covers the type and the data but not the length. The type must be four characters
    // long, as that is the count read here.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    if (!c.data.empty()) crc = crc32(crc, c.data.data(), uInt(c.data.size()));  // NULL restarts
    put_be32(out, uint32_t(crc));
    return out;
}

// A file of these chunks, each with its right CRC.
Bytes file_of(const std::vector<Chunk>& chunks) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Chunk& c : chunks) {
        const Bytes bytes = chunk_bytes(c);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

// It goes through chunks_of and so needs a well-formed file, such as one the encoder has just
// made.
int count_chunks(const Bytes& file, const std::string& type) {
    const std::vector<Chunk> chunks = chunks_of(file);
    return int(std::count_if(chunks.begin(), chunks.end(),
                             [&](const Chunk& c) { return c.type == type; }));
}

// The whole zlib stream of a file's IDAT chunks.
Bytes image_stream(const std::vector<Chunk>& chunks) {
    // Chunk borders carry no meaning inside the stream, so joining the data in file order restores
    // it however it was cut.
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// The chunks with every IDAT replaced by one holding `stream`.
std::vector<Chunk> with_stream(const std::vector<Chunk>& chunks, const Bytes& stream) {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks) {
        // The first IDAT of a run is replaced and the rest are dropped, because by then the last
        // chunk in `out` is already an IDAT. Looking at out.back() needs a chunk before the first
        // IDAT, which the IHDR provides.
        if (c.type != "IDAT") {
            out.push_back(c);
        } else if (out.back().type != "IDAT") {
            out.push_back({"IDAT", stream});
        }
    }
    return out;
}

Bytes zlib_compress(const Bytes& data) {
    // compressBound gives room for the worst case. compress2 then overwrites `size` with the
    // length really used, and the buffer is cut to that.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// `size` must be the exact decompressed length: a longer stream makes uncompress fail for lack of
// room, and a shorter one fails the comparison with `got`.
Bytes zlib_uncompress(const Bytes& stream, size_t size) {
    Bytes out(size);
    uLongf got = size;
    EXPECT_EQ(uncompress(out.data(), &got, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_EQ(got, size);
    return out;
}

// The 13 bytes are width at 0 to 3, height at 4 to 7, depth at 8, colour type at 9, compression
// and filter methods at 10 and 11, and interlace at 12. The cases that edit a header use these
// indexes.
Bytes ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
    Bytes data;
    put_be32(data, width);
    put_be32(data, height);
    data.insert(data.end(), {depth, type, 0, 0, interlace});
    return data;
}

// ---------------------------------------------------------------------------------------------
// The reference readers

// OpenImageIO's PNG reader on the bytes, at the file's own depth.
PngImage read_with_oiio(const Bytes& file, std::string* colour_space = nullptr) {
    // Declared before the reader so that it is destroyed after it, as the reader holds a pointer
    // to it.
    OIIO::Filesystem::IOMemReader memory(const_cast<uint8_t*>(file.data()), file.size());
    auto in = OIIO::ImageInput::create("png");
    EXPECT_TRUE(in);
    if (!in) return {};
    // The proxy has to be set before open, which then takes its bytes from memory. The name given
    // to open serves as a label.
    in->set_ioproxy(&memory);
    OIIO::ImageSpec config;
    // Without this the reader multiplies colour by alpha, and the samples of grey-alpha and RGBA
    // files would no longer match what was written.
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageSpec header;
    EXPECT_TRUE(in->open("memory.png", header, config)) << in->geterror();
    PngImage image;
    image.layout = {header.width, header.height, header.nchannels, int(header.format.size()) * 8};
    const size_t count = size_t(header.width) * header.height * header.nchannels;
    bool ok = false;
    // Asking for the file's own type avoids a conversion that would rescale the samples and hide a
    // wrong depth.
    if (header.format == OIIO::TypeDesc::UINT16) {
        image.samples16.resize(count);
        ok = in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT16,
                            image.samples16.data());
    } else {
        image.samples8.resize(count);
        ok =
            in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT8, image.samples8.data());
    }
    EXPECT_TRUE(ok) << in->geterror();
    if (colour_space) *colour_space = header.get_string_attribute("oiio:ColorSpace");
    in->close();
    return image;
}

// libpng's own reader, untransformed but for 16-bit samples in the machine's order. Everything
// a longjmp out of libpng could skip lives in `out` or `source`, outside this frame.
struct LibpngSource {
    // One object serves as both the read state and the error state of libpng. The row pointers sit
    // here because a longjmp would skip the destructor of a vector local to the reading function.
    const Bytes* file = nullptr;
    size_t at = 0;
    std::vector<png_bytep> rows;
    std::string error;
};

void libpng_read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* source = static_cast<LibpngSource*>(png_get_io_ptr(png));
    // libpng expects exactly `n` bytes or an error. png_error does not return: it goes through
    // libpng_error and jumps, so the copy below does not run on a short file.
    if (source->at + n > source->file->size()) png_error(png, "read past the end");
    std::memcpy(out, source->file->data() + source->at, n);
    source->at += n;
}

// An error handler of libpng must not return. The message is saved first, since the jump leaves
// this function and read_with_libpng reports the text afterwards.
void libpng_error(png_structp png, png_const_charp message) {
    static_cast<LibpngSource*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void libpng_warning(png_structp, png_const_charp) {}

bool read_with_libpng_into(LibpngSource& source, PngImage& out) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, libpng_error, libpng_warning);
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first and nonzero when libpng_error jumps back here. `png` and `info`
    // are not assigned between the two, so their values are still defined for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, libpng_read_bytes);
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    out.layout = {int32_t(png_get_image_width(png, info)), int32_t(png_get_image_height(png, info)),
                  png_get_channels(png, info), depth};
    // Palette files fail here, since they would yield indexes instead of samples.
    EXPECT_TRUE(type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA ||
                type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGBA);
    // PNG stores 16-bit samples with the high byte first, so a little-endian machine needs them
    // swapped. The request has to come before png_read_update_info, which applies the
    // transformations to the row size read next.
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_read_update_info(png, info);
    const size_t row = png_get_rowbytes(png, info);
    uint8_t* base = nullptr;
    if (depth == 16) {
        // `row` counts bytes, and a 16-bit sample takes two: 37 RGB pixels make 222 bytes, or 111
        // samples.
        out.samples16.resize(row / 2 * out.layout.height);
        base = reinterpret_cast<uint8_t*>(out.samples16.data());
    } else {
        out.samples8.resize(row * out.layout.height);
        base = out.samples8.data();
    }
    source.rows.resize(out.layout.height);
    // png_read_image takes one pointer per row, and these lead into a single buffer, so the rows
    // end up packed without gaps.
    for (int32_t y = 0; y < out.layout.height; ++y) source.rows[y] = base + size_t(y) * row;
    png_read_image(png, source.rows.data());
    // Reads on to the IEND, so an error in the chunks after the image data also makes the read
    // fail.
    png_read_end(png, info);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        out.colour.srgb = true;
        out.colour.srgb_intent = uint8_t(intent);
    }
    png_fixed_point gamma = 0;
    // The fixed-point getters return the integers of the file, the value times 100000, so the
    // colours can be compared exactly without rounding through floating point.
    if (png_get_gAMA_fixed(png, info, &gamma)) out.colour.gamma = uint32_t(gamma);
    png_fixed_point c[8];
    // The order is x then y for the white point, red, green and blue, the same as in PngColour's
    // array as primaries_only fills it.
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        out.colour.has_chromaticities = true;
        for (int i = 0; i < 8; ++i) out.colour.chromaticities[i] = uint32_t(c[i]);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// A failed read is recorded with libpng's message, and the image comes back as far as it was
// filled, so the caller's comparison still runs.
PngImage read_with_libpng(const Bytes& file) {
    LibpngSource source;
    source.file = &file;
    PngImage image;
    EXPECT_TRUE(read_with_libpng_into(source, image)) << source.error;
    return image;
}

// libpng's writer, as OpenImageIO drives it with its defaults (zlib level 6, every filter type
// chosen row by row).
Bytes write_with_oiio(const Samples& s) {
    std::vector<unsigned char> file;
    OIIO::Filesystem::IOVecOutput memory(file);
    auto out = OIIO::ImageOutput::create("png");
    out->set_ioproxy(&memory);
    const OIIO::TypeDesc type =
        s.layout.bit_depth == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec header(s.layout.width, s.layout.height, s.layout.channels, type);
    // Tells the writer that colour is not multiplied by alpha, so that it stores the samples as
    // given instead of dividing them first.
    header.attribute("oiio:UnassociatedAlpha", 1);
    EXPECT_TRUE(out->open("memory.png", header));
    // The cast gives both branches a common type; pointers to uint8_t and uint16_t have none of
    // their own.
    EXPECT_TRUE(out->write_image(type, s.layout.bit_depth == 8
                                           ? static_cast<const void*>(s.samples8.data())
                                           : s.samples16.data()));
    EXPECT_TRUE(out->close());
    // The writer is closed and destroyed before the bytes are copied, so nothing is left for it to
    // add to `file`.
    out.reset();
    return Bytes(file.begin(), file.end());
}

// ---------------------------------------------------------------------------------------------
// Every layout and depth, read back by every reader

struct LayoutCase {
    const char* name;
    int channels;
    int bit_depth;
};

// One to four channels at both depths, which covers the four colour types read_with_libpng
// accepts.
const LayoutCase LAYOUTS[] = {{"grey8", 1, 8},  {"grey_alpha8", 2, 8}, {"rgb8", 3, 8},
                              {"rgba8", 4, 8},  {"grey16", 1, 16},     {"grey_alpha16", 2, 16},
                              {"rgb16", 3, 16}, {"rgba16", 4, 16}};

class PngLayouts : public testing::TestWithParam<LayoutCase> {
  protected:
    PngLayout layout(int32_t width, int32_t height) const {
        return {width, height, GetParam().channels, GetParam().bit_depth};
    }
};

TEST_P(PngLayouts, ReadBackExactlyThroughOpenImageIOLibpngAndItself) {
    // The width must stay equal to that of the last size below, as rows per band depend on it.
    // That size then has two full bands and about half of a third.
    const int32_t bands = rows_per_band(layout(61, 1));
    const std::pair<int32_t, int32_t> sizes[] = {
        {37, 23}, {1, 1}, {1, 61}, {53, 1}, {61, bands * 2 + bands / 2}};
    // The first entry keeps the encoder's defaults. The others vary level and filter together,
    // which gives 20 files per layout instead of the full product of levels, filters and sizes.
    PngEncoding encodings[4];
    encodings[1].level = 3;
    encodings[1].filter = PngFilter::PAETH;
    encodings[2].level = 6;
    encodings[2].filter = PngFilter::ADAPTIVE;
    encodings[3].level = media::PNG_LEVEL_STORED;
    encodings[3].filter = PngFilter::AVERAGE;
    for (const auto& [width, height] : sizes) {
        const Samples s = make_samples(layout(width, height));
        // Taken by value so that the thread count can be set without changing the table.
        for (PngEncoding encoding : encodings) {
            encoding.threads = 4;
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", level " +
                         std::to_string(encoding.level) + ", filter " +
                         std::to_string(int(encoding.filter)));
            const Bytes file = media::encode_png(s.pixels(), encoding);
            // A mistake made alike in the encoder and decoder would cancel out here; the two
            // independent readers below would still show it.
            EXPECT_TRUE(same_samples(media::decode_png(file), s));
            EXPECT_TRUE(same_samples(read_with_oiio(file), s));
            EXPECT_TRUE(same_samples(read_with_libpng(file), s));
        }
    }
}

TEST_P(PngLayouts, DecodesWhatLibpngWritesWithEveryFilter) {
    // The first pair is spelled out because the list's element type is deduced from it; the bare
    // braces after it then convert to that type.
    for (const auto& [width, height] : {std::pair{37, 23}, {1, 9}, {9, 1}}) {
        const Samples s = make_samples(layout(width, height), 7);
        EXPECT_TRUE(same_samples(media::decode_png(write_with_oiio(s)), s))
            << width << " x " << height;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngLayouts, testing::ValuesIn(LAYOUTS), test_support::CaseName());

// ---------------------------------------------------------------------------------------------
// Bands and threads

struct BandCase {
    const char* name;
    int level;
    PngFilter filter;
};

const BandCase BAND_CASES[] = {{"stored", 0, PngFilter::SUB},
                               {"level1_sub", 1, PngFilter::SUB},
                               {"level1_up", 1, PngFilter::UP},
                               {"level1_adaptive", 1, PngFilter::ADAPTIVE},
                               {"level2_paeth", 2, PngFilter::PAETH}};

class PngBands : public testing::TestWithParam<BandCase> {};

// A frame of several bands, the last one short: 1, 2 and 15 threads give the same file, which
// reads back exactly; at level 1 each band is an IDAT chunk of its own, so the file shows the
// join.
TEST_P(PngBands, TheBytesDoNotDependOnTheThreadCount) {
    // The zero heights are placeholders, as the height follows from the rows per band of each
    // shape and is set below.
    for (const PngLayout& shape : {PngLayout{257, 0, 4, 8}, PngLayout{129, 0, 2, 16}}) {
        PngLayout layout = shape;
        // Three bands with the last one seven rows short: at 100 rows per band this would be 293
        // rows, cut as 100, 100 and 93.
        layout.height = rows_per_band(layout) * 3 - 7;
        const Samples s = make_samples(layout, 3);
        PngEncoding encoding;
        encoding.level = GetParam().level;
        encoding.filter = GetParam().filter;
        encoding.threads = 1;
        const Bytes one = media::encode_png(s.pixels(), encoding);
        for (int threads : {2, 15}) {
            encoding.threads = threads;
            EXPECT_TRUE(media::encode_png(s.pixels(), encoding) == one) << threads << " threads";
        }
        // Reading the single-threaded file is enough, since the others were just compared with it
        // byte for byte.
        EXPECT_TRUE(same_samples(read_with_libpng(one), s));
        if (encoding.level == media::PNG_LEVEL_FASTEST) {
            EXPECT_EQ(count_chunks(one, "IDAT"), 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, PngBands, testing::ValuesIn(BAND_CASES),
                         test_support::CaseName());

// The banded deflate must choose its matches by the data alone, not by where its memory lies:
// in a small frame of zeros, a match finder that reads its state by its address finds other
// (valid) matches in some places. The encoder's memory moves on by 64 KiB at a time while the
// heap below it grows.
TEST(PngBands, TheBytesDoNotDependOnWhereTheMemoryLies) {
    const Bytes zeros(9 * 2, 0);
    const PngPixels pixels{{9, 1, 2, 8}, zeros, {}};
    const Bytes first = media::encode_png(pixels, {});
    std::vector<std::unique_ptr<uint8_t[]>> held;  // never touched, so never backed by memory
    int differ = 0;
    for (int i = 0; i < 2000; ++i) {
        // A plain new[] leaves the bytes uninitialised, whereas std::make_unique would zero them
        // and touch the pages. The 2000 blocks are held until the end and reserve 125 MiB of
        // addresses, so that freed space is not simply reused.
        held.emplace_back(new uint8_t[size_t(1) << 16]);
        // Adds 1 for each file that differs, so a failure shows how many of the 2000 placements
        // were affected.
        differ += media::encode_png(pixels, {}) != first;
    }
    EXPECT_EQ(differ, 0);
}

// --compression's scale: 0 stores, and the highest level makes the smallest file.
TEST(PngLevels, ZeroStoresAndNineIsTheSmallest) {
    const Samples s = make_samples({200, 150, 3, 8});
    std::vector<size_t> sizes;
    for (int level = media::PNG_LEVEL_STORED; level <= media::PNG_LEVEL_SMALLEST; ++level) {
        PngEncoding encoding;
        encoding.level = level;
        const Bytes file = media::encode_png(s.pixels(), encoding);
        EXPECT_TRUE(same_samples(media::decode_png(file), s)) << "level " << level;
        // One size is pushed per level from 0 up, so the index into `sizes` is the level.
        sizes.push_back(file.size());
    }
    // The image has 200 * 150 * 3 = 90000 samples and 150 filter bytes. The file must be larger
    // than 90150 bytes because the signature, chunk framing and zlib wrapper come on top.
    EXPECT_GT(sizes[0], s.samples8.size() + 150);  // every row and its filter byte, stored
    EXPECT_EQ(*std::min_element(sizes.begin(), sizes.end()), sizes[9]);
    // The check above allows ties for the smallest size, so this one demands a real gain over
    // level 1.
    EXPECT_LT(sizes[9], sizes[1]);
}

// ---------------------------------------------------------------------------------------------
// Colour chunks

struct ColourCase {
    const char* name;
    PngColour colour;
    const char* colour_space;  // OpenImageIO's name for it
};

// `gamma` is in PNG's units of 1/100000 and holds the encoding exponent: 100000 is 1.0, and 45455
// is 1/2.2.
PngColour gamma_only(uint32_t gamma) {
    PngColour c;
    c.gamma = gamma;
    return c;
}

PngColour primaries_only() {
    PngColour c;
    c.has_chromaticities = true;
    // In units of 1/100000: white at (0.3127, 0.3290), red at (0.708, 0.292), green at (0.170,
    // 0.797) and blue at (0.131, 0.046). Eight different values make a swapped pair visible.
    c.chromaticities = {31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600};
    return c;
}

// OpenImageIO is expected to say sRGB for a file without colour chunks and also for one with
// primaries alone, so those two rows rest on the other readers to show whether the chunk is right.
const ColourCase COLOUR_CASES[] = {{"none", {}, "sRGB"},
                                   {"srgb", media::png_srgb_colour(), "sRGB"},
                                   {"linear", gamma_only(100000), "linear"},
                                   {"gamma22", gamma_only(45455), "Gamma2.2"},
                                   {"primaries", primaries_only(), "sRGB"}};

class PngColours : public testing::TestWithParam<ColourCase> {};

TEST_P(PngColours, ReadBackThroughLibpngOpenImageIOAndItself) {
    const Samples s = make_samples({5, 4, 3, 8});
    PngEncoding encoding;
    encoding.colour = GetParam().colour;
    const Bytes file = media::encode_png(s.pixels(), encoding);
    // The whole PngColour is compared, so a field that was not asked for fails the test just as a
    // lost one does.
    EXPECT_EQ(media::decode_png(file).colour, GetParam().colour);
    EXPECT_EQ(read_with_libpng(file).colour, GetParam().colour);
    std::string colour_space;
    read_with_oiio(file, &colour_space);
    EXPECT_EQ(colour_space, GetParam().colour_space);
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngColours, testing::ValuesIn(COLOUR_CASES),
                         test_support::CaseName());

// ---------------------------------------------------------------------------------------------
// What the decoder takes beyond its own files, and what it refuses

// A 13 x 7 RGB file with an sRGB chunk, and its parts.
struct Fixture {
    // Initialised before the constructor body, which encodes it. The cases below rely on the
    // resulting order: chunk 0 is IHDR, 1 is sRGB, 2 is IDAT and 3 is IEND. In the file, the IHDR
    // starts at byte 8 and takes 25 bytes, the sRGB chunk starts at 33 and takes 13, and the IDAT
    // starts at 46.
    Samples samples = make_samples({13, 7, 3, 8});
    Bytes file;
    std::vector<Chunk> chunks;
    Bytes stream;
    Fixture() {
        PngEncoding encoding;
        encoding.colour.srgb = true;
        file = media::encode_png(samples.pixels(), encoding);
        chunks = chunks_of(file);
        stream = image_stream(chunks);
    }
    // Returns a reference into `chunks`, so an edit shows up in file_of(chunks), while `file` and
    // `stream` keep their old bytes. The type must be present, as the search result is
    // dereferenced unchecked.
    Chunk& chunk(const std::string& type) {
        return *std::find_if(chunks.begin(), chunks.end(),
                             [&](const Chunk& c) { return c.type == type; });
    }
    // The chunks with `extra` inserted before the one at `index`.
    std::vector<Chunk> inserted(size_t index, const Chunk& extra) const {
        // Works on a copy, so `chunks` keeps its indexes.
        std::vector<Chunk> out = chunks;
        out.insert(out.begin() + long(index), extra);
        return out;
    }
    // The image data as filtered rows (filter byte first), uncompressed.
    Bytes rows() const { return zlib_uncompress(stream, 7 * (13 * 3 + 1)); }
};

// The stream split into IDAT chunks of `size` bytes.
std::vector<Chunk> split_stream(const Fixture& f, size_t size) {
    std::vector<Chunk> out;
    for (const Chunk& c : f.chunks) {
        if (c.type != "IDAT") out.push_back(c);
        // The whole stream is cut up at the first IDAT. The pieces pushed then make out.back() an
        // IDAT, which skips later ones. The last piece may be shorter than `size`.
        if (c.type == "IDAT" && out.back().type != "IDAT")
            for (size_t at = 0; at < f.stream.size(); at += size)
                out.push_back(
                    {"IDAT", Bytes(f.stream.begin() + long(at),
                                   f.stream.begin() + long(std::min(at + size, f.stream.size())))});
    }
    return out;
}

struct TakenCase {
    const char* name;
    std::function<Bytes(Fixture&)> make;
};

const TakenCase TAKEN_CASES[] = {
    {"idat_in_one_byte_chunks", [](Fixture& f) { return file_of(split_stream(f, 1)); }},
    {"empty_idat_chunks",
     [](Fixture& f) {
         // Half plus one always yields two pieces, such as 51 and 50 bytes from 101. The IDAT
         // chunks then stand at indexes 2 and 3, so an insertion at 3 falls between them.
         std::vector<Chunk> c = split_stream(f, f.stream.size() / 2 + 1);
         c.insert(c.begin() + 3, Chunk{"IDAT", {}});
         // Goes just before the IEND, so an empty IDAT also follows the end of the stream.
         c.insert(c.end() - 1, Chunk{"IDAT", {}});
         return file_of(c);
     }},
    {"unknown_ancillary_chunks",
     [](Fixture& f) {
         // A lower-case first letter marks a chunk as ancillary, which lets a decoder skip it when
         // it does not know the type.
         std::vector<Chunk> c = f.inserted(1, {"tEXt", {'a', 0, 'b'}});
         c.insert(c.end() - 1, Chunk{"zzZz", {1, 2, 3}});
         return file_of(c);
     }},
    {"suggested_palette_in_rgb",
     [](Fixture& f) {
         // PLTE is a critical type, but in an RGB image it is just a suggestion and the pixels do
         // not use it. The grey counterpart is among the refused cases.
         return file_of(f.inserted(1, {"PLTE", {1, 2, 3}}));
     }},
};

class PngTaken : public testing::TestWithParam<TakenCase> {};

TEST_P(PngTaken, DecodesToTheSamePixels) {
    // Each case gets a fresh fixture, because `make` may change it.
    Fixture f;
    const PngImage image = media::decode_png(GetParam().make(f));
    EXPECT_TRUE(same_samples(image, f.samples));
    EXPECT_TRUE(image.colour.srgb);
}

INSTANTIATE_TEST_SUITE_P(Files, PngTaken, testing::ValuesIn(TAKEN_CASES), test_support::CaseName());

struct RefusedCase {
    const char* name;
    std::function<Bytes(Fixture&)> make;
    const char* says;
};

Bytes with_byte(Bytes file, size_t at, uint8_t xor_with) {
    // XOR with a nonzero mask changes the byte whatever it held. The CRC is left as it was, so
    // damage inside a chunk's type or data is caught by the CRC check. An offset beyond the file
    // throws from at().
    file.at(at) ^= xor_with;
    return file;
}

// The file with the IHDR's bytes changed by `edit`.
Bytes with_header(Fixture& f, const std::function<void(Bytes&)>& edit) {
    // file_of computes a new CRC, so the decoder gets past that check to the header's values.
    // Setting h[7] to 6 turns the height from 7 into 6: the header then implies 6 * 40 = 240 bytes
    // while the stream still holds 280.
    edit(f.chunk("IHDR").data);
    return file_of(f.chunks);
}

// The file with the filtered rows changed by `edit` and compressed again.
Bytes with_rows(Fixture& f, const std::function<void(Bytes&)>& edit) {
    // A row is 1 + 13 * 3 = 40 bytes, so r[40] is the filter byte of row 1. Compressing again
    // gives a right Adler-32, which leaves the filter type as the fault to be found.
    Bytes rows = f.rows();
    edit(rows);
    return file_of(with_stream(f.chunks, zlib_compress(rows)));
}

// The byte offsets follow from the fixture. Byte 8 + 21 is the first of the IHDR's CRC, and 8 + 25
// + 12 the last of the sRGB chunk's. The IEND takes the final 12 bytes, so size - 13 is the last
// byte of the IDAT's CRC. Flipping 0x80 at 8 + 25 changes the sRGB length from 1 to 0x80000001, or
// 2147483649. Each message is specific enough to show which check refused the file.
const RefusedCase REFUSED_CASES[] = {
    {"empty", [](Fixture&) { return Bytes(); }, "no PNG signature"},
    {"bad_signature", [](Fixture& f) { return with_byte(f.file, 1, 0x20); }, "no PNG signature"},
    {"ihdr_crc", [](Fixture& f) { return with_byte(f.file, 8 + 21, 1); },
     "'IHDR' chunk fails its CRC check"},
    {"ihdr_data_changed", [](Fixture& f) { return with_byte(f.file, 8 + 8 + 3, 1); },
     "'IHDR' chunk fails its CRC check"},
    {"ancillary_crc", [](Fixture& f) { return with_byte(f.file, 8 + 25 + 12, 4); },
     "'sRGB' chunk fails its CRC check"},
    {"idat_crc", [](Fixture& f) { return with_byte(f.file, f.file.size() - 13, 1); },
     "'IDAT' chunk fails its CRC check"},
    {"iend_crc", [](Fixture& f) { return with_byte(f.file, f.file.size() - 1, 1); },
     "'IEND' chunk fails its CRC check"},
    {"cut_inside_idat", [](Fixture& f) { return Bytes(f.file.begin(), f.file.end() - 12 - 10); },
     "the file ends inside the 'IDAT' chunk"},
    {"cut_inside_a_chunk_header",
     [](Fixture& f) { return Bytes(f.file.begin(), f.file.end() - 12 + 5); },
     "the file ends inside a chunk"},
    {"no_iend", [](Fixture& f) { return Bytes(f.file.begin(), f.file.end() - 12); },
     "no IEND chunk"},
    {"truncated_stream",
     [](Fixture& f) {
         // The half stream sits in a complete chunk with a right CRC, so the shortage shows up in
         // decompression and not in the chunk reading.
         const Bytes half(f.stream.begin(), f.stream.begin() + long(f.stream.size() / 2));
         return file_of(with_stream(f.chunks, half));
     },
     "the compressed image data end after"},
    {"data_after_the_stream",
     [](Fixture& f) {
         Bytes longer = f.stream;
         longer.insert(longer.end(), {1, 2, 3});
         return file_of(with_stream(f.chunks, longer));
     },
     "data after the end of the compressed image data"},
    {"idat_after_the_stream",
     [](Fixture& f) {
         std::vector<Chunk> c = f.chunks;
         // The extra byte has an IDAT of its own, so the decoder has to notice it after the stream
         // has ended in an earlier chunk.
         c.insert(c.end() - 1, Chunk{"IDAT", {0}});
         return file_of(c);
     },
     "data after the end of the compressed image data"},
    {"stream_longer_than_the_image",
     [](Fixture& f) { return with_header(f, [](Bytes& h) { h[7] = 6; }); },
     "decompress to more than the 240 bytes the header implies"},
    {"stream_shorter_than_the_image",
     [](Fixture& f) { return with_header(f, [](Bytes& h) { h[7] = 8; }); },
     "decompress to 280 bytes, not the 320 the header implies"},
    {"bad_adler",
     [](Fixture& f) {
         Bytes stream = f.stream;
         // The stream ends with its Adler-32, so the compressed data stay intact and just the
         // checksum is wrong.
         stream.back() ^= 1;
         return file_of(with_stream(f.chunks, stream));
     },
     "fail their Adler-32 check"},
    {"bad_zlib_header",
     [](Fixture& f) {
         Bytes stream = f.stream;
         // The low four bits of the first byte name the method, and 9 is not deflate's 8.
         stream[0] = 0x79;
         return file_of(with_stream(f.chunks, stream));
     },
     "no valid zlib header"},
    {"corrupt_deflate_block",
     [](Fixture& f) {
         Bytes stream = f.stream;
         // Byte 2 is the first after the two-byte zlib header. Its bit 0 marks the final block and
         // bits 1 and 2 hold the type, so the mask 0x06 sets both type bits.
         stream[2] |= 0x06;  // block type 3, which deflate does not have
         return file_of(with_stream(f.chunks, stream));
     },
     "the compressed image data are corrupt"},
    {"unknown_filter_type", [](Fixture& f) { return with_rows(f, [](Bytes& r) { r[40] = 5; }); },
     "row 1 has unknown filter type 5"},
    {"oversized_ihdr",
     [](Fixture& f) {
         // Both sides are legal by themselves, so the pixel limit has to refuse the file. Their
         // product is about 4.6e18, which would not fit in 32 bits.
         return file_of({{"IHDR", ihdr(2147483647, 2147483647, 8, 6)}, f.chunks[2]});
     },
     "more than the 268435456 pixels allowed"},
    {"zero_width", [](Fixture& f) { return with_header(f, [](Bytes& h) { h[3] = 0; }); },
     "a side is 1 to 2147483647"},
    {"side_over_two_to_the_31",
     [](Fixture& f) { return with_header(f, [](Bytes& h) { h[4] = 0x80; }); },
     "a side is 1 to 2147483647"},
    {"chunk_length_over_two_to_the_31", [](Fixture& f) { return with_byte(f.file, 8 + 25, 0x80); },
     "a chunk length of 2147483649 bytes"},
    {"ihdr_too_long", [](Fixture& f) { return with_header(f, [](Bytes& h) { h.push_back(0); }); },
     "the IHDR chunk is 14 bytes, not 13"},
    {"first_chunk_not_ihdr",
     [](Fixture& f) {
         return file_of({f.chunks[1], f.chunks[0], f.chunks[2], f.chunks[3]});
     },
     "the first chunk is 'sRGB', not IHDR"},
    {"second_ihdr", [](Fixture& f) { return file_of(f.inserted(1, f.chunks[0])); },
     "a second IHDR chunk"},
    {"no_idat",
     [](Fixture& f) {
         return file_of({f.chunks[0], f.chunks[1], f.chunks[3]});
     },
     "no IDAT chunk"},
    {"idat_chunks_apart",
     [](Fixture& f) {
         std::vector<Chunk> c = split_stream(f, f.stream.size() / 2 + 1);
         // Index 3 lies between the two halves of the stream. The tEXt chunk would be accepted
         // elsewhere, so its place is what is wrong.
         c.insert(c.begin() + 3, Chunk{"tEXt", {'a', 0, 'b'}});
         return file_of(c);
     },
     "IDAT chunks that are not consecutive"},
    {"unknown_critical_chunk",
     [](Fixture& f) {
         // The upper-case first letter makes the chunk critical, so it may not be skipped like the
         // ancillary ones.
         return file_of(f.inserted(2, {"ABCD", {}}));
     },
     "an unknown critical chunk 'ABCD'"},
    {"chunk_type_not_letters",
     [](Fixture& f) {
         // The lower-case first letter would mark it as ancillary, so the letters have to be
         // checked before an unknown chunk is skipped.
         return file_of(f.inserted(2, {"a1b2", {}}));
     },
     "a chunk type 'a1b2' that is not four letters"},
    {"data_after_iend",
     [](Fixture& f) {
         Bytes file = f.file;
         file.insert(file.end(), {0, 0, 0, 0});
         return file;
     },
     "data after the IEND chunk"},
    {"iend_with_data",
     [](Fixture& f) {
         f.chunks.back().data = {1};
         return file_of(f.chunks);
     },
     "an IEND chunk with data"},
    {"srgb_wrong_length",
     [](Fixture& f) {
         f.chunk("sRGB").data.push_back(0);
         return file_of(f.chunks);
     },
     "the 'sRGB' chunk is 2 bytes, not 1"},
    {"gamma_zero",
     [](Fixture& f) {
         return file_of(f.inserted(1, {"gAMA", {0, 0, 0, 0}}));
     },
     "a gamma of 0"},
    {"palette_image", [](Fixture& f) { return with_header(f, [](Bytes& h) { h[9] = 3; }); },
     "palette images are not supported"},
    {"interlaced", [](Fixture& f) { return with_header(f, [](Bytes& h) { h[12] = 1; }); },
     "interlaced images are not supported"},
    {"four_bit_grey",
     [](Fixture& f) {
         return with_header(f, [](Bytes& h) {
             // Four bits are valid in PNG for grey, colour type 0, so this is refused as
             // unsupported. With the fixture's RGB, type 2, the same depth is no PNG layout at all
             // and gets another message.
             h[8] = 4;
             h[9] = 0;
         });
     },
     "4-bit samples are not supported"},
    {"four_bit_rgb", [](Fixture& f) { return with_header(f, [](Bytes& h) { h[8] = 4; }); },
     "bit depth 4 with colour type 2 is not a PNG layout"},
    {"colour_key",
     [](Fixture& f) {
         // In an RGB image the key is three 16-bit values, hence six bytes.
         return file_of(f.inserted(2, {"tRNS", {0, 1, 0, 2, 0, 3}}));
     },
     "transparency by colour key (tRNS) is not supported"},
    {"palette_in_grey",
     [](Fixture& f) {
         // The stream no longer fits a grey image either, so the expected message also requires
         // that the PLTE chunk is refused before the size of the data is.
         f.chunk("IHDR").data[9] = 0;
         return file_of(f.inserted(2, {"PLTE", {1, 2, 3}}));
     },
     "a PLTE chunk in a grey image"},
};

class PngRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PngRefused, IsRefusedWithOneLineNamingTheProblem) {
    Fixture f;
    const Bytes file = GetParam().make(f);
    try {
        media::decode_png(file);
        // Reached when no exception was thrown. An exception of another type is not caught here
        // and fails the test through GoogleTest.
        ADD_FAILURE() << "decoded";
    } catch (const PngError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(GetParam().says), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PngRefused, testing::ValuesIn(REFUSED_CASES),
                         test_support::CaseName());

TEST(PngLimits, AnImageOverTheLimitIsRefusedAndOneAtItIsRead) {
    const Samples s = make_samples({10, 10, 1, 8});
    const Bytes file = media::encode_png(s.pixels(), {});
    media::PngLimits limits;
    // The image has exactly 10 * 10 = 100 pixels, so 100 and 99 are the two sides of an inclusive
    // limit.
    limits.max_pixels = 100;
    EXPECT_TRUE(same_samples(media::decode_png(file, limits), s));
    limits.max_pixels = 99;
    EXPECT_THROW(media::decode_png(file, limits), PngError);
}

// ---------------------------------------------------------------------------------------------
// What the encoder refuses

struct UnwritableCase {
    const char* name;
    PngLayout layout;
    size_t samples;  // given, of the layout's depth
    int level;
    const char* says;
};

// Sample counts agree with the layout where they can, so that one rule is broken at a time: five
// channels at 2 x 2 come with 20 samples. The exception is too_few_samples, where 3 * 2 * 3 = 18
// are needed and 17 given.
const UnwritableCase UNWRITABLE_CASES[] = {
    {"no_channels", {2, 2, 0, 8}, 0, 1, "1 to 4 channels, not 0"},
    {"five_channels", {2, 2, 5, 8}, 20, 1, "1 to 4 channels, not 5"},
    {"twelve_bits", {2, 2, 1, 12}, 4, 1, "8 or 16 bits, not 12"},
    {"no_width", {0, 2, 1, 8}, 0, 1, "not 0 x 2"},
    {"negative_height", {2, -1, 1, 8}, 0, 1, "not 2 x -1"},
    {"too_few_samples", {3, 2, 3, 16}, 17, 1, "has 18 samples, not 17"},
    {"level_ten", {2, 2, 1, 8}, 4, 10, "levels are 0 to 9, not 10"},
    {"level_below_zero", {2, 2, 1, 8}, 4, -1, "levels are 0 to 9, not -1"},
};

class PngUnwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(PngUnwritable, IsRefusedNamingWhy) {
    const UnwritableCase& c = GetParam();
    const Bytes bytes(c.samples * 2, 0);
    const std::vector<uint16_t> wide(c.samples, 0);
    PngPixels pixels;
    pixels.layout = c.layout;
    // Any depth other than 16 goes through samples8, including the 12 bits that the encoder must
    // refuse.
    if (c.layout.bit_depth == 16)
        pixels.samples16 = wide;
    else
        pixels.samples8 = {bytes.data(), c.samples};
    PngEncoding encoding;
    encoding.level = c.level;
    try {
        media::encode_png(pixels, encoding);
        ADD_FAILURE() << "encoded";
    } catch (const PngError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngUnwritable, testing::ValuesIn(UNWRITABLE_CASES),
                         test_support::CaseName());

}  // namespace
