// A session whose module runs in another process: the bridge (bridge/), which runs the Windows
// module in a child program under wine. The session's functions hand their work to it when the
// session has one (Session::remote), and it answers as the session in this process would: the
// same results, the same errors, the same record of the calls in the Session's log and the
// same state in its fields. Each function below is the session function of its name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/session.h"

namespace huesift_session {

struct RemoteSession {
    virtual ~RemoteSession() = default;
    // The child gives back what the module holds, as a session going away does, and ends.
    // Never throws.
    virtual void close() = 0;

    virtual void finish(Session& s) = 0;
    // The other process is gone for good (module_lost): a call failed so, or it has ended.
    virtual bool gone() const = 0;
    virtual const std::vector<std::string>& contract_faults() const = 0;
    virtual void forget_record(Session& s) = 0;
    virtual void set_progress_hook(hostsim::ProgressHook hook) = 0;
    virtual const std::vector<hostsim::ParamDefinition>& param_definitions() const = 0;
    virtual hostsim::CallOutcome about(Session& s) = 0;

    virtual void set_layer(Session& s, hostsim::LayerSetup layer) = 0;
    virtual void set_time(Session& s, int32_t time) = 0;
    virtual const ImageWorld& layer_input(const Session& s) = 0;
    virtual void set_value(Session& s, int32_t index, int32_t value) = 0;
    virtual void set_keyframe(Session& s, int32_t index, int32_t time, double value,
                              const std::string& what) = 0;
    virtual void remove_keyframes(Session& s, int32_t index) = 0;
    virtual std::vector<std::pair<std::string, int32_t>> named_values(const Session& s) = 0;
    virtual std::vector<StreamRecord> streams(const Session& s) = 0;

    virtual void render(Session& s, hostsim::RgbaImage& output) = 0;
    virtual void draw_panel(Session& s, const std::string& what) = 0;
    virtual hostsim::RgbaImage panel_image(Session& s) = 0;
    virtual void click_button(Session& s, int32_t tool, const std::string& what) = 0;
    // pick (arm: the tool's button first) and click_view.
    virtual void click_in_view(Session& s, int32_t tool, bool arm, PixelPoint at, bool comp_view,
                               const std::string& what) = 0;
    virtual void pick_colour(Session& s, int32_t tool, const uint8_t rgb[3],
                             const std::string& what) = 0;

    // begin_drag (arm) and press_panel.
    virtual bool press(Session& s, int32_t tool, bool arm, PixelPoint first,
                       const std::string& what) = 0;
    virtual DragStep drag_step(Session& s, PixelPoint to) = 0;
    virtual void end_drag(Session& s) = 0;
    virtual bool dragging() const = 0;
    virtual void drag(Session& s, int32_t tool, const std::vector<PixelPoint>& path,
                      const std::string& what) = 0;
};

}  // namespace huesift_session
