/*
 * Declares the options of the key subcommand, turns their text into typed settings, and hands
 * these to the run of a single image or of a shot. The options are bound to fields of one
 * KeyCommand, which must therefore stay in place until parsing is over. Most values are kept as
 * strings in which empty means not given, and run_key_command parses them before any keying
 * starts. Registration also stores the subcommand and some option pointers, which later steps use
 * to count options and to recover their order.
 */
#include "cli/key_command.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "app/cancel.h"
#include "app/colour.h"
#include "app/core_budget.h"
#include "app/depth_policy.h"
#include "app/errors.h"
#include "app/progress.h"
#include "app/text.h"
#include "app/values.h"

namespace huesift_cli {

using namespace huesift_app;

namespace {

// The options that set one of the effect's parameters. Their help takes the parameter's name,
// accepted range and default from what the host received from the module; without a module
// it says only what the option is for.
struct ParamOption {
    const char* flag;
    int32_t index;
    const char* value;    // the value's label in the help
    const char* purpose;  // lower case, to follow the parameter's name
    const char* detail;   // added to the purpose in the fallback text, or ""
};
// The row number ties this table to KeyCommand: param_values[i] and param_options[i] belong to row
// i. Code that walks one must walk the others in the same order, while the index field is what
// identifies the parameter to the module.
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

// Changes the first byte alone. The cast to unsigned char is needed because toupper is undefined
// for negative values other than EOF.
std::string capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// "Lab|YUV|RGB" -> the choices, and the one at `n` (from 1).
std::vector<std::string> split_choices(const std::string& choices) {
    // For "Lab|YUV|RGB" the bars are at 3 and 7, so the pieces start at 0, 4 and 8. An empty text
    // gives one empty item, so the result always has at least one.
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        size_t bar = choices.find('|', start);
        // With no bar left, bar is npos and the length is far too large; substr cuts it to the end
        // of the text, which yields the last choice.
        items.push_back(choices.substr(start, bar - start));
        if (bar == std::string::npos) return items;
        start = bar + 1;
    }
}

// Builds the help of one parameter option. A null `declared` selects the plain text, which is how
// the options are first registered; describe_params calls again with what the module declares.
std::string param_help(const ParamOption& option, const DeclaredParam* declared) {
    if (option.index == CLI_PARAM_COLOR_SPACE) {
        // A declaration without choices is treated like no declaration, since there would be
        // nothing to list.
        if (declared == nullptr || declared->choices.empty())
            return capitalised(option.purpose) + ": lab, yuv or rgb";
        const std::vector<std::string> choices = split_choices(declared->choices);
        std::string list;
        // Three choices Lab, YUV and RGB are joined as "lab, yuv or rgb": the last one gets " or
        // ", those between get a comma.
        for (size_t i = 0; i < choices.size(); ++i)
            list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + lower(choices[i]);
        // Choices are numbered from 1, so a default of 2 is item 1 here. A default of 0 wraps to a
        // very large size_t, fails the range test below, and the help then names no default.
        const size_t chosen = static_cast<size_t>(declared->default_value - 1);
        return declared->name + ": " + option.purpose + ": " + list +
               (chosen < choices.size() ? " (default " + lower(choices[chosen]) + ")" : "");
    }
    // The detail names the channel in the three spaces, as in "Lower bound of channel 1 (L, Y or
    // R)". An empty detail leaves out the brackets too.
    if (declared == nullptr)
        return capitalised(option.purpose) +
               (option.detail[0] ? std::string(" (") + option.detail + ")" : "");
    // With a declared range of 0 to 100 and a default of 5, the text ends in ", 0..100 (default
    // 5)".
    return declared->name + ": " + option.purpose + ", " + std::to_string(declared->accept_min) +
           ".." + std::to_string(declared->accept_max) + " (default " +
           std::to_string(declared->default_value) + ")";
}

// --module, else the module beside the program; --lang.
void read_module(const KeyCommand& key, KeySettings& settings) {
    settings.module_path = key.module.empty() ? default_module_path() : key.module;
    settings.language = parse_language("--lang", key.lang);
}

// The finishing stages after the module, each off unless given.
void read_finish_values(const KeyCommand& key, FinishOptions& finish) {
    namespace hf = huesift_finish;
    // Both kinds of shape go into one list, told apart by their role. Garbage shapes come first
    // whatever the order on the command line, and each kind keeps its own order.
    for (const std::string& text : key.garbage)
        finish.shapes.push_back(parse_shape("--garbage", hf::ShapeRole::garbage, text));
    for (const std::string& text : key.holdout)
        finish.shapes.push_back(parse_shape("--holdout", hf::ShapeRole::holdout, text));
    // An absent option becomes nullopt rather than 0, so a stage that is off stays distinct from
    // one given the value 0. The flag is passed along for the parser together with the accepted
    // range.
    const auto number = [](const std::string& flag, const std::string& text, double low,
                           double high) -> std::optional<double> {
        if (text.empty()) return std::nullopt;
        return parse_finish_number(flag, text, low, high);
    };
    finish.black = number("--clip-black", key.clip_black, 0, 1);
    finish.white = number("--clip-white", key.clip_white, 0, 1);
    finish.gamma =
        number("--matte-gamma", key.matte_gamma, hf::FINISH_GAMMA_MIN, hf::FINISH_GAMMA_MAX);
    // The range is symmetric because choke is signed: positive values shrink the matte and
    // negative ones spread it.
    finish.choke = number("--choke", key.choke, -hf::FINISH_CHOKE_MAX, hf::FINISH_CHOKE_MAX);
    finish.soften = number("--soften", key.soften, 0, hf::FINISH_SOFTEN_MAX);
    finish.despill = number("--despill", key.despill, 0, 1);
    // When the option is absent, the limit that FinishOptions starts with stays in force.
    if (!key.despill_limit.empty())
        finish.despill_limit = parse_despill_limit("--despill-limit", key.despill_limit);
    // A screen may be a colour or a pixel position, so the parser gets the whole of `finish` to
    // fill instead of returning one value.
    if (!key.screen.empty()) parse_screen("--screen", key.screen, finish);
}

// The parameters' values, the layer's downsampling, the composite's background and the view
// picks click in.
void read_values(KeyCommand& key, KeySettings& settings) {
    for (size_t i = 0; i < std::size(PARAM_OPTIONS); ++i) {
        const ParamOption& o = PARAM_OPTIONS[i];
        // A parameter that was not given makes no entry, so settings hold just what the user asked
        // for, in table order and not in command line order.
        if (key.param_values[i].empty()) continue;
        // The space is given as a word such as lab and goes through its own parser; the other
        // parameters are plain integers.
        const int32_t value = o.index == CLI_PARAM_COLOR_SPACE
                                  ? parse_space(o.flag, key.param_values[i])
                                  : parse_int(o.flag, key.param_values[i]);
        settings.settings.push_back({o.index, value, o.flag});
    }
    if (!key.downsample.empty())
        parse_downsample("--downsample", key.downsample, settings.downsample_x,
                         settings.downsample_y);
    key.files.background = parse_background("--background", key.background);
    // The comparison is exact and runs even when --view is absent, so the value KeyCommand starts
    // with must itself be layer or comp.
    if (key.view != "layer" && key.view != "comp")
        bad_argument("--view: '" + key.view + "' is not a view (layer or comp)");
    settings.comp_view = key.view == "comp";
    read_finish_values(key, settings.finish);
}

// What only a shot takes: the frames, the chunk, the rate, the workers, the key colour and
// how the outputs are stored; and a worker's share.
void read_shot_values(KeyCommand& key) {
    ShotOptions& shot = key.shot;
    // Counts the option instead of testing for empty text, so an explicitly empty --frames reaches
    // the parser and is not taken for the default.
    if (key.frames_option->count() > 0) shot.frames = parse_frame_list("--frames", key.frames);
    if (!key.chunk.empty()) shot.chunk = parse_chunk("--chunk", key.chunk);
    if (!key.fps.empty()) shot.fps = parse_fps("--fps", key.fps);
    // Overwriting is already the default, so -y changes nothing by itself; it is looked at here
    // just to refuse the contradiction with -n.
    if (key.overwrite && shot.no_clobber)
        bad_argument(
            "-y and -n ask for opposite things: overwrite the outputs that exist, or "
            "keep them");
    if (!key.start_frame.empty()) {
        shot.start_frame = parse_int("--start-frame", key.start_frame);
        // The limit holds on both sides of zero, since frame numbers may be negative. The field is
        // an optional, so an absent option stays distinct from a start at 0.
        if (*shot.start_frame < -FRAME_NUMBER_LIMIT || *shot.start_frame > FRAME_NUMBER_LIMIT)
            bad_argument("--start-frame " + key.start_frame + ": frame numbers are -" +
                         std::to_string(FRAME_NUMBER_LIMIT) + " to " +
                         std::to_string(FRAME_NUMBER_LIMIT));
    }
    if (!key.jobs.empty()) {
        shot.jobs = parse_int("-j", key.jobs);
        // Checked here, before run_key_command passes the number to set_run_cores. Without -j the
        // initial value of ShotOptions is used and this test is skipped.
        if (shot.jobs < 1 || shot.jobs > 256)
            bad_argument("-j " + key.jobs + ": workers are 1 to 256");
    }
    // Given empty is given: a colour is needed.
    if (key.key_colour_option->count() > 0)
        shot.key_colour = parse_colour("--key-colour", key.key_colour);
    if (!key.compression.empty()) {
        shot.compression = parse_int("--compression", key.compression);
        // Both ends are valid levels: 0 stores without compressing and 9 is the highest.
        if (shot.compression < 0 || shot.compression > 9)
            bad_argument("--compression " + key.compression + ": levels are 0 to 9");
    }
    if (key.premultiply && key.straight)
        bad_argument("--premultiply and --straight exclude each other");
    // Three states: 1 asks for premultiplied, -1 for straight, and 0 means neither flag was given.
    // The clash of both flags has been refused above, so the order of the tests does not matter.
    shot.alpha = key.premultiply ? 1 : key.straight ? -1 : 0;
    if (!key.worker.empty()) {
        const Chunk share = parse_chunk("--worker", key.worker);
        // Shares are written from 1 but workers are counted from 0: "2/4" gives worker_index 1 and
        // worker_count 4.
        shot.worker_index = share.index - 1;
        shot.worker_count = share.count;
        // Read for a worker alone; -1 stands for no descriptor when the option is missing.
        shot.status_fd = parse_int("--status-fd", key.status_fd.empty() ? "-1" : key.status_fd);
    }
}

// Picks and drags run in the order they were given, across both options.
std::vector<Action> actions_in_order(const KeyCommand& key) {
    std::vector<Action> actions;
    // CLI11 stores the values of each option in its own vector, which loses the order between the
    // two. parse_order() lists the options as they came, so one cursor per vector restores it:
    // --pick A --drag B --pick C gives A, B, C. This relies on each flag taking exactly one value,
    // which repeatable() ensures.
    size_t next_pick = 0, next_drag = 0;
    for (CLI::Option* opt : key.command->parse_order()) {
        Action action;
        if (opt == key.pick_option && next_pick < key.picks.size()) {
            action.kind = Action::PICK;
            action.pick = parse_pick("--pick", key.picks[next_pick++]);
        } else if (opt == key.drag_option && next_drag < key.drags.size()) {
            action.kind = Action::DRAG;
            action.drag = parse_drag("--drag", key.drags[next_drag++]);
        } else {
            // Other options appear in the parse order as well; skipping them here keeps a default
            // Action from being added for each.
            continue;
        }
        actions.push_back(action);
    }
    return actions;
}

// A shot reads and writes files, and takes none of a still's outputs.
int run_key_shot(KeyCommand& key, KeySettings& settings, int argc, char** argv) {
    const KeyFiles& files = key.files;
    // These options are registered for both kinds of run, so CLI11 accepts them and a shot has to
    // refuse them itself.
    for (const auto& [given, flag] : {std::pair{files.panel, "--panel"},
                                      {files.input_format, "--input-format"},
                                      {files.output_format, "--output-format"}})
        if (!given.empty()) bad_argument(std::string(flag) + " is for a single image");
    // Either side being a stream is enough to refuse, even if the other names a frame pattern or a
    // video.
    if (files.input == "-" || files.output == "-")
        bad_argument("a shot is read from and written to files, not - (a stream)");
    // The options shared with a still were parsed into key.files, so they are copied into the
    // shot's own structure here. read_shot_values has already filled the rest of it.
    ShotOptions& shot = key.shot;
    shot.input = files.input;
    shot.output = files.output;
    shot.matte = files.matte;
    shot.composite = files.composite;
    shot.background = files.background;
    shot.report = files.report;
    // Keyframes and time are passed on as text: in a shot they may be counted in frames, as in
    // 48f, and such a count needs the frame rate to become seconds.
    shot.keyframes = key.keyframes;
    shot.time = key.time;
    // Keeps the whole command line, program name included.
    shot.argv.assign(argv, argv + argc);
    settings.show_progress = false;
    return run_shot(shot, settings);
}

// Puts the module's definitions into the help of the parameter options.
void describe_params(const std::vector<CLI::Option*>& options, const std::string& module_path) {
    std::vector<DeclaredParam> declared;
    try {
        // Help has to work without a usable module, so an AppError here is swallowed and leaves
        // the registered descriptions as they were. Other exceptions still pass through.
        declared = declared_params(module_path);
    } catch (const AppError&) {
        return;  // the plain texts stay
    }
    for (size_t i = 0; i < options.size(); ++i) {
        // Matches by parameter index and not by position, because the module's list need not
        // follow the table. A parameter the module does not declare keeps its plain text.
        const DeclaredParam* found = nullptr;
        for (const DeclaredParam& d : declared)
            if (d.index == PARAM_OPTIONS[i].index) found = &d;
        if (found) options[i]->description(param_help(PARAM_OPTIONS[i], found));
    }
}

// One value per flag; the flag may come again for another.
CLI::Option* repeatable(CLI::Option* option) {
    // An option bound to a vector would otherwise go on taking arguments, so in "--pick 3,4 in.png
    // out.png" it could swallow the file names. TakeAll then keeps the value of every repeated
    // flag.
    return option->expected(1)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
}

// The options of a still, which a shot takes too: the files, the parameters, the eyedroppers.
void add_still_options(CLI::App& program, KeyCommand& key) {
    // The stored subcommand is what add_finish_options, add_shot_options and actions_in_order work
    // on, so this function has to run before them.
    CLI::App* k = key.command =
        program.add_subcommand("key", "Key an image file, or a shot: a frame sequence or a video");
    k->add_option("INPUT", key.files.input,
                  "Image to key: any format OpenImageIO reads, or - for standard input; or a "
                  "frame pattern (plate.####.exr, plate.%04d.png) or a video (.mov, .webm, "
                  ".mp4, .mkv) for a shot")
        ->type_name("FILE")
        ->required();
    k->add_option("OUTPUT", key.files.output,
                  "Keyed image, its format by the extension; - for standard output; a frame "
                  "pattern or a video (.mov, .webm) for a shot")
        ->type_name("FILE")
        ->required();
    // Bound to their strings: the vector is never resized after this.
    key.param_values.assign(std::size(PARAM_OPTIONS), "");
    // Registers the plain help, as no module has been read at this point; describe_key_params may
    // replace it through the pointers collected here.
    for (size_t i = 0; i < std::size(PARAM_OPTIONS); ++i)
        key.param_options.push_back(k->add_option(PARAM_OPTIONS[i].flag, key.param_values[i],
                                                  param_help(PARAM_OPTIONS[i], nullptr))
                                        ->type_name(PARAM_OPTIONS[i].value));
    k->add_option("--downsample", key.downsample, "Downsample the layer: ratios like 1/2 or 0.5")
        ->type_name("X[,Y]");
    k->add_option("--matte", key.files.matte,
                  "Also write the new alpha as a grey image; for a shot a frame pattern or a "
                  "video")
        ->type_name("FILE");
    // The pointer is kept for needs() below, which makes CLI11 reject --background when
    // --composite is not given.
    CLI::Option* composite = k->add_option("--composite", key.files.composite,
                                           "Also write the keyed image over a background; for "
                                           "a shot a frame pattern or a video")
                                 ->type_name("FILE");
    k->add_option("--background", key.background, "Background of --composite (default checker)")
        ->type_name("checker|RRGGBB")
        ->needs(composite);
    k->add_option("--report", key.files.report, "Write a JSON report of the run")
        ->type_name("FILE");
    k->add_option("--output-format", key.files.output_format,
                  "Format of images whose names choose none (-, /dev/stdout, a FIFO, no "
                  "extension): png, tif, exr or any other OpenImageIO writes")
        ->type_name("FORMAT");
    k->add_option("--input-format", key.files.input_format,
                  "Format of INPUT; needed for - (standard input) or a FIFO, read as a stream")
        ->type_name("FORMAT");
    k->add_option("--input-space", key.colour.input, INPUT_SPACE_HELP)->type_name("NAME");
    // Stored so that run_key_command can tell a key space the user named from the initial value.
    key.key_space_option =
        k->add_option("--key-space", key.colour.key, KEY_SPACE_HELP)->type_name("NAME");
    k->add_option("--output-space", key.colour.output, OUTPUT_SPACE_HELP)->type_name("NAME");
    // Answered at once, as --version is: INPUT and OUTPUT are not needed for it.
    k->add_flag_callback(
        "--list-spaces",
        [] {
            // The callback runs inside CLI11's parsing, so an AppError is turned into a CLI11
            // error that carries the same message and exit code.
            try {
                std::printf("%s\n", list_spaces_text().c_str());
            } catch (const AppError& e) {
                throw CLI::RuntimeError(e.what(), e.exit_code);
            }
            // Throwing Success is how CLI11 ends a parse early with exit code 0.
            throw CLI::Success();
        },
        "List the colour spaces of the configuration ($OCIO, else OpenImageIO's built-in one) "
        "and exit");
    k->add_option("--module", key.module, MODULE_HELP)->type_name("FILE");
    k->add_option("--lang", key.lang, LANGUAGE_HELP)->type_name("LANG");
    key.pick_option = repeatable(
        k->add_option("--pick", key.picks,
                      "Eyedropper pick at a layer pixel, tool key (default), add or subtract; "
                      "repeatable, one pick a flag")
            ->type_name("[TOOL@]X,Y"));
    key.drag_option =
        repeatable(k->add_option("--drag", key.drags,
                                 "Drag over the panel's preview through these preview pixels; "
                                 "repeatable, one drag a flag")
                       ->type_name("TOOL@X,Y[:X,Y...]"));
    k->add_option("--view", key.view, "Where picks click (default layer)")->type_name("layer|comp");
    k->add_option("--time", key.time,
                  "Current time in seconds (default 0); in a shot, where picks act: seconds or "
                  "frames (48f) from its first frame")
        ->type_name("T");
    repeatable(k->add_option("--keyframe", key.keyframes,
                             "Animate a parameter (fuzziness, color_space, min1 .. max3): it "
                             "holds VALUE at time T, seconds (in a shot, or frames: 48f, from "
                             "its first frame); repeatable, one keyframe a flag")
                   ->type_name("NAME@T=VALUE"));
    k->add_option("--panel", key.files.panel, "Write the panel's control area as last drawn")
        ->type_name("FILE");
    k->add_flag("--verbose", key.verbose, "Say on stderr what the run does as each stage starts");
}

// The finishing stages, run after the module on its alpha, in this order.
void add_finish_options(KeyCommand& key) {
    // Bound as text like most options here: read_finish_values needs the empty string to tell an
    // absent stage from a value of 0.
    CLI::App* k = key.command;
    const char* const FINISHING = "Finishing";
    repeatable(k->add_option("--garbage", key.garbage,
                             "Garbage shape: alpha is 0 outside every one; a polygon (3 points "
                             "or more) or rect: two corners, in layer pixels, keyed at times T "
                             "(seconds, or frames as 48f), feathered over F pixels; repeatable")
                   ->type_name("[rect:]X,Y:X,Y...[@T][;...@T][/F]")
                   ->group(FINISHING));
    repeatable(k->add_option("--holdout", key.holdout,
                             "Holdout shape: alpha is 1 inside any; as --garbage; repeatable")
                   ->type_name("[rect:]X,Y:X,Y...[@T][;...@T][/F]")
                   ->group(FINISHING));
    k->add_option("--clip-black", key.clip_black, "Matte levels: alpha at or below this is 0")
        ->type_name("0..1")
        ->group(FINISHING);
    k->add_option("--clip-white", key.clip_white, "Matte levels: alpha at or above this is 1")
        ->type_name("0..1")
        ->group(FINISHING);
    // The range shown in the help is fixed text, while the one enforced comes from
    // FINISH_GAMMA_MIN and FINISH_GAMMA_MAX. A change to the constants needs a change here; the
    // same holds for --choke and --soften.
    k->add_option("--matte-gamma", key.matte_gamma,
                  "Matte levels: the gamma between the clips; above 1 lifts the mid-greys")
        ->type_name("0.1..10")
        ->group(FINISHING);
    k->add_option("--choke", key.choke,
                  "Shrink the matte by this many pixels, sub-pixel; below 0 it spreads")
        ->type_name("-100..100")
        ->group(FINISHING);
    k->add_option("--soften", key.soften, "Blur the matte's edges over this radius in pixels")
        ->type_name("0..100")
        ->group(FINISHING);
    k->add_option("--despill", key.despill,
                  "Remove this share of the screen's excess from the colour (default screen: "
                  "the key colour or the last key pick)")
        ->type_name("0..1")
        ->group(FINISHING);
    k->add_option("--despill-limit", key.despill_limit,
                  "Hold the screen's channel to the average of the other two (default) or to "
                  "the larger")
        ->type_name("average|larger")
        ->group(FINISHING);
    k->add_option("--screen", key.screen,
                  "The screen colour despill removes: a colour, or the layer's at a pixel")
        ->type_name("RRGGBB|X,Y")
        ->group(FINISHING);
}

// The options only a shot takes: a frame pattern or a video as INPUT or OUTPUT.
void add_shot_options(KeyCommand& key) {
    CLI::App* k = key.command;
    const char* const SHOTS = "Shots";
    // Kept because read_shot_values asks whether the option was given at all, even with an empty
    // value; --key-colour is stored for the same reason.
    key.frames_option =
        k->add_option("--frames", key.frames,
                      "Frames to key: 1-100, 1-100x2 (every second), 1,5,10-20, -10--1 (default: "
                      "the sequence's frames on disk, or every frame of a video)")
            ->type_name("LIST")
            ->group(SHOTS);
    k->add_option("--chunk", key.chunk, "The K-th of N equal shares of the frames, or slurm")
        ->type_name("K/N|slurm")
        ->group(SHOTS);
    k->add_option("--fps", key.fps,
                  "Frame rate: the shot's first frame is keyed at 0 s and each after it 1 / fps "
                  "later (default: the video's, else 24)")
        ->type_name("RATE")
        ->group(SHOTS);
    k->add_option("--start-frame", key.start_frame,
                  "Number a video's frames from N (default 0): its frames in an image sequence, "
                  "and in --frames")
        ->type_name("N")
        ->group(SHOTS);
    k->add_option("-j,--jobs", key.jobs,
                  "Cores to use: frames read and written at once on as many threads, the "
                  "module keying them in order on one more (default: one a core); a video is "
                  "keyed in one process, in order, its decoding and encoding on N cores")
        ->type_name("N")
        ->group(SHOTS);
    // Bound straight to the shot's options, as it needs no parsing; the same goes for the other
    // options below that name a field of key.shot.
    k->add_flag("--quiet", key.shot.quiet, "No progress line and no summary unless a frame fails")
        ->group(SHOTS);
    k->add_flag("-n,--no-clobber", key.shot.no_clobber,
                "Skip frames whose output exists, so that a stopped run resumes; a video "
                "output that exists is left as it is (as ffmpeg's -n)")
        ->group(SHOTS);
    // Outputs are overwritten without -n, as they always were: -y says so, for those who type
    // it to ffmpeg, and cannot go with -n.
    k->add_flag("-y,--overwrite", key.overwrite, "Overwrite outputs that exist (the default)")
        ->group(SHOTS);
    k->add_option("--settings", key.shot.settings_file,
                  "Read every parameter, with its keyframes, from a settings file")
        ->type_name("FILE")
        ->group(SHOTS);
    k->add_option("--save-settings", key.shot.save_settings,
                  "Write the values the run ends with (after picks and drags) to a settings "
                  "file")
        ->type_name("FILE")
        ->group(SHOTS);
    key.key_colour_option = k->add_option("--key-colour", key.key_colour,
                                          "Key this screen colour: the key eyedropper, sampling it")
                                ->type_name("RRGGBB")
                                ->group(SHOTS);
    // The default is taken from the constant so that help and behaviour agree; the range 0..9 is
    // enforced in read_shot_values.
    k->add_option("--compression", key.compression,
                  "PNG compression 0..9 (default " + std::to_string(SHOT_PNG_COMPRESSION_DEFAULT) +
                      "): 0 stores, 1 is ISA-L on every core, 2..9 libdeflate's slower, "
                      "smaller levels")
        ->type_name("LEVEL")
        ->group(SHOTS);
    k->add_option("--depth", key.shot.depth, "Output samples (default: the input's)")
        ->type_name("8|16|half|float")
        ->group(SHOTS);
    // Two flags instead of one, so that giving neither remains a third state. read_shot_values
    // refuses both together.
    k->add_flag("--premultiply", key.premultiply, "Store premultiplied alpha")->group(SHOTS);
    k->add_flag("--straight", key.straight, "Store straight alpha")->group(SHOTS);
    k->add_option("--codec", key.shot.codec,
                  "Video codec: prores4444 (.mov default), png, qtrle, vp9 (.webm default)")
        ->type_name("CODEC")
        ->group(SHOTS);
    // A worker of a run spread over processes (started by the program itself).
    k->add_option("--worker", key.worker)->group("");
    // An empty group hides an option from the help while it still parses.
    k->add_option("--status-fd", key.status_fd)->group("");
    k->add_option("--parent", key.parent)->group("");
}

}  // namespace

// The still options come first because they create the subcommand the other two functions add to.
// `key` must not be moved or destroyed before parsing ends, as CLI11 holds references to its
// fields.
void add_key_command(CLI::App& program, KeyCommand& key) {
    add_still_options(program, key);
    add_finish_options(key);
    add_shot_options(key);
}

// Needs add_key_command to have filled param_options. It uses key.module as it stands at the call,
// with the same fallback as read_module, so help and run describe the same module.
void describe_key_params(KeyCommand& key) {
    describe_params(key.param_options, key.module.empty() ? default_module_path() : key.module);
}

// Does nothing in an ordinary run. A worker passes on its status descriptor and its parent, with
// -1 and 0 where they were not given. It parses these strings itself, so it does not depend on
// run_key_command having run.
void follow_parent_if_worker(const KeyCommand& key) {
    if (key.worker.empty()) return;
    follow_parent(parse_int("--status-fd", key.status_fd.empty() ? "-1" : key.status_fd),
                  parse_int("--parent", key.parent.empty() ? "0" : key.parent));
}

int run_key_command(KeyCommand& key, int argc, char** argv) {
    KeySettings settings;
    read_module(key, settings);
    read_values(key, settings);
    // Has to precede set_run_cores and is_shot, which both use values it puts into key.shot.
    read_shot_values(key);
    set_run_cores(key.shot.jobs);
    const bool is_a_shot = is_shot(key.files.input, key.files.output, key.shot);
    // A still takes plain seconds, so time and keyframes can be parsed now. For a shot they stay
    // text and run_key_shot hands them over.
    if (!is_a_shot) {
        if (!key.time.empty()) settings.seconds = parse_seconds("--time", key.time);
        for (const std::string& k : key.keyframes)
            settings.keyframes.push_back(parse_keyframe("--keyframe", k));
    }
    // Format names are checked before the kind of run matters, so for a shot a bad name is
    // reported here, ahead of the refusal in run_key_shot.
    if (!key.files.input_format.empty())
        check_reader_format("--input-format", key.files.input_format);
    if (!key.files.output_format.empty())
        check_writer_format("--output-format", key.files.output_format);
    // Must be set before the choice is checked and copied into settings, or the copy would miss
    // that the key space was named.
    key.colour.key_named = key.key_space_option->count() > 0;
    check_colour_choice(key.colour);
    settings.colour = key.colour;
    set_verbose(key.verbose);
    settings.actions = actions_in_order(key);
    // A shot returns its own exit code. run_key returns nothing, so a still that fails has to
    // leave by an exception, and reaching the end means 0.
    if (is_a_shot) return run_key_shot(key, settings, argc, argv);
    run_key(key.files, settings);
    return 0;
}

}  // namespace huesift_cli
