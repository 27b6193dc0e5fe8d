// The sweep: the plans of each level, child processes that play them (a crash or a hang ends
// a child, not the validator, and the next child goes on after it), and the report.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>

#include "hostsim/hostsim.h"
#include "validate/session.h"

namespace validate {

namespace {

// The callbacks whose failure is a null or a NaN rather than a result code.
bool answers_null(const std::string& callback) {
    static const std::set<std::string> NULLS = {"alloc_handle", "get_string", "power",
                                                "NewPtrClear",  "NewGWorld",  "Get1Resource",
                                                "LockPixels"};
    return NULLS.count(callback) != 0;
}

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    }
    return text;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A child playing plans [next, end): one line "index<TAB>problem<TAB>step" per plan done.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    size_t next = 0;
    size_t end = 0;
    std::string buffer;
    std::chrono::steady_clock::time_point last;
};

[[noreturn]] void worker_main(int fd, const hostsim::Module& module,
                              const std::vector<SessionPlan>& plans, size_t begin, size_t end,
                              const std::vector<uint64_t>& reference, bool strict) {
    for (size_t i = begin; i < end; ++i) {
        std::string step;
        bool absorbed = false;
        std::string problem = play_checked(module, plans[i], reference, strict, step, absorbed);
        if (!write_all(fd, std::to_string(i) + "\t" + one_line(problem) + "\t" + one_line(step) +
                               "\t" + (absorbed ? "1" : "0") + "\n")) {
            break;
        }
    }
    ::_exit(0);
}

bool start_worker(Worker& w, const hostsim::Module& module, const std::vector<SessionPlan>& plans,
                  const std::vector<uint64_t>& reference, bool strict) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        worker_main(fds[1], module, plans, w.next, w.end, reference, strict);
    }
    ::close(fds[1]);
    w.pid = pid;
    w.fd = fds[0];
    w.buffer.clear();
    w.last = std::chrono::steady_clock::now();
    return true;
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
    return "huesift validate " + o.module_path + " --only " + plan_text(plan);
}

}  // namespace

std::vector<std::string> failure_kinds(const std::string& callback) {
    if (answers_null(callback)) return {"null"};
    return {"error", "no memory"};
}

std::vector<SessionPlan> plans_for_level(int level, const std::vector<std::string>& callbacks) {
    std::vector<SessionPlan> plans;
    std::map<std::string, int32_t> seen;
    std::vector<FailPoint> every;
    for (size_t k = 0; k < callbacks.size(); ++k) {
        const std::string& name = callbacks[k];
        FailPoint p;
        p.position = static_cast<int32_t>(k);
        p.callback = name;
        p.nth = ++seen[name];
        for (const std::string& kind : failure_kinds(name)) {
            p.kind = kind;
            every.push_back(p);
        }
    }
    if (level <= 1) return plans;
    if (level == 2) {
        std::set<std::string> done;
        for (const FailPoint& p : every) {
            if (p.nth == 1 && done.insert(p.callback).second) plans.push_back({{p}});
        }
        return plans;
    }
    for (const FailPoint& p : every) {
        if (level == 3 && p.kind != failure_kinds(p.callback).front()) continue;
        plans.push_back({{p}});
        if (level >= 4) {
            FailPoint onward = p;
            onward.onward = true;
            plans.push_back({{onward}});
        }
    }
    if (level >= 5 && every.size() >= 2) {
        // Two fail points at once, the first one's failure absorbed or not: drawn from a fixed
        // seed so that every run plays the same sessions.
        std::mt19937 random(20240613);
        std::uniform_int_distribution<size_t> pick(0, every.size() - 1);
        for (int n = 0; n < 500; ++n) {
            FailPoint a = every[pick(random)];
            FailPoint b = every[pick(random)];
            if (a.position == b.position) continue;
            if (a.position > b.position) std::swap(a, b);
            plans.push_back({{a, b}});
        }
    }
    return plans;
}

std::string plan_text(const SessionPlan& plan) {
    if (plan.points.empty()) return "clean";
    std::string text;
    for (const FailPoint& p : plan.points) {
        if (!text.empty()) text += ",";
        text += std::to_string(p.position) + ":" + (p.kind == "no memory" ? "nomem" : p.kind) +
                ":" + (p.onward ? "onward" : "once");
    }
    return text;
}

bool parse_plan(const std::string& text, SessionPlan& plan, std::string& error) {
    plan = SessionPlan{};
    if (text == "clean") return true;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        FailPoint p;
        const size_t a = item.find(':');
        const size_t b = a == std::string::npos ? a : item.find(':', a + 1);
        if (b == std::string::npos) {
            error = "'" + item + "' is not POSITION:KIND:once|onward";
            return false;
        }
        const std::string position = item.substr(0, a);
        const std::string kind = item.substr(a + 1, b - a - 1);
        const std::string when = item.substr(b + 1);
        if (position.empty() || position.size() > 9 ||
            position.find_first_not_of("0123456789") != std::string::npos) {
            error = "'" + position + "' is not a position";
            return false;
        }
        p.position = std::stoi(position);
        if (kind != "error" && kind != "nomem" && kind != "null") {
            error = "'" + kind + "' is not a failure kind (error, nomem or null)";
            return false;
        }
        p.kind = kind == "nomem" ? "no memory" : kind;
        if (when != "once" && when != "onward") {
            error = "'" + when + "' is neither once nor onward";
            return false;
        }
        p.onward = when == "onward";
        plan.points.push_back(p);
    }
    if (plan.points.empty()) {
        error = "no fail point";
        return false;
    }
    return true;
}

Summary run_validation(const Options& options, std::ostream* log) {
    Summary summary;
    summary.level = options.level;
    summary.module_path = options.module_path;
    hostsim::LoadOutcome loaded = hostsim::load_module(options.module_path);
    if (loaded.module == nullptr) {
        summary.error = loaded.message;
        return summary;
    }
    const hostsim::Module& module = *loaded.module;

    // The clean session, recorded in a child too: the module runs in no process that lives on.
    SessionRecord record;
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            summary.error = "cannot make a pipe";
            return summary;
        }
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            SessionRecord r = record_session(options.module_path);
            std::string text = "p\t" + one_line(r.problem) + "\n";
            for (const std::string& c : r.callbacks) text += "c\t" + c + "\n";
            for (uint64_t d : r.digests) text += "d\t" + std::to_string(d) + "\n";
            for (const std::string& s : r.steps) text += "s\t" + s + "\n";
            write_all(fds[1], text);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            summary.error = "the clean session did not finish: " + end_text(status);
            return summary;
        }
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 2) continue;
            const std::string value = line.substr(2);
            if (line[0] == 'p') record.problem = value;
            if (line[0] == 'c') record.callbacks.push_back(value);
            if (line[0] == 'd') record.digests.push_back(std::stoull(value));
            if (line[0] == 's') record.steps.push_back(value);
        }
    }
    summary.steps = record.steps;
    summary.positions = static_cast<int32_t>(record.callbacks.size());
    summary.callbacks = static_cast<int32_t>(
        std::set<std::string>(record.callbacks.begin(), record.callbacks.end()).size());
    if (!record.problem.empty()) {
        summary.failures.push_back(
            {SessionPlan{}, "", "clean session", record.problem, repro_of(options, SessionPlan{})});
    }

    std::vector<SessionPlan> plans;
    if (!options.only.empty()) {
        SessionPlan plan;
        std::string error;
        if (!parse_plan(options.only, plan, error)) {
            summary.error = "--only: " + error;
            return summary;
        }
        for (FailPoint& p : plan.points) {
            if (p.position >= summary.positions) {
                summary.error = "--only: position " + std::to_string(p.position) +
                                " is past the session's " + std::to_string(summary.positions) +
                                " calls";
                return summary;
            }
            p.callback = record.callbacks[static_cast<size_t>(p.position)];
            p.nth = static_cast<int32_t>(std::count(
                record.callbacks.begin(), record.callbacks.begin() + p.position + 1, p.callback));
        }
        plans.push_back(plan);
    } else {
        plans = plans_for_level(options.level, record.callbacks);
        // Level 1 plays the clean session again in a child, with every check.
        if (options.level <= 1) plans.push_back(SessionPlan{});
    }
    if (log != nullptr) {
        *log << "validate: " << summary.positions << " callback calls of " << summary.callbacks
             << " callbacks in the session; " << plans.size() << " sessions to play\n";
        log->flush();
    }

    // The children, each on a contiguous share of the plans.
    const size_t jobs = std::max<size_t>(1, std::min<size_t>(options.jobs, plans.size()));
    std::vector<Worker> workers(jobs);
    for (size_t j = 0; j < jobs; ++j) {
        workers[j].next = plans.size() * j / jobs;
        workers[j].end = plans.size() * (j + 1) / jobs;
        if (workers[j].next < workers[j].end &&
            !start_worker(workers[j], module, plans, record.digests, options.strict)) {
            summary.error = "cannot start a child process";
            return summary;
        }
    }
    auto fail = [&](size_t index, const std::string& check, const std::string& detail,
                    const std::string& step) {
        summary.failures.push_back(
            {plans[index], step, check, detail, repro_of(options, plans[index])});
    };
    size_t done = 0;
    auto next_report = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        std::vector<pollfd> fds;
        std::vector<size_t> owner;
        for (size_t j = 0; j < jobs; ++j) {
            if (workers[j].fd >= 0) {
                fds.push_back({workers[j].fd, POLLIN, 0});
                owner.push_back(j);
            }
        }
        if (fds.empty()) break;
        ::poll(fds.data(), fds.size(), 500);
        const auto now = std::chrono::steady_clock::now();
        for (size_t f = 0; f < fds.size(); ++f) {
            Worker& w = workers[owner[f]];
            bool ended = false;
            if (fds[f].revents != 0) {
                char buffer[4096];
                ssize_t n = ::read(w.fd, buffer, sizeof buffer);
                if (n > 0) {
                    w.buffer.append(buffer, static_cast<size_t>(n));
                    w.last = now;
                } else if (n == 0 || errno != EINTR) {
                    ended = true;
                }
            }
            for (size_t eol; (eol = w.buffer.find('\n')) != std::string::npos;) {
                const std::string line = w.buffer.substr(0, eol);
                w.buffer.erase(0, eol + 1);
                const size_t t1 = line.find('\t');
                const size_t t2 = line.find('\t', t1 + 1);
                const size_t index = std::stoul(line.substr(0, t1));
                const std::string problem = line.substr(t1 + 1, t2 - t1 - 1);
                const size_t t3 = line.find('\t', t2 + 1);
                const std::string step = line.substr(t2 + 1, t3 - t2 - 1);
                if (line.substr(t3 + 1) == "1") ++summary.absorbed;
                ++summary.sessions;
                ++done;
                if (problem.empty()) {
                    ++summary.passed;
                } else {
                    const size_t colon = problem.find(": ");
                    fail(index, problem.substr(0, colon),
                         colon == std::string::npos ? "" : problem.substr(colon + 2), step);
                }
                w.next = index + 1;
            }
            const bool hung =
                !ended && now - w.last > std::chrono::seconds(options.timeout_seconds);
            if (!ended && !hung) continue;
            if (hung) ::kill(w.pid, SIGKILL);
            ::close(w.fd);
            w.fd = -1;
            int status = 0;
            ::waitpid(w.pid, &status, 0);
            if (w.next < w.end) {
                // The plan under way when the child went: a crash or a hang of its session.
                ++summary.sessions;
                ++done;
                fail(w.next, hung ? "hang" : "crash",
                     hung ? "no answer in " + std::to_string(options.timeout_seconds) + " s"
                          : "the child " + end_text(status),
                     "");
                ++w.next;
                if (w.next < w.end &&
                    !start_worker(w, module, plans, record.digests, options.strict)) {
                    summary.error = "cannot start a child process";
                    return summary;
                }
            }
        }
        if (log != nullptr && now >= next_report) {
            *log << "validate: " << done << " of " << plans.size() << " sessions played, "
                 << summary.failures.size() << " failed\n";
            log->flush();
            next_report = now + std::chrono::seconds(10);
        }
    }
    std::sort(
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
            std::to_string(s.failures.size()) + " failed\n";
    return text;
}

std::string report_json(const Summary& s) {
    std::string j = "{\n  \"module\": " + json_string(s.module_path) +
                    ",\n  \"level\": " + std::to_string(s.level) +
                    ",\n  \"positions\": " + std::to_string(s.positions) +
                    ",\n  \"callbacks\": " + std::to_string(s.callbacks) +
                    ",\n  \"sessions\": " + std::to_string(s.sessions) +
                    ",\n  \"passed\": " + std::to_string(s.passed) +
                    ",\n  \"absorbed\": " + std::to_string(s.absorbed) +
                    ",\n  \"failed\": " + std::to_string(s.failures.size()) + ",\n  \"steps\": [";
    for (size_t i = 0; i < s.steps.size(); ++i) j += (i ? ", " : "") + json_string(s.steps[i]);
    j += "],\n  \"failures\": [";
    for (size_t i = 0; i < s.failures.size(); ++i) {
        const Failure& f = s.failures[i];
        j += std::string(i ? "," : "") + "\n    {\"check\": " + json_string(f.check) +
             ", \"detail\": " + json_string(f.detail) + ", \"step\": " + json_string(f.step) +
             ", \"fail_points\": [";
        for (size_t k = 0; k < f.plan.points.size(); ++k) {
            const FailPoint& p = f.plan.points[k];
            j += std::string(k ? ", " : "") + "{\"position\": " + std::to_string(p.position) +
                 ", \"callback\": " + json_string(p.callback) +
                 ", \"nth\": " + std::to_string(p.nth) + ", \"kind\": " + json_string(p.kind) +
                 ", \"onward\": " + (p.onward ? "true" : "false") + "}";
        }
        j += "], \"repro\": " + json_string(f.repro) + "}";
    }
    j += std::string(s.failures.empty() ? "" : "\n  ") + "]\n}\n";
    return j;
}

}  // namespace validate
