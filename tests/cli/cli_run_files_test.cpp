// The files a run reads and writes, and what it may never do to them: write one file over
// another it reads or writes (refused before any work, however the paths are spelt), meet a
// missing folder once a frame, save settings for a run that failed, or leave a killed run's
// temporary files behind for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;
namespace fs = std::filesystem;

constexpr int W = 32, H = 24;

// A small frame whose pixels depend on `n`.
void write_frame(const std::string& path, int n) {
    std::vector<uint8_t> pixels(size_t(W) * H * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + size_t(n) * 31) % 251);
    write_image(path, W, H, 3, OIIO::TypeDesc::UINT8, pixels.data());
}

// A ProRes 4444 video of `seconds` at 25 frames a second, with PCM audio.
bool write_video(const std::string& path, const std::string& size, double seconds) {
    const std::string length = std::to_string(seconds);
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", length, "-c:v", "prores_ks",
                   "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "-c:a", "pcm_s16le", path});
}

// Every entry under `dir` with its bytes (a link's target for a link), so that a run that must
// touch nothing can be held to it.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink())
            entries[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[path] = read_file(path);
        else
            entries[path] = "folder";
    }
    return entries;
}

// "DIR/" anywhere in `text` is the fixture's folder.
std::string expand_all(std::string text, const std::string& dir) {
    for (size_t at = 0; (at = text.find("DIR/", at)) != std::string::npos;) {
        text.replace(at, 4, dir + "/");
        at += dir.size() + 1;
    }
    return text;
}

// The fixture, made once: a still, a sequence of three frames, a sequence numbered without
// padding (1, 2, 12), a video with PCM audio, links to the video and the sequence's folder,
// settings a run saved, and a folder.
class RunFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        write_frame(path("p.png"), 0);
        fs::create_directories(path("sq"));
        for (int f = 1; f <= 3; ++f) write_frame(path("sq/s.000" + std::to_string(f) + ".png"), f);
        fs::create_directories(path("t"));
        for (int f : {1, 2, 12}) write_frame(path("t/t." + std::to_string(f) + ".png"), f);
        ASSERT_TRUE(write_video(path("v.mov"), "32x24", 0.4));
        fs::create_symlink(path("v.mov"), path("link.mov"));
        fs::create_directory_symlink(path("sq"), path("sqlink"));
        fs::create_directories(path("dir"));
        const RunResult saved = run_huesift({"key", path("p.png"), path("made.png"), "--pick",
                                             "3,3", "--save-settings", path("tuned.json")});
        ASSERT_EQ(saved.exit_code, 0) << saved.err;
        fs::remove(path("made.png"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->path(name); }
    static TempDir* dir_;
};
TempDir* RunFiles::dir_ = nullptr;

// ---- Refused before any work -------------------------------------------------------------

struct Refusal {
    const char* what;
    std::vector<std::string> args;  // "DIR/" starts a path in the fixture
    int exit_code;
    std::string line;  // stderr's one line after "huesift: "
};

class Refused : public RunFiles, public ::testing::WithParamInterface<Refusal> {};

// One line naming the problem (for a clash, both files with their roles), the exit code, and
// not a byte of any file changed, nothing added.
TEST_P(Refused, OneLineAndEveryFileAsItWas) {
    const Refusal& c = GetParam();
    const auto before = snapshot(dir_->dir());
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand_all(a, dir_->dir()));
    RunOptions options;
    options.timeout_seconds = 30;  // a server that was not refused would serve for ever

    const RunResult r = run_huesift(args, options);

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(lines_of(r.err),
              std::vector<std::string>{"huesift: " + expand_all(c.line, dir_->dir())});
    EXPECT_EQ(snapshot(dir_->dir()), before);
}

const Refusal REFUSALS[] = {
    // A video keyed onto itself, by any name.
    {"video_onto_itself",
     {"key", "DIR/v.mov", "DIR/v.mov", "--pick", "5,5"},
     2,
     "OUTPUT 'DIR/v.mov' is the same file as INPUT 'DIR/v.mov'"},
    {"video_onto_itself_spelt_otherwise",
     {"key", "DIR/v.mov", "DIR/./v.mov", "--pick", "5,5"},
     2,
     "OUTPUT 'DIR/./v.mov' is the same file as INPUT 'DIR/v.mov'"},
    {"video_onto_itself_through_a_link",
     {"key", "DIR/v.mov", "DIR/link.mov"},
     2,
     "OUTPUT 'DIR/link.mov' is the same file as INPUT 'DIR/v.mov'"},
    // A sequence's frames written over its own, in any form of the pattern, by workers, by any
    // chunk (the whole shot is checked), through a linked folder, or by a pattern that names
    // other frames' files.
    {"sequence_onto_itself",
     {"key", "DIR/sq/s.####.png", "DIR/sq/s.####.png", "--pick", "5,5"},
     2,
     "OUTPUT frame 1 'DIR/sq/s.0001.png' is the same file as INPUT frame 1 'DIR/sq/s.0001.png'"},
    {"sequence_in_another_form_with_workers",
     {"key", "DIR/sq/s.@@@@.png", "DIR/sq/s.%04d.png", "--frames", "2-3", "-j", "2"},
     2,
     "OUTPUT frame 2 'DIR/sq/s.0002.png' is the same file as INPUT frame 2 'DIR/sq/s.0002.png'"},
    {"sequence_by_its_last_chunk",
     {"key", "DIR/sq/s.####.png", "DIR/sq/s.####.png", "--chunk", "3/3"},
     2,
     "OUTPUT frame 1 'DIR/sq/s.0001.png' is the same file as INPUT frame 1 'DIR/sq/s.0001.png'"},
    {"sequence_through_a_linked_folder",
     {"key", "DIR/sq/s.####.png", "DIR/sqlink/s.####.png"},
     2,
     "OUTPUT frame 1 'DIR/sqlink/s.0001.png' is the same file as INPUT frame 1 "
     "'DIR/sq/s.0001.png'"},
    {"pattern_onto_other_frames",
     {"key", "DIR/t/t.%d.png", "DIR/t/t.1%d.png"},
     2,
     "OUTPUT frame 2 'DIR/t/t.12.png' is the same file as INPUT frame 12 'DIR/t/t.12.png'"},
    // The report and the saved settings over an input, an output or each other.
    {"report_onto_the_input_video",
     {"key", "DIR/v.mov", "DIR/k.mov", "--report", "DIR/v.mov"},
     2,
     "--report 'DIR/v.mov' is the same file as INPUT 'DIR/v.mov'"},
    {"report_onto_the_output_video",
     {"key", "DIR/v.mov", "DIR/k.mov", "--report", "DIR/k.mov"},
     2,
     "--report 'DIR/k.mov' is the same file as OUTPUT 'DIR/k.mov'"},
    {"report_onto_an_input_frame",
     {"key", "DIR/sq/s.####.png", "DIR/o.####.png", "--report", "DIR/sq/s.0001.png"},
     2,
     "--report 'DIR/sq/s.0001.png' is the same file as INPUT frame 1 'DIR/sq/s.0001.png'"},
    {"report_onto_an_output_frame",
     {"key", "DIR/sq/s.####.png", "DIR/o.####.png", "--report", "DIR/o.0003.png"},
     2,
     "--report 'DIR/o.0003.png' is the same file as OUTPUT frame 3 'DIR/o.0003.png'"},
    {"report_onto_the_settings_read",
     {"key", "DIR/p.png", "DIR/k.png", "--settings", "DIR/tuned.json", "--report",
      "DIR/tuned.json"},
     2,
     "--report 'DIR/tuned.json' is the same file as --settings 'DIR/tuned.json'"},
    {"saved_settings_onto_the_input",
     {"key", "DIR/p.png", "DIR/k.png", "--save-settings", "DIR/p.png"},
     2,
     "--save-settings 'DIR/p.png' is the same file as INPUT 'DIR/p.png'"},
    {"saved_settings_onto_the_report",
     {"key", "DIR/p.png", "DIR/k.png", "--report", "DIR/r.json", "--save-settings", "DIR/r.json"},
     2,
     "--save-settings 'DIR/r.json' is the same file as --report 'DIR/r.json'"},
    // The server's settings file, before it serves.
    {"server_saving_onto_its_plate",
     {"serve", "DIR/p.png", "--port", "0", "--save-settings", "DIR/p.png"},
     2,
     "--save-settings 'DIR/p.png' is the same file as INPUT 'DIR/p.png'"},
    {"server_saving_onto_a_frame",
     {"serve", "DIR/sq/s.####.png", "--port", "0", "--save-settings", "DIR/sqlink/s.0002.png"},
     2,
     "--save-settings 'DIR/sqlink/s.0002.png' is the same file as INPUT frame 2 "
     "'DIR/sq/s.0002.png'"},
    {"server_saving_into_a_folder",
     {"serve", "DIR/p.png", "--port", "0", "--save-settings", "DIR/dir"},
     1,
     "cannot write --save-settings 'DIR/dir': it is a directory"},
    // A missing folder is said once, not once a frame, and alike for a sequence and a video.
    {"sequence_into_a_missing_folder",
     {"key", "DIR/sq/s.####.png", "DIR/no/o.####.png"},
     1,
     "cannot write OUTPUT 'DIR/no/o.####.png': the folder 'DIR/no' does not exist"},
    {"video_into_a_missing_folder",
     {"key", "DIR/v.mov", "DIR/no/k.mov"},
     1,
     "cannot write OUTPUT 'DIR/no/k.mov': the folder 'DIR/no' does not exist"},
    {"saved_settings_into_a_missing_folder",
     {"key", "DIR/sq/s.####.png", "DIR/o.####.png", "--save-settings", "DIR/no/s.json"},
     1,
     "cannot write --save-settings 'DIR/no/s.json': the folder 'DIR/no' does not exist"},
    // Audio the container cannot hold, found before a frame is keyed.
    {"webm_that_cannot_hold_the_audio",
     {"key", "DIR/v.mov", "DIR/k.webm"},
     2,
     "OUTPUT: cannot write 'DIR/k.webm': a .webm file cannot hold the pcm_s16le audio of stream "
     "1 to copy"},
};

INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(REFUSALS), test_support::CaseName());

// Reading settings and saving them back to the same file, under any name, is the update of that
// one file, as a compositor tuning a shot expects.
TEST_F(RunFiles, SettingsReadAndSavedBackUpdateTheirFile) {
    TempDir dir;
    fs::copy_file(path("tuned.json"), dir.path("a.json"));
    const RunResult r =
        run_huesift({"key", path("p.png"), dir.path("k.png"), "--settings", dir.path("a.json"),
                     "--fuzziness", "55", "--save-settings", dir.dir() + "/./a.json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(read_file(dir.path("a.json")), "\"value\": 55"))
        << read_file(dir.path("a.json"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.json", "k.png"}));
}

// An unwritable folder is said once for a sequence and for a video alike. As root, which writes
// anywhere its permissions say no, a read-only tmpfs stands in for it.
TEST_F(RunFiles, AnUnwritableFolderIsSaidOnce) {
    SmallDisk read_only(64 * 1024, true);
    TempDir dir;
    std::string folder = dir.path("locked");
    if (geteuid() == 0) {
        if (!read_only.ok()) GTEST_SKIP() << read_only.why();
        folder = read_only.path("");
        folder.pop_back();
    } else {
        mkdir(folder.c_str(), 0555);
    }
    for (const auto& [input, output] :
         {std::pair<std::string, std::string>{"sq/s.####.png", "o.####.png"}, {"v.mov", "k.mov"}}) {
        SCOPED_TRACE(output);
        const RunResult r = run_huesift({"key", path(input), folder + "/" + output});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(contains(r.err, "cannot write OUTPUT '" + folder + "/" + output +
                                        "': cannot make a file in the folder"))
            << r.err;
    }
    EXPECT_EQ(TempDir::entries_of(folder), std::vector<std::string>{});
}

// ---- Saved settings are part of the run ----------------------------------------------------

// A run whose frame failed leaves the saved settings as they were; one whose every frame is in
// place replaces them.
TEST_F(RunFiles, SettingsAreSavedOnlyWhenEveryFrameIsInPlace) {
    const std::string OLD = "the settings before";
    struct Case {
        const char* what;
        bool garbled;  // the second frame is no image
        bool saved;
    } cases[] = {{"every frame keyed", false, true}, {"a frame failed", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (int f = 1; f <= 3; ++f) write_frame(dir.path("s.000" + std::to_string(f) + ".png"), f);
        if (c.garbled) write_file(dir.path("s.0002.png"), "\x89PNG and no more");
        write_file(dir.path("s.json"), OLD);
        const RunResult r =
            run_huesift({"key", dir.path("s.####.png"), dir.path("o.####.png"), "--pick", "2,2",
                         "--save-settings", dir.path("s.json"), "-j", "2", "--quiet"});
        EXPECT_EQ(r.exit_code, c.saved ? 0 : 1) << r.err;
        EXPECT_EQ(read_file(dir.path("s.json")) != OLD, c.saved);
        EXPECT_EQ(contains(r.err, "huesift: --save-settings '" + dir.path("s.json") +
                                      "' was not written: a frame failed\n"),
                  !c.saved)
            << r.err;
    }
}

// The same when the frame fails for want of space: with a few kilobytes free the settings,
// small enough to fit, still keep their old bytes.
TEST_F(RunFiles, SettingsAreNotSavedWhenTheFrameFindsTheDiskFull) {
    SmallDisk disk(256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    TempDir dir;
    write_noise_png(dir.path("in.png"), 64, 64);
    write_file(disk.path("s.json"), "the settings before");
    disk.fill();
    const RunResult r = run_huesift({"key", dir.path("in.png"), disk.path("k.png"),
                                     "--save-settings", disk.path("s.json"), "--quiet"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "no space left on device")) << r.err;
    EXPECT_EQ(read_file(disk.path("s.json")), "the settings before");
    EXPECT_EQ(disk.entries(), (std::vector<std::string>{"filler", "s.json"}));
}

// A video that cannot be written says so once, not once for every frame after.
TEST_F(RunFiles, AFullDiskFailsAVideoOnce) {
    SmallDisk disk(64 * 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    disk.fill();
    const RunResult r = run_huesift({"key", path("v.mov"), disk.path("k.mov"), "--quiet"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    int mentions = 0;
    for (const std::string& line : lines_of(r.err)) mentions += contains(line, "no space left");
    EXPECT_EQ(mentions, 1) << r.err;
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"filler"});
}

// ---- Temporary files a killed run left ------------------------------------------------------

// Sets a file's (not a link's target's) modification time an hour back: older than any
// writer's moment between making its file and locking it.
void age(const std::string& path) {
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only our own, only stale ones, only regular files in the folder itself: everything else in the
// folder stays, and so does what a link named like ours points to.
TEST(StaleTemporaries, OnlyOursAndOnlyTheDeadAreRemoved) {
    TempDir dir;
    fs::create_directories(dir.path("out"));
    fs::create_directories(dir.path("rep"));
    write_frame(dir.path("in.png"), 1);
    write_file(dir.path("outside"), "not ours to remove");
    struct Entry {
        const char* name;
        enum { FILE, FOLDER, LINK_OUT } kind;
        bool old;
        bool locked;  // held by a live writer (this test)
        bool removed;
    } entries[] = {
        {"out/.huesift-abc123", Entry::FILE, true, false, true},
        {"out/.huesift-v1d2o3.mov", Entry::FILE, true, false, true},  // a video writer's
        {"rep/.huesift-zz99aa", Entry::FILE, true, false, true},      // beside the report
        {"out/.huesift-w3bm00.webm", Entry::FILE, true, false, true},
        {"out/.huesift-fresh1", Entry::FILE, false, false, false},  // too young to tell
        {"out/.huesift-held00", Entry::FILE, true, true, false},
        {"out/.huesift-abc123.png", Entry::FILE, true, false, false},  // not a form of ours
        {"out/.huesift-ABC123", Entry::FILE, true, false, false},
        {"out/.huesift-abc12", Entry::FILE, true, false, false},
        {"out/.huesift-dir000", Entry::FOLDER, true, false, false},
        {"out/.huesift-link00", Entry::LINK_OUT, true, false, false},
        {"out/keep.png", Entry::FILE, true, false, false},
    };
    std::vector<int> held;
    for (const Entry& e : entries) {
        const std::string path = dir.path(e.name);
        if (e.kind == Entry::FOLDER) fs::create_directories(path);
        if (e.kind == Entry::LINK_OUT) fs::create_symlink(dir.path("outside"), path);
        if (e.kind == Entry::FILE) write_file(path, "partial bytes");
        if (e.old) age(path);
        if (e.locked) {
            held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
        }
    }
    const RunResult r = run_huesift(
        {"key", dir.path("in.png"), dir.path("out/k.png"), "--report", dir.path("rep/r.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir.path(e.name))), !e.removed);
    }
    EXPECT_EQ(read_file(dir.path("outside")), "not ours to remove");
    for (int fd : held) close(fd);
}

// A live run's temporary files stay however old they look, the image writer's and the video
// writer's alike; once the runs are killed outright, the next run removes them.
TEST(StaleTemporaries, ALiveRunKeepsItsOwnAKilledOnesGoNextTime) {
    TempDir dir;
    fs::create_directories(dir.path("out"));
    write_frame(dir.path("in.png"), 1);
    for (int f = 1; f <= 2; ++f) write_frame(dir.path("s.000" + std::to_string(f) + ".png"), f);
    ASSERT_TRUE(write_video(dir.path("long.mov"), "160x120", 8));
    // A still whose input never comes holds its temporary file, made before the input is read.
    ASSERT_EQ(mkfifo(dir.path("never.png").c_str(), 0644), 0);
    RunningHuesift still(
        {"key", dir.path("never.png"), dir.path("out/k.png"), "--input-format", "png"});
    RunningHuesift video({"key", dir.path("long.mov"), dir.path("out/k.mov"), "--quiet"});
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const std::string& n : TempDir::entries_of(dir.path("out")))
            if (n.rfind(".huesift-", 0) == 0) names.push_back(n);
        return names;
    };
    // Both writers' files there (the video's keeps its extension), or the video done. The
    // minute is a guard against a run that never writes, not a measure.
    const auto both_there = [&] {
        bool image = false, video_file = false;
        for (const std::string& n : temporaries())
            (n.find('.', 1) != std::string::npos ? video_file : image) = true;
        return image && (video_file || file_exists(dir.path("out/k.mov")));
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!both_there() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    video.signal(SIGSTOP);
    // kill returns before the child has stopped, and a child still running could rename its
    // file after the listing below: wait until it has stopped (or ended), leaving it waitable.
    siginfo_t stopped{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(video.pid()), &stopped, WSTOPPED | WEXITED | WNOWAIT),
              0);
    // A machine fast enough to finish the video before it is stopped leaves only the still's.
    const std::vector<std::string> live = temporaries();
    ASSERT_GE(live.size(), 1u);
    for (const std::string& n : live) age(dir.path("out/" + n));

    const RunResult beside = run_huesift({"key", dir.path("in.png"), dir.path("out/x.png")});
    ASSERT_EQ(beside.exit_code, 0) << beside.err;
    EXPECT_EQ(temporaries(), live);

    still.signal(SIGKILL);
    video.signal(SIGKILL);
    still.finish();
    video.finish();
    EXPECT_EQ(temporaries(), live);  // killed outright, nothing removed them
    for (const std::string& n : live) age(dir.path("out/" + n));
    const RunResult next =
        run_huesift({"key", dir.path("s.####.png"), dir.path("out/o.####.png"), "--quiet"});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cli_test
