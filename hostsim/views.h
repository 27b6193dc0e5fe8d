// The three views of an instance (composition, layer, panel) and the UI events and event cycle
// the host serves through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/panel_layout.h"
#include "hostsim/host.h"
#include "hostsim/image.h"

namespace hostsim {

// ---- Views -----------------------------------------------------------------------------------
// Each instance is shown in three views, each a window port over a 32-bit framebuffer the host
// owns: the composition (the layer sits in it at a position), the layer, and the
// effect-controls panel.  The composition and layer views show their image at a zoom (screen
// pixels per image pixel) and an offset (the window point of image pixel 0, 0); the point
// conversions the module gets with a UI event undo exactly that.  Window points are 16-bit,
// and so are the image points of those conversions (16.16): windows and the composition go up
// to 32767 pixels a side.  A window fitted to its image is no larger than 4096 a side: a
// larger image is shown in part, and scroll_to_layer_pixel brings a pixel into the window as
// a user scrolls one.  In the panel, the custom control's frame is where its definition's size
// (the owner-drawn parameter's UI width and height) puts it; its area (where clicks reach the
// control, and what panel_control_image reads) spans the frame's rows from the frame's left
// edge to the panel's width less the same margin.  Each view's framebuffer and port are made
// when it is first used, so a session that only draws the panel holds no picture of the layer.
struct ViewSetup {
    int32_t width = 0;  // the window; 0: fit the image, up to 4096
    int32_t height = 0;
    Ratio zoom = {1, 1};
    int32_t offset_x = 16;
    int32_t offset_y = 16;
};
struct ViewsSetup {
    // 0: the layer's size with a margin of 32 across and 24 down, less what would pass 32767
    // pixels, taken from both ends alike (the layer's position moves in by half of it; a layer
    // larger than that overhangs the composition).
    int32_t comp_width = 0;
    int32_t comp_height = 0;
    int32_t layer_x = 32;  // the layer's top-left corner in the composition
    int32_t layer_y = 24;
    ViewSetup composition;
    ViewSetup layer;
    int32_t panel_width = 240;
    int32_t panel_height = 200;
    int32_t control_left = 8;
    int32_t control_top = 40;
};
// Makes (or remakes) the instance's views.  False, with `error` naming the problem, for sizes
// that are negative or beyond 32767 pixels a side (64M pixels a view), a zoom outside 1/64..64,
// or a control that does not fit.  The UI calls below make the default views when an instance
// has none.
bool set_views(Host& host, InstanceId instance, const ViewsSetup& setup, std::string& error);
bool views_exist(const Host& host, InstanceId instance);
CGrafPtr view_port(Host& host, InstanceId instance, int32_t view);
Rect panel_control_frame(Host& host, InstanceId instance);
Rect panel_control_area(Host& host, InstanceId instance);

// Where the effect's control shows its preview and its eyedropper buttons (button i for tool
// i), as the module lays them out (host/panel_layout.h) in a control at `frame` for a layer of
// layer_width x layer_height: what a user finds there, in the frame's window points.
struct ControlLayout {
    Rect preview{};
    Rect buttons[PANEL_BUTTON_COUNT]{};
};
ControlLayout control_layout(const Rect& frame, int32_t layer_width, int32_t layer_height);
// The same for the instance's layer in its panel's control frame.
ControlLayout panel_control_layout(Host& host, InstanceId instance);
// The point in the middle of `r`, where a user clicks a button.
Point middle_of(const Rect& r);
// The window point of `view` that shows the centre of layer pixel (x, y) (for the composition,
// the same point of the layer placed in it), one that the view's conversion takes back into
// that pixel.  Empty when it lies outside the window, or the view shrinks its image and the
// pixel has no window pixel of its own.
std::optional<Point> view_point_of_layer_pixel(Host& host, InstanceId instance, int32_t view,
                                               int32_t x, int32_t y);
// The same point after scrolling the view to it: each axis on which the window does not show
// the pixel gets the offset that puts it at the window's middle (as near as 16-bit offsets
// allow), and the view is drawn afresh when next used.  Empty, the view as it was, when no
// offset at the view's zoom shows it.
std::optional<Point> scroll_to_layer_pixel(Host& host, InstanceId instance, int32_t view, int32_t x,
                                           int32_t y);
// What a view shows, read back through its port, and the panel's control area (alpha 255).
// The composition and the layer view show the layer as it was when the view was first used
// or last scrolled.
RgbaImage view_image(Host& host, InstanceId instance, int32_t view);
RgbaImage panel_control_image(Host& host, InstanceId instance);

// ---- UI events and the host's event cycle ------------------------------------------------------
// One call the host made while serving the UI.
struct UiStep {
    std::string what;  // "draw", "click", "cursor" or "render"
    int32_t view = VIEW_PANEL;
    CallOutcome call;
    bool handled = false;      // the module set EVENT_HANDLED
    int32_t cursor = 0;        // a cursor event's answer
    int32_t suite_writes = 0;  // values written through the suites during the call
    std::string error;         // why the host could not send it ("" when it did)
};
struct CycleOutcome {
    std::vector<UiStep> steps;
    std::string error;  // why the cycle gave up ("" when it settled)
};

// One UI event and nothing after it: the view's port is made current (SetGWorld) for the call
// and the previous one restored after it.  A click's mouse is pressed at `point`, held there
// for the module's first poll and moved through `path` (see ScriptedMouse in hostsim/mouse.h)
// for the call, in place of the front end's; or it is `mouse`, a press a front end drives.
// Panel draws, and panel clicks and cursor events inside the control's area, get
// PANEL_AREA_CONTROL; a panel event's frame is the control's frame, another view's its own
// bounds.  The instance's default views are made first when it has none.
UiStep send_ui_event(Host& host, InstanceId instance, int32_t view, int32_t kind, Point point = {},
                     const std::vector<Point>& path = {});
UiStep send_ui_event(Host& host, InstanceId instance, int32_t view, int32_t kind, Point point,
                     MouseSource& mouse);

// The cycle: the panel gets a draw event when it is first shown (before any other UI event);
// then, until nothing is due, an answer with OUT_RENDER_AGAIN gets a render, an answer with
// OUT_REDRAW_PANEL a draw event of the panel, and a draw that wrote values through the suites
// (or a click that changed values in place) a render with them.  Renders go first, except that
// a render the module answers with RESULT_SAMPLE_TAKEN is made again only after the panel's
// draw.  A render that fails ends the cycle (it is in the steps); so does a cycle still going
// after 32 calls.  The renders fetch the frame from the instance's image source as
// render_frame does.
CycleOutcome show_panel(Host& host, InstanceId instance);
// A cursor event at the press point, then the click (press, path, release; or `mouse`'s),
// then the cycle.
CycleOutcome click_view(Host& host, InstanceId instance, int32_t view, Point point,
                        const std::vector<Point>& path = {});
CycleOutcome click_view(Host& host, InstanceId instance, int32_t view, Point point,
                        MouseSource& mouse);
// A draw event of the panel, then the cycle.
CycleOutcome redraw_panel(Host& host, InstanceId instance);
bool panel_shown(const Host& host, InstanceId instance);
// Every step served so far, across calls.
const std::vector<UiStep>& ui_log(const Host& host);
void clear_ui_log(Host& host);

}  // namespace hostsim
