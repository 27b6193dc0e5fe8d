// Writing video: round trips through every codec, colour planes passed through, a ProRes
// source's colour kept as coded, alpha depths, timing and audio kept, outputs that are complete
// or absent with no thread left running, refusals, and output bytes that do not depend on the
// number of frames coded at once.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    const std::string dir = temp_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Writes pattern pictures 0..frames-1 at that size.
void write_pattern(const std::string& path, const media::WriterOptions& options, int frames,
                   int width = 64, int height = 48) {
    media::VideoWriter writer(path, width, height, options);
    for (int n = 0; n < frames; ++n) writer.write(pattern_picture(width, height, n));
    writer.finish();
}

media::WriterOptions codec_options(const std::string& codec, bool alpha = true) {
    media::WriterOptions o;
    o.codec = codec;
    o.alpha = alpha;
    return o;
}

// The threads this process runs now.
int threads_running() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// An 8-bit alpha of every kind a coder meets, by region and frame: long and short runs of
// equal values, small steps up and down, jumps, noise, and the extremes.
std::vector<uint8_t> varied_alpha(int width, int height, int n) {
    std::vector<uint8_t> argb(size_t(width) * height * 4);
    uint32_t noise = 2463534242u + uint32_t(n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            int a = 0;
            switch ((x / 24 + y / 8 + n) % 6) {
                case 0:
                    a = 255;
                    break;
                case 1:
                    a = 0;
                    break;
                case 2:
                    a = (x * 3 + y + n) & 255;
                    break;
                case 3:
                    a = int(noise & 255);
                    break;
                case 4:
                    a = 128 + ((x ^ y) & 1) * 3 - int((x + y) % 3 == 0);
                    break;
                default:
                    a = x % 40 < 20 ? 17 : 240;
                    break;
            }
            argb[(size_t(y) * width + x) * 4] = uint8_t(a);
        }
    return argb;
}

// The dearest alpha to code: every sample a whole difference from the one before.
std::vector<uint8_t> checkered_alpha(int width, int height, int) {
    std::vector<uint8_t> argb(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) argb[(size_t(y) * width + x) * 4] = (x + y) % 2 ? 0 : 128;
    return argb;
}

// Each plane of every frame of a video as decoded, joined plane by plane: the colour (Y, Cb, Cr
// or R, G, B) and the alpha.
struct DecodedPlanes {
    std::string colour, alpha;
    bool has_alpha = false;
    int frames = 0;
};

DecodedPlanes decoded_planes(const std::string& path) {
    DecodedPlanes planes;
    media::VideoReader reader(path);
    while (auto frame = reader.next_frame()) {
        const AVFrame* f = frame->av_frame();
        const auto format = AVPixelFormat(f->format);
        const auto* desc = av_pix_fmt_desc_get(format);
        planes.has_alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
        for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
            std::string& to = p == 3 ? planes.alpha : planes.colour;
            const int bytes = av_image_get_linesize(format, f->width, p);
            for (int y = 0; y < f->height; ++y)
                to.append(reinterpret_cast<const char*>(f->data[p] + y * f->linesize[p]), bytes);
        }
        ++planes.frames;
    }
    return planes;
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
    ASSERT_EQ(pictures.size(), 5u);
    EXPECT_EQ(info.has_alpha, c.alpha);
    EXPECT_EQ(info.pixel_format, c.pixel_format);
    EXPECT_EQ(info.frame_rate, (media::Rational{24, 1}));
    int worst_colour = 0, worst_alpha = 0;
    for (int n = 0; n < 5; ++n) {
        const media::HostLayer got = media::to_host_layer(pictures[n]);
        const media::HostLayer want = media::to_host_layer(pattern_picture(64, 48, n));
        for (size_t i = 0; i < got.pixels.size(); i += 4) {
            for (int k = 1; k < 4; ++k)
                worst_colour =
                    std::max(worst_colour, std::abs(got.pixels[i + k] - want.pixels[i + k]));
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
        for (size_t i = 0; i < argb.size(); i += 4) argb[i] = uint8_t(i * 37 >> 2);
        media::VideoFrame out = writer.convert(*frame, argb);
        const AVFrame* src = frame->av_frame();
        const AVFrame* dst = out.av_frame();
        EXPECT_EQ(src->format == dst->format, c.same_format);
        const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(dst->format));
        const int planes = c.same_format ? av_pix_fmt_count_planes(AVPixelFormat(dst->format)) : 1;
        for (int p = 0; p < planes; ++p) {
            if (desc->nb_components == 4 && desc->comp[3].plane == p && p > 0) continue;  // alpha
            const int bytes = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 + (desc->comp[0].depth > 8)
                                                                     : desc->comp[0].step;
            const int rows = p == 1 || p == 2 ? 48 >> desc->log2_chroma_h : 48;
            const int width = p == 1 || p == 2 ? 64 >> desc->log2_chroma_w : 64;
            for (int y = 0; y < rows; ++y) {
                const uint8_t* a = src->data[p] + y * src->linesize[p];
                const uint8_t* b = dst->data[p] + y * dst->linesize[p];
                for (int x = 0; x < width * bytes; ++x) {
                    // Packed alpha sits among the colour bytes.
                    if (desc->comp[3].plane == p && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                        x % desc->comp[3].step == desc->comp[3].offset)
                        continue;
                    ASSERT_EQ(a[x], b[x]) << "plane " << p << " row " << y << " byte " << x;
                }
            }
        }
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
    for (int a = 0; a < 256; ++a) argb[a * 4] = uint8_t(a);
    for (const Case& c :
         {Case{"depth.mov", "prores4444", 8, [](int a) { return (a * 1023 + 127) / 255; }},
          Case{"depth.mov", "png", 16, [](int a) { return a * 257; }},
          Case{"depth.mov", "qtrle", 8, [](int a) { return a; }},
          Case{"depth.webm", "vp9", 8, [](int a) { return a; }}}) {
        SCOPED_TRACE(c.codec);
        media::WriterOptions o = codec_options(c.codec);
        o.depth = c.depth;
        media::VideoWriter writer(temp_path(c.path), 16, 16, o);
        media::VideoFrame out = writer.convert(media::with_alpha(colour, argb, {}));
        const AVFrame* f = out.av_frame();
        const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        const AVComponentDescriptor& ac = desc->comp[3];
        for (int a = 0; a < 256; ++a) {
            const uint8_t* p = f->data[ac.plane] + (a / 16) * f->linesize[ac.plane] +
                               (a % 16) * ac.step + ac.offset;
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
        media::WriterOptions o = media::writer_options_for(reader.info());
        o.codec = c.codec;
        o.audio_from.clear();
        media::VideoWriter writer(out, reader.info().width, reader.info().height, o);
        while (auto frame = reader.next_frame()) {
            media::HostLayer layer = media::to_host_layer(*frame);
            writer.write(writer.convert(*frame, layer.pixels));
        }
        writer.finish();

        media::VideoReader back(out);
        EXPECT_EQ(back.info().frame_rate, reader.info().frame_rate);
        EXPECT_EQ(back.info().time_base, reader.info().time_base);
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
        media::VideoWriter writer(out, 64, 48, media::writer_options_for(reader.info()));
        while (auto frame = reader.next_frame())
            writer.write(writer.convert(*frame, media::to_host_layer(*frame).pixels));
        writer.finish();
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
    ASSERT_TRUE(o.keep_frame_times);
    try {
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
    std::string file;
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
    const std::string expected = "cannot write '" + path + "': " + c.cause;
    try {
        media::check_output(path, o);
        ADD_FAILURE() << "check_output accepted it";
    } catch (const media::MediaError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    }
    try {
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

// Ways a writer can end without finishing: the temporary file goes, an existing output stays as
// it was and the coding threads end.
TEST(VideoWriterTest, UnfinishedOutputsLeaveNothingAndTheOldFileUntouched) {
    struct Case {
        std::string name;
        int frames;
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
        o.threads = 4;
        const int threads_before = threads_running();
        {
            media::VideoWriter writer(path, 64, 48, o);
            for (int n = 0; n < c.frames; ++n) writer.write(pattern_picture(64, 48, n));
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
        EXPECT_EQ(threads_running(), threads_before);
    }
}

// A write that fails part-way (the file size limit, as a full disk would) while other frames are
// being coded reports the system's reason and leaves the old output as it was, with no
// temporary file and no coding thread left.
TEST(VideoWriterTest, FailedWriteLeavesNoFileAndTheOldOutputUntouched) {
    for (const std::string ext : {".mov", ".webm"}) {
        SCOPED_TRACE(ext);
        const std::string dir = fresh_dir("failing-write" + ext.substr(1));
        const std::string path = dir + "/out" + ext;
        write_file(path, "old output");
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{6000, 6000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string message = "finished";
            const int threads_before = threads_running();
            try {
                media::WriterOptions o;
                o.threads = 4;
                media::VideoWriter writer(path, 256, 256, o);
                for (int n = 0; n < 40; ++n) writer.write(pattern_picture(256, 256, n));
                writer.finish();
            } catch (const std::exception& e) {
                message = e.what();
            }
            [[maybe_unused]] auto n = ::write(pipe_fds[1], message.data(), message.size());
            ::_exit(threads_running() == threads_before ? 0 : 3);
        }
        ::close(pipe_fds[1]);
        std::string message;
        char buffer[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, n);
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(message, "cannot write '" + path + "': file too large");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out" + ext});
        EXPECT_TRUE(read_file(path) == "old output");
    }
}

// Frames are coded on as many encoder contexts at once as the options' threads (VP9 on as
// many threads of one): the bytes are those of one, with more frames than contexts, from
// pictures and from a ProRes source whose colour is kept.
TEST(VideoWriterTest, OutputBytesDoNotDependOnThreadCount) {
    struct Case {
        std::string extension, codec;
        int width, height;
        std::string source;  // a video whose frames are written, else pattern pictures
    };
    for (const Case& c : {Case{".mov", "prores4444", 160, 96, ""}, Case{".mov", "png", 160, 96, ""},
                          Case{".mov", "qtrle", 160, 96, ""}, Case{".webm", "vp9", 320, 192, ""},
                          Case{".mov", "prores4444", 64, 48, "vfr.mov"}}) {
        SCOPED_TRACE(c.codec + " " + c.source);
        std::string first;
        for (int threads : {1, 2, 15}) {
            const std::string path =
                temp_path("threads-" + c.codec + std::to_string(threads) + c.source + c.extension);
            if (c.source.empty()) {
                media::WriterOptions o = codec_options(c.codec);
                o.threads = threads;
                write_pattern(path, o, 20, c.width, c.height);
            } else {
                media::VideoReader reader(fixture(c.source));
                media::WriterOptions o = media::writer_options_for(reader.info());
                o.threads = threads;
                media::VideoWriter writer(path, c.width, c.height, o);
                int n = 0;
                while (auto frame = reader.next_frame())
                    writer.write(writer.convert(*frame, varied_alpha(c.width, c.height, n++)));
                writer.finish();
                ASSERT_GT(n, 15);
            }
            const std::string bytes = read_file(path);
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << threads << " threads";
        }
    }
}

// A ProRes 4444 source's colour goes into the file as it was coded, not coded a second time:
// it decodes to the source's very planes, and the alpha to what the encoder would have given.
// Frames the rewrite does not take (interlaced) and other profiles (4444 XQ) are encoded as
// any frame is.
struct KeptColour {
    std::string name;
    std::vector<std::string> source;  // ffmpeg's output options for the source
    bool alpha;                       // the output's
    bool coded;                       // the reader keeps its coded frames (ProRes 4444)
    bool kept;                        // the output's colour is the source's as coded
    std::vector<uint8_t> (*alpha_of)(int width, int height, int n);
    int width = 200;  // 40 high
};

class KeptColourTest : public testing::TestWithParam<KeptColour> {};

TEST_P(KeptColourTest, DecodesToTheSourcesColour) {
    const KeptColour& c = GetParam();
    const std::string source = temp_path("kept-source-" + c.name + ".mov");
    const std::string size = std::to_string(c.width) + "x40";
    std::vector<std::string> args = {"-f",   "lavfi",
                                     "-i",   "testsrc2=size=" + size + ":rate=24,trim=end_frame=5",
                                     "-c:v", "prores_ks"};
    args.insert(args.end(), c.source.begin(), c.source.end());
    args.push_back(source);
    ASSERT_TRUE(run_ffmpeg(args));

    // The same converted frames to two writers, the second without the source's coded frame.
    const std::string kept = temp_path("kept-" + c.name + ".mov");
    const std::string encoded = temp_path("kept-encoded-" + c.name + ".mov");
    media::VideoReader reader(source);
    media::WriterOptions o = media::writer_options_for(reader.info());
    o.alpha = c.alpha;
    o.threads = 3;
    media::VideoWriter to_keep(kept, c.width, 40, o);
    media::VideoWriter to_encode(encoded, c.width, 40, o);
    int n = 0;
    while (auto frame = reader.next_frame()) {
        EXPECT_EQ(frame->coded() != nullptr, c.coded);
        media::VideoFrame converted = to_keep.convert(*frame, c.alpha_of(c.width, 40, n++));
        media::VideoFrame plain(av_frame_clone(converted.av_frame()), converted.index());
        to_keep.write(std::move(converted));
        to_encode.write(std::move(plain));
    }
    to_keep.finish();
    to_encode.finish();

    const DecodedPlanes in = decoded_planes(source), out = decoded_planes(kept),
                        again = decoded_planes(encoded);
    ASSERT_EQ(out.frames, 5);
    EXPECT_EQ(out.has_alpha, c.alpha);
    EXPECT_TRUE(out.alpha == again.alpha);
    EXPECT_EQ(out.colour == in.colour, c.kept);
    if (!c.kept) {
        EXPECT_TRUE(read_file(kept) == read_file(encoded));
    }
    std::vector<int64_t> times, encoded_times;
    for (const Packet& p : packets_of(kept, false)) times.push_back(p.pts);
    for (const Packet& p : packets_of(encoded, false)) encoded_times.push_back(p.pts);
    EXPECT_EQ(times, encoded_times);
    EXPECT_EQ(stream_end(kept, false), stream_end(encoded, false));
}

const std::vector<std::string> PRORES_4444 = {"-profile:v", "4444", "-pix_fmt", "yuva444p10le"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, KeptColourTest,
    testing::Values(KeptColour{"WithAlpha", PRORES_4444, true, true, true, varied_alpha},
                    // Slices all of the widest, whose alpha has the least room to spare.
                    KeptColour{"CheckeredAlpha", PRORES_4444, true, true, true, checkered_alpha,
                               256},
                    KeptColour{"SourceWithoutAlpha",
                               {"-profile:v", "4444", "-pix_fmt", "yuv444p10le"},
                               true,
                               true,
                               true,
                               varied_alpha},
                    KeptColour{"OutputWithoutAlpha", PRORES_4444, false, true, true, varied_alpha},
                    KeptColour{"Interlaced", with(PRORES_4444, {"-flags", "+ildct"}), true, true,
                               false, varied_alpha},
                    KeptColour{"Xq",
                               {"-profile:v", "4444xq", "-pix_fmt", "yuva444p10le"},
                               true,
                               false,
                               false,
                               varied_alpha}),
    test_support::CaseName());

// The alpha is coded as the encoder codes it, bit for bit: a ProRes 4444 frame whose alpha does
// not change comes out byte for byte as it went in.
TEST(VideoWriterTest, ProResFramesOfUnchangedAlphaAreTheirSource) {
    // Alpha an 8-bit value a at 10 bits as the writer makes it, (a * 1023 + 127) / 255: steps,
    // runs, and 255 next to 0 (a difference of one through the 16 bits' wrap, either way), over
    // a frame whose slices and rows end past its edge.
    const std::string source = temp_path("unchanged-source.mov");
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i",
                            "testsrc2=size=200x40:rate=24,format=yuva444p10le,geq=lum='lum(X,Y)':"
                            "cb='cb(X,Y)':cr='cr(X,Y)':a='trunc((if(lt(X,90),mod(X*7+Y*3+N*5,256),"
                            "if(between(X,120,149),0,255))*1023+127)/255)',trim=end_frame=3",
                            "-c:v", "prores_ks", "-profile:v", "4444", source}));
    const std::string out = temp_path("unchanged.mov");
    media::VideoReader reader(source);
    media::VideoWriter writer(out, 200, 40, media::writer_options_for(reader.info()));
    while (auto frame = reader.next_frame()) {
        // The frame's own alpha, a 12-bit sample a as 8 bits exactly (the host layer's may be
        // one off).
        const AVFrame* f = frame->av_frame();
        std::vector<uint8_t> argb(200 * 40 * 4);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x) {
                const int a = reinterpret_cast<const uint16_t*>(f->data[3] + y * f->linesize[3])[x];
                argb[(y * 200 + x) * 4] = uint8_t((a * 255 + 2047) / 4095);
            }
        writer.write(writer.convert(*frame, argb));
    }
    writer.finish();
    const std::vector<Packet> in = packets_of(source, false), got = packets_of(out, false);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(in.size(), got.size());
    for (size_t n = 0; n < in.size(); ++n) EXPECT_TRUE(got[n].data == in[n].data) << "frame " << n;
}

// A writer's threads convert a frame in bands of rows: the frame is the one a single thread
// makes, from a decoded frame (4:2:2 to 4:4:4, 12 to 10 bits) and from a picture.
TEST(VideoWriterTest, ConvertsTheSameOnAnyNumberOfThreads) {
    auto planes = [](const media::VideoFrame& frame) {
        const AVFrame* f = frame.av_frame();
        std::string bytes;
        for (int p = 0; p < 4 && f->data[p]; ++p)
            for (int y = 0; y < f->height; ++y)
                bytes.append(reinterpret_cast<const char*>(f->data[p] + y * f->linesize[p]),
                             size_t(av_image_get_linesize(AVPixelFormat(f->format), f->width, p)));
        return bytes;
    };
    const media::Picture picture = pattern_picture(64, 48, 3);
    std::string from_frame, from_picture;
    for (int threads : {1, 2, 15}) {
        media::VideoReader reader(fixture("prores422.mov"));
        auto frame = reader.next_frame();
        media::WriterOptions o = codec_options("prores4444");
        o.threads = threads;
        media::VideoWriter writer(temp_path("bands.mov"), 64, 48, o);
        const std::string a = planes(writer.convert(*frame, varied_alpha(64, 48, 0)));
        const std::string b = planes(writer.convert(picture));
        if (from_frame.empty()) {
            from_frame = a;
            from_picture = b;
            continue;
        }
        EXPECT_TRUE(a == from_frame) << threads << " threads";
        EXPECT_TRUE(b == from_picture) << threads << " threads";
    }
}

// Conversions run on several threads at once give what one thread gives.
TEST(VideoWriterTest, ConvertsOnManyThreadsAtOnce) {
    media::VideoReader reader(fixture("prores_alpha.mov"));
    auto frame = reader.next_frame();
    media::VideoWriter writer(temp_path("concurrent.webm"), 64, 48, {});
    const media::Picture expected_picture = media::to_picture(*frame);
    const std::vector<uint8_t> argb = media::to_host_layer(*frame).pixels;
    const media::VideoFrame expected = writer.convert(*frame, argb);
    const int bytes = expected.av_frame()->linesize[0] * 48;
    std::vector<std::thread> threads;
    std::vector<int> same(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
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
    for (auto& t : threads) t.join();
    EXPECT_EQ(same, std::vector<int>(8, 1));
}

}  // namespace
