// A whole session with the built module, ended the two ways a host ends one: the module
// unloaded before the program exits, or a host and a module held in static objects and torn
// down only at exit.  Either way the program exits cleanly and says nothing; in a sanitizer
// build, that also means nothing was used after it was gone and nothing leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixtures.h"

namespace {

class ExitOrder : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitOrder, TheProgramEndsCleanlyAndSilently) {
    const std::filesystem::path errors = fixtures::temp_dir("exit_order") / "stderr.txt";
    const std::string command = std::string("'") + HUESIFT_EXIT_ORDER + "' '" +
                                HUESIFT_MODULE_PATH + "' " + GetParam() + " 2>'" + errors.string() +
                                "'";
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
    std::filesystem::remove_all(errors.parent_path());
}

INSTANTIATE_TEST_SUITE_P(ModuleUnloaded, ExitOrder, ::testing::Values("first", "last"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
