// Random sessions of the real module under our host.  The input is read as a script: host
// settings, then operations in any order (starting and finishing the effect, instances and
// their layers, parameters, keyframes and times, renders, the panel and the views with their
// clicks, drags and cursor events, packing and reinitialising, armed faults), each with
// arguments that may lie outside what the host would ever send.
//
// What must hold after every session:
// - always: no crash, no sanitizer report, no hang;
// - in a session that keeps the host's order of commands (the usual kind): after
//   finish_effect every acquisition is given back and no contract fault was found, except the
//   ones the harness itself caused (see excused()).
// A session of the other kind ("wild") sends commands out of the host's order as well (a
// second global init, instance commands before the parameters are defined or after the global
// release, unknown command codes): the module can be blamed there only for a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_module.h"
#include "hostsim/hostsim.h"

using namespace hostsim;

namespace {

// Small enough that a session takes a millisecond or so under the sanitizers.
constexpr int OPERATION_LIMIT = 64;
constexpr int32_t LAYER_SIDE_LIMIT = 40;
constexpr size_t INSTANCE_LIMIT = 3;
constexpr int32_t VIEW_SIDE_LIMIT = 320;
constexpr size_t PATH_LIMIT = 8;

// The calls whose failure is told by a null or a NaN, not by the result code: for the others an
// armed result of 0 is a host that reports success without doing the work.
constexpr const char* NULL_ANSWER_CALLS[] = {
    "alloc_handle", "get_string", "power", "NewPtrClear", "NewGWorld", "Get1Resource", "LockPixels",
};

// Result codes a failing host answers, besides arbitrary ones.
constexpr int32_t FAULT_RESULTS[] = {RESULT_HOST_ERROR,
                                     RESULT_OUT_OF_MEMORY,
                                     RESULT_INIT_FAILED,
                                     RESULT_CANCELLED,
                                     RESULT_SAMPLE_TAKEN,
                                     -1,
                                     1,
                                     INT32_MIN,
                                     INT32_MAX};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

enum Operation {
    OP_START,
    OP_ADD_INSTANCE,
    OP_INIT,
    OP_RELEASE,
    OP_PACK,
    OP_REINIT,
    OP_RENDER,
    OP_SET_PARAM,
    OP_SET_TIME,
    OP_KEYFRAME,
    OP_CLEAR_KEYFRAMES,
    OP_SET_LAYER,
    OP_SET_DOWNSAMPLE,
    OP_SET_VIEWS,
    OP_SHOW_PANEL,
    OP_REDRAW_PANEL,
    OP_CLICK,
    OP_UI_EVENT,
    OP_ARM_FAULT,
    OP_CLEAR_FAULTS,
    OP_ABOUT,
    OP_FRAME_PREPARE,
    OP_PROGRESS,
    OP_SUITES,
    OP_FINISH,
    OP_RAW_COMMAND,
    OP_COUNT
};

// Why the end of a session may excuse some contract faults.
struct Excuses {
    bool out_of_order = false;  // a wild session
    bool lying_host = false;    // a fault answered success without doing the call's work
    bool wild_values = false;   // the harness set a value outside its parameter's range
};

// Whether the harness, not the module, answers for a contract fault.  A failed release, unlock
// or lock still does its work (the fault is in the answer only), so the balance holds after
// one like after any other fault.  A value the harness set outside its parameter's range may
// come back from an eyedropper's rule, which keeps such a bound, and the host refuses it.
bool excused(const Excuses& e, const std::string& text) {
    if (e.wild_values && text.find("is outside the range of") != std::string::npos) return true;
    return e.out_of_order || e.lying_host;
}

class Session {
  public:
    Session(FuzzedDataProvider& in, Host& host, bool wild) : in_(in), host_(host), wild_(wild) {
        excuses_.out_of_order = wild;
    }

    void play() {
        for (int n = 0; n < OPERATION_LIMIT && in_.remaining_bytes() > 0; ++n) {
            step(static_cast<Operation>(in_.ConsumeIntegralInRange<int>(0, OP_COUNT - 1)));
        }
        if (started_ || wild_) finish_effect(host_);
    }

    // Aborts, naming every fault that is the module's, when the session broke a rule.
    void check() const {
        std::vector<std::string> blamed;
        for (const std::string& fault : contract_faults(host_)) {
            if (!excused(excuses_, fault)) blamed.push_back(fault);
        }
        // The host's books themselves, after the last release: every acquisition given back.
        const bool balanced = still_held(host_counts(host_)).empty();
        if (!balanced && !excused(excuses_, "still alive")) {
            blamed.push_back("the host's counts are not balanced after the last release");
        }
        if (blamed.empty()) return;
        std::fprintf(stderr, "session fuzzer: %zu contract fault(s) of the module:\n",
                     blamed.size());
        for (const std::string& fault : blamed) std::fprintf(stderr, "  %s\n", fault.c_str());
        std::abort();
    }

  private:
    FuzzedDataProvider& in_;
    Host& host_;
    const bool wild_;
    Excuses excuses_;
    bool started_ = false;
    bool dead_ = false;  // global init or parameter definition failed: the host gives up
    std::vector<InstanceId> live_;
    std::vector<InstanceId> made_;

    bool lawful() const { return !wild_; }
    bool running() const { return started_ && !dead_; }

    void step(Operation op) {
        switch (op) {
            case OP_START:
                if (lawful() && (started_ || dead_)) return;
                start();
                return;
            case OP_ADD_INSTANCE:
                if ((lawful() && !running()) || made_.size() >= 2 * INSTANCE_LIMIT ||
                    live_.size() >= INSTANCE_LIMIT) {
                    return;
                }
                add();
                return;
            case OP_ARM_FAULT:
                arm_fault();
                return;
            case OP_CLEAR_FAULTS:
                clear_faults(host_);
                return;
            case OP_ABOUT:
                send_command(host_, CMD_ABOUT);
                return;
            case OP_PROGRESS:
                progress();
                return;
            case OP_SUITES:
                if (in_.ConsumeBool()) {
                    set_suite_provider(host_, nullptr);
                } else {
                    use_host_suites(host_);
                }
                return;
            case OP_FINISH:
                if (lawful() && !started_) return;
                finish_effect(host_);
                live_.clear();
                started_ = dead_ = false;
                return;
            case OP_RAW_COMMAND:
                if (wild_) raw_command();
                return;
            default:
                break;
        }
        if (lawful() && !running()) return;
        const InstanceId id = pick_instance();
        if (id == NO_INSTANCE) return;
        on_instance(op, id);
    }

    void on_instance(Operation op, InstanceId id) {
        switch (op) {
            case OP_INIT:
                // The host initialises an instance once; after a pack it reinitialises.
                if (lawful() && instance_handle(host_, id) != nullptr) return;
                if (init_instance(host_, id).result != RESULT_OK && lawful()) {
                    // A host drops an instance whose initialisation failed.
                    release(id);
                }
                return;
            case OP_RELEASE:
                release(id);
                return;
            case OP_PACK:
                send_command(host_, CMD_INSTANCE_PACK, id);
                return;
            case OP_REINIT:
                send_command(host_, CMD_INSTANCE_REINIT, id);
                return;
            case OP_RENDER: {
                RgbaImage output;
                render_frame(host_, id, output, in_.ConsumeIntegralInRange<int32_t>(1, 8));
                return;
            }
            case OP_SET_PARAM: {
                // One statement each: the order of a call's arguments is the compiler's, and
                // an input must mean the same session in the fuzzer and in the replay.
                const int32_t index = param_index();
                const int32_t value = param_value(id, index);
                set_param_value(host_, id, index, value);
                return;
            }
            case OP_SET_TIME:
                set_current_time(host_, id, time());
                return;
            case OP_KEYFRAME: {
                const int32_t index = param_index();
                const int32_t at = time();
                set_keyframe(host_, id, index, at, keyframe_value(id, index));
                return;
            }
            case OP_CLEAR_KEYFRAMES:
                clear_keyframes(host_, id, param_index());
                return;
            case OP_SET_LAYER:
                set_layer(host_, id, layer());
                return;
            case OP_SET_DOWNSAMPLE: {
                const Ratio x = ratio();
                set_downsample(host_, id, x, in_.ConsumeBool() ? x : ratio());
                return;
            }
            case OP_SET_VIEWS: {
                std::string error;
                set_views(host_, id, views(), error);
                return;
            }
            case OP_SHOW_PANEL:
                show_panel(host_, id);
                return;
            case OP_REDRAW_PANEL:
                redraw_panel(host_, id);
                return;
            case OP_CLICK: {
                const int32_t view =
                    in_.ConsumeIntegralInRange<int32_t>(VIEW_COMPOSITION, VIEW_PANEL);
                const Point at = point(id, view);
                click_view(host_, id, view, at, path(id, view, at));
                return;
            }
            case OP_UI_EVENT:
                ui_event(id);
                return;
            case OP_FRAME_PREPARE:
                send_command(host_, CMD_FRAME_PREPARE, id);
                return;
            default:
                return;
        }
    }

    void start() {
        for (const CallOutcome& call : start_effect(host_)) {
            if (call.result != RESULT_OK) dead_ = true;
        }
        // A failed definition round leaves fewer parameters than the module's own count.
        if (param_definitions(host_).empty()) dead_ = true;
        started_ = true;
    }

    void add() {
        const InstanceId id = add_instance(host_, layer());
        made_.push_back(id);
        live_.push_back(id);
    }

    void release(InstanceId id) {
        release_instance(host_, id);
        live_.erase(std::remove(live_.begin(), live_.end(), id), live_.end());
    }

    // A live instance; a wild session may also pick one already released.
    InstanceId pick_instance() {
        const std::vector<InstanceId>& from = wild_ && in_.ConsumeBool() ? made_ : live_;
        if (from.empty()) return NO_INSTANCE;
        return from[in_.ConsumeIntegralInRange<size_t>(0, from.size() - 1)];
    }

    LayerSetup layer() {
        const int32_t low = wild_ ? 0 : 1;
        const int32_t width = in_.ConsumeIntegralInRange<int32_t>(low, LAYER_SIDE_LIMIT);
        const int32_t height = in_.ConsumeIntegralInRange<int32_t>(low, LAYER_SIDE_LIMIT);
        const bool deep = in_.ConsumeBool();
        LayerSetup setup;
        setup.image = make_rgba_image(width, height, deep);
        paint(setup.image);
        setup.downsample_x = ratio();
        setup.downsample_y = in_.ConsumeBool() ? setup.downsample_x : ratio();
        setup.current_time = time();
        return setup;
    }

    // A flat colour, a ramp or noise, from a seed; alpha opaque unless the seed says otherwise.
    void paint(RgbaImage& image) {
        const int kind = in_.ConsumeIntegralInRange<int>(0, 2);
        uint32_t seed = in_.ConsumeIntegral<uint32_t>();
        const bool opaque = (seed & 0x80000000u) == 0;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                uint32_t argb = seed;
                if (kind == 1) {
                    argb = seed + static_cast<uint32_t>(x * 0x010305 + y * 0x070503);
                } else if (kind == 2) {
                    seed ^= seed << 13;
                    seed ^= seed >> 17;
                    seed ^= seed << 5;
                    argb = seed;
                }
                if (opaque) argb |= 0xFF000000u;
                const uint8_t channels[4] = {
                    static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
                    static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb)};
                for (int c = 0; c < 4; ++c) {
                    if (image.deep) {
                        pixel16(image, x, y)[c] = channel_8_to_16(channels[c]);
                    } else {
                        pixel8(image, x, y)[c] = channels[c];
                    }
                }
            }
        }
    }

    // The host downsamples by whole factors; anything else only in a wild session.
    Ratio ratio() {
        if (wild_ && in_.ConsumeBool()) {
            return Ratio{in_.ConsumeIntegral<int32_t>(), in_.ConsumeIntegral<uint32_t>()};
        }
        return Ratio{1, in_.ConsumeIntegralInRange<uint32_t>(1, 8)};
    }

    int32_t time() {
        if (in_.ConsumeBool()) return in_.ConsumeIntegral<int32_t>();
        return in_.ConsumeIntegralInRange<int32_t>(-30, 300);
    }

    // 0 is the layer and 1 the preview control; 10 and above are beyond the parameters.
    int32_t param_index() { return in_.ConsumeIntegralInRange<int32_t>(0, 11); }

    // The range the module declared for the parameter, as the host received it.
    bool param_range(InstanceId id, int32_t index, int32_t& low, int32_t& high) {
        const ParamRecord* params = instance_params(host_, id);
        const std::vector<ParamDefinition>& defs = param_definitions(host_);
        if (params == nullptr || index < 1 || static_cast<size_t>(index) > defs.size()) {
            return false;
        }
        const ParamRecord& d = defs[static_cast<size_t>(index - 1)].record;
        if (d.kind == PARAM_KIND_SLIDER) {
            low = std::min(d.u.slider.accept_min, d.u.slider.accept_max);
            high = std::max(d.u.slider.accept_min, d.u.slider.accept_max);
            return true;
        }
        if (d.kind == PARAM_KIND_POPUP) {
            low = 1;
            high = std::max<int32_t>(1, d.u.popup.choice_count);
            return true;
        }
        return false;
    }

    // Mostly a value the parameter can hold; sometimes any number at all.  A value outside
    // the declared range is the host's doing: an eyedropper's rule may keep such a bound and
    // write it back, and the host's refusal of that write is excused.
    int32_t param_value(InstanceId id, int32_t index) {
        int32_t low = 0;
        int32_t high = 0;
        if (in_.ConsumeBool() && param_range(id, index, low, high)) {
            return in_.ConsumeIntegralInRange<int32_t>(low, high);
        }
        const int32_t value = in_.ConsumeIntegral<int32_t>();
        if (!param_range(id, index, low, high) || value < low || value > high) {
            excuses_.wild_values = true;
        }
        return value;
    }

    double keyframe_value(InstanceId id, int32_t index) {
        int32_t low = 0;
        int32_t high = 0;
        if (in_.ConsumeBool() && param_range(id, index, low, high)) {
            return in_.ConsumeFloatingPointInRange<double>(low, high);
        }
        const double value = in_.ConsumeFloatingPoint<double>();
        if (!param_range(id, index, low, high) || !(value >= low && value <= high)) {
            excuses_.wild_values = true;
        }
        return value;
    }

    ViewSetup view_setup() {
        ViewSetup v;
        if (in_.ConsumeBool()) {
            v.width = in_.ConsumeIntegralInRange<int32_t>(-1, VIEW_SIDE_LIMIT);
            v.height = in_.ConsumeIntegralInRange<int32_t>(-1, VIEW_SIDE_LIMIT);
        }
        v.zoom = Ratio{in_.ConsumeIntegralInRange<int32_t>(0, 65),
                       in_.ConsumeIntegralInRange<uint32_t>(0, 65)};
        v.offset_x = in_.ConsumeIntegralInRange<int32_t>(-64, 64);
        v.offset_y = in_.ConsumeIntegralInRange<int32_t>(-64, 64);
        return v;
    }

    ViewsSetup views() {
        ViewsSetup s;
        if (in_.ConsumeBool()) {
            s.comp_width = in_.ConsumeIntegralInRange<int32_t>(0, VIEW_SIDE_LIMIT);
            s.comp_height = in_.ConsumeIntegralInRange<int32_t>(0, VIEW_SIDE_LIMIT);
        }
        s.layer_x = in_.ConsumeIntegralInRange<int32_t>(-64, 64);
        s.layer_y = in_.ConsumeIntegralInRange<int32_t>(-64, 64);
        s.composition = view_setup();
        s.layer = view_setup();
        s.panel_width = in_.ConsumeIntegralInRange<int32_t>(0, VIEW_SIDE_LIMIT);
        s.panel_height = in_.ConsumeIntegralInRange<int32_t>(0, VIEW_SIDE_LIMIT);
        s.control_left = in_.ConsumeIntegralInRange<int32_t>(-2, 64);
        s.control_top = in_.ConsumeIntegralInRange<int32_t>(-2, 64);
        return s;
    }

    // A window point of the view: inside the panel's control, on a layer pixel, or anywhere.
    Point point(InstanceId id, int32_t view) {
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
            case 0: {
                const Rect f = panel_control_frame(host_, id);
                const int16_t h = in_.ConsumeIntegralInRange<int16_t>(
                    static_cast<int16_t>(f.left - 2), static_cast<int16_t>(f.right + 1));
                const int16_t v = in_.ConsumeIntegralInRange<int16_t>(
                    static_cast<int16_t>(f.top - 2), static_cast<int16_t>(f.bottom + 1));
                return Point{v, h};
            }
            case 1: {
                const int32_t x = in_.ConsumeIntegralInRange<int32_t>(-1, LAYER_SIDE_LIMIT);
                const int32_t y = in_.ConsumeIntegralInRange<int32_t>(-1, LAYER_SIDE_LIMIT);
                return view_point_of_layer_pixel(host_, id, view, x, y).value_or(Point{0, 0});
            }
            default:
                return Point{in_.ConsumeIntegral<int16_t>(), in_.ConsumeIntegral<int16_t>()};
        }
    }

    // A drag: steps near the last position, or jumps to new points.
    std::vector<Point> path(InstanceId id, int32_t view, Point from) {
        std::vector<Point> points(in_.ConsumeIntegralInRange<size_t>(0, PATH_LIMIT));
        for (Point& p : points) {
            if (in_.ConsumeBool()) {
                p = point(id, view);
            } else {
                p.h = static_cast<int16_t>(from.h + in_.ConsumeIntegralInRange<int>(-6, 6));
                p.v = static_cast<int16_t>(from.v + in_.ConsumeIntegralInRange<int>(-6, 6));
            }
            from = p;
        }
        return points;
    }

    // One UI event on its own, outside the host's cycle.  The host clicks in the panel only
    // once it has drawn it; a wild session sends any kind, anywhere.
    void ui_event(InstanceId id) {
        const int32_t view = wild_ ? in_.ConsumeIntegralInRange<int32_t>(-1, 3)
                                   : in_.ConsumeIntegralInRange<int32_t>(0, 2);
        static constexpr int32_t KINDS[] = {UI_EVENT_DRAW, UI_EVENT_CURSOR, UI_EVENT_CLICK};
        int32_t kind = in_.PickValueInArray(KINDS);
        if (wild_ && in_.ConsumeBool()) kind = in_.ConsumeIntegral<int32_t>();
        if (lawful() && kind == UI_EVENT_CLICK && view == VIEW_PANEL && !panel_shown(host_, id)) {
            return;
        }
        const Point at = point(id, view);
        send_ui_event(host_, id, view, kind, at, path(id, view, at));
    }

    void arm_fault() {
        Fault fault;
        // Every callback our host can be made to fail by name, as the host lists them.
        const std::vector<std::string>& calls = fault_names();
        fault.call = calls[in_.ConsumeIntegralInRange<size_t>(0, calls.size() - 1)];
        // Mostly early calls; sometimes deep into a call that repeats a callback thousands of
        // times (the gamma curve's powers, a render's progress).
        fault.nth = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<int32_t>(1, 24)
                                      : in_.ConsumeIntegralInRange<int32_t>(1, 5000);
        fault.count = in_.ConsumeBool() ? INT32_MAX : in_.ConsumeIntegralInRange<int32_t>(1, 4);
        fault.result = in_.ConsumeBool() ? in_.PickValueInArray(FAULT_RESULTS)
                                         : in_.ConsumeIntegral<int32_t>();
        if (fault.result == RESULT_OK && !listed(NULL_ANSWER_CALLS, fault.call)) {
            excuses_.lying_host = true;
        }
        // Every name above is one the host knows: one it does not would arm nothing.
        if (!add_fault(host_, fault)) std::abort();
    }

    void progress() {
        switch (in_.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                set_cancel_after_row(host_, in_.ConsumeIntegralInRange<int32_t>(-1, 64));
                return;
            case 1: {
                const int32_t stop_row = in_.ConsumeIntegralInRange<int32_t>(0, 64);
                const int32_t answer = in_.ConsumeIntegral<int32_t>();
                set_progress_hook(host_, [stop_row, answer](int32_t row, int32_t) {
                    return row >= stop_row ? answer : 0;
                });
                return;
            }
            default:
                set_progress_hook(host_, nullptr);
                set_cancel_after_row(host_, -1);
                return;
        }
    }

    // Any command code, for an instance or for none.  A render and a UI event need the
    // instance's images and the event record, which the host always hands them, so those go
    // to an instance only and UI events only through send_ui_event.
    void raw_command() {
        int32_t command = in_.ConsumeIntegralInRange<int32_t>(-1, CMD_COUNT);
        if (in_.ConsumeBool()) command = in_.ConsumeIntegral<int32_t>();
        if (command == CMD_UI_EVENT) return;
        InstanceId id = in_.ConsumeBool() ? pick_instance() : NO_INSTANCE;
        if (id == NO_INSTANCE && command == CMD_RENDER) return;
        send_command(host_, command, id);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    HostConfig config;
    static constexpr uint16_t LANGUAGES[] = {LANGUAGE_ENGLISH,
                                             LANGUAGE_GERMAN,
                                             LANGUAGE_FRENCH,
                                             LANGUAGE_JAPANESE,
                                             LANGUAGE_SPANISH,
                                             LANGUAGE_ITALIAN,
                                             2052};
    config.language = in.PickValueInArray(LANGUAGES);
    config.row_padding = 4 * in.ConsumeIntegralInRange<int32_t>(0, 8);
    static constexpr int32_t TIME_SCALES[] = {30, 24, 25, 1, 1000, 30000, 48000};
    config.time_scale = in.PickValueInArray(TIME_SCALES);
    const bool wild = in.ConsumeIntegralInRange<int>(0, 7) == 0;

    Host host(fuzz_module(), config);
    Session session(in, host, wild);
    session.play();
    session.check();
    return 0;
}
