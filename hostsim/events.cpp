// UI events and the host's event cycle: what the host sends the module when the user works in
// its views, and the renders and redraws the module's answers ask for.
#include "hostsim/host_state.h"
#include "hostsim/mouse.h"

namespace hostsim {

namespace {

// A cycle that has not settled after this many calls is going round in circles.
constexpr int CYCLE_LIMIT = 32;

const char* kind_name(int32_t kind) {
    switch (kind) {
        case UI_EVENT_CLICK:
            return "click";
        case UI_EVENT_DRAW:
            return "draw";
        case UI_EVENT_CURSOR:
            return "cursor";
        default:
            return "event";
    }
}

// Top and left belong to the rectangle, bottom and right do not: with top 0 and bottom 10, rows 0
// to 9 are inside. An empty rectangle contains no point.
bool inside(const Rect& r, Point p) {
    return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right;
}

// Restores the current port and the front end's mouse whatever the event did.
class EventScope {
  public:
    // The old port and mouse are saved before the new ones are set. A null mouse leaves the
    // current source in place.
    EventScope(Host::State& s, CGrafPtr port, MouseSource* mouse) : s_(s), mouse_(s.mouse) {
        GetGWorld(&port_, &device_);
        SetGWorld(port, nullptr);
        if (mouse != nullptr) s_.mouse = mouse;
    }
    ~EventScope() {
        SetGWorld(port_, device_);
        s_.mouse = mouse_;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

  private:
    Host::State& s_;
    MouseSource* mouse_;
    CGrafPtr port_ = nullptr;
    GDHandle device_ = nullptr;
};

// Gets a fresh frame when the instance has a source, then renders. A step that fails before the
// module is called returns with an error and is not entered in ui_log.
UiStep render_step(Host& host, InstanceId instance) {
    Host::State& s = *host.state;
    UiStep step;
    step.what = "render";
    InstanceRecord* inst = s.instance(instance);
    if (inst == nullptr) {
        step.error = "no instance " + std::to_string(instance);
        return step;
    }
    if (inst->source != nullptr) {
        // The frame is read into a copy of the layer, so a source that fails leaves the instance's
        // layer as it was.
        LayerSetup layer = inst->layer;
        std::string error;
        if (!inst->source->frame(layer.current_time, s.config.time_scale, layer.image, error)) {
            step.error = "no frame at time " + std::to_string(layer.current_time) + ": " + error;
            return step;
        }
        set_layer(host, instance, std::move(layer));
    }
    // A cancel left over from before must not carry into this render.
    s.cancelled = false;
    // suite_writes is a running total; the difference gives the writes made during this call
    // alone.
    const int32_t writes_before = s.suite_writes;
    step.call = send_command(host, CMD_RENDER, instance);
    step.suite_writes = s.suite_writes - writes_before;
    s.ui_log.push_back(step);
    return step;
}

// What the cycle still owes. note() only sets flags; run_cycle clears a flag before making the
// call that serves it, so that the call's own answer can ask for another round.
struct Due {
    bool render = false;
    bool draw = false;
    bool sample_taken = false;  // the last render was discarded for a colour sample

    void note(const CallOutcome& call) {
        if ((call.out_flags & OUT_RENDER_AGAIN) != 0) render = true;
        if ((call.out_flags & OUT_REDRAW_PANEL) != 0) draw = true;
    }
};

void run_cycle(Host& host, InstanceId instance, Due due, CycleOutcome& out) {
    int calls = 0;
    while (due.render || due.draw) {
        // The count goes up before the test, so 32 calls are made and the cycle gives up when a
        // 33rd would be due.
        if (++calls > CYCLE_LIMIT) {
            out.error =
                "the event cycle did not settle after " + std::to_string(CYCLE_LIMIT) + " calls";
            return;
        }
        // Renders come first, except that a frame discarded for a sample waits until the
        // panel's draw has applied the sample.
        if (due.render && !(due.sample_taken && due.draw)) {
            due.render = false;
            due.sample_taken = false;
            UiStep step = render_step(host, instance);
            out.steps.push_back(step);
            if (!step.error.empty()) {
                out.error = step.error;
                return;
            }
            due.note(step.call);
            // The discarded frame stays due. If a draw is due as well, the next pass draws first,
            // which clears sample_taken, and the pass after that renders; with no draw due, the
            // render is repeated at once.
            if (step.call.result == RESULT_SAMPLE_TAKEN) {
                due.render = true;
                due.sample_taken = true;
            } else if (step.call.result != 0) {
                out.error = "the render failed with result " + std::to_string(step.call.result);
                return;
            }
        } else {
            // Clearing sample_taken here is what lets the waiting render go ahead on the next
            // pass.
            due.draw = false;
            due.sample_taken = false;
            UiStep step = send_ui_event(host, instance, VIEW_PANEL, UI_EVENT_DRAW);
            out.steps.push_back(step);
            if (!step.error.empty()) {
                out.error = step.error;
                return;
            }
            due.note(step.call);
            // New values through the suites: the frame is rendered with them.
            if (step.suite_writes > 0) due.render = true;
        }
    }
}

void append(CycleOutcome& to, CycleOutcome&& from) {
    for (UiStep& step : from.steps) to.steps.push_back(std::move(step));
    // The first error is kept; a later one does not replace it.
    if (to.error.empty()) to.error = std::move(from.error);
}

// The panel's first showing, when it has not been shown yet.
bool ensure_shown(Host& host, InstanceId instance, CycleOutcome& out) {
    // An unknown instance also counts as not shown, so show_panel runs and its "no instance" error
    // makes this answer false.
    if (!panel_shown(host, instance)) append(out, show_panel(host, instance));
    return out.error.empty();
}

// Draws once without condition, then lets run_cycle serve whatever that draw asked for. New values
// written through the suites make a render due even if the module did not ask for one.
CycleOutcome draw_and_cycle(Host& host, InstanceId instance) {
    CycleOutcome out;
    UiStep step = send_ui_event(host, instance, VIEW_PANEL, UI_EVENT_DRAW);
    out.steps.push_back(step);
    if (!step.error.empty()) {
        out.error = step.error;
        return out;
    }
    Due due;
    due.note(step.call);
    if (step.suite_writes > 0) due.render = true;
    run_cycle(host, instance, due, out);
    return out;
}

}  // namespace

UiStep send_ui_event(Host& host, InstanceId instance, int32_t view, int32_t kind, Point point,
                     const std::vector<Point>& path) {
    // The scripted mouse lives on this stack frame, which is enough because EventScope puts the
    // earlier source back before the call returns.
    ScriptedMouse mouse(point, path);
    return send_ui_event(host, instance, view, kind, point, mouse);
}

UiStep send_ui_event(Host& host, InstanceId instance, int32_t view, int32_t kind, Point point,
                     MouseSource& mouse) {
    Host::State& s = *host.state;
    UiStep step;
    step.what = kind_name(kind);
    step.view = view;
    InstanceRecord* inst = s.instance(instance);
    if (inst == nullptr) {
        step.error = "no instance " + std::to_string(instance);
        return step;
    }
    // A range test: it holds only while VIEW_COMPOSITION is the lowest view code and VIEW_PANEL
    // the highest.
    if (view < VIEW_COMPOSITION || view > VIEW_PANEL) {
        step.error = "no view " + std::to_string(view);
        return step;
    }
    // Must come before `views` is read. On failure the reason is already in step.error.
    ViewRecord* made = ensure_view(s, *inst, view, step.error);
    if (made == nullptr) return step;
    InstanceViews* views = inst->views.get();
    ViewRecord& target = *made;

    UiEventInfo event{};
    event.context = target.handle();
    event.kind = kind;
    // A cursor event starts from CURSOR_NONE, which is what the step reports if the module picks
    // nothing. The other kinds carry the point instead.
    if (kind == UI_EVENT_CURSOR) {
        event.cursor = CURSOR_NONE;
    } else {
        event.click_point = point;
    }
    // A panel draw always concerns the control, wherever the point lies; a click or cursor event
    // does so only with its point inside the control's area.
    if (view == VIEW_PANEL && (kind == UI_EVENT_DRAW || inside(views->control_area, point))) {
        event.panel_area = PANEL_AREA_CONTROL;
    }
    // Views other than the panel start at 0,0, with height before width: a view 640 wide and 480
    // high gives {0, 0, 480, 640}.
    event.frame = view == VIEW_PANEL ? views->control_frame
                                     : Rect{0, 0, static_cast<int16_t>(target.height),
                                            static_cast<int16_t>(target.width)};
    event.callback_ref = inst->ref.get();
    event.comp_point_to_layer = comp_point_to_layer_callback;
    event.view_point_to_image = view_point_to_image_callback;

    const bool panel_draw = view == VIEW_PANEL && kind == UI_EVENT_DRAW;
    // This draw serves a redraw that was due; its own answer may ask for the next one.
    if (panel_draw) clear_panel_redraw(host, instance);
    const int32_t writes_before = s.suite_writes;
    {
        // Only a click gets the caller's mouse; other events leave the current source alone. The
        // block ends the scope straight after the call, restoring port and mouse.
        EventScope scope(s, target.port, kind == UI_EVENT_CLICK ? &mouse : nullptr);
        step.call = send_command(host, CMD_UI_EVENT, instance, &event);
    }
    step.suite_writes = s.suite_writes - writes_before;
    step.handled = (event.result_flags & EVENT_HANDLED) != 0;
    if (kind == UI_EVENT_CURSOR) step.cursor = event.cursor;
    // Set once the draw was sent, whatever its result, so ensure_shown does not send the first
    // draw again.
    if (panel_draw) views->panel_shown = true;
    s.ui_log.push_back(step);
    return step;
}

CycleOutcome show_panel(Host& host, InstanceId instance) {
    CycleOutcome out = draw_and_cycle(host, instance);
    return out;
}

CycleOutcome click_view(Host& host, InstanceId instance, int32_t view, Point point,
                        const std::vector<Point>& path) {
    ScriptedMouse mouse(point, path);
    return click_view(host, instance, view, point, mouse);
}

CycleOutcome click_view(Host& host, InstanceId instance, int32_t view, Point point,
                        MouseSource& mouse) {
    CycleOutcome out;
    // The click is not sent if the panel's first showing fails; the steps made so far go back with
    // the error.
    if (!ensure_shown(host, instance, out)) return out;
    // The mouse comes over the view before it presses.
    for (int32_t kind : {UI_EVENT_CURSOR, UI_EVENT_CLICK}) {
        UiStep step = send_ui_event(host, instance, view, kind, point, mouse);
        out.steps.push_back(step);
        if (!step.error.empty()) {
            out.error = step.error;
            return out;
        }
    }
    // The last step is the click, as the loop sends it second. The reference points into out.steps
    // and must not be used after run_cycle, which appends there and may move the elements.
    const UiStep& click = out.steps.back();
    Due due;
    due.note(click.call);
    if (click.suite_writes > 0) due.render = true;
    // A drag that changed values in place: the frame is rendered with them.
    if (!click.call.edited_params.empty()) due.render = true;
    run_cycle(host, instance, due, out);
    return out;
}

CycleOutcome redraw_panel(Host& host, InstanceId instance) {
    CycleOutcome out;
    // The first showing already draws the panel, so no second draw follows it.
    if (!panel_shown(host, instance)) return show_panel(host, instance);
    append(out, draw_and_cycle(host, instance));
    return out;
}

bool panel_shown(const Host& host, InstanceId instance) {
    const InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr && inst->views != nullptr && inst->views->panel_shown;
}

// This is the live log, not a copy: later events add to it and clear_ui_log empties it under the
// caller.
const std::vector<UiStep>& ui_log(const Host& host) {
    return host.state->ui_log;
}

void clear_ui_log(Host& host) {
    host.state->ui_log.clear();
}

}  // namespace hostsim
