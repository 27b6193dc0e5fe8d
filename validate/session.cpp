// The validator's session: every kind of call a host makes of an effect, in one fixed order of
// steps, with a digest of what each step gave back; and the checks of one session with its
// fail points armed.
#include "validate/session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <set>

#include "hostsim/hostsim.h"

#if defined(__linux__)
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#endif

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

constexpr int32_t LAYER_W = 32;
constexpr int32_t LAYER_H = 24;
// A channel's values, the range its Min and Max sliders accept.
constexpr int32_t CHANNEL_MAX = 255;

// The parameters as the module declared them (index 0 is the layer, the host's own): those
// with a value, its colour space (the popup) and its ranges (the sliders over a channel's
// values), each in the order declared.
struct Declared {
    std::vector<int32_t> valued;
    int32_t space = -1;
    std::vector<int32_t> ranges;
};
Declared declared(const Host& host) {
    Declared d;
    const std::vector<ParamDefinition>& definitions = param_definitions(host);
    for (size_t i = 0; i < definitions.size(); ++i) {
        const ParamRecord& r = definitions[i].record;
        const auto index = static_cast<int32_t>(i + 1);
        if (r.kind == PARAM_KIND_POPUP && d.space < 0) d.space = index;
        if (r.kind == PARAM_KIND_SLIDER && r.u.slider.accept_min == 0 &&
            r.u.slider.accept_max == CHANNEL_MAX) {
            d.ranges.push_back(index);
        }
        if (r.kind == PARAM_KIND_POPUP || r.kind == PARAM_KIND_SLIDER) d.valued.push_back(index);
    }
    return d;
}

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

// A step of the session, given the host and the instance: it adds what it gave back to the
// digest and answers "" when it did its work (SESSION_PLAN says what that is), else what went
// wrong.  Only the clean session's answers count.
using Step = std::function<std::string(Host&, InstanceId&, Digest&)>;

std::string answered(const std::string& what, int32_t result) {
    return result == 0 ? "" : what + " answered " + std::to_string(result);
}

// Commands in a row (the start, the releases): "" when each answered success.
std::string all_answered(const std::vector<CallOutcome>& outcomes, Digest& d) {
    std::string why;
    for (const CallOutcome& o : outcomes) {
        d.add(o.result);
        if (why.empty()) why = answered(command_name(o.command), o.result);
    }
    return why;
}

std::string digest_render(Host& host, InstanceId id, Digest& d, std::string& untouched_problem) {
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
        return r.error.empty() ? answered("the render", r.result) : "the host: " + r.error;
    }
    d.add(output.width);
    d.add(output.height);
    d.add(output.pixels.data(), output.pixels.size());
    return r.renders > 0 ? "" : "no render was made";
}

// "" when the cycle settled and its event of kind `what` (if any) was handled.
std::string cycle_shortfall(const CycleOutcome& cycle, const char* what) {
    if (!cycle.error.empty()) return "the event cycle gave up: " + cycle.error;
    if (what == nullptr) return "";
    for (const UiStep& step : cycle.steps) {
        if (step.what == what && step.handled) return "";
    }
    return std::string("no ") + what + " event was handled";
}

void digest_cycle(const CycleOutcome& cycle, Digest& d) {
    for (const UiStep& step : cycle.steps) {
        d.add(step.call.command);
        d.add(step.call.result);
        d.add(step.handled ? 1 : 0);
    }
}

std::vector<int32_t> range_values(Host& host, InstanceId id) {
    const ParamRecord* p = instance_params(host, id);
    std::vector<int32_t> values;
    for (int32_t index : declared(host).ranges) {
        if (p != nullptr) values.push_back(p[index].u.value);
    }
    return values;
}

void digest_params(Host& host, InstanceId id, Digest& d) {
    const ParamRecord* p = instance_params(host, id);
    if (p == nullptr) return;
    for (int32_t index : declared(host).valued) d.add(p[index].u.value);
}

// A control drawn shows something: its area is not one colour throughout.
bool shows_something(const RgbaImage& area) {
    for (size_t k = 4; k + 4 <= area.pixels.size(); k += 4) {
        if (std::memcmp(area.pixels.data() + k, area.pixels.data(), 4) != 0) return true;
    }
    return false;
}

// A window pick's cycle: a render took the sample, and every range was written back after it
// (as keyframes, with `keyframes`).
std::string pick_shortfall(Host& host, const CycleOutcome& cycle, size_t writes_before,
                           bool keyframes) {
    bool taken = false;
    for (const UiStep& step : cycle.steps) {
        taken = taken || (step.what == "render" && step.call.result == RESULT_SAMPLE_TAKEN);
    }
    const std::string settled = cycle_shortfall(cycle, nullptr);
    if (!taken) return settled.empty() ? "no render took the sample" : settled;
    if (!settled.empty()) return settled;
    const std::vector<StreamWrite>& writes = stream_writes(host);
    std::set<int32_t> written;
    for (size_t k = writes_before; k < writes.size(); ++k) {
        if (writes[k].keyframe == keyframes) written.insert(writes[k].index);
    }
    for (int32_t index : declared(host).ranges) {
        if (written.count(index) == 0) {
            return "parameter " + std::to_string(index) + " was not written back" +
                   (keyframes ? " as a keyframe" : "");
        }
    }
    return "";
}

// The runners of SESSION_PLAN's steps, in its order; `judged` for the recording, the one session
// whose answers count (the costlier looks are left out of the others).
std::vector<Step> session_steps(std::string& untouched_problem, bool judged) {
    auto render_in = [&untouched_problem](int32_t space, Ratio ds) {
        return [&untouched_problem, space, ds](Host& h, InstanceId& id, Digest& d) {
            set_param_value(h, id, declared(h).space, space);
            set_downsample(h, id, ds, ds);
            std::string why = digest_render(h, id, d, untouched_problem);
            digest_params(h, id, d);
            return why;
        };
    };
    // The control's button for a tool and a point of the preview, in panel window points.
    auto button = [](Host& h, InstanceId id, int tool) {
        return middle_of(panel_control_layout(h, id).buttons[tool]);
    };
    auto preview = [](Host& h, InstanceId id, int x, int y) {
        const Rect area = panel_control_layout(h, id).preview;
        return Point{static_cast<int16_t>(area.top + y), static_cast<int16_t>(area.left + x)};
    };
    auto click_button = [button](Host& h, InstanceId id, int tool, Digest& d) {
        const CycleOutcome cycle = click_view(h, id, VIEW_PANEL, button(h, id, tool));
        digest_cycle(cycle, d);
        const std::string why = cycle_shortfall(cycle, "click");
        return why.empty() ? why : "tool " + std::to_string(tool) + "'s button: " + why;
    };
    auto pick = [click_button](int tool, int32_t view, int x, int y, bool keyframes) {
        return [click_button, tool, view, x, y, keyframes](Host& h, InstanceId& id, Digest& d) {
            std::string why = click_button(h, id, tool, d);
            std::optional<Point> at = view_point_of_layer_pixel(h, id, view, x, y);
            if (at) {
                const size_t writes_before = stream_writes(h).size();
                const CycleOutcome cycle = click_view(h, id, view, *at);
                digest_cycle(cycle, d);
                if (why.empty()) why = pick_shortfall(h, cycle, writes_before, keyframes);
            } else if (why.empty()) {
                why = "the layer pixel is outside the view";
            }
            digest_params(h, id, d);
            return why;
        };
    };
    std::vector<Step> run(STEP_COUNT);
    run[STEP_START] = [](Host& h, InstanceId&, Digest& d) {
        return all_answered(start_effect(h), d);
    };
    run[STEP_INSTANCE] = [](Host& h, InstanceId& id, Digest& d) {
        id = add_instance(h, LayerSetup{test_layer()});
        const CallOutcome o = init_instance(h, id);
        d.add(o.result);
        return answered("the init", o.result);
    };
    run[STEP_RENDER_LAB] = render_in(1, {1, 1});
    run[STEP_RENDER_YUV] = render_in(2, {1, 1});
    run[STEP_RENDER_RGB] = render_in(3, {1, 1});
    run[STEP_RENDER_LAB_DOWNSAMPLED] = render_in(1, {1, 2});
    run[STEP_RENDER_YUV_DOWNSAMPLED] = render_in(2, {1, 8});
    run[STEP_RENDER_RGB_DOWNSAMPLED] = render_in(3, {1, 2});
    run[STEP_PACK] = [](Host& h, InstanceId& id, Digest& d) {
        set_downsample(h, id, {1, 1}, {1, 1});
        const int32_t packed = send_command(h, CMD_INSTANCE_PACK, id).result;
        const int32_t reinit = send_command(h, CMD_INSTANCE_REINIT, id).result;
        d.add(packed);
        d.add(reinit);
        const std::string why = answered("the pack", packed);
        return why.empty() ? answered("the reinit", reinit) : why;
    };
    run[STEP_PANEL] = [judged](Host& h, InstanceId& id, Digest& d) {
        const CycleOutcome cycle = show_panel(h, id);
        digest_cycle(cycle, d);
        std::string why = cycle_shortfall(cycle, nullptr);
        for (const UiStep& step : cycle.steps) {
            if (why.empty() && step.what == "draw") {
                why = answered("the draw event", step.call.result);
            }
        }
        if (why.empty() && cycle.steps.empty()) why = "no draw event was sent";
        if (judged && why.empty() && !shows_something(panel_control_image(h, id))) {
            why = "the control's area is one colour throughout";
        }
        return why;
    };
    run[STEP_BUTTONS] = [click_button](Host& h, InstanceId& id, Digest& d) {
        std::string why;
        for (int tool : {0, 1, 2, 2}) {
            const std::string w = click_button(h, id, tool, d);
            if (why.empty()) why = w;
        }
        return why;
    };
    run[STEP_PICK_COMPOSITION] = pick(0, VIEW_COMPOSITION, 12, 10, false);
    run[STEP_PICK_KEYFRAMES] = [pick](Host& h, InstanceId& id, Digest& d) {
        // Animated ranges: the write-back keys them at the current time.
        for (int32_t index : declared(h).ranges) {
            set_keyframe(h, id, index, 0, 100);
            set_keyframe(h, id, index, 30, 160);
        }
        set_current_time(h, id, 10);
        return pick(1, VIEW_LAYER, 20, 4, true)(h, id, d);
    };
    run[STEP_DRAG] = [click_button, preview](Host& h, InstanceId& id, Digest& d) {
        std::string why = click_button(h, id, 2, d);
        const std::vector<int32_t> before = range_values(h, id);
        const CycleOutcome cycle = click_view(h, id, VIEW_PANEL, preview(h, id, 4, 4),
                                              {preview(h, id, 10, 8), preview(h, id, 20, 16)});
        digest_cycle(cycle, d);
        digest_params(h, id, d);
        if (why.empty()) why = cycle_shortfall(cycle, "click");
        if (why.empty() && range_values(h, id) == before) why = "the ranges did not change";
        return why;
    };
    run[STEP_ABOUT] = [](Host& h, InstanceId&, Digest& d) {
        const int32_t result = send_command(h, CMD_ABOUT).result;
        d.add(result);
        return answered("about", result);
    };
    run[STEP_RELEASES] = [](Host& h, InstanceId&, Digest& d) {
        return all_answered(finish_effect(h), d);
    };
    return run;
}

#if defined(__linux__)
// The processes this one started, from any of its threads, running or ended and not reaped.
std::set<pid_t> started_processes() {
    std::set<pid_t> children;
    // Mostly there are none, which one call says.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; in >> pid;) children.insert(pid);
    }
    ::closedir(tasks);
    return children;
}

// Ends and reaps what the session started and left, so that it neither lives on nor is blamed
// on the next session; how many there were.
int32_t end_processes_left(const std::set<pid_t>& before) {
    int32_t left = 0;
    for (pid_t pid : started_processes()) {
        if (before.count(pid) != 0) continue;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++left;
    }
    return left;
}
#endif

int32_t fault_result(const std::string& kind) {
    return kind == "no memory" ? RESULT_OUT_OF_MEMORY : RESULT_HOST_ERROR;
}

struct Played {
    std::vector<uint64_t> digests;
    std::vector<std::string> callbacks;   // every callback of the session, in order
    std::vector<int32_t> call_steps;      // the step of each
    std::vector<std::string> shortfalls;  // each step's: "" when it did its work
    std::string problem;                  // "check: detail", "" when none
    std::string step;                     // where the first fault fired
    bool absorbed = false;  // a UI event answered 0 for a failure that changed its outcome
};

// Plays the session once with `plan` armed; `reference` empty: the recording, with no
// comparison and its steps judged.
Played play(const Module& module, const SessionPlan& plan, const std::vector<uint64_t>& reference,
            bool strict) {
    Played out;
    HostConfig config;
    config.strict = strict;
#if defined(__linux__)
    // A symbolizer a sanitizer report started before is not this session's.
    const std::set<pid_t> processes_before = started_processes();
#endif
    Host host(const_cast<Module&>(module), config);
    for (const FailPoint& p : plan.points) {
        Fault fault{p.callback, p.nth, fault_result(p.kind), p.onward ? INT32_MAX : 1};
        if (!add_fault(host, fault)) {
            out.problem = "plan: no callback is named " + p.callback;
            return out;
        }
    }
    std::string untouched;
    std::vector<Step> steps = session_steps(untouched, reference.empty());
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
            out.shortfalls.push_back("the host gave the effect up after its start failed");
            diverged = true;
            continue;
        }
        out.shortfalls.push_back(steps[i](host, id, d));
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
            out.step = SESSION_PLAN[i].name;
            const bool differs = i < reference.size() && d.value != reference[i];
            // A UI event's answer says whether it was handled, not whether what it set off
            // (a pick, a write-back) went through: the event is not repeated either way.  Such
            // a failure absorbed is counted, not blamed.
            if (!diverged && !gave_up && differs && in_ui_event) out.absorbed = true;
            if (!diverged && !gave_up && differs && !in_ui_event && out.problem.empty()) {
                out.problem = std::string("success reported: ") + SESSION_PLAN[i].name +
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
    const std::vector<Holding> held = still_held(host_counts(host));
    if (!held.empty() && out.problem.empty()) {
        out.problem = "left alive: " + std::to_string(held.front().count) + " " +
                      held.front().what + " after the releases";
    }
#if defined(__linux__)
    const int32_t processes = end_processes_left(processes_before);
    if (processes != 0 && out.problem.empty()) {
        out.problem = "left alive: " + std::to_string(processes) +
                      " process(es) the module started, still there after the releases";
    }
#endif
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
    record.shortfalls = std::move(p.shortfalls);
    record.problem = p.problem;
    for (const StepPlan& s : SESSION_PLAN) record.steps.push_back(s.name);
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
