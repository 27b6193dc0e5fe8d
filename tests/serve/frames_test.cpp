// The frames the server shows: a video's frames by number, in any order, each exactly the frame
// a reader decoding from the start gives; and the host's clock of every input at its rate.
#include <gtest/gtest.h>

#include "app/demo_frame.h"
#include "app/errors.h"
#include "media/media_support.h"
#include "serve/serve_app.h"
#include "serve/video_frames.h"
#include "session/session.h"

namespace {

using namespace huesift_serve;

// Every frame of the video as the host's layer, read in order.
std::vector<std::vector<uint8_t>> decoded_in_order(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    media::VideoReader reader(path);
    while (std::optional<media::VideoFrame> f = reader.next_frame())
        frames.push_back(media::to_host_layer(*f).pixels);
    return frames;
}

struct AccessCase {
    const char* name;
    std::vector<int32_t> order;
    int64_t decoded;  // frames the reader gives in all, with two frames kept
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(VideoAccess, GivesEachFrameAsDecodingFromTheStartDoes) {
    const std::string& path = media_test::fixture("png_alpha.mov");
    const auto expected = decoded_in_order(path);
    ASSERT_EQ(expected.size(), 6u);
    std::unique_ptr<VideoFrames> video = open_video_frames("INPUT", path, 2);
    for (int32_t index : GetParam().order) {
        const hostsim::RgbaImage frame = video_frame(*video, index);
        EXPECT_EQ(frame.pixels, expected[size_t(index)]) << "frame " << index;
        EXPECT_LE(video->cache.size(), 2u);
    }
    EXPECT_EQ(video->frames_decoded, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, VideoAccess,
    testing::Values(AccessCase{"forward", {0, 1, 2, 3, 4, 5}, 6},
                    // Each step back starts again from the first frame.
                    AccessCase{"backward", {5, 4, 3, 2, 1, 0}, 6 + 5 + 4 + 3 + 2 + 1},
                    // The two frames kept are not decoded again.
                    AccessCase{"between two kept frames", {4, 1, 4, 1, 4}, 5 + 2},
                    AccessCase{"a third frame pushes the oldest out", {1, 3, 5, 1}, 6 + 2},
                    AccessCase{"the last frame first", {5, 0, 5}, 6 + 1}),
    [](const testing::TestParamInfo<AccessCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

struct VideoFileCase {
    const char* fixture;
    int32_t frames;
    huesift_app::FrameRate rate;
};

class VideoFiles : public testing::TestWithParam<VideoFileCase> {};

// Frame counts from the container or, where it names none, counted; the video's own rate.
TEST_P(VideoFiles, AreCountedAtTheirOwnRate) {
    const std::string& path = media_test::fixture(GetParam().fixture);
    std::unique_ptr<VideoFrames> video = open_video_frames("INPUT", path);
    EXPECT_EQ(video->frame_count, GetParam().frames);
    EXPECT_EQ(video->rate, GetParam().rate);
    EXPECT_EQ(int64_t(decoded_in_order(path).size()), GetParam().frames);
    const hostsim::RgbaImage last = video_frame(*video, GetParam().frames - 1);
    EXPECT_EQ(last.width, 64);
    for (int32_t past : {GetParam().frames, -1}) {
        try {
            video_frame(*video, past);
            ADD_FAILURE() << "frame " << past << " was given";
        } catch (const huesift_app::AppError& e) {
            EXPECT_NE(std::string(e.what()).find("frame " + std::to_string(past)),
                      std::string::npos)
                << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoFiles,
                         testing::Values(VideoFileCase{"png_alpha.mov", 6, {24, 1}},
                                         VideoFileCase{"alpha.webm", 12, {24, 1}},
                                         VideoFileCase{"audio.mov", 15, {30000, 1001}}));

TEST(VideoFiles, ThatCannotBeReadAreNamedInOneLine) {
    const std::string path = media_test::temp_path("not-a-video.mov");
    media_test::write_file(path, "no video here");
    try {
        open_video_frames("INPUT", path);
        ADD_FAILURE() << "opened";
    } catch (const huesift_app::AppError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("INPUT: ", 0), 0u) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// The host's clock for each kind of input, as `key` keys it: the shot's first frame at 0, the
// frame N after it at N / rate seconds, however the files number them.
struct ClockCase {
    const char* name;
    bool video;
    std::optional<huesift_app::FrameRate> fps;
    int32_t time_scale;
    int32_t frame;       // the frame gone to
    int32_t frame_time;  // its host time
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class InputClock : public testing::TestWithParam<ClockCase> {};

TEST_P(InputClock, PutsEachFrameAtItsTimeOnTheRate) {
    const ClockCase& c = GetParam();
    ServeOptions options;
    options.module_path = HUESIFT_MODULE_PATH;
    options.fps = c.fps;
    std::unique_ptr<ServeApp> app;
    if (c.video) {
        options.input = media_test::fixture("audio.mov");
        app = open_app(options);
        EXPECT_EQ(app->frame_count, 15);
    } else {
        // Frames numbered from 7; going to one reads no file when none is named.
        options.input = "frame.png";
        app = open_app_on(huesift_app::make_demo_frame(16, 12), options, {}, {7, 8, 9});
    }
    EXPECT_EQ(app->session->config.time_scale, c.time_scale);
    go_to_frame(*app, c.frame);
    EXPECT_EQ(huesift_session::current_time(*app->session), c.frame_time);
    if (c.video) {
        EXPECT_EQ(app->layer.pixels, decoded_in_order(options.input)[size_t(c.frame)]);
    }
    try {
        go_to_frame(*app, app->frame_count);
        ADD_FAILURE() << "went past the end";
    } catch (const RequestError& e) {
        EXPECT_EQ(e.status, 400);
    }
    EXPECT_EQ(app->frame, c.frame);
    close_app(*app);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputClock,
    testing::Values(ClockCase{"frames_at_24_by_default", false, {}, 24, 2, 2},
                    ClockCase{"frames_at_fps", false, huesift_app::FrameRate{25, 1}, 25, 1, 1},
                    ClockCase{"video_at_its_own_rate", true, {}, 30000, 4, 4 * 1001},
                    ClockCase{"video_at_fps", true, huesift_app::FrameRate{12, 1}, 12, 4, 4}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
