// What `huesift serve` holds between requests: one session of the effect on the input, the
// last render, and the host-side history of parameter changes. Every operation goes through
// the session (and so through the host and the module); the front end only checks what a
// request asks for before anything is touched, and keeps the record of changes for undo.
//
// Operations are called one at a time (the server holds `mutex`); each throws a RequestError
// for a request it refuses, having changed nothing.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/colour.h"
#include "app/frame_sequence.h"
#include "app/frame_time.h"
#include "finish/finish.h"
#include "hostsim/image.h"
#include "serve/frame_cache.h"
#include "serve/video_frames.h"
#include "session/session.h"

namespace huesift_serve {

// A request the server refuses: `status` 400 for a bad value, 409 for one that does not fit
// the state (a drag step with no drag going on, another page's drag), 500 when the module or
// the host failed, 503 when the module's process is gone (the server then ends).
struct RequestError : std::runtime_error {
    int status;
    RequestError(int s, const std::string& message) : std::runtime_error(message), status(s) {}
};

// A message's text. Strings a request brought (a header, a name) need not be UTF-8: bytes that
// are not come out as U+FFFD, so an answer that quotes them is still JSON.
std::string json_text(const nlohmann::json& value);

// The "Finishing" group under the effect's controls: the stages after the module that the
// page sets (finish/finish.h), each off until set. A settings file's shapes are not among them.
struct FinishControl {
    const char* name;   // "black", "white", "gamma", "choke", "soften", "despill"
    const char* label;  // as the page shows it
    double min, max;    // what the stage takes
    double step;        // the slider's
    double neutral;     // the stage off
};
extern const std::vector<FinishControl> SERVE_FINISH_CONTROLS;

// The group's values, one a control in that order, and the screen colour despill removes.
struct FinishValues {
    std::vector<double> values;
    std::array<uint8_t, 3> screen = {0, 255, 0};
    bool operator==(const FinishValues& other) const = default;
};
// The stages those values set.
huesift_finish::FinishSettings finish_settings_of(const FinishValues& values);

// Every parameter's value and keyframes, and the finishing: one entry of the undo history.
struct ParamSnapshot {
    std::vector<std::pair<std::string, int32_t>> values;
    std::vector<huesift_session::StreamRecord> streams;
    FinishValues finish;
    bool operator==(const ParamSnapshot& other) const;
};
// The bytes a snapshot holds, about, as the history counts them.
size_t snapshot_bytes(const ParamSnapshot& snapshot);

// How much history is kept: past either bound the oldest steps go (the newest always stays,
// however large, so that the last change can be undone). A step is about 1 KB without
// keyframes, so the step count is what bounds it in use.
constexpr size_t SERVE_UNDO_STEPS = 1000;
constexpr size_t SERVE_UNDO_BYTES = size_t(32) << 20;
struct HistoryLimits {
    size_t steps = SERVE_UNDO_STEPS;  // undo and redo steps together
    size_t bytes = SERVE_UNDO_BYTES;
};

struct ServeOptions {
    std::string input;  // a still image, a numbered sequence or a video
    std::string module_path;
    uint16_t language = 0;      // hostsim::LANGUAGE_ENGLISH
    std::string settings_path;  // where Save settings writes
    // The frames' rate, as `key --fps` takes it: by default a video's own, else 24.
    std::optional<huesift_app::FrameRate> fps;
    huesift_app::ColourChoice colour;  // the input's space when given, and the key space
    // The bridge child to run the module in ("": the module's own way), as the session takes it.
    std::string child_program;
    size_t cache_bytes = SERVE_CACHE_BYTES;  // the frame cache's bound
};

// The frames near the one shown are keyed ahead only once no change has come for this long, so
// that a slider being moved has the session to itself.
constexpr std::chrono::milliseconds SERVE_KEY_QUIET{150};

// A page's drag over the panel's preview is its own while the page is open: another page's
// press, or any other change, is refused meanwhile. A page is known open while its live-update
// stream is; a client that has none (a script naming no page) holds its drag for this long
// after its last step, so that one that went away leaves the server usable.
constexpr std::chrono::milliseconds SERVE_DRAG_HOLD{5000};

struct ServeApp {
    std::mutex mutex;  // one operation at a time, as the host makes one call at a time
    std::unique_ptr<huesift_session::Session> session;
    std::vector<huesift_session::DeclaredParam> params;
    std::string input_name;
    std::string settings_path;
    hostsim::RgbaImage layer;  // the input frame
    hostsim::RgbaImage keyed;  // the last render, finished
    FinishValues finish;       // the Finishing group's
    int32_t frame_count = 1;
    huesift_app::FramePattern pattern;   // a sequence's; a still has none
    std::vector<int32_t> frame_numbers;  // each frame's number, as its file names it
    std::unique_ptr<VideoFrames> video;  // a video's frames; none for images
    std::mutex video_mutex;              // its reader, read from the cache's thread too
    huesift_app::FrameRate rate;         // the frames' rate, and the host's clock with it
    std::string start_timecode;          // a video's first frame's, "" when it names none
    // The histogram of frame `histogram_frame` in colour space `histogram_space`, as sent.
    std::string histogram_text;
    int32_t histogram_frame = -1, histogram_space = 0;
    int32_t frame = 0;
    huesift_app::ColourChoice colour;  // as the options gave it: each frame's layer is made so
    // A shot's frames near the one shown, read ahead and behind (and keyed ahead while the
    // server is idle) by `reader`; none for a still. `keyed_with`: the settings its keyed
    // pictures were keyed with; `changed_at`: when they last changed.
    std::unique_ptr<FrameCache> cache;
    SharedImage first_layer;  // frame 0's, as it was read
    ParamSnapshot keyed_with;
    std::chrono::steady_clock::time_point changed_at;
    std::thread reader;
    std::atomic<bool> reader_stop{false};
    bool keying_failed = false;  // keying ahead met a failure: frames are keyed on demand
    // The history, oldest first, with the bytes it holds, kept within `history_limits`.
    std::deque<ParamSnapshot> undo, redo;
    size_t history_bytes = 0;
    HistoryLimits history_limits;
    // The parameter whose slider movement the newest undo step holds: the movement's later
    // values join that step. "" once anything else changed.
    std::string open_slider;
    // A drag going on, and the values before it (one history entry for the whole drag); the
    // page whose drag it is ("" for a client that names none), whether that page had a
    // live-update stream open when it pressed, and when it last moved the drag.
    bool dragging = false;
    ParamSnapshot before_drag;
    std::string drag_owner;
    bool drag_owner_listens = false;
    std::chrono::steady_clock::time_point drag_seen;
    // Counts every change; the page's live updates wait on it.
    uint64_t version = 0;
    std::condition_variable changed;
    bool stopping = false;
    int32_t event_streams = 0;                    // live-update streams open
    std::map<std::string, int32_t> page_streams;  // of them, by the page that named itself
    // The module's process is gone (a bridged module's child died): the line that says so, and
    // the flag the server's loop ends on.
    std::string lost_line;
    std::atomic<bool> lost{false};
    ServeApp() = default;
    ServeApp(const ServeApp&) = delete;
    ServeApp& operator=(const ServeApp&) = delete;
    ~ServeApp();  // stops the cache's thread when close_app has not
};

// Opens the session on the input (a still, a numbered sequence of the frames on disk or a
// video's frames, shown from the first), renders it and draws the panel; throws an AppError
// naming the problem when the input or the module cannot be used.
std::unique_ptr<ServeApp> open_app(const ServeOptions& options);
// The same on a frame already read; `options.input` only names it.
std::unique_ptr<ServeApp> open_app_on(hostsim::RgbaImage frame, const ServeOptions& options,
                                      const huesift_app::FramePattern& pattern = {},
                                      std::vector<int32_t> frame_numbers = {},
                                      std::unique_ptr<VideoFrames> video = {});
// Ends a drag still going and sends the releases.
void close_app(ServeApp& app);

// The page's whole state as JSON: the parameters (declared names, ranges, choices, values,
// keyframes), the frame, the panel's layout, the history's depth and the version.
std::string state_json(ServeApp& app);

// Pictures for the page, as rows of red, green, blue, alpha bytes.
enum class View { original, keyed, checker, colour, matte };
struct RgbaBytes {
    int32_t width = 0, height = 0;
    std::string bytes;
};
// `step` above 1 gives every step-th pixel of every step-th row, for a viewer that shows the
// frame reduced: as the whole picture's pixels at those places, composites included.
constexpr int32_t SERVE_MAX_VIEW_STEP = 8;
RgbaBytes view_image(ServeApp& app, View view, uint8_t red, uint8_t green, uint8_t blue,
                     int32_t step = 1);
// The same of another layer and its keyed picture.
RgbaBytes view_picture(const hostsim::RgbaImage& layer, const hostsim::RgbaImage& keyed, View view,
                       uint8_t red, uint8_t green, uint8_t blue, int32_t step = 1);
// Every step-th pixel of every step-th row of `image`, from the first.
hostsim::RgbaImage every_nth(const hostsim::RgbaImage& image, int32_t step);
RgbaBytes panel_image(ServeApp& app);

// Sets parameter `name` (the program's name) to `value` and renders. `continues`: the value is
// a later one of the same slider movement, and joins the undo step the movement began.
void set_param(ServeApp& app, const std::string& name, int64_t value, bool continues = false);
// Sets the Finishing group's control `name` to `value` (checked against its range, and with the
// others: black below white) and renders; `continues` as for set_param. The screen colour
// RRGGBB despill removes.
void set_finish(ServeApp& app, const std::string& name, double value, bool continues = false);
void set_screen(ServeApp& app, const std::string& colour);
// Keys `name` at the current time with its current value (on), or drops its keyframes (off).
void set_keyframe(ServeApp& app, const std::string& name, bool on);
// A click in the composition (or layer) viewer at a layer pixel: the host's window pick cycle
// for whichever tool the panel has armed. False when no tool was armed: the click stayed the
// host's and nothing was sampled.
bool view_click(ServeApp& app, bool comp_view, int64_t x, int64_t y);
// A press in the panel at a point of its control area: the module's click event, which is a
// button's click or the start of a drag over the preview; `held` tells which. Made for page
// `client` ("" for a client that names none): refused with 409 while another page holds a drag.
struct PressResult {
    bool held = false;  // the module is polling the mouse: steps may follow
};
PressResult panel_press(ServeApp& app, int64_t x, int64_t y, const std::string& client = "");
// The mouse moved to a point of the control area with the button down; the values the module
// left, and whether it took the point. Only the page whose drag it is moves it.
huesift_session::DragStep panel_move(ServeApp& app, int64_t x, int64_t y,
                                     const std::string& client = "");
// The button released: the drag ends, the panel is redrawn and the frame rendered.
void panel_release(ServeApp& app, const std::string& client = "");
// Shift-drag in a viewer: the armed tool at the first pixel, the add tool over the rest. False
// when no tool was armed (nothing was picked).
bool rect_pick(ServeApp& app, bool comp_view, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// Whether the drag going on is held: its page is open (or, for a client that names no page,
// stepped it within SERVE_DRAG_HOLD).
bool drag_held(const ServeApp& app);
// Whether another page than `client` holds the drag going on; the routes refuse every change
// of such a client with 409 (the functions here end a drag that is no longer held).
bool drag_held_by_other(const ServeApp& app, const std::string& client);
// Goes to frame `frame` (0 .. frame_count-1): its layer from the cache (else read), its keyed
// picture from the cache when the current settings keyed it (else rendered). `loop`: the page
// plays round, so the frames after the last are the first. True when the keyed picture came
// from the cache.
bool go_to_frame(ServeApp& app, int64_t frame, bool loop = false);
// Whether the module's process is gone (ServeApp::lost), looked for now: a child that ended
// while no request came is found too, its line taken from the call that then fails.
bool module_gone(ServeApp& app);

// What the page reads of the current frame at layer pixel x, y, as JSON: its colour as stored
// (8 or 16 bits a channel), in the key space (the 8-bit layer the module sees), its three
// channels in the colour space the parameters choose (the module's own conversions), and the
// keyed alpha.
std::string pixel_json(ServeApp& app, int64_t x, int64_t y);
// How many pixels of the current frame hold each value of each channel of the chosen colour
// space, as JSON, with the channels' names.
std::string histogram_json(ServeApp& app);
// Frame `frame`'s layer and keyed picture for a page that plays, without going to it: the
// session stays at the current frame (its own pictures for that one). From the cache, else
// read and keyed on demand (the session's layer moved to the frame and back). `cached`: the
// keyed picture was kept. The frame becomes the cache's focus (`loop`: playing round).
struct FrameView {
    SharedImage layer, keyed;
    bool cached = false;
};
FrameView frame_view(ServeApp& app, int64_t frame, bool loop = false);
// What the frame cache holds, as JSON: frames, keyed, bytes and its bound.
std::string cache_json(ServeApp& app);
// One step back or forward in the history of parameter changes; false when there is none.
bool undo(ServeApp& app);
bool redo(ServeApp& app);
// Writes every parameter with its keyframes to the settings file; returns its path.
std::string save_settings(ServeApp& app);

}  // namespace huesift_serve
