// The tests' one stand-in for the host, enough to drive the effect's functions directly: the
// input and output records, the parameter array, an instance state behind the instance handle,
// and every hook, utility and suite the effect calls.  Each call is logged by name; any one
// can be made to fail the way the real host's faults are armed (hostsim's Fault: the nth call
// of a named callback and the count - 1 after it); what was handed out is counted, so that a
// test can check it all came back.
//
// Callbacks that carry an effect reference act on the host it names; the others act on the
// host made last (tests may keep two alive at once).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_suites.h"
#include "hostsim/hostsim.h"
#include "shell/instance.h"
#include "shell/shell.h"
#include "support/test_image.h"

using Fault = hostsim::Fault;

// How a host starts.  With an instance: the state the effect builds at instance initialisation
// is already there, test-owned (8 x 6 previews, YUV tables, a 16 x 12 layer and frame, the
// parameters at fuzziness 20, every bound 127, in RGB).  Before the instance: no global or
// instance handle yet and a 640 x 480 layer size, as the host is before the effect's first
// commands.
enum FakeStart { FAKE_WITH_INSTANCE, FAKE_BEFORE_INSTANCE };

// What the stand-in render and UI-event handlers answer, so a test sees which one ran.
constexpr int32_t FAKE_RENDER_RESULT = 1111;
constexpr int32_t FAKE_UI_EVENT_RESULT = 1515;

struct FakeWrite {
    int32_t index;
    double value;
    bool keyframe;  // through set_keyframe_value rather than set_stream_value
};

struct HandlerCall {
    std::string name;  // "render_command" or "handle_ui_event"
    HostInput* input;
    HostOutput* output;
    ParamRecord** params;
    ImageWorld* output_image;
    void* extra;
    Handle instance_handle;  // the input record's instance handle at the call
};

struct FakeHost {
    explicit FakeHost(FakeStart start = FAKE_WITH_INSTANCE);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    HostInput input = {};
    HostOutput output = {};
    HostUtilities utils = {};
    SuiteService service = {};
    ParamRecord records[huesift::PARAM_COUNT] = {};
    ParamRecord* params[huesift::PARAM_COUNT] = {};

    // ---- the call log and faults (see add_fault) ------------------------------------------
    // Every callback in call order: its name, and for some the argument that tells the calls
    // apart ("stream_for_param 7", "acquire_suite <name>", "release_suite <name>").
    std::vector<std::string> log;
    std::vector<size_t> faulted;  // the log positions of the calls a fault made fail
    // The calls logged as `call`, or as `call` and an argument.
    int count(const std::string& call) const;
    // The calls among `names` (matched as count does), in order, joined by spaces.
    std::string sequence(const std::vector<std::string>& names) const;
    int misuse = 0;  // calls on things not handed out, unbalanced unlocks, unknown formats...
    // Logs a call of `name` and answers whether an armed fault makes it fail, and with what.
    bool fails(const std::string& name, int32_t& result, const std::string& argument = "");
    // The same for calls that answer a result code: the fault's result, or 0.
    int32_t take(const std::string& name, const std::string& argument = "");
    struct ArmedFault {
        Fault fault;
        int64_t seen = 0;
    };
    std::vector<ArmedFault> faults;

    // ---- parameters -----------------------------------------------------------------------
    void set_space(int32_t space) { records[huesift::PARAM_COLOR_SPACE].u.value = space; }
    void set_ranges(int32_t fuzziness, int32_t min1, int32_t max1, int32_t min2, int32_t max2,
                    int32_t min3, int32_t max3);
    void set_bounds(int32_t min1, int32_t max1, int32_t min2, int32_t max2, int32_t min3,
                    int32_t max3);
    int32_t value(int index) const { return records[index].u.value; }
    int32_t value_fuzziness() const { return records[huesift::PARAM_FUZZINESS].u.value; }
    void set_downsample(int32_t xn, uint32_t xd, int32_t yn, uint32_t yd) {
        input.downsample_x = {xn, xd};
        input.downsample_y = {yn, yd};
    }

    // ---- the test-owned instance state (FAKE_WITH_INSTANCE) -------------------------------
    huesift::InstanceState state = {};
    char* state_block = nullptr;
    TestImage source_preview;
    TestImage matte_preview;
    uint8_t yuv_block[huesift::YUV_BLOCK_SIZE] = {};
    // Previews of this size, `row_bytes` 0 for exactly four bytes a pixel.
    void make_previews(int32_t width, int32_t height, int32_t row_bytes = 0);
    void set_source_pixel(int32_t x, int32_t y, uint8_t a, uint8_t c1, uint8_t c2, uint8_t c3);
    uint8_t* matte_pixel(int32_t x, int32_t y) { return matte_preview.pixel(x, y); }
    void drop_state();  // no instance handle at all
    // The layer and the output image; the layer size is the state's and the input record's.
    TestImage layer;
    TestImage frame;
    void make_layer(int32_t width, int32_t height, int32_t layer_row_bytes = 0,
                    int32_t frame_row_bytes = 0);

    // ---- rendering: scaling, progress, sampling, power ------------------------------------
    int scale_calls = 0;
    const ImageWorld* scaled_source = nullptr;
    ImageWorld* scaled_destination = nullptr;
    std::vector<std::pair<int32_t, int32_t>> progress;  // (row, rows) of every call
    std::vector<std::pair<int32_t, int32_t>> samples;   // (x, y) in 16.16, 8 or 16 bit
    int samples8 = 0;
    int samples16 = 0;
    const ImageWorld* sampled_source = nullptr;
    // What a sample answers: this pixel when set, else the source's pixel at the point (a
    // point outside the source fails with -51).
    std::optional<std::array<uint8_t, 4>> answer8;
    Pixel16 answer16 = {};
    int power_calls = 0;

    // ---- the write-back suites ------------------------------------------------------------
    std::map<int32_t, int32_t> keyframes;     // keyframe count per parameter index
    std::map<int32_t, double> stream_values;  // the value each stream starts with
    std::vector<FakeWrite> writes;
    int suites_held = 0;
    int effects_held = 0;
    int streams_held = 0;
    int values_held = 0;
    int32_t seen_time = 0, seen_scale = 0;
    std::string missing_entry;    // a suite entry served as null ("" none)
    std::string tableless_suite;  // a suite acquired with success but no table ("" none)
    bool balanced() const {
        return suites_held == 0 && effects_held == 0 && streams_held == 0 && values_held == 0 &&
               misuse == 0;
    }

    // ---- port, mouse and the UI event -----------------------------------------------------
    uint32_t device_context = 0x1234;
    std::vector<Point> mouse;  // successive mouse positions; the last one repeats
    size_t mouse_reads = 0;
    int still_down_polls = 0;  // how many times StillDown answers true
    int still_down_calls = 0;
    ViewContext view = {};
    ViewContext* view_block = &view;
    UiEventInfo event = {};
    // An event of this kind for this view, with the control's frame at (left, top).
    void set_event(int32_t kind, int32_t view_kind, int16_t left = 20, int16_t top = 10,
                   int32_t panel_area = PANEL_AREA_CONTROL);
    // The point conversions, each as "view x,y" or "comp time/scale x,y".
    std::vector<std::string> conversions;

    // ---- the string table -----------------------------------------------------------------
    // Texts that replace the descriptor's defaults once the table is loaded.
    std::map<int32_t, std::string> translated;
    bool clear_variable_on_failed_load = false;
    int string_tables_alive = 0;
    std::vector<const void*> load_variables;  // the variable's value at each load
    std::vector<int32_t> load_ids;
    std::vector<const void*> dispose_variables;  // the variable's value at each dispose
    std::map<int32_t, const char*> served;       // the last pointer get_string gave per index
    void* loaded_token() { return &table_token; }
    std::array<std::string, huesift::TEXT_COUNT> table_texts;
    bool table_loaded = false;
    char table_token = 0;

    // ---- handles --------------------------------------------------------------------------
    struct HandleBlock {
        char* master = nullptr;
        std::vector<char> bytes;
        int locks = 0;
    };
    std::map<Handle, std::unique_ptr<HandleBlock>> handles;
    std::vector<uint64_t> freed_first_words;  // the first word of each block when freed
    int handles_alive() const { return static_cast<int>(handles.size()); }
    int locks_held() const;
    // A state block made by the host itself, as if an earlier init had built it.
    huesift::InstanceState* make_state(int32_t layer_width, int32_t layer_height);

    // ---- images ---------------------------------------------------------------------------
    std::map<const uint8_t*, std::vector<uint8_t>> images;
    int images_alive() const { return static_cast<int>(images.size()); }
    int destroyed = 0;
    bool scribble_on_failed_create = false;  // a failed create_image leaves junk in the record
    std::vector<std::array<int32_t, 3>> create_args;  // width, height, flags

    // ---- parameter definitions and texts --------------------------------------------------
    std::vector<ParamRecord> added;
    std::vector<int32_t> add_indices;
    std::vector<EffectRef> add_refs;
    std::vector<CustomUiRecord> registered;
    int32_t register_result = 0;
    std::vector<std::vector<int32_t>> format_args;
    size_t longest_copy_source = 0;

    // ---- the stand-in render and UI-event handlers ----------------------------------------
    std::vector<HandlerCall> handler_calls;

    // Drives global_init through the entry point and forgets what it logged.
    void start();
};

// Arms a fault, as our host's add_fault does: the `nth` call of `fault.call` from now on and
// the `count - 1` calls after it fail with `result` (alloc_handle and get_string answer null,
// power NaN).  Names are the callbacks' own, as logged, and the stand-in handlers'.  A call
// that gives back or changes a hold the module has (a release, a disposal, free_handle,
// lock_handle, unlock_handle) still does its work when it fails: the fault is in the answer.
// False, arming nothing, for a name this host does not serve or an nth or count below 1.
[[nodiscard]] bool add_fault(FakeHost& host, const Fault& fault);
void clear_faults(FakeHost& host);

// The module's handler table with the render and UI-event handlers, which belong to other
// parts of the effect, replaced by stand-ins that log their calls in the fake host and answer
// FAKE_RENDER_RESULT and FAKE_UI_EVENT_RESULT, so that the dispatch can be seen on its own.
const huesift::CommandHandlers& handlers_with_stand_ins();

// Nearest-neighbour scaling of `source` into `destination`, as the fake host's scale_image
// does it; tests use it to know what the preview was given.
void nearest_scale(const ImageWorld& source, ImageWorld& destination);

inline Point make_point(int16_t h, int16_t v) {
    return Point{v, h};
}
