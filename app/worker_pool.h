// Child processes that answer their parent on a pipe, a line at a time: the one way the
// program starts, watches, reaps and kills them, for a shot's workers and the validator's
// children alike.
//
// A child is a program started for it, or a fork that runs a function of this one (the
// validator's sessions). Either way it dies with its parent from its first moment (a
// parent-death signal set before anything of it runs, and a parent already gone ends it at
// once), answers on a pipe whose read end only the parent holds, and may get a process group
// of its own: whatever it starts is then in that group, and ending the child ends the group.
// A child that must stay with the terminal (a shot's worker, which writes to it and stops
// with the job) keeps the parent's group.
//
// Linux only. No function here throws; each says what failed by its result and errno.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace huesift_app {

struct ChildSpec {
    // The program and its arguments, found on PATH as a shell finds it (or run from
    // `executable` when given); empty: a fork that runs `body` with its end of the pipe, then
    // ends.
    std::vector<std::string> program;
    std::string executable;
    std::function<void(int fd)> body;
    int answer_fd = 1;                     // a program's end of the pipe: this descriptor
    bool errors_too = false;               // a program's standard error on the pipe too
    bool null_input = false;               // a program's standard input from /dev/null
    std::vector<std::string> environment;  // NAME=VALUE a program gets besides the parent's
    bool own_group = false;                // a process group of its own, ended with it
    int death_signal = SIGKILL;            // what the child gets when its parent dies
    // A program that cannot be run: with a line, the child says it on its standard error, the
    // system's reason after it, and exits with 127; without, start_child fails with the
    // reason in errno.
    std::string exec_failure_line;
};

struct Child {
    pid_t pid = -1;
    int fd = -1;  // the pipe's read end; -1 once closed
    bool own_group = false;
    std::string buffer;                          // what the child wrote that no line took yet
    bool answered = false;                       // a whole line came
    std::chrono::steady_clock::time_point last;  // when it started, or last wrote
};

// Starts the child; false, with errno set, when it cannot be (no pipe, no process, or a
// program that cannot be run when the setup has no exec_failure_line).
bool start_child(Child& child, const ChildSpec& setup);

// Whether the child's process has ended (its answers may still be in the pipe, held open by
// what it started).
bool has_ended(const Child& child);

// Waits up to `wait_ms` (-1: without end) for any of the children with a pipe to write or
// end, then reads what each wrote into its buffer. Returns the positions of those that have
// ended: their process gone (the pipe drained of what is there) or their pipe closed. False
// in `ok` (errno set) when the wait itself failed.
std::vector<size_t> read_children(std::vector<Child*>& children, int wait_ms, bool& ok);

// Hands the whole lines of the child's buffer to `take` in order, a carriage return before the
// newline dropped; stops at the first line `take` refuses and returns false then.
bool take_lines(Child& child, const std::function<bool(const std::string& line)>& take);

// Writes all of `size` bytes to `fd` (a child's answers, a signal handler's line); false when
// the descriptor takes no more. Async-signal-safe.
bool write_whole(int fd, const void* data, size_t size);

// Sends `signal` to the child, to its whole group when it has one.
void signal_child(const Child& child, int signal);

// Ends the child and everything left in its group, then reaps it: its pipe closed, SIGKILL to
// the group (or the process) while its number cannot have gone to another, the wait status
// returned. A child that already ended is only reaped.
int end_child(Child& child);

}  // namespace huesift_app
