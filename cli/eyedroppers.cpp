/*
 * Plays eyedropper picks and drags through the host's simulated panel, views and mouse, and
 * records what they did. Both actions first click the tool's button, whose place follows from the
 * preview size. A pick then clicks the layer or composition view and compares the host's logs
 * before and after; a drag sends one click event while a scripted mouse feeds it positions and
 * notes the values between them. Module calls go into the shared KeyResult before they are
 * checked, so a failing call is recorded too.
 */
#include "eyedroppers.h"

#include <cmath>

#include "cancel.h"
#include "cli_error.h"
#include "host/drawing.h"
#include "hostsim/mouse.h"
#include "progress.h"

namespace huesift_cli {
namespace {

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

}  // namespace

// Walks the steps in order and throws at the first bad one, so later steps of that cycle are not
// recorded.
void take_cycle(KeyResult& result, const hostsim::CycleOutcome& cycle, const std::string& what) {
    for (const hostsim::UiStep& step : cycle.steps) {
        // Render steps are recorded with an empty event name, which the report leaves out; other
        // steps read like "click in layer".
        add_ui_call(result, step.call,
                    step.what == "render" ? "" : step.what + " in " + view_name(step.view));
        // Tested before the step's errors, so a run the user stopped is reported as cancelled and
        // not as a failure the stop may have caused.
        if (interrupted()) throw_cancelled("the run was stopped");
        if (!step.error.empty())
            throw CliError(what + ": the host could not send the " + step.what +
                           " event: " + step.error);
        const int32_t r = step.call.result;
        // A nonzero result is a failure with one exception: a render may answer that it took a
        // sample. The same code from another event still throws.
        if (r != 0 && !(step.what == "render" && r == RESULT_SAMPLE_TAKEN))
            throw CliError(what + ": the module failed the " + step.what +
                           " event: " + describe_call(step.call));
    }
    // Checked last, so a problem tied to one step is reported with that step's name first.
    if (!cycle.error.empty()) throw CliError(what + ": " + cycle.error);
}

namespace {

// Arms `tool` by clicking its button in the panel, unless it is armed already.
void arm_tool(EyedropperContext& c, int32_t tool, const std::string& what) {
    // The buttons stand right of the preview, so finding one takes the preview's width, worked out
    // from the full-resolution layer size. The height is only a by-product here.
    int32_t preview_w = 0, preview_h = 0;
    preview_size(c.layer_width, c.layer_height, preview_w, preview_h);
    const Rect frame = hostsim::panel_control_frame(c.host, c.instance);
    take_cycle(c.result,
               hostsim::click_view(c.host, c.instance, VIEW_PANEL,
                                   tool_button_point(frame, preview_w, tool)),
               what);
}

// A mouse that follows the drag's script and, at every poll of the button, notes the values
// the module's last step left in the parameter records: the drag edits them in place, within
// the one UI event.
class RecordingMouse : public hostsim::MouseSource {
  public:
    // Context and drag are held by reference and must outlive the mouse; the path is moved into
    // the scripted mouse.
    RecordingMouse(EyedropperContext& c, const Drag& drag, Point press, std::vector<Point> path)
        : c_(c), drag_(drag), mouse_(press, std::move(path)) {}
    // Records a point on the poll after the module read it, when its values have been worked in.
    // With nothing read yet, the first poll records nothing; after one read, the next poll records
    // path[0]. If two points were read between polls, both records carry the same values. The
    // second test keeps the index inside the path when more positions are read than it has points.
    bool still_down() override {
        while (recorded_ < mouse_.positions_read() && recorded_ < drag_.path.size()) {
            ActionRecord step;
            step.kind = "drag step";
            step.tool = tool_name(drag_.tool);
            step.at = drag_.path[recorded_++];
            step.values = named_values(c_.host, c_.instance);
            c_.result.actions.push_back(step);
        }
        return mouse_.still_down();
    }
    Point position() override { return mouse_.position(); }

  private:
    EyedropperContext& c_;
    const Drag& drag_;
    hostsim::ScriptedMouse mouse_;
    // Number of path points already recorded; it only grows, so no point is recorded twice.
    size_t recorded_ = 0;
};

}  // namespace

// The smaller of the two scales makes both sides fit. A 1920 x 1080 layer gives 0.09375 and 0.125,
// so 0.09375 is used and the preview is 180 x 101, the fraction of 101.25 being dropped.
void preview_size(int32_t width, int32_t height, int32_t& preview_width, int32_t& preview_height) {
    double sx = 180.0 / width, sy = 135.0 / height;
    double s = sx <= sy ? sx : sy;
    // Small layers are not enlarged: 100 x 50 stays 100 x 50.
    if (s > 1.0) s = 1.0;
    preview_width = static_cast<int32_t>(width * s);
    preview_height = static_cast<int32_t>(height * s);
    if (preview_width > 180) preview_width = 180;
    // A very flat layer can truncate to nothing: 4000 x 10 scales to a height of 0.45, which is
    // raised from 0 to 1.
    if (preview_width <= 0) preview_width = 1;
    if (preview_height > 135) preview_height = 135;
    if (preview_height <= 0) preview_height = 1;
}

// 11 and 13 are half a button's height and width. With the frame at 0,0 and a preview 180 wide,
// tool 2 is clicked at vertical 65, horizontal 203. Point takes the vertical coordinate first.
Point tool_button_point(const Rect& frame, int32_t preview_width, int32_t tool) {
    // Buttons are 26 x 22 at a 27-pixel pitch, 10 pixels right of the preview.
    return Point{static_cast<int16_t>(frame.top + 27 * tool + 11),
                 static_cast<int16_t>(frame.left + preview_width + 10 + 13)};
}

void run_pick(EyedropperContext& c, const Pick& pick) {
    const std::string what =
        "--pick " + std::string(tool_name(pick.tool)) + "@" + point_text(pick.at);
    // Pick coordinates are pixels of the full-resolution layer, whatever the downsample factors
    // are.
    if (pick.at.x >= c.layer_width || pick.at.y >= c.layer_height)
        bad_argument(what + " lies outside the layer (" + std::to_string(c.layer_width) + " x " +
                     std::to_string(c.layer_height) + ")");
    const int32_t view = c.comp_view ? VIEW_COMPOSITION : VIEW_LAYER;
    // Empty when the chosen view does not show the pixel, in which case there is no place to
    // click.
    std::optional<Point> at =
        hostsim::view_point_of_layer_pixel(c.host, c.instance, view, pick.at.x, pick.at.y);
    if (!at)
        throw CliError(what + ": the " + (c.comp_view ? "composition" : "layer") +
                       " view does not show that pixel");

    verbose_note("picking with the " + std::string(tool_name(pick.tool)) + " tool at " +
                 point_text(pick.at));
    arm_tool(c, pick.tool, what);
    // Both marks are taken after the tool is armed, so calls and writes caused by the button click
    // are not credited to the pick.
    const size_t writes_before = hostsim::stream_writes(c.host).size();
    const size_t calls_before = c.result.calls.size();
    take_cycle(c.result, hostsim::click_view(c.host, c.instance, view, *at), what);

    ActionRecord record;
    record.kind = "pick";
    record.tool = tool_name(pick.tool);
    record.at = pick.at;
    // The sample shows only in the result of a render among the new calls; the click itself does
    // not tell.
    for (size_t i = calls_before; i < c.result.calls.size(); ++i)
        if (c.result.calls[i].command == CMD_RENDER &&
            c.result.calls[i].result == RESULT_SAMPLE_TAKEN)
            record.sampled = true;
    // Only a warning: the run goes on, and the action is still recorded, without a colour.
    if (!record.sampled)
        c.result.warnings.push_back(what + " took no sample: the module asked for no render");
    if (record.sampled) {
        // What the render sampled: the input pixel at the clicked point, scaled to the
        // resolution of the frame it rendered.
        const ImageWorld& input = hostsim::instance_input(c.host, c.instance);
        // Scales to the rendered frame and converts to fixed point with 65536 to the pixel,
        // rounding to the nearest unit. Pixel 101 at ratio 0.5 is 50.5, or 3309568.
        auto scaled = [](int32_t pixel, double ratio) {
            double v = pixel * ratio * 65536.0;
            return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        };
        hostsim::sample_pixel8(input, scaled(pick.at.x, c.ratio_x), scaled(pick.at.y, c.ratio_y),
                               record.colour);
    }
    const auto& writes = hostsim::stream_writes(c.host);
    // The host's list keeps growing over the run, so only entries from the earlier mark onward
    // belong to this pick.
    for (size_t i = writes_before; i < writes.size(); ++i)
        record.writes.push_back(
            {param_name(writes[i].index), writes[i].value, writes[i].keyframe, writes[i].time});
    record.values = named_values(c.host, c.instance);
    c.result.actions.push_back(record);
}

void run_drag(EyedropperContext& c, const Drag& drag) {
    std::string what = "--drag " + std::string(tool_name(drag.tool)) + "@";
    for (size_t i = 0; i < drag.path.size(); ++i) what += (i ? ":" : "") + point_text(drag.path[i]);
    const Rect frame = hostsim::panel_control_frame(c.host, c.instance);
    int32_t preview_w = 0, preview_h = 0;
    preview_size(c.layer_width, c.layer_height, preview_w, preview_h);
    std::vector<Point> path;
    // A point outside the preview is warned about but stays in the path, so the mouse still passes
    // through it.
    for (const PixelPoint& p : drag.path) {
        // The effect passes over such points; the user most likely meant another.
        if (p.x >= preview_w || p.y >= preview_h)
            c.result.warnings.push_back(what + ": the point " + point_text(p) +
                                        " lies outside the panel's preview (" +
                                        std::to_string(preview_w) + " x " +
                                        std::to_string(preview_h) + ") and samples nothing");
        // Added as 32-bit numbers and tested before narrowing: a frame at 10 with a point at 32760
        // gives 32770, which a 16-bit coordinate would wrap.
        const int32_t h = frame.left + p.x, v = frame.top + p.y;
        if (h > INT16_MAX || v > INT16_MAX) bad_argument(what + " reaches off the screen");
        path.push_back(Point{static_cast<int16_t>(v), static_cast<int16_t>(h)});
    }

    verbose_note("dragging with the " + std::string(tool_name(drag.tool)) + " tool through " +
                 std::to_string(drag.path.size()) + " points");
    arm_tool(c, drag.tool, what);
    // The press and the drag are one UI event of the panel; the host's mouse is ours for it.
    CGrafPtr port = hostsim::view_port(c.host, c.instance, VIEW_PANEL);
    ViewContext view{VIEW_PANEL, port};
    // The event wants a pointer to a pointer, so both locals must stay in place until send_command
    // returns.
    ViewContext* view_pointer = &view;
    UiEventInfo event{};
    event.context = &view_pointer;
    event.kind = UI_EVENT_CLICK;
    // Needs at least one point in the drag, since front() of an empty path is undefined.
    event.click_point = path.front();
    event.panel_area = PANEL_AREA_CONTROL;
    event.frame = frame;
    // The first point serves twice, as the press and as the first position of the path, which is
    // copied here.
    RecordingMouse mouse(c, drag, path.front(), path);
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    // The current port and device are saved and put back around the event, before the result is
    // tested, so a module failure does not leave drawing aimed at the panel.
    GetGWorld(&saved_port, &saved_device);
    SetGWorld(port, nullptr);
    hostsim::set_mouse_source(c.host, &mouse);
    hostsim::CallOutcome call = hostsim::send_command(c.host, CMD_UI_EVENT, c.instance, &event);
    // The mouse is a local object, so the host must let go of it before this function ends.
    hostsim::set_mouse_source(c.host, nullptr);
    SetGWorld(saved_port, saved_device);
    // Recorded before the test below, so a failed drag still shows among the calls. Unlike
    // take_cycle, any nonzero result is a failure here, as this event is not a render.
    add_ui_call(c.result, call, "drag in panel");
    if (call.result != 0)
        throw CliError(what + ": the module failed the click event: " + describe_call(call));
    // The edited values are the host's now; it redraws the panel with them.
    take_cycle(c.result, hostsim::redraw_panel(c.host, c.instance), what);
}

}  // namespace huesift_cli
