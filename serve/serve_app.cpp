#include "serve/serve_app.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "app/composite.h"
#include "app/errors.h"
#include "app/finishing.h"
#include "app/frame_sequence.h"
#include "app/frame_sink.h"
#include "app/frame_source.h"
#include "app/output_files.h"
#include "app/session_settings.h"
#include "app/settings_file.h"
#include "media/timecode.h"
#include "serve/key_space.h"

namespace huesift_serve {
namespace {

// The clock `key` keys the shot on: its first frame at time 0, so that saved keyframes count
// frames from it as key's do.
huesift_app::ShotClock shot_clock(const ServeApp& app) {
    return {app.rate, app.frame_numbers.front()};
}

namespace hs = huesift_session;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void bad_request(const std::string& message) {
    throw RequestError(400, message);
}

// Runs a session step; the session's refusals of values become 400s, its failures 500s.
template <typename F>
auto through_session(F&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const hs::SessionError& e) {
        throw RequestError(e.kind == hs::ErrorKind::bad_value ? 400 : 500, e.what());
    }
}

ParamSnapshot snapshot(const ServeApp& app) {
    return {hs::named_values(*app.session), hs::streams(*app.session), app.finish};
}

int32_t index_of(const std::string& name) {
    const std::optional<int32_t> index = hs::param_index(name);
    if (!index) bad_request("no parameter '" + name + "'");
    return *index;
}

// 0 .. limit-1, else a 400 naming `what`.
int32_t coordinate(int64_t value, int32_t limit, const std::string& what) {
    if (value < 0 || value >= limit)
        bad_request(what + " " + std::to_string(value) + " lies outside 0.." +
                    std::to_string(limit - 1));
    return static_cast<int32_t>(value);
}

SharedImage share(hostsim::RgbaImage image) {
    return std::make_shared<const hostsim::RgbaImage>(std::move(image));
}

ParamSnapshot snapshot(const ServeApp& app);

// The cache hears of the keyed picture of the current frame, and of new settings: every keyed
// picture of the old ones goes.
// The finishing stages after the module, on its key of the frame in the session now.
void finish_keyed(const ServeApp& app, const hostsim::RgbaImage& layer, hostsim::RgbaImage& keyed) {
    const huesift_finish::FinishSettings finish = finish_settings_of(app.finish);
    if (!huesift_app::finishing_on(finish)) return;
    media::Picture colour = huesift_app::picture_of_argb(layer);
    const huesift_app::FinishedFrame finished =
        huesift_app::finish_frame(finish, hs::current_time(*app.session), colour, keyed);
    keyed = huesift_app::finished_argb(keyed, colour, finished);
}

void note_keyed(ServeApp& app) {
    if (!app.cache) return;
    ParamSnapshot now = snapshot(app);
    if (!(now == app.keyed_with)) {
        new_generation(*app.cache);
        app.keyed_with = std::move(now);
        app.changed_at = Clock::now();
    }
    keep_keyed(*app.cache, app.frame, share(app.keyed), current_generation(*app.cache));
}

// The frame rendered again and the panel redrawn, as the host does after a change. The server
// writes no report: what the session recorded of the change is dropped, so that memory stays
// the same over any number of changes.
void refresh(ServeApp& app) {
    hs::render(*app.session, app.keyed);
    finish_keyed(app, app.layer, app.keyed);
    note_keyed(app);
    hs::draw_panel(*app.session, "drawing the panel");
    ++app.version;
    app.changed.notify_all();
    if (!app.dragging) hs::forget_record(*app.session);
}

void push_step(ServeApp& app, std::deque<ParamSnapshot>& steps, ParamSnapshot step) {
    app.history_bytes += snapshot_bytes(step);
    steps.push_back(std::move(step));
}

ParamSnapshot pop_step(ServeApp& app, std::deque<ParamSnapshot>& steps) {
    ParamSnapshot step = std::move(steps.back());
    steps.pop_back();
    app.history_bytes -= snapshot_bytes(step);
    return step;
}

// The oldest undo steps go while the history is past its bounds.
void trim_history(ServeApp& app) {
    const HistoryLimits& limits = app.history_limits;
    while (app.undo.size() > 1 &&
           (app.undo.size() + app.redo.size() > limits.steps || app.history_bytes > limits.bytes)) {
        app.history_bytes -= snapshot_bytes(app.undo.front());
        app.undo.pop_front();
    }
}

// Records `before` in the history when the step changed any parameter; true when it did.
bool remember(ServeApp& app, const ParamSnapshot& before) {
    if (before == snapshot(app)) return false;
    push_step(app, app.undo, before);
    while (!app.redo.empty()) pop_step(app, app.redo);
    app.open_slider.clear();
    trim_history(app);
    return true;
}

// A slider dragged is one change to the user: its later values (`continues`) join the step its
// first one made, and a movement that ends where it began leaves no step.
void remember_slider(ServeApp& app, const ParamSnapshot& before, const std::string& slider,
                     bool continues) {
    if (continues && app.open_slider == slider && !app.undo.empty()) {
        if (app.undo.back() == snapshot(app)) {
            pop_step(app, app.undo);
            app.open_slider.clear();
        }
    } else {
        app.open_slider = remember(app, before) ? slider : "";
    }
}

// The Finishing group's values as the stages check them: a 400 naming the one refused.
void check_finish(const FinishValues& values) {
    try {
        huesift_finish::check_settings(finish_settings_of(values));
    } catch (const huesift_finish::FinishError& e) {
        bad_request(e.what());
    }
}

// A drag the page never ended (it was closed, or lost the release) ends before anything else.
void end_dangling_drag(ServeApp& app) {
    if (!app.dragging) return;
    panel_release(app, app.drag_owner);
}

// Whether the last action the session recorded (a click's) took a sample: with no tool armed
// the module asks for no render and the click stays the host's.
bool last_action_sampled(const hs::Session& s) {
    return !s.log.actions.empty() && s.log.actions.back().sampled;
}

void restore(ServeApp& app, const ParamSnapshot& target) {
    hs::Session& s = *app.session;
    for (const hs::StreamRecord& stream : target.streams) {
        const int32_t index = *hs::param_index(stream.name);
        hs::remove_keyframes(s, index);
        for (const auto& [time, value] : stream.keyframes)
            hs::set_keyframe(s, index, time, value, "restoring " + stream.name);
    }
    for (const auto& [name, value] : target.values) {
        const int32_t index = *hs::param_index(name);
        bool animated = false;
        for (const hs::StreamRecord& stream : target.streams)
            animated = animated || (stream.name == name && !stream.keyframes.empty());
        if (!animated) hs::set_value(s, index, value);
    }
    app.finish = target.finish;
}

hostsim::LayerSetup layer_at(const ServeApp& app, const hostsim::RgbaImage& image, int32_t frame) {
    hostsim::LayerSetup layer;
    layer.image = image;
    layer.current_time =
        huesift_app::shot_frame_time(shot_clock(app), app.frame_numbers[size_t(frame)]);
    return layer;
}

// Frame `f`'s layer read from the input: a sequence's file, or a video's frame with those its
// reader decodes on the way kept in the cache (a step back then finds its frame).
SharedImage read_layer(ServeApp& app, int32_t f) {
    if (app.video) {
        std::lock_guard<std::mutex> lock(app.video_mutex);
        const int32_t room = int32_t(wanted_frames(*app.cache).size());
        return share(video_frame_passing(
            *app.video, f, f - room, [&app](int32_t passed, hostsim::RgbaImage image) {
                keep_layer(*app.cache, passed, share(std::move(image)));
            }));
    }
    // Frames given with no files to read them from (a test's) are all the first.
    if (!huesift_app::is_sequence(app.pattern)) return app.first_layer;
    return share(huesift_app::read_layer_file(
        huesift_app::frame_path(app.pattern, app.frame_numbers[size_t(f)]), "INPUT", app.colour));
}

// Frame `f` keyed with the current settings from its layer, the session's layer and clock moved
// to it and back to the current frame's; kept in the cache. What fails is thrown, the session
// left at the current frame.
SharedImage key_other_frame(ServeApp& app, int32_t f, const hostsim::RgbaImage& layer) {
    const uint64_t generation = current_generation(*app.cache);
    hs::Session& s = *app.session;
    hostsim::RgbaImage keyed;
    try {
        hs::set_layer(s, layer_at(app, layer, f));
        hs::render(s, keyed);
        finish_keyed(app, layer, keyed);
    } catch (...) {
        try {
            hs::set_layer(s, layer_at(app, app.layer, app.frame));
        } catch (const std::exception&) {
            // The request that meets the session next says what went wrong.
        }
        throw;
    }
    hs::set_layer(s, layer_at(app, app.layer, app.frame));
    hs::forget_record(s);
    SharedImage shared = share(std::move(keyed));
    keep_keyed(*app.cache, f, shared, generation);
    return shared;
}

// One frame near the focus keyed with the current settings, when the server has been quiet
// (no change, no frame asked for) for SERVE_KEY_QUIET and no request holds the session; the
// session's layer is the current frame's again after. True when one was keyed.
bool key_ahead(ServeApp& app, const std::vector<int32_t>& wanted) {
    std::unique_lock<std::mutex> lock(app.mutex, std::try_to_lock);
    if (!lock || app.dragging || app.stopping || app.lost || app.keying_failed ||
        Clock::now() - app.changed_at < SERVE_KEY_QUIET)
        return false;
    for (int32_t f : wanted) {
        const CachedFrame cached = cached_frame(*app.cache, f);
        if (!cached.layer || cached.keyed) continue;
        try {
            key_other_frame(app, f, *cached.layer);
            return true;
        } catch (const std::exception&) {
            // Frames are keyed on demand from now on; a failing module fails the next request.
            app.keying_failed = true;
            return false;
        }
    }
    return false;
}

// The cache's thread: the layers of the frames near the focus read first, nearest first, then
// their keyed pictures while the server is quiet.
void read_ahead(ServeApp& app) {
    std::set<int32_t> unreadable;  // said so when the page asks for one
    while (!app.reader_stop) {
        bool worked = false;
        const std::vector<int32_t> wanted = wanted_frames(*app.cache);
        for (int32_t f : wanted) {
            if (app.reader_stop) return;
            if (unreadable.count(f) || cached_frame(*app.cache, f).layer) continue;
            try {
                obtain_layer(*app.cache, f, [&] { return read_layer(app, f); });
            } catch (const std::exception&) {
                unreadable.insert(f);
            }
            worked = true;
            break;
        }
        if (!worked) worked = key_ahead(app, wanted);
        if (!worked) {
            std::unique_lock<std::mutex> lock(app.cache->mutex);
            app.cache->changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
}

RgbaBytes to_rgba(const hostsim::RgbaImage& image) {
    RgbaBytes out;
    out.width = image.width;
    out.height = image.height;
    out.bytes.resize(size_t(image.width) * image.height * 4);
    const uint8_t* in = image.pixels.data();
    for (size_t i = 0; i < out.bytes.size(); i += 4) {
        out.bytes[i] = static_cast<char>(in[i + 1]);
        out.bytes[i + 1] = static_cast<char>(in[i + 2]);
        out.bytes[i + 2] = static_cast<char>(in[i + 3]);
        out.bytes[i + 3] = static_cast<char>(in[i]);
    }
    return out;
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

hostsim::RgbaImage every_nth(const hostsim::RgbaImage& image, int32_t step) {
    if (step <= 1) return image;
    const int32_t width = (image.width + step - 1) / step;
    const int32_t height = (image.height + step - 1) / step;
    hostsim::RgbaImage out = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::memcpy(
                out.pixels.data() + (size_t(y) * width + x) * 4,
                image.pixels.data() + (size_t(y) * step * image.width + size_t(x) * step) * 4, 4);
    return out;
}

size_t snapshot_bytes(const ParamSnapshot& snapshot) {
    size_t bytes = sizeof snapshot;
    for (const auto& [name, value] : snapshot.values)
        bytes += sizeof(std::pair<std::string, int32_t>) + name.size();
    for (const hs::StreamRecord& stream : snapshot.streams)
        bytes += sizeof stream + stream.name.size() +
                 stream.keyframes.size() * sizeof(std::pair<int32_t, double>);
    return bytes;
}

const std::vector<FinishControl> SERVE_FINISH_CONTROLS = {
    {"black", "Clip black", 0, 1, 0.01, 0},
    {"white", "Clip white", 0, 1, 0.01, 1},
    {"gamma", "Matte gamma", huesift_finish::FINISH_GAMMA_MIN, huesift_finish::FINISH_GAMMA_MAX,
     0.05, 1},
    {"choke", "Choke", -huesift_finish::FINISH_CHOKE_MAX, huesift_finish::FINISH_CHOKE_MAX, 0.05,
     0},
    {"soften", "Soften", 0, huesift_finish::FINISH_SOFTEN_MAX, 0.1, 0},
    {"despill", "Despill", 0, 1, 0.01, 0},
};

huesift_finish::FinishSettings finish_settings_of(const FinishValues& f) {
    huesift_finish::FinishSettings s;
    const auto value = [&](size_t i) {
        return i < f.values.size() ? f.values[i] : SERVE_FINISH_CONTROLS[i].neutral;
    };
    s.levels = {value(0), value(1), value(2)};
    s.choke.amount = value(3);
    s.soften.radius = value(4);
    s.despill.amount = value(5);
    s.despill.screen = {f.screen[0] / 255.0, f.screen[1] / 255.0, f.screen[2] / 255.0};
    return s;
}

bool ParamSnapshot::operator==(const ParamSnapshot& other) const {
    if (values != other.values || streams.size() != other.streams.size() ||
        !(finish == other.finish))
        return false;
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].name != other.streams[i].name ||
            streams[i].keyframes != other.streams[i].keyframes)
            return false;
    return true;
}

std::unique_ptr<ServeApp> open_app(const ServeOptions& options) {
    const huesift_app::FrameSource source = huesift_app::frame_source_of("INPUT", options.input);
    if (source.kind == huesift_app::SourceKind::video) {
        // A video: its frames 0 .. count-1, as `key` numbers them, the first one shown.
        std::unique_ptr<VideoFrames> video =
            open_video_frames("INPUT", options.input, VIDEO_CACHE_FRAMES, options.colour);
        hostsim::RgbaImage first = video_frame(*video, 0);
        std::vector<int32_t> numbers(size_t(video->frame_count));
        for (int32_t i = 0; i < video->frame_count; ++i) numbers[size_t(i)] = i;
        return open_app_on(std::move(first), options, {}, std::move(numbers), std::move(video));
    }
    if (source.kind == huesift_app::SourceKind::still)
        return open_app_on(huesift_app::read_layer_file(options.input, "INPUT", options.colour),
                           options);
    // A numbered sequence: the frames on disk, in order, the first one shown.
    std::vector<int32_t> numbers = huesift_app::discover_frames("INPUT", source.pattern);
    hostsim::RgbaImage first = huesift_app::read_layer_file(
        huesift_app::frame_path(source.pattern, numbers.front()), "INPUT", options.colour);
    return open_app_on(std::move(first), options, source.pattern, std::move(numbers));
}

std::unique_ptr<ServeApp> open_app_on(hostsim::RgbaImage frame, const ServeOptions& options,
                                      const huesift_app::FramePattern& pattern,
                                      std::vector<int32_t> frame_numbers,
                                      std::unique_ptr<VideoFrames> video) {
    auto app = std::make_unique<ServeApp>();
    app->pattern = pattern;
    app->colour = options.colour;
    // The rate `key` keys at: --fps, else a video's own, else 24.
    if (options.fps)
        app->rate = *options.fps;
    else if (video)
        app->rate = video->rate;
    if (video && video->cursor && video->cursor->reader)
        app->start_timecode = video->cursor->reader->info().timecode;
    app->video = std::move(video);
    app->frame_numbers = std::move(frame_numbers);
    if (app->frame_numbers.empty()) app->frame_numbers.push_back(0);
    app->frame_count = static_cast<int32_t>(app->frame_numbers.size());
    app->input_name = options.input;
    app->settings_path = options.settings_path;
    app->layer = std::move(frame);
    for (const FinishControl& c : SERVE_FINISH_CONTROLS) app->finish.values.push_back(c.neutral);
    hs::SessionOptions session_options;
    session_options.module_path = options.module_path;
    session_options.language = options.language;
    session_options.child_program = options.child_program;
    // The clock `key` keys the input on, so that saved keyframe times mean the same to it.
    session_options.time_scale = huesift_app::host_time_scale(app->rate);
    try {
        app->session = hs::open_session(session_options);
        app->params = hs::declared_params(*app->session);
        hostsim::LayerSetup layer;
        layer.image = app->layer;
        layer.current_time = huesift_app::shot_frame_time(shot_clock(*app), app->frame_numbers[0]);
        hs::set_layer(*app->session, layer);
        if (app->frame_count > 1) {
            app->cache = std::make_unique<FrameCache>(app->frame_count, options.cache_bytes);
            app->first_layer = share(app->layer);
            keep_layer(*app->cache, 0, app->first_layer);
        }
        refresh(*app);
    } catch (const hs::SessionError& e) {
        throw huesift_app::AppError(e.what());
    }
    if (app->cache) app->reader = std::thread(read_ahead, std::ref(*app));
    return app;
}

void stop_reader(ServeApp& app) {
    if (!app.reader.joinable()) return;
    app.reader_stop = true;
    app.cache->changed.notify_all();
    app.reader.join();
}

ServeApp::~ServeApp() {
    stop_reader(*this);
}

void close_app(ServeApp& app) {
    stop_reader(app);
    std::lock_guard<std::mutex> lock(app.mutex);
    app.stopping = true;
    app.changed.notify_all();
    if (!app.session) return;
    try {
        end_dangling_drag(app);
    } catch (const std::exception&) {
        // The releases below still go out.
    }
    // A module whose process is gone has nothing left to release.
    if (!hs::module_lost(*app.session)) hs::finish(*app.session);
}

namespace {

json finishing_json(const ServeApp& app) {
    json controls = json::array();
    for (size_t i = 0; i < SERVE_FINISH_CONTROLS.size(); ++i) {
        const FinishControl& c = SERVE_FINISH_CONTROLS[i];
        controls.push_back({{"name", c.name},
                            {"label", c.label},
                            {"min", c.min},
                            {"max", c.max},
                            {"step", c.step},
                            {"default", c.neutral},
                            {"value", app.finish.values[i]}});
    }
    char screen[8];
    std::snprintf(screen, sizeof screen, "%02X%02X%02X", app.finish.screen[0], app.finish.screen[1],
                  app.finish.screen[2]);
    return {{"controls", controls}, {"screen", screen}};
}

}  // namespace

std::string state_json(ServeApp& app) {
    hs::Session& s = *app.session;
    json params = json::array();
    const auto values = hs::named_values(s);
    const auto streams = hs::streams(s);
    for (const hs::DeclaredParam& d : app.params) {
        const std::string name = hs::param_name(d.index);
        if (name.empty()) continue;  // the preview control has no value
        json p = {{"name", name},        {"label", d.name},     {"index", d.index},
                  {"min", d.accept_min}, {"max", d.accept_max}, {"default", d.default_value}};
        if (!d.choices.empty()) p["choices"] = d.choices;
        for (const auto& [n, v] : values)
            if (n == name) p["value"] = v;
        json keys = json::array();
        for (const hs::StreamRecord& stream : streams)
            if (stream.name == name)
                for (const auto& [time, value] : stream.keyframes)
                    keys.push_back({{"time", time}, {"value", value}});
        p["keyframes"] = keys;
        params.push_back(p);
    }
    // In points of the control's area, the panel image's pixels.
    const hostsim::ControlLayout layout =
        hostsim::control_layout(Rect{}, s.layer_width, s.layer_height);
    const int32_t preview_w = layout.preview.right, preview_h = layout.preview.bottom;
    const hostsim::RgbaImage panel = hs::panel_image(s);
    json buttons = json::array();
    for (int32_t tool = 0; tool < PANEL_BUTTON_COUNT; ++tool) {
        const Point centre = hostsim::middle_of(layout.buttons[tool]);
        const Rect& r = layout.buttons[tool];
        buttons.push_back({{"tool", hs::tool_name(tool)},
                           {"x", centre.h},
                           {"y", centre.v},
                           {"rect", {r.left, r.top, r.right, r.bottom}}});
    }
    return json_text(json{
        {"version", app.version},
        {"input", app.input_name},
        {"width", s.layer_width},
        {"height", s.layer_height},
        {"frame", app.frame},
        {"frames", app.frame_count},
        {"frame_numbers", app.frame_numbers},
        {"fps", {{"num", app.rate.num}, {"den", app.rate.den}}},
        {"time", hs::current_time(s)},
        // The video's own timecode, counted on to the frame shown.
        {"start_timecode", app.start_timecode},
        {"timecode",
         app.start_timecode.empty()
             ? std::string()
             : media::timecode_after(app.start_timecode, {app.rate.num, app.rate.den}, app.frame)},
        {"time_scale", s.config.time_scale},
        {"params", params},
        {"finishing", finishing_json(app)},
        {"panel",
         {{"width", panel.width},
          {"height", panel.height},
          {"preview", {{"width", preview_w}, {"height", preview_h}}},
          {"buttons", buttons}}},
        {"dragging", app.dragging},
        {"drag_held", drag_held(app)},
        {"undo", app.undo.size()},
        {"redo", app.redo.size()},
        {"settings", app.settings_path}});
}

RgbaBytes view_image(ServeApp& app, View view, uint8_t red, uint8_t green, uint8_t blue,
                     int32_t step) {
    return view_picture(app.layer, app.keyed, view, red, green, blue, step);
}

RgbaBytes view_picture(const hostsim::RgbaImage& layer, const hostsim::RgbaImage& keyed, View view,
                       uint8_t red, uint8_t green, uint8_t blue, int32_t step) {
    switch (view) {
        case View::original:
            return to_rgba(every_nth(layer, step));
        case View::keyed:
            return to_rgba(every_nth(keyed, step));
        case View::checker:
        case View::colour: {
            huesift_app::Background background;
            background.checker = view == View::checker;
            background.red = red;
            background.green = green;
            background.blue = blue;
            return to_rgba(huesift_app::composite_over(keyed, background, step));
        }
        case View::matte: {
            hostsim::RgbaImage grey = every_nth(keyed, step);
            for (size_t i = 0; i < grey.pixels.size(); i += 4) {
                grey.pixels[i + 1] = grey.pixels[i + 2] = grey.pixels[i + 3] = grey.pixels[i];
                grey.pixels[i] = 255;
            }
            return to_rgba(grey);
        }
    }
    return {};
}

RgbaBytes panel_image(ServeApp& app) {
    RgbaBytes panel = to_rgba(through_session([&] { return hs::panel_image(*app.session); }));
    // The panel is an opaque window: its pixels' fourth byte is no alpha of the picture.
    for (size_t i = 3; i < panel.bytes.size(); i += 4) panel.bytes[i] = char(255);
    return panel;
}

void set_param(ServeApp& app, const std::string& name, int64_t value, bool continues) {
    const int32_t index = index_of(name);
    through_session([&] {
        hs::check_value(*app.session, index, value, name);
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        hs::set_value(*app.session, index, static_cast<int32_t>(value));
        remember_slider(app, before, name, continues);
        refresh(app);
    });
}

void set_finish(ServeApp& app, const std::string& name, double value, bool continues) {
    size_t index = SERVE_FINISH_CONTROLS.size();
    for (size_t i = 0; i < SERVE_FINISH_CONTROLS.size(); ++i)
        if (name == SERVE_FINISH_CONTROLS[i].name) index = i;
    if (index == SERVE_FINISH_CONTROLS.size()) bad_request("no finishing control '" + name + "'");
    FinishValues changed = app.finish;
    changed.values[index] = value;
    check_finish(changed);
    through_session([&] {
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        app.finish = changed;
        remember_slider(app, before, "finishing." + name, continues);
        refresh(app);
    });
}

void set_screen(ServeApp& app, const std::string& colour) {
    std::array<uint8_t, 3> rgb{};
    try {
        rgb = huesift_app::parse_colour("screen", colour);
    } catch (const huesift_app::AppError& e) {
        bad_request(e.what());
    }
    FinishValues changed = app.finish;
    changed.screen = rgb;
    check_finish(changed);
    through_session([&] {
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        app.finish = changed;
        remember(app, before);
        refresh(app);
    });
}

void set_keyframe(ServeApp& app, const std::string& name, bool on) {
    const int32_t index = index_of(name);
    through_session([&] {
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        hs::Session& s = *app.session;
        if (on) {
            int32_t value = 0;
            for (const auto& [n, v] : hs::named_values(s))
                if (n == name) value = v;
            hs::set_keyframe(s, index, hs::current_time(s), value, "keyframe " + name);
        } else {
            hs::remove_keyframes(s, index);
        }
        remember(app, before);
        refresh(app);
    });
}

bool view_click(ServeApp& app, bool comp_view, int64_t x, int64_t y) {
    hs::Session& s = *app.session;
    const int32_t px = coordinate(x, s.layer_width, "x");
    const int32_t py = coordinate(y, s.layer_height, "y");
    return through_session([&] {
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        hs::click_view(s, {px, py}, comp_view,
                       "click at " + std::to_string(px) + "," + std::to_string(py));
        const bool sampled = last_action_sampled(s);
        remember(app, before);
        refresh(app);
        return sampled;
    });
}

bool drag_held(const ServeApp& app) {
    if (!app.dragging) return false;
    // A page's drag lasts while the page is open; a script's, while it keeps stepping it.
    if (app.drag_owner_listens) {
        auto it = app.page_streams.find(app.drag_owner);
        return it != app.page_streams.end() && it->second > 0;
    }
    return Clock::now() - app.drag_seen < SERVE_DRAG_HOLD;
}

bool drag_held_by_other(const ServeApp& app, const std::string& client) {
    return app.drag_owner != client && drag_held(app);
}

PressResult panel_press(ServeApp& app, int64_t x, int64_t y, const std::string& client) {
    if (drag_held_by_other(app, client))
        throw RequestError(409,
                           "another page is dragging over the preview: press again once "
                           "it lets go");
    hs::Session& s = *app.session;
    const hostsim::RgbaImage panel = through_session([&] { return hs::panel_image(s); });
    const int32_t px = coordinate(x, panel.width, "x");
    const int32_t py = coordinate(y, panel.height, "y");
    return through_session([&] {
        end_dangling_drag(app);
        app.before_drag = snapshot(app);
        const bool held = hs::press_panel(
            s, {px, py}, "press at " + std::to_string(px) + "," + std::to_string(py));
        app.dragging = true;
        app.drag_owner = client;
        auto streams = app.page_streams.find(client);
        app.drag_owner_listens = streams != app.page_streams.end() && streams->second > 0;
        app.drag_seen = Clock::now();
        if (!held) {
            // A button's click (or a press the module let go at once): over already.
            panel_release(app, client);
            return PressResult{false};
        }
        ++app.version;
        app.changed.notify_all();
        return PressResult{true};
    });
}

// A step or release of the drag going on, by `client`: only the page whose drag it is.
void check_drag_owner(const ServeApp& app, const std::string& client) {
    if (!app.dragging) throw RequestError(409, "no drag is going on");
    if (app.drag_owner != client) throw RequestError(409, "the drag going on is another page's");
}

hs::DragStep panel_move(ServeApp& app, int64_t x, int64_t y, const std::string& client) {
    check_drag_owner(app, client);
    app.drag_seen = Clock::now();
    hs::Session& s = *app.session;
    const hostsim::RgbaImage panel = through_session([&] { return hs::panel_image(s); });
    const int32_t px = coordinate(x, panel.width, "x");
    const int32_t py = coordinate(y, panel.height, "y");
    return through_session([&] {
        hs::DragStep step = hs::drag_step(s, {px, py});
        ++app.version;
        app.changed.notify_all();
        return step;
    });
}

void panel_release(ServeApp& app, const std::string& client) {
    check_drag_owner(app, client);
    app.dragging = false;
    app.drag_owner.clear();
    through_session([&] {
        hs::end_drag(*app.session);
        remember(app, app.before_drag);
        refresh(app);
    });
}

bool rect_pick(ServeApp& app, bool comp_view, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    hs::Session& s = *app.session;
    const int32_t ax = coordinate(x0, s.layer_width, "x0"),
                  ay = coordinate(y0, s.layer_height, "y0");
    const int32_t bx = coordinate(x1, s.layer_width, "x1"),
                  by = coordinate(y1, s.layer_height, "y1");
    return through_session([&] {
        end_dangling_drag(app);
        const ParamSnapshot before = snapshot(app);
        const std::string what = "rectangle pick";
        hs::click_view(s, {ax, ay}, comp_view, what);
        // With no tool armed nothing is picked, the rest of the rectangle included.
        if (!last_action_sampled(s)) {
            refresh(app);
            return false;
        }
        // Every pixel of a small rectangle; a larger one is taken at an even grid of at most
        // RECT_PICK_GRID x RECT_PICK_GRID points, corners included, as each pick is a whole
        // host cycle with a render.
        constexpr int32_t RECT_PICK_GRID = 8;
        const int32_t lx = std::min(ax, bx), hx = std::max(ax, bx);
        const int32_t ly = std::min(ay, by), hy = std::max(ay, by);
        const int32_t nx = std::min(hx - lx + 1, RECT_PICK_GRID);
        const int32_t ny = std::min(hy - ly + 1, RECT_PICK_GRID);
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const int32_t x = nx == 1 ? lx : lx + int32_t(int64_t(hx - lx) * i / (nx - 1));
                const int32_t y = ny == 1 ? ly : ly + int32_t(int64_t(hy - ly) * j / (ny - 1));
                if (x == ax && y == ay) continue;
                hs::pick(s, hs::SESSION_TOOL_ADD, {x, y}, comp_view, what);
            }
        remember(app, before);
        refresh(app);
        return true;
    });
}

bool go_to_frame(ServeApp& app, int64_t frame, bool loop) {
    const int32_t f = coordinate(frame, app.frame_count, "frame");
    // The frame's layer is in hand before anything changes: one that cannot be read leaves the
    // frame shown as it was.
    SharedImage layer;
    if (app.cache) {
        set_focus(*app.cache, f, loop);
        try {
            layer = obtain_layer(*app.cache, f, [&] { return read_layer(app, f); });
        } catch (const huesift_app::AppError& e) {
            throw RequestError(500, e.what());
        }
    } else {
        layer = share(app.layer);
    }
    return through_session([&] {
        end_dangling_drag(app);
        // The settings are the cache's now (a drag just ended has keyed the frame with its own).
        const CachedFrame cached = app.cache ? cached_frame(*app.cache, f) : CachedFrame{};
        app.frame = f;
        app.layer = *layer;
        hs::set_layer(*app.session, layer_at(app, app.layer, f));
        if (app.cache) app.changed_at = Clock::now();
        if (!cached.keyed) {
            refresh(app);
            return false;
        }
        // Keyed with these settings already: the render it would make is the one kept.
        app.keyed = *cached.keyed;
        hs::draw_panel(*app.session, "drawing the panel");
        ++app.version;
        app.changed.notify_all();
        hs::forget_record(*app.session);
        return true;
    });
}

namespace {

int32_t colour_space(const ServeApp& app) {
    for (const auto& [name, value] : hs::named_values(*app.session))
        if (name == "color_space") return value;
    return SERVE_SPACE_LAB;
}

std::string space_name(int32_t space) {
    return space == SERVE_SPACE_YUV ? "YUV" : space == SERVE_SPACE_RGB ? "RGB" : "Lab";
}

}  // namespace

bool module_gone(ServeApp& app) {
    std::lock_guard<std::mutex> lock(app.mutex);
    if (app.lost || !app.session || !hs::module_lost(*app.session)) return app.lost;
    app.lost_line = "the module's process is gone";
    if (!app.dragging) {
        try {
            // A call of no consequence, whose failure says how the child ended.
            hs::forget_record(*app.session);
        } catch (const std::exception& e) {
            app.lost_line = e.what();
        }
    }
    app.lost = true;
    return true;
}

std::string pixel_json(ServeApp& app, int64_t x, int64_t y) {
    hostsim::RgbaImage& layer = app.layer;
    const int32_t px = coordinate(x, layer.width, "x");
    const int32_t py = coordinate(y, layer.height, "y");
    // The host's pixels are alpha, red, green, blue; the page reads red, green, blue, alpha.
    json stored;
    uint8_t key[3];
    if (layer.deep) {
        const uint16_t* p = hostsim::pixel16(layer, px, py);
        stored = {{"bits", 16}, {"rgba", {p[1], p[2], p[3], p[0]}}};
        for (int k = 0; k < 3; ++k) key[k] = hostsim::channel_16_to_8(p[k + 1]);
    } else {
        const uint8_t* p = hostsim::pixel8(layer, px, py);
        stored = {{"bits", 8}, {"rgba", {p[1], p[2], p[3], p[0]}}};
        for (int k = 0; k < 3; ++k) key[k] = p[k + 1];
    }
    const int32_t space = colour_space(app);
    const KeyChannels channels = key_channels(space, key[0], key[1], key[2]);
    return json_text(json{{"x", px},
                          {"y", py},
                          {"stored", stored},
                          {"key", {key[0], key[1], key[2]}},
                          {"space", space_name(space)},
                          {"names", channel_names(space)},
                          {"channels", {channels.c[0], channels.c[1], channels.c[2]}},
                          {"alpha", hostsim::pixel8(app.keyed, px, py)[0]}});
}

std::string histogram_json(ServeApp& app) {
    // The counts depend on the frame and the space only: a change of any range or of the
    // fuzziness (every slider value) finds them made.
    const int32_t space = colour_space(app);
    if (app.histogram_frame == app.frame && app.histogram_space == space) return app.histogram_text;
    const ChannelHistogram histogram = channel_histogram(app.layer, space);
    app.histogram_text = json_text(json{{"frame", app.frame},
                                        {"space", space_name(space)},
                                        {"names", channel_names(space)},
                                        {"counts", histogram.counts}});
    app.histogram_frame = app.frame;
    app.histogram_space = space;
    return app.histogram_text;
}

FrameView frame_view(ServeApp& app, int64_t frame, bool loop) {
    const int32_t f = coordinate(frame, app.frame_count, "frame");
    if (!app.cache || f == app.frame) return {share(app.layer), share(app.keyed), true};
    set_focus(*app.cache, f, loop);
    SharedImage layer;
    try {
        layer = obtain_layer(*app.cache, f, [&] { return read_layer(app, f); });
    } catch (const huesift_app::AppError& e) {
        throw RequestError(500, e.what());
    }
    end_dangling_drag(app);
    const SharedImage keyed = cached_frame(*app.cache, f).keyed;
    if (keyed) return {layer, keyed, true};
    return {layer, through_session([&] { return key_other_frame(app, f, *layer); }), false};
}

std::string cache_json(ServeApp& app) {
    if (!app.cache) return json_text(json{{"frames", 1}, {"keyed", 1}, {"bytes", 0}, {"limit", 0}});
    const CacheCounts counts = cache_counts(*app.cache);
    return json_text(json{{"frames", counts.frames},
                          {"keyed", counts.keyed},
                          {"bytes", counts.bytes},
                          {"limit", counts.limit}});
}

bool undo(ServeApp& app) {
    return through_session([&] {
        end_dangling_drag(app);
        if (app.undo.empty()) return false;
        push_step(app, app.redo, snapshot(app));
        const ParamSnapshot target = pop_step(app, app.undo);
        app.open_slider.clear();
        trim_history(app);
        restore(app, target);
        refresh(app);
        return true;
    });
}

bool redo(ServeApp& app) {
    return through_session([&] {
        end_dangling_drag(app);
        if (app.redo.empty()) return false;
        push_step(app, app.undo, snapshot(app));
        const ParamSnapshot target = pop_step(app, app.redo);
        app.open_slider.clear();
        trim_history(app);
        restore(app, target);
        refresh(app);
        return true;
    });
}

std::string save_settings(ServeApp& app) {
    huesift_app::SettingsRecord record =
        huesift_app::settings_of(*app.session, shot_clock(app), app.colour.key);
    const huesift_finish::FinishSettings finish = finish_settings_of(app.finish);
    if (huesift_app::finishing_on(finish)) record.finishing = finish;
    try {
        huesift_app::StagedOutputs staged;
        staged.prepare(app.settings_path, "the settings file");
        staged.stage_text(app.settings_path, "the settings file",
                          huesift_app::settings_to_json(record));
        staged.commit();
    } catch (const huesift_app::AppError& e) {
        throw RequestError(500, e.what());
    }
    return app.settings_path;
}

}  // namespace huesift_serve
