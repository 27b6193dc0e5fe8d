// The frames the server shows: a video's frames by number, in any order, each exactly the frame
// a reader decoding from the start gives; and the host's clock of every input at its rate.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/colour.h"
#include "app/demo_frame.h"
#include "app/errors.h"
#include "app/finishing.h"
#include "app/frame_sink.h"
#include "media/media_support.h"
#include "serve/serve_app.h"
#include "serve/video_frames.h"
#include "session/session.h"

namespace {

using namespace huesift_serve;

// Every frame of the video as the host's layer in the key space, read in order.
std::vector<std::vector<uint8_t>> decoded_in_order(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    media::VideoReader reader(path);
    const std::string space = huesift_app::video_input_space(reader.info().colour, "");
    while (std::optional<media::VideoFrame> f = reader.next_frame())
        frames.push_back(huesift_app::key_layer(*f, space, huesift_app::COLOUR_KEY_DEFAULT).pixels);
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
    {
        // The session under the app's lock: a video's cache thread may key with it.
        std::lock_guard<std::mutex> lock(app->mutex);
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
    }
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

namespace {

// ---- The frame cache -----------------------------------------------------------------------

// The frame the session renders now, as a host would key it.
hostsim::RgbaImage rendered_now(ServeApp& app) {
    hostsim::RgbaImage out;
    huesift_session::render(*app.session, out);
    return out;
}

// Waits (a condition, not a time) until the cache's thread has keyed `frames` frames.
bool keyed_ahead(ServeApp& app, int32_t frames) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache_counts(*app.cache).keyed < frames) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<ServeApp> video_app(size_t cache_bytes = SERVE_CACHE_BYTES) {
    ServeOptions options;
    options.module_path = HUESIFT_MODULE_PATH;
    options.input = media_test::fixture("audio.mov");
    options.cache_bytes = cache_bytes;
    std::unique_ptr<ServeApp> app = open_app(options);
    // A key that keys something out of every frame, so that each frame's matte is its own.
    for (const auto& [name, value] : {std::pair<std::string, int64_t>{"color_space", 3},
                                      {"min1", 0},
                                      {"max1", 120},
                                      {"fuzziness", 40}})
        set_param(*app, name, value);
    return app;
}

// A frame's keyed picture from the cache, whether kept from a visit or keyed ahead by the
// cache's thread (the session's layer and clock moved to it and back), is the picture the
// module renders for that frame with the settings of now; and the current frame's layer is
// the session's again after keying ahead.
TEST(ServeCache, GivesTheKeyedPictureTheModuleRenders) {
    std::unique_ptr<ServeApp> app = video_app();
    hostsim::RgbaImage keyed_5;
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        EXPECT_FALSE(go_to_frame(*app, 5));
        keyed_5 = app->keyed;
    }
    ASSERT_TRUE(keyed_ahead(*app, 8));
    {
        // The cache's thread renders on the session under the app's mutex, as requests do.
        std::lock_guard<std::mutex> lock(app->mutex);
        EXPECT_EQ(rendered_now(*app).pixels, keyed_5.pixels) << "the session left at frame 5";
    }
    for (int32_t f : {9, 6, 5}) {
        std::lock_guard<std::mutex> lock(app->mutex);
        EXPECT_TRUE(go_to_frame(*app, f)) << f;
        EXPECT_EQ(app->keyed.pixels, rendered_now(*app).pixels) << f;
        EXPECT_EQ(app->layer.pixels, decoded_in_order(app->input_name)[size_t(f)]) << f;
    }
    // New settings: every keyed picture kept is stale, and the frame is rendered.
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        set_param(*app, "fuzziness", 41);
        EXPECT_FALSE(go_to_frame(*app, 6));
        EXPECT_EQ(app->keyed.pixels, rendered_now(*app).pixels);
    }
    close_app(*app);
}

// A frame keyed ahead is finished as the frame shown is: the Finishing group's stages on the
// module's key of that frame.
TEST(ServeCache, FinishesTheFramesItKeysAhead) {
    std::unique_ptr<ServeApp> app = video_app();
    {
        std::lock_guard<std::mutex> lock(app->mutex);
        set_finish(*app, "choke", 1.5);
    }
    ASSERT_TRUE(keyed_ahead(*app, 4));
    for (int32_t f : {2, 3}) {
        std::lock_guard<std::mutex> lock(app->mutex);
        EXPECT_TRUE(go_to_frame(*app, f)) << f;
        huesift_finish::FinishSettings choke;
        choke.choke.amount = 1.5;
        media::Picture colour = huesift_app::picture_of_argb(app->layer);
        const hostsim::RgbaImage module_key = rendered_now(*app);
        const huesift_app::FinishedFrame finished =
            huesift_app::finish_frame(choke, 0, colour, module_key, 1);
        EXPECT_EQ(app->keyed.pixels,
                  huesift_app::finished_argb(module_key, colour, finished).pixels)
            << f;
        EXPECT_NE(app->keyed.pixels, module_key.pixels) << f;
    }
    close_app(*app);
}

// However far the page goes, the cache holds no more than its bound (beyond the frame shown),
// the frames kept are those nearest the frame shown, and a step back finds its frame.
TEST(ServeCache, StaysWithinItsBound) {
    std::unique_ptr<ServeApp> app = video_app();
    const size_t frame_bytes = 2 * image_bytes(app->layer);  // a layer and its keyed picture
    close_app(*app);
    app = video_app(3 * frame_bytes);
    for (int32_t f = 0; f < app->frame_count; ++f) {
        std::lock_guard<std::mutex> lock(app->mutex);
        go_to_frame(*app, f);
        const CacheCounts counts = cache_counts(*app->cache);
        EXPECT_LE(counts.bytes, counts.limit) << f;
        EXPECT_GE(counts.keyed, 1) << f;  // the frame shown, at least
    }
    EXPECT_NE(cached_frame(*app->cache, app->frame_count - 2).layer, nullptr);
    EXPECT_EQ(cached_frame(*app->cache, 0).layer, nullptr);
    close_app(*app);
}

}  // namespace

namespace {

// A frame played is shown as going to it would show it, keyed on demand or from the cache,
// and the session stays at its frame, its own picture unchanged.
TEST(ServeCache, PlaysAFrameWithoutGoingToIt) {
    std::unique_ptr<ServeApp> app = video_app();
    std::unique_lock<std::mutex> lock(app->mutex);
    go_to_frame(*app, 2);
    const hostsim::RgbaImage keyed_2 = app->keyed;
    for (const int32_t f : {7, 7, 3}) {
        const FrameView shown = frame_view(*app, f);
        EXPECT_EQ(app->frame, 2);
        EXPECT_EQ(rendered_now(*app).pixels, keyed_2.pixels) << "the session left at frame 2";
        const RgbaBytes played = view_picture(*shown.layer, *shown.keyed, View::matte, 0, 0, 0);
        go_to_frame(*app, f);
        EXPECT_EQ(played.bytes, view_image(*app, View::matte, 0, 0, 0).bytes) << f;
        go_to_frame(*app, 2);
    }
    EXPECT_THROW(frame_view(*app, app->frame_count), RequestError);
    lock.unlock();
    close_app(*app);
}

}  // namespace

namespace {

// The histogram is the frame shown's in the space chosen, kept while neither changes: a frame
// change or a new space counts afresh.
TEST(ServeCache, TheHistogramIsOfTheFrameShownInTheSpaceChosen) {
    std::unique_ptr<ServeApp> app = video_app();  // in RGB
    std::unique_lock<std::mutex> lock(app->mutex);
    auto red_counts = [&] {
        return nlohmann::json::parse(histogram_json(*app))["counts"][0].get<std::vector<int64_t>>();
    };
    auto counted = [&] {
        std::vector<int64_t> counts(256);
        for (size_t i = 1; i < app->layer.pixels.size(); i += 4) ++counts[app->layer.pixels[i]];
        return counts;
    };
    EXPECT_EQ(red_counts(), counted());
    set_param(*app, "fuzziness", 12);
    EXPECT_EQ(red_counts(), counted());
    go_to_frame(*app, 9);
    EXPECT_EQ(red_counts(), counted()) << "frame 9";
    set_param(*app, "color_space", 1);
    EXPECT_EQ(nlohmann::json::parse(histogram_json(*app))["space"], "Lab");
    lock.unlock();
    close_app(*app);
}

}  // namespace
