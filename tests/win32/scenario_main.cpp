// huesift_scenarios MODULE RESULTS: runs the scenario set against MODULE with our host and
// writes the results file.  Built for Linux and for Windows from the same sources.
#include <cstdio>
#include <fstream>

#include "win32/scenarios.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: huesift_scenarios MODULE RESULTS\n");
        return 2;
    }
    scenarios::Results results;
    std::string error;
    if (!scenarios::run_all(argv[1], results, error)) {
        std::fprintf(stderr, "huesift_scenarios: %s\n", error.c_str());
        return 1;
    }
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << scenarios::to_text(results);
        if (!out) {
            std::fprintf(stderr, "huesift_scenarios: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::remove(argv[2]);
        if (std::rename(temporary.c_str(), argv[2]) != 0) {
            std::fprintf(stderr, "huesift_scenarios: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
