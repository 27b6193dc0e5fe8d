// The validator's session: every kind of call a host makes of an effect, in one fixed order of
// steps, with a digest of what each step gave back; and the checks of one session with its
// fail points armed.
#include "validate/session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "hostsim/hostsim.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALIDATE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VALIDATE_LSAN 1
#endif
#if defined(VALIDATE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace validate {

using namespace hostsim;

namespace {

// The parameters as an effect of this kind declares them: the colour space popup, then a Min
// and a Max for each channel.
constexpr int32_t SPACE_PARAM = 3;
constexpr int32_t FIRST_RANGE_PARAM = 4;
constexpr int32_t RANGE_PARAMS = 6;
constexpr int32_t LAYER_W = 32;
constexpr int32_t LAYER_H = 24;

// FNV-1a, 64 bits.
struct Digest {
    uint64_t value = 1469598103934665603ull;
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
    }
    void add(int32_t v) { add(&v, sizeof v); }
};

// A layer with every kind of colour in it: hue across, lightness down, a green block.
RgbaImage test_layer() {
    RgbaImage image = make_rgba_image(LAYER_W, LAYER_H);
    for (int32_t y = 0; y < LAYER_H; ++y) {
        for (int32_t x = 0; x < LAYER_W; ++x) {
            uint8_t* p = pixel8(image, x, y);
            const bool green = x >= 8 && x < 16 && y >= 6 && y < 14;
            p[0] = 255;
            p[1] = green ? 20 : static_cast<uint8_t>(x * 8);
            p[2] = green ? 220 : static_cast<uint8_t>(y * 10);
            p[3] = green ? 30 : static_cast<uint8_t>(255 - x * 4 - y * 2);
        }
    }
    return image;
}

// One step of the session: what it does, given the host and the instance.
struct Step {
    const char* name;
    std::function<void(Host&, InstanceId&, Digest&)> run;
};

void digest_render(Host& host, InstanceId id, Digest& d, std::string& untouched_problem) {
    RgbaImage output = make_rgba_image(3, 1);
    std::fill(output.pixels.begin(), output.pixels.end(), uint8_t{0x5A});
    const RgbaImage before = output;
    RenderOutcome r = render_frame(host, id, output);
    d.add(r.result);
    d.add(r.renders);
    if (r.result != 0 || !r.error.empty()) {
        // The host hands the front end nothing of a render that gave up.
        if (output.width != before.width || output.pixels != before.pixels) {
            untouched_problem = "the frame of a failed render was written";
        }
        return;
    }
    d.add(output.width);
    d.add(output.height);
    d.add(output.pixels.data(), output.pixels.size());
}

void digest_cycle(const CycleOutcome& cycle, Digest& d) {
    for (const UiStep& step : cycle.steps) {
        d.add(step.call.command);
        d.add(step.call.result);
        d.add(step.handled ? 1 : 0);
    }
}

void digest_params(Host& host, InstanceId id, Digest& d) {
    const ParamRecord* p = instance_params(host, id);
    if (p == nullptr) return;
    for (int32_t i = 0; i < RANGE_PARAMS + 2; ++i) d.add(p[SPACE_PARAM - 1 + i].u.value);
}

std::vector<Step> session_steps(std::string& untouched_problem) {
    auto render_in = [&untouched_problem](int32_t space, Ratio ds) {
        return [&untouched_problem, space, ds](Host& h, InstanceId& id, Digest& d) {
            set_param_value(h, id, SPACE_PARAM, space);
            set_downsample(h, id, ds, ds);
            digest_render(h, id, d, untouched_problem);
            digest_params(h, id, d);
        };
    };
    // The control's button for a tool and a point of the preview, in panel window points; the
    // layer fits the preview box, so the preview is the layer's size.
    auto button = [](Host& h, InstanceId id, int tool) {
        const Rect frame = panel_control_frame(h, id);
        return Point{static_cast<int16_t>(frame.top + 27 * tool + 11),
                     static_cast<int16_t>(frame.left + LAYER_W + 23)};
    };
    auto preview = [](Host& h, InstanceId id, int x, int y) {
        const Rect frame = panel_control_frame(h, id);
        return Point{static_cast<int16_t>(frame.top + y), static_cast<int16_t>(frame.left + x)};
    };
    auto pick = [button](int tool, int32_t view, int x, int y) {
        return [button, tool, view, x, y](Host& h, InstanceId& id, Digest& d) {
            digest_cycle(click_view(h, id, VIEW_PANEL, button(h, id, tool)), d);
            std::optional<Point> at = view_point_of_layer_pixel(h, id, view, x, y);
            if (at) digest_cycle(click_view(h, id, view, *at), d);
            digest_params(h, id, d);
        };
    };
    return {
        {"global init and parameters",
         [](Host& h, InstanceId&, Digest& d) {
             for (const CallOutcome& o : start_effect(h)) d.add(o.result);
         }},
        {"instance init",
         [](Host& h, InstanceId& id, Digest& d) {
             id = add_instance(h, LayerSetup{test_layer()});
             d.add(init_instance(h, id).result);
         }},
        {"render Lab", render_in(1, {1, 1})},
        {"render YUV", render_in(2, {1, 1})},
        {"render RGB", render_in(3, {1, 1})},
        {"render Lab downsampled", render_in(1, {1, 2})},
        {"render YUV downsampled", render_in(2, {1, 8})},
        {"render RGB downsampled", render_in(3, {1, 2})},
        {"pack and reinit",
         [](Host& h, InstanceId& id, Digest& d) {
             set_downsample(h, id, {1, 1}, {1, 1});
             d.add(send_command(h, CMD_INSTANCE_PACK, id).result);
             d.add(send_command(h, CMD_INSTANCE_REINIT, id).result);
         }},
        {"panel drawn",
         [](Host& h, InstanceId& id, Digest& d) { digest_cycle(show_panel(h, id), d); }},
        {"each tool's button",
         [button](Host& h, InstanceId& id, Digest& d) {
             for (int tool : {0, 1, 2, 2}) {
                 digest_cycle(click_view(h, id, VIEW_PANEL, button(h, id, tool)), d);
             }
         }},
        {"pick in the composition, write-back", pick(0, VIEW_COMPOSITION, 12, 10)},
        {"pick in the layer view, write-back to keyframes",
         [pick](Host& h, InstanceId& id, Digest& d) {
             // Animated ranges: the write-back keys them at the current time.
             for (int32_t i = 0; i < RANGE_PARAMS; ++i) {
                 set_keyframe(h, id, FIRST_RANGE_PARAM + i, 0, 100);
                 set_keyframe(h, id, FIRST_RANGE_PARAM + i, 30, 160);
             }
             set_current_time(h, id, 10);
             pick(1, VIEW_LAYER, 20, 4)(h, id, d);
         }},
        {"drag over the preview",
         [button, preview](Host& h, InstanceId& id, Digest& d) {
             digest_cycle(click_view(h, id, VIEW_PANEL, button(h, id, 2)), d);
             digest_cycle(click_view(h, id, VIEW_PANEL, preview(h, id, 4, 4),
                                     {preview(h, id, 10, 8), preview(h, id, 20, 16)}),
                          d);
             digest_params(h, id, d);
         }},
        {"about",
         [](Host& h, InstanceId&, Digest& d) { d.add(send_command(h, CMD_ABOUT).result); }},
        {"releases",
         [](Host& h, InstanceId&, Digest& d) {
             for (const CallOutcome& o : finish_effect(h)) d.add(o.result);
         }},
    };
}

int32_t fault_result(const std::string& kind) {
    return kind == "no memory" ? RESULT_OUT_OF_MEMORY : RESULT_HOST_ERROR;
}

struct Played {
    std::vector<uint64_t> digests;
    std::vector<std::string> callbacks;  // every callback of the session, in order
    std::vector<int32_t> call_steps;     // the step of each
    std::string problem;                 // "check: detail", "" when none
    std::string step;                    // where the first fault fired
    bool absorbed = false;  // a UI event answered 0 for a failure that changed its outcome
};

// Plays the session once with `plan` armed; `reference` empty: no comparison.
Played play(const Module& module, const SessionPlan& plan, const std::vector<uint64_t>& reference,
            bool strict) {
    Played out;
    HostConfig config;
    config.strict = strict;
    Host host(const_cast<Module&>(module), config);
    for (const FailPoint& p : plan.points) {
        Fault fault{p.callback, p.nth, fault_result(p.kind), p.onward ? INT32_MAX : 1};
        if (!add_fault(host, fault)) {
            out.problem = "plan: no callback is named " + p.callback;
            return out;
        }
    }
    std::string untouched;
    std::vector<Step> steps = session_steps(untouched);
    InstanceId id = NO_INSTANCE;
    bool diverged = false;  // an earlier step gave another answer than the clean session
    bool dead = false;      // global init or the definitions failed: a host gives the effect up
    std::vector<size_t> step_ends;  // the call log's length after each step
    for (size_t i = 0; i < steps.size(); ++i) {
        const size_t log_before = call_log(host).size();
        Digest d;
        if (dead && i + 1 < steps.size()) {
            step_ends.push_back(call_log(host).size());
            out.digests.push_back(d.value);
            diverged = true;
            continue;
        }
        steps[i].run(host, id, d);
        out.digests.push_back(d.value);
        const std::vector<LoggedCall>& log = call_log(host);
        bool faulted = false;
        bool gave_up = false;
        bool in_ui_event = false;  // the first fault fired inside a UI event answered 0
        int32_t command = -1;
        int32_t command_result = 0;
        for (size_t k = log_before; k < log.size(); ++k) {
            if (log[k].name == "main") {
                command = log[k].arg;
                command_result = log[k].result;
            }
            if (log[k].faulted && !faulted) {
                in_ui_event = command == CMD_UI_EVENT && command_result == 0;
            }
            faulted = faulted || log[k].faulted;
            if (log[k].name == "main" && log[k].result != 0 &&
                log[k].result != RESULT_SAMPLE_TAKEN) {
                gave_up = true;
            }
        }
        if (faulted && out.step.empty()) {
            out.step = steps[i].name;
            const bool differs = i < reference.size() && d.value != reference[i];
            // A UI event's answer says whether it was handled, not whether what it set off
            // (a pick, a write-back) went through: the event is not repeated either way.  Such
            // a failure absorbed is counted, not blamed.
            if (!diverged && !gave_up && differs && in_ui_event) out.absorbed = true;
            if (!diverged && !gave_up && differs && !in_ui_event && out.problem.empty()) {
                out.problem = std::string("success reported: ") + steps[i].name +
                              " answered success, with results other than the clean session's";
            }
        }
        if (!untouched.empty() && out.problem.empty()) out.problem = "output touched: " + untouched;
        if (i < reference.size() && d.value != reference[i]) diverged = true;
        if (i == 0 && gave_up) dead = true;
        step_ends.push_back(call_log(host).size());
    }
    for (size_t k = 0, step = 0; k < call_log(host).size(); ++k) {
        while (step + 1 < step_ends.size() && k >= step_ends[step]) ++step;
        if (call_log(host)[k].name == "main") continue;
        out.callbacks.push_back(call_log(host)[k].name);
        out.call_steps.push_back(static_cast<int32_t>(step));
    }
    const HostCounts c = host_counts(host);
    const std::pair<int32_t, const char*> alive[] = {{c.handles, "handle(s)"},
                                                     {c.locked, "handle lock(s)"},
                                                     {c.string_tables, "string table(s)"},
                                                     {c.images, "image(s)"},
                                                     {c.suites, "suite(s)"},
                                                     {c.draw_blocks, "drawing block(s)"},
                                                     {c.draw_surfaces, "surface(s)"},
                                                     {c.draw_resources, "resource(s)"},
                                                     {c.draw_locked_pixels, "locked pixel map(s)"}};
    for (const auto& [n, what] : alive) {
        if (n != 0 && out.problem.empty()) {
            out.problem = "left alive: " + std::to_string(n) + " " + what + " after the releases";
        }
    }
    if (!contract_faults(host).empty() && out.problem.empty()) {
        out.problem = "misbehaviour: " + contract_faults(host).front();
    }
    return out;
}

}  // namespace

SessionRecord record_session(const std::string& module_path) {
    SessionRecord record;
    LoadOutcome loaded = load_module(module_path);
    if (loaded.module == nullptr) {
        record.problem = "load: " + loaded.message;
        return record;
    }
    Played p = play(*loaded.module, SessionPlan{}, {}, false);
    record.callbacks = std::move(p.callbacks);
    record.call_steps = std::move(p.call_steps);
    record.digests = std::move(p.digests);
    record.problem = p.problem;
    std::string unused;
    for (const Step& s : session_steps(unused)) record.steps.push_back(s.name);
    return record;
}

std::string play_checked(const Module& module, const SessionPlan& plan,
                         const std::vector<uint64_t>& reference, bool strict, std::string& step,
                         bool& absorbed) {
    Played p = play(module, plan, reference, strict);
    step = p.step;
    absorbed = p.absorbed;
    if (!p.problem.empty()) return p.problem;
#if defined(VALIDATE_LSAN)
    if (__lsan_do_recoverable_leak_check() != 0) return "leak: LeakSanitizer reported a leak";
#endif
    // The module must serve a clean session after the faulted one, as a host goes on.
    Played next = play(module, SessionPlan{}, reference, strict);
    if (!next.problem.empty()) return "next session: " + next.problem;
    if (next.digests != reference) return "next session: its results differ from the first one's";
    return "";
}

}  // namespace validate
