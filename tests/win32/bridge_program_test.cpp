// The huesift program on the Windows module, through the bridge under wine: `key` on a still and
// on a sequence (with workers), `info`, each held byte for byte against the same command on the
// Linux module (outputs, mattes, panels, composites, settings and reports, apart from the
// module's path and the shot's clock readings); and the Windows module's faults, and wine
// missing, each one line and exit 1 with nothing of the child left running.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli/cli_support.h"
#include "support/case_names.h"
#include "win32/win32_paths.h"

namespace {

namespace fs = std::filesystem;
using cli_test::contains;
using cli_test::lines_of;
using cli_test::read_file;
using cli_test::RunOptions;
using cli_test::RunResult;
using test_support::operator<<;

std::string kqx() {
    return win32_paths::module_path();
}

// The Windows build is there, and wine to run it: every test needs both.
std::string missing() {
    // The module and its bridge child are checked together, since a Windows module cannot be run
    // without the child beside it.
    if (!fs::exists(kqx()) || !fs::exists(win32_paths::bin_dir() + "/huesift_bridge_child.exe"))
        return "the Windows build is missing in " + win32_paths::bin_dir() +
               ": make win32 builds it";
    // Only the exit status of the shell's lookup counts, so its output is thrown away; the lookup
    // uses the PATH of the test program itself.
    if (std::system("command -v wine >/dev/null 2>&1") != 0)
        return "wine is not installed: scripts/install-deps.sh --win32 installs it";
    // Empty means ready. The tests assert that this equals "", so a machine without the build or
    // wine fails with the reason printed instead of quietly passing.
    return "";
}

// The demo's green-screen frame, 640 x 480, made once for the whole program.
const std::string& plate() {
    // The folder is declared before the path and the demo is run inside the path's initialiser, so
    // the folder exists before the first run writes to it and lasts until the program ends.
    static cli_test::TempDir dir;
    static const std::string path = [] {
        cli_test::run_huesift({"demo", "--out", dir.dir()});
        return dir.path("greenscreen.png");
    }();
    // The reference stays valid for the whole program. Tests copy this picture or hand its path
    // on, and must not write to it, as later tests read the same file.
    return path;
}

// A report with the module's path, the run's folder and a shot's clock readings taken out.
std::string comparable_report(std::string text, const std::string& dir) {
    // The search starts again from the beginning after each replacement, so the folder must not be
    // empty or occur within "DIR", or the loop would not end.
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "DIR");
    // The value is emptied but the key stays, so a report that lacks its module entry still
    // differs from one that has it.
    static const std::regex module("\"module\": \"[^\"]*\"");
    // Matches numeric values whose key ends in _s. The key is put back through $1: "load_s":
    // 1.5e-3 would become "load_s": 0, so a reading missing on one side still shows as a
    // difference.
    static const std::regex clock("\"([a-z_]+_s)\": [-+0-9.e]+");
    return std::regex_replace(std::regex_replace(text, module, "\"module\": \"\""), clock,
                              "\"$1\": 0");
}

// Walks both texts to the first unequal byte or the end of the shorter one. "abcd" against "abXd"
// gives byte 2 of 4 / 4, then 'cd' on Linux and 'Xd' on Windows.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // When one text is the start of the other, the index equals the shorter size; substr accepts
    // that and gives an empty excerpt. Sixty bytes keep a picture's binary data from flooding the
    // log.
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) +
           " / " + std::to_string(b.size()) + ": '" + a.substr(i, 60) + "' on Linux, '" +
           b.substr(i, 60) + "' on Windows";
}

// Filled by position in the braces of the suite below, so a new field belongs at the end with a
// default, or the existing cases would shift.
struct KeyCase {
    const char* name;
    std::vector<std::string> args;     // after `key`; DIR/ a file of the run's folder, PLATE
                                       // the demo's frame
    std::vector<std::string> outputs;  // the files to compare; reports without their clock
    // When true, the test puts four numbered frames in the run's folder before the command starts.
    bool sequence = false;
};

// Empty on purpose: it only ties the parameter type to the tests.
class KeysAsTheLinuxModule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeysAsTheLinuxModule, ByteForByte) {
    ASSERT_EQ(missing(), "");
    const KeyCase& c = GetParam();
    // A folder for each run, so neither can overwrite or pick up the other's files, and the two
    // commands differ only in folder and module.
    cli_test::TempDir linux_dir, windows_dir;
    auto run = [&](const cli_test::TempDir& dir, const std::string& module) {
        // Gives plate.0001.png to plate.0004.png, the names that DIR/plate.####.png stands for.
        // The fixed "000" holds only while the frame number has one digit.
        if (c.sequence)
            for (int frame = 1; frame <= 4; ++frame)
                fs::copy_file(plate(), dir.path("plate.000" + std::to_string(frame) + ".png"));
        std::vector<std::string> args = {"key"};
        // PLATE is replaced by the shared picture's path, the same in both runs; the other
        // arguments go through the folder's own expansion.
        for (const std::string& a : c.args) args.push_back(a == "PLATE" ? plate() : dir.expand(a));
        // An empty module name leaves the option out, so the program uses its default module,
        // which serves as the reference.
        if (!module.empty()) args.insert(args.end(), {"--module", module});
        return cli_test::run_huesift(args);
    };
    const RunResult l = run(linux_dir, "");
    ASSERT_EQ(l.exit_code, 0) << l.err;
    const RunResult w = run(windows_dir, kqx());
    ASSERT_EQ(w.exit_code, 0) << w.err;
    // Stderr is compared as it stands, with no folder or module path taken out, so a message
    // naming either would fail here even though both runs succeeded.
    EXPECT_EQ(w.err, l.err);
    for (const std::string& name : c.outputs) {
        SCOPED_TRACE(name);
        const std::string a = read_file(linux_dir.path(name)),
                          b = read_file(windows_dir.path(name));
        // Two empty files would compare equal and prove nothing, so the reference output must have
        // content first.
        ASSERT_FALSE(a.empty());
        // The choice goes by the file name's ending, so saved settings pass through the same
        // clean-up as reports; pictures are compared raw.
        const bool report = name.ends_with(".json");
        const std::string x = report ? comparable_report(a, linux_dir.dir()) : a;
        const std::string y = report ? comparable_report(b, windows_dir.dir()) : b;
        // A plain comparison inside EXPECT_TRUE keeps gtest from printing two whole files; the
        // short excerpt is built only on failure.
        EXPECT_TRUE(x == y) << first_difference(x, y);
    }
}

// Each file in a case's output list must be one that its own arguments ask for, as an empty read
// fails the test. A #### in an argument appears in the list as 0001 to 0004, matching the four
// frames copied for a sequence.
INSTANTIATE_TEST_SUITE_P(
    Bridge, KeysAsTheLinuxModule,
    ::testing::Values(
        KeyCase{"a_still_with_picks_and_drags",
                {"PLATE", "DIR/keyed.png", "--pick", "20,20", "--pick", "add@600,60", "--drag",
                 "subtract@10,10:60,30:200,20:170,20", "--fuzziness", "40", "--matte",
                 "DIR/matte.png", "--panel", "DIR/panel.png", "--composite", "DIR/comp.png",
                 "--report", "DIR/report.json"},
                {"keyed.png", "matte.png", "panel.png", "comp.png", "report.json"}},
        KeyCase{"a_still_keyframed_in_the_composition_at_a_lower_resolution",
                {"PLATE",  "DIR/keyed.png", "--view",        "comp",       "--time",
                 "1",      "--keyframe",    "min1@0=10",     "--keyframe", "min1@2=90",
                 "--pick", "30,40",         "--downsample",  "1/2,1/3",    "--space",
                 "yuv",    "--panel",       "DIR/panel.png", "--report",   "DIR/report.json"},
                {"keyed.png", "panel.png", "report.json"}},
        KeyCase{"a_sequence_with_picks_drags_and_keyframes",
                {"DIR/plate.####.png", "DIR/keyed.####.png", "--pick", "20,20", "--drag",
                 "add@10,10:60,30", "--keyframe", "fuzziness@1=10", "--keyframe", "fuzziness@4f=80",
                 "-j", "1", "--quiet", "--save-settings", "DIR/settings.json", "--report",
                 "DIR/report.json"},
                {"keyed.0001.png", "keyed.0002.png", "keyed.0003.png", "keyed.0004.png",
                 "settings.json", "report.json"},
                true},
        KeyCase{"a_sequence_over_workers_with_a_screen_colour",
                {"DIR/plate.####.png", "DIR/keyed.####.png", "--key-colour", "30C040", "--drag",
                 "add@5,5:20,20", "-j", "3", "--quiet", "--save-settings", "DIR/settings.json"},
                {"keyed.0001.png", "keyed.0002.png", "keyed.0003.png", "keyed.0004.png",
                 "settings.json"},
                true}),
    test_support::CaseName());

TEST(BridgeInfo, TheWindowsModuleDeclaresWhatTheLinuxModuleDoes) {
    ASSERT_EQ(missing(), "");
    const RunResult l = cli_test::run_huesift({"info", "--lang", "ja"});
    const RunResult w = cli_test::run_huesift({"info", kqx(), "--lang", "ja"});
    ASSERT_EQ(l.exit_code, 0) << l.err;
    ASSERT_EQ(w.exit_code, 0) << w.err;
    std::vector<std::string> a = lines_of(l.out), b = lines_of(w.out);
    // The loop below indexes both lists by the length of the first, so the counts must agree
    // before it runs.
    ASSERT_EQ(a.size(), b.size());
    // The first two lines name the module and where its resources come from, so they differ by
    // nature and are checked against fixed texts; everything from index 2 on must be the same.
    EXPECT_EQ(b[0], "module     " + kqx());
    EXPECT_EQ(b[1], "resources  Windows resources");
    for (size_t i = 2; i < a.size(); ++i) EXPECT_EQ(b[i], a[i]) << "line " << i + 1;
}

// ---- Faults -------------------------------------------------------------------------------------
// The misbehaving module with the bridge's child in a folder of the test's own, so that any
// process left of its run names that folder; the Windows build's wine runner beside it.
struct FaultyBuild {
    // Holds everything the faulty run uses and writes, so this object must outlive the run and the
    // search for leftover processes.
    cli_test::TempDir dir;
    std::string module;
    FaultyBuild() {
        const std::string bin = win32_paths::bin_dir();
        fs::create_directories(dir.path("bin"));
        // The child has to lie beside the module, because the bridge looks for it in the module's
        // own folder.
        for (const char* file : {"Misbehaving.kqx", "huesift_bridge_child.exe", "hostdraw.dll"})
            fs::copy_file(bin + "/" + file, dir.path(std::string("bin/") + file));
        // The link sits one level above the copied bin folder, the same place relative to it as
        // the script has in the real build.
        fs::create_symlink(fs::path(bin).parent_path() / "wine-run.sh", dir.path("wine-run.sh"));
        module = dir.path("bin/Misbehaving.kqx");
    }
    // Processes whose command line names the folder (its child under wine, as wine names it).
    std::vector<std::string> left_running() const {
        // Wine shows the Unix root as drive Z: by default, so a folder /tmp/x1 is searched for as
        // Z:\tmp\x1.
        std::string windows_form = "Z:" + dir.dir();
        for (char& c : windows_form)
            if (c == '/') c = '\\';
        std::vector<std::string> found;
        // Not everything in /proc is a process; entries without a command line to read simply
        // match neither form.
        for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
            const std::string line = read_file((e.path() / "cmdline").string());
            // The program itself would be listed too if it stayed behind, since its --module
            // argument lies in this bin folder. An empty list therefore means something only once
            // the run is over.
            if (contains(line, dir.dir() + "/bin") || contains(line, windows_form))
                found.push_back(e.path().filename().string() + ": " + line);
        }
        return found;
    }
};

struct FaultCase {
    const char* name;
    // Settings for the run under test alone; they choose the misbehaviour, the time limit or which
    // wine is found.
    std::vector<std::string> environment;
    const char* line;  // the start of the one line on stderr
    // When true, the module is run on a sequence of two frames instead of a single picture.
    bool shot = false;
};

class WindowsModuleFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WindowsModuleFaults, AreOneLineAndExitOneWithNothingLeft) {
    ASSERT_EQ(missing(), "");
    const FaultCase& c = GetParam();
    FaultyBuild build;
    std::vector<std::string> args = {"key", plate(), build.dir.path("out.png")};
    if (c.shot) {
        for (int frame = 1; frame <= 2; ++frame)
            fs::copy_file(plate(), build.dir.path("in.000" + std::to_string(frame) + ".png"));
        // One worker takes the frames in order, so frame 1 has failed before frame 2 could start
        // and the summary's counts are certain.
        args = {
            "key", build.dir.path("in.####.png"), build.dir.path("out.####.png"), "--quiet", "-j",
            "1"};
    }
    args.insert(args.end(), {"--module", build.module});
    RunOptions options;
    options.environment = c.environment;
    // Longer than the 45 s allowed below, so a run that ends only because this limit cut it off
    // fails the time check as well.
    options.timeout_seconds = 60;
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = cli_test::run_huesift(args, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_FALSE(lines.empty());
    if (c.shot) {
        // The session is over after the first frame's failure: the shot stops there, its line
        // and the summary's all that is said, and no later frame is tried.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means "begins with". The rest of the line, such as a crash address, may vary.
        EXPECT_EQ(lines[0].rfind(std::string("huesift: frame 1 failed: ") + c.line, 0), 0u)
            << r.err;
        // The counts add up to the two frames: one failed, one never begun, none keyed or skipped.
        EXPECT_EQ(
            lines[1].rfind("huesift: 0 of 2 frames keyed, 0 skipped, 1 failed, 1 not tried", 0), 0u)
            << r.err;
    } else {
        // Exactly one line, so output from wine or the child that leaked through to stderr would
        // fail the test.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind(std::string("huesift: ") + c.line, 0), 0u) << r.err;
    }
    EXPECT_LT(seconds, 45.0);
    // Comparing with an empty list, rather than asking for its size, prints the process number and
    // command line of whatever was left.
    EXPECT_EQ(build.left_running(), std::vector<std::string>{});
}

// The expected texts leave out the "huesift: " or frame prefix, which the test adds. They stop
// before parts that vary, as the crash text does at "0x", and the 2 s in the hang's text comes
// from its HUESIFT_BRIDGE_TIMEOUT=2.
INSTANTIATE_TEST_SUITE_P(
    Bridge, WindowsModuleFaults,
    ::testing::Values(
        FaultCase{"a_crash",
                  {"HUESIFT_TEST_MISBEHAVE=render-crash"},
                  "the module crashed while rendering, in its Windows child under wine: unhandled "
                  "exception 0xc0000005 at 0x"},
        FaultCase{"a_hang",
                  {"HUESIFT_TEST_MISBEHAVE=render-hang", "HUESIFT_BRIDGE_TIMEOUT=2"},
                  "the module did not answer in 2 s while rendering: its Windows child under wine "
                  "was ended"},
        FaultCase{"a_crash_in_a_shot",
                  {"HUESIFT_TEST_MISBEHAVE=render-crash"},
                  "the module crashed while rendering, in its Windows child under wine",
                  true},
        FaultCase{"wine_missing", {"PATH=/nonexistent"}, "cannot run the Windows module '"},
        FaultCase{"a_wine_setting_that_names_nothing",
                  {"HUESIFT_WINE=/nonexistent/wine"},
                  "cannot run the Windows module '"},
        FaultCase{"a_wine_that_cannot_start_it",
                  {"HUESIFT_WINE=/bin/false"},
                  "the module's Windows child ended while starting (exited with status 1)"}),
    test_support::CaseName());

// The parameterised cases check only how these lines begin; here the whole of stderr is compared,
// final newline included, so the advice at the end is covered too.
TEST(WindowsModuleFaultsSaid, WineMissingAndItsSettingSayWhatToDo) {
    ASSERT_EQ(missing(), "");
    FaultyBuild build;
    RunOptions no_wine;
    no_wine.environment = {"PATH=/nonexistent"};
    const RunResult a = cli_test::run_huesift(
        {"key", plate(), build.dir.path("a.png"), "--module", build.module}, no_wine);
    EXPECT_EQ(a.err, "huesift: cannot run the Windows module '" + build.module +
                         "': wine is not installed (scripts/install-deps.sh --win32 installs "
                         "it)\n");
    RunOptions named;
    // A bare name instead of a path, unlike the parameterised case, and tried with info, so the
    // same fault is seen without any keying.
    named.environment = {"HUESIFT_WINE=nowhere-wine"};
    const RunResult b = cli_test::run_huesift({"info", build.module}, named);
    EXPECT_EQ(b.exit_code, 1);
    EXPECT_EQ(b.err, "huesift: cannot run the Windows module '" + build.module +
                         "': HUESIFT_WINE names 'nowhere-wine', which is not a program\n");
}

TEST(WindowsModuleFaultsSaid, AModuleWithoutItsChildSaysWhereTheChildShouldBe) {
    ASSERT_EQ(missing(), "");
    cli_test::TempDir dir;
    // Only the module is copied. The folder has no child in it, and the message must give the path
    // where one was expected, beside the module.
    fs::copy_file(kqx(), dir.path("Huesift.kqx"));
    const RunResult r = cli_test::run_huesift({"info", dir.path("Huesift.kqx")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "huesift: '" + dir.path("Huesift.kqx") +
                         "' is a Windows module, and its bridge child '" +
                         dir.path("huesift_bridge_child.exe") +
                         "' is missing (make win32 builds it beside the module)\n");
}

// A module that hangs is no hung program: SIGTERM stops the run at once, as on the Linux module.
TEST(WindowsModuleFaultsSaid, ASignalStopsARunWhoseModuleHangs) {
    ASSERT_EQ(missing(), "");
    FaultyBuild build;
    RunOptions options;
    // No HUESIFT_BRIDGE_TIMEOUT is set here, unlike in the hang case above, so the signal and not
    // a 2 s limit has to end the run.
    options.environment = {"HUESIFT_TEST_MISBEHAVE=render-hang"};
    cli_test::RunningHuesift run(
        {"key", plate(), build.dir.path("out.png"), "--module", build.module, "--verbose"},
        options);
    // The signal must arrive during the render; sent any earlier, it would stop a run that had not
    // yet met the hanging module.
    ASSERT_TRUE(run.wait_for_line("keying")) << "the run never came to its render";
    // The child is under way (wine's start-up is over once the module renders).
    for (int i = 0; i < 100 && build.left_running().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Timed from just before the signal, so wine's start-up does not count towards the 15 s.
    const auto start = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    const RunResult r = run.finish(30);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 143 is 128 + 15, the shell's convention for a program ended by SIGTERM.
    EXPECT_EQ(r.exit_code, 143) << r.err;
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(build.left_running(), std::vector<std::string>{});
}

}  // namespace
