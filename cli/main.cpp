// huesift: key image files with the Huesift effect module, run by our host as the compositing
// host would run it; show what the module declares; key a generated green-screen demo.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_error.h"
#include "effect_run.h"
#include "info_command.h"
#include "key_command.h"

using namespace huesift_cli;

namespace {

uint16_t parse_language(const std::string& code) {
    if (code == "en" || code == "de" || code == "fr" || code == "ja")
        return *hostsim::language_from_code(code);
    bad_argument("--lang: '" + code + "' is not a language (en, de, fr or ja)");
}

void print_error(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "huesift: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"huesift: colour-range keying with the Huesift effect module", "huesift"};
    app.require_subcommand(1);

    // info [MODULE] [--lang]
    CLI::App* info = app.add_subcommand("info", "What the module declares, as the host reads it");
    std::string info_module, info_lang = "en";
    info->add_option("MODULE", info_module, "The module (default: Huesift.kqx beside huesift)");
    info->add_option("--lang", info_lang, "Host language: en, de, fr or ja");

    // key INPUT OUTPUT [options]
    CLI::App* key = app.add_subcommand("key", "Key an image file");
    KeyFiles files;
    std::string space, fuzziness, downsample, background = "checker", key_module, key_lang = "en";
    std::string range[6];
    std::vector<std::string> picks, drags, keyframes;
    std::string view = "layer", time;
    key->add_option("INPUT", files.input, "Image to key (any format OpenImageIO reads)")
        ->required();
    key->add_option("OUTPUT", files.output, "Keyed image; its format by the extension")->required();
    key->add_option("--space", space, "Colour space: lab, yuv or rgb (default lab)");
    key->add_option("--fuzziness", fuzziness, "Softness of the range edges, 0..200 (default 20)");
    const char* range_names[6] = {"--min1", "--max1", "--min2", "--max2", "--min3", "--max3"};
    const char* range_help[6] = {"Min of channel 1 (L, Y or R), 0..255 (default 127)",
                                 "Max of channel 1 (L, Y or R), 0..255 (default 127)",
                                 "Min of channel 2 (a, U or G), 0..255 (default 127)",
                                 "Max of channel 2 (a, U or G), 0..255 (default 127)",
                                 "Min of channel 3 (b, V or B), 0..255 (default 127)",
                                 "Max of channel 3 (b, V or B), 0..255 (default 127)"};
    for (int i = 0; i < 6; ++i) key->add_option(range_names[i], range[i], range_help[i]);
    key->add_option("--downsample", downsample, "Downsample X[,Y], ratios like 1/2 or 0.5");
    key->add_option("--matte", files.matte, "Also write the new alpha as a grey image");
    CLI::Option* composite = key->add_option("--composite", files.composite,
                                             "Also write the keyed image over a background");
    key->add_option("--background", background, "Background of --composite: checker or RRGGBB")
        ->needs(composite);
    key->add_option("--report", files.report, "Write a JSON report of the run");
    key->add_option("--module", key_module, "The module (default: Huesift.kqx beside huesift)");
    key->add_option("--lang", key_lang, "Host language: en, de, fr or ja");
    CLI::Option* pick_option =
        key->add_option("--pick", picks, "Eyedropper pick [TOOL@]X,Y at a layer pixel (repeatable)")
            ->allow_extra_args(false);
    CLI::Option* drag_option =
        key->add_option("--drag", drags,
                        "Drag TOOL@X,Y[:X,Y...] over the panel's preview (repeatable)")
            ->allow_extra_args(false);
    key->add_option("--view", view, "Where picks click: layer or comp (default layer)");
    key->add_option("--time", time, "Current time in seconds (default 0)");
    key->add_option("--keyframe", keyframes, "Animate a parameter: NAME@T=VALUE (repeatable)")
        ->allow_extra_args(false);
    key->add_option("--panel", files.panel, "Write the panel's control area as last drawn");

    // demo [--out DIR]
    CLI::App* demo = app.add_subcommand("demo", "Key a generated green-screen frame");
    std::string demo_dir = "out", demo_module;
    demo->add_option("--out", demo_dir, "Folder for the images (default out)");
    demo->add_option("--module", demo_module, "The module (default: Huesift.kqx beside huesift)");

    // A first word that is neither an option nor a command would otherwise be reported only as
    // a missing command.
    if (argc < 2) {
        print_error("a command is needed: info, key or demo (see huesift --help)");
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string first = argv[1];
    if (first[0] != '-' && first != "info" && first != "key" && first != "demo") {
        print_error("'" + first + "' is not a command (info, key or demo)");
        return EXIT_BAD_ARGUMENTS;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        print_error(e.what());
        return EXIT_BAD_ARGUMENTS;
    }

    try {
        if (info->parsed()) {
            uint16_t language = parse_language(info_lang);
            std::string text =
                info_text(info_module.empty() ? default_module_path() : info_module, language);
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
        if (demo->parsed()) {
            run_demo(demo_dir, demo_module.empty() ? default_module_path() : demo_module);
            return 0;
        }

        KeySettings settings;
        settings.module_path = key_module.empty() ? default_module_path() : key_module;
        settings.language = parse_language(key_lang);
        if (!space.empty())
            settings.settings.push_back({3, parse_space("--space", space), "--space"});
        if (!fuzziness.empty())
            settings.settings.push_back({2, parse_int("--fuzziness", fuzziness), "--fuzziness"});
        for (int i = 0; i < 6; ++i)
            if (!range[i].empty())
                settings.settings.push_back(
                    {4 + i, parse_int(range_names[i], range[i]), range_names[i]});
        if (!downsample.empty())
            parse_downsample("--downsample", downsample, settings.downsample_x,
                             settings.downsample_y);
        files.background = parse_background("--background", background);
        if (view != "layer" && view != "comp")
            bad_argument("--view: '" + view + "' is not a view (layer or comp)");
        settings.comp_view = view == "comp";
        if (!time.empty()) settings.seconds = parse_seconds("--time", time);
        for (const std::string& k : keyframes)
            settings.keyframes.push_back(parse_keyframe("--keyframe", k));
        // Picks and drags run in the order they were given, across both options.
        size_t next_pick = 0, next_drag = 0;
        for (CLI::Option* opt : key->parse_order()) {
            Action action;
            if (opt == pick_option && next_pick < picks.size()) {
                action.kind = Action::PICK;
                action.pick = parse_pick("--pick", picks[next_pick++]);
            } else if (opt == drag_option && next_drag < drags.size()) {
                action.kind = Action::DRAG;
                action.drag = parse_drag("--drag", drags[next_drag++]);
            } else {
                continue;
            }
            settings.actions.push_back(action);
        }
        run_key(files, settings);
        return 0;
    } catch (const CliError& e) {
        print_error(e.what());
        return e.exit_code;
    } catch (const std::exception& e) {
        print_error(std::string("internal error: ") + e.what());
        return EXIT_RUN_FAILED;
    }
}
