// Inputs and outputs that are not plain files: standard input and output, /dev/stdout, FIFOs
// and devices. A stream gets exactly the bytes a file would, with no temporary file anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

std::vector<std::string> keying(std::vector<std::string> args) {
    for (const char* a :
         {"--space", "rgb", "--min1", "0", "--max1", "127", "--min2", "0", "--max2", "255"})
        args.push_back(a);
    return args;
}

// The same image in two files: TIFF and OpenEXR files carry the time they were written, so
// their bytes differ from run to run; their pixels may not.
void expect_same_image(const std::string& path, const std::string& reference) {
    ReadImage a = read_image(path), b = read_image(reference);
    EXPECT_GT(a.width, 0) << path;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.format, b.format);
    EXPECT_TRUE(a.data == b.data) << path << " and " << reference << " differ";
}

// A noise image and a FIFO beside it, and the reference: what the key writes from the noise
// to a file.
void noise_fifo_and_reference(TempDir& dir, const std::string& fifo,
                              const std::vector<std::string>& reference) {
    write_noise_png(dir.path("noise.png"), 32, 16);
    ASSERT_EQ(mkfifo(dir.path(fifo).c_str(), 0644), 0);
    RunResult r = run_huesift(keying(reference));
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

bool no_temporary_file(const TempDir& dir) {
    for (const std::string& name : dir.entries())
        if (name.find(".huesift-") != std::string::npos) return false;
    return true;
}

// ---- Outputs -----------------------------------------------------------------------------------

struct StreamOutput {
    const char* what;
    // The arguments with the stream's name, or with a file's name for the same output.
    std::function<std::vector<std::string>(TempDir& d, const std::string& output)> args;
    const char* stream;     // "-" or "/dev/stdout"
    const char* reference;  // the file the same run writes instead
};

class StreamOutputs : public ::testing::TestWithParam<StreamOutput> {};

// The program's stdout is a file here; written through its descriptor (not reopened by name,
// which would start at its beginning), it holds the image of the file the same run writes.
TEST_P(StreamOutputs, SameImageAsTheFile) {
    const StreamOutput& c = GetParam();
    TempDir dir;
    write_noise_png(dir.path("in.png"), 32, 16);
    struct stat before;
    const bool had_link = lstat("/dev/stdout", &before) == 0 && S_ISLNK(before.st_mode);

    RunResult streamed = run_huesift(c.args(dir, c.stream));
    RunResult filed = run_huesift(c.args(dir, dir.path(c.reference)));

    ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
    ASSERT_EQ(filed.exit_code, 0) << filed.err;
    const std::string got = dir.path(std::string("got") + c.reference);
    write_file(got, streamed.out);
    expect_same_image(got, dir.path(c.reference));
    EXPECT_TRUE(no_temporary_file(dir));
    struct stat after;
    if (had_link) {
        EXPECT_TRUE(lstat("/dev/stdout", &after) == 0 && S_ISLNK(after.st_mode));
    }
}

const StreamOutput STREAM_OUTPUTS[] = {
    {"dash_png",
     [](TempDir& d, const std::string& out) {
         return keying({"key", d.path("in.png"), out, "--output-format", "png"});
     },
     "-", "ref.png"},
    // TIFF's writer seeks back as it writes; the stream still gets the whole file in order.
    {"dev_stdout_tiff",
     [](TempDir& d, const std::string& out) {
         return keying({"key", d.path("in.png"), out, "--output-format", "tif"});
     },
     "/dev/stdout", "ref.tif"},
    {"matte_to_dash",
     [](TempDir& d, const std::string& out) {
         return keying({"key", d.path("in.png"), d.path("out.png"), "--matte", out,
                        "--output-format", "exr"});
     },
     "-", "ref.exr"},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamOutputs, ::testing::ValuesIn(STREAM_OUTPUTS),
                         test_support::CaseName());

TEST(StreamOutput, ReportToStandardOutput) {
    TempDir dir;
    write_noise_png(dir.path("in.png"), 4, 4);
    RunResult r =
        run_huesift(keying({"key", dir.path("in.png"), dir.path("out.png"), "--report", "-"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json report;
    ASSERT_TRUE(parse_json(r.out, report)) << r.out;
    EXPECT_EQ(report["parameters"]["max1"].integer(), 127);
    EXPECT_EQ(report["files"]["output"].text, dir.path("out.png"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

// A FIFO is written to as it is (its name's extension chooses the format); the reader gets
// the file's bytes.
TEST(StreamOutput, IntoAFifo) {
    TempDir dir;
    noise_fifo_and_reference(dir, "out.tif", {"key", dir.path("noise.png"), dir.path("ref.tif")});

    RunningHuesift run(keying({"key", dir.path("noise.png"), dir.path("out.tif")}));
    // Opening without blocking: the reader is there before the program opens its end.
    int fd = open(dir.path("out.tif").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, size_t(n));
        if (n == 0) break;  // the writer has been and gone
    }
    close(fd);
    RunResult r = run.finish();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write_file(dir.path("got.tif"), got);
    expect_same_image(dir.path("got.tif"), dir.path("ref.tif"));
    struct stat st;
    ASSERT_EQ(stat(dir.path("out.tif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(no_temporary_file(dir));
}

// A character device stays one.
TEST(StreamOutput, IntoDevNull) {
    TempDir dir;
    write_noise_png(dir.path("in.png"), 4, 4);
    RunResult r =
        run_huesift(keying({"key", dir.path("in.png"), "/dev/null", "--output-format", "png"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

struct FullStream {
    const char* what;
    std::vector<std::string> outputs;  // after INPUT; "DIR/" starts a path in the test's folder
    bool stdout_full;                  // stdout is /dev/full
    std::string line;                  // the error line after "huesift: "
};

class FullStreams : public ::testing::TestWithParam<FullStream> {};

// A stream that takes nothing fails the run: with the system's cause, and without renaming
// any file of the run into place (the streams are written first).
TEST_P(FullStreams, FailTheRunAndCommitNoFile) {
    const FullStream& c = GetParam();
    TempDir dir;
    write_noise_png(dir.path("in.png"), 16, 16);
    write_file(dir.path("old.png"), "the previous output");
    std::vector<std::string> args = {"key", dir.path("in.png")};
    for (const std::string& a : c.outputs) args.push_back(dir.expand(a));
    RunOptions options;
    if (c.stdout_full) options.stdout_path = "/dev/full";
    const auto entries = dir.entries();

    RunResult r = run_huesift(keying(args), options);

    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(lines_of(r.err), std::vector<std::string>{"huesift: " + c.line});
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir.path("old.png")), "the previous output");
}

const FullStream FULL_STREAMS[] = {
    {"stdout_full",
     {"-", "--output-format", "png"},
     true,
     "cannot write OUTPUT '-': no space left on device"},
    {"device_full",
     {"/dev/full", "--output-format", "png"},
     false,
     "cannot write OUTPUT '/dev/full': no space left on device"},
    {"report_to_a_full_stdout",
     {"DIR/old.png", "--report", "-"},
     true,
     "cannot write --report '-': no space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Table, FullStreams, ::testing::ValuesIn(FULL_STREAMS),
                         test_support::CaseName());

// ---- Inputs ------------------------------------------------------------------------------------

// Standard input, with its format named, keys like the file.
TEST(StreamInput, StandardInputWithItsFormat) {
    TempDir dir;
    write_noise_png(dir.path("in.png"), 32, 16);
    RunOptions options;
    options.stdin_path = dir.path("in.png");
    RunResult streamed =
        run_huesift(keying({"key", "-", dir.path("a.png"), "--input-format", "png"}), options);
    RunResult filed = run_huesift(keying({"key", dir.path("in.png"), dir.path("b.png")}));
    ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
    ASSERT_EQ(filed.exit_code, 0) << filed.err;
    EXPECT_EQ(read_file(dir.path("a.png")), read_file(dir.path("b.png")));
}

// A FIFO, with its format named, is waited for and read to its end.
TEST(StreamInput, FifoWithItsFormat) {
    TempDir dir;
    noise_fifo_and_reference(dir, "in.png", {"key", dir.path("noise.png"), dir.path("b.png")});

    RunningHuesift run(
        keying({"key", dir.path("in.png"), dir.path("a.png"), "--input-format", "png"}));
    // The write end opens once the program has opened the read end.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = open(dir.path("in.png").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) usleep(10000);
    }
    ASSERT_GE(fd, 0) << "the program never opened the FIFO";
    fcntl(fd, F_SETFL, 0);
    const std::string bytes = read_file(dir.path("noise.png"));
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    RunResult r = run.finish();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.path("a.png")), read_file(dir.path("b.png")));
}

// Zero bytes into a FIFO, up to `limit`, from when a reader opens it until the reader goes: an
// endless stream that is no image, bounded so that a test never writes gigabytes.
class ZeroFeeder {
  public:
    ZeroFeeder(const std::string& fifo, size_t limit) {
        thread_ = std::thread([this, fifo, limit] {
            int fd = -1;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) usleep(2000);
            }
            if (fd < 0) return;
            fcntl(fd, F_SETFL, 0);
            const std::vector<char> zeros(size_t(1) << 20, 0);
            while (written_ < limit) {
                const ssize_t n = write(fd, zeros.data(), std::min(zeros.size(), limit - written_));
                if (n <= 0) break;  // EPIPE: the reader is gone
                written_ += size_t(n);
            }
            close(fd);
        });
    }
    ~ZeroFeeder() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the end of the feeding; the bytes written.
    size_t finish() {
        if (thread_.joinable()) thread_.join();
        return written_;
    }

  private:
    std::thread thread_;
    size_t written_ = 0;
};

struct NotAnImage {
    const char* what;
    const char* source;  // "zeros": a FIFO of zero bytes; else a path for standard input
    const char* format;
    const char* names;
};

class NotAnImageStreams : public ::testing::TestWithParam<NotAnImage> {};

// A stream of something else is refused from its first bytes, or before any: the program
// neither reads an endless stream to its cap nor holds more of it than the little it read.
TEST_P(NotAnImageStreams, RefusedAtOnceHoldingNothing) {
    const NotAnImage& c = GetParam();
    signal(SIGPIPE, SIG_IGN);  // the feeder's reader goes
    TempDir dir;
    const std::vector<std::string> args = {"key", "-", dir.path("out.png"), "--input-format",
                                           c.format};
    // What the program holds having read nothing: an empty stream.
    write_file(dir.path("empty"), "");
    RunOptions empty;
    empty.stdin_path = dir.path("empty");
    const RunResult nothing = run_huesift(args, empty);
    ASSERT_TRUE(contains(nothing.err, "it is empty")) << nothing.err;

    RunOptions options;
    options.timeout_seconds = 60;
    std::unique_ptr<ZeroFeeder> feeder;
    const size_t limit = size_t(256) << 20;
    if (std::string(c.source) == "zeros") {
        options.stdin_path = dir.path("zeros");
        ASSERT_EQ(mkfifo(options.stdin_path.c_str(), 0644), 0);
        feeder = std::make_unique<ZeroFeeder>(options.stdin_path, limit);
    } else {
        options.stdin_path = c.source;
    }
    const auto before = dir.entries();
    const RunResult r = run_huesift(args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(contains(lines[0], "INPUT '-'")) << lines[0];
    EXPECT_TRUE(contains(lines[0], c.names)) << lines[0];
    EXPECT_EQ(dir.entries(), before);
    // Reading the whole stream would take its 256 MiB, and twice that in growing buffers.
    EXPECT_LT(r.peak_memory_kb, nothing.peak_memory_kb + 32 * 1024);
    if (feeder) {
        EXPECT_LT(feeder->finish(), size_t(8) << 20);
    }
}

const NotAnImage NOT_AN_IMAGE[] = {
    {"zeros_as_png", "zeros", "png", "it is not an image in the png format"},
    {"zeros_as_openexr", "zeros", "exr", "it is not an image in the openexr format"},
    {"zeros_as_tiff", "zeros", "tiff", "it is not an image in the tiff format"},
    // Targa files have no fixed beginning; a device is refused before it is read.
    {"dev_zero_as_targa", "/dev/zero", "tga", "is standard input from a character device"},
};

INSTANTIATE_TEST_SUITE_P(Table, NotAnImageStreams, ::testing::ValuesIn(NOT_AN_IMAGE),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
