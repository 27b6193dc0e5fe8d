#include "session/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "host/drawing.h"
#include "hostsim/mouse.h"
#include "session/remote_session.h"
#if defined(HUESIFT_SESSION_BRIDGE)
#include "bridge/bridge.h"
#endif

namespace huesift_session {
namespace {

namespace fs = std::filesystem;

// The parameters the module declares itself: those at indices 1 to the last the program names
// (index 0, the input layer, is the host's own).
size_t declared_count() {
    size_t last = 0;
    for (const ParamName& p : param_names()) last = std::max(last, static_cast<size_t>(p.index));
    return last;
}

// Throws unless the call succeeded.
void expect_ok(const hostsim::CallOutcome& call, const std::string& what) {
    if (call.result != 0)
        throw SessionError("the module failed " + what + ": " + describe_call(call));
}

// For input the caller can correct; the error kind sets it apart from a failure of the module or
// the host.
[[noreturn]] void bad_value(const std::string& message) {
    throw SessionError(message, ErrorKind::bad_value);
}

// Without a flag the session can't be cancelled; with one, the flag is read afresh on each call,
// so another thread may set it at any moment.
bool cancelled(const Session& s) {
    return s.cancel != nullptr && s.cancel->load();
}

// The instance exists from the first set_layer on, and the host calls behind the guarded functions
// take its number.
void need_instance(const Session& s, const char* what) {
    if (s.instance == hostsim::NO_INSTANCE)
        throw SessionError(std::string("cannot ") + what + " before the layer is set");
}

// During a drag the module is still inside its click call on the drag's thread, so guarded
// functions refuse to start other work on the same instance.
void need_no_drag(const Session& s, const char* what) {
    if (s.drag) throw SessionError(std::string("cannot ") + what + " while a drag is going on");
}

const char* view_name(int32_t view) {
    switch (view) {
        case VIEW_COMPOSITION:
            return "composition";
        case VIEW_LAYER:
            return "layer";
        case VIEW_PANEL:
            return "panel";
        default:
            return "unknown view";
    }
}

std::string point_text(const PixelPoint& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

void note(const Session& s, const std::string& what) {
    if (s.note) s.note(what);
}

// The size of the panel's preview as the module lays it out for the layer.
void preview_size(Session& s, int32_t& width, int32_t& height) {
    const Rect preview = hostsim::panel_control_layout(*s.host, s.instance).preview;
    width = preview.right - preview.left;
    height = preview.bottom - preview.top;
}

}  // namespace

// Looks for the module relative to the running program, not the working directory. When the link
// to the program can't be read, the bare file name is returned, which is relative.
std::string default_module_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "Huesift.kqx";
    const fs::path beside = self.parent_path() / "Huesift.kqx";
    // HUESIFT_INSTALLED_MODULE_DIR: the installed module's folder relative to the program's,
    // from the install layout in CMakeLists.txt.
    const fs::path installed =
        (self.parent_path() / HUESIFT_INSTALLED_MODULE_DIR / "Huesift.kqx").lexically_normal();
    // A module beside the program wins over the installed one. When neither exists the path beside
    // the program is returned, so the load error names that place.
    if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
    return beside.string();
}

std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path) {
    hostsim::LoadOutcome outcome = hostsim::load_module(path);
    // The loader's own message is preferred; the name of the error code stands in when that
    // message is empty.
    if (!outcome.module)
        throw SessionError(
            "cannot load the module '" + path + "': " +
            (outcome.message.empty() ? hostsim::load_error_name(outcome.error) : outcome.message));
    return std::move(outcome.module);
}

std::string describe_call(const hostsim::CallOutcome& call) {
    std::string text =
        hostsim::command_name(call.command) + " answered " + std::to_string(call.result);
    if (call.show_message && !call.message.empty()) {
        std::string message = call.message;
        for (char& c : message)
            if (c == '\n' || c == '\r') c = ' ';
        text += " (\"" + message + "\")";
    }
    return text;
}

// Keeps call_events parallel to calls. Other functions append to calls alone, so the events are
// first padded with empty strings: with 5 calls and 2 events, the list grows to 5 and the new
// event lands at index 5 beside its call.
void add_ui_call(SessionLog& log, const hostsim::CallOutcome& call, const std::string& event) {
    log.call_events.resize(log.calls.size());
    log.calls.push_back(call);
    log.call_events.push_back(event);
}

// ---- Start and finish ------------------------------------------------------------------------

Session::Session() = default;

Session::~Session() {
    if (remote) {
        remote->close();
        return;
    }
    if (drag) {
        try {
            end_drag(*this);
        } catch (...) {
            // Going away: what failed is of no one's concern now.
        }
    }
    // The releases still go out, as a host sends them when it gives up on a frame.
    if (host && !finished) hostsim::finish_effect(*host);
}

std::unique_ptr<Session> open_session(const SessionOptions& options) {
#if defined(HUESIFT_SESSION_BRIDGE)
    if (!options.child_program.empty() || huesift_bridge::is_windows_module(options.module_path))
        return huesift_bridge::open_bridged_session(options);
#endif
    auto s = std::make_unique<Session>();
    s->module = load_module_or_throw(options.module_path);
    s->config.language = options.language;
    s->config.time_scale = options.time_scale;
    s->host = std::make_unique<hostsim::Host>(*s->module, s->config);

    std::vector<hostsim::CallOutcome> calls = hostsim::start_effect(*s->host);
    s->log.calls.insert(s->log.calls.end(), calls.begin(), calls.end());
    if (calls.empty()) {
        s->finished = true;
        throw SessionError("the host sent the module nothing");
    }
    if (calls[0].result != 0) s->finished = true;  // never initialised: nothing to release
    expect_ok(calls[0], "to initialise");
    // Initialised but unusable: the destructor releases it as a host gives up on an effect.
    if (calls.size() < 2) throw SessionError("the module did not define its parameters");
    expect_ok(calls[1], "to define its parameters");
    const auto& definitions = hostsim::param_definitions(*s->host);
    if (definitions.size() != declared_count())
        throw SessionError("the module defined " + std::to_string(definitions.size()) +
                           " parameters, not the " + std::to_string(declared_count()) +
                           " of the effect");
    return s;
}

void finish(Session& s) {
    if (s.remote) return s.remote->finish(s);
    need_no_drag(s, "release the effect");
    if (s.finished) return;
    s.finished = true;
    std::vector<hostsim::CallOutcome> calls = hostsim::finish_effect(*s.host);
    s.log.calls.insert(s.log.calls.end(), calls.begin(), calls.end());
    for (const hostsim::CallOutcome& call : calls) expect_ok(call, "to release");
}

const std::vector<std::string>& contract_faults(const Session& s) {
    if (s.remote) return s.remote->contract_faults();
    return hostsim::contract_faults(*s.host);
}

const std::vector<hostsim::ParamDefinition>& param_definitions(const Session& s) {
    if (s.remote) return s.remote->param_definitions();
    return hostsim::param_definitions(*s.host);
}

hostsim::CallOutcome about(Session& s) {
    if (s.remote) return s.remote->about(s);
    return hostsim::send_command(*s.host, CMD_ABOUT);
}

void forget_record(Session& s) {
    if (s.remote) return s.remote->forget_record(s);
    need_no_drag(s, "forget the record");
    s.log = SessionLog{};
    hostsim::clear_call_log(*s.host);
    hostsim::clear_stream_writes(*s.host);
    hostsim::clear_ui_log(*s.host);
}

bool module_lost(const Session& s) {
    return s.remote && s.remote->gone();
}

void set_cancel_flag(Session& s, const std::atomic<bool>* flag) {
    s.cancel = flag;
    // A remote session watches the flag itself while it waits for the other process.
    if (s.remote) return;
    hostsim::set_cancel_flag(*s.host, flag);
}

void set_progress_hook(Session& s, hostsim::ProgressHook hook) {
    if (s.remote) return s.remote->set_progress_hook(std::move(hook));
    hostsim::set_progress_hook(*s.host, std::move(hook));
}

// ---- Parameters ------------------------------------------------------------------------------

std::vector<DeclaredParam> declared_params(const Session& s) {
    std::vector<DeclaredParam> params;
    int32_t index = 1;
    for (const hostsim::ParamDefinition& d : param_definitions(s)) {
        const ParamRecord& r = d.record;
        DeclaredParam p;
        p.index = index++;
        p.name.assign(r.name, strnlen(r.name, sizeof r.name));
        if (r.kind == PARAM_KIND_SLIDER) {
            p.accept_min = r.u.slider.accept_min;
            p.accept_max = r.u.slider.accept_max;
            p.default_value = r.u.slider.default_value;
        } else if (r.kind == PARAM_KIND_POPUP) {
            p.accept_min = 1;
            p.accept_max = r.u.popup.choice_count;
            p.default_value = r.u.popup.default_choice;
            p.choices = d.choices;
        }
        params.push_back(p);
    }
    return params;
}

namespace {

struct AcceptedRange {
    int32_t low = 0, high = 0;
};

AcceptedRange accepted_range(const Session& s, int32_t index, const std::string& what) {
    const auto& definitions = param_definitions(s);
    // The definitions come in parameter order from index 1; index 0 is the input layer.
    const size_t position = static_cast<size_t>(index - 1);
    if (index < 1 || position >= definitions.size())
        bad_value(what + ": the module has no such parameter");
    const ParamRecord& def = definitions[position].record;
    if (def.kind == PARAM_KIND_SLIDER) return {def.u.slider.accept_min, def.u.slider.accept_max};
    if (def.kind == PARAM_KIND_POPUP) return {1, def.u.popup.choice_count};
    bad_value(what + ": the module's parameter takes no value");
}

[[noreturn]] void outside(const std::string& what, const std::string& value, AcceptedRange r) {
    bad_value(what + " " + value + " is outside the accepted range " + std::to_string(r.low) +
              ".." + std::to_string(r.high));
}

// A whole number that a double holds exactly as its digits (1e+06 would hide them), anything
// else as the shortest text that reads back as it (1e+308, 255.5), as settings files write
// numbers.
std::string number_text(double v) {
    if (v == std::floor(v) && std::fabs(v) <= 9007199254740992.0) return std::to_string(int64_t(v));
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, v);
    return std::string(text, written.ptr);
}

}  // namespace

void check_value(const Session& s, int32_t index, double value, const std::string& what) {
    const AcceptedRange r = accepted_range(s, index, what);
    if (!(value >= r.low && value <= r.high)) outside(what, number_text(value), r);
}

void check_value(const Session& s, int32_t index, int64_t value, const std::string& what) {
    const AcceptedRange r = accepted_range(s, index, what);
    if (value < r.low || value > r.high) outside(what, std::to_string(value), r);
}

int32_t default_value(const Session& s, int32_t index) {
    const auto& definitions = param_definitions(s);
    const size_t position = static_cast<size_t>(index - 1);
    if (position >= definitions.size()) return 0;
    const ParamRecord& r = definitions[position].record;
    return r.kind == PARAM_KIND_POPUP ? r.u.popup.default_choice : r.u.slider.default_value;
}

void set_layer(Session& s, hostsim::LayerSetup layer) {
    if (s.remote) return s.remote->set_layer(s, std::move(layer));
    need_no_drag(s, "change the layer");
    s.layer_width = layer.image.width;
    s.layer_height = layer.image.height;
    s.downsample_x = layer.downsample_x;
    s.downsample_y = layer.downsample_y;
    s.time = layer.current_time;
    if (s.instance != hostsim::NO_INSTANCE) {
        hostsim::set_layer(*s.host, s.instance, std::move(layer));
        return;
    }
    s.instance = hostsim::add_instance(*s.host, std::move(layer));
    hostsim::CallOutcome init = hostsim::init_instance(*s.host, s.instance);
    s.log.calls.push_back(init);
    expect_ok(init, "to initialise the effect instance");
}

void set_time(Session& s, int32_t time) {
    if (s.remote) return s.remote->set_time(s, time);
    need_instance(s, "set the time");
    need_no_drag(s, "set the time");
    hostsim::set_current_time(*s.host, s.instance, time);
    s.time = time;
}

int32_t current_time(const Session& s) {
    need_instance(s, "read the time");
    return s.time;
}

const ImageWorld& layer_input(const Session& s) {
    if (s.remote) return s.remote->layer_input(s);
    need_instance(s, "read the layer");
    return hostsim::instance_input(*s.host, s.instance);
}

void set_value(Session& s, int32_t index, int32_t value) {
    if (s.remote) return s.remote->set_value(s, index, value);
    need_instance(s, "set a value");
    hostsim::set_param_value(*s.host, s.instance, index, value);
}

void set_keyframe(Session& s, int32_t index, int32_t time, double value, const std::string& what) {
    if (s.remote) return s.remote->set_keyframe(s, index, time, value, what);
    need_instance(s, "set a keyframe");
    if (!hostsim::set_keyframe(*s.host, s.instance, index, time, value))
        throw SessionError(what + ": the host keeps no stream for that parameter");
}

void remove_keyframes(Session& s, int32_t index) {
    if (s.remote) return s.remote->remove_keyframes(s, index);
    need_instance(s, "remove keyframes");
    hostsim::clear_keyframes(*s.host, s.instance, index);
}

std::vector<std::pair<std::string, int32_t>> named_values(const Session& s) {
    if (s.remote) return s.remote->named_values(s);
    std::vector<std::pair<std::string, int32_t>> values;
    ParamRecord* params = hostsim::instance_params(*s.host, s.instance);
    for (const ParamName& p : param_names()) values.emplace_back(p.name, params[p.index].u.value);
    return values;
}

std::vector<StreamRecord> streams(const Session& s) {
    if (s.remote) return s.remote->streams(s);
    std::vector<StreamRecord> out;
    for (const ParamName& p : param_names()) {
        StreamRecord stream;
        stream.name = p.name;
        for (const hostsim::Keyframe& k : hostsim::param_keyframes(*s.host, s.instance, p.index))
            stream.keyframes.emplace_back(k.time, k.value);
        out.push_back(stream);
    }
    return out;
}

// ---- Render and panel ------------------------------------------------------------------------

void render(Session& s, hostsim::RgbaImage& output) {
    if (s.remote) return s.remote->render(s, output);
    need_instance(s, "render");
    need_no_drag(s, "render");
    hostsim::RenderOutcome r = hostsim::render_frame(*s.host, s.instance, output);
    s.log.calls.insert(s.log.calls.end(), r.calls.begin(), r.calls.end());
    if (r.cancelled || cancelled(s))
        throw SessionError("the render was stopped", ErrorKind::cancelled);
    if (r.result != 0 || !r.error.empty()) {
        std::string why =
            !r.calls.empty() && r.result != 0 ? describe_call(r.calls.back()) : r.error;
        throw SessionError("the render failed: " + why);
    }
}

void take_cycle(Session& s, const hostsim::CycleOutcome& cycle, const std::string& what) {
    // A cycle of this process's host: a remote session's cycles are taken where its host is.
    if (s.remote) throw SessionError(what + ": the module's host runs in another process");
    for (const hostsim::UiStep& step : cycle.steps) {
        add_ui_call(s.log, step.call,
                    step.what == "render" ? "" : step.what + " in " + view_name(step.view));
        if (cancelled(s)) throw SessionError("the run was stopped", ErrorKind::cancelled);
        if (!step.error.empty())
            throw SessionError(what + ": the host could not send the " + step.what +
                               " event: " + step.error);
        const int32_t r = step.call.result;
        if (r != 0 && !(step.what == "render" && r == RESULT_SAMPLE_TAKEN))
            throw SessionError(what + ": the module failed the " + step.what +
                               " event: " + describe_call(step.call));
    }
    if (!cycle.error.empty()) throw SessionError(what + ": " + cycle.error);
}

void draw_panel(Session& s, const std::string& what) {
    if (s.remote) return s.remote->draw_panel(s, what);
    need_instance(s, "draw the panel");
    need_no_drag(s, "draw the panel");
    take_cycle(s,
               hostsim::panel_shown(*s.host, s.instance)
                   ? hostsim::redraw_panel(*s.host, s.instance)
                   : hostsim::show_panel(*s.host, s.instance),
               what);
}

hostsim::RgbaImage panel_image(Session& s) {
    if (s.remote) return s.remote->panel_image(s);
    need_instance(s, "read the panel");
    hostsim::RgbaImage panel = hostsim::panel_control_image(*s.host, s.instance);
    if (panel.width <= 0) throw SessionError("the host has no panel image to write");
    return panel;
}

void click_button(Session& s, int32_t tool, const std::string& what) {
    if (s.remote) return s.remote->click_button(s, tool, what);
    need_instance(s, "click in the panel");
    need_no_drag(s, "click in the panel");
    if (tool < 0 || tool >= PANEL_BUTTON_COUNT)
        bad_value(what + ": the panel has no eyedropper button " + std::to_string(tool));
    const Rect button = hostsim::panel_control_layout(*s.host, s.instance).buttons[tool];
    take_cycle(s, hostsim::click_view(*s.host, s.instance, VIEW_PANEL, hostsim::middle_of(button)),
               what);
}

// ---- Picks -----------------------------------------------------------------------------------

namespace {

// No eyedropper: the tool of a click or press that arms none itself.
constexpr int32_t NO_TOOL = -1;

// A click in the layer (or composition) window at layer pixel `at` with the host's cycle that
// samples and renders; with `arm`, eyedropper `tool` is armed by its button first, else the
// click goes to whichever tool the panel has armed (none: the click stays the host's).
void click_in_view(Session& s, int32_t tool, bool arm, PixelPoint at, bool comp_view,
                   const std::string& what) {
    if (s.remote) return s.remote->click_in_view(s, tool, arm, at, comp_view, what);
    need_instance(s, "pick");
    need_no_drag(s, "pick");
    if (at.x < 0 || at.y < 0 || at.x >= s.layer_width || at.y >= s.layer_height)
        bad_value(what + " lies outside the layer (" + std::to_string(s.layer_width) + " x " +
                  std::to_string(s.layer_height) + ")");
    const int32_t view = comp_view ? VIEW_COMPOSITION : VIEW_LAYER;
    // The window is scrolled to a pixel it does not show, as the user scrolls a large frame;
    // only a pixel past the 16-bit points of the host's windows stays out of reach.
    std::optional<Point> window =
        hostsim::scroll_to_layer_pixel(*s.host, s.instance, view, at.x, at.y);
    if (!window)
        bad_value(what + ": no scroll of the " + (comp_view ? "composition" : "layer") +
                  " window reaches that pixel (window points are 16-bit)");

    const std::string tool_label = arm ? tool_name(tool) : "armed";
    note(s, "picking with the " + tool_label + " tool at " + point_text(at));
    if (arm) click_button(s, tool, what);
    const size_t writes_before = hostsim::stream_writes(*s.host).size();
    const size_t calls_before = s.log.calls.size();
    take_cycle(s, hostsim::click_view(*s.host, s.instance, view, *window), what);

    ActionRecord record;
    record.kind = "pick";
    record.tool = tool_label;
    record.at = at;
    for (size_t i = calls_before; i < s.log.calls.size(); ++i)
        if (s.log.calls[i].command == CMD_RENDER && s.log.calls[i].result == RESULT_SAMPLE_TAKEN)
            record.sampled = true;
    if (!record.sampled)
        s.log.warnings.push_back(what + " took no sample: the module asked for no render");
    if (record.sampled) {
        // What the render sampled: the input pixel at the clicked point, scaled to the
        // resolution of the frame it rendered.
        const ImageWorld& input = hostsim::instance_input(*s.host, s.instance);
        auto scaled = [](int32_t pixel, Ratio r) {
            double v = pixel * (double(r.num) / r.den) * 65536.0;
            return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        };
        hostsim::sample_pixel8(input, scaled(at.x, s.downsample_x), scaled(at.y, s.downsample_y),
                               record.colour);
    }
    const auto& writes = hostsim::stream_writes(*s.host);
    for (size_t i = writes_before; i < writes.size(); ++i)
        record.writes.push_back(
            {param_name(writes[i].index), writes[i].value, writes[i].keyframe, writes[i].time});
    record.values = named_values(s);
    s.log.actions.push_back(record);
}

}  // namespace

void pick(Session& s, int32_t tool, PixelPoint at, bool comp_view, const std::string& what) {
    click_in_view(s, tool, true, at, comp_view, what);
}

void click_view(Session& s, PixelPoint at, bool comp_view, const std::string& what) {
    click_in_view(s, NO_TOOL, false, at, comp_view, what);
}

void pick_colour(Session& s, int32_t tool, const uint8_t rgb[3], const std::string& what) {
    if (s.remote) return s.remote->pick_colour(s, tool, rgb, what);
    need_instance(s, "pick");
    const uint8_t answer[4] = {255, rgb[0], rgb[1], rgb[2]};
    hostsim::set_sample_answer(*s.host, answer);
    try {
        pick(s, tool, {0, 0}, false, what);
    } catch (...) {
        hostsim::set_sample_answer(*s.host, nullptr);
        throw;
    }
    hostsim::set_sample_answer(*s.host, nullptr);
    // What the module was given to sample, not the image's pixel.
    ActionRecord& record = s.log.actions.back();
    if (record.sampled) std::memcpy(record.colour, answer, sizeof answer);
}

// ---- Drags -----------------------------------------------------------------------------------

// A press in the panel and the drag it may start: the host's own click (a cursor event, the
// click, the cycle its answer asks for), sent on a thread of the drag's own with the host's
// mouse held open, so that the caller can give the moves one at a time while the module's
// call polls. Between the caller's steps the module waits in StillDown, and the values it left
// in the parameter records (a drag edits them in place) are recorded then.
struct DragState {
    int32_t tool = 0;
    std::string what;
    Rect frame = {};
    int32_t preview_w = 0, preview_h = 0;
    std::unique_ptr<hostsim::ScriptedMouse> mouse;
    bool held = false;    // the module is polling the mouse
    size_t recorded = 0;  // positions the module read that are logged as drag steps
    std::thread thread;
    hostsim::CycleOutcome cycle;  // the click's, once the thread is done
    std::string thread_error;
};

namespace {

// The window point of preview pixel `p`; throws a bad value for one off the screen.
Point drag_window_point(const DragState& d, PixelPoint p, const std::string& what) {
    // Added up as 32-bit numbers because Point holds 16-bit ones: with the frame at 100, a point
    // at 32700 gives 32800, above 32767, and is refused before the cast could wrap it.
    const int32_t h = d.frame.left + p.x, v = d.frame.top + p.y;
    if (p.x < 0 || p.y < 0 || h > INT16_MAX || v > INT16_MAX)
        bad_value(what + " reaches off the screen");
    return Point{static_cast<int16_t>(v), static_cast<int16_t>(h)};
}

// Waits for the module after a press or a move; true when it read the point, which is logged
// as a drag step with the values the module left.
bool take_step(Session& s, PixelPoint at) {
    DragState& d = *s.drag;
    d.held = d.mouse->wait_for_module();
    const size_t read = d.mouse->positions_read();
    if (read == d.recorded) return false;
    d.recorded = read;
    ActionRecord step;
    step.kind = "drag step";
    step.tool = tool_name(d.tool);
    step.at = at;
    step.values = named_values(s);
    s.log.actions.push_back(step);
    return true;
}

}  // namespace

bool dragging(const Session& s) {
    if (s.remote) return s.remote->dragging();
    return s.drag != nullptr;
}

namespace {

// The press in the panel's control area at `first` that may start a drag, with `tool` armed by
// its button first when `arm`; true when the module then polls the mouse (a drag is going on),
// false when its call returned at once (a button's click, or no tool armed). The module's
// first poll finds the mouse still at the press point, as a real mouse would be; over the
// preview with a tool armed it samples there.
bool press(Session& s, int32_t tool, bool arm, PixelPoint first, const std::string& what) {
    if (s.remote) return s.remote->press(s, tool, arm, first, what);
    need_instance(s, "drag");
    need_no_drag(s, "start another drag");
    auto d = std::make_unique<DragState>();
    d->tool = tool;
    d->what = what;
    d->frame = hostsim::panel_control_frame(*s.host, s.instance);
    preview_size(s, d->preview_w, d->preview_h);
    const Point at = drag_window_point(*d, first, what);
    if (arm) click_button(s, tool, what);

    d->mouse = std::make_unique<hostsim::ScriptedMouse>(at);
    DragState* state = d.get();
    hostsim::Host* host = s.host.get();
    const hostsim::InstanceId instance = s.instance;
    state->thread = std::thread([state, host, instance, at] {
        try {
            state->cycle = hostsim::click_view(*host, instance, VIEW_PANEL, at, *state->mouse);
        } catch (const std::exception& e) {
            state->thread_error = e.what();
        }
        state->mouse->ended();
    });
    s.drag = std::move(d);
    take_step(s, first);
    return state->held;
}

}  // namespace

void begin_drag(Session& s, int32_t tool, PixelPoint first, const std::string& what) {
    press(s, tool, true, first, what);
}

bool press_panel(Session& s, PixelPoint at, const std::string& what) {
    return press(s, NO_TOOL, false, at, what);
}

namespace {

std::string outside_preview_warning(const std::string& what, PixelPoint p, int32_t preview_w,
                                    int32_t preview_h) {
    return what + ": the point " + point_text(p) + " lies outside the panel's preview (" +
           std::to_string(preview_w) + " x " + std::to_string(preview_h) + ") and samples nothing";
}

DragStep step_to(Session& s, PixelPoint to) {
    if (!s.drag) throw SessionError("no drag is going on");
    DragState& d = *s.drag;
    const Point window = drag_window_point(d, to, d.what);
    DragStep step;
    if (!d.held) return step;  // the module has let go of the mouse
    d.mouse->move_to(window);
    step.taken = take_step(s, to);
    if (step.taken) step.values = s.log.actions.back().values;
    return step;
}

}  // namespace

DragStep drag_step(Session& s, PixelPoint to) {
    if (s.remote) return s.remote->drag_step(s, to);
    if (!s.drag) throw SessionError("no drag is going on");
    // The effect passes over such points; the user most likely meant another.
    if (to.x >= s.drag->preview_w || to.y >= s.drag->preview_h)
        s.log.warnings.push_back(
            outside_preview_warning(s.drag->what, to, s.drag->preview_w, s.drag->preview_h));
    return step_to(s, to);
}

void end_drag(Session& s) {
    if (s.remote) return s.remote->end_drag(s);
    if (!s.drag) throw SessionError("no drag is going on");
    DragState& d = *s.drag;
    d.mouse->release();
    d.thread.join();
    const hostsim::CycleOutcome cycle = std::move(d.cycle);
    const std::string error = d.thread_error, what = d.what;
    s.drag.reset();
    if (!error.empty()) throw SessionError(what + ": the host could not send the click: " + error);
    // The edited values are the host's now: its cycle rendered with them and redrew the panel.
    take_cycle(s, cycle, what);
}

void drag(Session& s, int32_t tool, const std::vector<PixelPoint>& path, const std::string& what) {
    if (s.remote) return s.remote->drag(s, tool, path, what);
    need_instance(s, "drag");
    if (path.empty()) bad_value(what + " has no points");
    const Rect frame = hostsim::panel_control_frame(*s.host, s.instance);
    int32_t preview_w = 0, preview_h = 0;
    preview_size(s, preview_w, preview_h);
    for (const PixelPoint& p : path) {
        // The effect passes over such points; the user most likely meant another.
        if (p.x >= preview_w || p.y >= preview_h)
            s.log.warnings.push_back(outside_preview_warning(what, p, preview_w, preview_h));
        const int32_t h = frame.left + p.x, v = frame.top + p.y;
        if (h > INT16_MAX || v > INT16_MAX) bad_value(what + " reaches off the screen");
    }
    note(s, "dragging with the " + std::string(tool_name(tool)) + " tool through " +
                std::to_string(path.size()) + " points");
    // The press is the first point: the module's first poll takes it.
    begin_drag(s, tool, path.front(), what);
    for (size_t i = 1; i < path.size(); ++i) step_to(s, path[i]);
    end_drag(s);
}

}  // namespace huesift_session
