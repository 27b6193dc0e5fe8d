// The Linux module under our host natively and the Windows module under our host in wine run
// the same scenario set; every result must be identical: output images, the panel as it lands
// on screen (through the real GDI on Windows), and the parameter values after each pick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "win32/scenarios.h"
#include "win32/win32_paths.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A result, or "" when there is none (without adding the key).
std::string value_of(const scenarios::Results& results, const std::string& key) {
    const auto found = results.find(key);
    return found == results.end() ? "" : found->second;
}

// Runs one side; "" on success, else why it did not run.
std::string run_side(const std::string& command, const std::filesystem::path& results,
                     scenarios::Results& out) {
    std::filesystem::remove(results);
    const std::filesystem::path log = results.string() + ".log";
    const int status = std::system((command + " >" + quoted(log.string()) + " 2>&1").c_str());
    if (status != 0) {
        return command + " failed (status " + std::to_string(status) + "): " + read_text(log);
    }
    if (!scenarios::from_text(read_text(results), out) || out.empty()) {
        return command + " wrote no readable results to " + results.string();
    }
    return "";
}

// Where two values first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "first difference at character " + std::to_string(i) + " of " +
           std::to_string(a.size()) + " / " + std::to_string(b.size()) + ": '" + a.substr(i, 24) +
           "' on Linux, '" + b.substr(i, 24) + "' on Windows";
}

class SameResults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // ctest runs each test in a process of its own, several at once: a folder each.
        dir_ = std::filesystem::temp_directory_path() /
               ("huesift_same_results_" + std::to_string(getpid()));
        const std::filesystem::path& dir = dir_;
        std::filesystem::create_directories(dir);
        error_ = run_side(quoted(HUESIFT_SCENARIOS) + " " + quoted(HUESIFT_MODULE_PATH) + " " +
                              quoted((dir / "linux.txt").string()),
                          dir / "linux.txt", linux_);
        if (!error_.empty()) return;

        const std::string bin = win32_paths::bin_dir();
        const std::filesystem::path wine = std::filesystem::path(bin).parent_path() / "wine-run.sh";
        if (!std::filesystem::exists(bin + "/huesift_scenarios.exe") ||
            !std::filesystem::exists(win32_paths::module_path()) ||
            !std::filesystem::exists(wine)) {
            error_ = "the Windows build is missing in " + bin + ": make win32 builds it";
            return;
        }
        if (std::system("command -v wine >/dev/null 2>&1") != 0) {
            error_ = "wine is not installed: scripts/install-deps.sh --win32 installs it";
            return;
        }
        error_ = run_side(quoted(wine.string()) + " " + quoted(bin + "/huesift_scenarios.exe") +
                              " " + quoted("Z:" + win32_paths::module_path()) + " " +
                              quoted("Z:" + (dir / "windows.txt").string()),
                          dir / "windows.txt", windows_);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void SetUp() override { ASSERT_EQ(error_, ""); }

    // Compares every result whose key contains `part` ("" for all); returns how many.
    static int compare(const std::string& part) {
        int compared = 0;
        for (const auto& [key, value] : linux_) {
            if (key.find(part) == std::string::npos) continue;
            const auto other = windows_.find(key);
            if (other == windows_.end()) {
                ADD_FAILURE() << key << " is missing from the Windows results";
                continue;
            }
            EXPECT_TRUE(value == other->second)
                << key << ": " << first_difference(value, other->second);
            ++compared;
        }
        return compared;
    }

    static inline std::filesystem::path dir_;
    static inline std::string error_;
    static inline scenarios::Results linux_;
    static inline scenarios::Results windows_;
};

TEST_F(SameResults, BothSidesRanTheWholeScenarioSetCleanly) {
    EXPECT_EQ(linux_.size(), windows_.size());
    for (const auto& [key, value] : windows_) {
        EXPECT_TRUE(linux_.count(key)) << key << " is missing from the Linux results";
    }
    // The comparison means something only when the scenarios did what they say.
    EXPECT_EQ(value_of(linux_, "contract_faults"), "");
    for (const char* space : {"lab", "yuv", "rgb"}) {
        EXPECT_EQ(
            value_of(linux_, std::string("render.") + space + ".outcome").rfind("result=0 ", 0), 0u)
            << space;
    }
    for (const char* key : {"pick.1.0.writes", "pick.2.1.writes", "pick.3.2.writes"}) {
        EXPECT_NE(value_of(linux_, key), "") << key << ": the pick wrote nothing back";
    }
    for (const char* space : {"1", "2", "3"}) {
        const std::string before =
            value_of(linux_, std::string("drag.") + space + ".before.params");
        EXPECT_NE(before, "");
        EXPECT_NE(value_of(linux_, std::string("drag.") + space + ".0.params"), before)
            << "the key tool's drag changed no range in space " << space;
    }
}

TEST_F(SameResults, OutputImagesAreIdenticalInEveryColourSpace) {
    EXPECT_GE(compare(".image"), 30);
}

TEST_F(SameResults, ThePanelLandsOnScreenIdentically) {
    EXPECT_GE(compare(".screen"), 20);
}

TEST_F(SameResults, ParameterValuesAfterDragsAndPicksAreIdentical) {
    EXPECT_GE(compare(".params"), 18);
    EXPECT_GE(compare(".writes"), 9);
}

TEST_F(SameResults, EveryOtherResultIsIdentical) {
    EXPECT_GT(compare(""), 0);
}

}  // namespace
