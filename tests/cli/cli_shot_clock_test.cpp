// A shot's one clock through `huesift key`: time 0 is its first frame however its files or
// --start-frame number it, so that one settings file keys the shot alike as a video and as its
// sequence numbered from 1001; --time counts on that clock; a video's timecode goes with it
// into a video output.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

constexpr int CLOCK_SHOT_FRAMES = 6;

void expect_success(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The shot twice: plate.1001.png .. plate.1006.png, and plate.mov holding the same pixels
// (PNG in QuickTime, lossless, tagged sRGB as the files are by convention) with the timecode
// 01:00:00:00, both at 24 fps.
struct Shot {
    TempDir dir;
    std::string sequence = dir.path("plate.####.png");
    std::string video = dir.path("plate.mov");
};

void make_shot(const Shot& shot) {
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i",
                        "testsrc2=size=32x24:rate=24,format=rgba,trim=end_frame=" +
                            std::to_string(CLOCK_SHOT_FRAMES),
                        "-start_number", "1001", shot.dir.path("plate.%04d.png")}));
    ASSERT_TRUE(
        ffmpeg({"-framerate", "24", "-start_number", "1001", "-i", shot.dir.path("plate.%04d.png"),
                "-c:v", "png", "-color_trc", "iec61966-2-1", "-colorspace", "rgb",
                "-color_primaries", "bt709", "-timecode", "01:00:00:00", shot.video}));
}

std::string frame_file(const std::string& dir, const std::string& stem, int frame) {
    char name[64];
    std::snprintf(name, sizeof name, "/%s.%04d.png", stem.c_str(), frame);
    return dir + name;
}

// Keyframes, a pick on a frame --time names and the settings they make, saved from one form of
// the shot and read by the other: each form keys every frame as the other does, numbered
// alike, and saves the same settings.
TEST(ShotClock, AVideoAndItsSequenceFrom1001KeyAlikeWithOneSettingsFile) {
    Shot shot;
    make_shot(shot);
    const std::string& dir = shot.dir.dir();
    struct Form {
        const char* name;
        std::vector<std::string> input;  // INPUT and what numbers it
    };
    const Form forms[] = {{"video", {shot.video, "--start-frame", "1001"}},
                          {"sequence", {shot.sequence}}};
    for (const Form& made_on : forms) {
        const std::string tuned = std::string("tuned-") + made_on.name;
        std::vector<std::string> args = {"key"};
        args.insert(args.end(), made_on.input.begin(), made_on.input.end());
        args.insert(args.end(),
                    {dir + "/" + tuned + ".####.png", "--keyframe", "fuzziness@0=10", "--keyframe",
                     "fuzziness@5f=80", "--pick", "3,3", "--time", "2f", "--save-settings",
                     dir + "/" + tuned + ".json", "--quiet", "-j", "2"});
        expect_success(run_huesift(args));
        for (const Form& keyed : forms) {
            const std::string stem = tuned + "-on-" + keyed.name;
            std::vector<std::string> again = {"key"};
            again.insert(again.end(), keyed.input.begin(), keyed.input.end());
            again.insert(again.end(),
                         {dir + "/" + stem + ".####.png", "--settings", dir + "/" + tuned + ".json",
                          "--save-settings", dir + "/" + stem + ".json", "--quiet", "-j", "2"});
            expect_success(run_huesift(again));
            // Saved alike, at time 0 of either form.
            EXPECT_EQ(read_file(dir + "/" + stem + ".json"),
                      read_file(dir + "/" + tuned + "-on-video.json"))
                << stem;
            for (int f = 1001; f < 1001 + CLOCK_SHOT_FRAMES; ++f)
                ASSERT_EQ(read_file(frame_file(dir, stem, f)), read_file(frame_file(dir, tuned, f)))
                    << stem << " frame " << f;
        }
    }
    // The keyframes moved the key: the first and last frames differ in more than their plates.
    const std::string tuned = read_file(dir + "/tuned-video.json");
    EXPECT_TRUE(contains(tuned, "\"frame\": 5,")) << tuned;
    EXPECT_TRUE(contains(tuned, "\"fps\": \"24\"")) << tuned;
}

// A version 1 file put a keyframe at T seconds on the frame numbered T * fps: it still does,
// and a run saves it counted from the shot's first frame.
TEST(ShotClock, AVersion1FileKeepsItsKeyframesOnTheFramesTheyNamed) {
    Shot shot;
    make_shot(shot);
    const std::string& dir = shot.dir.dir();
    // Fuzziness 10 at frame number 1001 (1001/24 s), 90 at 1005 (1005/24 s = 41.875 s).
    write_file(dir + "/old.json", R"({"format": "huesift-settings", "version": 1,
        "module": {"name": "Huesift", "version": "1.0"},
        "parameters": {"fuzziness": {"value": 10, "keyframes": [{"time": 41.708333333333336, "value": 10},
                                                                {"time": 41.875, "value": 90}]}}})");
    expect_success(
        run_huesift({"key", shot.sequence, dir + "/old.####.png", "--settings", dir + "/old.json",
                     "--save-settings", dir + "/new.json", "--quiet"}));
    const std::string saved = read_file(dir + "/new.json");
    EXPECT_TRUE(contains(saved, "\"frame\": 0,")) << saved;
    EXPECT_TRUE(contains(saved, "\"frame\": 4,")) << saved;
    expect_success(run_huesift({"key", shot.sequence, dir + "/typed.####.png", "--keyframe",
                                "fuzziness@0=10", "--keyframe", "fuzziness@4f=90", "--quiet"}));
    for (int f = 1001; f < 1001 + CLOCK_SHOT_FRAMES; ++f)
        EXPECT_EQ(read_file(frame_file(dir, "old", f)), read_file(frame_file(dir, "typed", f)))
            << f;
}

// Keyframes keep their frames at another rate, and the run says their times moved.
TEST(ShotClock, AnotherRateKeepsTheKeyframesOnTheirFramesAndSaysSo) {
    Shot shot;
    make_shot(shot);
    const std::string& dir = shot.dir.dir();
    expect_success(run_huesift({"key", shot.sequence, dir + "/a.####.png", "--keyframe",
                                "fuzziness@0=10", "--keyframe", "fuzziness@5f=80",
                                "--save-settings", dir + "/at24.json", "--quiet"}));
    const RunResult r =
        run_huesift({"key", shot.sequence, dir + "/b.####.png", "--fps", "25", "--settings",
                     dir + "/at24.json", "--save-settings", dir + "/at25.json", "--quiet"});
    expect_success(r);
    EXPECT_TRUE(contains(r.err, "huesift: note: settings '" + dir +
                                    "/at24.json': the keyframes were set at 24 fps; at 25 fps "
                                    "they keep their frames"))
        << r.err;
    const std::string saved = read_file(dir + "/at25.json");
    EXPECT_TRUE(contains(saved, "\"frame\": 5,")) << saved;
    EXPECT_TRUE(contains(saved, "\"fps\": \"25\"")) << saved;
    for (int f = 1001; f < 1001 + CLOCK_SHOT_FRAMES; ++f)
        EXPECT_EQ(read_file(frame_file(dir, "a", f)), read_file(frame_file(dir, "b", f))) << f;
}

// --time counts from the shot's first frame; one that names no frame of the shot is refused
// before any work, saying how it counts.
TEST(ShotClock, TimeCountsFromTheShotsFirstFrame) {
    Shot shot;
    make_shot(shot);
    const std::string& dir = shot.dir.dir();
    // Picks at --time 0 act on frame 1001 whatever --frames keys.
    expect_success(run_huesift({"key", shot.sequence, dir + "/at0.####.png", "--frames",
                                "1003-1004", "--pick", "3,3", "--time", "0", "--quiet"}));
    expect_success(run_huesift({"key", shot.sequence, dir + "/first.####.png", "--frames",
                                "1001-1004", "--pick", "3,3", "--quiet"}));
    for (int f : {1003, 1004})
        EXPECT_EQ(read_file(frame_file(dir, "at0", f)), read_file(frame_file(dir, "first", f)));

    struct Case {
        const char* name;
        std::vector<std::string> input;
        const char* time;
        std::string names;
    };
    const Case refused[] = {
        {"sequence_by_its_numbers",
         {shot.sequence},
         "1001f",
         "--time 1001f is frame 2002, which INPUT '" + shot.sequence +
             "' does not have (--time counts from the shot's first frame, 1001, at 0; it has "
             "1001-1006)"},
        {"video_past_its_end", {shot.video}, "6f", "--time 6f is frame 6, which INPUT"},
        {"numbered_video_past_its_end",
         {shot.video, "--start-frame", "1001"},
         "1",
         "--time 1 is frame 1025, which INPUT '" + shot.video + "' does not have"},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {"key"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        args.insert(args.end(),
                    {dir + "/no.####.png", "--pick", "3,3", "--time", c.time, "--quiet"});
        const RunResult r = run_huesift(args);
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.names)) << c.name << ": " << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << c.name << ": " << r.err;
        EXPECT_FALSE(file_exists(frame_file(dir, "no", 1001))) << c.name;
        EXPECT_FALSE(file_exists(frame_file(dir, "no", 0))) << c.name;
    }
}

std::string timecode_of(const std::string& path) {
    const RunResult r =
        run_program("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream_tags=timecode", "-of", "default=nw=1:nk=1", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return lines_of(r.out).empty() ? "" : lines_of(r.out).front();
}

// A video output starts at the timecode of its first frame, as --frames and --start-frame
// choose it.
struct TimecodeCase {
    const char* name;
    const char* output;
    std::vector<std::string> options;
    const char* timecode;
};

class KeptTimecode : public testing::TestWithParam<TimecodeCase> {};

TEST_P(KeptTimecode, StartsAtItsFirstFramesTime) {
    const TimecodeCase& c = GetParam();
    Shot shot;
    make_shot(shot);
    const std::string out = shot.dir.path(c.output);
    std::vector<std::string> args = {"key", shot.video, out, "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    expect_success(run_huesift(args));
    EXPECT_EQ(timecode_of(out), c.timecode);
}

INSTANTIATE_TEST_SUITE_P(
    Videos, KeptTimecode,
    testing::Values(TimecodeCase{"whole_video", "out.mov", {}, "01:00:00:00"},
                    TimecodeCase{
                        "from_its_third_frame", "out.mov", {"--frames", "2-5"}, "01:00:00:02"},
                    TimecodeCase{"numbered_from_1001",
                                 "out.mov",
                                 {"--start-frame", "1001", "--frames", "1003-1005"},
                                 "01:00:00:02"},
                    TimecodeCase{"as_webm", "out.webm", {"--frames", "1-2"}, "01:00:00:01"}),
    test_support::CaseName());

}  // namespace
}  // namespace cli_test
