// What the render tests share: the built module loaded once, a host started for each test, the
// instance state read through the instance handle the host holds, layers, settings, the panel
// on a window port with a scripted mouse, and the balance checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostdraw/draw_control.h"
#include "hostsim/hostsim.h"
#include "shell/instance.h"
#include "support/key_rules.h"

namespace render_support {

// A layer whose every byte is drawn from `rng`; alpha included, so transparent and partly
// transparent pixels occur.
hostsim::RgbaImage random_layer(std::mt19937& rng, int32_t width, int32_t height);
// A layer of one colour.
hostsim::RgbaImage plain_layer(int32_t width, int32_t height, uint8_t alpha, uint8_t r, uint8_t g,
                               uint8_t b);

// The panel's source preview: the input scaled to `width` x `height` by the host's area
// scaling, then converted in place to the colour space.
std::vector<uint8_t> converted_preview(const ImageWorld& input, int32_t width, int32_t height,
                                       int space);

// The parameter values of an instance, set or read as the host holds them.
void apply_settings(hostsim::Host& host, hostsim::InstanceId id, const rules::Settings& settings);

// The module's record behind the instance handle the host holds (null when there is none).
// Its layout is the effect's own header, which the module was built from.
huesift::InstanceState* state_of(hostsim::Host& host, hostsim::InstanceId id);

// No misuse of handles, images, strings or drawing objects, no damaged guard or padding bytes,
// no contract fault: the module kept to the host's rules.
void expect_clean(const hostsim::Host& host);
// Nothing of the module's alive: no acquisition the host keeps books of still held
// (hostsim::still_held).
void expect_nothing_alive(const hostsim::Host& host);

// A window port over a framebuffer, and a mouse that follows a path while held down.
struct PathMouse : hostsim::MouseSource {
    std::vector<Point> path;
    size_t step = 0;
    bool still_down() override;
    Point position() override;
};

struct PanelView {
    static constexpr int32_t WIDTH = 260;
    static constexpr int32_t HEIGHT = 180;
    static constexpr Rect FRAME = {12, 8, 152, 193};  // the custom control in the panel

    PanelView();
    ~PanelView();
    PanelView(const PanelView&) = delete;
    PanelView& operator=(const PanelView&) = delete;

    std::vector<uint8_t> framebuffer;
    CGrafPtr port = nullptr;
    PathMouse mouse;

    // One UI event of `kind` in `view` at `point`, with the view's port current as the host
    // makes it.  `handled` is the event's answer flags.
    hostsim::CallOutcome send(hostsim::Host& host, hostsim::InstanceId id, int32_t kind,
                              int32_t view, Point point, int32_t* handled = nullptr);
};

// Loads the built module once for the whole program; each test makes its own host.
class ModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A fresh host past global initialisation and parameter definition.
    hostsim::Host& start_host(const hostsim::HostConfig& config = {});

    static hostsim::Module* module_;
    std::unique_ptr<hostsim::Host> host_;
};

}  // namespace render_support
