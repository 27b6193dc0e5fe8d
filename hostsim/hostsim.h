// Our host: loads an effect module as the compositing host would, plays the host's side of
// every hook and callback, and keeps the books the tests read.  A library first: the tests
// and the `huesift` program drive it through this header, and so does any other front end.
// Everything lives in namespace hostsim.
//
// Text: every string table the host builds holds UTF-8 (a localised table is decoded from its
// code page when it is loaded; line breaks become "\n", the copyright sign U+00A9), so what a
// module writes into a message buffer or a parameter name is ready to show as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_api.h"
#include "host/host_suites.h"
#include "hostsim/image.h"

namespace hostsim {

// ---- Languages ----------------------------------------------------------------------------
constexpr uint16_t LANGUAGE_GERMAN = 1031;
constexpr uint16_t LANGUAGE_ENGLISH = 1033;
constexpr uint16_t LANGUAGE_SPANISH = 1034;
constexpr uint16_t LANGUAGE_FRENCH = 1036;
constexpr uint16_t LANGUAGE_ITALIAN = 1040;
constexpr uint16_t LANGUAGE_JAPANESE = 1041;

// "en", "de", "fr", "ja", "es", "it" (or a decimal language id) -> language id.
std::optional<uint16_t> language_from_code(std::string_view code);
// 1033 -> "en"; an unknown id gives its decimal text.
std::string language_code(uint16_t language);

// ---- Module resources ---------------------------------------------------------------------
struct Resource {
    uint32_t type = 0;  // HOST_FOURCC value, e.g. RESOURCE_PIPL
    int16_t id = 0;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

// Parses a resource container (magic "KQRS", version 1, 16-byte entries).  Every count, offset
// and size is checked against the buffer.  False with `error` naming the problem.
bool parse_resource_container(const uint8_t* bytes, size_t size, std::vector<Resource>& out,
                              std::string& error);

enum class SectionLookup { found, no_file, not_elf, no_section, malformed };
// Reads the named section of an ELF64 file from its section headers, without loading it.
SectionLookup read_elf_section(const std::string& path, const std::string& section,
                               std::vector<uint8_t>& out, std::string& error);

// One language's property list, as the host reads it.
struct PluginInfo {
    uint16_t language = 0;
    std::string kind;                       // "eFKT"
    std::string name;                       // UTF-8
    std::string category;                   // UTF-8
    std::string match_name;                 // "eMNA"
    std::string entry_point;                // "wx86"
    int16_t api_version[2] = {0, 0};        // "ePVR"
    int16_t interface_version[2] = {0, 0};  // "eSVR": of the effect interface it is written for
    int32_t version = 0;                    // "eVER", e.g. 951809
    std::string version_text;               // "1.13": the major and minor of `version`
    int16_t info = 0;                       // "eINF"
    int32_t global_flags = 0;               // "eGLO"
    int32_t extra_flags = 0;                // "kqFL"
    std::vector<std::string> keys;          // every property key in file order
};

// Parses a "PIPL" resource; the texts are decoded from the language's code page to UTF-8.
bool parse_plugin_info(const uint8_t* bytes, size_t size, uint16_t language, PluginInfo& out,
                       std::string& error);

// The major and minor version packed in the high bits of a property-list version.
std::string version_text(int32_t version);

// Code pages of the localised texts, decoded to UTF-8.  Bytes that do not decode become U+FFFD.
std::string cp1252_to_utf8(std::string_view text);
std::string cp932_to_utf8(std::string_view text);
// The code page a language's texts are written in: 932 for Japanese, else 1252.
int code_page_for(uint16_t language);

// ---- Module loading -----------------------------------------------------------------------
enum class LoadError {
    none,
    missing_file,
    not_a_module,    // the file is not a loadable shared object
    no_resources,    // no ".kqrsrc" section and no ".kqr" file beside it
    bad_resources,   // a resource container or property list that does not parse
    no_plugin_info,  // no "PIPL" 16000
    no_entry_point,  // the property list names no entry point, or the module lacks it
};
const char* load_error_name(LoadError error);

// A loaded module.  Owns the dlopen handle; its resources were read from the file itself.
class Module {
  public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    std::string path;
    std::string resource_origin;  // "section .kqrsrc" or the path of the ".kqr" file
    std::vector<Resource> resources;
    std::vector<PluginInfo> plugin_infos;  // one per language, in container order
    std::string entry_point_name;
    EffectEntryProc entry = nullptr;
    void* library = nullptr;
};

struct LoadOutcome {
    std::unique_ptr<Module> module;  // null on failure
    LoadError error = LoadError::none;
    std::string message;  // one line naming the problem
};
LoadOutcome load_module(const std::string& path);

// The resource of that type and id: in `language` when present, else US English, else the first.
const Resource* find_resource(const Module& module, uint32_t type, int16_t id, uint16_t language);
// The property list in that language (same fallback); null when the module has none.
const PluginInfo* find_plugin_info(const Module& module, uint16_t language);

// ---- Sources a front end plugs in -----------------------------------------------------------
// The mouse as the drawing library's StillDown and port_query see it.
struct MouseSource {
    virtual ~MouseSource() = default;
    virtual bool still_down() = 0;
    virtual Point position() = 0;  // window coordinates of the port being queried
};

// Frames of a layer.  The host asks for the full-resolution frame at a time.
struct ImageSource {
    virtual ~ImageSource() = default;
    virtual bool frame(int32_t time, int32_t time_scale, RgbaImage& out, std::string& error) = 0;
};

// A front end's requests, in order.  Kinds beyond render and parameter changes are taken up by
// the host's views and panel.
enum HostEventKind {
    HOST_EVENT_RENDER = 0,     // render the current frame of `instance`
    HOST_EVENT_SET_PARAM = 1,  // parameter `index` := `value`
    HOST_EVENT_SET_TIME = 2,   // current time := `value` (in the instance's time scale)
    HOST_EVENT_CLICK = 3,      // press at `point` in `view`, then follow `path`, then release
    HOST_EVENT_DRAW_PANEL = 4,
    HOST_EVENT_CURSOR = 5,  // the mouse over `point` in `view`
};
struct HostEvent {
    int32_t kind = HOST_EVENT_RENDER;
    int32_t instance = 0;
    int32_t index = 0;
    int32_t value = 0;
    int32_t view = VIEW_PANEL;
    Point point = {0, 0};
    std::vector<Point> path;
};
struct EventSource {
    virtual ~EventSource() = default;
    virtual bool next(HostEvent& event) = 0;  // false: no more events
};

// Named suite tables by name and version.  The host serves its own (see use_host_suites); a
// front end may put its own in their place with set_suite_provider.
struct SuiteProvider {
    virtual ~SuiteProvider() = default;
    virtual int32_t acquire(const char* name, int32_t version, const void** suite) = 0;
    virtual int32_t release(const char* name, int32_t version) = 0;
};

// ---- The host -------------------------------------------------------------------------------
struct HostConfig {
    uint16_t language = LANGUAGE_ENGLISH;
    // Extra bytes at the end of every image row (a multiple of 4); they and a guard band after
    // the last row hold a pattern the host checks for damage.
    int32_t row_padding = 16;
    int32_t time_scale = 30;
    // The largest block alloc_handle hands out and the most bytes an image made with
    // create_image may take; a larger request fails cleanly (null, RESULT_OUT_OF_MEMORY), as it
    // would in a 32-bit host's address space.
    int64_t allocation_limit = int64_t{256} << 20;
    // Abort at the first misbehaviour of the module, with the stack on the error output.
    bool strict = false;
};

// Identifies an effect instance within its host.
typedef int32_t InstanceId;
constexpr InstanceId NO_INSTANCE = -1;

// What the module can do wrong, each reported through one funnel as it happens (and with
// HostConfig::strict, the end of the process).
enum class Misbehaviour {
    wrong_time,           // a hook called during a command it does not belong to
    use_after_free,       // a handle, image, table, stream or drawing object already given back
    unknown_object,       // one the host never issued (or a reference of no effect)
    unbalanced_lock,      // an unlock without a lock, a handle left locked or freed while locked
    not_released,         // a suite, stream or other acquisition never given back
    write_outside_image,  // an image's padding or guard band, or a block past its end, written
    bad_argument,         // a null, out-of-range or malformed argument or module resource
};
const char* misbehaviour_name(Misbehaviour kind);  // "use after free", ...
struct MisbehaviourRecord {
    Misbehaviour kind = Misbehaviour::bad_argument;
    std::string text;
};

// A fault: the `nth` call (from 1, counted from when it is armed) of the named callback, and
// the `count - 1` calls after it, fail with `result` (allocators and get_string return null,
// power returns NaN).  Names: the HostInput hooks ("add_parameter", "report_progress",
// "register_custom_ui", "load_string_table", "get_string", "dispose_string_table",
// "acquire_suite", "release_suite"), the HostUtilities entries ("sample_image8",
// "scale_image", "create_image", "query_image", "destroy_image", "alloc_handle",
// "lock_handle", "unlock_handle", "free_handle", "power", "format_text", "copy_text",
// "port_query", "sample_image16"), the drawing library's failable calls ("NewPtrClear",
// "NewGWorld", "Get1Resource", "LockPixels"), the functions of the host's suites (see
// use_host_suites) and a UI event's point conversions ("view_point_to_image",
// "comp_point_to_layer").  A call that gives back or changes a hold on something the module
// already has (a release, a disposal, free_handle, lock_handle, unlock_handle) still does its
// work when it is made to fail: the module cannot try again, so the fault is in the answer only.
struct Fault {
    std::string call;
    int32_t nth = 1;
    int32_t result = RESULT_HOST_ERROR;
    int32_t count = 1;
};

// One entry of the call log: a callback (or "main") in the order the module made the calls.
struct LoggedCall {
    std::string name;
    int32_t arg = 0;     // main: the command; get_string: the index; alloc_handle: the size;
                         // report_progress: the row; add_parameter: the kind; else 0
    int32_t result = 0;  // the result code handed back (pointer returns: 0 or 1 for non-null)
    bool faulted = false;
};

// What is alive and what went wrong, for the balance checks.
struct HostCounts {
    int32_t handles = 0;         // alloc_handle without free_handle
    int32_t locked = 0;          // sum of the lock counts of live handles
    int32_t string_tables = 0;   // load_string_table without dispose_string_table
    int32_t images = 0;          // create_image without destroy_image
    int32_t suites = 0;          // acquire_suite without release_suite
    int32_t handle_misuse = 0;   // calls on freed or unknown handles, unlock without lock
    int32_t image_misuse = 0;    // calls on destroyed or unknown images, bad sizes
    int32_t string_misuse = 0;   // unknown tables, indices out of range
    int32_t text_misuse = 0;     // format_text/copy_text with null arguments or bad formats
    int32_t text_truncated = 0;  // texts cut at the destination's bound
    int32_t param_misuse = 0;    // add_parameter/register_custom_ui refused
    int32_t ref_misuse = 0;      // callbacks given an effect reference the host never issued
    int32_t guard_damage = 0;    // images whose padding or guard band was written
    // The drawing library, relative to when the host was made.
    int32_t draw_blocks = 0;
    int32_t draw_surfaces = 0;
    int32_t draw_resources = 0;
    int32_t draw_locked_pixels = 0;
    int32_t draw_misuse = 0;
};

// A parameter as the host received it from add_parameter.
struct ParamDefinition {
    ParamRecord record{};  // as handed in; popup.choices points at the host's own copy below
    std::string choices;   // the popup's choice text
};

// What came back from one call of the module's entry point.
struct CallOutcome {
    int32_t command = 0;
    int32_t result = 0;
    int32_t out_flags = 0;
    int32_t version = 0;
    int32_t param_count = 0;
    bool show_message = false;  // OUT_SHOW_MESSAGE was set
    std::string message;        // the message buffer as the module left it ("" when untouched)
    std::vector<std::string> faults;     // contract faults found by the checks after this call
    std::vector<int32_t> edited_params;  // records the module marked VALUE_EDITED, by index
};

class Host {
  public:
    Host(Module& module, const HostConfig& config = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Frees the host's records with the handles, images, string tables and views still in
    // them, and records nothing: what the module left alive is reported as contract faults by
    // finish_effect's balance check, which a session ends with before its host goes.  What
    // the module holds of the drawing library stays the library's.
    ~Host();

    struct State;
    std::unique_ptr<State> state;
};

// The module and configuration a host was made with.
const Module& host_module(const Host& host);
uint16_t host_language(const Host& host);

// ---- Commands -------------------------------------------------------------------------------
// Sends any command code to the module with the host's records for the instance (NO_INSTANCE:
// none, with an empty parameter array).  CMD_RENDER gets the instance's output image; `extra`
// is passed as it is.  The host then takes over the handles, parameter count and version the
// module wrote and checks the module's side of the contract.
CallOutcome send_command(Host& host, int32_t command, InstanceId instance = NO_INSTANCE,
                         void* extra = nullptr);

// The records send_command would use, for tests that want to hand the module their own.
void make_records(Host& host, InstanceId instance, HostInput& input, HostOutput& output);
// Calls the entry point with exactly these records (the host is current and the drawing
// library points at this module's resources during the call); no takeover, no checks.
int32_t send_raw(Host& host, int32_t command, HostInput* input, HostOutput* output,
                 ParamRecord** params, ImageWorld* output_image, void* extra);

// CMD_GLOBAL_INIT then CMD_DEFINE_PARAMS; stops at the first nonzero result.
std::vector<CallOutcome> start_effect(Host& host);
// CMD_INSTANCE_RELEASE for every live instance, then CMD_GLOBAL_RELEASE, then the final
// balance check (nothing may be left alive).
std::vector<CallOutcome> finish_effect(Host& host);

// ---- Instances ------------------------------------------------------------------------------
struct LayerSetup {
    RgbaImage image;  // the layer at full resolution
    Ratio downsample_x = {1, 1};
    Ratio downsample_y = {1, 1};
    int32_t current_time = 0;
};

// Makes an instance whose parameters start at the received definitions' defaults.  Sends
// nothing: CMD_INSTANCE_INIT is the caller's (see init_instance).  Commands for instance
// state (init, render, UI events) need an instance: without one the module gets no layer and
// no output image.
InstanceId add_instance(Host& host, const LayerSetup& layer);
// The same, taking over the layer's frame instead of copying it.
InstanceId add_instance(Host& host, LayerSetup&& layer);
// CMD_INSTANCE_INIT for an instance made with add_instance.
CallOutcome init_instance(Host& host, InstanceId instance);
// CMD_INSTANCE_RELEASE; the host then retires the instance (its images go, its id is dead).
CallOutcome release_instance(Host& host, InstanceId instance);
bool instance_exists(const Host& host, InstanceId instance);

// Changes the layer (a new size, a new frame or new downsample factors).
void set_layer(Host& host, InstanceId instance, const LayerSetup& layer);
void set_layer(Host& host, InstanceId instance, LayerSetup&& layer);
void set_downsample(Host& host, InstanceId instance, Ratio x, Ratio y);
void set_current_time(Host& host, InstanceId instance, int32_t time);
void set_image_source(Host& host, InstanceId instance, ImageSource* source);

// The instance's ten parameters as the next call will get them (index 0 the input layer).
ParamRecord* instance_params(Host& host, InstanceId instance);
void set_param_value(Host& host, InstanceId instance, int32_t index, int32_t value);
Handle instance_handle(const Host& host, InstanceId instance);
// The input image the module sees: the layer, scaled by the downsample factors.
const ImageWorld& instance_input(const Host& host, InstanceId instance);
bool panel_redraw_due(const Host& host, InstanceId instance);
void clear_panel_redraw(Host& host, InstanceId instance);

// ---- Rendering ------------------------------------------------------------------------------
struct RenderOutcome {
    int32_t result = 0;         // of the last render of the cycle
    int32_t renders = 0;        // CMD_RENDER calls made
    int32_t samples_taken = 0;  // frames discarded because the module answered 517
    bool panel_redraw_due = false;
    bool cancelled = false;  // report_progress stopped the render
    std::vector<CallOutcome> calls;
    std::string error;  // why the cycle gave up ("" on success)
};

// The render cycle: renders the instance's current frame into `output` (8-bit, the size of the
// downsampled input).  A 517 answer discards that frame; the host acts on the out flags and
// renders again; so does OUT_RENDER_AGAIN.  At most `max_renders` calls are made.  `output` is
// written only when the last render succeeded.
RenderOutcome render_frame(Host& host, InstanceId instance, RgbaImage& output,
                           int32_t max_renders = 8);

// Progress and cancelling.  The hook sees every report_progress(row, rows); a nonzero answer
// stops the render with that code.  The flag (for a signal handler) and `cancel_after_row`
// stop it with RESULT_CANCELLED.
constexpr int32_t RESULT_CANCELLED = 8;
typedef std::function<int32_t(int32_t row, int32_t rows)> ProgressHook;
void set_progress_hook(Host& host, ProgressHook hook);
void set_cancel_flag(Host& host, const std::atomic<bool>* flag);
void set_cancel_after_row(Host& host, int32_t row);  // -1: never

// Runs a front end's events until the source runs dry.  Returns false with `error` set when an
// event cannot be served.
bool run_events(Host& host, EventSource& events, std::string& error);

// ---- Fault injection and bookkeeping ----------------------------------------------------------
// Arms a fault.  False, arming nothing, for a name no callback has (see Fault and fault_names)
// or an nth or count below 1.
[[nodiscard]] bool add_fault(Host& host, const Fault& fault);
void clear_faults(Host& host);
// Every name a fault can be armed under.
const std::vector<std::string>& fault_names();

HostCounts host_counts(const Host& host);
const std::vector<LoggedCall>& call_log(const Host& host);
void clear_call_log(Host& host);
// The names in the call log, optionally only those in `only`.
std::vector<std::string> call_names(const Host& host, const std::vector<std::string>& only = {});
// Every contract fault found so far (unbalanced locks, damaged guards, leaks at release...),
// as text, and the same with their kinds.
const std::vector<std::string>& contract_faults(const Host& host);
const std::vector<MisbehaviourRecord>& misbehaviours(const Host& host);

// The parameters as add_parameter delivered them, and the custom UI registrations.
const std::vector<ParamDefinition>& param_definitions(const Host& host);
const std::vector<CustomUiRecord>& custom_ui_records(const Host& host);
Handle global_handle(const Host& host);

// ---- Direct access to the callbacks ----------------------------------------------------------
// The host's callback tables.  The callbacks that take no effect reference act on the current
// host: the one inside send_command/send_raw, or one made current with HostScope.
const HostUtilities* host_utilities(Host& host);
void set_mouse_source(Host& host, MouseSource* mouse);
void set_suite_provider(Host& host, SuiteProvider* provider);

class HostScope {
  public:
    explicit HostScope(Host& host);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

  private:
    Host* previous_;
};

// An effect reference the host accepts for global calls (no instance).
EffectRef host_effect_ref(Host& host);
EffectRef instance_effect_ref(Host& host, InstanceId instance);

// ---- Parameter streams ----------------------------------------------------------------------
// Every parameter with a number (sliders and popups) has a stream.  Without keyframes the
// parameter record holds its value; with keyframes the value at a time is linear between the
// two keyframes around it and held before the first and after the last.  Before and after
// every call the host writes the value at the current time, rounded half away from zero and
// clamped to the parameter's range, into the parameter record: so a keyframed record written
// directly by a front end is overwritten (use set_param_value, which keys it at the current
// time).  After every call the host takes back what the module changed: values set through
// the suites, and records the module marked VALUE_EDITED (keyed at the current time when the
// parameter is animated); the edit flags are then cleared.  Times are in the host's time scale.
struct Keyframe {
    int32_t time = 0;
    double value = 0;
};

// Keys parameter `index` at `time`, replacing a keyframe already there.  False when the
// parameter has no stream or the value is not finite.
bool set_keyframe(Host& host, InstanceId instance, int32_t index, int32_t time, double value);
// Drops the keyframes; the parameter keeps the value it had at the current time.
void clear_keyframes(Host& host, InstanceId instance, int32_t index);
std::vector<Keyframe> param_keyframes(const Host& host, InstanceId instance, int32_t index);
bool param_has_stream(const Host& host, InstanceId instance, int32_t index);
// The stream's value at `time` (interpolated, not rounded) and what a call at that time gets.
double param_stream_value(const Host& host, InstanceId instance, int32_t index, int32_t time);
int32_t param_value_at(const Host& host, InstanceId instance, int32_t index, int32_t time);

// A value the module wrote through the suites, in the order written.
struct StreamWrite {
    InstanceId instance = NO_INSTANCE;
    int32_t index = 0;      // the parameter
    int32_t time = 0;       // the current time of the call
    double value = 0;       // the number handed in
    bool keyframe = false;  // set_keyframe_value (else set_stream_value)
    int32_t keyframe_index = -1;
};
const std::vector<StreamWrite>& stream_writes(const Host& host);
void clear_stream_writes(Host& host);

// The host serves the four suites of host/host_suites.h itself ("KQGP PF Interface Suite" 1,
// "KQGP Effect Suite" 1, "KQGP Stream Suite" 4, "KQGP Keyframe Suite" 1); any other name or
// version is refused with RESULT_HOST_ERROR.  set_suite_provider replaces them (null: every
// acquisition refused); this puts the host's own back.  Every suite function can be made to
// fail by its name ("effect_for_reference", "dispose_effect", "stream_for_param",
// "dispose_stream", "stream_value_at", "dispose_stream_value", "set_stream_value",
// "keyframe_count", "keyframe_at_time", "set_keyframe_value"); a disposal made to fail still
// takes the thing back, since the caller cannot try again.  Everything obtained through the
// suites during a call (suites, effect handles, streams, stream values) must be given back
// before the call returns: what is left is a contract fault, and the host takes it back.
void use_host_suites(Host& host);
SuiteProvider* host_suite_provider(Host& host);

// ---- Views -----------------------------------------------------------------------------------
// Each instance is shown in three views, each a window port over a 32-bit framebuffer the host
// owns: the composition (the layer sits in it at a position), the layer, and the
// effect-controls panel.  The composition and layer views show their image at a zoom (screen
// pixels per image pixel) and an offset (the window point of image pixel 0, 0); the point
// conversions the module gets with a UI event undo exactly that.  In the panel, the custom
// control's frame is where its definition's size (185 x 140) puts it; its area (where clicks
// reach the control, and what panel_control_image reads) spans the frame's rows from the
// frame's left edge to the panel's width less the same margin.
struct ViewSetup {
    int32_t width = 0;  // the framebuffer; 0: fit the image
    int32_t height = 0;
    Ratio zoom = {1, 1};
    int32_t offset_x = 16;
    int32_t offset_y = 16;
};
struct ViewsSetup {
    int32_t comp_width = 0;  // 0: the layer's size with a margin of 32 across and 24 down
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
// that are negative or beyond 8192 pixels a side (64M pixels a view), a zoom outside 1/64..64,
// or a control that does not fit.  The UI calls below make the default views when an instance
// has none; a layer too large for them needs a view smaller than its image, scrolled with the
// offset.
bool set_views(Host& host, InstanceId instance, const ViewsSetup& setup, std::string& error);
bool views_exist(const Host& host, InstanceId instance);
CGrafPtr view_port(Host& host, InstanceId instance, int32_t view);
Rect panel_control_frame(Host& host, InstanceId instance);
Rect panel_control_area(Host& host, InstanceId instance);
// The window point of `view` that shows the centre of layer pixel (x, y) (for the composition,
// the same point of the layer placed in it).  Empty when it lies outside the view.
std::optional<Point> view_point_of_layer_pixel(Host& host, InstanceId instance, int32_t view,
                                               int32_t x, int32_t y);
// What a view shows, read back through its port, and the panel's control area (alpha 255).
// The composition and the layer view show the layer as it was when the views were made.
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
// and the previous one restored after it.  A click's mouse is scripted from `point` and `path`
// (see ScriptedMouse in hostsim/mouse.h) for the call, in place of the front end's.  Panel
// draws, and panel clicks and cursor events inside the control's area, get PANEL_AREA_CONTROL;
// a panel event's frame is the control's frame, another view's its own bounds.  The
// instance's default views are made first when it has none.
UiStep send_ui_event(Host& host, InstanceId instance, int32_t view, int32_t kind, Point point = {},
                     const std::vector<Point>& path = {});

// The cycle: the panel gets a draw event when it is first shown (before any other UI event);
// then, until nothing is due, an answer with OUT_RENDER_AGAIN gets a render, an answer with
// OUT_REDRAW_PANEL a draw event of the panel, and a draw that wrote values through the suites
// (or a click that changed values in place) a render with them.  Renders go first, except that
// a render the module answers with RESULT_SAMPLE_TAKEN is made again only after the panel's
// draw.  A render that fails ends the cycle (it is in the steps); so does a cycle still going
// after 32 calls.  The renders fetch the frame from the instance's image source as
// render_frame does.
CycleOutcome show_panel(Host& host, InstanceId instance);
// A cursor event at the press point, then the click (press, path, release), then the cycle.
CycleOutcome click_view(Host& host, InstanceId instance, int32_t view, Point point,
                        const std::vector<Point>& path = {});
// A draw event of the panel, then the cycle.
CycleOutcome redraw_panel(Host& host, InstanceId instance);
bool panel_shown(const Host& host, InstanceId instance);
// Every step served so far, across calls.
const std::vector<UiStep>& ui_log(const Host& host);
void clear_ui_log(Host& host);

}  // namespace hostsim
