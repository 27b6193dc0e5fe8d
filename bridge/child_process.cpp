/*
 * Runs one child process over three pipes. start_child builds the argument and environment arrays,
 * forks, and hands the child's side to become_child, which wires the pipes to the standard streams
 * and execs. The caller then feeds it with write_to_child, reads its output itself, and finishes
 * with end_child, which closes the pipes, waits, kills the group and reaps. The ChildProcess
 * record is the shared state: -1 marks a descriptor or pid that is not held, which lets end_child
 * run twice.
 */
#include "bridge/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace huesift_bridge {

namespace {

// Resets the caller's variable, so closing again does nothing and cannot hit a number reused
// since.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// WNOWAIT leaves the child unreaped, so its pid stays reserved until end_child. With WNOHANG,
// waitid also returns 0 when nothing has ended, hence the zeroed info and the si_pid check.
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

std::string end_text(int status) {
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Only async-signal-safe calls from here on: the program may have other threads.
[[noreturn]] void become_child(const int in[2], const int out[2], const int err[2],
                               const pid_t parent, char* const* argv, char* const* envp) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Nothing else of this process's goes with it (a server's socket would stay held by it).
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // The program's own dispositions stay behind: the child starts with the defaults.
    struct sigaction plain {};
    // exec resets handlers by itself but keeps ignored signals ignored, so those are set back
    // explicitly.
    plain.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ}) ::sigaction(sig, &plain, nullptr);
    // The signal mask survives both fork and exec; without this the child would keep whatever the
    // starting thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    // Standard error is already the pipe here, so this reaches the parent as error output.
    // start_child does not report a failed exec: it returns success once the fork worked.
    const char why[] = "cannot run the bridge's child program\n";
    (void)!::write(STDERR_FILENO, why, sizeof why - 1);
    ::_exit(127);
}

}  // namespace

std::string start_child(const std::vector<std::string>& words,
                        const std::vector<std::string>& environment, ChildProcess& child) {
    // Overwrites the record without closing anything, so it must not still describe a running
    // child.
    child = ChildProcess{};
    // Everything the child needs is made before the fork.
    std::vector<char*> argv;
    // These pointers borrow from the caller's strings, which outlive the fork; the child has its
    // own copy of the memory.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> names;
    // The '=' stays in the name, so "PATH=" does not match "PATHEXT=...". An entry needs one:
    // without it npos + 1 is 0, and the empty name would match every inherited variable.
    for (const std::string& v : environment) names.push_back(v.substr(0, v.find('=') + 1));
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& n : names)
            replaced = replaced || std::strncmp(*e, n.c_str(), n.size()) == 0;
        if (!replaced) envp.push_back(*e);
    }
    for (const std::string& v : environment) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    // Starting at -1 lets the failure path below close just the pipes that were made.
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        return "cannot make its pipes: " + why;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become_child(in, out, err, parent, argv.data(), envp.data());
    // Saved at once, because the closes below may change errno.
    const int fork_error = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return std::string("cannot start a process: ") + std::strerror(fork_error);
    }
    // Both sides set the group, so that it is there before either goes on.
    ::setpgid(pid, pid);
    child.pid = pid;
    child.input = in[1];
    child.output = out[0];
    child.errors = err[0];
    return "";
}

// False also for a record that never started or was already reaped, so false alone does not mean
// running.
bool child_ended(const ChildProcess& child) {
    return child.pid > 0 && ended(child.pid);
}

std::string end_child(ChildProcess& child, int grace_ms) {
    close_fd(child.input);
    close_fd(child.output);
    close_fd(child.errors);
    // A pid of -1 must not get further: kill(-1, ...) addresses every process this one may signal.
    if (child.pid <= 0) return "";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (!ended(child.pid) && std::chrono::steady_clock::now() < until) ::usleep(2000);
    // The group goes before the child is reaped, while its number cannot be another group's.
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return end_text(status);
}

bool write_to_child(int fd, const std::string& bytes, int deadline_ms) {
    // SIGPIPE held back in this thread while it writes, and taken if the write raised it.
    sigset_t pipe_only, before;
    // A write to a broken pipe raises SIGPIPE in the writing thread, so blocking it here is enough
    // and leaves other threads alone.
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before belongs to someone else and is left pending.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, deadline_ms);
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the deadline passed; POLLERR on the writing end means nobody holds the
        // reading end any more.
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
            ok = false;
            break;
        }
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) ok = false;
        if (n > 0) done += static_cast<size_t>(n);
    }
    // Must come before the mask is restored, or the pending signal would be delivered then. The
    // zero timeout makes it return at once when there is none.
    if (!ok && !was_pending) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

std::string find_program(const std::string& program) {
    auto runnable = [](const std::string& path) {
        struct stat st {};
        // access alone would accept a directory, whose execute bit means it can be entered.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return runnable(program) ? program : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path == nullptr ? "" : path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry traditionally means the current folder; it is passed over here.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (runnable(candidate)) return candidate;
    }
    return "";
}

}  // namespace huesift_bridge
