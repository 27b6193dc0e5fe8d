// The sweep: child processes that play the plans of a level (a crash or a hang ends a child,
// not the validator, and the next child goes on after it), and the report.  Children are forks
// of this process, or a child program (huesift_validate_child) started through a runner: wine
// for the Windows module.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "app/worker_pool.h"
#include "hostsim/hostsim.h"
#include "validate/session.h"
#include "validate/wire.h"

namespace validate {

namespace {

bool write_all(int fd, const std::string& text) {
    return huesift_app::write_whole(fd, text.data(), text.size());
}

// How sessions are played: forks of this process with the module loaded here, or the child
// program through its runner, each batch in a file of `dir`.
struct Players {
    const Options* options = nullptr;
    const hostsim::Module* module = nullptr;  // forks
    std::vector<std::string> command;         // the runner's words, then the child program
    std::string module_argument;              // the module's path as the child sees it
    std::string dir;                          // the batches' folder
    std::string path_prefix;
    int batches = 0;
    bool program() const { return module == nullptr; }
};

// A child playing plans [next, end): one outcome line per plan done.
struct Worker {
    huesift_app::Child child;  // its `answered`: a first line came (a child program's start-up
                               // is slow under wine)
    size_t next = 0;
    size_t end = 0;
    std::string last_words;  // a "!" line: why the child is about to die
    bool under_way = false;  // a seed: the replay of w.next has begun
};

void worker_main(int fd, const hostsim::Module& module, const std::vector<SessionPlan>& plans,
                 size_t begin, size_t end, const std::vector<uint64_t>& reference, bool strict) {
    for (size_t i = begin; i < end; ++i) {
        Outcome o;
        o.index = i;
        o.problem = play_checked(module, plans[i], reference, strict, o.step, o.absorbed);
        if (!write_all(fd, outcome_line(o))) break;
    }
}

// A child that answers on a pipe, in a process group of its own: whatever the module starts in
// it is in that group, and ending the child ends the group (huesift_app::end_child). It dies
// with the validator too.
huesift_app::ChildSpec child_spec() {
    huesift_app::ChildSpec setup;
    setup.own_group = true;
    setup.death_signal = SIGKILL;
    return setup;
}

// A fork that runs `body` with the pipe's write end.
bool fork_child(huesift_app::Child& child, std::function<void(int fd)> body) {
    huesift_app::ChildSpec setup = child_spec();
    setup.body = std::move(body);
    return huesift_app::start_child(child, setup);
}

// Starts `words` with its standard output (and with `both` its error output) on the pipe,
// with `variables` ("NAME=VALUE") set and standard input from /dev/null. A program that cannot
// be run says so on its error output and exits with 127.
bool spawn(huesift_app::Child& child, const std::vector<std::string>& words, bool both = false,
           const std::vector<std::string>& variables = {}) {
    huesift_app::ChildSpec setup = child_spec();
    setup.program = words;
    setup.errors_too = both;
    setup.environment = variables;
    setup.null_input = true;
    setup.exec_failure_line = "validate: cannot run " + words[0] + ": ";
    return huesift_app::start_child(child, setup);
}

bool start_worker(Worker& w, Players& players, const std::vector<SessionPlan>& plans,
                  const std::vector<uint64_t>& reference) {
    w.last_words.clear();
    if (players.program()) {
        const std::string batch =
            players.dir + "/batch-" + std::to_string(players.batches++) + ".txt";
        {
            std::ofstream out(batch, std::ios::binary | std::ios::trunc);
            out << batch_text(plans, w.next, w.end, reference);
            if (!out) return false;
        }
        std::vector<std::string> words = players.command;
        words.insert(words.end(), {"play", players.module_argument, players.path_prefix + batch});
        if (players.options->strict) words.push_back("--strict");
        return spawn(w.child, words);
    }
    return fork_child(w.child, [&](int fd) {
        worker_main(fd, *players.module, plans, w.next, w.end, reference, players.options->strict);
    });
}

// How a child ended, for a crash report.
std::string end_text(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

std::string repro_of(const Options& o, const SessionPlan& plan) {
    return "huesift validate " + o.module_path + o.repro_options + (o.strict ? " --strict" : "") +
           " --only " + plan_text(plan);
}

bool cancelled(const Options& o) {
    return o.cancel != nullptr && o.cancel->load();
}

// Reads a child's whole output until it ends, ending it when `seconds` pass or the run is
// cancelled; its end in `status`.
std::string read_to_end(const Options& o, huesift_app::Child& child, int seconds, int& status,
                        bool& hung) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    hung = false;
    std::vector<huesift_app::Child*> one = {&child};
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancelled(o)) {
            hung = true;
            break;
        }
        bool ok = true;
        if (!huesift_app::read_children(one, static_cast<int>(std::min<int64_t>(left.count(), 500)),
                                        ok)
                 .empty())
            break;
    }
    status = huesift_app::end_child(child);
    return std::move(child.buffer);
}

// A folder of our own for the batches, removed when the run ends.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "huesift-validate-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// What a run of children does with its items (plans or seeds): start a child on
// [w.next, w.end), take a line of its output (false: the child is not to be trusted further),
// and settle the item under way when a child ends before its last one.
struct Driver {
    std::function<bool(Worker&)> start;
    std::function<bool(Worker&, const std::string&)> take;
    std::function<void(Worker&, bool hung, int status, int64_t allowed)> lost;
    int timeout = 0;
    int start_up = 0;
    const char* items = "sessions";
    const std::atomic<bool>* cancel = nullptr;
};

// Runs items [0, count) over at most `jobs` children, each on a contiguous share; a child that
// dies or hangs is replaced by one for the rest of its share.  "" when every item was played,
// else why not: a child that cannot be started, or the run cancelled (every child killed).
std::string drive(size_t count, size_t jobs_wanted, const Driver& d, std::ostream* log,
                  const std::vector<Failure>& failures) {
    const size_t jobs = std::max<size_t>(1, std::min<size_t>(jobs_wanted, count));
    std::vector<Worker> workers(jobs);
    auto stop_all = [&] {
        for (Worker& w : workers)
            if (w.child.fd >= 0) huesift_app::end_child(w.child);
    };
    for (size_t j = 0; j < jobs; ++j) {
        workers[j].next = count * j / jobs;
        workers[j].end = count * (j + 1) / jobs;
        if (workers[j].next < workers[j].end && !d.start(workers[j])) {
            stop_all();
            return "cannot start a child process";
        }
    }
    auto done = [&] {
        size_t n = 0;
        for (size_t j = 0; j < jobs; ++j) n += workers[j].next - count * j / jobs;
        return n;
    };
    auto next_report = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        std::vector<huesift_app::Child*> open;
        std::vector<Worker*> owner;
        for (Worker& w : workers) {
            if (w.child.fd < 0) continue;
            open.push_back(&w.child);
            owner.push_back(&w);
        }
        if (open.empty()) return "";
        bool ok = true;
        const std::vector<size_t> gone = huesift_app::read_children(open, 500, ok);
        if (d.cancel != nullptr && d.cancel->load()) {
            stop_all();
            return "cancelled";
        }
        const auto now = std::chrono::steady_clock::now();
        for (size_t f = 0; f < open.size(); ++f) {
            Worker& w = *owner[f];
            const bool trusted = huesift_app::take_lines(
                w.child, [&](const std::string& line) { return d.take(w, line); });
            const bool ended = !trusted || std::find(gone.begin(), gone.end(), f) != gone.end();
            const int64_t allowed = d.timeout + (w.child.answered ? 0 : d.start_up);
            const bool hung = !ended && now - w.child.last > std::chrono::seconds(allowed);
            if (!ended && !hung) continue;
            const int status = huesift_app::end_child(w.child);
            if (w.next < w.end) {
                d.lost(w, hung, status, allowed);
                if (w.next < w.end && !d.start(w)) {
                    stop_all();
                    return "cannot start a child process";
                }
            }
        }
        if (log != nullptr && now >= next_report) {
            *log << "validate: " << done() << " of " << count << " " << d.items << " played, "
                 << failures.size() << " failed\n";
            log->flush();
            next_report = now + std::chrono::seconds(10);
        }
    }
}

// The session fuzzer's seeds, replayed against the module by its replay program (which runs
// each input named on its command line, saying "replaying PATH" first, and aborts on the first
// that breaks a rule), in children: a seed that kills its child is reported and the rest go on
// in a new one.
std::string replay_seeds(const Options& options, Summary& summary, std::ostream* log) {
    if (options.seeds.empty()) return "";
    if (log != nullptr) {
        *log << "validate: " << options.seeds.size() << " fuzz seeds to replay\n";
        log->flush();
    }
    // LeakSanitizer's check at the replay's exit (in a sanitizer build) is off: it would blame
    // the batch's last seed for whatever any of them left, and what the module keeps of the
    // drawing library's is then unreachable only because the library's books are gone.  Each
    // seed's session checks the host's and the library's counts itself.
    const std::vector<std::string> environment = {
        "HUESIFT_FUZZ_MODULE=" + std::filesystem::absolute(options.module_path).string(),
        "LSAN_OPTIONS=detect_leaks=0"};
    const std::vector<std::string>& seeds = options.seeds;
    Driver d;
    d.cancel = options.cancel;
    d.items = "fuzz seeds";
    d.timeout = options.timeout_seconds;
    d.start = [&](Worker& w) {
        w.last_words.clear();
        w.under_way = false;
        std::vector<std::string> words = options.seed_player;
        words.insert(words.end(), seeds.begin() + static_cast<std::ptrdiff_t>(w.next),
                     seeds.begin() + static_cast<std::ptrdiff_t>(w.end));
        return spawn(w.child, words, true, environment);
    };
    d.take = [&](Worker& w, const std::string& line) {
        if (line.rfind("replaying ", 0) != 0) {
            // What the harness said before it stopped: its first words name the fault.
            if (w.under_way && w.last_words.size() < 300) {
                w.last_words += (w.last_words.empty() ? "" : " ") + one_line(line);
            }
            return true;
        }
        if (w.under_way) {
            ++summary.seeds_passed;
            ++w.next;
        }
        w.under_way = true;
        w.last_words.clear();
        return w.next < w.end;
    };
    d.lost = [&](Worker& w, bool hung, int status, int64_t allowed) {
        if (!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0 && w.under_way &&
            w.next + 1 == w.end) {
            ++summary.seeds_passed;  // the last one, and the replay's clean end
            ++w.next;
            return;
        }
        std::string detail = seeds[w.next] + ": " +
                             (hung ? "no answer in " + std::to_string(allowed) + " s"
                                   : "the replay " + end_text(status));
        if (!w.last_words.empty()) detail += " (" + w.last_words + ")";
        summary.failures.push_back(
            {SessionPlan{}, "", hung ? "fuzz seed hang" : "fuzz seed", detail,
             "huesift validate " + options.module_path + " --level 1 --seeds " + seeds[w.next]});
        ++w.next;
    };
    summary.seeds = static_cast<int32_t>(seeds.size());
    return drive(seeds.size(), static_cast<size_t>(options.jobs), d, log, summary.failures);
}

// Who plays the sessions: forks with the module loaded here, or the child program through its
// runner with a folder for its batches. "" when they can, else why not.
std::string choose_players(const Options& options, Players& players, const TempDir& dir,
                           std::unique_ptr<hostsim::Module>& module) {
    players.options = &options;
    if (options.child.empty()) {
        hostsim::LoadOutcome loaded = hostsim::load_module(options.module_path);
        if (loaded.module == nullptr) return loaded.message;
        module = std::move(loaded.module);
        players.module = module.get();
        return "";
    }
    if (!std::filesystem::is_regular_file(options.module_path))
        return "no module file " + options.module_path;
    if (dir.path.empty()) return "cannot make a folder for the child's batches";
    players.command = options.runner;
    players.command.push_back(options.child);
    players.path_prefix = options.child_path_prefix;
    players.module_argument =
        options.child_path_prefix + std::filesystem::absolute(options.module_path).string();
    players.dir = dir.path;
    return "";
}

// The clean session, recorded in a child too: the module runs in no process that lives on.
// "" when it was, else why not.
std::string record_clean_session(const Options& options, const Players& players, int start_up,
                                 SessionRecord& record) {
    huesift_app::Child child;
    bool started = false;
    if (players.program()) {
        std::vector<std::string> words = players.command;
        words.insert(words.end(), {"record", players.module_argument});
        started = spawn(child, words);
    } else {
        started = fork_child(child, [&](int fd) {
            write_all(fd, record_lines(record_session(options.module_path)));
        });
    }
    if (!started) return "cannot start a child process";
    int status = 0;
    bool hung = false;
    const std::string text =
        read_to_end(options, child, options.timeout_seconds + start_up, status, hung);
    if (cancelled(options)) return "cancelled";
    if (hung || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string why =
            hung ? "no answer in " + std::to_string(options.timeout_seconds + start_up) + " s"
                 : end_text(status);
        return "the clean session did not finish: " + why;
    }
    record = parse_record_lines(text);
    if (record.problem.rfind("load: ", 0) == 0) return record.problem.substr(6);
    return "";
}

// What the recording says of the session, and the clean session's own failures: a step it
// never did leaves its callbacks' failures untested, so the sessions are still played, but the
// run cannot pass.
void take_recording(const Options& options, const SessionRecord& record, Summary& summary) {
    summary.steps = record.steps;
    summary.positions = static_cast<int32_t>(record.callbacks.size());
    summary.callbacks = static_cast<int32_t>(
        std::set<std::string>(record.callbacks.begin(), record.callbacks.end()).size());
    if (!record.problem.empty()) {
        summary.failures.push_back(
            {SessionPlan{}, "", "clean session", record.problem, repro_of(options, SessionPlan{})});
    }
    for (const Shortfall& lack : session_shortfalls(record.shortfalls)) {
        summary.failures.push_back({SessionPlan{}, lack.step, "not covered", lack.detail,
                                    repro_of(options, SessionPlan{})});
    }
}

// The sessions to play: --only's one, else the level's. "" when they are known, else why not.
std::string choose_plans(const Options& options, const SessionRecord& record,
                         const Summary& summary, std::vector<SessionPlan>& plans) {
    if (options.only.empty()) {
        plans = plans_for_level(options.level, record.callbacks);
        // Level 1 plays the clean session again in a child, with every check.
        if (options.level <= 1) plans.push_back(SessionPlan{});
        return "";
    }
    SessionPlan plan;
    std::string error;
    if (!parse_plan(options.only, plan, error)) return "--only: " + error;
    for (FailPoint& p : plan.points) {
        if (p.position >= summary.positions)
            return "--only: position " + std::to_string(p.position) + " is past the session's " +
                   std::to_string(summary.positions) + " calls";
        p.callback = record.callbacks[static_cast<size_t>(p.position)];
        p.nth = static_cast<int32_t>(std::count(
            record.callbacks.begin(), record.callbacks.begin() + p.position + 1, p.callback));
    }
    plans.push_back(plan);
    return "";
}

// Plays the plans in children, each outcome a pass or a failure of the summary's. "" when
// every plan was played, else why not.
std::string play_plans(const Options& options, Players& players, const SessionRecord& record,
                       const std::vector<SessionPlan>& plans, int start_up, Summary& summary,
                       std::ostream* log) {
    // Where a session's first fault fires, from the recording: a child that died said nothing.
    auto step_of = [&](const SessionPlan& plan) -> std::string {
        if (plan.points.empty()) return "";
        const size_t k = static_cast<size_t>(plan.points.front().position);
        if (k >= record.call_steps.size()) return "";
        const size_t step = static_cast<size_t>(record.call_steps[k]);
        return step < record.steps.size() ? record.steps[step] : "";
    };
    auto fail = [&](size_t index, const std::string& check, const std::string& detail,
                    const std::string& step) {
        summary.failures.push_back(
            {plans[index], step, check, detail, repro_of(options, plans[index])});
    };
    Driver sessions;
    sessions.cancel = options.cancel;
    sessions.timeout = options.timeout_seconds;
    sessions.start_up = start_up;
    sessions.start = [&](Worker& w) { return start_worker(w, players, plans, record.digests); };
    sessions.take = [&](Worker& w, const std::string& line) {
        if (line.rfind("+\t", 0) == 0) return true;
        if (line.rfind("!\t", 0) == 0) {
            w.last_words = one_line(line.substr(2));
            return true;
        }
        Outcome o;
        // Only the plan under way is taken: a line out of turn is the child's fault.
        if (!parse_outcome_line(line, o) || o.index != w.next || o.index >= w.end) {
            w.last_words = "an answer out of turn: " + one_line(line);
            return false;
        }
        if (o.absorbed) ++summary.absorbed;
        ++summary.sessions;
        if (o.problem.empty()) {
            ++summary.passed;
        } else {
            const size_t colon = o.problem.find(": ");
            fail(o.index, o.problem.substr(0, colon),
                 colon == std::string::npos ? "" : o.problem.substr(colon + 2), o.step);
        }
        w.next = o.index + 1;
        return true;
    };
    sessions.lost = [&](Worker& w, bool hung, int status, int64_t allowed) {
        // The plan under way when the child went: a crash or a hang of its session.
        ++summary.sessions;
        std::string detail = hung ? "no answer in " + std::to_string(allowed) + " s"
                                  : "the child " + end_text(status);
        if (!w.last_words.empty()) detail += " (" + w.last_words + ")";
        if (options.strict && !hung) detail += "; --strict aborts at a misbehaviour";
        fail(w.next, hung ? "hang" : "crash", detail, step_of(plans[w.next]));
        ++w.next;
    };
    return drive(plans.size(), static_cast<size_t>(options.jobs), sessions, log, summary.failures);
}

}  // namespace

Summary run_validation(const Options& options, std::ostream* log) {
    Summary summary;
    summary.level = options.level;
    summary.module_path = options.module_path;
    Players players;
    TempDir dir;
    std::unique_ptr<hostsim::Module> module;
    summary.error = choose_players(options, players, dir, module);
    if (!summary.error.empty()) return summary;
    // A child program's start-up under its runner (wine's) is not the session's time.
    const int start_up = options.runner.empty() ? 0 : options.start_up_seconds;
    SessionRecord record;
    summary.error = record_clean_session(options, players, start_up, record);
    if (!summary.error.empty()) return summary;
    take_recording(options, record, summary);
    std::vector<SessionPlan> plans;
    summary.error = choose_plans(options, record, summary, plans);
    if (!summary.error.empty()) return summary;
    if (log != nullptr) {
        *log << "validate: " << summary.positions << " callback calls of " << summary.callbacks
             << " callbacks in the session; " << plans.size() << " sessions to play\n";
        log->flush();
    }
    summary.error = play_plans(options, players, record, plans, start_up, summary, log);
    if (summary.error.empty()) summary.error = replay_seeds(options, summary, log);
    if (!summary.error.empty()) return summary;
    // Stable: the clean session's own failures keep the order of its steps.
    std::stable_sort(
        summary.failures.begin(), summary.failures.end(),
        [](const Failure& a, const Failure& b) { return plan_text(a.plan) < plan_text(b.plan); });
    return summary;
}

std::string summary_text(const Summary& s) {
    std::string text;
    for (const Failure& f : s.failures) {
        std::string where;
        for (const FailPoint& p : f.plan.points) {
            where += (where.empty() ? "" : " and ") + p.callback + " call " +
                     std::to_string(p.nth) + " (position " + std::to_string(p.position) + ", " +
                     p.kind + ", " + (p.onward ? "from there on" : "once") + ")";
        }
        text += "FAIL " + f.check + ": " + f.detail + (where.empty() ? "" : "; failing " + where) +
                (f.step.empty() ? "" : "; during " + f.step) + "; repro: " + f.repro + "\n";
    }
    text += "validate level " + std::to_string(s.level) + ": " + std::to_string(s.positions) +
            " calls of " + std::to_string(s.callbacks) + " callbacks; " +
            std::to_string(s.sessions) + " sessions, " + std::to_string(s.passed) + " passed (" +
            std::to_string(s.absorbed) + " with a failure a UI event absorbed), " +
            (s.seeds == 0 ? std::string()
                          : std::to_string(s.seeds) + " fuzz seeds replayed, " +
                                std::to_string(s.seeds_passed) + " passed, ") +
            std::to_string(s.failures.size()) + " failed\n";
    return text;
}

std::string report_json(const Summary& s) {
    using nlohmann::ordered_json;
    ordered_json failures = ordered_json::array();
    for (const Failure& f : s.failures) {
        ordered_json points = ordered_json::array();
        for (const FailPoint& p : f.plan.points) {
            points.push_back({{"position", p.position},
                              {"callback", p.callback},
                              {"nth", p.nth},
                              {"kind", p.kind},
                              {"onward", p.onward}});
        }
        failures.push_back({{"check", f.check},
                            {"detail", f.detail},
                            {"step", f.step},
                            {"fail_points", std::move(points)},
                            {"repro", f.repro}});
    }
    const ordered_json report = {
        {"module", s.module_path},     {"level", s.level},       {"positions", s.positions},
        {"callbacks", s.callbacks},    {"sessions", s.sessions}, {"passed", s.passed},
        {"absorbed", s.absorbed},      {"seeds", s.seeds},       {"seeds_passed", s.seeds_passed},
        {"failed", s.failures.size()}, {"steps", s.steps},       {"failures", std::move(failures)}};
    // A detail quotes what the module wrote, which may be any bytes: those that are not UTF-8
    // become U+FFFD.
    return report.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace validate
