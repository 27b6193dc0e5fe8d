// The installed program: cmake --install stages the tree under a DESTDIR, and the program
// there, started directly or through a symbolic link, loads the installed module, drawing
// library and image library (not the build tree's) and keys an image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_support.h"

namespace cli_test {
namespace {
namespace fs = std::filesystem;

// The files below a folder, as sorted relative paths.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The path after "NAME => " in the dynamic loader's list of what a program loads.
std::string loaded_path(const std::string& listing, const std::string& name) {
    for (const std::string& line : lines_of(listing)) {
        const size_t at = line.find(name + " => ");
        if (at == std::string::npos) continue;
        const size_t start = at + name.size() + 4;
        return line.substr(start, line.find(' ', start) - start);
    }
    return "";
}

class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        RunResult install = run_program(HUESIFT_CMAKE_COMMAND,
                                        {"--install", HUESIFT_BUILD_DIR, "--prefix", "/usr/local"},
                                        {"DESTDIR=" + stage_});
        ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    }

    TempDir dir_;
    const std::string stage_ = dir_.path("stage");
    const fs::path prefix_ = fs::path(stage_) / "usr/local";
    const fs::path module_dir_ = prefix_ / "lib/huesift";
};

TEST_F(Installed, ProgramInBinModuleResourcesAndDrawingLibraryInLibHuesift) {
    EXPECT_EQ(files_under(stage_),
              (std::vector<std::string>{
                  "usr/local/bin/huesift", "usr/local/lib/huesift/Huesift.kqr",
                  "usr/local/lib/huesift/Huesift.kqx", "usr/local/lib/huesift/libhostdraw.so",
                  "usr/local/lib/huesift/libhuesift_images.so"}));
}

TEST_F(Installed, ProgramLoadsTheInstalledDrawingLibraryAndModule) {
    const std::string program = (prefix_ / "bin/huesift").string();
    RunResult libs = run_program(program, {}, {"LD_TRACE_LOADED_OBJECTS=1"});
    ASSERT_EQ(libs.exit_code, 0) << libs.err;
    const std::string hostdraw = loaded_path(libs.out, "libhostdraw.so");
    ASSERT_FALSE(hostdraw.empty()) << libs.out;
    EXPECT_EQ(fs::canonical(hostdraw), fs::canonical(module_dir_ / "libhostdraw.so"));

    // Started through a link elsewhere, the program still finds the module beside its own file.
    fs::create_directory(dir_.path("links"));
    fs::create_symlink(program, dir_.path("links/huesift"));
    for (const std::string& start : {program, dir_.path("links/huesift")}) {
        SCOPED_TRACE(start);
        RunResult info = run_program(start, {"info"});
        ASSERT_EQ(info.exit_code, 0) << info.err;
        const std::string module_line = lines_of(info.out).at(0);
        ASSERT_THAT(module_line, ::testing::StartsWith("module "));
        const std::string module = module_line.substr(module_line.find_first_not_of(' ', 6));
        EXPECT_EQ(fs::canonical(module), fs::canonical(module_dir_ / "Huesift.kqx"));
    }
}

TEST_F(Installed, ProgramKeysAnImage) {
    // A green pixel inside the ranges and a red one outside them, both opaque.
    const uint8_t pixels[2 * 4] = {20, 200, 30, 255, 200, 20, 30, 255};
    write_image(dir_.path("in.png"), 2, 1, 4, OIIO::TypeDesc::UINT8, pixels,
                {{"oiio:UnassociatedAlpha", 1}});
    RunResult key = run_program((prefix_ / "bin/huesift").string(),
                                {"key", dir_.path("in.png"), dir_.path("out.png"), "--space", "rgb",
                                 "--fuzziness", "0", "--min1", "0", "--max1", "100", "--min2",
                                 "150", "--max2", "255", "--min3", "0", "--max3", "100"});
    ASSERT_EQ(key.exit_code, 0) << key.err;
    ReadImage out = read_image(dir_.path("out.png"));
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.byte(0, 0, 3), 0) << "the green pixel is keyed out";
    EXPECT_EQ(out.byte(1, 0, 3), 255) << "the red pixel keeps its alpha";
    EXPECT_EQ(out.byte(0, 0, 1), 200) << "the colour is kept";

    // A TIFF goes through the image library, the installed one.
    RunResult tiff =
        run_program((prefix_ / "bin/huesift").string(),
                    {"key", dir_.path("out.png"), dir_.path("out.tif")}, {"LD_DEBUG=files"});
    ASSERT_EQ(tiff.exit_code, 0) << tiff.err;
    // OpenImageIO is "needed by" the image library, named by the path it was loaded from.
    std::string images;
    for (const std::string& line : lines_of(tiff.err)) {
        const size_t by = line.find("needed by ");
        if (!contains(line, "file=libOpenImageIO.so") || by == std::string::npos) continue;
        images = line.substr(by + 10, line.find(" [", by) - by - 10);
        break;
    }
    ASSERT_FALSE(images.empty()) << tiff.err;
    EXPECT_EQ(fs::canonical(images), fs::canonical(module_dir_ / "libhuesift_images.so"));
    EXPECT_EQ(read_image(dir_.path("out.tif")).channels, 4);
}

}  // namespace
}  // namespace cli_test
