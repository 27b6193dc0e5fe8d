// A fuzz target without libFuzzer: runs the target once on every file of the folders named on
// the command line (its crashers and its seed corpus), in name order, so that the tests replay
// every input that ever broke something; a file named on the command line is run as it is
// (huesift validate --seeds hands them over in batches).  A failing input aborts the program;
// the line before names it.  Files whose names start with '.' are skipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path folder = argv[i];
        std::error_code error;
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_regular_file(folder, error)) {
            inputs.push_back(folder);
        } else if (std::filesystem::is_directory(folder, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            std::fprintf(stderr, "%s: no folder or file %s\n", argv[0], folder.c_str());
            return 2;
        }
        std::sort(inputs.begin(), inputs.end());
        for (const std::filesystem::path& path : inputs) {
            std::ifstream file(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
            if (!file.good() && !file.eof()) {
                std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
                return 2;
            }
            std::fprintf(stderr, "replaying %s\n", path.c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu input(s) replayed, none failed\n", replayed);
    return 0;
}
