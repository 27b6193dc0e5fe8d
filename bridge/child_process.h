// The bridge's child process on Linux: started without a shell from a vector of words, in a
// process group of its own that dies with this process, its standard streams pipes of ours;
// ended with everything it started in its group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace huesift_bridge {

struct ChildProcess {
    pid_t pid = -1;  // and its process group
    int input = -1;  // our ends of its standard input, output and error output
    int output = -1;
    int errors = -1;
};

// Starts `words` (the first a path, never looked up) with this process's environment and
// `environment` ("NAME=VALUE", in place of a variable of that name). "" when it started, else
// why not. The child is killed when the thread that started it ends (the system's parent-death
// signal follows the thread), so a session lives on the thread that opened it, as the front
// ends' do.
std::string start_child(const std::vector<std::string>& words,
                        const std::vector<std::string>& environment, ChildProcess& child);

// Waits up to `grace_ms` for the child to end by itself, then kills its whole group (what it
// started there too: a runner's children) and reaps it; closes our ends. How it ended:
// "exited with status 3", "killed by signal 9 (Killed)". Harmless on a child that never started.
std::string end_child(ChildProcess& child, int grace_ms);

// Whether the child has ended (it is left to end_child to reap, and to say how).
bool child_ended(const ChildProcess& child);

// Writes all of `bytes` to a pipe, giving up once `deadline_ms` pass without progress; false when
// the child is gone or took nothing in time. A write to a closed pipe never raises SIGPIPE here.
bool write_to_child(int fd, const std::string& bytes, int deadline_ms);

// The path of `program` on PATH (or `program` itself when it names a path), "" when it is no
// executable file.
std::string find_program(const std::string& program);

}  // namespace huesift_bridge
