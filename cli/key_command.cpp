#include "key_command.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli_error.h"
#include "demo_frame.h"
#include "image_files.h"
#include "progress.h"

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;

// Checkerboard squares of the composite, and their two greys.
constexpr int32_t CHECKER_SIZE = 16;
constexpr uint8_t CHECKER_LIGHT = 204;
constexpr uint8_t CHECKER_DARK = 136;

void print_warnings(const KeyResult& result) {
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "huesift: warning: %s\n", warning.c_str());
    for (const std::string& fault : result.contract_faults)
        std::fprintf(stderr, "huesift: warning: the host found a fault of the module: %s\n",
                     fault.c_str());
}

}  // namespace

hostsim::RgbaImage composite_over(const hostsim::RgbaImage& keyed, const Background& background) {
    hostsim::RgbaImage out = hostsim::make_rgba_image(keyed.width, keyed.height);
    for (int32_t y = 0; y < keyed.height; ++y)
        for (int32_t x = 0; x < keyed.width; ++x) {
            const uint8_t* s = keyed.pixels.data() + (size_t(y) * keyed.width + x) * 4;
            uint8_t* d = hostsim::pixel8(out, x, y);
            uint8_t under[3] = {background.red, background.green, background.blue};
            if (background.checker) {
                uint8_t grey =
                    ((x / CHECKER_SIZE + y / CHECKER_SIZE) % 2) ? CHECKER_DARK : CHECKER_LIGHT;
                under[0] = under[1] = under[2] = grey;
            }
            const unsigned a = s[0];
            d[0] = 255;
            for (int k = 0; k < 3; ++k)
                d[1 + k] = static_cast<uint8_t>((s[1 + k] * a + under[k] * (255 - a) + 127) / 255);
        }
    return out;
}

void run_key(const KeyFiles& files, KeySettings settings) {
    std::vector<std::pair<std::string, std::string>> outputs = {{"OUTPUT", files.output}};
    if (!files.matte.empty()) outputs.push_back({"--matte", files.matte});
    if (!files.composite.empty()) outputs.push_back({"--composite", files.composite});
    if (!files.panel.empty()) outputs.push_back({"--panel", files.panel});
    if (!files.report.empty()) outputs.push_back({"--report", files.report});
    check_distinct_paths(files.input, outputs);
    check_output_format(files.output, "OUTPUT", OutputKind::ARGB);
    if (!files.matte.empty()) check_output_format(files.matte, "--matte", OutputKind::GREY);
    if (!files.composite.empty())
        check_output_format(files.composite, "--composite", OutputKind::RGB);
    if (!files.panel.empty()) check_output_format(files.panel, "--panel", OutputKind::RGB);

    install_interrupt_handler();
    hostsim::RgbaImage input = read_image_file(files.input, "INPUT");
    settings.want_panel = !files.panel.empty();
    KeyResult result = key_image(input, settings);

    StagedOutputs staged;
    staged.stage_image(files.output, "OUTPUT", result.keyed, OutputKind::ARGB);
    if (!files.matte.empty())
        staged.stage_image(files.matte, "--matte", result.keyed, OutputKind::GREY);
    if (!files.composite.empty())
        staged.stage_image(files.composite, "--composite",
                           composite_over(result.keyed, files.background), OutputKind::RGB);
    if (!files.panel.empty())
        staged.stage_image(files.panel, "--panel", result.panel, OutputKind::RGB);
    if (!files.report.empty()) {
        std::vector<std::pair<std::string, std::string>> named = {{"input", files.input},
                                                                  {"output", files.output}};
        if (!files.matte.empty()) named.push_back({"matte", files.matte});
        if (!files.composite.empty()) named.push_back({"composite", files.composite});
        if (!files.panel.empty()) named.push_back({"panel", files.panel});
        staged.stage_text(files.report, "--report", report_json(result, named));
    }
    if (interrupted()) throw CliError("cancelled: nothing was written", EXIT_CANCELLED);
    staged.commit();
    print_warnings(result);
}

void run_demo(const std::string& dir, const std::string& module_path) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw CliError("cannot make the output folder '" + dir +
                       "': " + (ec ? ec.message() : std::string("it is not a folder")));
    install_interrupt_handler();

    // Lab, the effect's own default space. The lit screen spans L 114..179, a 63..85 and
    // b 153..171, while skin, hair, shirt and collar all have a of 138 or more: the a range
    // (up to 88, with a border of 40 that ends at 128) separates them, and the wide border
    // lets the strands, which are partly screen, keep part of their alpha. Found by trying.
    KeySettings settings;
    settings.module_path = module_path;
    settings.settings = {{3, 1, "color_space"}, {2, 40, "fuzziness"}, {4, 105, "min1"},
                         {5, 190, "max1"},      {6, 0, "min2"},       {7, 88, "max2"},
                         {8, 145, "min3"},      {9, 185, "max3"}};
    hostsim::RgbaImage frame = make_demo_frame();
    KeyResult result = key_image(frame, settings);

    const fs::path base(dir);
    const std::string frame_path = (base / "greenscreen.png").string();
    const std::string keyed_path = (base / "keyed.png").string();
    const std::string composite_path = (base / "composite.png").string();
    const std::string matte_path = (base / "matte.png").string();
    StagedOutputs staged;
    staged.stage_image(frame_path, "the demo frame", frame, OutputKind::RGB);
    staged.stage_image(keyed_path, "the keyed image", result.keyed, OutputKind::ARGB);
    staged.stage_image(composite_path, "the composite", composite_over(result.keyed, Background{}),
                       OutputKind::RGB);
    staged.stage_image(matte_path, "the matte", result.keyed, OutputKind::GREY);
    if (interrupted()) throw CliError("cancelled: nothing was written", EXIT_CANCELLED);
    staged.commit();
    print_warnings(result);
    std::printf("green-screen frame  %s\n", frame_path.c_str());
    std::printf("keyed image         %s\n", keyed_path.c_str());
    std::printf("composite           %s\n", composite_path.c_str());
    std::printf("matte               %s\n", matte_path.c_str());
}

}  // namespace huesift_cli
