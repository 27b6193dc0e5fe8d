// Running the huesift program as a subprocess on fixture files, and reading what it wrote.
#pragma once

#include <OpenImageIO/imageio.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.h"

namespace cli_test {

// A case of a parameterised table prints as its name (its `what`), not as its bytes. A test
// file brings it into the namespace of its cases with `using cli_test::operator<<;`.
using test_support::operator<<;

struct RunResult {
    int exit_code = 0;  // 128 + signal when the program was killed by one
    bool signalled = false;
    bool timed_out = false;   // killed by the test after RunOptions::timeout_seconds
    long peak_memory_kb = 0;  // the largest resident set the program had
    std::string out;
    std::string err;
};

// How the program is started, beyond its arguments.
struct RunOptions {
    std::string program;                   // "" for HUESIFT_BIN_DIR/huesift
    std::vector<std::string> environment;  // "NAME=VALUE" variables added to the program's
    std::string stdin_path = "/dev/null";
    std::string stdout_path;         // where stdout goes; "" to capture it in RunResult::out
    int64_t file_size_limit = -1;    // the soft RLIMIT_FSIZE in bytes (as ulimit -S -f); -1: none
    int umask = -1;                  // -1 leaves it
    int timeout_seconds = 120;       // then the program is killed and the run marked timed out
    bool own_process_group = false;  // as a shell starts a job: a group of its own, its id the pid
};

// Runs HUESIFT_BIN_DIR/huesift with these arguments (no shell involved). The child's signal
// dispositions are the defaults, whatever the test's are: SIGXFSZ and SIGPIPE would kill it
// unless the program itself ignores them.
RunResult run_huesift(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs a program with these arguments, adding "NAME=VALUE" variables to its environment.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});

// Runs the ffmpeg program quietly (no banner, errors only, no questions, overwriting) with these
// arguments; true when it succeeded.
bool ffmpeg(const std::vector<std::string>& args);

// A run in progress, its stderr read line by line as it comes (stdout is captured in a file,
// or goes where RunOptions::stdout_path says).
class RunningHuesift {
  public:
    RunningHuesift(const std::vector<std::string>& args, const RunOptions& options = {});
    ~RunningHuesift();  // kills the child if it still runs
    RunningHuesift(const RunningHuesift&) = delete;
    RunningHuesift& operator=(const RunningHuesift&) = delete;
    // Reads stderr until a line contains `text` (true) or the stream ends or the timeout
    // passes (false).
    bool wait_for_line(const std::string& text, int timeout_seconds = 60);
    void signal(int sig);
    // To the program's process group (RunOptions::own_process_group), as Ctrl-C in a terminal.
    void signal_group(int sig);
    pid_t pid() const { return pid_; }
    // Reads stderr to its end, which comes when every process holding it has ended: the program
    // and any it started. False when the timeout passes first.
    bool wait_for_output_end(int timeout_seconds);
    // Waits for the end; the result holds all of stderr, including the lines already read.
    RunResult finish(int timeout_seconds = 120);

  private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string out_path_;
    std::string err_;
    size_t consumed_ = 0;
    bool finished_ = false;
};

// A pixel's colour in a test's own image, 8 bits a channel.
struct Colour {
    int r, g, b;
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of a text, without empty trailing ones.
std::vector<std::string> lines_of(const std::string& text);

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A table's argument: "DIR/name" is path("name"), anything else stays as it is.
    std::string expand(const std::string& arg) const {
        return arg.rfind("DIR/", 0) == 0 ? path(arg.substr(4)) : arg;
    }
    const std::string& dir() const { return dir_; }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> entries() const { return entries_of(dir_); }
    static std::vector<std::string> entries_of(const std::string& dir);

  private:
    std::string dir_;
};

// A small tmpfs mounted on a fresh folder, for a disk that fills up; unmounted at the end.
// Mounting needs privileges: without them ok() is false and why() says what failed.
class SmallDisk {
  public:
    explicit SmallDisk(size_t bytes, bool read_only = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string path(const std::string& name) const { return dir_.path(name); }
    std::vector<std::string> entries() const { return dir_.entries(); }
    // Writes a filler file until the disk is full.
    void fill();

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// Writes an image of the given channel type and layout with OpenImageIO; `attributes` are set
// on the image description (e.g. "oiio:UnassociatedAlpha").
void write_image(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                 const void* data, const std::map<std::string, int>& attributes = {});

// A width x height RGBA PNG of noise (opaque; the same bytes for the same seed): it compresses
// badly, so its files are about as large as their pixels.
void write_noise_png(const std::string& path, int width, int height, uint32_t seed = 1);

// An image read back as floats, with what the file said about its alpha.
struct ReadImage {
    int width = 0, height = 0, channels = 0;
    int alpha_channel = -1;
    bool unassociated = false;
    OIIO::TypeDesc format;
    std::vector<float> data;  // as stored, 0..1
    float at(int x, int y, int c) const { return data[(size_t(y) * width + x) * channels + c]; }
    int byte(int x, int y, int c) const { return int(at(x, y, c) * 255.0f + 0.5f); }
};
ReadImage read_image(const std::string& path);
// The alpha of every pixel of an RGBA image as a byte (its value * 255, rounded), rows in order.
std::vector<int> alpha_bytes(const std::string& path);

// A minimal JSON reader for the run report.
struct Json {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
    bool has(const std::string& key) const;
    const Json& operator[](const std::string& key) const;  // fails the test when missing
    const Json& operator[](size_t i) const { return items.at(i); }
    int64_t integer() const { return static_cast<int64_t>(number); }
};
// Parses the text; false when it is not one well-formed JSON value.
bool parse_json(const std::string& text, Json& out);
// min1 max1 min2 max2 min3 max3 of a report's "parameters".
std::vector<int> range_values(const Json& parameters);

}  // namespace cli_test
