// Loading modules on Windows: LoadLibraryEx and the Windows resource calls behind the same
// hostsim API as the Linux loader, with each failure named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "hostsim/hostsim.h"

namespace {

using hostsim::LoadError;

// Deletes what an earlier run left under the same name, so the test starts with an empty
// directory. The name keeps the directories of different tests apart.
std::filesystem::path temp_dir(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("huesift_win32_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty vector, which then shows up as a difference in the comparison.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

TEST(ModuleLoadingWindowsOnly, NamesEachFailure) {
    const auto dir = temp_dir("failures");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // load_module opens the file.
    std::ofstream(dir / "text.kqx") << "not a module at all";
    std::filesystem::create_directories(dir / "folder.kqx");
    // A real DLL without resources: our drawing library under a module's name.
    std::filesystem::copy_file(std::filesystem::path(HUESIFT_BIN_DIR) / "hostdraw.dll",
                               dir / "bare.kqx");
    const struct {
        std::string path;
        LoadError error;
    } cases[] = {
        {(dir / "missing.kqx").string(), LoadError::missing_file},
        {"", LoadError::missing_file},
        {(dir / "folder.kqx").string(), LoadError::not_a_module},
        {(dir / "text.kqx").string(), LoadError::not_a_module},
        {(dir / "bare.kqx").string(), LoadError::no_resources},
    };
    for (const auto& c : cases) {
        const hostsim::LoadOutcome outcome = hostsim::load_module(c.path);
        EXPECT_EQ(outcome.module, nullptr) << c.path;
        EXPECT_EQ(outcome.error, c.error) << c.path << ": " << outcome.message;
        // The empty path needs its own text: searching for an empty string succeeds in any
        // message, so the check would prove nothing.
        EXPECT_NE(outcome.message.find(c.path.empty() ? "not found" : c.path), std::string::npos)
            << "the message does not name the file: " << outcome.message;
    }
}

TEST(ModuleLoadingWindowsOnly, ResourcesComeFromTheWindowsResourcesAsGenerated) {
    const hostsim::LoadOutcome outcome = hostsim::load_module(HUESIFT_MODULE_PATH);
    ASSERT_NE(outcome.module, nullptr) << outcome.message;
    const hostsim::Module& m = *outcome.module;
    EXPECT_EQ(m.resource_origin, "Windows resources");
    ASSERT_NE(m.entry, nullptr);
    EXPECT_EQ(m.entry_point_name, "main");
    EXPECT_EQ(m.plugin_infos.size(), 6u);

    // Every resource the generator wrote, with its bytes, and nothing else.
    std::map<std::string, std::vector<uint8_t>> expected;
    // A manifest that cannot be opened makes the loop end at once, and the count after it then
    // fails with 0 instead of 16.
    std::ifstream manifest(std::filesystem::path(HUESIFT_RAW_RESOURCE_DIR) / "manifest.txt");
    std::string kind, file;
    int id = 0, language = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // Four fields separated by white space, so a file name cannot contain a space. Type, id
        // and language form the key, as in "PICT/128/1033".
        ASSERT_TRUE(fields >> kind >> id >> language >> file) << line;
        expected[kind + "/" + std::to_string(id) + "/" + std::to_string(language)] =
            read_file(std::filesystem::path(HUESIFT_RAW_RESOURCE_DIR) / file);
    }
    // Checked before the comparison, so that two empty or equally incomplete maps cannot pass as
    // equal. A repeated key in the manifest would also lower this count.
    ASSERT_EQ(expected.size(), 16u);
    std::map<std::string, std::vector<uint8_t>> loaded;
    for (const hostsim::Resource& r : m.resources) {
        const char code[5] = {static_cast<char>(r.type >> 24), static_cast<char>(r.type >> 16),
                              static_cast<char>(r.type >> 8), static_cast<char>(r.type), 0};
        loaded[std::string(code) + "/" + std::to_string(r.id) + "/" + std::to_string(r.language)] =
            r.data;
    }
    // Comparing whole maps catches a missing resource, an extra one and changed bytes alike.
    EXPECT_EQ(loaded, expected);
}

}  // namespace
