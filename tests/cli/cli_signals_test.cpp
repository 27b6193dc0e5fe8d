// Signals in the middle of a run: SIGINT (Ctrl-C) and SIGTERM stop it at any stage with 130
// and 143, leaving no file behind and the old output as it was; SIGXFSZ does not kill it. A run
// spread over workers stops as one, and its workers end with it even when it is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;
namespace fs = std::filesystem;

// An input large enough that reading it and encoding the output each take a good while
// (tenths of a second), written once for all the cases.
const std::string& large_input() {
    static TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.path("large.png");
        write_noise_png(p, 1500, 1500);
        return p;
    }();
    return path;
}

// A drag of many steps, each of which rebuilds the tables and the preview's matte: the module
// works for a while inside one panel event.
std::string long_drag() {
    std::string drag = "key@0,0";
    for (int i = 0; i < 3000; ++i) drag += ":1,1:0,0";
    return drag;
}

struct SignalCase {
    const char* what;
    int signal;
    const char* stage;  // the --verbose line after which the signal comes
    std::vector<std::string> more;
    bool fifo_input;  // INPUT is a FIFO no one writes: the run waits for it
    int exit_code;
    std::string message;  // in the last stderr line
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, StopTheRunAndLeaveNothing) {
    const SignalCase& c = GetParam();
    TempDir dir;
    std::string input = large_input();
    if (c.fifo_input) {
        input = dir.path("in.png");
        ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
    }
    write_file(dir.path("out.png"), "the previous output");
    const auto entries = dir.entries();
    std::vector<std::string> args = {"key",
                                     input,
                                     dir.path("out.png"),
                                     "--verbose",
                                     "--space",
                                     "rgb",
                                     "--min1",
                                     "0",
                                     "--max1",
                                     "127",
                                     "--matte",
                                     dir.path("m.exr"),
                                     "--report",
                                     dir.path("run.json")};
    if (c.fifo_input) args.insert(args.end(), {"--input-format", "png"});
    args.insert(args.end(), c.more.begin(), c.more.end());

    RunningHuesift run(args);
    ASSERT_TRUE(run.wait_for_line(c.stage)) << c.stage;
    run.signal(c.signal);
    RunResult r = run.finish();

    // The program ends itself, with the code a shell gives a process the signal stopped.
    EXPECT_FALSE(r.signalled) << "killed by signal " << r.exit_code - 128;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), c.message)) << r.err;
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir.path("out.png")), "the previous output");
}

const SignalCase SIGNAL_CASES[] = {
    {"sigterm_while_reading",
     SIGTERM,
     "reading INPUT",
     {},
     false,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigint_while_reading",
     SIGINT,
     "reading INPUT",
     {},
     false,
     130,
     "cancelled by SIGINT: nothing was written"},
    {"sigterm_waiting_for_a_fifo",
     SIGTERM,
     "reading INPUT",
     {},
     true,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigterm_while_encoding",
     SIGTERM,
     "encoding OUTPUT",
     {},
     false,
     143,
     "cancelled by SIGTERM: nothing was written"},
    {"sigint_while_encoding",
     SIGINT,
     "encoding OUTPUT",
     {},
     false,
     130,
     "cancelled by SIGINT: nothing was written"},
    // Inside the module, which hears of it through the host and is released as usual.
    {"sigterm_while_the_module_drags",
     SIGTERM,
     "dragging",
     {"--drag", long_drag()},
     false,
     143,
     "cancelled by SIGTERM: the run was stopped, nothing was written"},
    {"sigint_while_the_module_drags",
     SIGINT,
     "dragging",
     {"--drag", long_drag()},
     false,
     130,
     "cancelled by SIGINT: the run was stopped, nothing was written"},
};

INSTANTIATE_TEST_SUITE_P(Table, Signals, ::testing::ValuesIn(SIGNAL_CASES),
                         test_support::CaseName());

// SIGXFSZ, which a file size limit raises, is ignored: it neither kills nor cancels a run
// (a write over the limit fails and is reported; see the failing-disk tests).
TEST(SignalsIgnored, SigxfszWhileWriting) {
    TempDir dir;
    RunningHuesift run({"key", large_input(), dir.path("out.png"), "--verbose", "--space", "rgb",
                        "--min1", "0", "--max1", "127"});
    ASSERT_TRUE(run.wait_for_line("encoding OUTPUT"));
    run.signal(SIGXFSZ);
    RunResult r = run.finish();
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_image(dir.path("out.png")).width, 1500);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

// ---- A run spread over workers ------------------------------------------------------------

constexpr int SHOT_FRAMES = 16;

// Frames of noise, which encode slowly for their size: a worker takes milliseconds to encode
// one, long enough to be caught at it. One frame written, the others links to it.
std::string noise_shot(const TempDir& dir) {
    write_noise_png(dir.path("in.0001.png"), 480, 360);
    for (int f = 2; f <= SHOT_FRAMES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        fs::create_hard_link(dir.path("in.0001.png"), dir.path(name));
    }
    return dir.path("in.####.png");
}

std::vector<std::string> shot_args(const std::string& in, const std::string& out,
                                   const std::string& max1, std::vector<std::string> more) {
    std::vector<std::string> args = {"key", in,       out, "-j",     "4", "--space",
                                     "rgb", "--min1", "0", "--max1", max1};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every name in the folder is a whole frame of the shot; none is a temporary file.
void expect_whole_frames(const std::string& folder) {
    for (const std::string& name : TempDir::entries_of(folder)) {
        EXPECT_EQ(name.rfind("o.", 0), 0u) << name;
        if (name.rfind("o.", 0) != 0) continue;
        const ReadImage frame = read_image(folder + "/" + name);
        EXPECT_EQ(frame.width, 480) << name;
        EXPECT_EQ(frame.height, 360) << name;
    }
}

std::vector<std::string> frames_in(const std::string& folder) {
    std::vector<std::string> frames;
    for (const std::string& name : TempDir::entries_of(folder))
        if (name.rfind("o.", 0) == 0) frames.push_back(name);
    return frames;
}

// SIGKILL, which no handler sees, takes the workers with the program: they end at once (one
// caught encoding leaves no temporary file), put no frame in place after the program's end,
// and a later run at other settings leaves only its own frames.
TEST(Workers, EndWithTheProgramKilled) {
    TempDir dir;
    const std::string in = noise_shot(dir);
    const std::string out = dir.path("out");
    fs::create_directories(out);
    std::string killed_frame;  // the bytes of a frame the killed run left, if it left one
    {
        RunningHuesift run(shot_args(in, out + "/o.####.png", "127", {"--verbose"}));
        ASSERT_TRUE(run.wait_for_line("encoding OUTPUT"));
        run.signal(SIGKILL);
        // Ended, its descriptors closed, and not yet reaped: the workers' pipe reads nothing.
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_PID, id_t(run.pid()), &ended, WEXITED | WNOWAIT), 0);
        const std::vector<std::string> at_its_end = frames_in(out);
        // Every worker holds the program's stderr: its end is theirs.
        EXPECT_TRUE(run.wait_for_output_end(10)) << "a worker runs 10 s after the program ended";
        EXPECT_EQ(TempDir::entries_of(out), at_its_end);
        EXPECT_LT(at_its_end.size(), size_t(SHOT_FRAMES));
        expect_whole_frames(out);
        if (!at_its_end.empty()) killed_frame = read_file(out + "/" + at_its_end[0]);
        EXPECT_TRUE(run.finish().signalled);
    }
    const RunResult rerun = run_huesift(shot_args(in, out + "/o.####.png", "200", {"--quiet"}));
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    // The input's frames are one image: the rerun's frames are one too, and not the other run's.
    const std::vector<std::string> names = TempDir::entries_of(out);
    ASSERT_EQ(names.size(), size_t(SHOT_FRAMES));
    const std::string keyed = read_file(out + "/" + names[0]);
    EXPECT_NE(keyed, killed_frame);
    for (const std::string& n : names) EXPECT_EQ(read_file(out + "/" + n), keyed) << n;
}

struct StopCase {
    const char* what;
    int signal;
    bool group;  // to the process group, as a terminal's Ctrl-C; else to the program alone
    int exit_code;
    const char* line;
};

class WorkersStopped : public ::testing::TestWithParam<StopCase> {};

// Stopped part way, the run says so in one line, its workers in none, and leaves only whole
// frames.
TEST_P(WorkersStopped, SayItOnceAndLeaveOnlyWholeFrames) {
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string in = noise_shot(dir);
    const std::string out = dir.path("out");
    fs::create_directories(out);
    RunOptions options;
    options.own_process_group = true;
    RunningHuesift run(shot_args(in, out + "/o.####.png", "127", {"--quiet"}), options);
    // Once a worker has put its first frame in place, the others at theirs. The minute guards
    // against a run that never writes; it is no measure.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (frames_in(out).empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.group)
        run.signal_group(c.signal);
    else
        run.signal(c.signal);
    const RunResult r = run.finish();
    EXPECT_FALSE(r.signalled) << "killed by signal " << r.exit_code - 128;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(lines_of(r.err), std::vector<std::string>{c.line});
    expect_whole_frames(out);
}

const StopCase STOP_CASES[] = {
    {"sigint_to_the_group", SIGINT, true, 130,
     "huesift: cancelled by SIGINT: the run was stopped, the frames finished before are whole, "
     "no partial frame was left"},
    {"sigterm_to_the_program", SIGTERM, false, 143,
     "huesift: cancelled by SIGTERM: the run was stopped, the frames finished before are whole, "
     "no partial frame was left"},
};

INSTANTIATE_TEST_SUITE_P(Table, WorkersStopped, ::testing::ValuesIn(STOP_CASES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
