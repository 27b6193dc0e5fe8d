#include "app/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace huesift_app {
namespace {

// The parent's environment with `extra` (NAME=VALUE) set over it, as a program is given it.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> words;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& v : extra) {
            const size_t eq = v.find('=');
            replaced = replaced || entry.compare(0, eq + 1, v, 0, eq + 1) == 0;
        }
        if (!replaced) words.push_back(entry);
    }
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (std::string& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// A descriptor of the pair above `low`, so that setting up the child's own descriptors cannot
// close it; close-on-exec.
int above(int fd, int low) {
    if (fd > low) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, low + 1);
    ::close(fd);
    return moved;
}

// In the child, with async-signal-safe calls only: its group, its parent's death, and a parent
// gone before that was set, which no signal would report.
void follow_parent(const ChildSpec& setup, pid_t parent) {
    if (setup.own_group) ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, setup.death_signal);
    if (::getppid() != parent) ::_exit(1);
}

// In the child: `fd` (the pipe's write end) as `target`, open across the exec.
void put_descriptor(int fd, int target) {
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

// The child's side, from the fork on: its group and its parent's death, then its body, or its
// descriptors put in place and its program run, with async-signal-safe calls only. A program
// that cannot be run tells the parent on `failed`, or says so on its standard error.
[[noreturn]] void run_child(const ChildSpec& setup, pid_t parent, int answer, int null_fd,
                            int failed, char** argv, char** envp) {
    follow_parent(setup, parent);
    if (setup.program.empty()) {
        setup.body(answer);
        ::_exit(0);
    }
    put_descriptor(answer, setup.answer_fd);
    if (setup.errors_too) ::dup2(answer, STDERR_FILENO);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    if (setup.executable.empty())
        ::execvpe(argv[0], argv, envp);
    else
        ::execve(setup.executable.c_str(), argv, envp);
    const int err = errno;
    if (failed >= 0) {
        write_whole(failed, &err, sizeof err);
    } else {
        const char* why = ::strerrordesc_np(err);
        write_whole(STDERR_FILENO, setup.exec_failure_line.data(), setup.exec_failure_line.size());
        write_whole(STDERR_FILENO, why, std::strlen(why));
        write_whole(STDERR_FILENO, "\n", 1);
    }
    ::_exit(127);
}

}  // namespace

bool start_child(Child& child, const ChildSpec& setup) {
    child = Child{};
    child.own_group = setup.own_group;
    child.last = std::chrono::steady_clock::now();
    int answers[2];
    // Close-on-exec: the other children's pipes stay out of this one.
    if (::pipe2(answers, O_CLOEXEC) != 0) return false;
    const bool program = !setup.program.empty();
    // Everything the child needs is made before the fork: after it, in a parent with threads,
    // the child may only make async-signal-safe calls until it runs its program.
    std::vector<std::string> words = setup.program;
    std::vector<std::string> variables = environment_with(setup.environment);
    std::vector<char*> argv = pointers(words), envp = pointers(variables);
    // The descriptors the child moves into place stay clear of the places they go to.
    const int low = std::max(2, setup.answer_fd);
    const int null_fd =
        setup.null_input ? above(::open("/dev/null", O_RDONLY | O_CLOEXEC), low) : -1;
    // A program that cannot be run says why on a pipe of its own, closed by a run that works.
    int failed[2] = {-1, -1};
    if (program && setup.exec_failure_line.empty()) {
        if (::pipe2(failed, O_CLOEXEC) != 0) {
            const int err = errno;
            ::close(answers[0]);
            ::close(answers[1]);
            if (null_fd >= 0) ::close(null_fd);
            errno = err;
            return false;
        }
        failed[1] = above(failed[1], low);
    }
    const pid_t parent = ::getpid();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {answers[0], answers[1], failed[0], failed[1], null_fd})
            if (fd >= 0) ::close(fd);
        errno = err;
        return false;
    }
    if (pid == 0) {
        ::close(answers[0]);
        run_child(setup, parent, answers[1], null_fd, failed[1], argv.data(), envp.data());
    }
    // Both sides set the group, so that it is there before either goes on.
    if (setup.own_group) ::setpgid(pid, pid);
    ::close(answers[1]);
    if (null_fd >= 0) ::close(null_fd);
    child.pid = pid;
    child.fd = answers[0];
    if (failed[0] >= 0) {
        ::close(failed[1]);
        int err = 0;
        ssize_t n;
        while ((n = ::read(failed[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        ::close(failed[0]);
        if (n == ssize_t(sizeof err)) {
            end_child(child);
            errno = err;
            return false;
        }
    }
    return true;
}

bool write_whole(int fd, const void* data, size_t size) {
    const char* text = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        size -= size_t(n);
    }
    return true;
}

bool has_ended(const Child& child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

std::vector<size_t> read_children(std::vector<Child*>& children, int wait_ms, bool& ok) {
    ok = true;
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i]->fd < 0) continue;
        fds.push_back({children[i]->fd, POLLIN, 0});
        owner.push_back(i);
    }
    std::vector<size_t> ended;
    if (fds.empty()) return ended;
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
        ok = false;
        return ended;
    }
    const auto now = std::chrono::steady_clock::now();
    char buffer[65536];
    for (size_t f = 0; f < fds.size(); ++f) {
        Child& c = *children[owner[f]];
        if (has_ended(c)) {
            // What it started may hold the pipe open: what it wrote is all there by now, a
            // pipe's worth at most that was not read yet.
            for (size_t taken = 0; taken < (size_t(1) << 20);) {
                pollfd p{c.fd, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) break;
                const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                c.buffer.append(buffer, size_t(n));
                c.last = now;
                taken += size_t(n);
            }
            ended.push_back(owner[f]);
            continue;
        }
        if (fds[f].revents == 0) continue;
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            c.buffer.append(buffer, size_t(n));
            c.last = now;
        } else if (n == 0 || errno != EINTR) {
            ended.push_back(owner[f]);
        }
    }
    return ended;
}

bool take_lines(Child& child, const std::function<bool(const std::string& line)>& take) {
    for (size_t eol; (eol = child.buffer.find('\n')) != std::string::npos;) {
        std::string line = child.buffer.substr(0, eol);
        child.buffer.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        child.answered = true;
        if (!take(line)) return false;
    }
    return true;
}

void signal_child(const Child& child, int signal) {
    if (child.pid > 0) ::kill(child.own_group ? -child.pid : child.pid, signal);
}

int end_child(Child& child) {
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    int status = 0;
    if (child.pid <= 0) return status;
    signal_child(child, SIGKILL);
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return status;
}

}  // namespace huesift_app
