// `huesift key` with the finishing stages: each stage through the program against the stage
// itself applied to the module's key of the same frame, each neutral setting byte for byte
// today's output (stills, sequences, videos), shapes keyed on the shot's clock, alpha finer
// than 8 bits where a stage makes it and the file holds it, a despilled ProRes frame encoded
// afresh, settings that carry the stages, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "cli_support.h"
#include "finish/finish.h"
#include "media/picture.h"

namespace cli_test {
namespace {

using cli_test::operator<<;
namespace hf = huesift_finish;

constexpr int W = 48, H = 36;

// Keys the green screen; its edge to the red ramp is soft.
const std::vector<std::string> KEY = {"--space", "rgb", "--fuzziness", "60",  "--min1", "0",
                                      "--max1",  "90",  "--min2",      "140", "--max2", "255",
                                      "--min3",  "0",   "--max3",      "100"};

std::vector<std::string> args_of(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A green screen that turns into a red subject across the frame (so the matte has a soft edge
// several pixels wide), with grain and a block that moves with the frame number.
std::vector<uint8_t> frame_bytes(int n) {
    std::vector<uint8_t> v(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &v[(size_t(y) * W + x) * 3];
            const double t = std::clamp((x - 10) / 24.0, 0.0, 1.0);
            const int grain = (x * 7 + y * 13 + n * 3) % 11;
            const bool block = x >= 2 + n * 3 && x < 8 + n * 3 && y >= 24 && y < 32;
            p[0] = uint8_t(block ? 200 : 30 + t * 190 + grain);
            p[1] = uint8_t(block ? 40 : 190 - t * 140 + grain);
            p[2] = uint8_t(block ? 60 : 45 + t * 10);
        }
    return v;
}

void write_frame(const std::string& path, int n) {
    const std::vector<uint8_t> v = frame_bytes(n);
    write_image(path, W, H, 3, OIIO::TypeDesc::UINT8, v.data());
}

// The frame as the stages take it: 8-bit RGBA, opaque.
media::Picture frame_picture(int n) {
    const std::vector<uint8_t> v = frame_bytes(n);
    media::Picture p = media::make_picture(W, H, media::SampleType::UINT8);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        for (int c = 0; c < 3; ++c) p.samples8[i * 4 + c] = v[i * 3 + c];
        p.samples8[i * 4 + 3] = 255;
    }
    return p;
}

// An 8-bit RGBA file's samples as stored.
std::vector<uint8_t> rgba_bytes(const std::string& path) {
    const ReadImage image = read_image(path);
    EXPECT_EQ(image.channels, 4) << path;
    std::vector<uint8_t> out;
    for (float v : image.data) out.push_back(uint8_t(std::lround(v * 255.0f)));
    return out;
}

void expect_success(const RunResult& r) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// ---- Each stage, and its neutral setting ---------------------------------------------------

struct StageCase {
    const char* name;
    std::vector<std::string> keying;     // besides KEY, in both runs
    std::vector<std::string> finishing;  // the stage
    std::vector<std::string> neutral;    // the stage set so that it does nothing; {} for none
    std::function<hf::FinishSettings(const media::Picture& input)> settings;
};

class Stages : public testing::TestWithParam<StageCase> {};

// The program's finished still is the stage applied to the module's key of the same frame,
// exactly; and the stage does change it.
TEST_P(Stages, ThroughKeyAreTheStageOnTheModulesKey) {
    const StageCase& c = GetParam();
    TempDir dir;
    write_frame(dir.path("in.png"), 0);
    const std::string plain = dir.path("plain.png"), finished = dir.path("finished.png");
    expect_success(run_huesift(args_of({{"key", dir.path("in.png"), plain}, KEY, c.keying})));
    expect_success(
        run_huesift(args_of({{"key", dir.path("in.png"), finished}, KEY, c.keying, c.finishing})));

    const std::vector<uint8_t> keyed = rgba_bytes(plain);
    media::Picture colour = frame_picture(0);
    std::vector<float> alpha(size_t(W) * H);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = keyed[i * 4 + 3] / 255.0f;
    hf::apply_finishing(c.settings(colour), 0, colour, alpha, 1);
    std::vector<uint8_t> expected = keyed;
    for (size_t i = 0; i < alpha.size(); ++i) {
        for (int k = 0; k < 3; ++k) expected[i * 4 + k] = colour.samples8[i * 4 + k];
        expected[i * 4 + 3] = media::unit_to_uint8(alpha[i]);
    }
    const std::vector<uint8_t> got = rgba_bytes(finished);
    EXPECT_EQ(got, expected);
    EXPECT_NE(got, keyed) << "the stage changed nothing on this frame";

    if (c.neutral.empty()) return;
    const std::string neutral = dir.path("neutral.png");
    expect_success(
        run_huesift(args_of({{"key", dir.path("in.png"), neutral}, KEY, c.keying, c.neutral})));
    EXPECT_EQ(read_file(neutral), read_file(plain)) << "the neutral setting changed the file";
}

hf::Shape rectangle(hf::ShapeRole role, double x0, double y0, double x1, double y1,
                    double feather) {
    return {role, hf::ShapeKind::rectangle, feather, {{0, {{x0, y0}, {x1, y1}}}}};
}

const StageCase STAGES[] = {
    {"garbage_rectangle",
     {},
     {"--garbage", "rect:4,3:40.5,30/2"},
     {},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.shapes = {rectangle(hf::ShapeRole::garbage, 4, 3, 40.5, 30, 2)};
         return s;
     }},
    {"holdout_polygon_and_garbage",
     {},
     {"--holdout", "2,2:20,2:10,20", "--garbage", "rect:0,0:44,36"},
     {},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.shapes = {{hf::ShapeRole::holdout,
                      hf::ShapeKind::polygon,
                      0,
                      {{0, {{2, 2}, {20, 2}, {10, 20}}}}},
                     rectangle(hf::ShapeRole::garbage, 0, 0, 44, 36, 0)};
         return s;
     }},
    {"levels",
     {},
     {"--clip-black", "0.1", "--clip-white", "0.8", "--matte-gamma", "2"},
     {"--clip-black", "0", "--clip-white", "1", "--matte-gamma", "1"},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.levels = {0.1, 0.8, 2};
         return s;
     }},
    {"choke",
     {},
     {"--choke", "1.5"},
     {"--choke", "0"},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.choke.amount = 1.5;
         return s;
     }},
    {"spread",
     {},
     {"--choke", "-0.75"},
     {"--choke", "-0"},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.choke.amount = -0.75;
         return s;
     }},
    {"soften",
     {},
     {"--soften", "2"},
     {"--soften", "0"},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.soften.radius = 2;
         return s;
     }},
    {"despill_named_screen",
     {},
     {"--despill", "1", "--screen", "1EBE2D"},
     {"--despill", "0", "--screen", "1EBE2D", "--despill-limit", "larger"},
     [](const media::Picture&) {
         hf::FinishSettings s;
         s.despill = {1, hf::DespillLimit::average, {0x1e / 255.0, 0xbe / 255.0, 0x2d / 255.0}};
         return s;
     }},
    // The screen is the layer's colour where the key eyedropper picked.
    {"despill_larger_at_the_key_pick",
     {"--pick", "3,5"},
     {"--despill", "0.5", "--despill-limit", "larger"},
     {"--despill", "0"},
     [](const media::Picture& in) {
         hf::FinishSettings s;
         const uint8_t* p = &in.samples8[(size_t(5) * W + 3) * 4];
         s.despill = {0.5, hf::DespillLimit::larger, {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0}};
         return s;
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, Stages, testing::ValuesIn(STAGES), test_support::CaseName());

// ---- Every stage off: today's bytes --------------------------------------------------------

const std::vector<std::string> ALL_NEUTRAL = {
    "--clip-black", "0", "--clip-white", "1", "--matte-gamma",   "1",      "--choke",  "0",
    "--soften",     "0", "--despill",    "0", "--despill-limit", "larger", "--screen", "00ff00"};

struct OffCase {
    const char* name;
    std::string input, output;  // in the test's folder
    std::vector<std::string> args;
    std::vector<std::string> files;  // every file the run writes, by name
};

class EveryStageOff : public testing::TestWithParam<OffCase> {};

TEST_P(EveryStageOff, WritesTodaysBytes) {
    const OffCase& c = GetParam();
    TempDir dir;
    for (int f = 1; f <= 3; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    write_frame(dir.path("in.png"), 0);
    ASSERT_TRUE(ffmpeg({"-framerate", "24", "-start_number", "1", "-i", dir.path("in.%d.png"),
                        "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                        dir.path("in.mov")}));
    for (const char* run : {"today", "neutral"}) {
        ASSERT_EQ(::mkdir(dir.path(run).c_str(), 0755), 0);
        const auto in_run = [&](const std::string& name) { return dir.path(run) + "/" + name; };
        std::vector<std::string> args = {"key", dir.path(c.input), in_run(c.output)};
        for (const std::string& a : c.args)
            args.push_back(a.rfind("RUN/", 0) == 0 ? in_run(a.substr(4)) : a);
        args = args_of({args, KEY, {"--pick", "1,1"}});
        if (std::string(run) == "neutral") args = args_of({args, ALL_NEUTRAL});
        expect_success(run_huesift(args));
    }
    for (const std::string& f : c.files) {
        const std::string today = read_file(dir.path("today/" + f));
        EXPECT_FALSE(today.empty()) << f;
        // An OpenEXR file says when it was written: its samples are what must be the same.
        if (f.ends_with(".exr"))
            EXPECT_EQ(read_image(dir.path("neutral/" + f)).data,
                      read_image(dir.path("today/" + f)).data)
                << f;
        else
            EXPECT_EQ(read_file(dir.path("neutral/" + f)), today) << f;
    }
}

const OffCase OFF[] = {
    {"still",
     "in.png",
     "out.png",
     {"--matte", "RUN/matte.png", "--composite", "RUN/comp.png"},
     {"out.png", "matte.png", "comp.png"}},
    {"still_to_openexr", "in.png", "out.exr", {}, {"out.exr"}},
    {"sequence", "in.@.png", "out.@.png", {"-j", "2"}, {"out.1.png", "out.2.png", "out.3.png"}},
    {"video", "in.mov", "out.mov", {}, {"out.mov"}},
    {"video_to_sequence", "in.mov", "out.@.png", {}, {"out.0.png", "out.2.png"}},
};

INSTANTIATE_TEST_SUITE_P(Inputs, EveryStageOff, testing::ValuesIn(OFF), test_support::CaseName());

// ---- Shapes on the shot's clock ------------------------------------------------------------

// A garbage rectangle keyed at frames 0 and 2 of the shot stands halfway on its frame 1,
// whichever way the time is written and however the shot is numbered or wrapped, and so when
// it comes from a saved settings file: the shapes' keys are on the parameters' clock.
TEST(FinishingClock, AShapeMovesBetweenItsKeysFrameByFrame) {
    TempDir dir;
    for (int f = 0; f <= 2; ++f) {
        write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
        write_frame(dir.path("late." + std::to_string(1001 + f) + ".png"), f);
    }
    // Tagged sRGB, as its frames are: keyed as the stills are, with no conversion.
    ASSERT_TRUE(ffmpeg({"-framerate", "25", "-i", dir.path("in.%d.png"), "-c:v", "png",
                        "-color_trc", "iec61966-2-1", "-colorspace", "rgb", "-color_primaries",
                        "bt709", dir.path("in.mov")}));
    const std::string moving = "rect:4,4:20,30@0;12,4:28,30@2f/1";
    expect_success(
        run_huesift(args_of({{"key", dir.path("in.@.png"), dir.path("frames.@.png"), "--garbage",
                              moving, "--save-settings", dir.path("s.json")},
                             KEY})));
    expect_success(
        run_huesift(args_of({{"key", dir.path("in.@.png"), dir.path("seconds.@.png"), "--fps", "25",
                              "--garbage", "rect:4,4:20,30@0;12,4:28,30@0.08/1"},
                             KEY})));
    expect_success(run_huesift({"key", dir.path("late.####.png"), dir.path("late_out.####.png"),
                                "--settings", dir.path("s.json")}));
    expect_success(run_huesift(
        {"key", dir.path("in.mov"), dir.path("mov.@.png"), "--settings", dir.path("s.json")}));
    expect_success(run_huesift(args_of(
        {{"key", dir.path("in.1.png"), dir.path("still.png"), "--garbage", "rect:8,4:24,30/1"},
         KEY})));
    const std::vector<uint8_t> still = rgba_bytes(dir.path("still.png"));
    EXPECT_EQ(rgba_bytes(dir.path("frames.1.png")), still);
    EXPECT_EQ(rgba_bytes(dir.path("seconds.1.png")), still);
    EXPECT_EQ(rgba_bytes(dir.path("late_out.1002.png")), still);
    EXPECT_EQ(rgba_bytes(dir.path("mov.1.png")), still);
    EXPECT_NE(rgba_bytes(dir.path("frames.0.png")), rgba_bytes(dir.path("frames.2.png")));
}

// Every frame's thread finishes with the same settings (a screen colour taken at a pixel is the
// shot's first frame's: red here, green on the next), on whatever cores the other frames leave
// it, and a frame's files are the same bytes for any thread count: OUTPUT's images, a matte's
// video written in frame order beside them, and the composite's images.
TEST(FinishingThreads, WriteWhatOneThreadWrites) {
    TempDir dir;
    constexpr int FRAMES = 6;
    for (int f = 1; f <= FRAMES; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    for (const std::string jobs : {"1", "2", "15"})
        expect_success(run_huesift(args_of({{"key",
                                             dir.path("in.@.png"),
                                             dir.path("j" + jobs + ".@.png"),
                                             "-j",
                                             jobs,
                                             "--matte",
                                             dir.path("m" + jobs + ".mov"),
                                             "--composite",
                                             dir.path("c" + jobs + ".@.png"),
                                             "--despill",
                                             "1",
                                             "--screen",
                                             "6,28",
                                             "--choke",
                                             "0.5",
                                             "--soften",
                                             "1.5",
                                             "--garbage",
                                             "rect:4,4:20,30@0;12,4:28,30@4f/1",
                                             "--quiet"},
                                            KEY})));
    for (const std::string jobs : {"2", "15"}) {
        EXPECT_EQ(read_file(dir.path("m" + jobs + ".mov")), read_file(dir.path("m1.mov"))) << jobs;
        for (int f = 1; f <= FRAMES; ++f) {
            const std::string n = "." + std::to_string(f) + ".png";
            EXPECT_EQ(read_file(dir.path("j" + jobs + n)), read_file(dir.path("j1" + n)))
                << jobs << " frame " << f;
            EXPECT_EQ(read_file(dir.path("c" + jobs + n)), read_file(dir.path("c1" + n)))
                << jobs << " frame " << f;
        }
    }
}

// ---- Precision -----------------------------------------------------------------------------

// The 16-bit alpha of a stage that changes the matte keeps its finer steps; a despill alone
// leaves the module's 8-bit alpha as it was.
TEST(FinishingPrecision, AlphaIsFinerThanEightBitsOnlyWhereAStageMakesIt) {
    TempDir dir;
    const std::vector<uint8_t> bytes = frame_bytes(0);
    std::vector<uint16_t> deep(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) deep[i] = uint16_t(bytes[i] * 257 + (i % 7));
    write_image(dir.path("deep.png"), W, H, 3, OIIO::TypeDesc::UINT16, deep.data());
    const auto alpha_off_257 = [&](const std::vector<std::string>& finishing) {
        const std::string out = dir.path("out.png");
        expect_success(run_huesift(args_of({{"key", dir.path("deep.png"), out}, KEY, finishing})));
        const ReadImage image = read_image(out);
        EXPECT_EQ(image.format, OIIO::TypeDesc::UINT16);
        int off = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) off += std::lround(image.at(x, y, 3) * 65535.0f) % 257 != 0;
        return off;
    };
    EXPECT_GT(alpha_off_257({"--soften", "1.5"}), 0);
    EXPECT_EQ(alpha_off_257({"--despill", "1", "--screen", "00ff00"}), 0);
}

// The frames of a video, decoded as 16-bit RGBA.
std::vector<ReadImage> decoded_frames(TempDir& dir, const std::string& video,
                                      const std::string& name) {
    EXPECT_TRUE(ffmpeg({"-i", video, "-pix_fmt", "rgba64le", dir.path(name + ".%d.png")}));
    std::vector<ReadImage> frames;
    for (int f = 1; file_exists(dir.path(name + "." + std::to_string(f) + ".png")); ++f)
        frames.push_back(read_image(dir.path(name + "." + std::to_string(f) + ".png")));
    return frames;
}

// A ProRes frame whose alpha alone is finished keeps its colour as coded; a despilled one is
// coded afresh from its new colour.
TEST(FinishingVideo, DespillTurnsTheProResColourPassthroughOff) {
    TempDir dir;
    for (int f = 1; f <= 2; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    ASSERT_TRUE(ffmpeg({"-framerate", "24", "-start_number", "1", "-i", dir.path("in.%d.png"),
                        "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le",
                        dir.path("in.mov")}));
    expect_success(run_huesift(
        args_of({{"key", dir.path("in.mov"), dir.path("choked.mov"), "--choke", "1"}, KEY})));
    expect_success(run_huesift(args_of({{"key", dir.path("in.mov"), dir.path("despilled.mov"),
                                         "--despill", "1", "--screen", "1EBE2D"},
                                        KEY})));
    const std::vector<ReadImage> in = decoded_frames(dir, dir.path("in.mov"), "i");
    const std::vector<ReadImage> choked = decoded_frames(dir, dir.path("choked.mov"), "c");
    const std::vector<ReadImage> despilled = decoded_frames(dir, dir.path("despilled.mov"), "d");
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(choked.size(), 2u);
    ASSERT_EQ(despilled.size(), 2u);
    double green_in = 0, green_out = 0;
    for (size_t f = 0; f < 2; ++f)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(choked[f].at(x, y, c), in[f].at(x, y, c)) << x << "," << y;
                green_in += in[f].at(x, y, 1);
                green_out += despilled[f].at(x, y, 1);
            }
    EXPECT_LT(green_out, green_in * 0.9);
}

// ---- Settings ------------------------------------------------------------------------------

// What a run finished with is saved, and a run from the saved file writes the same frames.
TEST(FinishingSettings, SavedAndReadBackTheyKeyTheSame) {
    TempDir dir;
    for (int f = 0; f <= 2; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    expect_success(run_huesift(
        args_of({{"key", dir.path("in.@.png"), dir.path("a.@.png"), "--save-settings",
                  dir.path("s.json"), "--garbage", "rect:4,4:20,30@0;12,4:28,30@2f/1", "--choke",
                  "0.5", "--clip-white", "0.9", "--soften", "1", "--despill", "1", "--pick", "1,1"},
                 KEY})));
    const std::string saved = read_file(dir.path("s.json"));
    EXPECT_TRUE(contains(saved, "\"version\": 2")) << saved;
    EXPECT_TRUE(contains(saved, "\"finishing\"")) << saved;
    expect_success(run_huesift(
        {"key", dir.path("in.@.png"), dir.path("b.@.png"), "--settings", dir.path("s.json")}));
    for (int f = 0; f <= 2; ++f) {
        const std::string n = "." + std::to_string(f) + ".png";
        EXPECT_EQ(read_file(dir.path("b" + n)), read_file(dir.path("a" + n))) << f;
    }
    // The command line's stages go over the file's.
    expect_success(run_huesift({"key", dir.path("in.@.png"), dir.path("c.@.png"), "--settings",
                                dir.path("s.json"), "--choke", "0"}));
    EXPECT_NE(read_file(dir.path("c.1.png")), read_file(dir.path("a.1.png")));
}

// ---- Refusals ------------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* names;
};

class FinishingRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(FinishingRefused, InOneLineBeforeAnyWork) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    write_frame(dir.path("in.png"), 0);
    const RunResult r =
        run_huesift(args_of({{"key", dir.path("in.png"), dir.path("out.png")}, KEY, c.args}));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.names)) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(file_exists(dir.path("out.png")));
}

const RefusedCase REFUSED[] = {
    {"choke_out_of_range", {"--choke", "101"}, "--choke: '101' is outside -100..100"},
    {"gamma_zero", {"--matte-gamma", "0"}, "--matte-gamma: '0' is outside 0.1..10"},
    {"soften_text", {"--soften", "wide"}, "--soften: 'wide' is not a number"},
    {"clip_nan", {"--clip-black", "nan"}, "--clip-black: 'nan' is not a number"},
    {"levels_crossed",
     {"--clip-black", "0.6", "--clip-white", "0.4"},
     "finishing: levels.white 0.4 is not above levels.black 0.6"},
    {"despill_without_screen", {"--despill", "1"}, "--despill: no screen colour to despill"},
    {"screen_grey",
     {"--despill", "1", "--screen", "808080"},
     "despill.screen 0.501961,0.501961,0.501961 has no single largest channel"},
    {"screen_outside_layer",
     {"--despill", "1", "--screen", "48,2"},
     "--screen 48,2 lies outside the 48 x 36 layer"},
    {"limit_unknown", {"--despill-limit", "max"}, "--despill-limit: 'max' is not a limit"},
    {"polygon_two_points", {"--garbage", "1,1:5,5"}, "a polygon takes 3..10000"},
    {"rectangle_three_points", {"--holdout", "rect:1,1:5,5:9,9"}, "a rectangle takes 2"},
    {"point_not_a_pair", {"--garbage", "1,1:5:9,9"}, "has '5', not a point X,Y"},
    {"feather_negative", {"--garbage", "rect:1,1:5,5/-1"}, "has the feather '-1'"},
    {"keys_without_times", {"--garbage", "rect:1,1:5,5;2,2:6,6"}, "a key without its time"},
    {"keys_of_other_sizes",
     {"--garbage", "1,1:5,1:3,4@0;1,1:5,1:3,4:2,2@1"},
     "keys of different numbers of points"},
    {"keys_out_of_order",
     {"--garbage", "rect:1,1:5,5@1;2,2:6,6@0.5"},
     "--garbage: 'rect:1,1:5,5@1;2,2:6,6@0.5' has a key at a time not after the key before it"},
};

INSTANTIATE_TEST_SUITE_P(Table, FinishingRefused, testing::ValuesIn(REFUSED),
                         test_support::CaseName());

// ---- Passes for every run ------------------------------------------------------------------

// Every frame's matte and composite of a shot are those of the same frame keyed as a still,
// finished or not, and whatever form the shot takes.
struct PassCase {
    const char* name;
    std::string input;  // in the folder: "in.@.png" (frames 1 to 3), "in.mov" or "in.png"
    std::string output, matte, composite;
    std::vector<std::string> args;
    std::vector<int> frames;  // the still's frame number for each
};

class Passes : public testing::TestWithParam<PassCase> {};

std::vector<std::string> expanded(const TempDir& dir, std::vector<std::string> args) {
    for (std::string& a : args) a = dir.expand(a);
    return args;
}

bool media_file(const std::string& name) {
    return name.ends_with(".mov") || name.ends_with(".webm");
}

std::string frame_name(const std::string& pattern, int n) {
    const size_t at = pattern.find('@');
    return at == std::string::npos
               ? pattern
               : pattern.substr(0, at) + std::to_string(n) + pattern.substr(at + 1);
}

TEST_P(Passes, AreTheStillsPassesFrameByFrame) {
    const PassCase& c = GetParam();
    TempDir dir;
    for (int f = 1; f <= 3; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    write_frame(dir.path("in.png"), 1);
    // Tagged sRGB, as its frames are: keyed as the stills are, with no conversion.
    ASSERT_TRUE(ffmpeg({"-framerate", "24", "-start_number", "1", "-i", dir.path("in.%d.png"),
                        "-c:v", "png", "-color_trc", "iec61966-2-1", "-colorspace", "rgb",
                        "-color_primaries", "bt709", dir.path("in.mov")}));
    const std::vector<std::string> finish = {"--choke", "0.5",      "--despill",
                                             "1",       "--screen", "1EBE2D"};
    expect_success(run_huesift(args_of({{"key", dir.path(c.input), dir.path(c.output), "--matte",
                                         dir.path(c.matte), "--composite", dir.path(c.composite)},
                                        KEY,
                                        finish,
                                        expanded(dir, c.args)})));
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const int n = c.frames[i];
        const std::string s = std::to_string(n);
        expect_success(run_huesift(args_of(
            {{"key", dir.path("in." + s + ".png"), dir.path("still." + s + ".png"), "--matte",
              dir.path("matte." + s + ".png"), "--composite", dir.path("comp." + s + ".png")},
             KEY,
             finish})));
        // A shot numbers a video's frames from 0, a sequence's as they are.
        const int shot_frame = c.input == "in.mov" ? n - 1 : n;
        for (const auto& [pattern, still] :
             {std::pair{c.matte, "matte." + s + ".png"}, {c.composite, "comp." + s + ".png"}}) {
            if (media_file(pattern)) continue;
            EXPECT_EQ(read_file(dir.path(frame_name(pattern, shot_frame))),
                      read_file(dir.path(still)))
                << pattern << " frame " << shot_frame;
        }
    }
    // A pass as a video: its frames as the stills' passes, within the codec's rounding.
    for (const auto& [pattern, still] :
         {std::pair{c.matte, std::string("matte.")}, {c.composite, std::string("comp.")}}) {
        if (!media_file(pattern)) continue;
        EXPECT_TRUE(ffmpeg({"-i", dir.path(pattern), "-pix_fmt", "rgb24", "-start_number", "1",
                            dir.path("decoded.%d.png")}));
        for (int n : c.frames) {
            const ReadImage got = read_image(dir.path("decoded." + std::to_string(n) + ".png"));
            const ReadImage want = read_image(dir.path(still + std::to_string(n) + ".png"));
            ASSERT_EQ(got.width, W);
            ASSERT_EQ(got.height, H);
            float worst = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(
                            worst,
                            std::abs(got.at(x, y, k) - want.at(x, y, want.channels == 1 ? 0 : k)));
            EXPECT_LE(worst, 3.5f / 255) << pattern << " frame " << n;
        }
    }
}

const PassCase PASSES[] = {
    {"sequence", "in.@.png", "out.@.png", "m.@.png", "c.@.png", {"-j", "2"}, {1, 2, 3}},
    {"sequence_to_video", "in.@.png", "out.mov", "m.mov", "c.@.png", {"--fps", "24"}, {1, 2, 3}},
    {"video", "in.mov", "out.mov", "m.@.png", "c.mov", {}, {1, 2, 3}},
    {"still_saving_its_settings",
     "in.png",
     "out.png",
     "m.png",
     "c.png",
     {"--save-settings", "DIR/s.json"},
     {1}},
};

INSTANTIATE_TEST_SUITE_P(Table, Passes, testing::ValuesIn(PASSES), test_support::CaseName());

// A run resumed with --no-clobber writes the passes a frame is missing, and leaves a whole
// frame's files as they are.
TEST(PassesResumed, WriteWhatAFrameIsMissing) {
    TempDir dir;
    for (int f = 1; f <= 2; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    const std::vector<std::string> run =
        args_of({{"key", dir.path("in.@.png"), dir.path("out.@.png"), "--matte",
                  dir.path("m.@.png"), "--quiet"},
                 KEY});
    expect_success(run_huesift(run));
    const std::string matte = read_file(dir.path("m.2.png"));
    ASSERT_EQ(std::remove(dir.path("m.2.png").c_str()), 0);
    write_file(dir.path("out.1.png"), "kept");
    expect_success(run_huesift(args_of({run, {"--no-clobber"}})));
    EXPECT_EQ(read_file(dir.path("m.2.png")), matte);
    EXPECT_EQ(read_file(dir.path("out.1.png")), "kept");
}

// A matte finer than 8 bits is one grey channel of the input's depth where the format holds it.
TEST(PassesPrecision, AFinishedMatteIsOneGreyChannelAtTheInputsDepth) {
    TempDir dir;
    const std::vector<uint8_t> bytes = frame_bytes(0);
    std::vector<uint16_t> deep(bytes.begin(), bytes.end());
    for (uint16_t& v : deep) v = uint16_t(v * 257);
    for (int f = 1; f <= 2; ++f)
        write_image(dir.path("in." + std::to_string(f) + ".tif"), W, H, 3, OIIO::TypeDesc::UINT16,
                    deep.data());
    expect_success(run_huesift(args_of({{"key", dir.path("in.@.tif"), dir.path("out.@.tif"),
                                         "--matte", dir.path("m.@.tif"), "--soften", "1"},
                                        KEY})));
    expect_success(run_huesift(args_of(
        {{"key", dir.path("in.@.tif"), dir.path("plain.@.tif"), "--matte", dir.path("p.@.png")},
         KEY})));
    const ReadImage fine = read_image(dir.path("m.1.tif"));
    EXPECT_EQ(fine.channels, 1);
    EXPECT_EQ(fine.format, OIIO::TypeDesc::UINT16);
    const ReadImage out = read_image(dir.path("out.1.tif"));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(fine.at(x, y, 0), out.at(x, y, 3)) << x << "," << y;
    // The module's own 8 bits need no more.
    const ReadImage plain = read_image(dir.path("p.1.png"));
    EXPECT_EQ(plain.channels, 1);
    EXPECT_EQ(plain.format, OIIO::TypeDesc::UINT8);
}

// A pass that cannot be written is refused before any work.
TEST(PassesRefused, OneImageForManyFramesOrAVideoOfAChunk) {
    TempDir dir;
    for (int f = 1; f <= 2; ++f) write_frame(dir.path("in." + std::to_string(f) + ".png"), f);
    const struct {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{"--matte", dir.path("one.png")}, "--matte '"},
        {{"--composite", dir.path("c.mov"), "--chunk", "1/2"},
         "--composite: a video is one file that one run writes"},
        {{"--matte", dir.path("m.@.png"), "--composite", dir.path("m.@.png")},
         "is the same file as"},
        {{"--matte", dir.path("m.mov"), "-n"}, "--no-clobber cannot keep its frames"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_huesift(
            args_of({{"key", dir.path("in.@.png"), dir.path("out.@.png")}, KEY, c.args}));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.names)) << r.err;
        EXPECT_FALSE(file_exists(dir.path("out.1.png"))) << r.err;
    }
}

}  // namespace
}  // namespace cli_test
