// The one way an image becomes the host's 8-bit layer: a file and the same bytes as a stream
// give the same layer, by media::to_host_layer's rule (a 16-bit premultiplied colour divided by
// its alpha in 16 bits, then rounded to 8), where the stream once went through float; and a PNG
// read by the program's own codec states the colour space OpenImageIO's reader would.
#include "app/frame_source.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/image_files.h"
#include "media/picture.h"
#include "media/png_codec.h"

namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "huesift-source-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Two pixels of premultiplied 16-bit RGBA: the first is 0.3 of white at alpha 65000, whose
// colour rounds to 77 in 16 bits and to 76 through float.
const std::vector<uint16_t> PIXELS = {19500, 19500, 19500, 65000, 1000, 2000, 3000, 40000};

void write_tiff(const std::string& path) {
    OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::UINT16);
    spec.alpha_channel = 3;
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, PIXELS.data()));
    ASSERT_TRUE(out->close());
}

hostsim::RgbaImage read_layer(const std::string& path, const std::string& format) {
    huesift_app::FrameSource source = huesift_app::still_source(path, format);
    return huesift_app::read_source_frame(source, 0, "INPUT").layer;
}

TEST(ImageLayer, IsTheSameFromAFileAndFromAStreamOfIt) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = (folder.path / "plate.tif").string();
    write_tiff(file);
    const media::Picture picture = huesift_app::read_picture_file(file, "INPUT");
    ASSERT_TRUE(picture.premultiplied);
    ASSERT_EQ(picture.type, media::SampleType::UINT16);

    const hostsim::RgbaImage from_file = read_layer(file, "");
    // Alpha, red, green, blue: (65000 + 128) / 257 = 253, and 19500 * 65535 / 65000 = 19661
    // in 16 bits, (19661 + 128) / 257 = 77.
    ASSERT_EQ(from_file.pixels.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(from_file.pixels.begin(), from_file.pixels.begin() + 4),
              (std::vector<uint8_t>{253, 77, 77, 77}));
    EXPECT_EQ(from_file.pixels, media::to_host_layer(picture).pixels);

    // The same bytes through a FIFO, read as a stream of its named format.
    const std::string fifo = (folder.path / "plate.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::signal(SIGPIPE, SIG_IGN);  // a reader that gives up fails the test, not the process
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    hostsim::RgbaImage from_stream;
    try {
        from_stream = read_layer(fifo, "tiff");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        std::ifstream release(fifo);  // the writer's open waits for a reader
    }
    writer.join();
    EXPECT_EQ(from_stream.width, 2);
    EXPECT_EQ(from_stream.pixels, from_file.pixels);
}

// The space a PNG's colour chunks state, as the program's reader names it and as OpenImageIO's
// does (whose names input_space knows): the sRGB chunk over a gAMA, a gAMA to a hundredth of its
// gamma (1 is linear), and sRGB where there is neither, at both depths.
TEST(PngColourChunks, StateTheSpaceOpenImageIoWouldName) {
    struct Case {
        bool srgb;
        uint32_t gamma;  // gAMA times 100000, 0 none
        const char* space;
    } cases[] = {
        {false, 0, "sRGB"},         {true, 0, "sRGB"},        {true, 100000, "sRGB"},
        {false, 100000, "linear"},  {false, 99999, "linear"}, {false, 45455, "Gamma2.2"},
        {false, 55556, "Gamma1.8"}, {false, 9000, "Gamma11"}, {false, 300000, "Gamma0.33"},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = (folder.path / "chunks.png").string();
    for (const Case& c : cases)
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.space) + " gAMA " + std::to_string(c.gamma) + ", " +
                         std::to_string(bits) + " bits");
            const std::vector<uint8_t> samples8(2 * 3, 200);
            const std::vector<uint16_t> samples16(2 * 3, 51400);
            media::PngPixels pixels;
            pixels.layout = {2, 1, 3, bits};
            if (bits == 16)
                pixels.samples16 = samples16;
            else
                pixels.samples8 = samples8;
            media::PngEncoding encoding;
            encoding.colour.srgb = c.srgb;
            encoding.colour.gamma = c.gamma;
            const std::vector<uint8_t> bytes = media::encode_png(pixels, encoding);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            EXPECT_EQ(huesift_app::read_picture_file(file, "INPUT").colour_space, c.space);
            auto in = OIIO::ImageInput::open(file);
            ASSERT_TRUE(in);
            EXPECT_EQ(in->spec().get_string_attribute("oiio:ColorSpace"), c.space);
        }
}

}  // namespace
