// Writing video: round trips through every codec, colour planes passed through, alpha depths,
// timing and audio kept, outputs that are complete or absent, refusals, and output bytes that
// do not depend on the encoder's thread count.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "media_support.h"
#include "support/case_names.h"

namespace {

using namespace media_test;
using test_support::operator<<;

namespace fs = std::filesystem;

// A fresh folder for one test.
std::string fresh_dir(const std::string& name) {
    // Starts from an empty folder even when an earlier run left files behind, because the tests
    // count or list everything in it through entries(). remove_all does nothing when the folder is
    // not there yet.
    const std::string dir = temp_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Writes pattern pictures 0..frames-1 at that size.
void write_pattern(const std::string& path, const media::WriterOptions& options, int frames,
                   int width = 64, int height = 48) {
    // Each picture depends only on its size and its number n, so a test that reads the file back
    // can rebuild picture n with pattern_picture and compare. The file is complete only after
    // finish().
    media::VideoWriter writer(path, width, height, options);
    for (int n = 0; n < frames; ++n) writer.write(pattern_picture(width, height, n));
    writer.finish();
}

// Sets just the codec and alpha and leaves the other options at their defaults; the round trips
// rely on this when they expect 24/1 as the frame rate. An empty codec leaves the choice to the
// container's default.
media::WriterOptions codec_options(const std::string& codec, bool alpha = true) {
    media::WriterOptions o;
    o.codec = codec;
    o.alpha = alpha;
    return o;
}

struct RoundTrip {
    std::string name;
    std::string extension;
    std::string codec;
    bool alpha;
    std::string pixel_format;  // as read back
    int colour_tolerance;      // largest 8-bit difference from the pattern's colour
    int alpha_tolerance;       // and from its alpha
};

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, ReadsBackWhatWasWritten) {
    const RoundTrip& c = GetParam();
    const std::string path = temp_path("round-trip-" + c.name + c.extension);
    write_pattern(path, codec_options(c.codec, c.alpha), 5);

    media::VideoInfo info;
    std::vector<media::Picture> pictures = read_all(path, &info);
    // Fatal on a mismatch, since the loop below indexes pictures[0] to pictures[4].
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_EQ(info.has_alpha, c.alpha);
    EXPECT_EQ(info.pixel_format, c.pixel_format);
    EXPECT_EQ(info.frame_rate, (media::Rational{24, 1}));
    // The largest difference over all five frames is kept and checked once at the end, so a codec
    // that drifts gives one failure with the worst value, not one per pixel.
    int worst_colour = 0, worst_alpha = 0;
    for (int n = 0; n < 5; ++n) {
        // Both sides go through the same 8-bit ARGB layer, so 12-bit and 8-bit formats are held to
        // tolerances in one unit. Byte 0 of each pixel is alpha and bytes 1 to 3 are colour, hence
        // k from 1.
        const media::HostLayer got = media::to_host_layer(pictures[n]);
        const media::HostLayer want = media::to_host_layer(pattern_picture(64, 48, n));
        for (size_t i = 0; i < got.pixels.size(); i += 4) {
            for (int k = 1; k < 4; ++k)
                worst_colour =
                    std::max(worst_colour, std::abs(got.pixels[i + k] - want.pixels[i + k]));
            // The pattern carries alpha even when the codec is told to drop it; such a file has to
            // read back fully opaque, whatever the pattern's alpha was.
            const int expected_alpha = c.alpha ? want.pixels[i] : 255;
            worst_alpha = std::max(worst_alpha, std::abs(got.pixels[i] - expected_alpha));
        }
    }
    EXPECT_LE(worst_colour, c.colour_tolerance);
    EXPECT_LE(worst_alpha, c.alpha_tolerance);
}

// ProRes codes alpha losslessly and colour at 10 bits in YUV; VP9 is lossy in both, at its
// constant quality.
INSTANTIATE_TEST_SUITE_P(
    Codecs, RoundTripTest,
    testing::Values(RoundTrip{"ProRes4444", ".mov", "prores4444", true, "yuva444p12le", 3, 0},
                    RoundTrip{"ProRes4444WithoutAlpha", ".mov", "prores4444", false, "yuv444p12le",
                              3, 0},
                    RoundTrip{"Png", ".mov", "png", true, "rgba", 0, 0},
                    RoundTrip{"PngWithoutAlpha", ".mov", "png", false, "rgb24", 0, 0},
                    RoundTrip{"Qtrle", ".mov", "qtrle", true, "argb", 0, 0},
                    RoundTrip{"QtrleWithoutAlpha", ".mov", "qtrle", false, "rgb24", 0, 0},
                    RoundTrip{"Vp9", ".webm", "vp9", true, "yuva420p", 8, 6},
                    RoundTrip{"Vp9WithoutAlpha", ".webm", "vp9", false, "yuv420p", 8, 0}),
    test_support::CaseName());

// The default codec of each container.
TEST(VideoWriterTest, ChoosesTheContainersDefaultCodec) {
    // Codec and pixel format are settled by the constructor, before a frame is written. The
    // upper-case .WEBM below shows that the case of the extension does not matter.
    media::VideoWriter mov(temp_path("default.mov"), 16, 16, {});
    EXPECT_EQ(mov.codec(), "prores4444");
    EXPECT_EQ(mov.pixel_format(), "yuva444p10le");
    media::VideoWriter webm(temp_path("default.WEBM"), 16, 16, {});
    EXPECT_EQ(webm.codec(), "vp9");
    EXPECT_EQ(webm.pixel_format(), "yuva420p");
}

// A frame that already has the encoder's format keeps its colour planes byte for byte; only
// alpha is new. YUV to YUV conversions leave luma alone (no trip through RGB).
TEST(VideoWriterTest, PassesColourPlanesThrough) {
    struct Case {
        std::string fixture, output, codec;
        // True when the decoder's pixel format is already the encoder's. Then each colour plane is
        // compared; otherwise only plane 0, the luma.
        bool same_format;
    };
    for (const Case& c : {Case{"alpha.webm", "planes.webm", "vp9", true},
                          Case{"qtrle_alpha.mov", "planes.mov", "qtrle", true},
                          Case{"png_alpha.mov", "planes.mov", "png", true},
                          Case{"prores422.mov", "planes.mov", "prores4444", false}}) {
        SCOPED_TRACE(c.fixture);
        media::VideoReader reader(fixture(c.fixture));
        media::VideoWriter writer(temp_path(c.output), 64, 48, codec_options(c.codec));
        auto frame = reader.next_frame();
        ASSERT_TRUE(frame);
        std::vector<uint8_t> argb(64 * 48 * 4);
        // Only every fourth byte is set, so the layer's colour stays black and the colour compared
        // below can come only from the decoded frame. The alpha is the pixel number times 37,
        // modulo 256: pixel 1 gets 37, pixel 7 gets 259 - 256 = 3.
        for (size_t i = 0; i < argb.size(); i += 4) argb[i] = uint8_t(i * 37 >> 2);
        media::VideoFrame out = writer.convert(*frame, argb);
        const AVFrame* src = frame->av_frame();
        const AVFrame* dst = out.av_frame();
        EXPECT_EQ(src->format == dst->format, c.same_format);
        const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(dst->format));
        // With differing formats the 4:2:2 source becomes 4:4:4, so its chroma planes change size
        // and cannot match byte for byte; luma keeps its size and is the one plane compared.
        const int planes = c.same_format ? av_pix_fmt_count_planes(AVPixelFormat(dst->format)) : 1;
        for (int p = 0; p < planes; ++p) {
            // Skips a separate alpha plane, such as plane 3 of yuva420p. In packed formats alpha
            // lies in plane 0 with the colour, so p > 0 keeps that plane in the comparison and its
            // alpha bytes are left out one by one below.
            if (desc->nb_components == 4 && desc->comp[3].plane == p && p > 0) continue;  // alpha
            // Bytes per pixel within one plane: 1 for 8-bit planar, 2 for deeper planar, and the
            // whole pixel step for packed formats, 4 for rgba or argb.
            const int bytes = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 + (desc->comp[0].depth > 8)
                                                                     : desc->comp[0].step;
            // Planes 1 and 2 hold chroma at the format's subsampling: in yuva420p both shifts are
            // 1, giving 24 rows of 32 samples against 48 rows of 64 for luma.
            const int rows = p == 1 || p == 2 ? 48 >> desc->log2_chroma_h : 48;
            const int width = p == 1 || p == 2 ? 64 >> desc->log2_chroma_w : 64;
            for (int y = 0; y < rows; ++y) {
                // Rows are found through each frame's own linesize, since the two may be padded
                // differently; the padding past width * bytes is not compared.
                const uint8_t* a = src->data[p] + y * src->linesize[p];
                const uint8_t* b = dst->data[p] + y * dst->linesize[p];
                // x counts bytes, not pixels. With argb, alpha has offset 0 and step 4, so bytes
                // 0, 4, 8 and so on are skipped; with rgba, bytes 3, 7, 11.
                for (int x = 0; x < width * bytes; ++x) {
                    // Packed alpha sits among the colour bytes.
                    if (desc->comp[3].plane == p && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                        x % desc->comp[3].step == desc->comp[3].offset)
                        continue;
                    ASSERT_EQ(a[x], b[x]) << "plane " << p << " row " << y << " byte " << x;
                }
            }
        }
        // Comes after the comparison because dst points into the frame that is moved away here.
        writer.write(std::move(out));
        writer.finish();
    }
}

// The 8-bit alpha becomes each encoder's depth exactly.
TEST(VideoWriterTest, ConvertsAlphaToTheEncodersDepth) {
    struct Case {
        std::string path, codec;
        int depth;
        int (*expected)(int a);
    };
    media::Picture colour = media::make_picture(16, 16, media::SampleType::UINT8);
    std::vector<uint8_t> argb(16 * 16 * 4);
    // 16 x 16 pixels hold each of the 256 alpha values once: value a sits in row a / 16, column a
    // % 16.
    for (int a = 0; a < 256; ++a) argb[a * 4] = uint8_t(a);
    // The expected values scale 0..255 onto the encoder's full range. For 10 bits, adding 127
    // before dividing rounds to nearest: 128 gives 131071 / 255 = 514. For 16 bits, times 257
    // repeats the byte: 128 becomes 32896 and 255 becomes 65535.
    for (const Case& c :
         {Case{"depth.mov", "prores4444", 8, [](int a) { return (a * 1023 + 127) / 255; }},
          Case{"depth.mov", "png", 16, [](int a) { return a * 257; }},
          Case{"depth.mov", "qtrle", 8, [](int a) { return a; }},
          Case{"depth.webm", "vp9", 8, [](int a) { return a; }}}) {
        SCOPED_TRACE(c.codec);
        media::WriterOptions o = codec_options(c.codec);
        o.depth = c.depth;
        // Serves only to convert one picture and is never finished, so the cases can share the
        // name depth.mov.
        media::VideoWriter writer(temp_path(c.path), 16, 16, o);
        media::VideoFrame out = writer.convert(media::with_alpha(colour, argb, {}));
        const AVFrame* f = out.av_frame();
        const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        const AVComponentDescriptor& ac = desc->comp[3];
        for (int a = 0; a < 256; ++a) {
            // Finds the alpha sample of pixel a for planar and packed formats alike, through the
            // component's plane, step and offset. For a = 37 that is row 2, column 5.
            const uint8_t* p = f->data[ac.plane] + (a / 16) * f->linesize[ac.plane] +
                               (a % 16) * ac.step + ac.offset;
            // Samples deeper than 8 bits are put together from two bytes in the order the pixel
            // format declares, so the result does not depend on the byte order of the machine
            // running the test.
            int v = ac.depth > 8
                        ? ((desc->flags & AV_PIX_FMT_FLAG_BE) ? p[0] << 8 | p[1] : p[1] << 8 | p[0])
                        : p[0];
            ASSERT_EQ(v, c.expected(a)) << "alpha " << a;
        }
    }
}

// Frame rate, time base, timestamps and frame count of the input reach the output.
TEST(VideoWriterTest, KeepsTimingAndFrameCount) {
    struct Case {
        std::string fixture, output, codec;
    };
    for (const Case& c :
         {Case{"audio.mov", "timing.mov", "prores4444"}, Case{"audio.mov", "timing-png.mov", "png"},
          Case{"alpha.webm", "timing.webm", "vp9"}, Case{"vfr.mov", "timing-vfr.mov", "qtrle"},
          Case{"vfr.webm", "timing-vfr.webm", "vp9"}}) {
        SCOPED_TRACE(c.output);
        const std::string out = temp_path(c.output);
        media::VideoReader reader(fixture(c.fixture));
        // Takes the timing from the input; the codec is then set by the case, and clearing
        // audio_from leaves the audio out so that this test covers video alone.
        media::WriterOptions o = media::writer_options_for(reader.info());
        o.codec = c.codec;
        o.audio_from.clear();
        media::VideoWriter writer(out, reader.info().width, reader.info().height, o);
        while (auto frame = reader.next_frame()) {
            media::HostLayer layer = media::to_host_layer(*frame);
            // No timestamp is handed over here: it has to travel with the decoded frame through
            // convert() into the written one, which the packet times below confirm.
            writer.write(writer.convert(*frame, layer.pixels));
        }
        writer.finish();

        media::VideoReader back(out);
        EXPECT_EQ(back.info().frame_rate, reader.info().frame_rate);
        EXPECT_EQ(back.info().time_base, reader.info().time_base);
        // alpha.webm records no count, so for that case both sides are -1.
        EXPECT_EQ(back.info().frame_count, reader.info().frame_count);
        std::vector<int64_t> pts_in, pts_out;
        for (const Packet& p : packets_of(fixture(c.fixture), false)) pts_in.push_back(p.pts);
        for (const Packet& p : packets_of(out, false)) pts_out.push_back(p.pts);
        EXPECT_EQ(pts_out, pts_in);
    }
}

// A video of variable frame rate keeps each frame's time and length, so that it ends with its
// audio; at a constant rate of its own count it would end at 24 / 24 s.
TEST(VideoWriterTest, VariableRateVideoEndsWithItsAudio) {
    for (const std::string output : {"ends.mov", "ends.webm"}) {
        SCOPED_TRACE(output);
        const std::string in = fixture(output.ends_with(".mov") ? "vfr.mov" : "vfr.webm");
        const std::string out = temp_path(output);
        media::VideoReader reader(in);
        // Used unchanged, so the input's audio is copied along with its frame times; both ends are
        // checked below.
        media::VideoWriter writer(out, 64, 48, media::writer_options_for(reader.info()));
        while (auto frame = reader.next_frame())
            writer.write(writer.convert(*frame, media::to_host_layer(*frame).pixels));
        writer.finish();
        // Checks the fixture itself: its video has to end near 46 / 24 = 1.917 s. That is far
        // enough from the 1 s of a constant rate for the small tolerance on the output to tell the
        // two apart.
        EXPECT_NEAR(stream_end(in, false), 46.0 / 24, 0.01);
        EXPECT_EQ(stream_end(out, true), stream_end(in, true));
        // Within a millisecond, or the 7 ms the WebM muxer moves the video by to make room for
        // the Opus audio's delay.
        EXPECT_NEAR(stream_end(out, false), stream_end(in, false), 0.0075);
    }
}

// Frames too close for the container's time base cannot keep their times: the writer says so
// at the first of them and leaves no file.
TEST(VideoWriterTest, FramesTooCloseForTheContainerAreRefused) {
    const std::string dir = fresh_dir("crowded");
    media::VideoReader reader(fixture("crowded.mov"));
    media::WriterOptions o = media::writer_options_for(reader.info());
    // Guards the premise: the options made for this input must ask for frame times to be kept, or
    // there would be no time to lose.
    ASSERT_TRUE(o.keep_frame_times);
    try {
        // Declared inside the try block so that the exception destroys the writer, and with it any
        // temporary file, before the folder is checked.
        media::VideoWriter writer(dir + "/out.webm", 64, 48, o);
        while (auto frame = reader.next_frame())
            writer.write(writer.convert(*frame, media::to_host_layer(*frame).pixels));
        writer.finish();
        ADD_FAILURE() << "the frames were written";
    } catch (const media::MediaError& e) {
        EXPECT_NE(std::string(e.what()).find("frame 1 at 0.000000 s is not after frame 0 at "
                                             "0.000000 s in the file's time base of 1/1000 s"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(entries(dir).empty());
}

// The audio of each stream, as the input has it.
std::map<int, std::string> audio_data(const std::string& path) {
    // Packet data is joined per stream because a container may cut the same audio into different
    // packets; the joined bytes must still agree.
    std::map<int, std::string> data;
    for (const Packet& p : packets_of(path, true)) data[p.stream] += p.data;
    return data;
}

TEST(VideoWriterTest, CopiesAudioBitForBitAndInterleaved) {
    struct Case {
        std::string fixture, output;
    };
    for (const Case& c :
         {Case{"audio.mov", "audio-out.mov"}, Case{"audio.webm", "audio-out.webm"}}) {
        SCOPED_TRACE(c.output);
        const std::string out = temp_path(c.output);
        media::VideoReader reader(fixture(c.fixture));
        media::VideoWriter writer(out, 64, 48, media::writer_options_for(reader.info()));
        while (auto frame = reader.next_frame())
            writer.write(writer.convert(*frame, media::to_host_layer(*frame).pixels));
        writer.finish();

        const auto in_audio = audio_data(fixture(c.fixture));
        const auto out_audio = audio_data(out);
        // Fatal because the loop below moves both iterators but tests only the input's end.
        // Streams are paired in order of their index; the indices themselves need not match.
        ASSERT_EQ(out_audio.size(), in_audio.size());
        for (auto in = in_audio.begin(), o = out_audio.begin(); in != in_audio.end(); ++in, ++o)
            EXPECT_TRUE(in->second == o->second) << "audio stream " << in->first;
        // Packet for packet where the container keeps them (Opus in WebM).
        if (c.output.ends_with(".webm")) {
            auto a = packets_of(fixture(c.fixture), true), b = packets_of(out, true);
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].pts, b[i].pts);
        }
        // Interleaved: audio does not wait for the end of the video.
        int video_seen = 0, video_before_audio = -1;
        // Counts the video packets that come before the first audio packet; -1 remains if there is
        // no audio, which the first check catches. With the 15 frames of audio.mov, 15 / 2 = 7, so
        // at most 6 may come first.
        for (const Packet& p : all_packets(out)) {
            if (p.audio && video_before_audio < 0) video_before_audio = video_seen;
            if (!p.audio) ++video_seen;
        }
        EXPECT_GE(video_before_audio, 0);
        EXPECT_LT(video_before_audio, video_seen / 2);
    }
}

// What the writer refuses, before it creates anything.
struct Refusal {
    std::string name;
    // Relative to the test's own folder; it may name a subfolder that does not exist.
    std::string file;
    // Empty for the container's default codec, as an empty audio_fixture means no audio to copy.
    std::string codec;
    std::string audio_fixture;
    std::string cause;
};

class RefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, NamesTheProblemAndCreatesNothing) {
    const Refusal& c = GetParam();
    const std::string dir = fresh_dir("refusal-" + c.name);
    const std::string path = dir + "/" + c.file;
    media::WriterOptions o = codec_options(c.codec);
    if (!c.audio_fixture.empty()) o.audio_from = fixture(c.audio_fixture);
    // Compared as a prefix, since some causes in the table stop before the end of the message.
    // substr() accepts a message shorter than this and the comparison then fails normally.
    const std::string expected = "cannot write '" + path + "': " + c.cause;
    try {
        media::check_output(path, o);
        ADD_FAILURE() << "check_output accepted it";
    } catch (const media::MediaError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
    try {
        // The constructor has to refuse with the same words as check_output(), so a caller that
        // skips the early check gets the same answer.
        media::VideoWriter writer(path, 64, 48, o);
        ADD_FAILURE() << "the writer accepted it";
    } catch (const media::MediaError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
    EXPECT_TRUE(entries(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusalTest,
    testing::Values(
        Refusal{
            "ProResInWebm", "out.webm", "prores4444", "",
            "a .webm file cannot hold prores4444 video (it holds vp9; prores4444 goes in .mov)"},
        Refusal{"Vp9InMov", "out.mov", "vp9", "",
                "a .mov file cannot hold vp9 video (it holds prores4444, png, qtrle"},
        Refusal{"UnknownCodec", "out.mov", "h264", "", "unknown codec 'h264' (one of prores4444"},
        Refusal{"UnknownExtension", "out.avi", "", "",
                "no video format for the extension '.avi' (.mov or .webm)"},
        Refusal{"PcmAudioInWebm", "out.webm", "vp9", "audio.mov",
                "a .webm file cannot hold the pcm_s16le audio of stream 1 to copy"},
        Refusal{"MissingFolder", "missing/out.mov", "", "", "no such file or directory"}),
    test_support::CaseName());

// Ways a writer can end without finishing: the temporary file goes and an existing output
// stays as it was.
TEST(VideoWriterTest, UnfinishedOutputsLeaveNothingAndTheOldFileUntouched) {
    struct Case {
        std::string name;
        int frames;
        // -1 sets no count; any other value must match the frames written by the time finish() is
        // called.
        int64_t frame_count;  // the options' count
        bool finish;
        std::string cause;
    };
    for (const Case& c : {Case{"abandoned", 3, -1, false, ""},
                          Case{"short", 3, 5, true, "3 frames written of the 5 it was set to hold"},
                          Case{"empty", 0, -1, true, "no frames were written"}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = fresh_dir("unfinished-" + c.name);
        const std::string path = dir + "/out.mov";
        write_file(path, "old output");
        media::WriterOptions o;
        o.frame_count = c.frame_count;
        {
            // The inner block ends the writer's life before the folder is listed, so the checks
            // after it see what the destructor leaves.
            media::VideoWriter writer(path, 64, 48, o);
            for (int n = 0; n < c.frames; ++n) writer.write(pattern_picture(64, 48, n));
            // Holds for the case without frames too: the temporary file is there from construction
            // on, in the same folder as the output.
            EXPECT_EQ(entries(dir).size(), 2u);  // the output and the temporary file
            if (c.finish) {
                try {
                    writer.finish();
                    ADD_FAILURE() << "finish() accepted it";
                } catch (const media::MediaError& e) {
                    EXPECT_EQ(std::string(e.what()), "cannot write '" + path + "': " + c.cause);
                }
            }
        }
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.mov"});
        EXPECT_EQ(read_file(path), "old output");
    }
}

// A write that fails part-way (the file size limit, as a full disk would) reports the system's
// reason and leaves the old output as it was, with no temporary file.
TEST(VideoWriterTest, FailedWriteLeavesNoFileAndTheOldOutputUntouched) {
    for (const std::string ext : {".mov", ".webm"}) {
        SCOPED_TRACE(ext);
        const std::string dir = fresh_dir("failing-write" + ext.substr(1));
        const std::string path = dir + "/out" + ext;
        write_file(path, "old output");
        int pipe_fds[2];
        // Carries the child's result back as text, since a failed expectation in the forked child
        // would not be counted in this process.
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are both 6000 bytes, set in the child so that the test process
            // keeps its own. With SIGXFSZ ignored, a write past the limit fails with an error
            // where the signal would end the process.
            rlimit limit{6000, 6000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Sent back if nothing is thrown, so a write that unexpectedly succeeds shows up in
            // the message comparison.
            std::string message = "finished";
            try {
                // Lives inside the try block because _exit() below runs no destructors; the writer
                // has to clean up while the exception unwinds.
                media::VideoWriter writer(path, 256, 256, {});
                for (int n = 0; n < 40; ++n) writer.write(pattern_picture(256, 256, n));
                writer.finish();
            } catch (const std::exception& e) {
                message = e.what();
            }
            // _exit() follows so that the child neither runs the test program's exit handlers nor
            // flushes its copy of the buffered output a second time.
            [[maybe_unused]] auto n = ::write(pipe_fds[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::string message;
        char buffer[512];
        // Reads until every write end is closed, which is why the parent closed its own first;
        // otherwise read() would wait forever. Reading comes before waitpid(), so the child cannot
        // be stuck on a full pipe.
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, n);
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Tells a child that crashed or was killed apart from one that reported an error and left
        // normally.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(message, "cannot write '" + path + "': file too large");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out" + ext});
        EXPECT_TRUE(read_file(path) == "old output");
    }
}

// The encoders' output bytes are the same for any number of threads.
TEST(VideoWriterTest, OutputBytesDoNotDependOnThreadCount) {
    struct Case {
        std::string extension, codec;
        int width, height;
    };
    for (const Case& c : {Case{".mov", "prores4444", 320, 192}, Case{".mov", "png", 320, 192},
                          Case{".mov", "qtrle", 320, 192}, Case{".webm", "vp9", 640, 360}}) {
        SCOPED_TRACE(c.codec);
        std::string first;
        // The single-threaded file comes first and is the reference for the other three.
        for (int threads : {1, 2, 3, 8}) {
            media::WriterOptions o = codec_options(c.codec);
            o.threads = threads;
            const std::string path =
                temp_path("threads-" + c.codec + std::to_string(threads) + c.extension);
            write_pattern(path, o, 8, c.width, c.height);
            const std::string bytes = read_file(path);
            // Empty only on the first pass. The comparison is a plain == inside EXPECT_TRUE so
            // that a mismatch names the thread count without printing whole video files.
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << threads << " threads";
        }
    }
}

// Conversions run on several threads at once give what one thread gives.
TEST(VideoWriterTest, ConvertsOnManyThreadsAtOnce) {
    media::VideoReader reader(fixture("prores_alpha.mov"));
    // One decoded frame is shared by all the threads, which only read it; the expected results are
    // made from it before any thread starts.
    auto frame = reader.next_frame();
    media::VideoWriter writer(temp_path("concurrent.webm"), 64, 48, {});
    const media::Picture expected_picture = media::to_picture(*frame);
    const std::vector<uint8_t> argb = media::to_host_layer(*frame).pixels;
    const media::VideoFrame expected = writer.convert(*frame, argb);
    // The size of plane 0 over its 48 rows, which is luma in yuva420p, the default format for
    // .webm.
    const int bytes = expected.av_frame()->linesize[0] * 48;
    std::vector<std::thread> threads;
    // One int per thread rather than vector<bool>, whose elements share bytes: threads writing
    // neighbouring flags there would race.
    std::vector<int> same(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Stays false after the first mismatch in any of the 20 rounds. The thread has its own
            // copy of t, which the loop goes on changing, and refers to everything else.
            bool ok = true;
            for (int i = 0; i < 20; ++i) {
                media::Picture p = media::to_picture(*frame);
                media::VideoFrame f = writer.convert(*frame, argb);
                ok = ok && p.samples16 == expected_picture.samples16 &&
                     std::equal(f.av_frame()->data[0], f.av_frame()->data[0] + bytes,
                                expected.av_frame()->data[0]);
            }
            same[t] = ok;
        });
    // All threads must be done before their results are read and before the frame and writer they
    // refer to go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(same, std::vector<int>(8, 1));
}

}  // namespace
