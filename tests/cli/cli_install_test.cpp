// The installed program: cmake --install stages the tree under a DESTDIR, and the program
// there, started directly or through a symbolic link, loads the installed module, drawing
// library and image library (not the build tree's) and keys an image; its man page holds its
// help, its bash completion offers what its help lists, and it reads its example settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_support.h"
#include "support/case_names.h"

namespace cli_test {
namespace {
namespace fs = std::filesystem;
using cli_test::operator<<;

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
                  "usr/local/lib/huesift/libhuesift_images.so",
                  "usr/local/share/bash-completion/completions/huesift",
                  "usr/local/share/doc/huesift/example.settings.json",
                  "usr/local/share/man/man1/huesift.1"}));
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

// The man page is the program's help: every line each command prints for --help is there, as
// roff text (its backslashes escaped, a leading '.' kept from being a request).
TEST_F(Installed, ManPageHoldsEveryCommandsHelp) {
    std::string page = read_file((prefix_ / "share/man/man1/huesift.1").string());
    for (size_t at = 0; (at = page.find("\\&", at)) != std::string::npos;) page.erase(at, 2);
    for (size_t at = 0; (at = page.find("\\e", at)) != std::string::npos;)
        page.replace(at, 2, "\\");
    const std::string program = (prefix_ / "bin/huesift").string();
    for (const char* command : {"info", "key", "demo", "serve", "validate"}) {
        const RunResult help = run_program(program, {command, "--help"});
        ASSERT_EQ(help.exit_code, 0) << help.err;
        EXPECT_TRUE(contains(page, ".SS \"huesift " + std::string(command) + "\"")) << command;
        for (const std::string& line : lines_of(help.out))
            EXPECT_TRUE(contains(page, line)) << command << ": " << line;
    }
    for (const char* section : {".SH \"EXIT STATUS\"", ".SH FILES", ".SH NAME"})
        EXPECT_TRUE(contains(page, section)) << section;
}

// What the completion offers for a command line, the cursor on its last word: the installed
// script run by bash against the installed program, in a folder holding one settings file.
struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> offered;  // sorted
};

class InstalledCompletion : public Installed,
                            public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(InstalledCompletion, OffersWhatTheHelpLists) {
    const CompletionCase& c = GetParam();
    fs::create_directory(dir_.path("work"));
    write_file(dir_.path("work/shot.json"), "{}");
    std::string words;
    for (const std::string& w : c.words) words += " '" + w + "'";
    const std::string script = "cd '" + dir_.path("work") + "' && PATH='" +
                               (prefix_ / "bin").string() + "':$PATH && source '" +
                               (prefix_ / "share/bash-completion/completions/huesift").string() +
                               "' && COMP_WORDS=(" + words +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _huesift "
                               "&& printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    const RunResult r = run_program("/bin/bash", {"-c", script});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), c.offered) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Words, InstalledCompletion,
    ::testing::Values(
        CompletionCase{"command", {"huesift", "k"}, {"key"}},
        CompletionCase{"option", {"huesift", "key", "--start"}, {"--start-frame"}},
        CompletionCase{"short_and_long", {"huesift", "key", "-n"}, {"-n"}},
        CompletionCase{"choices", {"huesift", "key", "--space", ""}, {"lab", "rgb", "yuv"}},
        CompletionCase{"choice_begun", {"huesift", "key", "--depth", "h"}, {"half"}},
        CompletionCase{
            "placeholders_left_out", {"huesift", "key", "--background", ""}, {"checker"}},
        CompletionCase{"a_file", {"huesift", "key", "--settings", "sh"}, {"shot.json"}},
        CompletionCase{"a_number", {"huesift", "key", "-j", ""}, {}},
        CompletionCase{"another_command", {"huesift", "serve", "--l"}, {"--lang"}}),
    test_support::CaseName());

// The example settings file is one the program reads, in the form it writes: a run that reads
// it and changes nothing saves it back as it was (but for the module's version, the running
// one's).
TEST_F(Installed, ProgramReadsItsExampleSettings) {
    const std::string example = (prefix_ / "share/doc/huesift/example.settings.json").string();
    const uint8_t pixels[2 * 3] = {40, 180, 60, 200, 20, 30};
    write_image(dir_.path("in.png"), 2, 1, 3, OIIO::TypeDesc::UINT8, pixels);
    const RunResult key =
        run_program((prefix_ / "bin/huesift").string(),
                    {"key", dir_.path("in.png"), dir_.path("out.png"), "--settings", example,
                     "--save-settings", dir_.path("saved.json"), "--quiet"});
    ASSERT_EQ(key.exit_code, 0) << key.err;
    const auto without_module_version = [](std::string text) {
        const size_t module = text.find("\"module\"");
        const size_t version = text.find("\"version\": \"", module);
        return text.erase(version, text.find('\n', version) - version);
    };
    EXPECT_EQ(without_module_version(read_file(dir_.path("saved.json"))),
              without_module_version(read_file(example)));
}

}  // namespace
}  // namespace cli_test
