#include "app/shot_workers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/worker_pool.h"

namespace huesift_app {
namespace {

using Clock = std::chrono::steady_clock;

// Starts `count` copies of the program, each keying every count-th frame of the list. They
// stay in the program's process group, with the terminal: they write to it and stop with the
// job. The program passes every signal on to them (app/cancel.h).
std::vector<Child> start_workers(const std::vector<std::string>& program, int count) {
    std::vector<Child> workers(static_cast<size_t>(count));
    note_workers_commit();
    for (int w = 0; w < count; ++w) {
        ChildSpec setup;
        setup.executable = "/proc/self/exe";
        setup.program = program;
        setup.program.insert(
            setup.program.end(),
            {"--worker", std::to_string(w + 1) + "/" + std::to_string(count), "--status-fd", "3",
             "--parent", std::to_string(::getpid()), "--quiet"});
        setup.answer_fd = 3;
        // A worker cancels itself on its parent's death as on any SIGTERM, its temporary files
        // removed.
        setup.death_signal = SIGTERM;
        if (!start_child(workers[size_t(w)], setup))
            throw AppError("cannot start the workers: " + errno_text(errno));
        register_child(workers[size_t(w)].pid);
    }
    return workers;
}

// How long stopped workers may take to end before they are killed: each stops at its next
// row or write, well within this.
constexpr auto WORKERS_STOP_WAIT = std::chrono::seconds(10);

// Reads the workers' outcomes until every one has ended; a frame a worker did not report
// failed with the worker. A signal stops the workers (the handler passes it on) and then the
// run, once they have ended: no worker goes on writing, and the run says it was cancelled once.
std::vector<FrameOutcome> gather(std::vector<Child>& workers, const std::vector<int32_t>& frames,
                                 ShotProgress& progress) {
    PollingStage waiting;
    std::map<int32_t, FrameOutcome> got;
    std::vector<Child*> open;
    for (Child& w : workers) open.push_back(&w);
    std::optional<Clock::time_point> stopped;
    std::vector<int> statuses(workers.size());
    while (!open.empty()) {
        if (interrupted() && !stopped) stopped = Clock::now();
        if (stopped && Clock::now() - *stopped > WORKERS_STOP_WAIT)
            for (const Child* w : open) signal_child(*w, SIGKILL);
        bool ok = true;
        // The signal may land on another thread than this one: the wait is short then.
        const std::vector<size_t> gone = read_children(open, stopped ? 100 : 500, ok);
        if (!ok) throw AppError("cannot follow the workers: " + errno_text(errno));
        for (Child* w : open)
            take_lines(*w, [&](const std::string& line) {
                if (std::optional<FrameOutcome> f = parse_outcome(line)) {
                    got[f->frame] = *f;
                    progress.frame_done();
                }
                return true;
            });
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            Child& w = *open[*it];
            unregister_child(w.pid);
            statuses[size_t(&w - workers.data())] = end_child(w);
            open.erase(open.begin() + ptrdiff_t(*it));
        }
    }
    std::string ended;
    for (const int status : statuses)
        if (!(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)))
            ended = WIFSIGNALED(status) ? std::string("its worker was ended by signal ") +
                                              std::to_string(WTERMSIG(status))
                                        : "its worker stopped with exit code " +
                                              std::to_string(WEXITSTATUS(status));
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

std::vector<FrameOutcome> key_frames_in_workers(const std::vector<std::string>& program, int count,
                                                const std::vector<int32_t>& frames,
                                                ShotProgress& progress) {
    std::vector<Child> workers = start_workers(program, count);
    return gather(workers, frames, progress);
}

}  // namespace huesift_app
