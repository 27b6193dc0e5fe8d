/*
 * Runs a command-line program as a child process for the tests, captures what it writes and how it
 * ends, and makes or reads the files, images and JSON reports the tests compare. Both the one-shot
 * run and the long-running object go through the same fork-and-exec helper and the same timed
 * wait, which fill one result record. The one-shot run captures stderr in a temporary file, while
 * the running object reads it through a pipe so that a test can react to lines as they appear.
 * That object gathers stderr in one buffer across its calls, and its finish call must come last,
 * because it reaps the child.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli_test {
namespace fs = std::filesystem;

namespace {

// Forks and execs with the given descriptors as stdout and stderr. The parent keeps its own copies
// of both and must close them. The child ends with 126 if its stdin cannot be opened and 127 if
// the program cannot be executed, so a test sees either as an exit code.
pid_t start_program(const std::vector<std::string>& args, const RunOptions& options, int out_fd,
                    int err_fd) {
    const std::string program =
        options.program.empty() ? std::string(HUESIFT_BIN_DIR) + "/huesift" : options.program;
    // The pointers refer into program and args, which both outlive the exec. The list must end in
    // a null pointer for execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (options.own_process_group) setpgid(0, 0);
        // Opened in the child, because opening a FIFO for reading blocks until a writer comes: the
        // test process stays free to feed it, and the wait's timeout covers the delay.
        int in_fd = open(options.stdin_path.c_str(), O_RDONLY);
        if (in_fd < 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // Ignored signals and the signal mask survive an exec. A test that ignores SIGPIPE for
        // itself would otherwise pass that on to the program and change how it reacts to a closed
        // pipe.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.file_size_limit >= 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            // Lowers just the soft limit. A write beyond it raises SIGXFSZ, restored to its
            // default above, unless the program handles or ignores that signal itself.
            limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        // Each entry has the form NAME=value. putenv keeps the pointer instead of copying, which
        // holds here because the strings live until the exec.
        for (const std::string& variable : options.environment)
            putenv(const_cast<char*>(variable.c_str()));
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Polls every 2 ms until the child ends or the timeout passes. wait4 is used because it also
// returns the resource usage of this one child, from which the peak memory comes (kilobytes on
// Linux).
void wait_for(pid_t pid, int timeout_seconds, RunResult& result) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped, and this wait also fills status and usage
            // for the code below.
            wait4(pid, &status, 0, &usage);
            result.timed_out = true;
            break;
        }
        usleep(2000);
    }
    result.peak_memory_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.signalled = true;
        // Follows the shell's convention: a child killed by SIGKILL (9) after a timeout reports
        // 137, with both timed_out and signalled set.
        result.exit_code = 128 + WTERMSIG(status);
    }
}

// A temporary file for a child's output, opened for writing.
int capture_file(std::string& path) {
    // A writable array, since mkstemp replaces the X's in place; the path is copied after that.
    char name[] = "/tmp/huesift-cli-out-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    return fd;
}

// Leaves capture_path empty when the test names its own stdout. Callers take an empty path to mean
// there is nothing to read back or delete, so a device such as /dev/full is left alone.
int open_stdout(const RunOptions& options, std::string& capture_path) {
    if (options.stdout_path.empty()) return capture_file(capture_path);
    return open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

// Files rather than pipes take the output, so the child cannot stall on a full pipe while the
// parent merely waits. They are read after the child has been reaped.
RunResult run_huesift(const std::vector<std::string>& args, const RunOptions& options) {
    std::string out_name, err_name;
    int out_fd = open_stdout(options, out_name);
    int err_fd = capture_file(err_name);
    RunResult result;
    pid_t pid = start_program(args, options, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    wait_for(pid, options.timeout_seconds, result);
    if (!out_name.empty()) {
        result.out = read_file(out_name);
        unlink(out_name.c_str());
    }
    result.err = read_file(err_name);
    unlink(err_name.c_str());
    return result;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment) {
    RunOptions options;
    options.program = program;
    options.environment = environment;
    return run_huesift(args, options);
}

// False also when ffmpeg is not installed: the exec fails and the child exits with 127. The fixed
// options keep it from reading stdin or asking before it overwrites a file.
bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/ffmpeg", all).exit_code == 0;
}

RunningHuesift::RunningHuesift(const std::vector<std::string>& args, const RunOptions& options) {
    int pipe_fds[2];
    // Close-on-exec keeps the pipe's original descriptors out of the program. The copy that dup2
    // puts on descriptor 2 does not inherit the flag and stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    int out_fd = open_stdout(options, out_path_);
    pid_ = start_program(args, options, out_fd, pipe_fds[1]);
    close(out_fd);
    // The parent's write end must go, or reading stderr would never reach its end even after the
    // program exits.
    close(pipe_fds[1]);
    err_fd_ = pipe_fds[0];
}

RunningHuesift::~RunningHuesift() {
    // Once finish has reaped the child, its pid may belong to another process, so the kill is
    // skipped.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
    if (!out_path_.empty()) unlink(out_path_.c_str());
}

// Searches stderr from consumed_ and moves past the matched line, so repeated calls find
// successive lines. With "a 1\na 2\n" buffered, a first call for "a" sets consumed_ to 4 and a
// second matches at 4 and sets it to 8. Each read is appended before searching again, so text
// split between two reads is still found. False on timeout, end of output or error.
bool RunningHuesift::wait_for_line(const std::string& text, int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (true) {
        size_t at = err_.find(text, consumed_);
        if (at != std::string::npos) {
            size_t end = err_.find('\n', at);
            consumed_ = end == std::string::npos ? err_.size() : end + 1;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || err_fd_ < 0) return false;
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(err_fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        err_.append(buffer, size_t(n));
    }
}

void RunningHuesift::signal(int sig) {
    if (pid_ > 0 && !finished_) kill(pid_, sig);
}

// A negative pid addresses a whole process group. The group with the child's pid as its id exists
// when the run was started with own_process_group and the child has got as far as setpgid.
void RunningHuesift::signal_group(int sig) {
    if (pid_ > 0 && !finished_) kill(-pid_, sig);
}

// Collects stderr until its last writer closes it, without reaping the child, so finish can still
// be called. Descendants that inherited the pipe count as writers too. False means that the
// timeout passed first.
bool RunningHuesift::wait_for_output_end(int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (err_fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(err_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        err_.append(buffer, size_t(n));
    }
    return true;
}

RunResult RunningHuesift::finish(int timeout_seconds) {
    RunResult result;
    // stderr to its end: the pipe closes when the program ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // Drained before the wait, because a child blocked on a full pipe would never exit. Polling in
    // 100 ms slices lets the deadline be checked while the program is silent.
    while (err_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(err_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        err_.append(buffer, size_t(n));
    }
    // Gives the child what remains of the timeout plus one second, so even a spent deadline leaves
    // it a moment to exit. With 57.5 s left the cast truncates to 57 and the wait is 58 s.
    wait_for(pid_,
             1 + std::max<int>(0, int(std::chrono::duration_cast<std::chrono::seconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count())),
             result);
    // From here the pid is reaped; this flag stops the destructor and the signal methods from
    // using it.
    finished_ = true;
    result.err = err_;
    if (!out_path_.empty()) result.out = read_file(out_path_);
    return result;
}

// Mounts a tmpfs of limited size over its own directory. If that is refused, mounted_ is not set
// and why_ holds the reason, which a test can show.
SmallDisk::SmallDisk(size_t bytes, bool read_only) {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir_.dir().c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) ==
        0) {
        mounted_ = true;
    } else {
        why_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
               "): the full-disk cases need root or CAP_SYS_ADMIN";
    }
}

SmallDisk::~SmallDisk() {
    // Runs before the member dir_ is destroyed, so the directory is no longer a mount point when
    // it is removed. MNT_DETACH succeeds even if a file there is still open.
    if (mounted_) umount2(dir_.dir().c_str(), MNT_DETACH);
}

// Writes until the file system accepts no more bytes. A partial write still counts as progress,
// and the next attempt then fails and ends the loop.
void SmallDisk::fill() {
    int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(4096, 'f');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) close(fd);
}

// Drops blank lines at the end but keeps those inside: "a\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TempDir::TempDir() {
    char name[] = "/tmp/huesift-cli-test-XXXXXX";
    dir_ = mkdtemp(name);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    fs::remove_all(dir_, ec);
}

// Sorted, because directory iteration has no defined order and tests compare whole lists. Hidden
// files are included, so leftover temporary files show up; subdirectories are not entered.
std::vector<std::string> TempDir::entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use file_exists
// to tell them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool file_exists(const std::string& path) {
    // symlink_status looks at the link itself, so a dangling symbolic link counts as existing.
    return fs::exists(fs::symlink_status(path));
}

// A failed ASSERT returns from this function alone; the calling test goes on with the failure
// recorded.
void write_image(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                 const void* data, const std::map<std::string, int>& attributes) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec layout(width, height, channels, type);
    // Marks the second channel as alpha explicitly, by name and by index.
    if (channels == 2) {
        layout.channelnames = {"Y", "A"};
        layout.alpha_channel = 1;
    }
    for (const auto& [name, value] : attributes) layout.attribute(name, value);
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(type, data)) << out->geterror();
    ASSERT_TRUE(out->close());
}

// The same seed gives the same pixels, so runs can be compared.
void write_noise_png(const std::string& path, int width, int height, uint32_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Takes the top byte of the generator, since the low bits of such a sequence repeat
        // quickly. Each fourth byte is alpha and stays opaque, though the state still advances.
        // With seed 0 the state starts at 1 and the first byte is 108.
        pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(state >> 56);
    }
    write_image(path, width, height, 4, OIIO::TypeDesc::UINT8, pixels.data());
}

// Row by row from the top. Takes channel 3 by position, not alpha_channel, so it is meant for
// images with four channels.
std::vector<int> alpha_bytes(const std::string& path) {
    const ReadImage image = read_image(path);
    std::vector<int> a;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) a.push_back(image.byte(x, y, 3));
    return a;
}

ReadImage read_image(const std::string& path) {
    ReadImage image;
    OIIO::ImageSpec config;
    // Asks the reader for colour as stored, not multiplied by alpha, so that comparisons see the
    // file's own values.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    // The failure is already recorded; the caller gets an unfilled image. EXPECT is used because a
    // fatal assertion cannot return from a function with a result.
    if (!in) return image;
    const OIIO::ImageSpec& layout = in->spec();
    image.width = layout.width;
    image.height = layout.height;
    image.channels = layout.nchannels;
    image.alpha_channel = layout.alpha_channel;
    image.unassociated = layout.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    image.format = layout.format;
    image.data.resize(size_t(layout.width) * layout.height * layout.nchannels);
    // Samples are converted to float whatever the file holds, so one buffer type serves all
    // formats; image.format keeps the stored type.
    EXPECT_TRUE(
        in->read_image(0, 0, 0, layout.nchannels, OIIO::TypeDesc::FLOAT, image.data.data()));
    in->close();
    return image;
}

// ---- JSON ----------------------------------------------------------------------------------
namespace {

// A recursive-descent parser with i as its cursor. Methods move i past what they accept and return
// false on a mismatch, which callers pass straight up.
struct Parser {
    const std::string& s;
    size_t i = 0;
    void skip() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    // Leaves i untouched on a mismatch, so value can try the next word from the same place.
    bool literal(const char* word) {
        size_t n = std::strlen(word);
        if (s.compare(i, n, word) != 0) return false;
        i += n;
        return true;
    }
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c == '\\') {
                if (i >= s.size()) return false;
                char e = s[i++];
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        if (i + 4 > s.size()) return false;
                        // Four hex digits: 001f becomes the single byte 31.
                        unsigned v = std::stoul(s.substr(i, 4), nullptr, 16);
                        i += 4;
                        if (v >= 0x80) return false;  // the report escapes only control bytes
                        out += static_cast<char>(v);
                        break;
                    }
                    default:
                        out += e;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            } else {
                out += c;
            }
        }
        // The loop also stops at the end of the text; without a closing quote the string is
        // rejected.
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    // Expects a fresh Json: members and items are appended, and "false" sets just the kind.
    bool value(Json& v) {
        skip();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{') {
            v.kind = Json::OBJECT;
            ++i;
            skip();
            if (i < s.size() && s[i] == '}') return ++i, true;
            while (true) {
                skip();
                std::string key;
                if (!string(key)) return false;
                skip();
                if (i >= s.size() || s[i++] != ':') return false;
                Json member;
                if (!value(member)) return false;
                v.members.emplace_back(key, member);
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    // After a comma the loop demands another key, so a trailing comma fails.
                    // Arrays behave alike: in "[1,]" the bracket starts no value.
                    continue;
                }
                return i < s.size() && s[i++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::ARRAY;
            ++i;
            skip();
            if (i < s.size() && s[i] == ']') return ++i, true;
            while (true) {
                Json item;
                if (!value(item)) return false;
                v.items.push_back(item);
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return i < s.size() && s[i++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::STRING;
            return string(v.text);
        }
        if (literal("true")) return v.kind = Json::BOOL, v.boolean = true, true;
        if (literal("false")) return v.kind = Json::BOOL, true;
        if (literal("null")) return v.kind = Json::NUL, true;
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                s[i] == 'e' || s[i] == 'E' || s[i] == '+' || s[i] == '-'))
            ++i;
        // Nothing number-like was consumed, so the character begins no JSON value at all.
        if (i == start) return false;
        v.kind = Json::NUMBER;
        v.number = std::stod(s.substr(start, i - start));
        return true;
    }
};

}  // namespace

bool Json::has(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return true;
    return false;
}

// A missing member records a test failure and returns a shared empty Json, static so that the
// reference stays valid. Chained lookups such as report["files"]["output"] therefore carry on
// instead of crashing. With duplicate keys the first wins.
const Json& Json::operator[](const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return m.second;
    ADD_FAILURE() << "JSON member missing: " << key;
    static const Json none;
    return none;
}

bool parse_json(const std::string& text, Json& out) {
    Parser p{text};
    if (!p.value(out)) return false;
    p.skip();
    // Only white space may follow the value: for "{} x" the cursor stops at 3 of 4 characters and
    // the result is false.
    return p.i == text.size();
}

// The order is fixed, a minimum then its maximum for each channel, so tests can compare with a
// plain list. A missing name records a failure through the lookup.
std::vector<int> range_values(const Json& parameters) {
    std::vector<int> out;
    for (const char* name : {"min1", "max1", "min2", "max2", "min3", "max3"})
        out.push_back(static_cast<int>(parameters[name].integer()));
    return out;
}

}  // namespace cli_test
