// Image files cut short, in every format the program reads: each fails its frame with one line
// naming the file, and nothing is written. Several of the format readers answer success for a
// file cut short, filling the rest with black or grey and saying so only in a complaint (JPEG,
// a TIFF whose directory comes first, IFF); the icon reader divides by zero on one cut inside
// its PNG image's first chunks.
#include <OpenImageIO/filesystem.h>
#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// Noise, so that no format squeezes it into a few bytes and a cut lands among the pixels.
std::vector<uint8_t> noise(int width, int height, int channels) {
    std::vector<uint8_t> pixels(size_t(width) * height * channels);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (uint8_t& p : pixels) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        p = static_cast<uint8_t>(state >> 56);
    }
    return pixels;
}

// A TIFF as the program writes one: through an I/O proxy, which puts the directory before the
// pixels, so that a cut leaves a file that opens.
void write_directory_first_tiff(const std::string& path, int width, int height, int channels) {
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    auto out = OIIO::ImageOutput::create("tiff");
    ASSERT_TRUE(out);
    out->set_ioproxy(&proxy);
    const std::vector<uint8_t> pixels = noise(width, height, channels);
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    ASSERT_TRUE(out->close());
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

struct CutFile {
    const char* what;
    const char* file;
    int width, height, channels;  // TIFF strips and icon PNGs need these sizes, the rest are small
    size_t keep_percent;          // of the good file's bytes
    long keep_bytes;     // instead, when not 0: that many, or when negative all but that many
    const char* format;  // given on standard input with --input-format; "" as a file
};

class CutFiles : public ::testing::TestWithParam<CutFile> {};

TEST_P(CutFiles, FailWithOneLineAndWriteNothing) {
    const CutFile& c = GetParam();
    TempDir dir;
    const std::string good = dir.path(std::string("good-") + c.file);
    if (std::string(c.file).ends_with(".tif")) {
        write_directory_first_tiff(good, c.width, c.height, c.channels);
    } else {
        const std::vector<uint8_t> pixels = noise(c.width, c.height, c.channels);
        write_image(good, c.width, c.height, c.channels, OIIO::TypeDesc::UINT8, pixels.data());
    }
    // The whole file reads: what fails below is the cut alone.
    ASSERT_EQ(read_image(good).width, c.width);

    const std::string bytes = read_file(good);
    const size_t keep = c.keep_bytes > 0   ? size_t(c.keep_bytes)
                        : c.keep_bytes < 0 ? bytes.size() - size_t(-c.keep_bytes)
                                           : bytes.size() * c.keep_percent / 100;
    ASSERT_LT(keep, bytes.size());
    const std::string cut = dir.path(c.file);
    write_file(cut, bytes.substr(0, keep));
    const auto before = dir.entries();

    RunOptions options;
    std::vector<std::string> args = {"key", cut, dir.path("out.png")};
    if (c.format[0]) {
        options.stdin_path = cut;
        args = {"key", "-", dir.path("out.png"), "--input-format", c.format};
    }
    RunResult r = run_huesift(args, options);
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(contains(lines[0], "cannot read INPUT '" + (c.format[0] ? "-" : cut) + "': "))
        << lines[0];
    EXPECT_EQ(dir.entries(), before);
}

const CutFile CUT_FILES[] = {
    {"png", "cut.png", 64, 48, 4, 60, 0, ""},
    {"tiff_directory_first", "cut.tif", 64, 256, 4, 60, 0, ""},
    {"tiff_nearly_whole", "cut.tif", 64, 256, 3, 99, 0, ""},
    {"jpeg", "cut.jpg", 64, 48, 3, 60, 0, ""},
    {"jpeg_without_its_end_marker", "cut.jpg", 64, 48, 3, 0, -2, ""},
    {"jpeg_on_standard_input", "cut.jpg", 64, 48, 3, 60, 0, "jpeg"},
    {"openexr", "cut.exr", 64, 48, 4, 60, 0, ""},
    {"iff", "cut.iff", 64, 48, 4, 60, 0, ""},
    {"icon_inside_its_png_header", "cut.ico", 256, 256, 4, 0, 50, ""},
    {"icon", "cut.ico", 256, 256, 4, 60, 0, ""},
    {"targa", "cut.tga", 64, 48, 4, 60, 0, ""},
    {"bmp", "cut.bmp", 64, 48, 3, 60, 0, ""},
    {"dpx", "cut.dpx", 64, 48, 3, 60, 0, ""},
    {"fits", "cut.fits", 64, 48, 3, 60, 0, ""},
    {"gif", "cut.gif", 64, 48, 3, 60, 0, ""},
    {"hdr", "cut.hdr", 64, 48, 3, 60, 0, ""},
    {"heif", "cut.heic", 64, 48, 3, 60, 0, ""},
    {"jpeg2000", "cut.jp2", 64, 48, 3, 60, 0, ""},
    {"pnm", "cut.ppm", 64, 48, 3, 60, 0, ""},
    {"rla", "cut.rla", 64, 48, 4, 60, 0, ""},
    {"sgi", "cut.sgi", 64, 48, 4, 60, 0, ""},
    {"webp", "cut.webp", 64, 48, 4, 60, 0, ""},
    {"zfile", "cut.zfile", 64, 48, 1, 60, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Formats, CutFiles, ::testing::ValuesIn(CUT_FILES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
