// Where outputs go and what a failing one leaves: a full disk or a file size limit in every
// output format, symbolic links written through, the mode of a new file, long names, and the
// checks that come before any work.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

const std::string OLD_BYTES = "the previous output";

// Keys the noise's darker reds: some pixels of every output change.
std::vector<std::string> key_args(const std::string& in, const std::string& out) {
    return {"key",    in,  out,      "--space", "rgb",    "--min1", "0",      "--max1", "127",
            "--min2", "0", "--max2", "255",     "--min3", "0",      "--max3", "255"};
}

// ---- Failing writes ----------------------------------------------------------------------------

// One output whose write fails; the others of its run, if any, go to a sound folder.
struct FailingWrite {
    const char* what;
    const char* output;  // OUTPUT's name
    bool report;         // the --report fails (OUTPUT, small, goes to the sound folder)
};

const FailingWrite FAILING_WRITES[] = {
    {"png", "out.png", false},        {"tiff", "out.tif", false}, {"exr", "out.exr", false},
    {"targa", "out.tga", false},  // another writer through an I/O proxy
    {"sgi", "out.sgi", false},    // a writer that takes only a file name
    {"json_report", "out.png", true},
};

// Where the failing output goes and how its disk fails.
struct FailingPlace {
    std::function<std::string(const std::string&)> path;
    std::function<std::vector<std::string>()> entries;
    RunOptions options;
    std::string cause;  // the system's words for the failure
};

// The run fails with one line naming the file and the cause, leaves no temporary file in
// either folder, and every output that existed keeps its bytes: nothing is renamed into
// place when one output of the run fails.
void expect_failed_write(const FailingWrite& c, TempDir& dir, const FailingPlace& place) {
    const std::string in = dir.path("in.png");
    if (c.report)
        write_noise_png(in, 2, 2);
    else
        write_noise_png(in, 64, 64);
    const std::string output = c.report ? dir.path(c.output) : place.path(c.output);
    const std::string failing = c.report ? place.path("run.json") : output;
    for (const std::string& path : {output, failing})
        if (!file_exists(path)) write_file(path, OLD_BYTES);
    const auto sound_before = dir.entries();
    const auto failing_before = place.entries();

    std::vector<std::string> args = key_args(in, output);
    if (c.report) args.insert(args.end(), {"--report", failing});
    RunResult r = run_huesift(args, place.options);

    EXPECT_FALSE(r.signalled) << "killed by signal " << r.exit_code - 128;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    const std::string role = c.report ? "--report" : "OUTPUT";
    EXPECT_EQ(lines[0], "huesift: cannot write " + role + " '" + failing + "': " + place.cause);
    EXPECT_EQ(dir.entries(), sound_before);
    EXPECT_EQ(place.entries(), failing_before);
    EXPECT_EQ(read_file(output), OLD_BYTES);
    EXPECT_EQ(read_file(failing), OLD_BYTES);
}

class FailingDisk : public ::testing::TestWithParam<FailingWrite> {};

// A tmpfs that is full once the old outputs are on it.
TEST_P(FailingDisk, FullDisk) {
    SmallDisk disk(256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir dir;
    FailingPlace place;
    place.path = [&](const std::string& name) { return disk.path(name); };
    place.entries = [&] { return disk.entries(); };
    place.cause = "no space left on device";
    // The old outputs go first, then the filler takes the rest.
    const FailingWrite& c = GetParam();
    write_file(disk.path(c.report ? "run.json" : c.output), OLD_BYTES);
    disk.fill();
    expect_failed_write(c, dir, place);
}

// A file size limit, as a batch system sets one; the program must ignore the SIGXFSZ it
// raises (the child starts with the default action, which would kill it).
TEST_P(FailingDisk, FileSizeLimit) {
    TempDir dir, failing;
    FailingPlace place;
    place.path = [&](const std::string& name) { return failing.path(name); };
    place.entries = [&] { return failing.entries(); };
    // Above the small OUTPUT, below the report. Soft, as batch systems set it: the hard
    // limit lets the writers that need a memory file fill it.
    place.options.file_size_limit = 1024;
    place.cause = "file too large";
    expect_failed_write(GetParam(), dir, place);
}

INSTANTIATE_TEST_SUITE_P(Formats, FailingDisk, ::testing::ValuesIn(FAILING_WRITES),
                         test_support::CaseName());

// ---- Symbolic links ----------------------------------------------------------------------------

struct LinkCase {
    const char* what;
    // Links made in the test's folder, in order: (name, where it points). "DIR/" starts an
    // absolute path in the folder; anything else is left as it is, relative to the link.
    std::vector<std::pair<std::string, std::string>> links;
    std::string target;  // the file OUTPUT ("out.png") must reach, in the folder
    bool target_exists;
};

class SymlinkedOutputs : public ::testing::TestWithParam<LinkCase> {};

// The link stays a link, the file it leads to gets the image, its mode is kept, and the
// temporary file was made in the target's folder and is gone.
TEST_P(SymlinkedOutputs, WrittenThroughToTheTarget) {
    const LinkCase& c = GetParam();
    TempDir dir;
    write_noise_png(dir.path("in.png"), 8, 8);
    mkdir(dir.path("elsewhere").c_str(), 0755);
    for (const auto& [name, points_to] : c.links) {
        ASSERT_EQ(symlink(dir.expand(points_to).c_str(), dir.path(name).c_str()), 0) << name;
    }
    const std::string output = dir.path("out.png"), target = dir.path(c.target);
    if (c.target_exists) {
        write_file(target, OLD_BYTES);
        chmod(target.c_str(), 0640);
    }
    char link_before[4096] = {};
    ASSERT_GT(readlink(output.c_str(), link_before, sizeof link_before - 1), 0);

    RunResult r = run_huesift(key_args(dir.path("in.png"), output));

    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char link_after[4096] = {};
    ASSERT_GT(readlink(output.c_str(), link_after, sizeof link_after - 1), 0);
    EXPECT_STREQ(link_after, link_before);
    EXPECT_EQ(read_image(target).width, 8);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    if (c.target_exists) {
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    for (const std::string& name : TempDir::entries_of(dir.path("elsewhere")))
        EXPECT_EQ(name.find(".huesift-"), std::string::npos) << name;
}

const LinkCase LINK_CASES[] = {
    {"to_a_file_in_another_folder",
     {{"out.png", "DIR/elsewhere/real.png"}},
     "elsewhere/real.png",
     true},
    {"relative", {{"out.png", "elsewhere/real.png"}}, "elsewhere/real.png", true},
    {"through_a_chain",
     {{"elsewhere/second.png", "real.png"}, {"out.png", "DIR/elsewhere/second.png"}},
     "elsewhere/real.png",
     true},
    {"dangling_makes_its_target",
     {{"out.png", "DIR/elsewhere/new.png"}},
     "elsewhere/new.png",
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, SymlinkedOutputs, ::testing::ValuesIn(LINK_CASES),
                         test_support::CaseName());

// ---- Modes and names ---------------------------------------------------------------------------

struct ModeCase {
    const char* what;
    int umask;
    int existing_mode;  // -1: the output is new
    unsigned want;
};

class OutputModes : public ::testing::TestWithParam<ModeCase> {};

// A new file gets 0666 less the umask, like any other program's; a replaced one keeps its
// mode.
TEST_P(OutputModes, NewFilesFollowTheUmask) {
    const ModeCase& c = GetParam();
    TempDir dir;
    write_noise_png(dir.path("in.png"), 4, 4);
    if (c.existing_mode >= 0) {
        write_file(dir.path("out.png"), OLD_BYTES);
        chmod(dir.path("out.png").c_str(), static_cast<mode_t>(c.existing_mode));
    }
    RunOptions options;
    options.umask = c.umask;
    std::vector<std::string> args = key_args(dir.path("in.png"), dir.path("out.png"));
    args.insert(args.end(), {"--report", dir.path("run.json")});
    RunResult r = run_huesift(args, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.path("out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
    ASSERT_EQ(stat(dir.path("run.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~unsigned(c.umask));
}

const ModeCase MODE_CASES[] = {
    {"umask_022", 022, -1, 0644},
    {"umask_027", 027, -1, 0640},
    {"umask_0", 0, -1, 0666},
    {"replaced_keeps_its_mode", 022, 0600, 0600},
};

INSTANTIATE_TEST_SUITE_P(Table, OutputModes, ::testing::ValuesIn(MODE_CASES),
                         test_support::CaseName());

class LongNames : public ::testing::TestWithParam<size_t> {};

// Every name a folder takes can be written and replaced: the temporary name is short.
TEST_P(LongNames, EveryLegalNameWorks) {
    TempDir dir;
    write_noise_png(dir.path("in.png"), 4, 4);
    const std::string name = std::string(GetParam() - 4, 'x') + ".png";
    write_file(dir.path(name), OLD_BYTES);
    RunResult r = run_huesift(key_args(dir.path("in.png"), dir.path(name)));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_image(dir.path(name)).width, 4);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", name}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, ::testing::Values(239, 250, 255),
                         [](const auto& info) { return std::to_string(info.param) + "_bytes"; });

// ---- Checks before the work --------------------------------------------------------------------

struct EarlyCheck {
    const char* what;
    // Makes the trouble in `d` (or on `disk`, a read-only tmpfs when one could be mounted);
    // returns the arguments after INPUT.
    std::function<std::vector<std::string>(TempDir& d, SmallDisk& disk)> outputs;
    std::string names;
    int exit_code = 1;  // 2 for an output named wrongly, a usage error
};

class ChecksBeforeTheWork : public ::testing::TestWithParam<EarlyCheck> {};

// The input is a FIFO that no one ever writes: a run that read it before looking at its
// outputs would wait for ever. Each of these is found at once.
TEST_P(ChecksBeforeTheWork, FoundBeforeTheInputIsRead) {
    TempDir dir;
    SmallDisk read_only(64 * 1024, true);
    ASSERT_EQ(mkfifo(dir.path("in.png").c_str(), 0644), 0);
    std::vector<std::string> args = {"key", dir.path("in.png"), "--input-format", "png"};
    const std::vector<std::string> outputs = GetParam().outputs(dir, read_only);
    if (outputs.empty()) GTEST_SKIP() << read_only.why();
    args.insert(args.end(), outputs.begin(), outputs.end());
    const auto entries = dir.entries();
    RunOptions options;
    options.timeout_seconds = 20;

    RunResult r = run_huesift(args, options);

    EXPECT_FALSE(r.timed_out) << "the input was read first";
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(contains(lines[0], GetParam().names)) << lines[0];
    EXPECT_EQ(dir.entries(), entries);
}

// An unwritable folder: root writes anywhere its permissions say no, so as root a read-only
// tmpfs stands in for it (none: no arguments, and the case is skipped).
std::vector<std::string> unwritable_output(TempDir& d, SmallDisk& disk) {
    if (geteuid() == 0) {
        if (!disk.ok()) return {};
        return {disk.path("out.png")};
    }
    mkdir(d.path("locked").c_str(), 0555);
    return {d.path("locked/out.png")};
}

const EarlyCheck EARLY_CHECKS[] = {
    {"missing_folder",
     [](TempDir& d, SmallDisk&) { return std::vector<std::string>{d.path("no/out.png")}; },
     "the folder '"},
    {"unwritable_folder", unwritable_output, "cannot make a file in the folder"},
    {"name_too_long",
     [](TempDir& d, SmallDisk&) {
         return std::vector<std::string>{d.path(std::string(300, 'n') + ".png")};
     },
     "file name too long"},
    {"report_folder_missing",
     [](TempDir& d, SmallDisk&) {
         return std::vector<std::string>{d.path("out.png"), "--report", d.path("no/r.json")};
     },
     "cannot write --report"},
    {"output_format_unknown",
     [](TempDir& d, SmallDisk&) { return std::vector<std::string>{d.path("out.xyz")}; }, "'.xyz'",
     2},
    {"output_format_without_alpha",
     [](TempDir& d, SmallDisk&) { return std::vector<std::string>{d.path("out.jpg")}; },
     "the jpeg format cannot store the alpha channel; formats that can: ", 2},
};

INSTANTIATE_TEST_SUITE_P(Table, ChecksBeforeTheWork, ::testing::ValuesIn(EARLY_CHECKS),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
