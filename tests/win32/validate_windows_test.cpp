// The validator on the Windows module: its sessions played under wine by the Windows child
// program beside it, every callback failed at its first call.  The full sweep is make
// validate-win32.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32/win32_paths.h"

namespace {

struct Ran {
    int status = -1;
    std::string out;
};

Ran run(const std::string& command) {
    Ran r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
    r.status = pclose(pipe);
    return r;
}

std::string json_field(const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 4;
    return json.substr(from, json.find_first_of(",\n", from) - from);
}

}  // namespace

TEST(ValidateWindows, TheWindowsModuleUnderWinePassesEachCallbackFailed) {
    const std::string bin = win32_paths::bin_dir();
    ASSERT_TRUE(std::filesystem::exists(bin + "/huesift_validate_child.exe"))
        << "the Windows build is missing in " << bin << ": make win32 builds it";
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("huesift_validate_windows_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string windows = (dir / "windows.json").string();
    const std::string linux_report = (dir / "linux.json").string();
    const Ran w = run(std::string(HUESIFT_PROGRAM) + " validate '" + win32_paths::module_path() +
                      "' --level 2 --jobs 2 --report '" + windows + "'");
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_NE(w.out.find(" 0 failed"), std::string::npos) << w.out;
    // The recorded session is the same on both systems: the same calls of the same callbacks.
    const Ran l = run(std::string(HUESIFT_PROGRAM) + " validate '" + HUESIFT_MODULE_PATH +
                      "' --level 1 --report '" + linux_report + "'");
    EXPECT_EQ(l.status, 0) << l.out;
    std::stringstream a, b;
    a << std::ifstream(windows).rdbuf();
    b << std::ifstream(linux_report).rdbuf();
    EXPECT_EQ(json_field(a.str(), "failed"), "0");
    EXPECT_NE(json_field(a.str(), "positions"), "0");
    EXPECT_EQ(json_field(a.str(), "positions"), json_field(b.str(), "positions"));
    EXPECT_EQ(json_field(a.str(), "callbacks"), json_field(b.str(), "callbacks"));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The misbehaving test module in its Windows form: a crash in the Windows child ends it with
// the exception named (not wine's debugger), a hang is killed with its runner, and either is
// reported for its session while the rest of the level goes on in a new child.
TEST(ValidateWindows, ACrashOrAHangUnderWineIsReportedForItsSession) {
    struct Case {
        const char* fault;
        const char* line;
    };
    const Case cases[] = {
        {"crash", "FAIL crash: the child exited with status 3 (unhandled exception 0xc0000005 at "},
        {"hang", "FAIL hang: no answer in 1 s; failing alloc_handle call 1"},
    };
    const std::string module = win32_paths::bin_dir() + "/Misbehaving.kqx";
    ASSERT_TRUE(std::filesystem::exists(module)) << module << ": make win32 builds it";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const Ran r = run(std::string("HUESIFT_TEST_MISBEHAVE=") + c.fault + " " + HUESIFT_PROGRAM +
                          " validate '" + module + "' --level 2 --jobs 2 --timeout 1");
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("repro: huesift validate " + module + " --only "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("37 sessions, 36 passed"), std::string::npos) << r.out;
    }
}
