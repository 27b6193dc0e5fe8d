#include "app/cancel.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "app/errors.h"
#include "app/worker_pool.h"

namespace huesift_app {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};            // the first SIGINT or SIGTERM
std::atomic<int> g_signal_count{0};      // how many came
std::atomic<int> g_polling{0};           // PollingStages alive
std::atomic<int> g_uncut{0};             // UncutSections alive
std::atomic<int> g_complete{0};          // commits renaming their outputs into place
std::atomic<bool> g_streamed{false};     // bytes went to a stream
std::atomic<bool> g_committed{false};    // a shot put frames in place already
int g_message_fd = STDERR_FILENO;        // stderr as it was at the start (see install)
int g_status_fd = -1;                    // a worker's pipe to its parent
pid_t g_parent = 0;                      // and the parent's id
bool g_silent = false;                   // a worker: its parent reports the cancel
thread_local bool t_completing = false;  // this thread's commit counts in g_complete

struct TempSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX + 1];
};
TempSlot g_temps[CANCEL_MAX_TEMPS];
std::atomic<pid_t> g_children[CANCEL_MAX_CHILDREN];

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free,
              "the handler reads these atomics");

// Async-signal-safe: whether the parent a worker follows is gone. Its end closes the pipe's
// read end (no one else holds it: it is closed on exec) before its children are handed on.
bool parent_gone() {
    if (g_status_fd < 0) return false;
    if (g_parent > 0 && ::getppid() != g_parent) return true;
    pollfd pipe{g_status_fd, POLLOUT, 0};
    return ::poll(&pipe, 1, 0) >= 0 && (pipe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Async-signal-safe: removes the temporary files, says so in one line and ends the process.
[[noreturn]] void end_now(int signal) {
    for (TempSlot& slot : g_temps)
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    const bool term = signal == SIGTERM;
    if (g_silent) ::_exit(term ? EXIT_TERMINATED : EXIT_CANCELLED);
    const char* message =
        g_committed.load()
            ? (term ? "huesift: cancelled by SIGTERM: the frames finished before are whole, no "
                      "partial frame was left\n"
                    : "huesift: cancelled by SIGINT: the frames finished before are whole, no "
                      "partial frame was left\n")
        : g_streamed.load()
            ? (term ? "huesift: cancelled by SIGTERM: no file was written; a stream got part of "
                      "its output\n"
                    : "huesift: cancelled by SIGINT: no file was written; a stream got part of "
                      "its output\n")
            : (term ? "huesift: cancelled by SIGTERM: nothing was written\n"
                    : "huesift: cancelled by SIGINT: nothing was written\n");
    write_whole(g_message_fd, message, std::strlen(message));
    ::_exit(term ? EXIT_TERMINATED : EXIT_CANCELLED);
}

extern "C" void on_signal(int signal) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, signal);
    g_interrupted.store(true);
    const int count = g_signal_count.fetch_add(1) + 1;
    // Workers clean up after themselves; a signal sent to this process alone reaches them too.
    for (std::atomic<pid_t>& child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0) ::kill(pid, signal);
    }
    if (g_complete.load() > 0 || g_uncut.load() > 0) return;
    if (g_polling.load() > 0 && count == 1) return;
    end_now(g_signal.load());
}

void act_on_waiting_signal() {
    if (g_interrupted.load() && g_complete.load() == 0 && g_uncut.load() == 0 &&
        (g_polling.load() == 0 || g_signal_count.load() > 1))
        end_now(g_signal.load());
}

}  // namespace

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The image library's own complaints are silenced by pointing stderr elsewhere for a
    // while; the handler's line must still reach the user.
    int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) g_message_fd = fd;

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int message_fd() {
    return g_message_fd;
}

const std::atomic<bool>& interrupt_flag() {
    return g_interrupted;
}

bool interrupted() {
    return g_interrupted.load();
}

int cancel_exit_code() {
    return g_signal.load() == SIGTERM ? EXIT_TERMINATED : EXIT_CANCELLED;
}

void throw_cancelled(const std::string& what) {
    const char* by = g_signal.load() == SIGTERM ? "SIGTERM" : "SIGINT";
    throw AppError(std::string("cancelled by ") + by + ": " + what +
                       (g_committed.load()
                            ? ", the frames finished before are whole, no partial frame was left"
                            : ", nothing was written"),
                   cancel_exit_code());
}

PollingStage::PollingStage() {
    g_polling.fetch_add(1);
}

// Reached without leave() only while an exception unwinds the run: it fails anyway, and the
// releases the host still sends on the way out must not be cut short.
PollingStage::~PollingStage() {
    if (active_) g_polling.fetch_sub(1);
}

void PollingStage::leave() {
    if (!active_) return;
    active_ = false;
    g_polling.fetch_sub(1);
    if (interrupted()) throw_cancelled("the run was stopped");
}

UncutSection::UncutSection() {
    g_uncut.fetch_add(1);
}

UncutSection::~UncutSection() {
    g_uncut.fetch_sub(1);
    act_on_waiting_signal();
}

int register_temp(const std::string& path) {
    if (path.size() > PATH_MAX) return -1;
    for (int i = 0; i < CANCEL_MAX_TEMPS; ++i) {
        TempSlot& slot = g_temps[i];
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temp(int slot) {
    if (slot >= 0 && slot < CANCEL_MAX_TEMPS) g_temps[slot].used.store(false);
}

void register_child(pid_t pid) {
    for (std::atomic<pid_t>& child : g_children) {
        pid_t empty = 0;
        if (child.compare_exchange_strong(empty, pid)) return;
    }
}

void unregister_child(pid_t pid) {
    for (std::atomic<pid_t>& child : g_children) {
        pid_t mine = pid;
        if (child.compare_exchange_strong(mine, 0)) return;
    }
}

void note_workers_commit() {
    g_committed.store(true);
}

void follow_parent(int status_fd, pid_t parent) {
    g_status_fd = status_fd;
    g_parent = parent;
    g_silent = true;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (parent_gone()) end_now(SIGTERM);
}

void note_stream_written() {
    g_streamed.store(true);
}

void mark_run_complete() {
    if (interrupted()) throw_cancelled("the run was stopped");
    if (!std::exchange(t_completing, true)) g_complete.fetch_add(1);
    // Checked with signals held back, so that nothing comes between this and the renames.
    if (parent_gone()) end_now(SIGTERM);
}

void reopen_after_commit() {
    if (!std::exchange(t_completing, false)) return;
    g_committed.store(true);
    g_complete.fetch_sub(1);
    act_on_waiting_signal();
}

}  // namespace huesift_app
