/*
 * Plays a fixed script of renders, panel events, drags and picks against a module in the simulated
 * host, and stores what comes out as text under dotted keys. run_all sets up the host, one
 * instance and a window port, then works through a Run, whose methods send one action and record
 * its result. While an event is handled, the mouse replays a prepared path, and the suite
 * functions read and write the instance's parameters through the global book. Parameters and the
 * framebuffer carry over from step to step, so the order of the script is part of the results.
 * to_text and from_text turn the results into lines and back.
 */
#include "win32/scenarios.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "hostdraw/draw_control.h"
#include "hostsim/hostsim.h"
#include "shell/effect_types.h"
#include "win32/scenario_tables.h"

using namespace huesift;

namespace scenarios {

namespace {

using hostsim::Host;
using hostsim::InstanceId;

// The panel's window: room for the 185 x 140 control at (10, 10).
constexpr int32_t SCREEN_W = 220;
// Leaves 20 rows below the control's bottom edge at 150, so the recorded screen also shows
// anything drawn outside the frame.
constexpr int32_t SCREEN_H = 170;
// The order is top, left, bottom, right: 150 - 10 = 140 high and 195 - 10 = 185 wide.
constexpr Rect CONTROL_FRAME = {10, 10, 150, 195};

// ---- The host's suites, as far as the write-back of a picked colour uses them ----------------
// A parameter counts as animated (one keyframe) when it is PARAM_MAX2, so both ways of writing
// a value are taken.
struct SuiteBook {
    // The host and instance whose parameters the suite functions read and change.
    Host* host = nullptr;
    InstanceId instance = 0;
    std::string writes;  // "index=value/how" for every value written, in order
};
// The suite functions are plain function pointers without a context argument, so they find their
// state here. run_all points it at a local object and resets it before returning; two runs at once
// would share it.
SuiteBook* book = nullptr;

constexpr int32_t ANIMATED_PARAM = PARAM_MAX2;
// An invented handle value that nothing here dereferences.
EffectHandle const THE_EFFECT = reinterpret_cast<EffectHandle>(uintptr_t{0x5EFF});

// The handle is the parameter index in disguise, 4 giving 0x5704, so nothing is allocated and
// dispose_stream has nothing to free.
StreamHandle stream_of(int32_t index) {
    return reinterpret_cast<StreamHandle>(uintptr_t{0x5700} + static_cast<uintptr_t>(index));
}
// Undoes stream_of, and is meaningful only for handles that came from it.
int32_t index_of(StreamHandle stream) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(stream) - 0x5700);
}

// There is a single instance, so whatever reference is passed leads to the same effect.
int32_t HOST_CALL effect_for_reference(int32_t, EffectRef, EffectHandle* effect) {
    *effect = THE_EFFECT;
    return 0;
}
int32_t HOST_CALL dispose_effect(EffectHandle) {
    return 0;
}
int32_t HOST_CALL stream_for_param(int32_t, EffectHandle, int32_t index, StreamHandle* stream) {
    // Bounds the index that the other stream functions later use on the parameter array without
    // checking it again.
    if (index < 0 || index > 9) return RESULT_HOST_ERROR;
    *stream = stream_of(index);
    return 0;
}
int32_t HOST_CALL dispose_stream(StreamHandle) {
    return 0;
}
int32_t HOST_CALL stream_value_at(int32_t, StreamHandle stream, int32_t, const HostTime*, int32_t,
                                  StreamValue* value) {
    *value = StreamValue{};
    value->stream = stream;
    // Reads the parameter's present value, whatever time was asked for, so a value written earlier
    // in the same pick is seen here.
    value->number = hostsim::instance_params(*book->host, book->instance)[index_of(stream)].u.value;
    return 0;
}
int32_t HOST_CALL dispose_stream_value(StreamValue*) {
    return 0;
}
// Both ways of writing a value end here, and `how` keeps them apart in the log.
void write(StreamHandle stream, const StreamValue* value, const char* how) {
    const int32_t index = index_of(stream);
    char text[64];
    // 17 significant digits identify a double exactly, so even a difference in its last bit shows
    // up in the log. The parameter stores the truncated integer: 127.5 is logged as 127.5 and
    // stored as 127.
    std::snprintf(text, sizeof text, "%d=%.17g/%s ", index, value->number, how);
    book->writes += text;
    // Storing the value lets the following record_params and render calls see the pick.
    hostsim::set_param_value(*book->host, book->instance, index,
                             static_cast<int32_t>(value->number));
}
int32_t HOST_CALL set_stream_value(int32_t, StreamHandle stream, StreamValue* value) {
    write(stream, value, "stream");
    return 0;
}
int32_t HOST_CALL keyframe_count(StreamHandle stream, int32_t* count) {
    *count = index_of(stream) == ANIMATED_PARAM ? 1 : 0;
    return 0;
}
// The one keyframe has index 0, so the time does not matter.
int32_t HOST_CALL keyframe_at_time(StreamHandle, int32_t, const HostTime*, int32_t* index) {
    *index = 0;
    return 0;
}
int32_t HOST_CALL set_keyframe_value(StreamHandle stream, int32_t, const StreamValue* value) {
    write(stream, value, "keyframe");
    return 0;
}

// The function tables offered to the module. Slots not filled in the constructor stay null, so a
// module that starts using another suite function needs it added here.
struct Suites : hostsim::SuiteProvider {
    PfInterfaceSuite1 pf{nullptr, effect_for_reference};
    EffectSuite1 effect{};
    StreamSuite4 stream{};
    KeyframeSuite1 keyframe{};
    Suites() {
        effect.dispose_effect = dispose_effect;
        stream.stream_for_param = stream_for_param;
        stream.dispose_stream = dispose_stream;
        stream.stream_value_at = stream_value_at;
        stream.dispose_stream_value = dispose_stream_value;
        stream.set_stream_value = set_stream_value;
        keyframe.keyframe_count = keyframe_count;
        keyframe.keyframe_at_time = keyframe_at_time;
        keyframe.set_keyframe_value = set_keyframe_value;
    }
    // Name and version both have to match. On a refusal `suite` is left untouched and the error
    // code is the answer.
    int32_t acquire(const char* name, int32_t version, const void** suite) override {
        const std::string n = name;
        if (n == SUITE_PF_INTERFACE && version == SUITE_PF_INTERFACE_VERSION) {
            *suite = &pf;
        } else if (n == SUITE_EFFECT && version == SUITE_EFFECT_VERSION) {
            *suite = &effect;
        } else if (n == SUITE_STREAM && version == SUITE_STREAM_VERSION) {
            *suite = &stream;
        } else if (n == SUITE_KEYFRAME && version == SUITE_KEYFRAME_VERSION) {
            *suite = &keyframe;
        } else {
            return RESULT_HOST_ERROR;
        }
        return 0;
    }
    // The tables are members of this object, so there is nothing to count or free.
    int32_t release(const char*, int32_t) override { return 0; }
};

// ---- The mouse: a press that follows a path and is released at its end ------------------------
struct ScriptedMouse : hostsim::MouseSource {
    // The points the pointer visits. Both path and step have to be set again before each click,
    // since a finished path reports the button as released.
    std::vector<Point> path;
    size_t step = 0;
    // Each call moves one point ahead, so a path of six points answers true six times and then
    // false. An empty path is a press that is released at once.
    bool still_down() override {
        if (step >= path.size()) return false;
        ++step;
        return true;
    }
    Point position() override {
        // Before the first still_down this is the starting point, and after n calls it is path[n -
        // 1]; after the release it stays at the last point.
        return path.empty() ? Point{0, 0} : path[step == 0 ? 0 : step - 1];
    }
};

// A layer-window point is the layer pixel itself (the view shows the layer at full size).
int32_t HOST_CALL view_point_to_image(void*, ViewContextHandle, int32_t*) {
    return 0;
}

// Bundles what each step needs. run_all fills it by position, so the order of the members matters
// there.
struct Run {
    Host& host;
    InstanceId instance;
    Results& results;
    CGrafPtr port;
    // The window port draws straight into this memory, so it must not be resized or replaced while
    // the port exists.
    std::vector<uint8_t> framebuffer;
    ScriptedMouse mouse;

    // An existing key is overwritten without notice, so each step needs a key of its own.
    void put(const std::string& key, const std::string& value) { results[key] = value; }

    void record_params(const std::string& key) {
        const ParamRecord* params = hostsim::instance_params(host, instance);
        std::string text;
        // Covers parameters 2 to 9. The edit flags are recorded beside each value, so a change
        // that is flagged differently also counts as a difference.
        for (int i = 2; i <= 9; ++i) {
            text += std::to_string(params[i].u.value) + "/" + std::to_string(params[i].edit_flags) +
                    " ";
        }
        put(key, text);
    }

    // Reads the port back pixel by pixel and keeps the low 24 bits, highest byte first: 220 * 170
    // * 3 = 112200 bytes, written as twice as many hex digits.
    void record_screen(const std::string& key) {
        std::vector<uint8_t> pixels;
        pixels.reserve(SCREEN_W * SCREEN_H * 3);
        for (int32_t y = 0; y < SCREEN_H; ++y) {
            for (int32_t x = 0; x < SCREEN_W; ++x) {
                const auto p = static_cast<uint32_t>(hd_port_pixel(port, x, y));
                pixels.push_back(static_cast<uint8_t>(p >> 16));
                pixels.push_back(static_cast<uint8_t>(p >> 8));
                pixels.push_back(static_cast<uint8_t>(p));
            }
        }
        put(key, hex(pixels.data(), pixels.size()));
    }

    // The message is written in hex because a result has to stay on one line, and a message may
    // contain line breaks.
    void record_outcome(const std::string& key, const hostsim::CallOutcome& c) {
        put(key, "result=" + std::to_string(c.result) + " flags=" + std::to_string(c.out_flags) +
                     " message=" +
                     hex(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size()));
    }

    void render(const std::string& key) {
        hostsim::RgbaImage output;
        const hostsim::RenderOutcome r = hostsim::render_frame(host, instance, output);
        put(key + ".outcome",
            "result=" + std::to_string(r.result) + " renders=" + std::to_string(r.renders) +
                " samples=" + std::to_string(r.samples_taken) +
                " redraw=" + std::to_string(r.panel_redraw_due) + " error=" + r.error);
        // The size goes in front so that equal bytes in a different shape do not compare as equal.
        put(key + ".image", std::to_string(output.width) + "x" + std::to_string(output.height) +
                                " " + hex(output.pixels.data(), output.pixels.size()));
    }

    // Sends one UI event; its outcome and whether the module handled it.
    std::string ui_event(int32_t kind, int32_t view_kind, Point point) {
        // The view lives on the stack and the event holds a pointer to a pointer to it, so the
        // context is valid only during this call.
        ViewContext view{view_kind, port};
        ViewContext* view_pointer = &view;
        UiEventInfo event{};
        event.context = &view_pointer;
        event.kind = kind;
        event.click_point = point;
        event.panel_area = PANEL_AREA_CONTROL;
        event.frame = CONTROL_FRAME;
        event.view_point_to_image = view_point_to_image;
        // The host makes the event's view current before it sends a panel event.
        SetGWorld(port, nullptr);
        const hostsim::CallOutcome c = hostsim::send_command(host, CMD_UI_EVENT, instance, &event);
        SetGWorld(nullptr, nullptr);
        // The cursor is recorded for cursor events only; other kinds show 0.
        return "result=" + std::to_string(c.result) + " flags=" + std::to_string(c.out_flags) +
               " handled=" + std::to_string(event.result_flags) +
               " cursor=" + std::to_string(kind == UI_EVENT_CURSOR ? event.cursor : 0);
    }

    // The framebuffer is not cleared first, so the recorded screen also holds what earlier steps
    // left where this draw paints nothing.
    void draw(const std::string& key) {
        put(key + ".draw", ui_event(UI_EVENT_DRAW, VIEW_PANEL, Point{0, 0}));
        record_screen(key + ".screen");
    }
};

// The middle of eyedropper button `tool`, where the module lays it out.
Point button_point(int tool) {
    // Computed with the same frame and layer size that the events use. `tool` is the index into
    // the buttons.
    return hostsim::middle_of(
        hostsim::control_layout(CONTROL_FRAME, LAYER_W, LAYER_H).buttons[tool]);
}

}  // namespace

bool run_all(const std::string& module_path, Results& results, std::string& error) {
    hostsim::LoadOutcome loaded = hostsim::load_module(module_path);
    if (loaded.module == nullptr) {
        error = loaded.message;
        return false;
    }
    hostsim::Module& module = *loaded.module;
    {
        // One entry per plugin info, its fields separated by bars, all under a single key.
        std::string infos;
        for (const hostsim::PluginInfo& p : module.plugin_infos) {
            infos += std::to_string(p.language) + ":" + p.name + "|" + p.category + "|" +
                     p.match_name + "|" + p.entry_point + "|" + std::to_string(p.version) + "|" +
                     std::to_string(p.global_flags) + " ";
        }
        results["module.plugin_infos"] = infos;
    }

    Host host(module);
    Suites suites;
    hostsim::set_suite_provider(host, &suites);

    for (const hostsim::CallOutcome& c : hostsim::start_effect(host)) {
        // The command number is part of the key, which keeps the results of the start sequence
        // apart.
        results["start." + std::to_string(c.command)] =
            "result=" + std::to_string(c.result) + " flags=" + std::to_string(c.out_flags) +
            " version=" + std::to_string(c.version) + " params=" + std::to_string(c.param_count);
    }
    {
        const hostsim::CallOutcome about = hostsim::send_command(host, CMD_ABOUT);
        results["about"] = about.message;
    }

    hostsim::LayerSetup layer;
    layer.image = test_layer(LAYER_W, LAYER_H);
    const InstanceId instance = hostsim::add_instance(host, layer);
    // The port is null at first because it needs the address of the framebuffer inside this very
    // object, which is allocated next.
    Run run{host, instance, results, nullptr, {}, {}};
    // Four bytes per pixel. The fixed fill gives pixels that are never drawn a known value instead
    // of a random one.
    run.framebuffer.assign(SCREEN_W * SCREEN_H * 4, 0x40);
    run.port = hd_new_window_port(run.framebuffer.data(), SCREEN_W, SCREEN_H, SCREEN_W * 4);
    if (run.port == nullptr) {
        error = "the drawing library made no window port";
        return false;
    }
    hostsim::set_mouse_source(host, &run.mouse);
    // Set before the instance is initialised, so the suite functions have their state from the
    // first command sent to the instance.
    SuiteBook the_book{&host, instance, {}};
    book = &the_book;

    run.record_outcome("init", hostsim::init_instance(host, instance));

    // The table writes the spaces as bare numbers; this stops the build if the first three no
    // longer agree with the module's constants.
    static_assert(RENDER_CASES[0].space == SPACE_LAB && RENDER_CASES[1].space == SPACE_YUV &&
                  RENDER_CASES[2].space == SPACE_RGB);
    for (const RenderCase& r : RENDER_CASES) {
        hostsim::set_param_value(host, instance, PARAM_COLOR_SPACE, r.space);
        hostsim::set_param_value(host, instance, PARAM_FUZZINESS, r.fuzziness);
        for (int i = 0; i < 6; ++i) {
            // Relies on the six range parameters being numbered consecutively from PARAM_MIN1, in
            // the order of `ranges`.
            hostsim::set_param_value(host, instance, PARAM_MIN1 + i, r.ranges[i]);
        }
        run.render(std::string("render.") + r.name);
        // Shares the prefix with the render without a clash: render adds .outcome and .image, draw
        // adds .draw and .screen.
        run.draw(std::string("render.") + r.name);
    }

    // A lower resolution: the output follows it, the preview still comes from the input.
    hostsim::set_downsample(host, instance, Ratio{1, 2}, Ratio{1, 3});
    run.render("render.yuv_downsampled");
    run.draw("render.yuv_downsampled");
    // Back to full resolution, so the drags and picks below run undivided.
    hostsim::set_downsample(host, instance, Ratio{1, 1}, Ratio{1, 1});

    // Drags over the preview with each eyedropper, in each colour space: the ranges change in
    // place at every step and the preview is redrawn.
    const int32_t spaces[] = {SPACE_LAB, SPACE_YUV, SPACE_RGB};
    for (const int32_t space : spaces) {
        hostsim::set_param_value(host, instance, PARAM_COLOR_SPACE, space);
        hostsim::set_param_value(host, instance, PARAM_FUZZINESS, 25);
        // All six limits start at 127, so each range is a single value and a drag has a known
        // starting point.
        for (int i = 0; i < 6; ++i) hostsim::set_param_value(host, instance, PARAM_MIN1 + i, 127);
        run.render("drag." + std::to_string(space) + ".before");
        run.draw("drag." + std::to_string(space) + ".before");
        run.record_params("drag." + std::to_string(space) + ".before.params");
        // The ranges are not reset between tools, so each eyedropper continues from what the
        // previous one left.
        for (int tool = TOOL_KEY; tool <= TOOL_SUBTRACT; ++tool) {
            const std::string key = "drag." + std::to_string(space) + "." + std::to_string(tool);
            // With an empty path the click on the button is a plain press and release, which
            // selects the tool without dragging.
            run.mouse.path.clear();
            run.mouse.step = 0;
            run.put(key + ".arm", run.ui_event(UI_EVENT_CLICK, VIEW_PANEL, button_point(tool)));
            const int16_t top = CONTROL_FRAME.top;
            const int16_t left = CONTROL_FRAME.left;
            run.mouse.path.clear();
            // The steps are relative to the control, so its corner is added: {20, 30} becomes row
            // 30, column 40.
            for (const auto& st : DRAG_STEPS) {
                run.mouse.path.push_back(
                    {static_cast<int16_t>(top + st[0]), static_cast<int16_t>(left + st[1])});
            }
            run.mouse.step = 0;
            // One click event covers the whole drag, with run.mouse supplying the points. The
            // click point is path[0], the same place position() reports at first.
            run.put(key + ".drag", run.ui_event(UI_EVENT_CLICK, VIEW_PANEL, run.mouse.path[0]));
            run.record_params(key + ".params");
            // No draw event is sent in between, so this shows what the drag itself put on the
            // screen.
            run.record_screen(key + ".screen");
        }
    }

    // Picks in the layer window with each eyedropper: the point is sampled by the next render,
    // applied by the next draw of the panel and written back through the suites.
    for (const int32_t space : spaces) {
        hostsim::set_param_value(host, instance, PARAM_COLOR_SPACE, space);
        hostsim::set_param_value(host, instance, PARAM_FUZZINESS, 40);
        for (int i = 0; i < 6; ++i) {
            // Even indexes are minimums and odd ones maximums, so each range starts as 100 to 140.
            hostsim::set_param_value(host, instance, PARAM_MIN1 + i, i % 2 == 0 ? 100 : 140);
        }
        run.render("pick." + std::to_string(space) + ".before");
        run.draw("pick." + std::to_string(space) + ".before");
        for (int tool = TOOL_KEY; tool <= TOOL_SUBTRACT; ++tool) {
            // The tool number is the index here, so there must be a pick point for each tool.
            const Point point = {PICK_POINTS[tool][0], PICK_POINTS[tool][1]};
            const std::string key = "pick." + std::to_string(space) + "." + std::to_string(tool);
            // Emptied for each tool, so the recorded writes belong to this pick alone.
            the_book.writes.clear();
            run.mouse.path.clear();
            run.mouse.step = 0;
            run.put(key + ".arm", run.ui_event(UI_EVENT_CLICK, VIEW_PANEL, button_point(tool)));
            run.put(key + ".click", run.ui_event(UI_EVENT_CLICK, VIEW_LAYER, point));
            run.put(key + ".cursor", run.ui_event(UI_EVENT_CURSOR, VIEW_LAYER, point));
            run.render(key + ".sample");
            run.draw(key + ".apply");
            // Has to follow the draw, because the values are written back while the draw event is
            // handled; read any earlier, the log would still lack them.
            run.put(key + ".writes", the_book.writes);
            run.record_params(key + ".params");
            // Renders once more to record the image that the written-back ranges produce.
            run.render(key + ".after");
        }
    }

    run.record_outcome("release", hostsim::release_instance(host, instance));
    std::string finish;
    for (const hostsim::CallOutcome& c : hostsim::finish_effect(host)) {
        finish += std::to_string(c.command) + ":" + std::to_string(c.result) + " ";
    }
    results["finish"] = finish;
    std::string faults;
    // Collected after the effect has finished, so faults during the release and the finishing
    // commands are included. The text is empty when there were none.
    for (const std::string& f : hostsim::contract_faults(host)) faults += f + "; ";
    results["contract_faults"] = faults;

    // The host is declared before the suites and the mouse and so outlives them; detaching both
    // keeps it from holding pointers to destroyed objects. The port is disposed of while its
    // framebuffer still exists.
    hostsim::set_mouse_source(host, nullptr);
    hostsim::set_suite_provider(host, nullptr);
    hd_dispose_window_port(run.port);
    book = nullptr;
    return true;
}

// One line per result, with the key ending at the first space. A key therefore must not contain a
// space, and neither part may contain a line break.
std::string to_text(const Results& results) {
    std::string out;
    for (const auto& [key, value] : results) out += key + " " + value + "\n";
    return out;
}

// Splits at the first space, so spaces within a value survive. An empty value is fine as long as
// its space is there, as with "contract_faults ". A line without a key or a space gives false,
// with the lines before it already stored; an empty text gives true and no results.
bool from_text(const std::string& text, Results& results) {
    results.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || space == 0) return false;
        results[line.substr(0, space)] = line.substr(space + 1);
    }
    return true;
}

}  // namespace scenarios
