#include "app/shot_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <sstream>

#include "app/cancel.h"
#include "app/errors.h"

extern char** environ;

namespace huesift_app {
namespace {

using Clock = std::chrono::steady_clock;

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
    std::string errors;  // its stderr is the program's; this holds nothing yet
};

// Starts `count` copies of the program, each keying every count-th frame of the list.
std::vector<Worker> start_workers(const std::vector<std::string>& program, int count) {
    std::vector<Worker> workers;
    note_workers_commit();
    for (int w = 0; w < count; ++w) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            throw AppError("cannot start the workers: " + errno_text(errno));
        std::vector<std::string> args = program;
        args.insert(args.end(),
                    {"--worker", std::to_string(w + 1) + "/" + std::to_string(count), "--status-fd",
                     "3", "--parent", std::to_string(::getpid()), "--quiet"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        pid_t pid = -1;
        const int err =
            ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (err != 0) {
            ::close(pipe_fds[0]);
            throw AppError("cannot start the workers: " + errno_text(err));
        }
        register_child(pid);
        workers.push_back({pid, pipe_fds[0], "", ""});
    }
    return workers;
}

// How long stopped workers may take to end before they are killed: each stops at its next
// row or write, well within this.
constexpr auto WORKERS_STOP_WAIT = std::chrono::seconds(10);

// Reads the workers' outcomes until every one has ended; a frame a worker did not report
// failed with the worker. A signal stops the workers (the handler passes it on) and then the
// run, once they have ended: no worker goes on writing, and the run says it was cancelled once.
std::vector<FrameOutcome> gather(std::vector<Worker>& workers, const std::vector<int32_t>& frames,
                                 ShotProgress& progress) {
    PollingStage waiting;
    std::map<int32_t, FrameOutcome> got;
    size_t open = workers.size();
    std::optional<Clock::time_point> stopped;
    while (open > 0) {
        if (interrupted() && !stopped) stopped = Clock::now();
        if (stopped && Clock::now() - *stopped > WORKERS_STOP_WAIT)
            for (const Worker& w : workers) ::kill(w.pid, SIGKILL);
        std::vector<pollfd> fds;
        for (const Worker& w : workers)
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
        // The signal may land on another thread than this one: the workers' ends wake it then.
        if (::poll(fds.data(), fds.size(), stopped ? 100 : -1) < 0 && errno != EINTR)
            throw AppError("cannot follow the workers: " + errno_text(errno));
        for (Worker& w : workers) {
            if (w.fd < 0) continue;
            const auto it =
                std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == w.fd; });
            if (it == fds.end() || !(it->revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.buffer.append(chunk, size_t(n));
            size_t end;
            while ((end = w.buffer.find('\n')) != std::string::npos) {
                if (auto f = parse_outcome(w.buffer.substr(0, end))) {
                    got[f->frame] = *f;
                    progress.frame_done();
                }
                w.buffer.erase(0, end + 1);
            }
        }
    }
    std::string ended;
    for (Worker& w : workers) {
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        unregister_child(w.pid);
        if (!(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)))
            ended = WIFSIGNALED(status) ? std::string("its worker was ended by signal ") +
                                              std::to_string(WTERMSIG(status))
                                        : "its worker stopped with exit code " +
                                              std::to_string(WEXITSTATUS(status));
    }
    progress.pause();
    waiting.leave();
    std::vector<FrameOutcome> outcomes;
    for (int32_t frame : frames) {
        auto it = got.find(frame);
        if (it != got.end()) {
            outcomes.push_back(it->second);
            continue;
        }
        FrameOutcome lost;
        lost.frame = frame;
        lost.status = FrameOutcome::FAILED;
        lost.reason = ended.empty() ? "its worker did not report it" : ended;
        outcomes.push_back(lost);
    }
    return outcomes;
}

}  // namespace

std::string outcome_line(const FrameOutcome& f) {
    char times[96];
    std::snprintf(times, sizeof times, "%.9g %.9g %.9g", f.decode_s, f.key_s, f.encode_s);
    return std::to_string(f.frame) + " " + std::to_string(int(f.status)) + " " + times + " " +
           f.reason + "\n";
}

std::optional<FrameOutcome> parse_outcome(const std::string& line) {
    std::istringstream in(line);
    FrameOutcome f;
    int status = 0;
    if (!(in >> f.frame >> status >> f.decode_s >> f.key_s >> f.encode_s)) return std::nullopt;
    if (status < 0 || status > 2) return std::nullopt;
    f.status = FrameOutcome::Status(status);
    std::getline(in, f.reason);
    if (!f.reason.empty() && f.reason[0] == ' ') f.reason.erase(0, 1);
    return f;
}

void write_line(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

std::vector<FrameOutcome> key_frames_in_workers(const std::vector<std::string>& program, int count,
                                                const std::vector<int32_t>& frames,
                                                ShotProgress& progress) {
    std::vector<Worker> workers = start_workers(program, count);
    return gather(workers, frames, progress);
}

}  // namespace huesift_app
