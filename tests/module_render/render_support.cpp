/*
 * Builds the fixtures and checks that render tests lean on. ModuleTest keeps the loaded module in
 * a static pointer shared by a suite, and start_host puts a new host on it with global
 * initialisation and parameter definition done. Settings and UI events then go through that host,
 * while PanelView lends it a window port and a scripted mouse for the length of one event. The
 * module must outlive the host, and the framebuffer must outlive the port over it.
 */
#include "module_render/render_support.h"

#include <algorithm>

#include "hostsim/image.h"

using namespace huesift;

using namespace hostsim;

namespace render_support {

std::vector<uint8_t> converted_preview(const ImageWorld& input, int32_t width, int32_t height,
                                       int space) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    ImageWorld preview{};
    // The preview borrows the vector's storage, so area_scale writes straight into `pixels`.
    // Scaling comes first: it works on the input's own colours, and only its results are
    // converted.
    preview.pixels = pixels.data();
    preview.row_bytes = width * 4;
    preview.width = width;
    preview.height = height;
    area_scale(input, preview);
    rules::convert_in_place(pixels, space);
    return pixels;
}

RgbaImage random_layer(std::mt19937& rng, int32_t width, int32_t height) {
    RgbaImage image = make_rgba_image(width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    // Drawn as int because the standard does not allow uint8_t as the type of
    // uniform_int_distribution.
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(byte(rng));
    return image;
}

RgbaImage plain_layer(int32_t width, int32_t height, uint8_t alpha, uint8_t r, uint8_t g,
                      uint8_t b) {
    RgbaImage image = make_rgba_image(width, height);
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = alpha;
        image.pixels[i + 1] = r;
        image.pixels[i + 2] = g;
        image.pixels[i + 3] = b;
    }
    return image;
}

void apply_settings(Host& host, InstanceId id, const rules::Settings& s) {
    set_param_value(host, id, PARAM_COLOR_SPACE, s.space);
    set_param_value(host, id, PARAM_FUZZINESS, s.fuzziness);
    for (int i = 0; i < 6; ++i) set_param_value(host, id, PARAM_MIN1 + i, s.bounds[i]);
}

InstanceState* state_of(Host& host, InstanceId id) {
    Handle handle = instance_handle(host, id);
    return handle != nullptr ? reinterpret_cast<InstanceState*>(*handle) : nullptr;
}

void expect_clean(const Host& host) {
    const HostCounts c = host_counts(host);
    EXPECT_EQ(c.handle_misuse, 0);
    EXPECT_EQ(c.image_misuse, 0);
    EXPECT_EQ(c.string_misuse, 0);
    EXPECT_EQ(c.text_misuse, 0);
    EXPECT_EQ(c.ref_misuse, 0);
    EXPECT_EQ(c.guard_damage, 0);
    EXPECT_EQ(c.draw_misuse, 0) << hd_last_misuse();
    EXPECT_EQ(c.locked, 0);
    // The streamed operand is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(contract_faults(host).empty()) << contract_faults(host).front();
}

void expect_nothing_alive(const Host& host) {
    for (const Holding& h : still_held(host_counts(host)))
        ADD_FAILURE() << h.count << " " << h.what;
}

bool PathMouse::still_down() {
    if (step >= path.size()) return false;
    // Each poll moves one point along the path: three points give true three times, then false,
    // and position() stays on the third. Nothing here rewinds step, so a second drag with the same
    // mouse needs it set back to 0.
    ++step;
    return true;
}

Point PathMouse::position() {
    if (path.empty()) return Point{0, 0};
    return path[step == 0 ? 0 : std::min(step, path.size()) - 1];
}

namespace {

// Window points are layer pixels: the view shows the layer at its full size.
int32_t HOST_CALL identity_point(void*, ViewContextHandle, int32_t*) {
    return 0;
}

}  // namespace

PanelView::PanelView() : framebuffer(static_cast<size_t>(WIDTH) * HEIGHT * 4, 0x40) {
    port = hd_new_window_port(framebuffer.data(), WIDTH, HEIGHT, WIDTH * 4);
}

PanelView::~PanelView() {
    if (port != nullptr) hd_dispose_window_port(port);
}

CallOutcome PanelView::send(Host& host, InstanceId id, int32_t kind, int32_t view, Point point,
                            int32_t* handled) {
    ViewContext context{view, port};
    ViewContext* context_pointer = &context;
    UiEventInfo event{};
    event.context = &context_pointer;
    event.kind = kind;
    event.click_point = point;
    event.panel_area = PANEL_AREA_CONTROL;
    event.frame = FRAME;
    event.view_point_to_image = identity_point;
    event.comp_point_to_layer = nullptr;
    // The mouse and the port are lent for this one command and taken back after it, so the host is
    // not left pointing at a PanelView that may be gone.
    set_mouse_source(host, &mouse);
    SetGWorld(port, nullptr);
    CallOutcome outcome = send_command(host, CMD_UI_EVENT, id, &event);
    SetGWorld(nullptr, nullptr);
    set_mouse_source(host, nullptr);
    if (handled != nullptr) *handled = event.result_flags;
    return outcome;
}

Module* ModuleTest::module_ = nullptr;

void ModuleTest::SetUpTestSuite() {
    if (module_ != nullptr) return;
    LoadOutcome outcome = load_module(HUESIFT_MODULE_PATH);
    ASSERT_NE(outcome.module, nullptr) << outcome.message;
    module_ = outcome.module.release();
}

void ModuleTest::TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
}

Host& ModuleTest::start_host(const HostConfig& config) {
    // Drops the old host before the new one is built; make_unique alone would have both alive for
    // a moment.
    host_.reset();
    host_ = std::make_unique<Host>(*module_, config);
    const std::vector<CallOutcome> start = start_effect(*host_);
    EXPECT_EQ(start.size(), 2u);
    for (const CallOutcome& c : start) EXPECT_EQ(c.result, 0) << c.command;
    return *host_;
}

}  // namespace render_support
