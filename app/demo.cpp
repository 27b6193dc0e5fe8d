#include "app/demo.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/cancel.h"
#include "app/composite.h"
#include "app/demo_frame.h"
#include "app/errors.h"
#include "app/output_files.h"
#include "app/still_run.h"

namespace huesift_app {

namespace fs = std::filesystem;

void run_demo(const std::string& dir, const std::string& module_path) {
    install_signal_handlers();
    std::error_code ec;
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
    staged.stage_image(matte_out.path, matte_out.role, result.keyed, matte_out.kind);
    staged.commit();
    print_warnings(result);
    std::printf("green-screen frame  %s\n", frame_out.path.c_str());
    std::printf("keyed image         %s\n", keyed_out.path.c_str());
    std::printf("composite           %s\n", composite_out.path.c_str());
    std::printf("matte               %s\n", matte_out.path.c_str());
}

}  // namespace huesift_app
