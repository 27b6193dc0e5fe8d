// A video of variable frame rate through `huesift key`: a video output keeps each frame's time,
// so that it ends with its audio; --fps asks for a constant rate instead, and says so; an image
// sequence, which holds no times, takes --fps or is refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// Twelve frames 1/24 s apart, then twelve 3/24 s apart: 46/24 s of video, and as much audio.
bool write_variable_rate_video(const std::string& path) {
    const bool webm = path.ends_with(".webm");
    return ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=48x36:rate=24,format=rgba,trim=end_frame=24,"
                   "setpts='if(lt(N,12),N,12+(N-12)*3)/24/TB'",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440:sample_rate=48000,atrim=end_sample=92000",
                   "-map",
                   "0:v",
                   "-map",
                   "1:a",
                   "-fps_mode",
                   "passthrough",
                   "-c:v",
                   webm ? "libvpx-vp9" : "prores_ks",
                   "-pix_fmt",
                   webm ? "yuva420p" : "yuva444p10le",
                   "-c:a",
                   webm ? "libopus" : "pcm_s16le",
                   path});
}

// Each packet's time and the end of the last, in seconds, of a file's video or audio.
struct StreamTimes {
    std::vector<double> starts;
    double end = 0;
};
StreamTimes stream_times(const std::string& path, const char* stream) {
    const RunResult r =
        run_program("/usr/bin/ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                         "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    StreamTimes times;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;  // where a packet's side data would be listed
        const double start = std::atof(line.c_str());
        const size_t comma = line.find(',');
        times.starts.push_back(start);
        if (comma != std::string::npos)
            times.end = std::max(times.end, start + std::atof(line.c_str() + comma + 1));
    }
    return times;
}

enum class Timing {
    OWN,       // the input's frame times
    CONSTANT,  // 1 / 25 s apart
    NONE,      // no video written
};

struct VariableRate {
    const char* what;
    const char* input;
    const char* output;
    std::vector<std::string> args;
    int exit_code;
    std::string said;  // stderr, all of it
    Timing timing;
    size_t images;  // image files written
};

class VariableRates : public ::testing::TestWithParam<VariableRate> {};

TEST_P(VariableRates, KeepTheirTimesOrTheRateAskedFor) {
    const VariableRate& c = GetParam();
    TempDir dir;
    const std::string in = dir.path(c.input);
    ASSERT_TRUE(write_variable_rate_video(in));
    std::vector<std::string> args = {"key", in, dir.path(c.output), "--quiet", "--pick", "2,2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_huesift(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.said.empty() ? "" : "huesift: " + c.said + "\n");
    EXPECT_EQ(dir.entries().size(), 1 + c.images + (c.timing == Timing::NONE ? 0 : 1));
    if (c.timing == Timing::NONE) return;

    const StreamTimes video_in = stream_times(in, "v"), audio_in = stream_times(in, "a");
    const StreamTimes video = stream_times(dir.path(c.output), "v");
    const StreamTimes audio = stream_times(dir.path(c.output), "a");
    ASSERT_EQ(video.starts.size(), 24u);
    EXPECT_EQ(audio.end, audio_in.end);
    if (c.timing == Timing::CONSTANT) {
        for (size_t k = 0; k < video.starts.size(); ++k)
            EXPECT_NEAR(video.starts[k] - video.starts[0], k / 25.0, 0.001) << "frame " << k;
        EXPECT_NEAR(video.end - video.starts[0], 24 / 25.0, 0.001);
        return;
    }
    // Within a millisecond, or the 7 ms a WebM's video moves by for its Opus audio's delay.
    for (size_t k = 0; k < video.starts.size(); ++k)
        EXPECT_NEAR(video.starts[k], video_in.starts[k], 0.0075) << "frame " << k;
    EXPECT_NEAR(video.end, video_in.end, 0.0075);
    // The video ends with its audio.
    EXPECT_NEAR(video.end, audio.end, 0.01);
}

const std::string UNEVEN =
    "INPUT's frames are not evenly spaced (frame 13 is at 0.625 s, not 0.542 s as at its 24 fps)";

const VariableRate VARIABLE_RATES[] = {
    {"mov_keeps_each_frames_time", "vfr.mov", "out.mov", {}, 0, "", Timing::OWN, 0},
    {"webm_keeps_each_frames_time", "vfr.webm", "out.webm", {}, 0, "", Timing::OWN, 0},
    {"fps_asks_for_a_constant_rate",
     "vfr.mov",
     "out.mov",
     {"--fps", "25"},
     0,
     "note: " + UNEVEN +
         ": OUTPUT has them at a constant 25 fps (--fps), not at their own times; its audio keeps "
         "its own",
     Timing::CONSTANT,
     0},
    {"sequence_without_fps_is_refused",
     "vfr.mov",
     "f.####.png",
     {},
     2,
     UNEVEN +
         ": an image sequence cannot keep their times; give --fps RATE to key them as frames of "
         "that constant rate",
     Timing::NONE,
     0},
    {"sequence_at_the_rate_asked_for",
     "vfr.mov",
     "f.####.png",
     {"--fps", "24"},
     0,
     "note: " + UNEVEN + ": they are keyed as frames of 24 fps (--fps)",
     Timing::NONE,
     24},
};

INSTANTIATE_TEST_SUITE_P(Videos, VariableRates, ::testing::ValuesIn(VARIABLE_RATES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
