// `huesift key` on shots: sequences with gaps, --frames, workers and chunks against one run,
// the input's precision kept, video in and out, resuming after a kill, settings that travel.
// The frames are small and made here; a frame's key is checked against the same frame keyed
// as a still, so that a shot keys nothing differently.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cli_support.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

// Tests below spell these sizes out, such as `48 x 36` and the halved `24 x 18` in the expected
// messages, so they have to change together.
constexpr int W = 48, H = 36;

// Keys the green screen and nothing of the square.
const std::vector<std::string> KEY = {"--space", "rgb", "--fuzziness", "30",  "--min1", "0",
                                      "--max1",  "90",  "--min2",      "140", "--max2", "255",
                                      "--min3",  "0",   "--max3",      "100"};

// Takes `args` by value and appends to the copy, so the caller's list is left alone. The key
// settings land at the very end, behind the paths and the test's own options; for the farm recipe
// that puts them after its `--`, among the arguments meant for the key command.
std::vector<std::string> with(std::vector<std::string> args,
                              const std::vector<std::string>& more = KEY) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A green screen with grain and a red square that moves with the frame number: no two frames
// alike. Values are 0..1 (for float files: `overshoot` puts the square's red above 1.0 and its
// blue below 0).
std::vector<float> frame_values(int n, bool overshoot = false) {
    std::vector<float> v(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* p = &v[(size_t(y) * W + x) * 3];
            // Frame 1 gives 6 + 5 = 11, so its square covers columns 11 to 22. The largest start
            // is 29, which ends at column 40, inside the 48. A negative frame keeps the sign of
            // the remainder: frame -2 starts at -4 and shows only columns 0 to 7 of its square.
            const int sx = 6 + (n * 5) % 24;
            const bool square = x >= sx && x < sx + 12 && y >= 8 && y < 24;
            // Grain adds up to 10/255 to the screen's red and green and shifts with the frame
            // number, so the screen differs between neighbouring frames as well as the square. For
            // the negative frames used here it may subtract up to 10/255, which still leaves both
            // channels above 0.
            const float grain = float((x * 7 + y * 13 + n * 3) % 11) / 255.0f;
            p[0] = square ? (overshoot ? 1.75f : 0.85f) : 0.12f + grain;
            p[1] = square ? 0.2f : 0.72f + grain;
            p[2] = square ? (overshoot ? -0.25f : 0.15f) : 0.18f;
        }
    return v;
}

void write_png_frame(const std::string& path, int n) {
    const std::vector<float> v = frame_values(n);
    std::vector<uint8_t> bytes(v.size());
    // Without overshoot the values stay within 0..1, so rounding needs no clamp. For frames from 0
    // on, the screen becomes red 31 to 41, green 184 to 194, blue 46, inside the bounds in `KEY`
    // (0..90, 140..255, 0..100). The square becomes 217, 51, 38, with red and green both far
    // outside them.
    for (size_t i = 0; i < v.size(); ++i) bytes[i] = uint8_t(std::lround(v[i] * 255.0f));
    write_image(path, W, H, 3, OIIO::TypeDesc::UINT8, bytes.data());
}

// Samples of an image at its own type, as bytes.
struct Raw {
    // The defaults describe an image that could not be opened: no size, no channels, no bytes.
    // Otherwise `bytes` holds whole rows of interleaved samples, each as wide as `type` says, and
    // callers must check `type` before they cast.
    int width = 0, height = 0, channels = 0;
    OIIO::TypeDesc type;
    std::vector<uint8_t> bytes;
};
Raw read_raw(const std::string& path) {
    // As stored: straight alpha is not to be multiplied in on the way.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << path;
    Raw r;
    // The failure is already recorded above; a function that returns a value cannot use ASSERT, so
    // it leaves with the empty result before `in` is dereferenced.
    if (!in) return r;
    const OIIO::ImageSpec& layout = in->spec();
    r.width = layout.width;
    r.height = layout.height;
    r.channels = layout.nchannels;
    r.type = layout.format;
    r.bytes.resize(layout.image_bytes());
    // Asking for the file's own format over all channels avoids a conversion, which would hide
    // exactly the differences that the precision test looks for.
    EXPECT_TRUE(in->read_image(0, 0, 0, layout.nchannels, layout.format, r.bytes.data()));
    return r;
}

// Records a failure together with the program's error output but lets the test go on.
void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// ---- Sequences --------------------------------------------------------------------------

struct SequenceCase {
    const char* what;
    std::vector<int> on_disk;
    std::string pattern_in, pattern_out;  // printf patterns of the files, and as passed
    std::string given_in, given_out;
    std::vector<std::string> args;
    std::vector<int> keyed;           // frames whose output is written
    std::vector<std::string> failed;  // the lines that report frames failed, such as "frame 3"
    int smaller = INT32_MIN;          // a frame of another size than the others
    int garbled = INT32_MIN;          // a frame that is no image
    int cut = INT32_MIN;              // a frame cut short
};

class Sequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(Sequences, KeyEachFrameAsTheStillKeyAndReportTheRestByNumber) {
    const SequenceCase& c = GetParam();
    TempDir dir;
    char name[256];
    for (int f : c.on_disk) {
        std::snprintf(name, sizeof name, c.pattern_in.c_str(), f);
        if (f == c.smaller) {
            const std::vector<uint8_t> grey(size_t(W / 2) * (H / 2) * 3, 128);
            write_image(dir.path(name), W / 2, H / 2, 3, OIIO::TypeDesc::UINT8, grey.data());
        } else if (f == c.garbled) {
            write_file(dir.path(name), "\x89PNG but nothing more");
        } else {
            write_png_frame(dir.path(name), f);
        }
        if (f == c.cut) {
            const std::string bytes = read_file(dir.path(name));
            write_file(dir.path(name), bytes.substr(0, bytes.size() * 6 / 10));
        }
    }
    const RunResult r = run_huesift(with(
        [&] {
            std::vector<std::string> a = {"key", dir.path(c.given_in), dir.path(c.given_out), "-j",
                                          "1"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            return a;
        }(),
        KEY));
    EXPECT_EQ(r.exit_code, c.failed.empty() ? 0 : 1) << r.err;
    for (const std::string& f : c.failed) EXPECT_TRUE(contains(r.err, f + " failed")) << r.err;
    if (c.cut != INT32_MIN) {
        std::snprintf(name, sizeof name, c.pattern_in.c_str(), c.cut);
        EXPECT_TRUE(contains(r.err, "frame " + std::to_string(c.cut) +
                                        " failed: cannot read INPUT '" + dir.path(name) + "'"))
            << r.err;
    }
    if (c.smaller != INT32_MIN) {
        EXPECT_TRUE(contains(r.err, "is 24 x 18, not the shot's 48 x 36")) << r.err;
    }
    std::vector<std::string> expected;
    for (int f : c.on_disk) {
        std::snprintf(name, sizeof name, c.pattern_in.c_str(), f);
        expected.push_back(name);
    }
    for (int f : c.keyed) {
        std::snprintf(name, sizeof name, c.pattern_out.c_str(), f);
        expected.push_back(name);
        const std::string out = dir.path(name);
        ASSERT_TRUE(file_exists(out)) << name;
        // The last frame against its still (a program start each is dear).
        if (f != c.keyed.back()) continue;
        std::snprintf(name, sizeof name, c.pattern_in.c_str(), f);
        const std::string still = dir.path("still.png");
        expect_success(run_huesift(with({"key", dir.path(name), still})));
        EXPECT_EQ(read_image(out).data, read_image(still).data) << "frame " << f;
        fs::remove(still);
    }
    std::sort(expected.begin(), expected.end());
    // Nothing else: no temporary file, no output for a frame not asked for.
    EXPECT_EQ(dir.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Shots, Sequences,
                         testing::Values(SequenceCase{"GapIsReportedOthersKeyed",
                                                      {1, 2, 4, 5},
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      "in.####.png",
                                                      "out.####.png",
                                                      {},
                                                      {1, 2, 4, 5},
                                                      {"frame 3"}},
                                         SequenceCase{"FramesWithAStep",
                                                      {1, 2, 3, 4, 5},
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      "in.#.png",
                                                      "out.%04d.png",
                                                      {"--frames", "1-5x2"},
                                                      {1, 3, 5},
                                                      {}},
                                         SequenceCase{"FramesListedAndMissing",
                                                      {1, 2, 3},
                                                      "in.%03d.png",
                                                      "o_%d.png",
                                                      "in.@@@.png",
                                                      "o_%d.png",
                                                      {"--frames", "2,3-4"},
                                                      {2, 3},
                                                      {"frame 4"}},
                                         SequenceCase{"NegativeFrames",
                                                      {-2, -1, 0},
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      {"--frames", "-2--1"},
                                                      {-2, -1},
                                                      {}},
                                         SequenceCase{"NoFrameThereFailsEach",
                                                      {},
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      "in.####.png",
                                                      "out.####.png",
                                                      {"--frames", "7-8"},
                                                      {},
                                                      {"frames 7-8"}},
                                         SequenceCase{"OtherSizeAndGarbledFail",
                                                      {1, 2, 3, 4},
                                                      "in.%04d.png",
                                                      "out.%04d.png",
                                                      "in.####.png",
                                                      "out.####.png",
                                                      {},
                                                      {1, 4},
                                                      {"frame 2", "frame 3"},
                                                      2,
                                                      3},
                                         // The JPEG reader answers success for a file cut
                                         // short, the rows it lacks grey.
                                         SequenceCase{"CutShortFrameFailsOthersKeyed",
                                                      {1, 2, 3},
                                                      "in.%04d.jpg",
                                                      "out.%04d.png",
                                                      "in.####.jpg",
                                                      "out.####.png",
                                                      {},
                                                      {1, 3},
                                                      {"frame 2"},
                                                      INT32_MIN,
                                                      INT32_MIN,
                                                      2}),
                         [](const auto& info) { return std::string(info.param.what); });

// A list far longer than the shot, or a sequence with a gap of a billion frames, costs what the
// frames there cost: those are keyed, the rest reported as ranges in one line.
struct LongListCase {
    const char* what;
    std::vector<int> on_disk;  // the sequence's frames; none: a video of VIDEO_FRAMES
    std::vector<std::string> args;
    std::string missing;  // the line, "DIR/" the test's folder
    std::string summary;
    size_t keyed;
    std::string output = "o.####.png";  // in out/
};

constexpr int VIDEO_FRAMES = 4;

bool is_video_name(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".mov") == 0;
}

class LongLists : public testing::TestWithParam<LongListCase> {};

TEST_P(LongLists, CostWhatTheFramesThereCost) {
    const LongListCase& c = GetParam();
    TempDir dir;
    char name[32];
    for (int f : c.on_disk) {
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f % 24);
    }
    std::string in = dir.path("in.####.png");
    if (c.on_disk.empty()) {
        for (int f = 1; f <= VIDEO_FRAMES; ++f) {
            std::snprintf(name, sizeof name, "v.%04d.png", f);
            write_png_frame(dir.path(name), f);
        }
        in = dir.path("v.mov");
        ASSERT_TRUE(ffmpeg({"-framerate", "25", "-i", dir.path("v.%04d.png"), "-c:v", "png", in}));
    }
    fs::create_directories(dir.path("out"));
    std::vector<std::string> args = {"key", in, dir.path("out/" + c.output), "-j", "2", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_huesift(with(args));

    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string missing = c.missing;
    missing.replace(missing.find("DIR/"), 4, dir.path(""));
    // A video output says too that it was not written.
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), is_video_name(c.output) ? 3u : 2u) << r.err;
    EXPECT_EQ(lines.front(), "huesift: " + missing);
    EXPECT_TRUE(contains(lines.back(), "huesift: " + c.summary)) << lines.back();
    EXPECT_EQ(TempDir::entries_of(dir.path("out")).size(), c.keyed);
    // A record a listed frame would take gigabytes; a short run takes a small part of one.
    EXPECT_LT(r.peak_memory_kb, 1 << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Shots, LongLists,
    testing::Values(
        LongListCase{"list_past_a_sequence",
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     {"--frames", "1-10000000"},
                     "frames 13-10000000 failed: INPUT 'DIR/in.####.png' has no file for them",
                     "12 of 10000000 frames keyed, 0 skipped, 9999988 failed",
                     12},
        LongListCase{"stepped_list_around_a_sequence",
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     {"--frames", "-9999999-9999999x2"},
                     "frames -9999999--1x2 and 13-9999999x2 failed: INPUT 'DIR/in.####.png' has "
                     "no file for them",
                     "6 of 10000000 frames keyed, 0 skipped, 9999994 failed",
                     6},
        LongListCase{"list_past_a_video",
                     {},
                     {"--frames", "0-9999999"},
                     "frames 4-9999999 failed: INPUT 'DIR/v.mov' has 4 frames, 0 to 3",
                     "4 of 10000000 frames keyed, 0 skipped, 9999996 failed",
                     4},
        LongListCase{"sequence_a_billion_frames_long",
                     {1, 2, 999999999},
                     {},
                     "frames 3-999999998 failed: INPUT 'DIR/in.####.png' has no file for them",
                     "3 of 999999999 frames keyed, 0 skipped, 999999996 failed",
                     3},
        // A video would not be the shot: no frame is tried.
        LongListCase{"sequence_with_gaps_into_a_video",
                     {1, 2, 5},
                     {},
                     "frames 3-4 failed: INPUT 'DIR/in.####.png' has no file for them",
                     "0 of 5 frames keyed, 0 skipped, 2 failed, 3 not tried",
                     0,
                     "k.mov"}),
    [](const auto& info) { return std::string(info.param.what); });

// Every thread count and every split over chunks writes the same bytes as one run, each frame
// keyed at its own time (a keyframed value moves on every frame); so does a linear OpenEXR shot
// whose layers and outputs are converted on the frames' threads (into sRGB, as its values are
// those of the PNG shot decoded to linear light; written as PNG, whose bytes hold no date).
TEST(Shots, WorkersAndChunksWriteWhatOneRunWrites) {
    TempDir dir;
    for (int f = 1; f <= 5; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f);
        std::vector<float> v = frame_values(f);
        for (float& c : v) c = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        std::snprintf(name, sizeof name, "lin.%04d.exr", f);
        write_image(dir.path(name), W, H, 3, OIIO::TypeDesc::FLOAT, v.data());
    }
    const std::vector<std::string> moving = {"--keyframe", "fuzziness@1f=0", "--keyframe",
                                             "fuzziness@5f=90"};
    struct Shot {
        const char* what;
        const char *in, *out;
        std::vector<std::string> args;
        bool chunked;  // every split, not only the thread counts
    } shots[] = {
        {"png", "in.####.png", "o.####.png", {}, true},
        {"linear_exr", "lin.####.exr", "o.####.png", {"--output-space", "sRGB"}, false},
    };
    struct Split {
        const char* folder;
        std::vector<std::vector<std::string>> runs;
        bool chunks;
    } splits[] = {
        {"two", {{"-j", "2"}}, false},
        {"eight", {{"-j", "8"}}, false},
        {"fifteen", {{"-j", "15"}}, false},
        {"chunks",
         {{"--chunk", "1/3", "-j", "1"},
          {"--chunk", "2/3", "-j", "2"},
          {"--chunk", "3/3", "-j", "1"}},
         true},
        {"slurm", {{"--chunk", "slurm", "-j", "1"}}, true},
    };
    for (const Shot& shot : shots) {
        const std::string in = dir.path(shot.in);
        const auto keyed = [&](std::vector<std::string> args) {
            args.insert(args.end(), moving.begin(), moving.end());
            args.insert(args.end(), shot.args.begin(), shot.args.end());
            return with(args);
        };
        const std::string one = std::string(shot.what) + "_one";
        fs::create_directories(dir.path(one));
        expect_success(run_huesift(keyed({"key", in, dir.path(one + "/" + shot.out), "-j", "1"})));
        for (const Split& s : splits) {
            if (s.chunks && !shot.chunked) continue;
            const std::string folder = std::string(shot.what) + "_" + s.folder;
            fs::create_directories(dir.path(folder));
            for (const auto& extra : s.runs) {
                std::vector<std::string> args = {"key", in, dir.path(folder + "/" + shot.out)};
                args.insert(args.end(), extra.begin(), extra.end());
                RunOptions options;
                // One Slurm array task of one: chunk 1/1.
                if (std::string(s.folder) == "slurm")
                    options.environment = {"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_MIN=0",
                                           "SLURM_ARRAY_TASK_MAX=0", "SLURM_ARRAY_TASK_COUNT=1"};
                expect_success(run_huesift(keyed(args), options));
            }
            const std::vector<std::string> names = TempDir::entries_of(dir.path(one));
            ASSERT_EQ(names.size(), 5u) << shot.what;
            EXPECT_EQ(TempDir::entries_of(dir.path(folder)), names) << folder;
            for (const std::string& n : names)
                EXPECT_EQ(read_file(dir.path(folder + "/" + n)), read_file(dir.path(one + "/" + n)))
                    << folder << "/" << n;
        }
    }
}

// At most a frame a thread is in flight: a shot ten times as long peaks at the memory of a
// short one (a frame held past its write would cost a few megabytes each).
TEST(Shots, MemoryStaysWithinTheFramesInFlightForAnyLength) {
    TempDir dir;
    constexpr int LONG = 60;
    write_noise_png(dir.path("in.0001.png"), 512, 512);
    for (int f = 2; f <= LONG; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        fs::create_hard_link(dir.path("in.0001.png"), dir.path(name));
    }
    fs::create_directories(dir.path("out"));
    // Under the address sanitizer freed memory waits in its quarantine, held all the same.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    RunOptions options;
    options.environment = {std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                           ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
    const auto peak_kb = [&](int frames) {
        const RunResult r =
            run_huesift(with({"key", dir.path("in.####.png"), dir.path("out/o.####.png"),
                              "--frames", "1-" + std::to_string(frames), "-j", "2", "--quiet"}),
                        options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.peak_memory_kb;
    };
    const long short_run = peak_kb(6);
    const long long_run = peak_kb(LONG);
    EXPECT_LT(long_run, short_run + 24 * 1024) << short_run << " KB for 6 frames";
}

// -j alone leaves a still a still: the still's report and bytes, no shot's summary.
TEST(Shots, AStillGivenJobsStaysAStill) {
    TempDir dir;
    write_png_frame(dir.path("in.png"), 3);
    expect_success(run_huesift(with({"key", dir.path("in.png"), dir.path("a.png")})));
    const RunResult r = run_huesift(with(
        {"key", dir.path("in.png"), dir.path("b.png"), "-j", "3", "--report", dir.path("r.json")}));
    expect_success(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path("b.png")), read_file(dir.path("a.png")));
    const std::string report = read_file(dir.path("r.json"));
    EXPECT_TRUE(contains(report, "\"frame\"")) << report;
    EXPECT_FALSE(contains(report, "\"workers\"")) << report;
}

// The GNU parallel recipe splits a shot into chunks run side by side and ends with what one
// run writes; a chunk that fails fails the recipe.
TEST(Shots, ParallelRecipeWritesWhatOneRunWrites) {
    TempDir dir;
    for (int f = 1; f <= 5; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f);
    }
    fs::create_directories(dir.path("one"));
    fs::create_directories(dir.path("farm"));
    expect_success(
        run_huesift(with({"key", dir.path("in.####.png"), dir.path("one/o.####.png"), "-j", "1"})));
    // The script is taken from the source tree and the program from the build tree, so the test
    // runs the huesift that was just built and not an installed one.
    const std::string recipe = std::string(HUESIFT_SOURCE_DIR) + "/scripts/farm/parallel-shot.sh";
    const std::string program = std::string(HUESIFT_BIN_DIR) + "/huesift";
    const RunResult farm =
        run_program("/bin/bash", with({recipe, "-n", "3", "--huesift", program, "--",
                                       dir.path("in.####.png"), dir.path("farm/o.####.png")}));
    EXPECT_EQ(farm.exit_code, 0) << farm.err;
    const std::vector<std::string> names = TempDir::entries_of(dir.path("one"));
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(TempDir::entries_of(dir.path("farm")), names);
    for (const std::string& n : names)
        EXPECT_EQ(read_file(dir.path("farm/" + n)), read_file(dir.path("one/" + n))) << n;

    // Takes one input away from the middle of the shot. The frame range is given explicitly below,
    // so frame 2 is asked for although its file is gone.
    fs::remove(dir.path("in.0002.png"));
    const RunResult gap = run_program(
        "/bin/bash", with({recipe, "-n", "2", "--huesift", program, "--", dir.path("in.####.png"),
                           dir.path("farm/o.####.png"), "--frames", "1-5"}));
    EXPECT_EQ(gap.exit_code, 1) << gap.err;
    EXPECT_TRUE(contains(gap.err, "frame 2 failed")) << gap.err;
    // Frame 2 belongs to just one of the two chunks, so the other succeeds. The recipe still has
    // to end with 1 and show the failing frame's own message as well as its count of chunks.
    EXPECT_TRUE(contains(gap.err, "1 of 2 chunks failed")) << gap.err;
}

// ---- Precision ------------------------------------------------------------------------------

// Deep inputs keep their colour sample for sample; alpha is the key's, in the output's type.
TEST(Shots, DeepInputsKeepTheirColourAndGetTheKeysAlpha) {
    TempDir dir;
    // Overshoot gives the square a red of 1.75 and a blue of -0.25, values that survive only if
    // the float path clips nothing.
    const std::vector<float> values = frame_values(3, true);
    std::vector<uint16_t> deep(values.size());
    // Clamping comes first, since the overshoot lies outside 16 bits. The XOR then stirs the
    // lowest three bits, so that samples passed through 8 bits would be noticed: 65535 at i = 3
    // becomes 65532, which such a detour would turn back into 65535. Changing only those bits
    // cannot leave the 16-bit range.
    for (size_t i = 0; i < values.size(); ++i)
        deep[i] = uint16_t(std::clamp(std::lround(values[i] * 65535.0f), 0L, 65535L) ^ (i & 7));
    write_image(dir.path("deep.tif"), W, H, 3, OIIO::TypeDesc::UINT16, deep.data());
    write_image(dir.path("hdr.exr"), W, H, 3, OIIO::TypeDesc::FLOAT, values.data());
    write_image(dir.path("hdr.tif"), W, H, 3, OIIO::TypeDesc::FLOAT, values.data());

    // One entry per output type and alpha convention. OpenEXR files hold premultiplied colour, so
    // that case expects multiplied samples, while the two TIFF outputs are expected straight.
    struct Case {
        const char* input;
        const char* output;
        OIIO::TypeDesc type;
        bool premultiplied;  // the output's convention
    } cases[] = {
        {"deep.tif", "deep_out.tif", OIIO::TypeDesc::UINT16, false},
        {"hdr.exr", "hdr_out.exr", OIIO::TypeDesc::FLOAT, true},
        {"hdr.tif", "hdr_out.tif", OIIO::TypeDesc::FLOAT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The 8-bit key of the same frame, through the same shot path.
        const RunResult eight = run_huesift(
            with({"key", dir.path(c.input), dir.path("eight.png"), "--depth", "8", "--quiet"}));
        expect_success(eight);
        // These bytes are the yardstick for the deep output: its alpha must be the same key, only
        // written in a wider type. `eight.png` is overwritten by each case, so it is read before
        // the next one starts.
        const std::vector<int> alpha = alpha_bytes(dir.path("eight.png"));
        const RunResult r =
            run_huesift(with({"key", dir.path(c.input), dir.path(c.output), "--quiet"}));
        expect_success(r);
        EXPECT_EQ(r.err, "");  // nothing narrowed, nothing to say
        const Raw in = read_raw(dir.path(c.input));
        const Raw out = read_raw(dir.path(c.output));
        // Type and channel count are asserted because the loop below casts the raw bytes and steps
        // four samples per pixel through them.
        ASSERT_EQ(out.type, c.type);
        ASSERT_EQ(out.channels, 4);
        int keyed = 0, above_one = 0;
        for (int i = 0; i < W * H; ++i) {
            const int a = alpha[size_t(i)];
            // Counts the pixels that are not fully opaque, for the check after the loop.
            keyed += a < 255;
            if (c.type == OIIO::TypeDesc::UINT16) {
                // The input has three samples per pixel and the output four, hence the different
                // strides.
                const uint16_t* s = reinterpret_cast<const uint16_t*>(in.bytes.data()) + i * 3;
                const uint16_t* d = reinterpret_cast<const uint16_t*>(out.bytes.data()) + i * 4;
                for (int k = 0; k < 3; ++k) ASSERT_EQ(d[k], s[k]) << "pixel " << i;
                // 257 stretches 8 bits to 16 exactly: 255 * 257 = 65535, and 128 * 257 = 32896.
                ASSERT_EQ(d[3], a * 257) << "pixel " << i;
            } else {
                const float* s = reinterpret_cast<const float*>(in.bytes.data()) + i * 3;
                const float* d = reinterpret_cast<const float*>(out.bytes.data()) + i * 4;
                // Divided in double and rounded once to float. The comparisons below are exact, so
                // the expected value has to be rounded in the same way as the written one.
                const float fa = float(a / 255.0);
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(d[k], c.premultiplied ? s[k] * fa : s[k]) << "pixel " << i;
                ASSERT_EQ(d[3], fa) << "pixel " << i;
                // Counts pixels whose red lies above 1.0 both before and after, which shows that
                // highlights came through without clipping.
                above_one += s[0] > 1.0f && d[0] > 1.0f;
            }
        }
        // The square takes 12 * 16 = 192 of the 1728 pixels, so far more than half must be keyed.
        // A key that did nothing would otherwise pass the comparisons above.
        EXPECT_GT(keyed, W * H / 2);
        // Left out for 16-bit integers, which cannot hold a value above 1.0.
        if (c.type == OIIO::TypeDesc::FLOAT) {
            EXPECT_GT(above_one, 0);
        }
    }
    // A narrowing asked for is said once.
    const RunResult narrowed = run_huesift(
        with({"key", dir.path("hdr.exr"), dir.path("half.exr"), "--depth", "half", "--quiet"}));
    expect_success(narrowed);
    // `--quiet` must not swallow this notice, and it comes once for the run: exactly one line.
    EXPECT_EQ(lines_of(narrowed.err).size(), 1u) << narrowed.err;
    EXPECT_TRUE(contains(narrowed.err, "narrows the input's float samples to half"));
    const RunResult refused =
        run_huesift(with({"key", dir.path("hdr.exr"), dir.path("s.exr"), "--straight", "--quiet"}));
    // A request that the format cannot meet ends with 2, distinct from the 1 of a shot with failed
    // frames.
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(contains(refused.err, "stores premultiplied alpha only")) << refused.err;
}

// ---- Video ------------------------------------------------------------------------------------

int count_frames(const std::string& path) {
    const RunResult r = run_program(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    return r.exit_code == 0 ? std::atoi(r.out.c_str()) : -1;
}

TEST(Shots, VideosInAndOutKeepTheirFramesAndRate) {
    TempDir dir;
    for (int f = 1; f <= 6; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f);
    }
    // FFmpeg reads the printf form of the pattern, while the huesift cases below use the `####`
    // form for the same files.
    const std::string seq = dir.path("in.%04d.png");
    // The three source videos are asserted, since the cases have nothing to read without them.
    // They cover alpha in ProRes 4444, no alpha in ProRes 422 and alpha in VP9, each with six
    // frames at 25 per second.
    ASSERT_TRUE(ffmpeg({"-framerate", "25", "-i", seq, "-c:v", "prores_ks", "-profile:v", "4444",
                        "-pix_fmt", "yuva444p10le", dir.path("alpha.mov")}));
    ASSERT_TRUE(ffmpeg({"-framerate", "25", "-i", seq, "-c:v", "prores_ks", "-profile:v", "3",
                        "-pix_fmt", "yuv422p10le", dir.path("plain.mov")}));
    ASSERT_TRUE(ffmpeg({"-framerate", "25", "-i", seq, "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p",
                        "-lossless", "1", dir.path("alpha.webm")}));
    // `what` only labels failures. The sequence case passes `--fps 25`, so that its output can be
    // held to the same rate as those made from videos.
    struct Case {
        const char* what;
        std::string input, output;
        std::vector<std::string> args;
        int frames;
    } cases[] = {
        {"mov with alpha to mov", dir.path("alpha.mov"), dir.path("a_out.mov"), {}, 6},
        {"mov without alpha to mov", dir.path("plain.mov"), dir.path("p_out.mov"), {}, 6},
        {"webm with alpha to webm", dir.path("alpha.webm"), dir.path("w_out.webm"), {}, 6},
        {"sequence to mov",
         dir.path("in.####.png"),
         dir.path("s_out.mov"),
         {"--fps", "25", "--codec", "qtrle"},
         6},
        {"frames of a mov to a sequence",
         dir.path("alpha.mov"),
         dir.path("f.####.png"),
         {"--frames", "1-3"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"key", c.input, c.output, "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_success(run_huesift(with(args)));
        // A `#` in the output marks a sequence. Its files are checked by name here, and the video
        // checks further down are skipped.
        if (c.output.find('#') != std::string::npos) {
            for (int f = 1; f <= 3; ++f) {
                char name[32];
                std::snprintf(name, sizeof name, "f.%04d.png", f);
                EXPECT_TRUE(file_exists(dir.path(name))) << name;
            }
            continue;
        }
        EXPECT_EQ(count_frames(c.output), c.frames);
        const RunResult rate = run_program(
            "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=r_frame_rate", "-of", "csv=p=0", c.output});
        // ffprobe prints the rate as a fraction followed by a newline, so the exact text is
        // compared.
        EXPECT_EQ(rate.out, "25/1\n");
        // Keyed: the screen is clear in the output's first frame.
        const std::string first = dir.path("first.png");
        // FFmpeg's own VP9 decoder drops the alpha; libvpx's keeps it.
        std::vector<std::string> decode = {"-i",       c.output, "-frames:v", "1",
                                           "-pix_fmt", "rgba",   first};
        // The length is tested first because a shorter name would make the unsigned subtraction
        // wrap around. The decoder is inserted at the front, since FFmpeg applies such an option
        // to the input only when it stands before `-i`.
        if (c.output.size() > 5 && c.output.substr(c.output.size() - 5) == ".webm")
            decode.insert(decode.begin(), {"-c:v", "libvpx-vp9"});
        ASSERT_TRUE(ffmpeg(decode));
        const std::vector<int> alpha = alpha_bytes(first);
        // Pixel 0 is the top left corner, which is always screen in these frames. The limits 16
        // and 240 leave room for the losses of the video codecs.
        EXPECT_LT(alpha[0], 16);
        // Row 16, column 22 is index 16 * 48 + 22 = 790. Frame 1's square covers columns 11 to 22
        // and rows 8 to 23.
        EXPECT_GT(alpha[size_t(16 * W + 22)], 240);  // inside frame 1's square
        fs::remove(first);
    }
    // Six PNG inputs and three source videos, then one output for each of the five cases, except
    // that the last writes three files in place of one: 6 + 3 + 5 + 3 - 1 = 16. A temporary file
    // left behind would raise the count, and so would `first.png`, which is why it is removed
    // above.
    EXPECT_EQ(TempDir::entries_of(dir.dir()).size(), 6u + 3u + 5u + 3u - 1u);
    // Frames decoded ahead and passed over by --no-clobber keep the others in step.
    fs::create_directories(dir.path("resumed"));
    fs::create_directories(dir.path("whole"));
    // `resumed/f.` is ten characters long, so `f + 10` points at `0001.png`, and the source
    // becomes `f.0001.png`, written by the last case above. Frames 1 and 3 are thus in place
    // before the resumed run.
    for (const char* f : {"resumed/f.0001.png", "resumed/f.0003.png"})
        fs::copy_file(dir.path(std::string("f.") + (f + 10)), dir.path(f));
    // Of frames 0 to 4 only 0, 2 and 4 are left to key, so kept and keyed frames alternate. If a
    // skipped frame were not also passed over in the decoder, frame 2 would receive another
    // frame's picture and differ from the whole run below.
    expect_success(run_huesift(with({"key", dir.path("alpha.mov"), dir.path("resumed/f.####.png"),
                                     "--frames", "0-4", "--no-clobber", "--quiet"})));
    expect_success(run_huesift(with({"key", dir.path("alpha.mov"), dir.path("whole/f.####.png"),
                                     "--frames", "0-4", "--quiet"})));
    const std::vector<std::string> names = TempDir::entries_of(dir.path("whole"));
    // Frame numbers of a video start at 0, so 0-4 names five of its six frames.
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(TempDir::entries_of(dir.path("resumed")), names);
    for (const std::string& n : names)
        EXPECT_EQ(read_file(dir.path("resumed/" + n)), read_file(dir.path("whole/" + n))) << n;
}

// ---- Resuming -----------------------------------------------------------------------------

// A run killed part way leaves only whole frames; --no-clobber then keys the rest, and the
// shot ends as one run leaves it.
TEST(Shots, NoClobberResumesARunKilledPartWay) {
    TempDir dir;
    constexpr int FRAMES = 24;
    for (int f = 1; f <= FRAMES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f);
    }
    fs::create_directories(dir.path("ref"));
    fs::create_directories(dir.path("out"));
    const std::string in = dir.path("in.####.png");
    // The uninterrupted run that both the partial and the resumed folder are measured against.
    expect_success(run_huesift(with({"key", in, dir.path("ref/o.####.png"), "-j", "2"})));
    {
        RunningHuesift run(with({"key", in, dir.path("out/o.####.png"), "-j", "2"}));
        // Stopped once a few frames are in place (or, on a fast machine, after the end).
        while (TempDir::entries_of(dir.path("out")).size() < 3 &&
               !file_exists(dir.path("out/o.0024.png")))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Sent while two workers may be in the middle of a frame, which is the moment when a
        // half-written file could be left.
        run.signal(SIGTERM);
        const RunResult r = run.finish();
        // 143 is 128 + 15, the usual exit code for SIGTERM; 0 means that the run had ended before
        // the signal came.
        EXPECT_TRUE(r.exit_code == 143 || r.exit_code == 0) << r.exit_code << r.err;
    }
    // Whatever is there is whole, and nothing else is there.
    const std::vector<std::string> partial = TempDir::entries_of(dir.path("out"));
    for (const std::string& n : partial) {
        // Outputs start with `o.`, so a leftover under some other name shows up here. Comparing
        // the bytes with the reference then rules out a truncated frame under a finished name.
        EXPECT_EQ(n.rfind("o.", 0), 0u) << n;
        EXPECT_EQ(read_file(dir.path("out/" + n)), read_file(dir.path("ref/" + n))) << n;
    }
    const RunResult resumed =
        run_huesift(with({"key", in, dir.path("out/o.####.png"), "-j", "3", "--no-clobber"}));
    expect_success(resumed);
    // Each file found after the stop must be counted as skipped: with 5 in place, the message says
    // `5 skipped` and 19 frames are keyed. The worker count differs from the first run on purpose
    // of no effect on the files.
    EXPECT_TRUE(contains(resumed.err, std::to_string(partial.size()) + " skipped")) << resumed.err;
    const std::vector<std::string> names = TempDir::entries_of(dir.path("ref"));
    // Fixes the reference at 24 frames before the two folders are compared.
    ASSERT_EQ(names.size(), size_t(FRAMES));
    EXPECT_EQ(TempDir::entries_of(dir.path("out")), names);
    for (const std::string& n : names)
        EXPECT_EQ(read_file(dir.path("out/" + n)), read_file(dir.path("ref/" + n))) << n;
}

// A video stopped while it is written leaves no file at all: neither the output nor its
// temporary file.
TEST(Shots, VideoStoppedPartWayLeavesNothing) {
    TempDir dir;
    // Eight seconds at 50 frames per second make 400 frames, long enough for the signal to arrive
    // while the output is still being written.
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=50", "-t", "8", "-c:v", "prores_ks",
                "-profile:v", "4444", "-pix_fmt", "yuva444p10le", dir.path("long.mov")}));
    fs::create_directories(dir.path("out"));
    // Both signals use the same folder. The first round has to leave it empty, because the next
    // one takes the first entry to appear as the sign that writing has begun.
    for (int sig : {SIGINT, SIGTERM}) {
        RunningHuesift run(
            with({"key", dir.path("long.mov"), dir.path("out/keyed.mov"), "--quiet"}));
        // Stopped once the writer's temporary file is there (or after the end, on a machine
        // fast enough to key 400 frames before this looks). The minute is a guard against a
        // run that never writes, not a measure.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (TempDir::entries_of(dir.path("out")).empty() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Looked up before the signal is sent: a file under its final name means that the run was
        // complete, and then there is no interruption to judge.
        const bool finished = file_exists(dir.path("out/keyed.mov"));
        run.signal(sig);
        const RunResult r = run.finish();
        // Comes after `finish`, so that the process is waited for in this case too.
        if (finished) continue;
        // 128 plus the signal's number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143.
        EXPECT_EQ(r.exit_code, sig == SIGINT ? 130 : 143) << r.err;
        EXPECT_EQ(TempDir::entries_of(dir.path("out")), std::vector<std::string>{}) << sig;
    }
}

// ---- Settings ---------------------------------------------------------------------------------

// Values tuned by picks, with keyframes, saved and read back, key the shot the same; a
// screen colour typed in keys as a pick of that colour does.
TEST(Shots, SettingsRoundTripAndKeyColour) {
    TempDir dir;
    for (int f = 0; f <= 3; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        write_png_frame(dir.path(name), f);
    }
    const std::string in = dir.path("in.####.png");
    fs::create_directories(dir.path("a"));
    fs::create_directories(dir.path("b"));
    const RunResult tuned = run_huesift(
        {"key", in, dir.path("a/o.####.png"), "--pick", "2,2", "--keyframe", "fuzziness@0=10",
         "--keyframe", "fuzziness@3f=60", "--save-settings", dir.path("s.json"), "--quiet"});
    expect_success(tuned);
    const RunResult again =
        run_huesift({"key", in, dir.path("b/o.####.png"), "--settings", dir.path("s.json"),
                     "--save-settings", dir.path("s2.json"), "--quiet", "-j", "3"});
    expect_success(again);
    EXPECT_EQ(read_file(dir.path("s.json")), read_file(dir.path("s2.json")));
    EXPECT_TRUE(contains(read_file(dir.path("s.json")), "\"frame\": 3,"));  // 3f, on its frame
    for (int f = 0; f <= 3; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "o.%04d.png", f);
        EXPECT_EQ(read_file(dir.path(std::string("a/") + name)),
                  read_file(dir.path(std::string("b/") + name)))
            << name;
    }
    // The picked pixel's colour, typed in.
    const ReadImage frame = read_image(dir.path("in.0000.png"));
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02x%02x%02x", frame.byte(2, 2, 0), frame.byte(2, 2, 1),
                  frame.byte(2, 2, 2));
    expect_success(run_huesift({"key", dir.path("in.0000.png"), dir.path("k.png"), "--key-colour",
                                colour, "--save-settings", dir.path("k.json")}));
    expect_success(run_huesift({"key", dir.path("in.0000.png"), dir.path("p.png"), "--pick", "2,2",
                                "--save-settings", dir.path("p.json")}));
    EXPECT_EQ(read_file(dir.path("k.json")), read_file(dir.path("p.json")));
    EXPECT_EQ(read_image(dir.path("k.png")).data, read_image(dir.path("p.png")).data);
}

}  // namespace
