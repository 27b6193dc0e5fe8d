// PNG files through the program's own codec: an input of any layout keys to the same output as
// the same pixels read from a TIFF, whether the codec decodes it (8 and 16 bits, grey to RGBA,
// as OpenImageIO's libpng writes them) or leaves it to OpenImageIO (a palette); and
// --compression's levels write files that read back to the same pixels, smaller as the level
// rises; and a run that reads and writes only PNG files never loads OpenImageIO.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

std::vector<std::string> key_args(const std::string& in, const std::string& out) {
    return {"key",    in,  out,      "--space", "rgb",    "--min1", "0",      "--max1", "127",
            "--min2", "0", "--max2", "255",     "--min3", "0",      "--max3", "255"};
}

// Samples that vary in every channel, at both ends of the range.
template <typename T>
std::vector<T> gradient(int width, int height, int channels, T top) {
    std::vector<T> samples(size_t(width) * height * channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = T((i * 2654435761u >> 7) % (uint64_t(top) + 1));
    return samples;
}

// The same pixels as the file `from`, in another file `to`, through OpenImageIO at their own
// depth.
void copy_image(const std::string& from, const std::string& to) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(from, &config);
    ASSERT_TRUE(in) << OIIO::geterror();
    OIIO::ImageSpec layout = in->spec();
    std::vector<uint8_t> data(layout.image_bytes());
    ASSERT_TRUE(in->read_image(0, 0, 0, layout.nchannels, layout.format, data.data()));
    write_image(to, layout.width, layout.height, layout.nchannels, layout.format, data.data(),
                {{"oiio:UnassociatedAlpha", 1}});
}

struct InputCase {
    const char* what;
    int channels;
    bool deep;     // 16-bit samples, else 8-bit
    bool palette;  // FFmpeg turns the file into a palette image
};

const InputCase INPUTS[] = {
    {"grey8", 1, false, false},  {"grey_alpha8", 2, false, false}, {"rgb8", 3, false, false},
    {"rgba8", 4, false, false},  {"grey_alpha16", 2, true, false}, {"rgba16", 4, true, false},
    {"palette", 3, false, true},
};

class PngInputs : public testing::TestWithParam<InputCase> {};

// The PNG and the TIFF of the same pixels key to the same bytes: reading the PNG through the
// codec, or through OpenImageIO where the codec does not take it, gives the pixels OpenImageIO
// reads from the TIFF.
TEST_P(PngInputs, KeyToTheSameBytesAsTheSamePixelsInATiff) {
    const InputCase& c = GetParam();
    TempDir dir;
    const int width = 45, height = 31;
    const std::string png = dir.path("in.png");
    if (c.deep) {
        const auto samples = gradient<uint16_t>(width, height, c.channels, 65535);
        write_image(png, width, height, c.channels, OIIO::TypeDesc::UINT16, samples.data(),
                    {{"oiio:UnassociatedAlpha", 1}});
    } else {
        const auto samples = gradient<uint8_t>(width, height, c.channels, 255);
        write_image(png, width, height, c.channels, OIIO::TypeDesc::UINT8, samples.data(),
                    {{"oiio:UnassociatedAlpha", 1}});
    }
    if (c.palette) {
        const std::string rgb = dir.path("rgb.png");
        ASSERT_EQ(std::rename(png.c_str(), rgb.c_str()), 0);
        ASSERT_TRUE(ffmpeg({"-i", rgb, "-pix_fmt", "pal8", png}));
    }
    copy_image(png, dir.path("in.tif"));

    const RunResult from_png = run_huesift(key_args(png, dir.path("from_png.png")));
    const RunResult from_tiff =
        run_huesift(key_args(dir.path("in.tif"), dir.path("from_tiff.png")));
    ASSERT_EQ(from_png.exit_code, 0) << from_png.err;
    ASSERT_EQ(from_tiff.exit_code, 0) << from_tiff.err;
    EXPECT_TRUE(read_file(dir.path("from_png.png")) == read_file(dir.path("from_tiff.png")));
    EXPECT_EQ(read_image(dir.path("from_png.png")).format,
              c.deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngInputs, testing::ValuesIn(INPUTS), test_support::CaseName());

// --compression 0 stores, 1 and 9 compress, all to the same pixels, and the higher level to
// the smaller file.
TEST(PngOutputs, EveryCompressionLevelReadsBackTheSamePixels) {
    TempDir dir;
    std::vector<uint8_t> smooth(size_t(160) * 90 * 4);
    for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = uint8_t(i % 4 == 3 ? 255 : i / 97);
    write_image(dir.path("in.0001.png"), 160, 90, 4, OIIO::TypeDesc::UINT8, smooth.data());
    std::vector<size_t> sizes;
    std::vector<float> first;
    for (const char* level : {"0", "1", "9"}) {
        const std::string out = dir.path(std::string("level") + level + ".%04d.png");
        std::vector<std::string> args = key_args(dir.path("in.%04d.png"), out);
        args.insert(args.end(), {"--compression", level, "--quiet"});
        const RunResult run = run_huesift(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string file = dir.path(std::string("level") + level + ".0001.png");
        sizes.push_back(read_file(file).size());
        const ReadImage image = read_image(file);
        if (first.empty()) first = image.data;
        EXPECT_TRUE(image.data == first) << "level " << level;
    }
    EXPECT_GT(sizes[0], smooth.size());
    EXPECT_LT(sizes[2], sizes[1]);
    EXPECT_LT(sizes[1], sizes[0]);
}

// OpenImageIO's libraries cost a start-up of their own: a run loads them only when a format of
// theirs is read or written (the dynamic loader's account of the libraries it loads says).
struct LoadCase {
    const char* what;
    std::vector<std::string> args;  // IN: a PNG, TIF: a TIFF, DIR/: the test's folder
    bool loads_the_image_library;
};

const LoadCase LOADS[] = {
    {"version", {"--version"}, false},
    {"help", {"key", "--help"}, false},
    {"png_still", {"key", "IN", "DIR/out.png"}, false},
    {"png_still_with_its_matte", {"key", "IN", "DIR/out.png", "--matte", "DIR/m.png"}, false},
    {"tiff_in", {"key", "TIF", "DIR/out.png"}, true},
    {"tiff_out", {"key", "IN", "DIR/out.tif"}, true},
};

class ImageLibraryLoads : public testing::TestWithParam<LoadCase> {};

TEST_P(ImageLibraryLoads, OnlyForTheFormatsThatNeedIt) {
    const LoadCase& c = GetParam();
    TempDir dir;
    const auto samples = gradient<uint8_t>(24, 16, 3, 255);
    write_image(dir.path("in.png"), 24, 16, 3, OIIO::TypeDesc::UINT8, samples.data());
    write_image(dir.path("in.tif"), 24, 16, 3, OIIO::TypeDesc::UINT8, samples.data());
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "IN") a = dir.path("in.png");
        if (a == "TIF") a = dir.path("in.tif");
        if (a.rfind("DIR/", 0) == 0) a = dir.path(a.substr(4));
        args.push_back(a);
    }
    RunOptions options;
    options.environment = {"LD_DEBUG=files"};
    const RunResult r = run_huesift(args, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(contains(r.err, "libOpenImageIO"), c.loads_the_image_library);
    EXPECT_EQ(contains(r.err, "libhuesift_images"), c.loads_the_image_library);
}

INSTANTIATE_TEST_SUITE_P(Runs, ImageLibraryLoads, testing::ValuesIn(LOADS),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
