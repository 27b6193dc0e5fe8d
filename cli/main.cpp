// huesift: key image files with the Huesift effect module, run by our host as the compositing
// host would run it; show what the module declares; key a generated green-screen demo.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "cancel.h"
#include "cli_args.h"
#include "cli_error.h"
#include "effect_run.h"
#include "image_files.h"
#include "info_command.h"
#include "key_command.h"
#include "progress.h"
#include "serve/serve_command.h"
#include "shot_command.h"
#include "text.h"
#include "validate_command.h"

#ifndef HUESIFT_VERSION
// Stands in when the build defines no version, so --version prints "huesift unknown" and the
// program still compiles.
#define HUESIFT_VERSION "unknown"
#endif

using namespace huesift_cli;

namespace {

// The host's languages, the six the module's property lists are written in. The module's own
// string tables cover en, de, fr and ja; for es and it the host falls back to the module's
// built-in texts (English), as for any language a module has no table for.
const char* const LANGUAGES[] = {"en", "de", "es", "fr", "it", "ja"};
// Used in the error text of parse_language and spelled out again in LANGUAGE_HELP. The array above
// decides what is accepted, so a language added or removed there has to be changed in both texts
// too.
const char* const LANGUAGE_LIST = "en, de, es, fr, it or ja";
const char* const LANGUAGE_HELP =
    "Host language: en, de, es, fr, it or ja (default en); es and it show the module's English "
    "texts, as it has none of its own for them";

const char* const MODULE_HELP =
    "The module (default: Huesift.kqx beside huesift, else the one installed in ../lib/huesift)";

// Turns a --lang value into the host's language number. The comparison is exact: "de" passes, "DE"
// and "de-AT" do not. A code added to LANGUAGES must also be known to language_from_code, whose
// result is dereferenced here.
uint16_t parse_language(const std::string& code) {
    for (const char* known : LANGUAGES)
        if (code == known) return *hostsim::language_from_code(code);
    // Nothing is returned after this call, so bad_argument has to leave by an exception; main
    // turns it into a message and an exit code.
    bad_argument("--lang: '" + code + "' is not a language (" + LANGUAGE_LIST + ")");
}

// Writes one error as one line on stderr, whatever the message holds. Line breaks become spaces
// one for one, so "a\r\nb" comes out with two spaces between a and b, and a caller reading stderr
// by lines gets the whole error in one.
void print_error(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // The message goes in as an argument and not as the format, so a percent sign in a file name
    // such as plate.%04d.png prints as it stands.
    std::fprintf(stderr, "huesift: %s\n", line.c_str());
}

// The options that set one of the effect's parameters. Their help takes the parameter's name,
// accepted range and default from what the host received from the module; without a module
// it says only what the option is for.
struct ParamOption {
    // Also handed to the parsers and stored with the value in KeySettings, besides naming the
    // option to CLI11.
    const char* flag;
    // The key that joins an option to the module's declaration: describe_params compares it with
    // DeclaredParam::index.
    int32_t index;
    const char* value;    // the value's label in the help
    const char* purpose;  // lower case, to follow the parameter's name
    const char* detail;   // added to the purpose in the fallback text, or ""
};
// The position in this table ties three things together: main's param_values and param_options are
// filled in the same order and read back by the same index. An entry can be added or moved here
// without touching those loops, but neither list may be reordered on its own.
const ParamOption PARAM_OPTIONS[] = {
    {"--space", CLI_PARAM_COLOR_SPACE, "lab|yuv|rgb", "the space the ranges are measured in", ""},
    {"--fuzziness", CLI_PARAM_FUZZINESS, "N", "the softness of the range edges", ""},
    {"--min1", CLI_PARAM_MIN1, "N", "lower bound of channel 1", "L, Y or R"},
    {"--max1", CLI_PARAM_MAX1, "N", "upper bound of channel 1", "L, Y or R"},
    {"--min2", CLI_PARAM_MIN2, "N", "lower bound of channel 2", "a, U or G"},
    {"--max2", CLI_PARAM_MAX2, "N", "upper bound of channel 2", "a, U or G"},
    {"--min3", CLI_PARAM_MIN3, "N", "lower bound of channel 3", "b, V or B"},
    {"--max3", CLI_PARAM_MAX3, "N", "upper bound of channel 3", "b, V or B"},
};

// Works on its own copy, so the caller's text keeps its lower case for use after a parameter's
// name.
std::string capitalised(std::string text) {
    // An empty text has no first letter to change. The cast to unsigned char is needed because
    // std::toupper is undefined for negative values, which a plain char can hold for bytes above
    // 127.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// "Lab|YUV|RGB" -> the choices, and the one at `n` (from 1).
std::vector<std::string> split_choices(const std::string& choices) {
    // For "Lab|YUV|RGB" the bars are at 3 and 7, so the pieces start at 0, 4 and 8. An empty text
    // gives one empty item rather than none, which is why param_help tests for empty choices
    // before it calls this.
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        size_t bar = choices.find('|', start);
        // On the last piece bar is npos, and npos - start is still far longer than what remains;
        // substr cuts the length at the end of the text, so the last item needs no case of its
        // own.
        items.push_back(choices.substr(start, bar - start));
        if (bar == std::string::npos) return items;
        start = bar + 1;
    }
}

// Builds the help of one parameter option. With declared null it gives the plain text main starts
// with; with a declaration it leads with the module's own name for the parameter and adds its
// range or choices and its default.
std::string param_help(const ParamOption& option, const DeclaredParam* declared) {
    if (option.index == CLI_PARAM_COLOR_SPACE) {
        // A declaration without choices gets the plain text as well, since there would be nothing
        // to list or to look the default up in.
        if (declared == nullptr || declared->choices.empty())
            return capitalised(option.purpose) + ": lab, yuv or rgb";
        const std::vector<std::string> choices = split_choices(declared->choices);
        // Joins the choices as a sentence would: three give "lab, yuv or rgb", two give "lab or
        // yuv". The first item is tested before the last, so a single choice gets no " or " in
        // front. They are shown in lower case, the way the option's value label writes them.
        std::string list;
        for (size_t i = 0; i < choices.size(); ++i)
            list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + lower(choices[i]);
        // The module counts choices from 1 and the vector from 0: a default of 3 picks index 2,
        // "rgb". A default of 0 becomes -1 and wraps to a huge size_t, so the one comparison below
        // covers values too low and too high, and the help then names no default.
        const size_t chosen = static_cast<size_t>(declared->default_value - 1);
        return declared->name + ": " + option.purpose + ": " + list +
               (chosen < choices.size() ? " (default " + lower(choices[chosen]) + ")" : "");
    }
    // With a detail this reads "Lower bound of channel 1 (L, Y or R)"; the brackets are left out
    // when the detail is an empty string, which is tested by its first character being the
    // terminator.
    if (declared == nullptr)
        return capitalised(option.purpose) +
               (option.detail[0] ? std::string(" (") + option.detail + ")" : "");
    // A parameter accepting 0 to 200 with default 50 ends in ", 0..200 (default 50)". The numbers
    // are the accepted range, so they match what may be typed.
    return declared->name + ": " + option.purpose + ", " + std::to_string(declared->accept_min) +
           ".." + std::to_string(declared->accept_max) + " (default " +
           std::to_string(declared->default_value) + ")";
}

// Puts the module's definitions into the help of the parameter options.
void describe_params(const std::vector<CLI::Option*>& options, const std::string& module_path) {
    // Called when help for key is asked for, not at every start, because reading the declarations
    // needs the module. The options must be in the order of PARAM_OPTIONS and no more than it
    // holds, as both are indexed by i.
    std::vector<DeclaredParam> declared;
    try {
        declared = declared_params(module_path);
    } catch (const CliError&) {
        // Help has to work on a machine where the module is absent or broken, so the failure is
        // swallowed and each option keeps the text it was added with.
        return;  // the plain texts stay
    }
    for (size_t i = 0; i < options.size(); ++i) {
        // Stays null when the module declares nothing under this index; that option then keeps its
        // plain text while the others are still updated.
        const DeclaredParam* found = nullptr;
        for (const DeclaredParam& d : declared)
            if (d.index == PARAM_OPTIONS[i].index) found = &d;
        if (found) options[i]->description(param_help(PARAM_OPTIONS[i], found));
    }
}

// The program's version and the module's, as the host reads it from the module's property
// list. A module that cannot be loaded is named on its line; the program's version stands.
std::string version_text(const std::string& module_path) {
    // A failed load is put into the returned text and not thrown, so --version still prints the
    // program's own version. The loader's message is preferred, and the name of the error code
    // fills in when there is no message.
    std::string text = std::string("huesift ") + HUESIFT_VERSION + "\nmodule  ";
    hostsim::LoadOutcome outcome = hostsim::load_module(module_path);
    if (!outcome.module)
        return text + "cannot be loaded from '" + module_path + "': " +
               (outcome.message.empty() ? hostsim::load_error_name(outcome.error)
                                        : outcome.message);
    // The English entry is asked for whatever --lang says, as --version takes no language. The
    // outcome must stay alive while info is read, since the entry is looked up in the module it
    // holds.
    const hostsim::PluginInfo* info =
        hostsim::find_plugin_info(*outcome.module, hostsim::LANGUAGE_ENGLISH);
    if (info == nullptr) return text + "'" + module_path + "' declares no version";
    return text + info->name + " " + info->version_text + " (" + std::to_string(info->version) +
           "), " + module_path;
}

// One value per flag; the flag may come again for another.
CLI::Option* repeatable(CLI::Option* option) {
    // A vector option in CLI11 would go on taking the words after it, so "--pick 10,20 in.png"
    // could swallow the input name. One value a flag prevents that, and TakeAll keeps the values
    // of all repeats in order. The pairing of picks and drags with parse_order in main relies on
    // this.
    return option->expected(1)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

// Declares the commands with their options bound to local variables, parses, then runs the one
// command given. Most values are kept as text and read after parsing by our own parsers, so that
// their errors carry the flag's name and leave through the handlers at the end. CLI11 holds
// references to these variables, so they must outlive the parse and must not move.
int main(int argc, char** argv) {
    CLI::App app{"huesift: colour-range keying with the Huesift effect module", "huesift"};
    app.require_subcommand(1);
    // The lambda runs when --version is met, so the module is not loaded for any other command
    // line.
    app.set_version_flag(
        "--version", [&] { return version_text(default_module_path()); },
        "Print the program's version and the module's, and exit");

    // info [MODULE] [--lang]
    CLI::App* info = app.add_subcommand("info", "What the module declares, as the host reads it");
    std::string info_module, info_lang = "en";
    info->add_option("MODULE", info_module, MODULE_HELP)->type_name("FILE");
    info->add_option("--lang", info_lang, LANGUAGE_HELP)->type_name("LANG");

    // key INPUT OUTPUT [options]
    CLI::App* key =
        app.add_subcommand("key", "Key an image file, or a shot: a frame sequence or a video");
    KeyFiles files;
    // An array of fixed size, so the reference CLI11 keeps to each string stays valid while the
    // loop below adds the next option. An empty string means the option was not given.
    std::string param_values[std::size(PARAM_OPTIONS)];
    std::string downsample, background = "checker", key_module, key_lang = "en";
    std::vector<std::string> picks, drags, keyframes;
    std::string view = "layer", time;
    bool verbose = false;
    key->add_option("INPUT", files.input,
                    "Image to key: any format OpenImageIO reads, or - for standard input; or a "
                    "frame pattern (plate.####.exr, plate.%04d.png) or a video (.mov, .webm, "
                    ".mp4, .mkv) for a shot")
        ->type_name("FILE")
        ->required();
    key->add_option("OUTPUT", files.output,
                    "Keyed image, its format by the extension; - for standard output; a frame "
                    "pattern or a video (.mov, .webm) for a shot")
        ->type_name("FILE")
        ->required();
    // Pointers into options that the app owns; they let describe_params replace the help later and
    // are good for as long as app lives.
    std::vector<CLI::Option*> param_options;
    // Passing nullptr gives the plain help without loading the module; describe_params fills in
    // the rest if help is asked for.
    for (size_t i = 0; i < std::size(PARAM_OPTIONS); ++i)
        param_options.push_back(key->add_option(PARAM_OPTIONS[i].flag, param_values[i],
                                                param_help(PARAM_OPTIONS[i], nullptr))
                                    ->type_name(PARAM_OPTIONS[i].value));
    key->add_option("--downsample", downsample, "Downsample the layer: ratios like 1/2 or 0.5")
        ->type_name("X[,Y]");
    key->add_option("--matte", files.matte, "Also write the new alpha as a grey image")
        ->type_name("FILE");
    CLI::Option* composite = key->add_option("--composite", files.composite,
                                             "Also write the keyed image over a background")
                                 ->type_name("FILE");
    // The requirement concerns what is typed: --background without --composite is refused at
    // parsing, while the preset "checker" does not count as given.
    key->add_option("--background", background, "Background of --composite (default checker)")
        ->type_name("checker|RRGGBB")
        ->needs(composite);
    key->add_option("--report", files.report, "Write a JSON report of the run")->type_name("FILE");
    key->add_option("--output-format", files.output_format,
                    "Format of images whose names choose none (-, /dev/stdout, a FIFO, no "
                    "extension): png, tif, exr or any other OpenImageIO writes")
        ->type_name("FORMAT");
    key->add_option("--input-format", files.input_format,
                    "Format of INPUT; needed for - (standard input) or a FIFO, read as a stream")
        ->type_name("FORMAT");
    key->add_option("--module", key_module, MODULE_HELP)->type_name("FILE");
    key->add_option("--lang", key_lang, LANGUAGE_HELP)->type_name("LANG");
    // The pointer is kept because the loop over parse_order recognises a pick by comparing it; the
    // same goes for drag_option.
    CLI::Option* pick_option = repeatable(
        key->add_option("--pick", picks,
                        "Eyedropper pick at a layer pixel, tool key (default), add or subtract; "
                        "repeatable, one pick a flag")
            ->type_name("[TOOL@]X,Y"));
    CLI::Option* drag_option =
        repeatable(key->add_option("--drag", drags,
                                   "Drag over the panel's preview through these preview pixels; "
                                   "repeatable, one drag a flag")
                       ->type_name("TOOL@X,Y[:X,Y...]"));
    key->add_option("--view", view, "Where picks click (default layer)")->type_name("layer|comp");
    key->add_option("--time", time, "Current time (default 0)")->type_name("SECONDS");
    repeatable(key->add_option("--keyframe", keyframes,
                               "Animate a parameter (fuzziness, color_space, min1 .. max3): it "
                               "holds VALUE at time T; repeatable, one keyframe a flag")
                   ->type_name("NAME@T=VALUE"));
    key->add_option("--panel", files.panel, "Write the panel's control area as last drawn")
        ->type_name("FILE");
    key->add_flag("--verbose", verbose, "Say on stderr what the run does as each stage starts");
    // A shot: a frame pattern or a video as INPUT or OUTPUT.
    ShotOptions shot;
    std::string frames, chunk, fps, jobs, key_colour, compression, worker, status_fd, parent;
    bool premultiply = false, straight = false;
    const char* const SHOTS = "Shots";
    // Kept to tell "--frames with an empty value" from "no --frames", which the string alone
    // cannot show.
    CLI::Option* frames_option =
        key->add_option("--frames", frames,
                        "Frames to key: 1-100, 1-100x2 (every second), 1,5,10-20, -10--1 (default: "
                        "the sequence's frames on disk, or every frame of a video)")
            ->type_name("LIST")
            ->group(SHOTS);
    key->add_option("--chunk", chunk, "The K-th of N equal shares of the frames, or slurm")
        ->type_name("K/N|slurm")
        ->group(SHOTS);
    key->add_option("--fps", fps,
                    "Frame rate: frame N is keyed at N / fps seconds (default: the video's, "
                    "else 24)")
        ->type_name("RATE")
        ->group(SHOTS);
    key->add_option("-j,--jobs", jobs,
                    "Frames keyed at once, each by a worker of its own "
                    "(default: one a core)")
        ->type_name("N")
        ->group(SHOTS);
    key->add_flag("--quiet", shot.quiet, "No progress line and no summary unless a frame fails")
        ->group(SHOTS);
    key->add_flag("--no-clobber", shot.no_clobber,
                  "Skip frames whose output exists, so that a stopped run resumes")
        ->group(SHOTS);
    key->add_option("--settings", shot.settings_file,
                    "Read every parameter, with its keyframes, from a settings file")
        ->type_name("FILE")
        ->group(SHOTS);
    key->add_option("--save-settings", shot.save_settings,
                    "Write the values the run ends with (after picks and drags) to a settings "
                    "file")
        ->type_name("FILE")
        ->group(SHOTS);
    CLI::Option* key_colour_option =
        key->add_option("--key-colour", key_colour,
                        "Key this screen colour: the key eyedropper, sampling it")
            ->type_name("RRGGBB")
            ->group(SHOTS);
    key->add_option("--compression", compression,
                    "PNG zlib level 0..9 (default " + std::to_string(SHOT_PNG_COMPRESSION_DEFAULT) +
                        "; 6 or 9 for smaller files)")
        ->type_name("LEVEL")
        ->group(SHOTS);
    key->add_option("--depth", shot.depth, "Output samples (default: the input's)")
        ->type_name("8|16|half|float")
        ->group(SHOTS);
    // Two separate flags rather than one value, so giving both can be noticed and refused after
    // parsing; they are folded into shot.alpha there.
    key->add_flag("--premultiply", premultiply, "Store premultiplied alpha")->group(SHOTS);
    key->add_flag("--straight", straight, "Store straight alpha")->group(SHOTS);
    key->add_option("--codec", shot.codec,
                    "Video codec: prores4444 (.mov default), png, qtrle, vp9 (.webm default)")
        ->type_name("CODEC")
        ->group(SHOTS);
    // A worker of a run spread over processes (started by the program itself).
    key->add_option("--worker", worker)->group("");
    // The empty group keeps an option out of CLI11's help while it still parses.
    key->add_option("--status-fd", status_fd)->group("");
    key->add_option("--parent", parent)->group("");

    // demo [--out DIR]
    CLI::App* demo = app.add_subcommand("demo", "Key a generated green-screen frame");
    std::string demo_dir = "out", demo_module;
    demo->add_option("--out", demo_dir, "Folder for the images (default out)")->type_name("DIR");
    demo->add_option("--module", demo_module, MODULE_HELP)->type_name("FILE");

    // serve INPUT [--host] [--port] [--lang] [--module] [--save-settings]
    CLI::App* serve = app.add_subcommand("serve", "Key an image by hand in a web browser");
    huesift_serve::ServeCommand serve_command;
    std::string serve_module, serve_lang = "en", serve_fps;
    serve
        ->add_option("INPUT", serve_command.input,
                     "The image to key, a numbered sequence (plate.####.png) or a video")
        ->required()
        ->type_name("FILE");
    serve
        ->add_option("--host", serve_command.host,
                     "Address to listen on (default 127.0.0.1: this machine only)")
        ->type_name("ADDRESS");
    // A check given to CLI11 fails during parsing, so a bad port is reported by the ParseError
    // handler and not by the later one. Both ends are allowed: 0 asks for any free port.
    serve->add_option("--port", serve_command.port, "Port to listen on (default 8640; 0: any free)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535));
    serve
        ->add_option("--fps", serve_fps,
                     "Frame rate: frame N is shown at N / fps seconds, as key --fps keys it "
                     "(default: the video's, else 24)")
        ->type_name("RATE");
    serve->add_option("--lang", serve_lang, LANGUAGE_HELP)->type_name("LANG");
    serve->add_option("--module", serve_module, MODULE_HELP)->type_name("FILE");
    serve
        ->add_option("--save-settings", serve_command.settings_path,
                     "Where the page's Save settings writes (default INPUT's name with "
                     ".settings.json, in the current folder)")
        ->type_name("FILE");

    // validate [MODULE] [--level 1-5] [--report FILE]
    CLI::App* check = app.add_subcommand(
        "validate", "Play a session of the module with every host callback failed in turn");
    // These options are bound straight to the fields, whose initial values are what applies when a
    // flag is absent. The defaults quoted in the help texts are written by hand and must follow
    // those fields.
    validate::Options validate_options;
    std::string validate_report;
    std::vector<std::string> validate_seeds;
    check->add_option("MODULE", validate_options.module_path, MODULE_HELP)->type_name("FILE");
    check
        ->add_option("--level", validate_options.level,
                     "1 one session, 2 each callback failed once, 3 every call failed once, 4 "
                     "every call failed once and from there on with every failure kind, 5 "
                     "and pairs of fail points (default 2)")
        ->type_name("1-5");
    check->add_option("--report", validate_report, "Write the report as JSON")->type_name("FILE");
    check->add_option("--jobs", validate_options.jobs, "Child processes at once (default 4)")
        ->type_name("N")
        ->check(CLI::Range(1, 64));
    check
        ->add_option("--timeout", validate_options.timeout_seconds,
                     "Seconds a session may take before it counts as a hang (default 20)")
        ->type_name("S")
        ->check(CLI::Range(1, 3600));
    check->add_flag("--strict", validate_options.strict,
                    "Sessions abort at the module's first misbehaviour, with the stack");
    check
        ->add_option("--only", validate_options.only,
                     "Play one session alone: POSITION:KIND:once|onward[,...] or clean (the "
                     "repro of a failed check)")
        ->type_name("PLAN");
    check
        ->add_option("--seeds", validate_seeds,
                     "Replay the session fuzzer's seeds in this folder (or this file) against "
                     "the module too, in children; again for more")
        ->type_name("DIR");
    check
        ->add_option("--child", validate_options.child,
                     "Play the sessions in this program (huesift_validate_child), a Windows one "
                     "under wine; a Windows module's is the one beside it")
        ->type_name("FILE");

    // A first word that is neither an option nor a command would otherwise be reported only as
    // a missing command.
    if (argc < 2) {
        // Tested before argv[1] is read, and answered with the list of commands instead of the
        // parser's own wording.
        print_error("a command is needed: info, key, serve, demo or validate (see huesift --help)");
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string first = argv[1];
    // A leading dash is left to the parser, which handles --help, --version and unknown options.
    // An empty first word reads as a null character here, so it is reported as not a command. A
    // new command has to be added to this list as well as to the app, or it is turned away before
    // parsing.
    if (first[0] != '-' && first != "info" && first != "key" && first != "serve" &&
        first != "demo" && first != "validate") {
        print_error("'" + first + "' is not a command (info, key, serve, demo or validate)");
        return EXIT_BAD_ARGUMENTS;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so its handler has to come first. Loading the
        // module is worth it for key alone, whose help shows the declared ranges; a module named
        // with --module takes the place of the default one.
        if (key->parsed())
            describe_params(param_options, key_module.empty() ? default_module_path() : key_module);
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // --version also arrives as a ParseError, with exit code 0, and app.exit prints its text.
        // Real errors skip app.exit so that they get our one-line form and our exit code in place
        // of CLI11's.
        if (e.get_exit_code() == 0) return app.exit(e);
        print_error(e.what());
        return EXIT_BAD_ARGUMENTS;
    }

    try {
        // A worker follows its parent, and keeps quiet about a cancel, before any signal can
        // reach a handler of ours.
        int worker_status_fd = -1;
        if (!worker.empty()) {
            // Without --status-fd the descriptor is -1, meaning none, and without --parent the
            // number is 0. The descriptor is needed here, long before the other shot options are
            // read, and is carried to shot.status_fd further down.
            worker_status_fd = parse_int("--status-fd", status_fd.empty() ? "-1" : status_fd);
            follow_parent(worker_status_fd, parse_int("--parent", parent.empty() ? "0" : parent));
        }
        install_signal_handlers();
        if (info->parsed()) {
            // Read before the module is loaded, so a mistyped language is reported without waiting
            // for the load or being hidden by its failure.
            uint16_t language = parse_language(info_lang);
            std::string text =
                info_text(info_module.empty() ? default_module_path() : info_module, language);
            // Written by length, so the text goes out unchanged whatever characters the module's
            // strings contain.
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
        if (serve->parsed()) {
            serve_command.module_path = serve_module.empty() ? default_module_path() : serve_module;
            serve_command.language = parse_language(serve_lang);
            // Without --fps the field keeps its initial value, which leaves the choice of rate to
            // the serve command.
            if (!serve_fps.empty()) serve_command.fps = parse_fps("--fps", serve_fps);
            huesift_serve::run_serve(serve_command);
            return 0;
        }
        if (check->parsed()) {
            if (validate_options.module_path.empty()) {
                validate_options.module_path = default_module_path();
            }
            // The one command besides a shot whose result is itself the exit code; the others
            // return 0 once they come back without an exception.
            return run_validate(validate_options, validate_report, validate_seeds);
        }
        if (demo->parsed()) {
            run_demo(demo_dir, demo_module.empty() ? default_module_path() : demo_module);
            return 0;
        }

        // Exactly one command is required and the other four have returned by now, so what follows
        // is key. All values are read before any image is keyed, so a bad one stops the run at the
        // start.
        KeySettings settings;
        settings.module_path = key_module.empty() ? default_module_path() : key_module;
        settings.language = parse_language(key_lang);
        // Values are pushed in the order of the table, not of the command line: "--max1 80 --min1
        // 40" stores min1 first. Options left out add nothing, so the module's own values stand
        // for them. The colour space goes through parse_space because it is given as a word.
        for (size_t i = 0; i < std::size(PARAM_OPTIONS); ++i) {
            const ParamOption& o = PARAM_OPTIONS[i];
            if (param_values[i].empty()) continue;
            const int32_t value = o.index == CLI_PARAM_COLOR_SPACE
                                      ? parse_space(o.flag, param_values[i])
                                      : parse_int(o.flag, param_values[i]);
            settings.settings.push_back({o.index, value, o.flag});
        }
        if (!downsample.empty())
            parse_downsample("--downsample", downsample, settings.downsample_x,
                             settings.downsample_y);
        // Runs on the preset too, so "checker" must remain a value that parse_background accepts.
        files.background = parse_background("--background", background);
        // The match is exact and in lower case. It is made here and not by CLI11, so the message
        // has the same form as for the other options.
        if (view != "layer" && view != "comp")
            bad_argument("--view: '" + view + "' is not a view (layer or comp)");
        settings.comp_view = view == "comp";
        // Counting the option and not testing the string means an empty --frames reaches the
        // parser as a value. An empty --chunk, --fps or -j below is taken as not given.
        if (frames_option->count() > 0) shot.frames = parse_frame_list("--frames", frames);
        if (!chunk.empty()) shot.chunk = parse_chunk("--chunk", chunk);
        if (!fps.empty()) shot.fps = parse_fps("--fps", fps);
        if (!jobs.empty()) {
            shot.jobs = parse_int("-j", jobs);
            // Both ends are allowed. The test sits inside the block, so the initial value of
            // shot.jobs, which stands for the default, is never held to this range.
            if (shot.jobs < 1 || shot.jobs > 256)
                bad_argument("-j " + jobs + ": workers are 1 to 256");
        }
        // Given empty is given: a colour is needed.
        if (key_colour_option->count() > 0)
            shot.key_colour = parse_colour("--key-colour", key_colour);
        if (!compression.empty()) {
            shot.compression = parse_int("--compression", compression);
            if (shot.compression < 0 || shot.compression > 9)
                bad_argument("--compression " + compression + ": levels are 0 to 9");
        }
        if (premultiply && straight)
            bad_argument("--premultiply and --straight exclude each other");
        // One number for three cases: 1 premultiplied, -1 straight, 0 when neither flag was given.
        // The check above has to come first, since with both flags set this line would quietly
        // choose premultiplied.
        shot.alpha = premultiply ? 1 : straight ? -1 : 0;
        if (!worker.empty()) {
            // --worker has the K/N form of --chunk, so the parser is shared. K counts from 1 and
            // worker_index from 0: "2/4" becomes index 1 of 4.
            const Chunk share = parse_chunk("--worker", worker);
            shot.worker_index = share.index - 1;
            shot.worker_count = share.count;
            shot.status_fd = worker_status_fd;
        }
        // The decision takes the shot's options as well as the file names, so it has to come after
        // shot has been filled in above.
        const bool is_a_shot = is_shot(files.input, files.output, shot);
        // For a still, the time and keyframes are parsed here. For a shot they are handed on as
        // typed, further down, so a mistake in them is not reported at this point.
        if (!is_a_shot) {
            if (!time.empty()) settings.seconds = parse_seconds("--time", time);
            for (const std::string& k : keyframes)
                settings.keyframes.push_back(parse_keyframe("--keyframe", k));
        }
        if (!files.input_format.empty()) check_reader_format("--input-format", files.input_format);
        if (!files.output_format.empty())
            check_writer_format("--output-format", files.output_format);
        set_verbose(verbose);
        // Picks and drags run in the order they were given, across both options.
        size_t next_pick = 0, next_drag = 0;
        // parse_order has one entry for each time a flag was given, while picks and drags each
        // hold their own values in order. "--pick A --drag B --pick C" walks pick, drag, pick and
        // takes picks[0], drags[0], picks[1], giving A, B, C. This works because a flag takes
        // exactly one value; with more, the counters would fall out of step.
        for (CLI::Option* opt : key->parse_order()) {
            Action action;
            if (opt == pick_option && next_pick < picks.size()) {
                action.kind = Action::PICK;
                action.pick = parse_pick("--pick", picks[next_pick++]);
            } else if (opt == drag_option && next_drag < drags.size()) {
                action.kind = Action::DRAG;
                action.drag = parse_drag("--drag", drags[next_drag++]);
            } else {
                // Every other option on the command line also appears in parse_order and adds no
                // action.
                continue;
            }
            settings.actions.push_back(action);
        }
        if (is_a_shot) {
            // Refuses options that apply to a single image instead of ignoring them. The first one
            // given, in the order of this list, is the one named in the message.
            for (const auto& [given, flag] : {std::pair{files.matte, "--matte"},
                                              {files.composite, "--composite"},
                                              {files.panel, "--panel"},
                                              {files.input_format, "--input-format"},
                                              {files.output_format, "--output-format"}})
                if (!given.empty()) bad_argument(std::string(flag) + " is for a single image");
            // Tested after is_shot, because a stream is fine for a still and is refused only once
            // the other name or an option has made the run a shot.
            if (files.input == "-" || files.output == "-")
                bad_argument("a shot is read from and written to files, not - (a stream)");
            shot.input = files.input;
            shot.output = files.output;
            shot.report = files.report;
            shot.keyframes = keyframes;
            shot.time = time;
            // A copy of the whole command line, program name included, so the shot has the
            // arguments exactly as they were typed.
            shot.argv.assign(argv, argv + argc);
            settings.show_progress = false;
            // Returns the shot's own result as the exit code, where a still gives 0 or throws.
            return run_shot(shot, settings);
        }
        run_key(files, settings);
        return 0;
    } catch (const CliError& e) {
        print_error(e.what());
        // The error brings its own exit code, so bad values and failed runs can be told apart by
        // the caller.
        return e.exit_code;
    } catch (const std::exception& e) {
        // Anything that is not a CliError was not foreseen as a user's error, such as a failed
        // allocation; the prefix says so, and the exit code is that of a failed run.
        print_error(std::string("internal error: ") + e.what());
        return EXIT_RUN_FAILED;
    }
}
