// The host's views of an instance: the composition, the layer and the effect-controls panel,
// each a window port over a framebuffer, and the point conversions between a view's window
// and the image it shows.
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

// Window points and a view's bounds are 16-bit, and so are the image points (16.16) its
// conversion hands back: no side passes 32767.
constexpr int32_t VIEW_SIDE_LIMIT = INT16_MAX;
// A framebuffer of 256 MB at most.
constexpr int64_t VIEW_PIXEL_LIMIT = int64_t{64} << 20;
// A window fitted to its image is no larger than a 4K screen: a larger image is shown in part
// and scrolled to what the front end points at, so a view's memory does not grow with the layer.
constexpr int32_t WINDOW_FIT_LIMIT = 4096;
// Applies to the numerator and the denominator alike, so a zoom lies between 1/64 and 64.
constexpr int32_t ZOOM_LIMIT = 64;
// The margins are added once to the layer's size when the setup names no composition size: a layer
// of 100x100 gets a composition of 164x148.
constexpr int32_t COMP_MARGIN_X = 64;
constexpr int32_t COMP_MARGIN_Y = 48;
// Colours the host paints where no image is: around a view's image, inside the composition
// and behind the panel's controls (0x00RRGGBB).
constexpr uint32_t VIEW_BACKGROUND = 0x303030;
// Also used for the layer view, where it shows only if the layer has no usable pixels.
constexpr uint32_t COMP_BACKGROUND = 0x000000;
constexpr uint32_t PANEL_BACKGROUND = 0x505050;

// floor(n / d) for d > 0.
int64_t floor_div(int64_t n, int64_t d) {
    // C++ division cuts toward zero, which would put points just left of or above an image into
    // its first pixel. For -1 / 2 the quotient is 0 with a remainder, so the result is lowered to
    // -1.
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// n * mul / div rounded to the nearest integer, halves away from zero; false when the result
// does not fit 32 bits.
bool scale_rounded(int64_t n, int64_t mul, int64_t div, int32_t& out) {
    // Half the divisor is added before dividing, with everything doubled so that an odd divisor
    // loses nothing. For 3 * 1 / 2 this is (6 + 2) / 4 = 2, and for -3 the same sum is negated to
    // -2. The callers' values stay far below 64 bits: a 16.16 difference of at most about 2^32
    // times a zoom term of at most 64.
    const int64_t p = n * mul;
    const int64_t q = p >= 0 ? (2 * p + div) / (2 * div) : -((-2 * p + div) / (2 * div));
    // `out` is not written when the result does not fit.
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    out = static_cast<int32_t>(q);
    return true;
}

// Both terms are at least 1, which the conversions count on: each of them is used as a divisor
// somewhere.
bool zoom_valid(Ratio zoom) {
    return zoom.num >= 1 && zoom.num <= ZOOM_LIMIT && zoom.den >= 1 && zoom.den <= ZOOM_LIMIT;
}

// The side of a window that shows `image` pixels at `zoom` with the offset on both sides, up to
// the fitted window's limit.
int32_t fitted_side(int32_t image, Ratio zoom, int32_t offset) {
    const int64_t shown = (int64_t{image} * zoom.num + zoom.den - 1) / zoom.den;
    return static_cast<int32_t>(
        std::clamp<int64_t>(shown + 2 * int64_t{std::max(offset, 0)}, 1, WINDOW_FIT_LIMIT));
}

// A default composition side: the layer's with `margins`, less what would pass the 16-bit
// range, taken from both ends alike, so the layer's position moves in by half of it (a layer
// larger than the range overhangs the composition, as it may in any host).
void default_comp_side(int32_t layer, int32_t margins, int32_t& side, int32_t& position) {
    const int64_t wanted = int64_t{layer} + margins;
    const int64_t cut = std::max<int64_t>(wanted - VIEW_SIDE_LIMIT, 0);
    side = static_cast<int32_t>(wanted - cut);
    position -= static_cast<int32_t>((cut + 1) / 2);
}

const char* view_name(int32_t kind) {
    return kind == VIEW_COMPOSITION ? "composition" : kind == VIEW_LAYER ? "layer" : "panel";
}

// On failure `error` says which side is wrong; on success it is left alone.
bool check_side(int32_t side, const char* what, std::string& error) {
    if (side < 1 || side > VIEW_SIDE_LIMIT) {
        error = std::string(what) + " of " + std::to_string(side) + " pixels: sides go from 1 to " +
                std::to_string(VIEW_SIDE_LIMIT);
        return false;
    }
    return true;
}

// The view's window and how it shows its image; its framebuffer and port come with its first
// use (open_view).
bool define_view(ViewRecord& view, int32_t kind, int32_t width, int32_t height, Ratio zoom,
                 int32_t offset_x, int32_t offset_y, const char* name, std::string& error) {
    if (!check_side(width, (std::string(name) + " width").c_str(), error) ||
        !check_side(height, (std::string(name) + " height").c_str(), error)) {
        return false;
    }
    if (int64_t{width} * height > VIEW_PIXEL_LIMIT) {
        error = std::string(name) + " view of " + std::to_string(width) + "x" +
                std::to_string(height) + " pixels is too large";
        return false;
    }
    if (!zoom_valid(zoom)) {
        error = std::string(name) + " zoom " + std::to_string(zoom.num) + "/" +
                std::to_string(zoom.den) + ": numerator and denominator go from 1 to " +
                std::to_string(ZOOM_LIMIT);
        return false;
    }
    if (offset_x < INT16_MIN || offset_x > INT16_MAX || offset_y < INT16_MIN ||
        offset_y > INT16_MAX) {
        error = std::string(name) + " offset out of range";
        return false;
    }
    view.kind = kind;
    view.width = width;
    view.height = height;
    view.zoom = zoom;
    view.offset_x = offset_x;
    view.offset_y = offset_y;
    return true;
}

// The port over a view's framebuffer, once the host has put the view's picture there: where
// the drawing library keeps the pixels elsewhere (over a platform device context) the
// framebuffer only gives the port its first picture, so the host reads the screen back through
// the port, never from the framebuffer.
bool open_port(ViewRecord& view, const char* name, std::string& error) {
    // The port may go on using the framebuffer's memory, so the vector must not be resized or
    // assigned again while the port exists. Rows follow each other without padding.
    view.port =
        hd_new_window_port(view.framebuffer.data(), view.width, view.height, view.width * 4);
    if (view.port == nullptr) {
        error = std::string("the drawing library made no window port for the ") + name + " view";
        return false;
    }
    view.context = ViewContext{view.kind, view.port};
    // Points into the view record itself, so a record must stay at its address from here on. Here
    // the records lie inside an InstanceViews on the heap, and only the pointer to that is moved.
    view.context_pointer = &view.context;
    return true;
}

// Stores blue first, then green and red: 0x112233 becomes the bytes 33 22 11. The coordinates are
// not checked; callers stay within the view's width and height.
void put_pixel(ViewRecord& view, int32_t x, int32_t y, uint32_t rgb) {
    uint8_t* p = view.framebuffer.data() + (static_cast<size_t>(y) * view.width + x) * 4;
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
}

// Gives back a view's port and framebuffer; it is made afresh when next used.
void close_view(ViewRecord& view) {
    if (view.port != nullptr) hd_dispose_window_port(view.port);
    view.port = nullptr;
    view.context_pointer = nullptr;
    std::vector<uint8_t>().swap(view.framebuffer);
}

void fill(ViewRecord& view, uint32_t rgb) {
    for (int32_t y = 0; y < view.height; ++y) {
        for (int32_t x = 0; x < view.width; ++x) put_pixel(view, x, y, rgb);
    }
}

// The image pixel whose area holds the centre of window pixel `window` (one axis).
int64_t image_pixel_at(int32_t window, int32_t offset, Ratio zoom) {
    // The centre of window pixel w is w + 1/2, so everything is doubled to stay in integers. At
    // zoom 2/1 and offset 10, window pixel 13 gives (2 * 3 + 1) * 1 / 4, which is image pixel 1.
    // Window pixel 9 gives -1 / 4, and the floor makes that -1, outside the image, where plain
    // division would give 0.
    return floor_div((2 * (int64_t{window} - offset) + 1) * zoom.den, 2 * int64_t{zoom.num});
}

// Window coordinate (16.16) to image coordinate (16.16) on one axis; false when the result does
// not fit.
bool window_to_image_axis(int32_t window, int32_t offset, Ratio zoom, int32_t& image) {
    return scale_rounded(int64_t{window} - int64_t{offset} * 65536, zoom.den, zoom.num, image);
}

// The window pixel over the centre of image pixel `pixel` on one axis of a window of `side`
// pixels; empty when it lies outside the window or its point does not convert back into that
// pixel (a window that shrinks its image has no pixel of its own for every image pixel).
std::optional<int32_t> window_of_pixel(int64_t pixel, int32_t offset, Ratio zoom, int32_t side) {
    const int64_t window = offset + floor_div((2 * pixel + 1) * zoom.num, 2 * int64_t{zoom.den});
    if (window < 0 || window >= side) return std::nullopt;
    int32_t image = 0;
    if (!window_to_image_axis(static_cast<int32_t>(window) * 65536, offset, zoom, image) ||
        floor_div(image, 65536) != pixel) {
        return std::nullopt;
    }
    return static_cast<int32_t>(window);
}

// The offset that puts image pixel `pixel` at the middle of a window of `side` pixels, as near
// as the 16-bit range of offsets allows.
int32_t centring_offset(int64_t pixel, Ratio zoom, int32_t side) {
    const int64_t at = floor_div((2 * pixel + 1) * zoom.num, 2 * int64_t{zoom.den});
    return static_cast<int32_t>(std::clamp<int64_t>(side / 2 - at, INT16_MIN, INT16_MAX));
}

uint32_t layer_rgb(const RgbaImage& image, int32_t x, int32_t y) {
    // Four channels per pixel, of which the first is skipped; the next three are red, green and
    // blue. Transparency therefore has no effect on the picture.
    const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
    if (image.deep) {
        return static_cast<uint32_t>(channel_16_to_8(image.pixels16[at + 1])) << 16 |
               static_cast<uint32_t>(channel_16_to_8(image.pixels16[at + 2])) << 8 |
               channel_16_to_8(image.pixels16[at + 3]);
    }
    return static_cast<uint32_t>(image.pixels[at + 1]) << 16 |
           static_cast<uint32_t>(image.pixels[at + 2]) << 8 | image.pixels[at + 3];
}

// Paints `view` with its image: the layer placed at (place_x, place_y) inside an image of
// image_w x image_h whose own pixels are `inside`.
void paint(ViewRecord& view, const RgbaImage& layer, int32_t image_w, int32_t image_h,
           int32_t place_x, int32_t place_y, uint32_t inside) {
    const bool have_layer = layer.width > 0 && layer.height > 0 &&
                            (layer.deep ? layer.pixels16.size() : layer.pixels.size()) >=
                                static_cast<size_t>(layer.width) * layer.height * 4;
    // The image column under each window column, once for every row.
    std::vector<int64_t> columns(static_cast<size_t>(view.width));
    for (int32_t x = 0; x < view.width; ++x) {
        columns[static_cast<size_t>(x)] = image_pixel_at(x, view.offset_x, view.zoom);
    }
    for (int32_t y = 0; y < view.height; ++y) {
        const int64_t iy = image_pixel_at(y, view.offset_y, view.zoom);
        for (int32_t x = 0; x < view.width; ++x) {
            const int64_t ix = columns[static_cast<size_t>(x)];
            uint32_t rgb = VIEW_BACKGROUND;
            if (ix >= 0 && ix < image_w && iy >= 0 && iy < image_h) {
                rgb = inside;
                const int64_t lx = ix - place_x;
                const int64_t ly = iy - place_y;
                if (have_layer && lx >= 0 && lx < layer.width && ly >= 0 && ly < layer.height) {
                    rgb = layer_rgb(layer, static_cast<int32_t>(lx), static_cast<int32_t>(ly));
                }
            }
            put_pixel(view, x, y, rgb);
        }
    }
}

// What the view's port shows in that rectangle.
RgbaImage read_area(const ViewRecord& view, int32_t left, int32_t top, int32_t right,
                    int32_t bottom) {
    // Each far edge is clamped against its near edge after that has been clamped. A rectangle
    // outside the view or turned inside out so becomes an empty image and not one of negative
    // size.
    left = std::clamp(left, 0, view.width);
    right = std::clamp(right, left, view.width);
    top = std::clamp(top, 0, view.height);
    bottom = std::clamp(bottom, top, view.height);
    RgbaImage image = make_rgba_image(right - left, bottom - top);
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            // Read through the port, since drawing may not reach the framebuffer.
            const auto rgb = static_cast<uint32_t>(hd_port_pixel(view.port, x, y));
            uint8_t* q = pixel8(image, x - left, y - top);
            // The first channel is set to full, as the port's colour is taken without any
            // transparency. The other three use the same order that layer_rgb reads.
            q[0] = 255;
            q[1] = static_cast<uint8_t>(rgb >> 16);
            q[2] = static_cast<uint8_t>(rgb >> 8);
            q[3] = static_cast<uint8_t>(rgb);
        }
    }
    return image;
}

// The size the effect asked for its custom control: the first owner-drawn parameter's.
void control_size(const InstanceRecord& inst, int32_t& width, int32_t& height) {
    // The size stays 0x0 when no parameter is owner-drawn, which gives an empty frame instead of
    // an error. The search begins at index 1, so parameter 0 is not considered, and a negative
    // size counts as 0.
    width = height = 0;
    for (size_t i = 1; i < inst.params.size(); ++i) {
        if ((inst.params[i].ui_flags & PARAM_UI_OWNER_DRAWN) != 0) {
            width = std::max<int32_t>(inst.params[i].ui_width, 0);
            height = std::max<int32_t>(inst.params[i].ui_height, 0);
            return;
        }
    }
}

bool build_views(const InstanceRecord& inst, const ViewsSetup& setup, InstanceViews& out,
                 std::string& error) {
    const int32_t layer_w = std::max(inst.layer.image.width, 1);
    const int32_t layer_h = std::max(inst.layer.image.height, 1);
    out.setup = setup;
    out.layer_width = inst.layer.image.width;
    out.layer_height = inst.layer.image.height;
    out.comp_width = setup.comp_width;
    out.comp_height = setup.comp_height;
    out.layer_x = setup.layer_x;
    out.layer_y = setup.layer_y;
    if (setup.comp_width == 0)
        default_comp_side(layer_w, COMP_MARGIN_X, out.comp_width, out.layer_x);
    if (setup.comp_height == 0) {
        default_comp_side(layer_h, COMP_MARGIN_Y, out.comp_height, out.layer_y);
    }
    if (!check_side(out.comp_width, "composition width", error) ||
        !check_side(out.comp_height, "composition height", error)) {
        return false;
    }
    if (out.layer_x < -VIEW_SIDE_LIMIT || out.layer_x > VIEW_SIDE_LIMIT ||
        out.layer_y < -VIEW_SIDE_LIMIT || out.layer_y > VIEW_SIDE_LIMIT) {
        error = "the layer's position in the composition is out of range";
        return false;
    }
    struct Shown {
        const ViewSetup& view;
        int32_t image_w;
        int32_t image_h;
        int32_t kind;
        const char* name;
    };
    const Shown shown[2] = {
        {setup.composition, out.comp_width, out.comp_height, VIEW_COMPOSITION, "composition"},
        {setup.layer, layer_w, layer_h, VIEW_LAYER, "layer"},
    };
    for (const Shown& v : shown) {
        if (!zoom_valid(v.view.zoom)) {
            error = std::string(v.name) + " zoom " + std::to_string(v.view.zoom.num) + "/" +
                    std::to_string(v.view.zoom.den) + ": numerator and denominator go from 1 to " +
                    std::to_string(ZOOM_LIMIT);
            return false;
        }
        const int32_t w =
            v.view.width != 0 ? v.view.width : fitted_side(v.image_w, v.view.zoom, v.view.offset_x);
        const int32_t h = v.view.height != 0 ? v.view.height
                                             : fitted_side(v.image_h, v.view.zoom, v.view.offset_y);
        if (!define_view(out.views[v.kind], v.kind, w, h, v.view.zoom, v.view.offset_x,
                         v.view.offset_y, v.name, error)) {
            return false;
        }
    }
    if (!define_view(out.views[VIEW_PANEL], VIEW_PANEL, setup.panel_width, setup.panel_height,
                     Ratio{1, 1}, 0, 0, "panel", error)) {
        return false;
    }
    int32_t control_w = 0;
    int32_t control_h = 0;
    control_size(inst, control_w, control_h);
    const int64_t area_right = int64_t{setup.panel_width} - setup.control_left;
    if (setup.control_left < 0 || setup.control_top < 0 ||
        setup.control_left + int64_t{control_w} > area_right ||
        setup.control_top + int64_t{control_h} > setup.panel_height) {
        error = "the custom control (" + std::to_string(control_w) + "x" +
                std::to_string(control_h) + " at " + std::to_string(setup.control_left) + "," +
                std::to_string(setup.control_top) + ") does not fit the panel";
        return false;
    }
    out.control_frame =
        Rect{static_cast<int16_t>(setup.control_top), static_cast<int16_t>(setup.control_left),
             static_cast<int16_t>(setup.control_top + control_h),
             static_cast<int16_t>(setup.control_left + control_w)};
    out.control_area = out.control_frame;
    out.control_area.right = static_cast<int16_t>(area_right);
    return true;
}

// A view's picture, then the port over it.  The composition and the layer view show the layer
// as it is now; a view that is never used costs no memory.
bool open_view(const InstanceRecord& inst, const InstanceViews& views, ViewRecord& view,
               std::string& error) {
    const char* name = view_name(view.kind);
    try {
        view.framebuffer.assign(
            static_cast<size_t>(view.width) * static_cast<size_t>(view.height) * 4, 0);
    } catch (const std::bad_alloc&) {
        error = std::string("no memory for the ") + name + " view";
        return false;
    }
    const RgbaImage& layer = inst.layer.image;
    if (view.kind == VIEW_COMPOSITION) {
        paint(view, layer, views.comp_width, views.comp_height, views.layer_x, views.layer_y,
              COMP_BACKGROUND);
    } else if (view.kind == VIEW_LAYER) {
        paint(view, layer, std::max(layer.width, 1), std::max(layer.height, 1), 0, 0,
              COMP_BACKGROUND);
    } else {
        fill(view, PANEL_BACKGROUND);
    }
    if (!open_port(view, name, error)) {
        close_view(view);
        return false;
    }
    return true;
}

// Makes default views if the instance has none, so even a function that only asks for something
// can create them. The error text is dropped; callers see null for an unknown instance and for
// views that could not be built.
InstanceViews* views_of(Host& host, InstanceId instance) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return nullptr;
    std::string error;
    return ensure_views(*host.state, *inst, error);
}

// Layer pixel (x, y) in the image `view` shows: the composition holds the layer at its position.
std::pair<int64_t, int64_t> image_point_of_layer_pixel(const InstanceViews& views, int32_t view,
                                                       int32_t x, int32_t y) {
    if (view != VIEW_COMPOSITION) return {x, y};
    return {int64_t{x} + views.layer_x, int64_t{y} + views.layer_y};
}

// One view with its port; null when it cannot be made.
ViewRecord* view_of(Host& host, InstanceId instance, int32_t view) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr || view < VIEW_COMPOSITION || view > VIEW_PANEL) return nullptr;
    std::string error;
    return ensure_view(*host.state, *inst, view, error);
}

// The instance and view behind a UI event's callback reference and context; null when either
// is not one the host handed out.
struct EventView {
    // Either both pointers are set or both are null, so testing `view` is enough.
    InstanceRecord* inst = nullptr;
    ViewRecord* view = nullptr;
};

EventView event_view(Host::State& s, void* callback_ref, ViewContextHandle context) {
    EventView found;
    // The pointer comes from the module, so it is looked up by value among the known refs before
    // it is read as a record.
    if (callback_ref == nullptr || s.refs.count(callback_ref) == 0) return found;
    InstanceRecord* inst = s.instance(static_cast<RefRecord*>(callback_ref)->instance);
    // Views are not created here: an instance without views has no context that could match.
    if (inst == nullptr || inst->views == nullptr) return found;
    for (ViewRecord& view : inst->views->views) {
        // The context is compared with each view's handle and not followed, so an unknown pointer
        // does no harm and simply finds nothing.
        if (view.handle() == context) {
            found.inst = inst;
            found.view = &view;
        }
    }
    return found;
}

// Window point (16.16) to image point (16.16) in place.
bool window_to_image(const ViewRecord& view, int32_t* xy) {
    int32_t x = 0;
    int32_t y = 0;
    if (!window_to_image_axis(xy[0], view.offset_x, view.zoom, x) ||
        !window_to_image_axis(xy[1], view.offset_y, view.zoom, y)) {
        return false;
    }
    xy[0] = x;
    xy[1] = y;
    return true;
}

}  // namespace

ViewRecord::~ViewRecord() {
    // The body of a destructor runs before the members are destroyed, so the framebuffer still
    // exists while the port over it is disposed.
    if (port != nullptr) hd_dispose_window_port(port);
}

InstanceViews* ensure_views(Host::State&, InstanceRecord& inst, std::string& error) {
    // Existing views are returned as they are, even if the layer has changed since they were
    // painted.
    if (inst.views != nullptr) return inst.views.get();
    auto views = std::make_unique<InstanceViews>();
    // Stored only when complete. After a failure the instance still has no views, so the next call
    // tries again.
    if (!build_views(inst, ViewsSetup{}, *views, error)) return nullptr;
    inst.views = std::move(views);
    return inst.views.get();
}

void refit_views(InstanceRecord& inst) {
    if (inst.views == nullptr || (inst.views->layer_width == inst.layer.image.width &&
                                  inst.views->layer_height == inst.layer.image.height))
        return;
    // A layer of another size is laid out afresh with the same setup, as a host resizes its
    // windows for a new frame size; views that cannot be made are remade, with their error,
    // when next used.
    auto views = std::make_unique<InstanceViews>();
    std::string error;
    if (build_views(inst, inst.views->setup, *views, error))
        inst.views = std::move(views);
    else
        inst.views.reset();
}

ViewRecord* ensure_view(Host::State& s, InstanceRecord& inst, int32_t view, std::string& error) {
    InstanceViews* views = ensure_views(s, inst, error);
    if (views == nullptr) return nullptr;
    ViewRecord& record = views->views[view];
    if (record.port == nullptr && !open_view(inst, *views, record, error)) return nullptr;
    return &record;
}

namespace {

// Converts the module's point in place. The result is in image coordinates: the composition's or
// the layer's, depending on the view.
int32_t HOST_CALL view_point_to_image_body(void* callback_ref, ViewContextHandle context,
                                           int32_t* xy) {
    CallbackCall call;
    if (!open_call(call, "view_point_to_image", 0)) return call.result;
    const EventView found = event_view(*call.s, callback_ref, context);
    if (found.view == nullptr) {
        return refuse_call(call, Misbehaviour::unknown_object,
                           "a callback reference or view the host never issued");
    }
    if (xy == nullptr) return refuse_call(call, Misbehaviour::bad_argument, "null point");
    // Records in the log which view was asked about, even if the conversion then fails.
    call.arg = found.view->kind;
    // The panel shows no image: its points are window points.
    if (found.view->kind != VIEW_PANEL && !window_to_image(*found.view, xy)) {
        // A point whose image position does not fit 32 bits gets an error, but is not held against
        // the module as misbehaviour.
        return finish_call(call, RESULT_HOST_ERROR);
    }
    return finish_call(call, 0);
}

int32_t HOST_CALL comp_point_to_layer_body(void* callback_ref, ViewContextHandle context, int32_t,
                                           int32_t, int32_t* xy) {
    CallbackCall call;
    if (!open_call(call, "comp_point_to_layer", 0)) return call.result;
    const EventView found = event_view(*call.s, callback_ref, context);
    if (found.view == nullptr) {
        return refuse_call(call, Misbehaviour::unknown_object,
                           "a callback reference or view the host never issued");
    }
    if (found.view->kind != VIEW_COMPOSITION) {
        return refuse_call(call, Misbehaviour::bad_argument, "the view is not the composition");
    }
    if (xy == nullptr) return refuse_call(call, Misbehaviour::bad_argument, "null point");
    // The layer does not move: its position is the same at every time.
    const InstanceViews& views = *found.inst->views;
    const int64_t x = int64_t{xy[0]} - int64_t{views.layer_x} * 65536;
    const int64_t y = int64_t{xy[1]} - int64_t{views.layer_y} * 65536;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) {
        return finish_call(call, RESULT_HOST_ERROR);
    }
    xy[0] = static_cast<int32_t>(x);
    xy[1] = static_cast<int32_t>(y);
    return finish_call(call, 0);
}

}  // namespace

int32_t HOST_CALL view_point_to_image_callback(void* callback_ref, ViewContextHandle context,
                                               int32_t* xy) {
    // Runs the body under the same wrapper as the callbacks in the utilities table.
    return guarded<view_point_to_image_body>(callback_ref, context, xy);
}

int32_t HOST_CALL comp_point_to_layer_callback(void* callback_ref, ViewContextHandle context,
                                               int32_t time, int32_t time_scale, int32_t* xy) {
    // The time and its scale are passed on only to match the signature; the body does not use
    // them.
    return guarded<comp_point_to_layer_body>(callback_ref, context, time, time_scale, xy);
}

// ---- Front ends ---------------------------------------------------------------------------------

bool set_views(Host& host, InstanceId instance, const ViewsSetup& setup, std::string& error) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) {
        error = "no instance " + std::to_string(instance);
        return false;
    }
    auto views = std::make_unique<InstanceViews>();
    // The new views are built completely before the old ones are touched, so a bad setup leaves
    // the instance as it was.
    if (!build_views(*inst, setup, *views, error)) return false;
    // Destroys any earlier views together with their ports. Ports and view contexts obtained
    // before this call must not be used any more.
    inst->views = std::move(views);
    return true;
}

// Only looks, unlike the functions below, which make the views when they are missing.
bool views_exist(const Host& host, InstanceId instance) {
    const InstanceRecord* inst = host.state->instance(instance);
    return inst != nullptr && inst->views != nullptr;
}

CGrafPtr view_port(Host& host, InstanceId instance, int32_t view) {
    const ViewRecord* record = view_of(host, instance, view);
    return record != nullptr ? record->port : nullptr;
}

// In the panel's window coordinates. An empty rectangle is returned when there are no views, and
// also has no extent when the effect asked for no control.
Rect panel_control_frame(Host& host, InstanceId instance) {
    InstanceViews* views = views_of(host, instance);
    return views != nullptr ? views->control_frame : Rect{};
}

// The wider rectangle, from the control's left edge to the panel's right margin;
// panel_control_image reads back exactly this part.
Rect panel_control_area(Host& host, InstanceId instance) {
    InstanceViews* views = views_of(host, instance);
    return views != nullptr ? views->control_area : Rect{};
}

ControlLayout control_layout(const Rect& frame, int32_t layer_width, int32_t layer_height) {
    int32_t width = 0;
    int32_t height = 0;
    panel_preview_size(layer_width, layer_height, &width, &height);
    ControlLayout layout;
    layout.preview = Rect{frame.top, frame.left, static_cast<int16_t>(frame.top + height),
                          static_cast<int16_t>(frame.left + width)};
    const int32_t left = frame.left + width + PANEL_BUTTON_GAP;
    for (int32_t i = 0; i < PANEL_BUTTON_COUNT; ++i) {
        const int32_t top = frame.top + PANEL_BUTTON_PITCH * i;
        layout.buttons[i] = Rect{static_cast<int16_t>(top), static_cast<int16_t>(left),
                                 static_cast<int16_t>(top + PANEL_BUTTON_HEIGHT),
                                 static_cast<int16_t>(left + PANEL_BUTTON_WIDTH)};
    }
    return layout;
}

ControlLayout panel_control_layout(Host& host, InstanceId instance) {
    const InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr) return {};
    return control_layout(panel_control_frame(host, instance), inst->layer.image.width,
                          inst->layer.image.height);
}

Point middle_of(const Rect& r) {
    return Point{static_cast<int16_t>((r.top + r.bottom) / 2),
                 static_cast<int16_t>((r.left + r.right) / 2)};
}

std::optional<Point> view_point_of_layer_pixel(Host& host, InstanceId instance, int32_t view,
                                               int32_t x, int32_t y) {
    InstanceViews* views = views_of(host, instance);
    if (views == nullptr || (view != VIEW_COMPOSITION && view != VIEW_LAYER)) return std::nullopt;
    const ViewRecord& v = views->views[view];
    const auto [ix, iy] = image_point_of_layer_pixel(*views, view, x, y);
    const std::optional<int32_t> wx = window_of_pixel(ix, v.offset_x, v.zoom, v.width);
    const std::optional<int32_t> wy = window_of_pixel(iy, v.offset_y, v.zoom, v.height);
    if (!wx || !wy) return std::nullopt;
    return Point{static_cast<int16_t>(*wy), static_cast<int16_t>(*wx)};
}

std::optional<Point> scroll_to_layer_pixel(Host& host, InstanceId instance, int32_t view, int32_t x,
                                           int32_t y) {
    InstanceViews* views = views_of(host, instance);
    if (views == nullptr || (view != VIEW_COMPOSITION && view != VIEW_LAYER)) return std::nullopt;
    ViewRecord& v = views->views[view];
    const auto [ix, iy] = image_point_of_layer_pixel(*views, view, x, y);
    // Each axis that does not show the pixel scrolls; the other stays.
    int32_t offset_x = v.offset_x;
    int32_t offset_y = v.offset_y;
    std::optional<int32_t> wx = window_of_pixel(ix, offset_x, v.zoom, v.width);
    if (!wx) {
        offset_x = centring_offset(ix, v.zoom, v.width);
        wx = window_of_pixel(ix, offset_x, v.zoom, v.width);
    }
    std::optional<int32_t> wy = window_of_pixel(iy, offset_y, v.zoom, v.height);
    if (!wy) {
        offset_y = centring_offset(iy, v.zoom, v.height);
        wy = window_of_pixel(iy, offset_y, v.zoom, v.height);
    }
    if (!wx || !wy) return std::nullopt;
    if (offset_x != v.offset_x || offset_y != v.offset_y) {
        // The window shows another part of its image: drawn afresh when next used.
        close_view(v);
        v.offset_x = offset_x;
        v.offset_y = offset_y;
    }
    return Point{static_cast<int16_t>(*wy), static_cast<int16_t>(*wx)};
}

RgbaImage view_image(Host& host, InstanceId instance, int32_t view) {
    const ViewRecord* v = view_of(host, instance, view);
    return v != nullptr ? read_area(*v, 0, 0, v->width, v->height) : RgbaImage{};
}

RgbaImage panel_control_image(Host& host, InstanceId instance) {
    const ViewRecord* panel = view_of(host, instance, VIEW_PANEL);
    if (panel == nullptr) return RgbaImage{};
    const Rect& a = host.state->instance(instance)->views->control_area;
    return read_area(*panel, a.left, a.top, a.right, a.bottom);
}

}  // namespace hostsim
