// What people type to other tools means the same to `huesift key`: -y and -n as ffmpeg's,
// oiiotool's "plate.1001-1048#.png", and outputs that cannot hold a key refused before any
// work, alike for a still, a sequence and a video.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// A still, a sequence numbered 1001 to 1003 and a video of three frames, all 16 x 12.
struct Inputs {
    TempDir dir;
    Inputs() {
        EXPECT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=16x12:rate=24,trim=end_frame=3",
                            "-start_number", "1001", dir.path("in.%04d.png")}));
        EXPECT_TRUE(ffmpeg({"-framerate", "24", "-start_number", "1001", "-i",
                            dir.path("in.%04d.png"), "-c:v", "png", dir.path("in.mov")}));
    }
    // "STILL", "SEQ" and "VIDEO" are the inputs, "DIR/name" a path in the folder.
    std::vector<std::string> args(const std::vector<std::string>& given) const {
        std::vector<std::string> out = {"key"};
        for (const std::string& a : given)
            out.push_back(a == "STILL"   ? dir.path("in.1001.png")
                          : a == "SEQ"   ? dir.path("in.####.png")
                          : a == "VIDEO" ? dir.path("in.mov")
                                         : dir.expand(a));
        return out;
    }
};

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string names;
};

class RefusedBeforeWork : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedBeforeWork, ExitTwoWithOneLineAndNothingWritten) {
    const RefusedCase& c = GetParam();
    Inputs in;
    const std::vector<std::string> before = in.dir.entries();
    const RunResult r = run_huesift(in.args(c.args));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, c.names)) << r.err;
    EXPECT_EQ(in.dir.entries(), before);
}

// The line that refuses a format without alpha names those that have it.
const std::string ALPHA_FORMATS = "formats that can: ";

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedBeforeWork,
    testing::Values(
        RefusedCase{"still_to_jpeg",
                    {"STILL", "DIR/out.jpg"},
                    "the jpeg format cannot store the alpha channel; " + ALPHA_FORMATS},
        RefusedCase{"sequence_to_jpeg",
                    {"SEQ", "DIR/out.####.jpg"},
                    "the jpeg format cannot store the alpha channel; " + ALPHA_FORMATS},
        RefusedCase{"video_to_jpeg",
                    {"VIDEO", "DIR/out.####.jpg", "--start-frame", "1"},
                    "the jpeg format cannot store the alpha channel; " + ALPHA_FORMATS},
        RefusedCase{"video_to_mp4",
                    {"VIDEO", "DIR/out.mp4"},
                    "huesift writes no '.mp4' video: a keyed video needs alpha, which .mov"},
        RefusedCase{"still_to_mp4", {"STILL", "DIR/out.MP4"}, "huesift writes no '.MP4' video"},
        RefusedCase{"unknown_extension",
                    {"SEQ", "DIR/out.####.xyz"},
                    "no image format for the extension '.xyz'"},
        RefusedCase{
            "y_with_n", {"STILL", "DIR/out.png", "-y", "-n"}, "-y and -n ask for opposite things"},
        RefusedCase{"range_and_other_frames",
                    {"DIR/in.1001-1002#.png", "DIR/out.####.png", "--frames", "1003"},
                    "INPUT '"},
        RefusedCase{"output_range_renumbering",
                    {"SEQ", "DIR/out.1-3#.png", "--frames", "1001-1003"},
                    "names the frames 1-3, and --frames others"},
        RefusedCase{
            "range_downwards", {"DIR/in.1003-1001#.png", "DIR/out.####.png"}, "runs downwards"}),
    test_support::CaseName());

// -n leaves every output that exists as it is; without it, or with -y, outputs are written
// over, as they always were.
struct ClobberCase {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // the file made beforehand
    bool kept;
};

class Clobbering : public testing::TestWithParam<ClobberCase> {};

TEST_P(Clobbering, FollowsYAndN) {
    const ClobberCase& c = GetParam();
    Inputs in;
    write_file(in.dir.expand(c.output), "there before");
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const RunResult r = run_huesift(in.args(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(in.dir.expand(c.output)) == "there before", c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Clobbering,
    testing::Values(
        ClobberCase{"still_by_default", {"STILL", "DIR/out.png"}, "DIR/out.png", false},
        ClobberCase{"still_with_y", {"STILL", "DIR/out.png", "-y"}, "DIR/out.png", false},
        ClobberCase{"still_with_n", {"STILL", "DIR/out.png", "-n"}, "DIR/out.png", true},
        ClobberCase{"sequence_with_y", {"SEQ", "DIR/o.####.png", "-y"}, "DIR/o.1002.png", false},
        ClobberCase{"sequence_with_n", {"SEQ", "DIR/o.####.png", "-n"}, "DIR/o.1002.png", true},
        ClobberCase{"video_with_y", {"VIDEO", "DIR/out.mov", "-y"}, "DIR/out.mov", false},
        ClobberCase{"video_with_n", {"VIDEO", "DIR/out.mov", "-n"}, "DIR/out.mov", true}),
    test_support::CaseName());

// oiiotool's range keys those frames of the sequence and no other, numbered as they were.
TEST(FrameRangeInTheName, KeysThoseFramesOnly) {
    Inputs in;
    for (const char* output : {"DIR/a.####.png", "DIR/b.1002-1003#.png"}) {
        const RunResult r = run_huesift(in.args({"DIR/in.1002-1003#.png", output, "--quiet"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    for (const char* stem : {"a", "b"}) {
        const std::string s = stem;
        EXPECT_FALSE(file_exists(in.dir.path(s + ".1001.png"))) << s;
        EXPECT_TRUE(file_exists(in.dir.path(s + ".1002.png"))) << s;
        EXPECT_TRUE(file_exists(in.dir.path(s + ".1003.png"))) << s;
    }
    EXPECT_EQ(read_file(in.dir.path("a.1003.png")), read_file(in.dir.path("b.1003.png")));
}

// -j with a video is said, not passed over: the video is keyed in one process.
TEST(JobsWithAVideo, AreSaidWithVerbose) {
    Inputs in;
    const RunResult r = run_huesift(in.args({"VIDEO", "DIR/out.mov", "-j", "3", "--verbose"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "a video is keyed in this one process, read and written in order; "
                         "-j 3 is the cores its decoding and encoding run on"))
        << r.err;
    const RunResult help = run_huesift({"key", "--help"});
    EXPECT_TRUE(contains(help.out, "a video is keyed in one process")) << help.out;
}

}  // namespace
}  // namespace cli_test
