// The host's inner state.  Private to hostsim: front ends use hostsim.h.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hostdraw/draw_control.h"
#include "hostsim/hostsim.h"

namespace hostsim {

// A block handed out by alloc_handle.  The Handle the module sees is &block.  Records outlive
// free_handle so that a later call on the freed handle is recognised, not followed.
struct HandleRecord {
    char* block = nullptr;
    std::unique_ptr<char[]> storage;
    int32_t size = 0;
    int32_t locks = 0;
    bool alive = true;
    InstanceId owner = NO_INSTANCE;  // the instance whose command allocated it
};

// How a new image's pixels start.
enum class PixelFill {
    cleared,
    // Left for the caller, who writes every pixel before the module can see any.
    by_caller,
    // Clear when the module is first handed the image (clear_due), unless fresh memory is
    // known to be clear already: for an image only a call of the entry point hands out.
    cleared_when_handed,
};

struct FreeMemory {
    void operator()(uint8_t* memory) const { std::free(memory); }
};

// A host image: pixels with padded rows and a guard band before and after them.  The
// ImageWorld's host_data points here; the record outlives destroy_image for the same reason.
struct ImageRecord {
    // From malloc or calloc: a frame's worth of pixels is written once, not cleared first.
    std::unique_ptr<uint8_t, FreeMemory> storage;
    size_t storage_size = 0;  // 0 once destroyed
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t row_bytes = 0;
    bool deep = false;
    bool alive = true;
    bool module_owned = false;  // made by create_image
    bool damage_reported = false;
    bool clear_due = false;  // the pixels are cleared before the module is next handed them
    InstanceId owner = NO_INSTANCE;
};

// A loaded string table; the module holds a pointer to it.
struct StringTable {
    std::vector<std::string> texts;
    bool alive = true;
    bool localised = false;
};

// What the callbacks receive as an effect reference.
struct RefRecord {
    Host* host = nullptr;
    InstanceId instance = NO_INSTANCE;
};

struct ArmedFault {
    Fault fault;
    int32_t seen = 0;
};

// The stream of one parameter.  Without keyframes the parameter record holds the value.
struct ParamStream {
    std::vector<Keyframe> keyframes;  // sorted by time, one per time
    bool pending = false;             // set through the suites during the current call
    double pending_value = 0;
};

// What the suites hand out.  The handles the module sees are the addresses of these records;
// they outlive their disposal so that a stale handle is recognised, not followed.
struct EffectRecord {
    InstanceId instance = NO_INSTANCE;
    bool alive = true;
};
struct StreamRecord {
    InstanceId instance = NO_INSTANCE;
    int32_t index = 0;
    bool alive = true;
};
// A stream value lives in the module's memory; the host knows it by the serial number it
// writes into the value's last spare word.
struct ValueRecord {
    const StreamRecord* stream = nullptr;
    bool alive = true;
};

// A view: its window's size and how it shows its image, and once it is first used a window
// port over a framebuffer (bytes blue, green, red, unused; it holds the view's first picture,
// see open_port in views.cpp) and the context record a UI event hands the module.
struct ViewRecord {
    int32_t kind = VIEW_PANEL;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> framebuffer;
    CGrafPtr port = nullptr;
    ViewContext context{};
    ViewContext* context_pointer = nullptr;
    Ratio zoom = {1, 1};
    int32_t offset_x = 0;
    int32_t offset_y = 0;

    ViewRecord() = default;
    ViewRecord(const ViewRecord&) = delete;
    ViewRecord& operator=(const ViewRecord&) = delete;
    ~ViewRecord();
    ViewContextHandle handle() { return &context_pointer; }
};

struct InstanceViews {
    ViewsSetup setup;
    int32_t layer_width = 0;  // the layer's size the views were laid out for
    int32_t layer_height = 0;
    int32_t comp_width = 0;
    int32_t comp_height = 0;
    int32_t layer_x = 0;  // the layer's top-left corner in the composition
    int32_t layer_y = 0;
    ViewRecord views[3];  // by view kind
    Rect control_frame{};
    Rect control_area{};
    bool panel_shown = false;
};

struct InstanceRecord {
    InstanceId id = NO_INSTANCE;
    bool alive = true;
    std::unique_ptr<RefRecord> ref;
    LayerSetup layer;
    ImageRecord* input = nullptr;  // the layer at the downsample
    ImageRecord* output = nullptr;
    ImageWorld input_world{};
    ImageWorld output_world{};
    std::vector<ParamRecord> params;
    std::vector<ParamRecord*> param_pointers;
    Handle instance_handle = nullptr;
    bool panel_redraw_due = false;
    ImageSource* source = nullptr;
    std::vector<ParamStream> streams;  // by parameter index
    std::unique_ptr<InstanceViews> views;
};

struct Host::State {
    Host* self = nullptr;
    Module* module = nullptr;
    HostConfig config;

    HostInput hooks{};  // the hook part of every HostInput
    HostUtilities utils{};
    SuiteService suites{};

    Handle global_handle = nullptr;
    int32_t param_count = 0;
    int32_t version = 0;

    std::unordered_map<Handle, std::unique_ptr<HandleRecord>> handles;
    std::vector<std::unique_ptr<ImageRecord>> images;
    std::unordered_set<const ImageRecord*> image_set;
    std::vector<std::unique_ptr<StringTable>> tables;
    std::unordered_set<const void*> table_set;
    std::vector<std::unique_ptr<InstanceRecord>> instances;
    RefRecord global_ref;
    std::unordered_set<const void*> refs;
    std::multiset<std::pair<std::string, int32_t>> suites_held;

    std::vector<ParamDefinition> definitions;
    std::vector<CustomUiRecord> custom_ui;
    // The parameters of calls made without an instance.
    std::vector<ParamRecord> loose_params;
    std::vector<ParamRecord*> loose_param_pointers;

    std::vector<ArmedFault> faults;
    std::vector<LoggedCall> log;
    std::vector<std::string> contract_faults;
    std::vector<MisbehaviourRecord> misbehaviours;
    HostCounts counts;
    HdCounts draw_baseline{};

    // During a call of the entry point.
    std::vector<HostOutput*> active_outputs;
    InstanceId running_instance = NO_INSTANCE;
    int32_t running_command = -1;  // -1: no call of the entry point under way
    bool cancelled = false;

    ProgressHook progress;
    const std::atomic<bool>* cancel_flag = nullptr;
    int32_t cancel_after_row = -1;
    MouseSource* mouse = nullptr;
    SuiteProvider* suite_provider = nullptr;
    bool sample_answer_set = false;  // sample_image8 answers `sample_answer` (set_sample_answer)
    uint8_t sample_answer[4] = {0, 0, 0, 0};

    // The host's own suites and what they handed out.
    std::unique_ptr<SuiteProvider> own_suites;
    std::vector<std::unique_ptr<EffectRecord>> effects;
    std::unordered_set<const void*> effect_set;
    std::vector<std::unique_ptr<StreamRecord>> streams;
    std::unordered_set<const void*> stream_set;
    std::unordered_map<uint64_t, ValueRecord> values;
    uint64_t next_value = 1;
    std::vector<StreamWrite> writes;
    int32_t suite_writes = 0;  // successful set calls, ever
    std::vector<UiStep> ui_log;

    // Returns the fault result when an armed fault fires for this call of `name`.
    bool fault_fires(const char* name, int32_t& result);
    void log_call(const char* name, int32_t arg, int32_t result, bool faulted);
    // The one funnel for everything the module does wrong: kept with its kind, counted in
    // `tally` when given, and under HostConfig::strict the end of the process.
    void misbehaving(Misbehaviour kind, std::string text, int32_t* tally = nullptr);

    HandleRecord* find_handle(Handle handle);          // null when the host never issued it
    ImageRecord* find_image(const ImageWorld* image);  // null when not one of the host's
    // A live image with its guard band and row padding in place and its pixels as `fill`
    // says.  An image it `replaces` is freed, and its storage used again when it has the same
    // size.
    ImageRecord* new_image(int32_t width, int32_t height, bool deep, bool module_owned,
                           InstanceId owner, PixelFill fill = PixelFill::cleared,
                           ImageRecord* replaces = nullptr);
    // Checks the guards one last time, then frees the storage.
    void free_image(ImageRecord* record);
    void retire_image(ImageRecord* record);  // the same, leaving the storage to the caller
    bool guards_intact(const ImageRecord& record) const;
    InstanceRecord* instance(InstanceId id);
    const InstanceRecord* instance(InstanceId id) const;
};

// ---- Instances and calls (instances.cpp, commands.cpp) ------------------------------------------
// The parameter array of a call: index 0 the layer, then the received definitions at their
// defaults, never fewer than PARAM_COUNT records; `pointers` ends with a null.
void build_params(const Host::State& s, const ImageWorld* layer, std::vector<ParamRecord>& params,
                  std::vector<ParamRecord*>& pointers);
// The world the module is handed for a host image.
ImageWorld world_of(const ImageRecord& r);
// Makes the instance's input (the layer at the downsample) and output images afresh.
void rebuild_images(Host::State& s, InstanceRecord& inst);

// ---- Streams, suites and views (streams.cpp, suites.cpp, views.cpp) ----------------------------
// The instance's streams, one per parameter record.
void ensure_streams(InstanceRecord& inst);
// Whether a parameter record carries a number (sliders and popups); a value as the record
// holds it: rounded half away from zero and clamped to the parameter's range.
bool param_has_number(const ParamRecord& record);
int32_t param_round_clamp(const ParamRecord& record, double value);
// The stream's value at `time` (in the host's time scale).
double stream_value(const InstanceRecord& inst, int32_t index, int32_t time);
// Keys the parameter at `time` (replacing a keyframe there); returns the keyframe's index.
int32_t put_keyframe(InstanceRecord& inst, int32_t index, int32_t time, double value);
// Writes every keyframed parameter's value at the current time into its record.
void refresh_animated(InstanceRecord& inst);
// After a call of the entry point: takes back the values set through the suites and the
// records marked VALUE_EDITED (their indices into `edited`), then refreshes the records.
void take_back_values(Host::State& s, InstanceRecord& inst, std::vector<int32_t>& edited);
// Reports and takes back suites, effects, streams and stream values still held after a call.
void reclaim_suite_objects(Host::State& s, const std::string& after);
std::unique_ptr<SuiteProvider> make_host_suites();
// A HostTime in the host's time scale, rounded to the nearest tick; false for a bad scale.
bool host_ticks(const Host::State& s, const HostTime& time, int32_t& ticks);

// The instance's views, laid out with the defaults when missing; null with `error` set when
// they cannot be.  A view's framebuffer and port are made only by ensure_view.
InstanceViews* ensure_views(Host::State& s, InstanceRecord& inst, std::string& error);
// One view with its port, made (and painted) when first used; null with `error` set.
ViewRecord* ensure_view(Host::State& s, InstanceRecord& inst, int32_t view, std::string& error);
// After the layer changed: views laid out for another layer size are laid out again.
void refit_views(InstanceRecord& inst);
// The point conversions a UI event hands the module.
int32_t HOST_CALL view_point_to_image_callback(void* callback_ref, ViewContextHandle context,
                                               int32_t* xy);
int32_t HOST_CALL comp_point_to_layer_callback(void* callback_ref, ViewContextHandle context,
                                               int32_t time, int32_t time_scale, int32_t* xy);

// The host the reference-less callbacks act on.
Host* current_host();
void set_current_host(Host* host);

// Fills the callback tables of a new host.
void install_callbacks(Host::State& state);

// The string table the host loads for a descriptor: the module's LSTR of the host's language
// when present and sound, else the descriptor's compiled-in texts.
std::unique_ptr<StringTable> build_string_table(Host::State& state,
                                                const StringTableDescriptor* descriptor,
                                                int32_t id);

// The pattern byte at position i of a guard band or row padding.
inline uint8_t guard_byte(size_t i) {
    return static_cast<uint8_t>(0xA5 ^ (i * 37));
}
constexpr size_t GUARD_BAND = 64;

}  // namespace hostsim
