/*
 * Drives one session through a fixed list of steps and turns everything each step yields (images,
 * parameter values, streams, logs, errors) into text stored under "step.what", so that two runs
 * can be compared key by key. The steps share a single session and run in list order: each starts
 * from the layer, parameters, keyframes and log that the earlier ones left, so moving or inserting
 * a step can change later results. Session errors are recorded as results rather than ending the
 * run.
 */
#include "support/session_script.h"

#include <atomic>
#include <cstdio>
#include <functional>

#include "win32/scenario_tables.h"

namespace session_script {

namespace {

namespace hs = huesift_session;
using scenarios::hex;

// The size leads the text, so images with equal bytes but different shapes still differ. A deep
// image is marked and dumped two bytes per channel value, in memory order.
std::string image_text(const hostsim::RgbaImage& image) {
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.deep)
        return size + " deep " +
               hex(reinterpret_cast<const uint8_t*>(image.pixels16.data()),
                   image.pixels16.size() * 2);
    return size + " " + hex(image.pixels.data(), image.pixels.size());
}

// Rows are row_bytes apart in memory, but only the pixel bytes are dumped, so padding never
// reaches the text. A row 10 pixels wide gives 40 bytes, or 80 when the deep flag is set.
std::string world_text(const ImageWorld& world) {
    const bool deep = (world.flags & IMAGE_FLAG_DEEP) != 0;
    std::string text = std::to_string(world.width) + "x" + std::to_string(world.height) +
                       " flags " + std::to_string(world.flags) + " ";
    const size_t row = static_cast<size_t>(world.width) * 4 * (deep ? 2 : 1);
    for (int32_t y = 0; y < world.height; ++y)
        text += hex(world.pixels + static_cast<size_t>(world.row_bytes) * y, row);
    return text;
}

std::string values_text(const std::vector<std::pair<std::string, int32_t>>& values) {
    std::string text;
    for (const auto& [name, value] : values) text += name + "=" + std::to_string(value) + " ";
    return text;
}

// Seventeen significant digits tell any two different doubles apart: 150.5 prints as 150.5, while
// 0.1 prints as 0.10000000000000001. The longest such text is 24 characters, so the buffer always
// holds it.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A stream without keyframes still appears, as its name and a colon, so an emptied stream can be
// told from a missing one.
std::string streams_text(const std::vector<hs::StreamRecord>& streams) {
    std::string text;
    for (const hs::StreamRecord& s : streams) {
        text += s.name + ":";
        for (const auto& [time, value] : s.keyframes)
            text += " " + std::to_string(time) + "=" + number(value);
        text += "; ";
    }
    return text;
}

// The fixed fields are always printed; "shown", the faults and the edited parameters appear only
// when the call had them.
std::string call_text(const hostsim::CallOutcome& c) {
    std::string text = std::to_string(c.command) + " result " + std::to_string(c.result) +
                       " flags " + std::to_string(c.out_flags) + " version " +
                       std::to_string(c.version) + " params " + std::to_string(c.param_count) +
                       (c.show_message ? " shown" : "") + " message '" + c.message + "'";
    for (const std::string& f : c.faults) text += " fault '" + f + "'";
    for (int32_t e : c.edited_params) text += " edited " + std::to_string(e);
    return text;
}

// After each written value, "@" marks a keyframe and "/" a plain stream value; the time follows in
// both cases.
std::string action_text(const hs::ActionRecord& a) {
    std::string text = a.kind + " " + a.tool + " at " + std::to_string(a.at.x) + "," +
                       std::to_string(a.at.y) + (a.sampled ? " sampled " : " ") +
                       hex(a.colour, sizeof a.colour) + " writes";
    for (const hs::WriteRecord& w : a.writes)
        text += " " + w.name + "=" + number(w.value) + (w.keyframe ? "@" : "/") +
                std::to_string(w.time);
    return text + " values " + values_text(a.values);
}

// Calls and events are paired by index. A call without an event prints "-", and the event count on
// its own line reveals a list longer or shorter than the calls.
std::string log_text(const hs::SessionLog& log) {
    std::string text;
    for (size_t i = 0; i < log.calls.size(); ++i)
        text += "call " + call_text(log.calls[i]) + " event '" +
                (i < log.call_events.size() ? log.call_events[i] : std::string("-")) + "'\n";
    text += "events " + std::to_string(log.call_events.size()) + "\n";
    for (const hs::ActionRecord& a : log.actions) text += "action " + action_text(a) + "\n";
    for (const std::string& w : log.warnings) text += "warning " + w + "\n";
    return text;
}

std::string error_text(const hs::SessionError& e) {
    return "error kind " + std::to_string(static_cast<int>(e.kind)) + ": " + e.what();
}

// What a step works with: the shared session, the shared results and the step's own name as key
// prefix. It holds references, so it must not outlive run_script, which makes a new one for each
// step.
struct Run {
    hs::Session& s;
    Results& out;
    std::string step;

    // A second put under the same name in one step replaces the first. Steps that render or read
    // values twice therefore pass distinct names, such as "before" and the default "render".
    void put(const std::string& what, const std::string& value) { out[step + "." + what] = value; }
    // What a call answered: "ok", or its error.
    void attempt(const std::string& what, const std::function<void()>& call) {
        // Only SessionError is turned into text, and the step then carries on with its next line.
        // Any other exception leaves the step and run_script as well.
        try {
            call();
            put(what, "ok");
        } catch (const hs::SessionError& e) {
            put(what, error_text(e));
        }
    }
    void values(const std::string& what = "values") { put(what, values_text(hs::named_values(s))); }
    // The image is recorded even when the render fails, so the text also shows what a failed or
    // cancelled render left in the output.
    void render(const std::string& what = "render") {
        hostsim::RgbaImage output;
        attempt(what + ".result", [&] { hs::render(s, output); });
        put(what, image_text(output));
    }
    // Drawing and reading are attempted separately: a failed draw does not prevent the read. If
    // the read throws, the image stays default-constructed and is recorded that way.
    void panel(const std::string& what = "panel") {
        attempt(what + ".draw", [&] { hs::draw_panel(s, what); });
        hostsim::RgbaImage image;
        attempt(what + ".read", [&] { image = hs::panel_image(s); });
        put(what, image_text(image));
    }
    // These calls are not wrapped in attempt, so a rejected value ends the whole step and
    // run_script records it as "stopped". The six bounds must have consecutive indices from MIN1
    // on, in the order of the array.
    void set_ranges(int32_t space, int32_t fuzziness, const int32_t ranges[6]) {
        hs::set_value(s, hs::SESSION_PARAM_COLOR_SPACE, space);
        hs::set_value(s, hs::SESSION_PARAM_FUZZINESS, fuzziness);
        for (int i = 0; i < 6; ++i) hs::set_value(s, hs::SESSION_PARAM_MIN1 + i, ranges[i]);
    }
};

// Replaces the whole layer setup: whatever is not given here returns to LayerSetup's defaults, and
// the downsampling to 1/1 unless the caller passes other ratios.
void set_plain_layer(hs::Session& s, hostsim::RgbaImage image, Ratio x = {1, 1}, Ratio y = {1, 1}) {
    hostsim::LayerSetup layer;
    layer.image = std::move(image);
    layer.downsample_x = x;
    layer.downsample_y = y;
    hs::set_layer(s, std::move(layer));
}

// A frame larger than the preview's box (scaled into it) and than the bridge's first share of
// memory: a screen colour with a soft ramp across it.
hostsim::RgbaImage large_frame() {
    hostsim::RgbaImage image = hostsim::make_rgba_image(1200, 900);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            p[0] = 255;
            // Runs from 0 at the left edge to exactly 255 at x = 1199; x = 600 gives 153000 /
            // 1199, cut to 127.
            p[1] = static_cast<uint8_t>(x * 255 / 1199);
            // Stays within 160 to 199 and repeats every 40 rows.
            p[2] = static_cast<uint8_t>(160 + (y % 40));
            // The low eight bits of x ^ y vary in both directions, so a shifted or transposed
            // image does not pass for the right one.
            p[3] = static_cast<uint8_t>((x ^ y) & 255);
        }
    return image;
}

// Indexed by the colour space value, which starts at 1; the empty first entry only fills index 0.
const char* const SPACE_NAMES[] = {"", "lab", "yuv", "rgb"};

// The name is the key prefix of everything the step records, so it has to be unique in the list or
// two steps would overwrite each other's results.
struct Step {
    std::string name;
    std::function<void(Run&)> run;
};

// Builds the list in running order. A step that changes the layer, the time or a hook puts it back
// at its end, because the steps after it count on the usual state.
std::vector<Step> make_steps() {
    using namespace scenarios;
    std::vector<Step> steps;
    steps.push_back(
        {"open", [](Run& r) {
             std::string declared;
             for (const hs::DeclaredParam& p : hs::declared_params(r.s))
                 declared += std::to_string(p.index) + " " + p.name + " " +
                             std::to_string(p.accept_min) + ".." + std::to_string(p.accept_max) +
                             " default " + std::to_string(p.default_value) + " " + p.choices + "; ";
             r.put("declared", declared);
             std::string definitions;
             // The name is dumped as the bytes of its whole field, not just up to the terminator,
             // so differences behind the text show too.
             for (const hostsim::ParamDefinition& d : hs::param_definitions(r.s))
                 definitions +=
                     hex(reinterpret_cast<const uint8_t*>(d.record.name), sizeof d.record.name) +
                     " kind " + std::to_string(d.record.kind) + " ui " +
                     std::to_string(d.record.ui_flags) + " " + std::to_string(d.record.ui_width) +
                     "x" + std::to_string(d.record.ui_height) + " flags " +
                     std::to_string(d.record.flags) + " choices " + d.choices + "; ";
             r.put("definitions", definitions);
             std::string infos;
             for (const hostsim::PluginInfo& p : r.s.module->plugin_infos)
                 infos += std::to_string(p.language) + ":" + p.name + "|" + p.category + "|" +
                          p.match_name + "|" + p.entry_point + "|" + std::to_string(p.version) +
                          "|" + p.version_text + "|" + std::to_string(p.global_flags) + " ";
             r.put("plugin_infos", infos);
             r.put("about", call_text(hs::about(r.s)));
             r.put("default_min1", std::to_string(hs::default_value(r.s, hs::SESSION_PARAM_MIN1)));
         }});
    steps.push_back({"layer", [](Run& r) {
                         // Has to come before the first set_plain_layer of the script: it records
                         // how the session answers when no layer has been set yet.
                         r.attempt("read_before", [&] { hs::layer_input(r.s); });
                         set_plain_layer(r.s, test_layer(LAYER_W, LAYER_H));
                         r.put("input", world_text(hs::layer_input(r.s)));
                         r.put("time", std::to_string(hs::current_time(r.s)));
                         r.put("size", std::to_string(r.s.layer_width) + "x" +
                                           std::to_string(r.s.layer_height));
                         r.values();
                     }});
    // The lambda refers to the table entry itself, not to a copy. That holds because the table
    // lives as long as the program, as the step list does.
    for (const RenderCase& c : RENDER_CASES)
        steps.push_back({std::string("render_") + c.name, [&c](Run& r) {
                             r.set_ranges(c.space, c.fuzziness, c.ranges);
                             r.render();
                             r.panel();
                             r.values();
                         }});
    // The two ratios differ, so mixing up the horizontal and vertical factor would change the
    // recorded input.
    steps.push_back({"downsampled", [](Run& r) {
                         set_plain_layer(r.s, test_layer(LAYER_W, LAYER_H), {1, 2}, {1, 3});
                         r.put("input", world_text(hs::layer_input(r.s)));
                         r.render();
                         r.panel();
                         set_plain_layer(r.s, test_layer(LAYER_W, LAYER_H));
                     }});
    // Nine steps, one for each colour space and tool. The loop variables are captured by value
    // because the lambdas run long after the loops have ended.
    for (int32_t space = 1; space <= 3; ++space)
        for (int32_t tool = 0; tool <= 2; ++tool)
            steps.push_back({std::string("drag_") + SPACE_NAMES[space] + "_" + hs::tool_name(tool),
                             [space, tool](Run& r) {
                                 const int32_t middle[6] = {127, 127, 127, 127, 127, 127};
                                 // Every drag starts from the same collapsed ranges, so its result
                                 // does not depend on the ranges the previous step ended with.
                                 r.set_ranges(space, 25, middle);
                                 r.render("before");
                                 std::vector<hs::PixelPoint> path;
                                 // The table stores the vertical coordinate first while PixelPoint
                                 // takes the horizontal one first, hence the swap.
                                 for (const auto& p : DRAG_STEPS) path.push_back({p[1], p[0]});
                                 r.attempt("drag", [&] { hs::drag(r.s, tool, path, "the drag"); });
                                 r.values();
                                 r.put("dragging", hs::dragging(r.s) ? "yes" : "no");
                                 r.panel();
                                 r.render();
                             }});
    steps.push_back(
        {"drag_by_steps", [](Run& r) {
             // A press on a button is its click: no drag follows.
             const Point button = hostsim::middle_of(
                 hostsim::control_layout(Rect{}, r.s.layer_width, r.s.layer_height).buttons[1]);
             // The layout was computed for an empty Rect, so the button's middle is relative to
             // the panel's own corner. The layer size it also needs comes from the steps before.
             r.put("press_button",
                   hs::press_panel(r.s, {button.h, button.v}, "press") ? "held" : "clicked");
             r.put("dragging_after_click", hs::dragging(r.s) ? "yes" : "no");
             // Records the answer to ending a drag after a press that was only a click.
             r.attempt("end_click", [&] { hs::end_drag(r.s); });
             r.values("values_armed");
             // The armed add tool over the preview: a drag the caller drives.
             r.put("press_preview", hs::press_panel(r.s, {12, 14}, "press") ? "held" : "clicked");
             r.put("dragging", hs::dragging(r.s) ? "yes" : "no");
             int i = 0;
             for (hs::PixelPoint p : {hs::PixelPoint{40, 20}, hs::PixelPoint{40, 20},
                                      hs::PixelPoint{150, 3}, hs::PixelPoint{70, 50}}) {
                 // The first two points are identical, so step0 and step1 show whether a move to
                 // the same place counts as taken.
                 const hs::DragStep step = hs::drag_step(r.s, p);
                 r.put("step" + std::to_string(i++),
                       std::string(step.taken ? "taken " : "passed ") + values_text(step.values));
             }
             // Only the outcome is recorded here, ok or the error, not the image; the drag is
             // still open at this point.
             r.attempt("render_while_dragging", [&] {
                 hostsim::RgbaImage out;
                 hs::render(r.s, out);
             });
             r.attempt("end", [&] { hs::end_drag(r.s); });
             r.put("dragging_after", hs::dragging(r.s) ? "yes" : "no");
             // Opens a second drag directly, with the tool given as an argument instead of through
             // a press on the panel.
             r.attempt("begin", [&] { hs::begin_drag(r.s, 2, {5, 5}, "begin"); });
             r.put("step_after_begin", values_text(hs::drag_step(r.s, {6, 9}).values));
             r.attempt("end_again", [&] { hs::end_drag(r.s); });
             r.values();
             r.panel();
         }});
    for (int32_t space = 1; space <= 3; ++space)
        for (int32_t tool = 0; tool <= 2; ++tool)
            steps.push_back(
                {std::string("pick_") + SPACE_NAMES[space] + "_" + hs::tool_name(tool),
                 [space, tool](Run& r) {
                     // Each pick starts from these bounds, 100 to 140 in all three channels, so
                     // the nine results can be compared with one another.
                     const int32_t ranges[6] = {100, 140, 100, 140, 100, 140};
                     r.set_ranges(space, 40, ranges);
                     // One point per tool, whatever the space; as with the drag table, the
                     // vertical coordinate is stored first.
                     const hs::PixelPoint at = {PICK_POINTS[tool][1], PICK_POINTS[tool][0]};
                     // The composition view for one tool, the layer view for the rest.
                     r.attempt("pick", [&] { hs::pick(r.s, tool, at, tool == 1, "the pick"); });
                     r.values();
                     r.render();
                 }});
    steps.push_back({"click_unarmed", [](Run& r) {
                         r.attempt("click", [&] { hs::click_view(r.s, {3, 4}, false, "click"); });
                         r.values();
                     }});
    // Sets no ranges of its own, so the result builds on the bounds the steps before it left.
    steps.push_back({"pick_colour", [](Run& r) {
                         const uint8_t screen[3] = {20, 200, 40};
                         r.attempt("pick", [&] { hs::pick_colour(r.s, 0, screen, "the colour"); });
                         r.values();
                         r.render();
                     }});
    steps.push_back(
        {"keyframes", [](Run& r) {
             hs::set_keyframe(r.s, hs::SESSION_PARAM_MIN1, 0, 50, "min1");
             hs::set_keyframe(r.s, hs::SESSION_PARAM_MIN1, 30, 150.5, "min1");
             hs::set_keyframe(r.s, hs::SESSION_PARAM_MAX3, 60, 210, "max3");
             // Time 15 lies midway between min1's keyframes at 0 and 30 and before max3's only one
             // at 60, so the values show both how the session reads between keyframes and how it
             // reads ahead of the first.
             hs::set_time(r.s, 15);
             r.put("time", std::to_string(hs::current_time(r.s)));
             r.values("values_between");
             r.render("between");
             // Picks while keyframes exist; the streams recorded next show where its writes went.
             r.attempt("pick", [&] { hs::pick(r.s, 0, {60, 30}, false, "keyed pick"); });
             r.put("streams", streams_text(hs::streams(r.s)));
             // Clears min1 alone. This step leaves max3's keyframes in place, so the later steps
             // run with them.
             hs::remove_keyframes(r.s, hs::SESSION_PARAM_MIN1);
             r.put("streams_after_removal", streams_text(hs::streams(r.s)));
             r.values();
             // Back to time 0, which the later steps render at.
             hs::set_time(r.s, 0);
             r.render();
         }});
    // Each misuse has its own attempt, so one error does not hide the next, and a call that is
    // unexpectedly accepted shows up as "ok".
    steps.push_back({"errors", [](Run& r) {
                         // Columns run from 0 to LAYER_W - 1, so this point is exactly one past
                         // the right edge.
                         r.attempt("pick_outside", [&] {
                             hs::pick(r.s, 0, {LAYER_W, 3}, false, "--pick 97,3");
                         });
                         r.attempt("keyframe_without_stream",
                                   [&] { hs::set_keyframe(r.s, 1, 0, 1, "the preview"); });
                         r.attempt("value_outside", [&] {
                             hs::check_value(r.s, hs::SESSION_PARAM_MAX1, 300, "max1");
                         });
                         r.attempt("drag_without_points", [&] { hs::drag(r.s, 0, {}, "empty"); });
                         r.attempt("step_without_drag", [&] { hs::drag_step(r.s, {1, 1}); });
                         r.attempt("end_without_drag", [&] { hs::end_drag(r.s); });
                     }});
    steps.push_back({"large", [](Run& r) {
                         set_plain_layer(r.s, large_frame());
                         r.put("input", world_text(hs::layer_input(r.s)));
                         // Near the far corner of the 1200 x 900 frame, where an error in scaling
                         // the coordinates would be largest.
                         r.attempt("pick", [&] { hs::pick(r.s, 0, {1100, 850}, false, "far"); });
                         r.render();
                         r.panel();
                         // Restores the small layer for the steps that follow.
                         set_plain_layer(r.s, scenarios::test_layer(LAYER_W, LAYER_H));
                     }});
    steps.push_back({"progress_and_cancel", [](Run& r) {
                         int32_t heard = 0, rows = -1;
                         // The hook writes to this step's local variables, so it must be removed
                         // before they go out of scope.
                         hs::set_progress_hook(r.s, [&](int32_t, int32_t n) {
                             ++heard;
                             rows = n;
                             return 0;
                         });
                         r.render();
                         // Records that progress was heard and the row total of the last call, but
                         // not how many calls came, so the text does not depend on how often the
                         // hook is called.
                         r.put("heard", heard > 0 ? "rows of " + std::to_string(rows) : "nothing");
                         hs::set_progress_hook(r.s, nullptr);
                         // Already true when the render starts, so the outcome does not depend on
                         // timing. The session keeps a pointer to this local, which is why the
                         // flag is cleared before the step ends.
                         std::atomic<bool> stop{true};
                         hs::set_cancel_flag(r.s, &stop);
                         r.render("cancelled");
                         hs::set_cancel_flag(r.s, nullptr);
                         // Shows whether the session renders normally again once the cancelled
                         // render is behind it.
                         r.render("after");
                     }});
    steps.push_back({"record", [](Run& r) {
                         // The log is printed before forgetting, right after it and after one more
                         // pick, which shows what is dropped and what is recorded from then on.
                         r.put("log", log_text(r.s.log));
                         std::string faults;
                         for (const std::string& f : hs::contract_faults(r.s)) faults += f + "; ";
                         r.put("faults", faults);
                         hs::forget_record(r.s);
                         r.put("log_forgotten", log_text(r.s.log));
                         r.attempt("pick", [&] { hs::pick(r.s, 2, {8, 8}, false, "after"); });
                         r.put("log_after", log_text(r.s.log));
                     }});
    // Must stay last, since it finishes the session the other steps use. The second call records
    // how a repeated finish is answered; the log is still readable because run_script owns the
    // session until it returns.
    steps.push_back({"finish", [](Run& r) {
                         r.attempt("finish", [&] { hs::finish(r.s); });
                         r.attempt("finish_again", [&] { hs::finish(r.s); });
                         r.put("log", log_text(r.s.log));
                         std::string faults;
                         for (const std::string& f : hs::contract_faults(r.s)) faults += f + "; ";
                         r.put("faults", faults);
                     }});
    return steps;
}

// Built once, on first use, and shared by step_names and run_script, so the names and their order
// always match what is run.
const std::vector<Step>& steps() {
    static const std::vector<Step> all = make_steps();
    return all;
}

}  // namespace

const std::vector<std::string>& step_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Step& s : steps()) out.push_back(s.name);
        return out;
    }();
    return names;
}

// Opening the session is outside the try, so a failure there reaches the caller instead of
// becoming a result.
Results run_script(const hs::SessionOptions& options) {
    Results results;
    std::unique_ptr<hs::Session> session = hs::open_session(options);
    for (const Step& step : steps()) {
        Run run{*session, results, step.name};
        try {
            step.run(run);
        } catch (const hs::SessionError& e) {
            // This key exists only for a step that was cut short. What it had recorded before
            // stays, and the next step still runs on the same session.
            run.put("stopped", error_text(e));
        }
    }
    return results;
}

// Keys are sorted, so those of one step lie side by side and the walk ends at the first key
// without the prefix. The dot keeps longer names out: "drag" does not match "drag_by_steps.end".
// Keys keep their prefix, and an unknown step gives an empty result.
Results step_results(const Results& all, const std::string& step) {
    Results out;
    const std::string prefix = step + ".";
    for (auto it = all.lower_bound(prefix); it != all.end() && it->first.rfind(prefix, 0) == 0;
         ++it)
        out.insert(*it);
    return out;
}

// Meant for texts already known to differ, since equal ones are reported as differing at their
// end. For "abcd" and "abxd" the position is 2.
std::string first_difference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    // The position is at most the length of the shorter text, so substr cannot throw; when one
    // text is the start of the other, its excerpt is empty, as '' against 'c' for "ab" and "abc".
    return "first difference at character " + std::to_string(i) + " of " +
           std::to_string(expected.size()) + " / " + std::to_string(actual.size()) + ": '" +
           expected.substr(i, 40) + "' against '" + actual.substr(i, 40) + "'";
}

}  // namespace session_script
