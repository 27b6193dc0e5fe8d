/*
 * Runs a key from input file to output files, for one still or for a built-in demo frame, and lays
 * a keyed image over a background. Both runs take the same path: claim the output paths, get a
 * frame, pass it to key_image, stage each result in a StagedOutputs, commit them together, then
 * print the warnings. The order matters, since a problem with a path or format should surface
 * before the keying is paid for. An exception thrown before the commit leaves it unreached.
 */
#include "app/key_files.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/cancel.h"
#include "app/demo_frame.h"
#include "app/depth_policy.h"
#include "app/errors.h"
#include "app/frame_source.h"
#include "app/output_files.h"
#include "app/progress.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;

// Checkerboard squares of the composite, and their two greys.
constexpr int32_t CHECKER_SIZE = 16;
constexpr uint8_t CHECKER_LIGHT = 204;
constexpr uint8_t CHECKER_DARK = 136;

// Goes to stderr, so stdout keeps only the demo's list of files. Both callers print after the
// commit, so a run that fails earlier shows no warnings from here.
void print_warnings(const KeyResult& result) {
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "huesift: warning: %s\n", warning.c_str());
    for (const std::string& fault : result.contract_faults)
        std::fprintf(stderr, "huesift: warning: the host found a fault of the module: %s\n",
                     fault.c_str());
}

}  // namespace

// Takes every step-th pixel of every step-th row, without averaging, and rounds the size up so
// that a partial last block still gives a pixel. A width of 5 at step 2 gives (5 + 1) / 2 = 3
// pixels, from x = 0, 2 and 4, so the last sample stays inside the source.
hostsim::RgbaImage composite_over(const hostsim::RgbaImage& keyed, const Background& background,
                                  int32_t step) {
    // The size below divides by step, so zero must not get through.
    if (step < 1) step = 1;
    const int32_t width = (keyed.width + step - 1) / step,
                  height = (keyed.height + step - 1) / step;
    hostsim::RgbaImage out = hostsim::make_rgba_image(width, height);
    for (int32_t oy = 0; oy < height; ++oy) {
        const int32_t y = oy * step;
        const uint8_t* row = keyed.pixels.data() + size_t(y) * keyed.width * 4;
        uint8_t* d = out.pixels.data() + size_t(oy) * width * 4;
        for (int32_t ox = 0; ox < width; ++ox, d += 4) {
            const int32_t x = ox * step;
            const uint8_t* s = row + size_t(x) * 4;
            uint8_t under[3] = {background.red, background.green, background.blue};
            if (background.checker) {
                // The squares are counted in source coordinates, so they stay fixed to the picture
                // when it is reduced: at step 4 a square is 4 output pixels wide.
                uint8_t grey =
                    ((x / CHECKER_SIZE + y / CHECKER_SIZE) % 2) ? CHECKER_DARK : CHECKER_LIGHT;
                under[0] = under[1] = under[2] = grey;
            }
            // Alpha comes first in a pixel. The colour is not yet multiplied by it, so the blend
            // below does that, and the result is written opaque.
            const unsigned a = s[0];
            d[0] = 255;
            // Adding 127 rounds to the nearest value. White at alpha 128 over 204 gives 32640 +
            // 25908 = 58548, and (58548 + 127) / 255 = 230, where plain division would give 229.
            // The sum stays within 255 * 255 + 127, so the result fits a byte.
            for (int k = 0; k < 3; ++k)
                d[1 + k] = static_cast<uint8_t>((s[1 + k] * a + under[k] * (255 - a) + 127) / 255);
        }
    }
    return out;
}

// The settings come by value because want_panel is set on them here; the caller's copy is
// unchanged.
void run_key(const KeyFiles& files, KeySettings settings) {
    install_signal_handlers();
    enum Source { KEYED, COMPOSITE, PANEL };
    struct ImageOutput {
        std::string path;
        const char* role;
        OutputKind kind;
        Source source;
        std::string format;
    };
    // OUTPUT is always made; the others only when their path is not empty. The formats stay blank
    // until output_format fills them in below, before anything is staged.
    std::vector<ImageOutput> images = {{files.output, "OUTPUT", OutputKind::ARGB, KEYED, ""}};
    if (!files.matte.empty())
        images.push_back({files.matte, "--matte", OutputKind::GREY, KEYED, ""});
    if (!files.composite.empty())
        images.push_back({files.composite, "--composite", OutputKind::RGB, COMPOSITE, ""});
    if (!files.panel.empty())
        images.push_back({files.panel, "--panel", OutputKind::RGB, PANEL, ""});
    std::vector<std::pair<std::string, std::string>> outputs;
    for (const ImageOutput& o : images) outputs.push_back({o.role, o.path});
    if (!files.report.empty()) outputs.push_back({"--report", files.report});
    std::vector<RunFile> run_files = {{.role = "INPUT", .path = files.input}};
    for (const auto& [role, path] : outputs)
        run_files.push_back({.role = role, .path = path, .written = true});
    check_distinct_files(run_files);

    // Everything that can be known about the outputs is checked before the work.
    for (ImageOutput& o : images)
        o.format = output_format(o.path, o.role, o.kind, files.output_format);
    // Every path, the report's included, is prepared before the input is read.
    StagedOutputs staged;
    for (const auto& [role, path] : outputs) staged.prepare(path, role);

    verbose_note("reading INPUT " + in_quotes(files.input));
    // An input deeper than 8 bits is keyed in its 8-bit form, as the host renders, and its
    // colour kept at its own precision in OUTPUT.
    const bool deep = files.input_format.empty() && holds_deep_samples(files.input);
    FrameSource source = still_source(files.input, files.input_format);
    SourceFrame in = read_source_frame(source, 0, "INPUT");
    // Naming an input format also makes `deep` false, so such an input takes the 8-bit path
    // whatever its depth.
    if (!deep) in.picture = {};  // the layer is all an 8-bit input's outputs take
    // A reference into `in`, which must therefore outlive the keying.
    const hostsim::RgbaImage& input = in.layer;
    verbose_note("keying " + std::to_string(input.width) + " x " + std::to_string(input.height));
    settings.want_panel = !files.panel.empty();
    KeyResult result = key_image(input, settings);

    // Only OUTPUT of a deep input takes its colour from the original picture. The matte, composite
    // and panel come from the 8-bit result even then.
    for (const ImageOutput& o : images) {
        if (o.source == KEYED && o.kind == OutputKind::ARGB && deep)
            staged.put(o.path, o.role,
                       encode_keyed_still(in.picture, result.keyed.pixels, o.format, o.path));
        else if (o.source == COMPOSITE)
            staged.stage_image(o.path, o.role, composite_over(result.keyed, files.background),
                               o.kind, o.format);
        else
            staged.stage_image(o.path, o.role, o.source == PANEL ? result.panel : result.keyed,
                               o.kind, o.format);
    }
    if (!files.report.empty()) {
        std::vector<std::pair<std::string, std::string>> named = {{"input", files.input},
                                                                  {"output", files.output}};
        if (!files.matte.empty()) named.push_back({"matte", files.matte});
        if (!files.composite.empty()) named.push_back({"composite", files.composite});
        if (!files.panel.empty()) named.push_back({"panel", files.panel});
        staged.stage_text(files.report, "--report", report_json(result, named));
    }
    // The report is staged like the images, so it is committed with them.
    staged.commit();
    print_warnings(result);
}

void run_demo(const std::string& dir, const std::string& module_path) {
    install_signal_handlers();
    std::error_code ec;
    // A folder that already exists is no error here. is_directory runs only if this succeeded and
    // sets ec anew, so the message gives the system's reason when there is one.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec))
        throw AppError("cannot make the output folder '" + dir +
                       "': " + (ec ? errno_text(ec.value()) : std::string("it is not a folder")));
    const fs::path base(dir);
    struct DemoOutput {
        std::string path;
        const char* role;
        OutputKind kind;
    };
    const DemoOutput frame_out{(base / "greenscreen.png").string(), "the demo frame",
                               OutputKind::RGB};
    const DemoOutput keyed_out{(base / "keyed.png").string(), "the keyed image", OutputKind::ARGB};
    const DemoOutput composite_out{(base / "composite.png").string(), "the composite",
                                   OutputKind::RGB};
    const DemoOutput matte_out{(base / "matte.png").string(), "the matte", OutputKind::GREY};
    StagedOutputs staged;
    for (const DemoOutput* o : {&frame_out, &keyed_out, &composite_out, &matte_out})
        staged.prepare(o->path, o->role);

    // Lab, the effect's own default space. The lit screen spans L 114..179, a 63..85 and
    // b 153..171, while skin, hair, shirt and collar all have a of 138 or more: the a range
    // (up to 88, with a border of 40 that ends at 128) separates them, and the wide border
    // lets the strands, which are partly screen, keep part of their alpha. Found by trying.
    KeySettings settings;
    settings.module_path = module_path;
    // The limits of the other two channels leave a margin around the lit screen: L 105..190 is 9
    // below and 11 above its 114..179, and b 145..185 is 8 below and 14 above its 153..171.
    settings.settings = {{CLI_PARAM_COLOR_SPACE, CLI_SPACE_LAB, "color_space"},
                         {CLI_PARAM_FUZZINESS, 40, "fuzziness"},
                         {CLI_PARAM_MIN1, 105, "min1"},
                         {CLI_PARAM_MAX1, 190, "max1"},
                         {CLI_PARAM_MIN2, 0, "min2"},
                         {CLI_PARAM_MAX2, 88, "max2"},
                         {CLI_PARAM_MIN3, 145, "min3"},
                         {CLI_PARAM_MAX3, 185, "max3"}};
    hostsim::RgbaImage frame = make_demo_frame();
    KeyResult result = key_image(frame, settings);

    staged.stage_image(frame_out.path, frame_out.role, frame, frame_out.kind);
    staged.stage_image(keyed_out.path, keyed_out.role, result.keyed, keyed_out.kind);
    staged.stage_image(composite_out.path, composite_out.role,
                       composite_over(result.keyed, Background{}), composite_out.kind);
    // The matte is staged from the same keyed image as the ARGB output; the GREY kind selects its
    // alpha.
    staged.stage_image(matte_out.path, matte_out.role, result.keyed, matte_out.kind);
    staged.commit();
    print_warnings(result);
    // Printed after the commit returns, so the paths are not listed if it throws.
    std::printf("green-screen frame  %s\n", frame_out.path.c_str());
    std::printf("keyed image         %s\n", keyed_out.path.c_str());
    std::printf("composite           %s\n", composite_out.path.c_str());
    std::printf("matte               %s\n", matte_out.path.c_str());
}

}  // namespace huesift_app
