// Reading video: alpha kept from every input that has it, opaque without, what the reader
// tells about a file, and one clear line for files it cannot read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media_support.h"
#include "support/case_names.h"

namespace {

using namespace media_test;
using test_support::operator<<;

// One row of the alpha table. The codec names what the file holds and the decoder what must open
// it. They differ only in the WebM row, vp9 against libvpx-vp9, because FFmpeg's own vp9 decoder
// drops the alpha.
struct AlphaInput {
    std::string name;
    std::string fixture;
    std::string codec;
    std::string decoder;
    std::string pixel_format;
    int tolerance;  // largest difference allowed from the alpha that was encoded (8 bits)
};

class AlphaInputTest : public testing::TestWithParam<AlphaInput> {};

// The alpha the file was made with comes back frame by frame, through both the picture and the
// host layer.
TEST_P(AlphaInputTest, KeepsItsAlpha) {
    const AlphaInput& c = GetParam();
    media::VideoReader reader(fixture(c.fixture));
    const media::VideoInfo& info = reader.info();
    EXPECT_TRUE(info.has_alpha);
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(info.decoder, c.decoder);
    EXPECT_EQ(info.pixel_format, c.pixel_format);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    // Counts the frames and is also the expected index and the frame number given to alpha_at, so
    // a skipped or repeated frame shows up as a wrong index.
    int n = 0;
    int worst = 0;
    while (auto frame = reader.next_frame()) {
        EXPECT_EQ(frame->index(), n);
        media::Picture picture = media::to_picture(*frame);
        EXPECT_TRUE(picture.has_alpha);
        EXPECT_EQ(picture.type, info.picture_type);
        media::HostLayer layer = media::to_host_layer(*frame);
        // Stops the test on a wrong size, because the loop below reads up to byte (47 * 64 + 63) *
        // 4 = 12284 of the 12288 without looking at the size again.
        ASSERT_EQ(layer.pixels.size(), size_t(64 * 48 * 4));
        // Alpha is the first of a layer pixel's four bytes: pixel (1, 2) has it at (2 * 64 + 1) *
        // 4 = 516. Only the worst difference is kept, so a bad frame gives one failure instead of
        // thousands.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                worst =
                    std::max(worst, std::abs(layer.pixels[(y * 64 + x) * 4] - alpha_at(x, y, n)));
        ++n;
    }
    // The comparison counts as 0 or 1: the PNG and QuickTime Animation files hold 12 - 6 = 6
    // frames, the other two 12. It also catches a reader that gives no frames, which would leave
    // worst at 0.
    EXPECT_EQ(n, 12 - 6 * (c.fixture == "png_alpha.mov" || c.fixture == "qtrle_alpha.mov"));
    EXPECT_LE(worst, c.tolerance);
}

// PNG and QuickTime Animation store 8-bit alpha losslessly and must match exactly. ProRes comes
// back at 12 bits, so bringing it down to 8 may cost a rounding step, and VP9 is lossy.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AlphaInputTest,
    testing::Values(
        AlphaInput{"ProRes4444", "prores_alpha.mov", "prores", "prores", "yuva444p12le", 1},
        AlphaInput{"Vp9WebmThroughLibvpx", "alpha.webm", "vp9", "libvpx-vp9", "yuva420p", 6},
        AlphaInput{"PngInMov", "png_alpha.mov", "png", "png", "rgba", 0},
        AlphaInput{"QuickTimeAnimation", "qtrle_alpha.mov", "qtrle", "qtrle", "argb", 0}),
    test_support::CaseName());

TEST(VideoReaderTest, MovWithoutAlphaIsOpaque) {
    auto pictures = read_all(fixture("prores422.mov"));
    ASSERT_EQ(pictures.size(), 6u);
    media::VideoReader reader(fixture("prores422.mov"));
    EXPECT_FALSE(reader.info().has_alpha);
    EXPECT_EQ(reader.info().bit_depth, 10);
    // Ten bits do not fit 8-bit samples, so the pictures fill samples16, which the loop below
    // reads.
    EXPECT_EQ(reader.info().picture_type, media::SampleType::UINT16);
    for (const media::Picture& p : pictures) {
        EXPECT_FALSE(p.has_alpha);
        // A picture stores R, G, B, A, so alpha is at 3, 7, 11 and so on, with 65535 as fully
        // opaque. The layer puts alpha first, which is why the next loop starts at 0.
        for (size_t i = 3; i < p.samples16.size(); i += 4) ASSERT_EQ(p.samples16[i], 65535);
        media::HostLayer layer = media::to_host_layer(p);
        for (size_t i = 0; i < layer.pixels.size(); i += 4) ASSERT_EQ(layer.pixels[i], 255);
    }
}

// A deep YUV frame reaches the host layer in one step; it stays within one of the picture's
// rounding in every channel.
TEST(VideoReaderTest, DeepYuvLayerAgreesWithThePicture) {
    media::VideoReader reader(fixture("prores_alpha.mov"));
    int worst = 0;
    while (auto frame = reader.next_frame()) {
        const media::HostLayer direct = media::to_host_layer(*frame);
        const media::HostLayer two_step = media::to_host_layer(media::to_picture(*frame));
        ASSERT_EQ(direct.pixels.size(), two_step.pixels.size());
        // Every byte is compared, alpha and colour alike. The 8-bit values are promoted to int
        // before the subtraction, so a negative difference does not wrap.
        for (size_t i = 0; i < direct.pixels.size(); ++i)
            worst = std::max(worst, std::abs(direct.pixels[i] - two_step.pixels[i]));
    }
    EXPECT_LE(worst, 1);
}

// Packed RGB sources reach the picture exactly as FFmpeg decodes them.
TEST(VideoReaderTest, RgbSourcesAreCopiedExactly) {
    for (const std::string name : {"png_alpha.mov", "qtrle_alpha.mov"}) {
        const std::string raw = temp_path(name + ".rgba");
        // FFmpeg's own decoding is the reference. The assertion matters because without this file
        // there would be nothing to compare with.
        ASSERT_TRUE(run_ffmpeg({"-i", fixture(name), "-f", "rawvideo", "-pix_fmt", "rgba", raw}));
        const std::string expected = read_file(raw);
        // Raw video has no headers or row padding, so the pictures' samples joined in order must
        // equal the file: 6 frames of 64 * 48 * 4 bytes make 73728. A missing frame shows up as a
        // length difference.
        std::string got;
        for (const media::Picture& p : read_all(fixture(name)))
            got.append(p.samples8.begin(), p.samples8.end());
        // Compared inside EXPECT_TRUE so that a failure prints the file name and not both buffers.
        EXPECT_TRUE(got == expected) << name;
    }
}

TEST(VideoReaderTest, TellsTimingCountAndAudio) {
    media::VideoReader reader(fixture("audio.mov"));
    const media::VideoInfo& info = reader.info();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(info.frame_rate, (media::Rational{30000, 1001}));
    EXPECT_EQ(info.frame_count, 15);
    EXPECT_EQ(info.start_pts, 0);
    // Both entries are indexed below, so a wrong count has to stop the test. The two streams
    // differ in codec and sample rate, which would expose a swapped order.
    ASSERT_EQ(info.audio.size(), 2u);
    EXPECT_EQ(info.audio[0].codec, "pcm_s16le");
    EXPECT_EQ(info.audio[0].sample_rate, 48000);
    EXPECT_EQ(info.audio[0].channels, 1);
    EXPECT_EQ(info.audio[1].codec, "pcm_s24le");
    EXPECT_EQ(info.audio[1].sample_rate, 44100);

    media::VideoReader webm(fixture("alpha.webm"));
    EXPECT_EQ(webm.info().frame_rate, (media::Rational{24, 1}));
    // The time base is not the inverse of the frame rate here: timestamps are whole milliseconds,
    // while a frame at 24 per second lasts about 41.67 of them.
    EXPECT_EQ(webm.info().time_base, (media::Rational{1, 1000}));
    EXPECT_EQ(webm.info().frame_count, -1);  // WebM does not record it
    EXPECT_TRUE(webm.info().audio.empty());
}

// The frames' times found without decoding are those of the frames decoded: from QuickTime's
// index, and from a pass over the packets of a WebM file, variable rates included.
TEST(FrameTimesTest, AreTheDecodedFramesTimes) {
    for (const std::string name :
         {"prores_alpha.mov", "audio.mov", "vfr.mov", "alpha.webm", "vfr.webm"}) {
        SCOPED_TRACE(name);
        media::VideoReader reader(fixture(name));
        std::vector<int64_t> decoded;
        while (auto frame = reader.next_frame()) decoded.push_back(frame->pts());
        const media::FrameTimes times = media::frame_times(fixture(name));
        EXPECT_EQ(times.time_base, reader.info().time_base);
        EXPECT_EQ(times.pts, decoded);
    }
}

struct Spacing {
    std::string name;
    media::Rational time_base;
    std::vector<int64_t> pts;
    media::Rational rate;
    std::optional<size_t> uneven;
};

class SpacingTest : public testing::TestWithParam<Spacing> {};

// A frame half a frame or more from its place at the rate is uneven, exactly at the half.
TEST_P(SpacingTest, FindsTheFirstFrameOffItsPlace) {
    const Spacing& c = GetParam();
    EXPECT_EQ(media::first_uneven_frame({c.time_base, c.pts}, c.rate), c.uneven);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SpacingTest,
    testing::Values(
        Spacing{"Even", {1, 12288}, {0, 512, 1024, 1536}, {24, 1}, std::nullopt},
        Spacing{"EvenFromALaterStart", {1, 12288}, {5120, 5632, 6144}, {24, 1}, std::nullopt},
        // 29.97 fps in milliseconds: 0, 33, 67, 100, 133 within a millisecond of their places.
        Spacing{
            "RoundedToMilliseconds", {1, 1000}, {0, 33, 67, 100, 133}, {30000, 1001}, std::nullopt},
        // A frame is 4 units of 1/96 s at 24 fps.
        Spacing{"JustUnderHalfAFrameOff", {1, 96}, {0, 4, 9, 11}, {24, 1}, std::nullopt},
        Spacing{"HalfAFrameLate", {1, 96}, {0, 4, 10}, {24, 1}, 2},
        Spacing{"HalfAFrameEarly", {1, 96}, {0, 4, 6}, {24, 1}, 2},
        Spacing{"ADroppedFrame", {1, 12288}, {0, 512, 1536, 2048}, {24, 1}, 2},
        Spacing{"SlowerLater", {1, 24}, {0, 1, 2, 5, 8}, {24, 1}, 3},
        Spacing{"NoFrames", {1, 24}, {}, {24, 1}, std::nullopt}),
    test_support::CaseName());

// What one attempt to read every frame of a file says, or "" when it succeeds.
std::string read_error(const std::string& path) {
    // The constructor is inside the try as well, so failures on opening and failures after some
    // good frames are reported alike. An exception of another type passes through and fails the
    // calling test.
    try {
        media::VideoReader reader(path);
        while (reader.next_frame()) {
        }
    } catch (const media::MediaError& e) {
        return e.what();
    }
    return "";
}

// One unreadable file. The path returned by make is the one to read and may differ from the path
// passed in, as in the AudioOnly row.
struct BadInput {
    std::string name;
    std::string (*make)(const std::string& path);  // writes the file, returns its path
    std::string cause;                             // expected in the error line
    std::string extension = ".mov";
};

std::string first_bytes(const std::string& from, size_t count, const std::string& path) {
    // substr stops at the end of the data, so a count beyond the file's size copies all of it.
    write_file(path, read_file(from).substr(0, count));
    return path;
}

const BadInput BAD_INPUTS[] = {
    {"Missing", [](const std::string& p) { return p; }, "no such file or directory"},
    {"Empty",
     [](const std::string& p) {
         // The file exists, so opening it works and the failure comes from finding no known format
         // in it, unlike the Missing row.
         write_file(p, "");
         return p;
     },
     "invalid data found when processing input", ".bin"},
    {"Garbage",
     [](const std::string& p) {
         std::string bytes;
         // A fixed formula gives the same bytes on every run. The largest product, 19999 * 7919 =
         // 158372081, still fits an int.
         for (int i = 0; i < 20000; ++i) bytes += char((i * 7919) >> 3);
         write_file(p, bytes);
         return p;
     },
     "invalid data found when processing input", ".bin"},
    {"MovCutBeforeItsIndex",
     [](const std::string& p) {
         const std::string& full = fixture("prores_alpha.mov");
         // FFmpeg puts a MOV's index, the moov atom, at the end by default, so the first half of
         // the file has frame data but nothing to find it with.
         return first_bytes(full, read_file(full).size() / 2, p);
     },
     "moov atom not found"},
    {"MovWithIndexFirstCutShort",
     [](const std::string& p) {
         const std::string fast = temp_path("faststart.mov");
         // Copies the streams unchanged but moves the index to the front. Cut to two thirds, the
         // file still opens and promises all its frames, and reading breaks only where the data
         // stops.
         run_ffmpeg(
             {"-i", fixture("prores_alpha.mov"), "-c", "copy", "-movflags", "+faststart", fast});
         return first_bytes(fast, read_file(fast).size() * 2 / 3, p);
     },
     "damaged data after frame"},
    {"WebmCutShort",
     [](const std::string& p) {
         const std::string& full = fixture("alpha.webm");
         // A WebM file has its header in front, so losing the last 150 bytes lets it open and give
         // frames before the failure.
         return first_bytes(full, read_file(full).size() - 150, p);
     },
     "the data ends or breaks after frame", ".webm"},
    {"AudioOnly",
     [](const std::string& p) {
         // FFmpeg chooses the output format by the extension, so .wav is appended to the .mov name
         // and the longer path is returned.
         run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.1", p + ".wav"});
         return p + ".wav";
     },
     "it has no video stream"},
};

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, GivesOneLineNamingFileAndCause) {
    const std::string path =
        GetParam().make(temp_path("bad-" + GetParam().name + GetParam().extension));
    const std::string error = read_error(path);
    // Searching backwards from position 0 can match only there, so this tests that the line starts
    // with the prefix. A file read without complaint gives an empty string and fails here.
    EXPECT_EQ(error.rfind("cannot read '" + path + "': ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().cause), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, testing::ValuesIn(BAD_INPUTS),
                         test_support::CaseName());

}  // namespace
