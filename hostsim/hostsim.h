// Our host: loads an effect module as the compositing host would, plays the host's side of
// every hook and callback, and keeps the books the tests read.  A library first: the tests,
// the `huesift` program, a browser front end and a command fuzzer all drive it through this
// header.  Everything lives in namespace hostsim.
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
    std::string kind;                  // "eFKT"
    std::string name;                  // UTF-8
    std::string category;              // UTF-8
    std::string match_name;            // "eMNA"
    std::string entry_point;           // "wx86"
    int16_t api_version[2] = {0, 0};   // "ePVR"
    int16_t spec_version[2] = {0, 0};  // "eSVR"
    int32_t version = 0;               // "eVER", e.g. 951809
    std::string version_text;          // "1.13": the major and minor of `version`
    int16_t info = 0;                  // "eINF"
    int32_t global_flags = 0;          // "eGLO"
    int32_t extra_flags = 0;           // "kqFL"
    std::vector<std::string> keys;     // every property key in file order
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

// A named suite table a later layer of the host serves; see set_suite_provider.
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
};

// Identifies an effect instance within its host.
typedef int32_t InstanceId;
constexpr InstanceId NO_INSTANCE = -1;

// A fault: the `nth` call (from 1, counted from when it is armed) of the named callback, and
// the `count - 1` calls after it, fail with `result` (allocators and get_string return null,
// power returns NaN).  Names: the HostInput hooks ("add_parameter", "report_progress",
// "register_custom_ui", "load_string_table", "get_string", "dispose_string_table",
// "acquire_suite", "release_suite"), the HostUtilities entries ("sample_image8",
// "scale_image", "create_image", "query_image", "destroy_image", "alloc_handle",
// "lock_handle", "unlock_handle", "free_handle", "power", "format_text", "copy_text",
// "port_query", "sample_image16") and the drawing library's failable calls ("NewPtrClear",
// "NewGWorld", "Get1Resource", "LockPixels").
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
    std::vector<std::string> faults;  // contract faults found by the checks after this call
};

class Host {
  public:
    Host(Module& module, const HostConfig& config = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Frees whatever the module left behind (after recording it as contract faults).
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
// CMD_INSTANCE_INIT for an instance made with add_instance.
CallOutcome init_instance(Host& host, InstanceId instance);
// CMD_INSTANCE_RELEASE; the host then retires the instance (its images go, its id is dead).
CallOutcome release_instance(Host& host, InstanceId instance);
bool instance_exists(const Host& host, InstanceId instance);

// Changes the layer (a new size, a new frame or new downsample factors).
void set_layer(Host& host, InstanceId instance, const LayerSetup& layer);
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
void add_fault(Host& host, const Fault& fault);
void clear_faults(Host& host);

HostCounts host_counts(const Host& host);
const std::vector<LoggedCall>& call_log(const Host& host);
void clear_call_log(Host& host);
// The names in the call log, optionally only those in `only`.
std::vector<std::string> call_names(const Host& host, const std::vector<std::string>& only = {});
// Every contract fault found so far (unbalanced locks, damaged guards, leaks at release...).
const std::vector<std::string>& contract_faults(const Host& host);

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

}  // namespace hostsim
