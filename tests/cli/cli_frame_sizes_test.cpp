// Eyedroppers on frames as wide or as tall as an input may be: the host's windows show such a
// frame in part, scrolled to the pixel picked, and the panel shows it scaled into its preview.
// The frames are two pixels thin, so each run stays small.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli_support.h"
#include "hostsim/views.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// Each half of the frame's long side has a field colour of its own; the last pixel and the one
// diagonally before it are marked.
const Colour FIRST_HALF = {50, 50, 50};
const Colour SECOND_HALF = {20, 120, 40};
const Colour LAST = {200, 60, 90};
const Colour BEFORE_LAST = {210, 70, 100};

struct FrameSize {
    const char* what;
    int width, height;
    int preview_w, preview_h;  // the panel's preview: the frame scaled to fit
};

void write_frame(const std::string& path, const FrameSize& size, bool marked) {
    const int w = size.width, h = size.height;
    std::vector<uint8_t> px;
    px.reserve(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool second = w >= h ? x >= w / 2 : y >= h / 2;
            Colour c = second ? SECOND_HALF : FIRST_HALF;
            if (marked && x == w - 1 && y == h - 1) c = LAST;
            if (marked && x == w - 2 && y == h - 2) c = BEFORE_LAST;
            px.insert(px.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
        }
    write_image(path, w, h, 4, OIIO::TypeDesc::UINT8, px.data(), {{"oiio:UnassociatedAlpha", 1}});
}

std::string at(const char* tool, int x, int y) {
    return std::string(tool) + "@" + std::to_string(x) + "," + std::to_string(y);
}

// min1 max1 min2 max2 min3 max3 taking in both colours, as key then add sets them in RGB.
std::vector<int> spanning(const Colour& a, const Colour& b) {
    return {std::min(a.r, b.r), std::max(a.r, b.r), std::min(a.g, b.g),
            std::max(a.g, b.g), std::min(a.b, b.b), std::max(a.b, b.b)};
}

struct Keyed {
    RunResult run;
    Json report;
};

Keyed key(TempDir& dir, std::vector<std::string> options) {
    std::vector<std::string> args = {"key",      dir.path("in.png"),   dir.path("out.png"),
                                     "--report", dir.path("run.json"), "--space",
                                     "rgb",      "--fuzziness",        "0"};
    args.insert(args.end(), options.begin(), options.end());
    Keyed k{run_huesift(args), {}};
    EXPECT_EQ(k.run.exit_code, 0) << k.run.err;
    EXPECT_TRUE(parse_json(read_file(dir.path("run.json")), k.report));
    return k;
}

class FrameSizes : public ::testing::TestWithParam<FrameSize> {};

// A pick lands on exactly the pixel asked for in either window: the last pixel, then the one
// before it, each a colour of its own beside field pixels.
TEST_P(FrameSizes, PicksTakeTheFarPixelsInEitherWindow) {
    const FrameSize& size = GetParam();
    for (const char* view : {"layer", "comp"}) {
        SCOPED_TRACE(view);
        TempDir dir;
        write_frame(dir.path("in.png"), size, true);
        Keyed k = key(dir, {"--view", view, "--pick", at("key", size.width - 1, size.height - 1),
                            "--pick", at("add", size.width - 2, size.height - 2)});
        EXPECT_EQ(range_values(k.report["parameters"]), spanning(LAST, BEFORE_LAST));
        const Json& colour = k.report["actions"][0]["colour"];
        EXPECT_EQ(colour["red"].integer(), LAST.r);
        EXPECT_EQ(colour["green"].integer(), LAST.g);
        EXPECT_EQ(colour["blue"].integer(), LAST.b);
        // The whole frame is keyed with what was picked.
        ReadImage out = read_image(dir.path("out.png"));
        ASSERT_EQ(out.width, size.width);
        EXPECT_EQ(out.byte(size.width - 1, size.height - 1, 3), 0);
        EXPECT_EQ(out.byte(size.width - 2, size.height - 2, 3), 0);
        EXPECT_EQ(out.byte(0, 0, 3), 255);
    }
}

// The drag samples the preview, the frame scaled: its first pixel shows the first half of the
// frame, its last the second. The panel is drawn with the preview's size.
TEST_P(FrameSizes, DragAndPanelWorkOnThePreview) {
    const FrameSize& size = GetParam();
    TempDir dir;
    write_frame(dir.path("in.png"), size, false);
    Keyed k =
        key(dir, {"--drag", "key@0,0", "--drag", at("add", size.preview_w - 1, size.preview_h - 1),
                  "--panel", dir.path("panel.png")});
    EXPECT_FALSE(contains(k.run.err, "outside the panel's preview")) << k.run.err;
    EXPECT_EQ(range_values(k.report["parameters"]), spanning(FIRST_HALF, SECOND_HALF));
    ReadImage panel = read_image(dir.path("panel.png"));
    const Rect key = hostsim::control_layout(Rect{}, size.width, size.height).buttons[0];
    ASSERT_GT(panel.width, key.right);
    // The key button's outline beside the preview, with the gap between them erased.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(panel.byte(key.left, key.top, c), 0);
    EXPECT_NE(panel.byte((size.preview_w + key.left) / 2, 0, 0), 0);
}

// One pixel past the widest side is refused before any work, the same for a video's frames as
// for an image, since no window could reach the pixels beyond.
TEST(FrameSizes, OnePastTheWidestIsRefusedForImagesAndVideos) {
    TempDir dir;
    const std::string image = dir.path("wide.png"), video = dir.path("wide.mov");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=green:s=32768x2", "-frames:v", "1", image}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=green:s=32768x2:r=25", "-frames:v", "2", "-c:v",
                        "png", video}));
    for (const std::string& input : {image, video}) {
        SCOPED_TRACE(input);
        const std::string out = dir.path("out") + std::filesystem::path(input).extension().string();
        RunResult r = run_huesift({"key", input, out, "--pick", "5,1"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "is too large (32768 x 2; at most 32767 a side")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

const FrameSize SIZES[] = {
    {"dci_8k_width", 8192, 2, 180, 1},
    {"wider_than_8192", 8256, 2, 180, 1},
    {"widest", 32767, 2, 180, 1},
    {"tallest", 2, 32767, 1, 135},
};

INSTANTIATE_TEST_SUITE_P(Thin, FrameSizes, ::testing::ValuesIn(SIZES), test_support::CaseName());

}  // namespace
}  // namespace cli_test
