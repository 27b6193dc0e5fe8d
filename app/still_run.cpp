/*
 * Keys one still from input file to written outputs. run_key settles formats and temporary files,
 * reads the input, has key_image run the host session, finishes the matte if asked, then encodes
 * the images and commits them together. Within the session the order matters: values are checked,
 * the layer is set, values and keyframes go in, eyedroppers act, and the last render gives the
 * result. KeyResult carries what came of it to the encoders, the report and the warnings. Session
 * errors become application errors in key_image and declared_params.
 */
#include "app/still_run.h"

#include <cstdio>

#include "app/cancel.h"
#include "app/composite.h"
#include "app/depth_policy.h"
#include "app/errors.h"
#include "app/finishing.h"
#include "app/frame_source.h"
#include "app/output_files.h"
#include "app/progress.h"
#include "app/still_report.h"

namespace huesift_app {
namespace {

namespace hs = huesift_session;

// Adding a half before the cast rounds a time of zero or more to the nearest unit: 0.1 s at scale
// 24 is 2.4, then 2.9, cut to 2.
int32_t seconds_to_time(double seconds, int32_t time_scale) {
    return static_cast<int32_t>(seconds * time_scale + 0.5);
}

// A Min above its Max is no error (the effect takes the two in order), but rarely meant.
void warn_crossed_ranges(const hs::Session& session, const KeySettings& settings,
                         std::vector<std::string>& warnings) {
    for (int channel = 0; channel < 3; ++channel) {
        const int32_t lo_index = range_min_param(channel), hi_index = range_max_param(channel);
        const ParamSetting *lo = nullptr, *hi = nullptr;
        // The loop runs on past a match, so the last setting of a repeated parameter is the one
        // compared.
        for (const ParamSetting& s : settings.settings) {
            if (s.index == lo_index) lo = &s;
            if (s.index == hi_index) hi = &s;
        }
        bool animated = false;
        for (const Keyframe& k : settings.keyframes)
            animated = animated || k.index == lo_index || k.index == hi_index;
        // With neither end given there is nothing of the user's to warn about, and an animated end
        // has no single value to compare.
        if ((!lo && !hi) || animated) continue;
        // An end left out counts at its default, so a lone Min above the default Max is caught
        // too.
        const int32_t lo_value = lo ? lo->value : hs::default_value(session, lo_index);
        const int32_t hi_value = hi ? hi->value : hs::default_value(session, hi_index);
        if (lo_value <= hi_value) continue;
        auto told = [&](const ParamSetting* given, int32_t index, int32_t value) {
            return given ? given->option + " " + std::to_string(value)
                         : param_name(index) + "'s default " + std::to_string(value);
        };
        // The range is told with its ends swapped: a Min of 200 and a Max of 100 read as 100..200.
        warnings.push_back(told(lo, lo_index, lo_value) + " is above " +
                           told(hi, hi_index, hi_value) + ": the effect takes channel " +
                           std::to_string(channel + 1) + "'s range in order, as " +
                           std::to_string(hi_value) + ".." + std::to_string(lo_value));
    }
}

// Pixels whose alpha the render lowered from the layer's.
int64_t count_keyed(const ImageWorld& input, const hostsim::RgbaImage& output) {
    // The answer -1 means the two images can't be compared byte for byte. It must stay apart from
    // 0, which makes key_in_session warn that nothing was keyed.
    if ((input.flags & IMAGE_FLAG_DEEP) || input.width != output.width ||
        input.height != output.height || output.pixels.empty())
        return -1;
    int64_t keyed = 0;
    for (int32_t y = 0; y < input.height; ++y) {
        // Input rows are row_bytes apart, which need not be four times the width, while output
        // rows are packed. Alpha is the first byte of a pixel in both.
        const uint8_t* in = input.pixels + size_t(y) * input.row_bytes;
        const uint8_t* out = output.pixels.data() + size_t(y) * output.width * 4;
        for (int32_t x = 0; x < input.width; ++x) keyed += out[x * 4] != in[x * 4];
    }
    return keyed;
}

// Says why a render keyed nothing, with the values it keyed by.
std::string nothing_keyed_warning(const ImageWorld& input, const KeyResult& result) {
    // Reads four bytes a pixel, which holds because the caller comes here only on a count of 0,
    // and a deep input counts as -1. The first pixel with any alpha ends both loops.
    bool any_opaque = false;
    for (int32_t y = 0; y < input.height && !any_opaque; ++y)
        for (int32_t x = 0; x < input.width && !any_opaque; ++x)
            any_opaque = input.pixels[size_t(y) * input.row_bytes + x * 4] != 0;
    if (!any_opaque) return "no pixel was keyed: the input is fully transparent";
    // A name that is not among the final values reads as 0.
    auto value = [&](const char* name) {
        for (const auto& [n, v] : result.final_values)
            if (n == name) return v;
        return 0;
    };
    std::string ranges;
    for (int channel = 0; channel < 3; ++channel)
        ranges += (channel ? ", " : "") +
                  std::to_string(value(param_name(range_min_param(channel)).c_str())) + ".." +
                  std::to_string(value(param_name(range_max_param(channel)).c_str()));
    return "no pixel was keyed: no colour of the input falls in the ranges " + ranges + " (" +
           space_name(value("color_space")) + ", fuzziness " + std::to_string(value("fuzziness")) +
           "); pick the colour to key with --pick X,Y, or widen the ranges with --min1 .. --max3";
}

// The host's render through the session, with the progress bar cleared after it.
void render_with_bar(hs::Session& session, hostsim::RgbaImage& output, ProgressBar& bar) {
    // The bar is finished on both ways out, so it is closed before an error travels on to be
    // reported.
    try {
        hs::render(session, output);
    } catch (...) {
        bar.finish();
        throw;
    }
    bar.finish();
}

// Runs the whole session for one image and fills the result as it goes. A SessionError passes
// straight through, for key_image to turn into the application's own.
KeyResult key_in_session(const hostsim::RgbaImage& input, const KeySettings& settings) {
    KeyResult result;
    result.module_path = settings.module_path;
    std::unique_ptr<hs::Session> session =
        open_run_session(settings, hs::SessionOptions{}.time_scale);
    hs::Session& s = *session;
    result.time_scale = s.config.time_scale;

    // Kept aside until the session's own warnings are known, so that these can be put before them.
    std::vector<std::string> crossed;
    check_values(s, settings.settings);
    warn_crossed_ranges(s, settings, crossed);

    hostsim::LayerSetup layer;
    layer.image = input;
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = seconds_to_time(settings.seconds, s.config.time_scale);
    // Taken before the layer is moved into the session, after which the local one is not to be
    // read.
    result.current_time = layer.current_time;
    hs::set_layer(s, std::move(layer));
    // The size comes from the layer the session holds rather than from the image passed in, as the
    // setup also carries the downsampling.
    result.input_width = hs::layer_input(s).width;
    result.input_height = hs::layer_input(s).height;
    set_values(s, settings.settings);
    for (const Keyframe& k : settings.keyframes)
        set_keyframe_value(s, k.index, seconds_to_time(k.seconds, s.config.time_scale), k.value);

    ProgressBar bar("keying");
    // The hook holds the bar by reference, so a render with this hook may run only while the bar
    // is alive. The bar is shared by the eyedroppers' renders and the last one.
    if (settings.show_progress)
        hs::set_progress_hook(s, [&bar](int32_t row, int32_t rows) {
            bar.update(row, rows);
            return 0;
        });
    // From here the host passes a cancel to the module, which stops at its next row.
    PollingStage polling;

    // Renders made for the eyedroppers go to a frame of their own. The keyed result comes from the
    // render after the last action, so it shows what the picks changed.
    if (!settings.actions.empty())
        work_eyedroppers(s, settings.actions, settings.comp_view, std::nullopt,
                         [&](hostsim::RgbaImage& frame) { render_with_bar(s, frame, bar); });
    render_with_bar(s, result.keyed, bar);
    // Compared with the session's layer, the one the render worked on, and not with the image
    // passed in.
    result.keyed_pixels = count_keyed(hs::layer_input(s), result.keyed);
    if (settings.want_panel) {
        hs::draw_panel(s, "drawing the panel");
        result.panel = hs::panel_image(s);
    }
    // Read after the actions, so values written by a pick are among them.
    result.streams = hs::streams(s);
    result.final_values = hs::named_values(s);
    result.warnings = crossed;
    result.warnings.insert(result.warnings.end(), s.log.warnings.begin(), s.log.warnings.end());
    // The warning quotes final_values, so they must be filled in by now. A count of -1 brings no
    // warning.
    if (result.keyed_pixels == 0)
        result.warnings.push_back(nothing_keyed_warning(hs::layer_input(s), result));
    // Polling is left before hs::finish, so the closing commands lie outside the stage in which a
    // cancel is passed on.
    polling.leave();

    hs::finish(s);
    // Copied after hs::finish so the log includes the closing commands. Calls and their events are
    // taken at the same point because the report pairs them by index.
    result.calls = s.log.calls;
    result.call_events = s.log.call_events;
    result.actions = s.log.actions;
    result.contract_faults = hs::contract_faults(s);
    return result;
}

}  // namespace

// Only a SessionError is translated; other exceptions pass unchanged. throw_as_app_error must not
// return, as no value follows it.
KeyResult key_image(const hostsim::RgbaImage& input, const KeySettings& settings) {
    try {
        return key_in_session(input, settings);
    } catch (const hs::SessionError& e) {
        throw_as_app_error(e);
    }
}

// Needs no image or settings: the session is opened on the module alone and closed when the
// pointer goes out of scope.
std::vector<DeclaredParam> declared_params(const std::string& module_path) {
    try {
        std::unique_ptr<hs::Session> session = hs::open_session({module_path});
        return hs::declared_params(*session);
    } catch (const hs::SessionError& e) {
        throw_as_app_error(e);
    }
}

void print_warnings(const KeyResult& result) {
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "huesift: warning: %s\n", warning.c_str());
    for (const std::string& fault : result.contract_faults)
        std::fprintf(stderr, "huesift: warning: the host found a fault of the module: %s\n",
                     fault.c_str());
}

// Takes the settings by value because it sets want_panel in its own copy. The handlers go in
// first, so a signal during the checks or the reading meets them too.
void run_key(const KeyFiles& files, KeySettings settings) {
    install_signal_handlers();
    // Which picture an output is made from; its OutputKind says how that picture is stored.
    enum Source { KEYED, COMPOSITE, PANEL };
    struct ImageOutput {
        std::string path;
        const char* role;
        OutputKind kind;
        Source source;
        std::string format;
    };
    // OUTPUT is always made, the others only when they have a path. The role is the name used for
    // the file in errors.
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
    // The input and all outputs, the report among them, go through one check, with the outputs
    // marked as written.
    std::vector<RunFile> run_files = {{.role = "INPUT", .path = files.input}};
    for (const auto& [role, path] : outputs)
        run_files.push_back({.role = role, .path = path, .written = true});
    check_distinct_files(run_files);

    // Everything that can be known about the outputs is checked before the work.
    for (ImageOutput& o : images)
        o.format = output_format(o.path, o.role, o.kind, files.output_format);
    StagedOutputs staged;
    for (const auto& [role, path] : outputs) staged.prepare(path, role);

    verbose_note("reading INPUT " + in_quotes(files.input));
    // An input deeper than 8 bits is keyed in its 8-bit form, as the host renders, and its
    // colour kept at its own precision in OUTPUT.
    const bool deep = files.input_format.empty() && holds_deep_samples(files.input);
    FrameSource source = still_source(files.input, files.input_format);
    source.colour = settings.colour;
    SourceFrame in = read_source_frame(source, 0, "INPUT");
    // The layer is all an 8-bit sRGB input keyed in sRGB gives its outputs; any other holds
    // values the layer does not, which OUTPUT keeps.
    const bool keep_picture = deep || !same_space(in.picture.colour_space, COLOUR_SRGB) ||
                              !same_space(settings.colour.key, COLOUR_SRGB) ||
                              !settings.colour.output.empty();
    // This may change the picture's colour space, so keep_picture, which looks at the space the
    // input came in, has to be worked out before it.
    in.picture = converted_picture(in.picture, settings.colour.output);
    const hostsim::RgbaImage& input = in.layer;
    // The still's clock is the session's; its shapes' keys go on it as --keyframe's do.
    const FrameRate clock{hs::SessionOptions{}.time_scale, 1};
    const huesift_finish::FinishSettings finish = run_finish_settings(
        settings.finish, nullptr, clock,
        {.key_colour = std::nullopt, .layer = &input, .key_pick = last_key_pick(settings.actions)});
    const bool finishing = finishing_on(finish);
    // Nor does it need its picture when no stage finishes its colour.
    if (!keep_picture && !finishing) in.picture = {};
    verbose_note("keying " + std::to_string(input.width) + " x " + std::to_string(input.height));
    settings.want_panel = !files.panel.empty();
    KeyResult result = key_image(input, settings);

    // Stays empty when nothing is finished; the branches below take an empty alpha to mean the
    // render's own.
    FinishedFrame finished;
    hostsim::RgbaImage shown;  // the finished frame in 8 bits, for the matte and composite
    if (finishing) {
        verbose_note("finishing the matte");
        finished = finish_frame(finish, result.current_time, in.picture, result.keyed);
        shown = finished_argb(result.keyed, in.picture, finished);
    }
    const hostsim::RgbaImage& keyed = finishing ? shown : result.keyed;
    // The order of the tests matters, as the last branch takes what the others leave. A plain
    // 8-bit sRGB run with no finishing sends OUTPUT and the matte there, while a finished matte
    // goes to encode_matte, which needs the picture's type; the picture is still held then, since
    // it is dropped only without finishing.
    for (const ImageOutput& o : images) {
        if (o.source == KEYED && o.kind == OutputKind::ARGB && (keep_picture || finishing))
            staged.put(o.path, o.role,
                       encode_keyed_still(in.picture, result.keyed.pixels, o.format, o.path,
                                          finished.alpha));
        else if (o.source == KEYED && o.kind == OutputKind::GREY && !finished.alpha.empty())
            staged.put(o.path, o.role,
                       encode_matte(result.keyed, finished.alpha, in.picture.type, o.format, -1,
                                    o.role, o.path));
        else if (o.source == COMPOSITE)
            staged.stage_image(o.path, o.role, composite_over(keyed, files.background), o.kind,
                               o.format, settings.colour.key);
        else  // the layer: an 8-bit sRGB input's own values, keyed in sRGB
            staged.stage_image(o.path, o.role, o.source == PANEL ? result.panel : keyed, o.kind,
                               o.format, o.source == PANEL ? "" : settings.colour.key);
    }
    if (!files.report.empty()) {
        // The report lists files by plain names such as matte, not by their options, and does not
        // list itself.
        std::vector<std::pair<std::string, std::string>> named = {{"input", files.input},
                                                                  {"output", files.output}};
        if (!files.matte.empty()) named.push_back({"matte", files.matte});
        if (!files.composite.empty()) named.push_back({"composite", files.composite});
        if (!files.panel.empty()) named.push_back({"panel", files.panel});
        staged.stage_text(files.report, "--report", report_json(result, named));
    }
    // Comes last, once the images and the report are all staged, so a failure in encoding one
    // output leaves the others out of place too. Warnings follow only when the files are written.
    staged.commit();
    print_warnings(result);
}

}  // namespace huesift_app
