// A session of the effect in our host, as every front end drives it (`huesift key` for a still
// or a shot, the browser front end): the module loaded once, its global init and parameter
// definitions once, and one instance whose layer may be replaced frame after frame. Values,
// keyframes, renders, the panel and the eyedroppers all go through the host's own paths; the
// session is only the host's script, and keeps the record of what was sent for the report.
//
// Errors are SessionErrors of one line; their kind tells a front end how to answer (a bad
// value is the caller's, a failure the module's or the host's, a cancel the user's).
//
// A Windows module (a PE file) cannot be loaded into this process: its session runs in a child
// program under wine, through the bridge (bridge/), and the functions below hand their work to
// it. A front end cannot tell the two apart: the results, errors, log and state are the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/hostsim.h"
#include "session/param_names.h"

namespace huesift_session {

// `ended`: the module is gone (its bridge's child ended); no later call of the session can
// succeed.
enum class ErrorKind { failed, bad_value, cancelled, ended };

struct SessionError : std::runtime_error {
    ErrorKind kind;
    SessionError(const std::string& message, ErrorKind k = ErrorKind::failed)
        : std::runtime_error(message), kind(k) {}
};

// Huesift.kqx beside the running program (a build tree), else in the folder where make install
// puts it (lib/huesift beside the program's bin); the path beside it when neither exists.
std::string default_module_path();
// Loads a module or throws naming the problem.
std::unique_ptr<hostsim::Module> load_module_or_throw(const std::string& path);

// "CMD_RENDER answered 4" (hostsim::command_name) plus the module's message when it showed one.
std::string describe_call(const hostsim::CallOutcome& call);

// A point in the layer (pixels) or in the panel's preview.
struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// A value the module wrote through the host's suites.
struct WriteRecord {
    std::string name;  // the parameter
    double value = 0;
    bool keyframe = false;  // as a keyframe (else the stream's plain value)
    int32_t time = 0;
};

// An eyedropper action's outcome.
struct ActionRecord {
    std::string kind;  // "pick" or "drag step"
    std::string tool;
    PixelPoint at;
    bool sampled = false;
    uint8_t colour[4] = {0, 0, 0, 0};                     // alpha, red, green, blue as sampled
    std::vector<WriteRecord> writes;                      // a pick's write-back
    std::vector<std::pair<std::string, int32_t>> values;  // the parameters after it
};

// A parameter's stream: its keyframes as (time in the host's units, value).
struct StreamRecord {
    std::string name;
    std::vector<std::pair<int32_t, double>> keyframes;
};

// A parameter as the host received it from the module.
struct DeclaredParam {
    int32_t index = 0;
    std::string name;  // in the host's language
    int32_t accept_min = 0, accept_max = 0, default_value = 0;
    std::string choices;  // a popup's, "Lab|YUV|RGB"
};

// What a session sent and saw, in order, for the report.
struct SessionLog {
    std::vector<hostsim::CallOutcome> calls;  // every command sent
    std::vector<std::string> call_events;     // for UI events, which ("click in layer"); by index
    std::vector<ActionRecord> actions;
    std::vector<std::string> warnings;  // things asked for that did not happen
};
// Adds a UI event's call to the log, naming the event.
void add_ui_call(SessionLog& log, const hostsim::CallOutcome& call, const std::string& event);

struct SessionOptions {
    std::string module_path;
    uint16_t language = hostsim::LANGUAGE_ENGLISH;
    int32_t time_scale = 30;  // the host's clock: units a second
    // Runs the session in this bridge child program, whatever the module's form (a native
    // build of the child, for the bridge's own tests); "" for the module's own way: in this
    // process, or a Windows module in the Windows child beside it.
    std::string child_program = {};
};

struct DragState;
struct RemoteSession;

struct Session {
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Ends a drag still going and sends the releases when finish() was not called, so that the
    // module is given back what it holds before the host goes.
    ~Session();

    std::unique_ptr<hostsim::Module> module;
    hostsim::HostConfig config;
    std::unique_ptr<hostsim::Host> host;
    hostsim::InstanceId instance = hostsim::NO_INSTANCE;
    int32_t layer_width = 0, layer_height = 0;  // full resolution
    Ratio downsample_x = {1, 1}, downsample_y = {1, 1};
    int32_t time = 0;  // the current time, in the host's units
    SessionLog log;
    const std::atomic<bool>* cancel = nullptr;
    std::function<void(const std::string&)> note;  // one line as each action starts
    std::unique_ptr<DragState> drag;
    bool finished = false;
    // Set when the module runs in another process (session/remote_session.h): then there is no
    // host here, `module` holds what the module declared (its path as this process names it)
    // and the fields above mirror the other process's session.
    std::unique_ptr<RemoteSession> remote;
};

// Loads the module and sends CMD_GLOBAL_INIT and CMD_DEFINE_PARAMS; throws when either fails
// or the module defines other parameters than the effect's (having released it).
std::unique_ptr<Session> open_session(const SessionOptions& options);
// Releases the instance, then the module (CMD_INSTANCE_RELEASE, CMD_GLOBAL_RELEASE, with the
// host's balance check); throws when a release failed. The session is done after it.
void finish(Session& session);
// What the host found the module doing wrong so far.
const std::vector<std::string>& contract_faults(const Session& session);
// The parameters as the host received them from the module, each record whole.
const std::vector<hostsim::ParamDefinition>& param_definitions(const Session& session);
// CMD_ABOUT: the module's about text, in the host's language, is the call's message. Not
// logged: it is no part of keying.
hostsim::CallOutcome about(Session& session);
// Drops the record of what was sent so far (the session's log, and the host's books of calls,
// stream writes and UI steps) for a front end that writes no report, so that a session kept
// open for any number of changes holds no more than the last one's. What the module did wrong
// is kept. Not while a drag goes on: its call is still being recorded.
void forget_record(Session& session);

// True once the module's process is gone (a bridged session whose child crashed, hung, ended
// or broke the protocol, found by a call or by the child's end itself): every later call fails
// saying why. A module in this process never is: its crash is the program's.
bool module_lost(const Session& session);

// The flag (a signal handler's) that stops a render or a UI cycle; the hook sees its rows.
void set_cancel_flag(Session& session, const std::atomic<bool>* flag);
void set_progress_hook(Session& session, hostsim::ProgressHook hook);

// The parameters as the module declared them in the host's language.
std::vector<DeclaredParam> declared_params(const Session& session);
// Throws a bad-value error, "WHAT VALUE is outside the accepted range LOW..HIGH", when `value`
// lies outside parameter `index`'s accepted range as the host received it (a slider's
// min..max, a popup's 1..choice count). The value is compared and named as it was given (a
// settings file's 1e308, a request's 64-bit number), never narrowed to the host's 32 bits
// first; a double that is not a number lies outside every range.
void check_value(const Session& session, int32_t index, double value, const std::string& what);
void check_value(const Session& session, int32_t index, int64_t value, const std::string& what);
inline void check_value(const Session& session, int32_t index, int32_t value,
                        const std::string& what) {
    check_value(session, index, int64_t{value}, what);
}
// The value a fresh instance holds for parameter `index`.
int32_t default_value(const Session& session, int32_t index);

// The layer the instance shows: the first call makes the instance and sends CMD_INSTANCE_INIT;
// later ones replace its frame (a new size, frame, time or downsample factors), keeping the
// parameters and their streams.
void set_layer(Session& session, hostsim::LayerSetup layer);
void set_time(Session& session, int32_t time);
int32_t current_time(const Session& session);
// The input the module sees: the layer scaled by the downsample factors.
const ImageWorld& layer_input(const Session& session);

// Sets a value (keyed at the current time when the parameter is animated); check_value first.
void set_value(Session& session, int32_t index, int32_t value);
// Keys parameter `index` at `time` (host units); throws when the host keeps no stream for it.
void set_keyframe(Session& session, int32_t index, int32_t time, double value,
                  const std::string& what);
// Drops the keyframes; the parameter keeps its value at the current time.
void remove_keyframes(Session& session, int32_t index);
// Every parameter by the program's name, as the instance holds it now.
std::vector<std::pair<std::string, int32_t>> named_values(const Session& session);
// Every parameter's keyframes.
std::vector<StreamRecord> streams(const Session& session);

// The host's render cycle at the current time into `output` (8-bit, the input's size, the
// layer's colour with the keyed alpha); throws when it fails or the cancel flag stopped it.
void render(Session& session, hostsim::RgbaImage& output);

// Adds the calls of a host cycle to the log; throws when one failed.
void take_cycle(Session& session, const hostsim::CycleOutcome& cycle, const std::string& what);
// Shows the panel the first time (with its draw cycle), else redraws it.
void draw_panel(Session& session, const std::string& what);
// The panel's control area as the module drew it; throws when the host has none.
hostsim::RgbaImage panel_image(Session& session);
// Clicks eyedropper button `tool` in the panel (arming it, or disarming an armed one).
void click_button(Session& session, int32_t tool, const std::string& what);

// A pick: the tool armed, then a click at layer pixel `at` in the layer view (or the
// composition view) with the host's cycle that samples and renders. Logs an ActionRecord;
// throws a bad value for a pixel outside the layer.
void pick(Session& session, int32_t tool, PixelPoint at, bool comp_view, const std::string& what);
// The same click without arming a tool first: the pick of whichever tool the panel has armed,
// as the user clicks in a window after clicking a button; with none armed the click stays the
// host's and nothing is sampled.
void click_view(Session& session, PixelPoint at, bool comp_view, const std::string& what);
// The same pick at the layer's first pixel with the host's sampler answering `red`, `green`,
// `blue` (opaque) instead of the image: a known screen colour taken through the module's own
// sampling and range rules.
void pick_colour(Session& session, int32_t tool, const uint8_t rgb[3], const std::string& what);

// A drag over the panel's preview, through the host's own click and mouse (hostsim's
// click_view and ScriptedMouse, as every other click goes) and the module's own polling,
// driven one step at a time: begin arms the tool and presses at `first` (a preview pixel),
// where the module's first poll finds the mouse still and samples, as over any point it
// reads; each step moves the mouse to a preview pixel and returns once the module has taken
// it, with the values it left (each point taken, the press's included, is logged as a "drag
// step" action); end releases the button and logs the click with the host's cycle after it,
// which renders with the new values and redraws the panel. Only one drag at a time; the
// module's call runs on a thread of the session's own while the caller waits, so nothing else
// may touch the session between begin and end.
struct DragStep {
    bool taken = false;  // the module read the point (false: it had already ended the drag)
    std::vector<std::pair<std::string, int32_t>> values;
};
void begin_drag(Session& session, int32_t tool, PixelPoint first, const std::string& what);
DragStep drag_step(Session& session, PixelPoint to);
void end_drag(Session& session);
bool dragging(const Session& session);
// A press at point `at` of the panel's control area as the user makes it, with no tool armed
// first: the module's click event, which clicks a button or, over the preview with a tool
// armed, drags (sampling at `at` first). True when the module is polling the mouse: drag_step
// and end_drag follow as for begin_drag. False when its call returned at once: end_drag still
// follows, to log the call and its cycle.
bool press_panel(Session& session, PixelPoint at, const std::string& what);
// A whole drag through `path`: begin at its first point, a step to each point after it, end.
// Warns of points outside the preview (the effect passes over them).
void drag(Session& session, int32_t tool, const std::vector<PixelPoint>& path,
          const std::string& what);

}  // namespace huesift_session
