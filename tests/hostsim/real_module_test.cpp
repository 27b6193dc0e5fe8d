// Loading the built module itself: its resources from its own section, or from the resource
// file beside a copy that has no section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fixtures.h"

using namespace hostsim;

namespace {

// Loads the built module and checks its entry point, its property lists and where its resources
// came from. A second pass strips the resource section from a copy, confirms that loading then
// fails, puts the resource file beside it and loads again. The resource data from both routes is
// compared item by item, so section and file must carry the same content.
const std::filesystem::path MODULE = HUESIFT_MODULE_PATH;

// A copy of the module without its resource section, in a directory of its own.
std::filesystem::path stripped_copy(const std::string& name) {
    std::filesystem::path dir = fixtures::temp_dir(name);
    std::filesystem::path path = dir / "Huesift.kqx";
    // Single quotes keep a space in either path from splitting the command. The second path
    // receives the result, so the built module itself stays untouched.
    std::string command =
        "objcopy --remove-section .kqrsrc '" + MODULE.string() + "' '" + path.string() + "'";
    // An empty path signals failure, and the caller must check for it before loading.
    if (std::system(command.c_str()) != 0) return {};
    return path;
}

}  // namespace

TEST(RealModule, LoadsFromItsOwnSectionWithAPropertyListPerLanguage) {
    LoadOutcome outcome = load_module(MODULE.string());
    ASSERT_NE(outcome.module, nullptr) << outcome.message;
    const Module& m = *outcome.module;
#if defined(_WIN32)
    EXPECT_EQ(m.resource_origin, "Windows resources");
#else
    EXPECT_EQ(m.resource_origin, "section .kqrsrc");
#endif
    EXPECT_EQ(m.entry_point_name, "main");
    std::vector<uint16_t> languages;
    for (const PluginInfo& p : m.plugin_infos) {
        languages.push_back(p.language);
        EXPECT_EQ(p.entry_point, "main");
        EXPECT_EQ(p.match_name, "PLIX Huesift");
        EXPECT_EQ(p.version, 951809);
        EXPECT_EQ(p.version_text, "1.13");
        EXPECT_EQ(p.global_flags, GLOBAL_OUT_FLAGS);
        EXPECT_FALSE(p.name.empty());
    }
    // Sorting makes the check independent of the order in the module. The expected list is
    // therefore in ascending numeric order, German before English, and a missing or doubled
    // language also fails.
    std::sort(languages.begin(), languages.end());
    EXPECT_EQ(languages,
              (std::vector<uint16_t>{LANGUAGE_GERMAN, LANGUAGE_ENGLISH, LANGUAGE_SPANISH,
                                     LANGUAGE_FRENCH, LANGUAGE_ITALIAN, LANGUAGE_JAPANESE}));
    // The list above proves that a German property list exists, so this is its own category text
    // and not the English fallback.
    EXPECT_EQ(find_plugin_info(m, LANGUAGE_GERMAN)->category, "Keying");
}

TEST(RealModuleLinuxOnly, WithoutItsSectionItsResourcesComeFromTheFileBeside) {
    std::filesystem::path bare = stripped_copy("bare_module");
    ASSERT_FALSE(bare.empty()) << "objcopy failed";
    // This load has to come before the resource file is copied in, since it shows that the
    // stripped copy has no other source of resources.
    LoadOutcome missing = load_module(bare.string());
    EXPECT_EQ(missing.error, LoadError::no_resources) << missing.message;

    std::filesystem::path beside = MODULE.parent_path() / "Huesift.kqr";
    ASSERT_TRUE(std::filesystem::exists(beside));
    std::filesystem::copy_file(beside, bare.parent_path() / "Huesift.kqr");
    LoadOutcome found = load_module(bare.string());
    ASSERT_NE(found.module, nullptr) << found.message;
    EXPECT_EQ(found.module->resource_origin, (bare.parent_path() / "Huesift.kqr").string());
    EXPECT_EQ(found.module->plugin_infos.size(), 6u);

    // The same resources either way.
    LoadOutcome original = load_module(MODULE.string());
    ASSERT_NE(original.module, nullptr);
    // Equal counts are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(found.module->resources.size(), original.module->resources.size());
    for (size_t i = 0; i < found.module->resources.size(); ++i) {
        EXPECT_EQ(found.module->resources[i].data, original.module->resources[i].data) << i;
    }
}
