// The child processes a test's process started, found in /proc: for the tests that kill a
// module's child or check that none is left running.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The pids this process's children live in: those still alive that run `program`.
inline std::vector<pid_t> children_running(const std::string& program) {
    namespace fs = std::filesystem;
    auto read_text = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<pid_t> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid() || state == 'Z') continue;
        if (read_text(e.path() / "cmdline").find(program) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace test_support
