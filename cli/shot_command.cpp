#include "shot_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "cancel.h"
#include "cli_error.h"
#include "frame_sequence.h"
#include "image_files.h"
#include "json_files.h"
#include "media/video.h"
#include "output_files.h"
#include "progress.h"
#include "session_settings.h"
#include "settings_file.h"
#include "text.h"

// POSIX leaves this declaration to the program. start_workers() passes it on, so that a worker
// runs in the same environment as this process.
extern char** environ;

namespace huesift_cli {
namespace {

namespace fs = std::filesystem;
namespace hs = huesift_session;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so that setting the system's time during a run cannot make a
// duration negative.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What became of one frame.
struct FrameOutcome {
    int32_t frame = 0;
    // The numbers 0 to 2 travel from a worker to its parent: outcome_line() writes them and
    // parse_outcome() refuses others, so a new status has to be let in there too.
    enum Status { KEYED, SKIPPED, FAILED } status = KEYED;
    std::string reason;  // FAILED: why
    // Wall time of each stage as the keying thread sees it. With a decoding or encoding thread
    // these are the times spent waiting for a frame or handing one over, not the codec's own work.
    // A stage that was not completed stays at 0.
    double decode_s = 0, key_s = 0, encode_s = 0;
};

const char* status_name(FrameOutcome::Status s) {
    return s == FrameOutcome::KEYED ? "keyed" : s == FrameOutcome::SKIPPED ? "skipped" : "failed";
}

// ---- Where frames come from and go ---------------------------------------------------------

struct Source {
    bool video = false;
    FramePattern pattern;  // images: a sequence or a still
    std::unique_ptr<media::VideoReader> reader;
    // It only grows. read_frame() cannot go back, so frames have to be asked of one source in
    // ascending order.
    int64_t next_index = 0;  // the video frame next_frame() gives
    // The shot's first frame, when prepare_session() had to decode it to learn the frame size. The
    // reader is past it by then, so it waits here for VideoPrefetch to take it as the first of its
    // list.
    std::optional<media::VideoFrame> held;
};

// encode_keyed_still() fills this by position, so the order of the fields matters.
struct Sink {
    bool video = false;
    FramePattern pattern;
    std::string format;  // images: the OpenImageIO format
};

// Why the frames asked for that are not there failed; "" when there are none.
std::string missing_reason(const Source& source, const std::string& input,
                           const std::vector<FrameRange>& there, const MissingFrames& missing) {
    if (missing.count == 0) return "";
    if (source.video)
        return "INPUT '" + input + "' has " + std::to_string(int64_t{there[0].last} + 1) +
               " frames, 0 to " + std::to_string(there[0].last);
    if (missing.count == 1)
        return "INPUT '" + frame_path(source.pattern, missing.runs[0].first) + "' does not exist";
    return "INPUT '" + source.pattern.text + "' has no file for them";
}

// One line for them all, whatever their number: "frames 7-8 and 21-99x2 failed: ...".
std::string missing_line(const MissingFrames& missing, const std::string& reason) {
    if (missing.count == 0) return "";
    return std::string(missing.count == 1 ? "frame " : "frames ") +
           frame_ranges_text(missing.runs, missing.unlisted) + " failed: " + reason;
}

// A frame of the input: its colour at its own precision, the host's 8-bit layer, and for a
// video the decoded frame (whose planes a video output takes as they are).
struct InputFrame {
    // Left empty for a video that goes into a video, where the decoded frame carries the colour
    // instead.
    media::Picture picture;
    media::HostLayer layer;
    std::optional<media::VideoFrame> video;
};

// Images are opened by their own number, in any order. A video is read forward only, and with
// `convert` false the picture and the layer stay empty, so that the caller makes just the ones it
// needs.
InputFrame read_frame(Source& source, int32_t frame, bool convert = true) {
    InputFrame in;
    if (!source.video) {
        in.picture = read_picture_file(frame_path(source.pattern, frame), "INPUT");
        in.layer = media::to_host_layer(in.picture);
        return in;
    }
    // Decoded in order; frames not asked for are passed over.
    while (true) {
        std::optional<media::VideoFrame> f = source.reader->next_frame();
        if (!f) throw CliError("INPUT has no frame " + std::to_string(frame));
        const int64_t index = source.next_index++;
        // With next_index at 2 and frame 5 asked for, frames 2, 3 and 4 are decoded and dropped, 5
        // is returned and next_index ends at 6.
        if (index < frame) continue;
        // Both conversions read the decoded frame, so they come before it is moved into the
        // result.
        if (convert) {
            in.picture = media::to_picture(*f);
            in.layer = media::to_host_layer(*f);
        }
        in.video = std::move(*f);
        return in;
    }
}

// A video's frames decoded ahead on a thread of their own, while the frame before is keyed and
// encoded: at most PREFETCH_FRAMES wait, whatever the video's length.
class VideoPrefetch {
  public:
    // One frame more can exist at a time, as run() decodes and converts a frame before it waits
    // for room.
    static constexpr size_t PREFETCH_FRAMES = 3;

    // The source must outlive this object, and its frames are the thread's to read from here on.
    // The thread starts in the body, once every member it uses has been built.
    VideoPrefetch(Source& source, std::vector<int32_t> frames, bool need_picture)
        : source_(source), frames_(std::move(frames)), need_picture_(need_picture) {
        thread_ = std::thread([this] { run(); });
    }
    // A frame being decoded is finished first, then the thread sees stop_ and ends. Setting stop_
    // under the lock keeps run() from missing it between its check and its sleep.
    ~VideoPrefetch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    VideoPrefetch(const VideoPrefetch&) = delete;
    VideoPrefetch& operator=(const VideoPrefetch&) = delete;

    // The next frame of the list, or what stopped its decoding.
    InputFrame next() {
        // Call this at most once for each frame of the list, in the list's order: after the last
        // one there is neither a frame nor a failure to come, and the wait would not end.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || failure_; });
        // The failure counts only once the queue is empty, so frames decoded before it are still
        // keyed. It is not cleared, so each later call throws it again.
        if (ready_.empty()) std::rethrow_exception(failure_);
        InputFrame in = std::move(ready_.front());
        ready_.pop_front();
        // Wakes run(), which may be waiting for the room just made.
        changed_.notify_all();
        return in;
    }

  private:
    void run() {
        try {
            for (int32_t frame : frames_) {
                InputFrame in;
                // Filled only if prepare_session() read from this reader, and then it is the first
                // frame of the list.
                if (source_.held) {
                    in.video = std::move(source_.held);
                    // A moved-from optional still counts as holding a value. Without the reset the
                    // next turn would take an emptied frame instead of reading on.
                    source_.held.reset();
                } else {
                    in = read_frame(source_, frame, false);
                }
                // The conversions are done before the lock is taken, so that next() can hand out
                // finished frames meanwhile.
                if (need_picture_) in.picture = media::to_picture(*in.video);
                in.layer = media::to_host_layer(*in.video);
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || ready_.size() < PREFETCH_FRAMES; });
                if (stop_) return;
                ready_.push_back(std::move(in));
                changed_.notify_all();
            }
        } catch (...) {
            // An exception that left the thread's function would end the whole program, so it is
            // kept for next() to throw on the keying thread.
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    Source& source_;
    std::vector<int32_t> frames_;
    bool need_picture_;
    // Guards ready_, failure_ and stop_. The source needs no lock for its frames, as only the
    // thread reads them.
    std::mutex mutex_;
    // Serves both directions, a frame ready and room made, which is why each change wakes all
    // waiters and each wait checks its own condition.
    std::condition_variable changed_;
    std::deque<InputFrame> ready_;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;
};

// A video output's frames converted and encoded on a thread of their own while the next one
// is keyed, in order: at most ENCODE_FRAMES wait. A failure ends the encoding; the frames after
// it fail with it, and the video is abandoned.
class VideoEncodeQueue {
  public:
    // When this many wait, push() blocks, so keying that outruns the encoder does not pile up
    // frames in memory.
    static constexpr size_t ENCODE_FRAMES = 3;

    explicit VideoEncodeQueue(media::VideoWriter& writer) : writer_(writer) {
        thread_ = std::thread([this] { run(); });
    }
    ~VideoEncodeQueue() { close(); }
    VideoEncodeQueue(const VideoEncodeQueue&) = delete;
    VideoEncodeQueue& operator=(const VideoEncodeQueue&) = delete;

    // Queues the frame: the decoded colour (or its picture) and the keyed 8-bit layer.
    void push(std::optional<media::VideoFrame> colour, media::Picture picture,
              std::vector<uint8_t> keyed) {
        // Waits for room or for a failure. The failure is thrown here on the keying thread, so
        // key_frame() marks the frame it was about to queue as failed; frames queued earlier have
        // been counted as keyed by then, and close() is what tells of them.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || waiting_.size() < ENCODE_FRAMES; });
        if (failure_) std::rethrow_exception(failure_);
        waiting_.push_back({std::move(colour), std::move(picture), std::move(keyed)});
        changed_.notify_all();
    }
    // Waits until every queued frame is written; throws what stopped the encoding.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        // May be called twice, by run_shot() and then by the destructor; the second call finds the
        // thread already joined.
        if (thread_.joinable()) thread_.join();
        // No lock is needed once the thread has ended. The failure is taken out as it is thrown,
        // so that a later close() does not throw it again.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
    struct Item {
        std::optional<media::VideoFrame> colour;
        media::Picture picture;
        std::vector<uint8_t> keyed;
    };
    void run() {
        while (true) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Closing does not drop what waits: the loop goes on until the queue is empty, and
                // only then does the thread return.
                changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                // The item is moved out and the lock released before encoding, so that push() can
                // queue the next frame during it.
                item = std::move(waiting_.front());
                waiting_.pop_front();
                changed_.notify_all();
            }
            try {
                // A frame from a video goes to the writer with its decoded planes. One from an
                // image has no such frame, so its picture is joined with the keyed layer at the
                // picture's own sample type.
                if (item.colour)
                    writer_.write(writer_.convert(*item.colour, item.keyed));
                else
                    writer_.write(
                        media::with_alpha(item.picture, item.keyed, {item.picture.type, false}));
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
                // The frames still waiting could not follow the one that failed, so they are let
                // go, and a push() blocked on a full queue wakes to find the failure.
                waiting_.clear();
                changed_.notify_all();
                return;
            }
        }
    }

    // Used by the thread until close() has joined it, so finish() may be called on the writer only
    // after that.
    media::VideoWriter& writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;
    std::exception_ptr failure_;
    bool closed_ = false;
    std::thread thread_;
};

// Takes the pixels over instead of copying them, so the layer passed in has none afterwards.
hostsim::RgbaImage as_rgba(media::HostLayer&& layer) {
    hostsim::RgbaImage image;
    image.width = layer.width;
    image.height = layer.height;
    image.pixels = std::move(layer.pixels);
    return image;
}

// ---- Settings ----------------------------------------------------------------------------

struct Prepared {
    std::unique_ptr<hs::Session> session;
    FrameRate rate;
    int32_t width = 0, height = 0;  // the shot's frame size, from its first frame
    media::SampleType type = media::SampleType::UINT8;  // and its samples
};

// A --keyframe "NAME@T=VALUE" with T in seconds or frames, on the shot's clock.
void apply_keyframe_text(hs::Session& s, const std::string& text, const FrameRate& rate) {
    const size_t at = text.find('@'), eq = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || eq == std::string::npos)
        bad_argument("--keyframe: '" + text + "' is not NAME@T=VALUE");
    // The name and value as a still takes them; the time as a shot does.
    const Keyframe named =
        parse_keyframe("--keyframe", text.substr(0, at) + "@0" + text.substr(eq));
    const KeyTime time = parse_key_time("--keyframe", text.substr(at + 1, eq - at - 1));
    const std::string what = "--keyframe " + param_name(named.index);
    // The value is checked before anything is set, so a refused one leaves no keyframe behind.
    hs::check_value(s, named.index, named.value, what);
    hs::set_keyframe(s, named.index, key_time_to_host_time("--keyframe", time, rate), named.value,
                     what);
}

// The session for the shot, with every value and keyframe in, the picks and drags done on the
// frame --time names (the first frame without it), and the layer at `first`.
Prepared prepare_session(const ShotOptions& o, const KeySettings& settings, Source& source,
                         const FrameRate& rate, int32_t first_frame, int32_t shot_start) {
    Prepared p;
    p.rate = rate;
    p.session = hs::open_session({settings.module_path, settings.language, host_time_scale(rate)});
    hs::Session& s = *p.session;
    s.note = verbose_note;
    hs::set_cancel_flag(s, &interrupt_flag());

    // Picks and drags act on the frame --time names, else on the shot's first: the same
    // frame for every worker and every chunk, so that all of them key with the same values.
    const bool acts = !settings.actions.empty() || o.key_colour;
    int32_t act_frame = first_frame;
    if (acts)
        act_frame = o.time.empty()
                        ? shot_start
                        : host_time_to_frame(key_time_to_host_time(
                                                 "--time", parse_key_time("--time", o.time), rate),
                                             rate);
    InputFrame in;
    if (source.video && acts) {
        // The video's own reader stays at its start; another one goes to the frame.
        Source seek;
        seek.video = true;
        seek.reader = std::make_unique<media::VideoReader>(source.reader->info().path);
        in = read_frame(seek, act_frame);
    } else if (source.video) {
        in = read_frame(source, first_frame);
        source.held = std::move(in.video);
    } else {
        in = read_frame(source, act_frame);
    }
    p.width = in.layer.width;
    p.height = in.layer.height;
    p.type = in.picture.type;
    hostsim::LayerSetup layer;
    layer.image = as_rgba(std::move(in.layer));
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = frame_to_host_time(source.video && !acts ? first_frame : act_frame, rate);
    hs::set_layer(s, std::move(layer));

    if (!o.settings_file.empty())
        apply_settings(s, read_settings_file(o.settings_file), rate, o.settings_file);
    for (const ParamSetting& v : settings.settings) {
        hs::check_value(s, v.index, v.value, v.option);
        hs::set_value(s, v.index, v.value);
    }
    for (const std::string& k : o.keyframes) apply_keyframe_text(s, k, rate);

    if (acts) {
        hostsim::RgbaImage first;
        hs::render(s, first);
        hs::draw_panel(s, "showing the panel");
        if (o.key_colour) {
            char text[8];
            std::snprintf(text, sizeof text, "%02X%02X%02X", (*o.key_colour)[0], (*o.key_colour)[1],
                          (*o.key_colour)[2]);
            hs::pick_colour(s, hs::SESSION_TOOL_KEY, o.key_colour->data(),
                            std::string("--key-colour ") + text);
        }
        for (const Action& action : settings.actions) {
            if (action.kind == Action::PICK) {
                const Pick& pick = action.pick;
                hs::pick(s, pick.tool, pick.at, settings.comp_view,
                         "--pick " + std::string(tool_name(pick.tool)) + "@" +
                             std::to_string(pick.at.x) + "," + std::to_string(pick.at.y));
            } else {
                std::string what = "--drag " + std::string(tool_name(action.drag.tool)) + "@";
                for (size_t i = 0; i < action.drag.path.size(); ++i)
                    what += (i ? ":" : "") + std::to_string(action.drag.path[i].x) + "," +
                            std::to_string(action.drag.path[i].y);
                hs::drag(s, action.drag.tool, action.drag.path, what);
            }
        }
    }
    return p;
}

// ---- The output's form ---------------------------------------------------------------------

std::optional<media::SampleType> depth_type(const std::string& depth) {
    // No value means that nothing was asked for, which image_form() treats differently from asking
    // for the type the input already has: only a choice that was asked for can be refused.
    if (depth.empty()) return std::nullopt;
    if (depth == "8") return media::SampleType::UINT8;
    if (depth == "16") return media::SampleType::UINT16;
    if (depth == "half") return media::SampleType::HALF;
    if (depth == "float") return media::SampleType::FLOAT;
    bad_argument("--depth: '" + depth + "' is not a depth (8, 16, half or float)");
}

// Orders the types by what they can hold. Half ranks above 16-bit integers although both take 16
// bits, as it also holds values outside 0 to 1, so going from half to integers counts as
// narrowing.
int type_rank(media::SampleType t) {
    switch (t) {
        case media::SampleType::UINT8:
            return 0;
        case media::SampleType::UINT16:
            return 1;
        case media::SampleType::HALF:
            return 2;
        case media::SampleType::FLOAT:
            return 3;
    }
    return 0;
}

// How the shot's image outputs are stored, and the one line that says what is narrowed.
struct ImageForm {
    media::PictureFormat format;
    std::string note;  // "" when nothing is lost
};

ImageForm image_form(const ShotOptions& o, const Sink& sink, media::SampleType input_type) {
    ImageForm form;
    // The list has to be non-empty and run from the widest type to the narrowest: the search below
    // stops at its first fit and takes the last entry as the narrowest.
    const std::vector<media::SampleType> held = format_sample_types(sink.format);
    const std::optional<media::SampleType> asked = depth_type(o.depth);
    media::SampleType want = asked ? *asked : input_type;
    if (std::find(held.begin(), held.end(), want) == held.end()) {
        // A depth that was asked for is refused rather than replaced; only the input's own type is
        // adapted to the format.
        if (asked)
            bad_argument("--depth " + o.depth + ": the " + sink.format + " format holds no " +
                         media::sample_type_name(want) + " samples");
        // The widest the format holds that is no wider than the input, else its narrowest.
        media::SampleType chosen = held.back();
        // For float input and a format holding 16 and 8 bits, the first entry already fits, so 16
        // bits are chosen and the note is set. For 8-bit input and a format holding float and
        // half, nothing is narrow enough, so half stays chosen, with no note as nothing is lost.
        for (media::SampleType t : held)
            if (type_rank(t) <= type_rank(want)) {
                chosen = t;
                break;
            }
        if (type_rank(chosen) < type_rank(want))
            form.note = std::string("the ") + sink.format + " format holds no " +
                        media::sample_type_name(want) + " samples: OUTPUT is written as " +
                        media::sample_type_name(chosen) + " (choose another format to keep them)";
        want = chosen;
    } else if (asked && type_rank(*asked) < type_rank(input_type)) {
        form.note = std::string("--depth ") + o.depth + " narrows the input's " +
                    media::sample_type_name(input_type) + " samples to " +
                    media::sample_type_name(*asked);
    }
    form.format.type = want;
    // Above 0 the format stores premultiplied alpha only, below 0 straight only, and 0 allows
    // both. The option's value has the same signs, so the two can be compared directly.
    const int convention = format_alpha_convention(sink.format);
    if (o.alpha != 0 && convention != 0 && o.alpha != convention)
        bad_argument(std::string(o.alpha > 0 ? "--premultiply" : "--straight") + ": the " +
                     sink.format + " format stores " +
                     (convention > 0 ? "premultiplied" : "straight") + " alpha only");
    // The option decides when given, else the format's convention. With neither, alpha is stored
    // straight.
    form.format.premultiplied = o.alpha != 0 ? o.alpha > 0 : convention > 0;
    return form;
}

// ---- Progress ----------------------------------------------------------------------------

class ShotProgress {
  public:
    ShotProgress(size_t total, bool quiet)
        : total_(total), quiet_(quiet), terminal_(::isatty(STDERR_FILENO) != 0) {}
    // Call it once for every frame, skipped and failed ones included, or the count never reaches
    // the total and the closing line is not shown.
    void frame_done() {
        ++done_;
        if (quiet_) return;
        const double elapsed = seconds_since(start_);
        // A terminal's line is rewritten with each frame. In a log, lines come at least 5 seconds
        // apart, except that the last frame has its line in any case.
        const bool due = terminal_ ? true : elapsed - last_line_ >= 5.0;
        if (!due && done_ < total_) return;
        last_line_ = elapsed;
        // After 40 of 100 frames in 8 s this gives 5 frames/s and 60 / 5 = 12 s left. The guards
        // keep a first frame at no measurable time from dividing by 0.
        const double fps = elapsed > 0 ? done_ / elapsed : 0;
        const double left = fps > 0 ? (total_ - done_) / fps : 0;
        char line[160];
        std::snprintf(line, sizeof line, "huesift: frame %zu of %zu, %.1f frames/s, %.0f s left",
                      done_, total_, fps, left);
        // The return goes back to the line's start, and the escape sequence clears what a longer
        // line left at its end.
        if (terminal_)
            std::fprintf(stderr, "\r%s\033[K", line);
        else
            std::fprintf(stderr, "%s\n", line);
        shown_ = true;
    }
    // Clears the terminal's line before other output.
    void pause() {
        if (terminal_ && shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

  private:
    size_t total_, done_ = 0;
    bool quiet_, terminal_, shown_ = false;
    Clock::time_point start_ = Clock::now();
    // Far enough in the past that the first frame is reported at once, even in a log.
    double last_line_ = -1e9;
};

// ---- One process's frames --------------------------------------------------------------------

std::string frame_error(const std::exception& e) {
    // Line breaks become spaces because a worker's outcome is one line of text, and a break inside
    // the reason would cut it in two.
    std::string text = e.what();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Keys `frames` in this process, calling `done` with each outcome in order.
struct RunState {
    Prepared prepared;
    // Declared before `prefetch` and so destroyed after it: the decoding thread is joined while
    // the source it reads from still exists.
    Source source;
    Sink sink;
    // Set for image outputs only; a video's form comes from its codec in open_writer().
    std::optional<ImageForm> form;
    // Null until a first frame has been keyed, so a shot in which no frame gets that far creates
    // no video at all.
    std::unique_ptr<media::VideoWriter> writer;
    std::unique_ptr<VideoEncodeQueue> encoder;  // goes before the writer it writes to
    std::unique_ptr<VideoPrefetch> prefetch;
    int64_t frames_to_write = 0;  // a video output's frame count
    int writer_slot = -1;
    // One failed frame is enough to set it, and run_shot() then gives up the whole video.
    bool video_failed = false;
};

void open_writer(RunState& r, const ShotOptions& o, const InputFrame& in) {
    media::WriterOptions w;
    // A video's frames keep their own times, unless --fps asks for a constant rate.
    if (r.source.video) w = media::writer_options_for(r.source.reader->info());
    if (o.fps) w.keep_frame_times = false;
    w.frame_rate = {r.prepared.rate.num, r.prepared.rate.den};
    w.frame_count = r.frames_to_write;
    if (!r.source.video) w.time_base = {0, 1};
    w.codec = o.codec;
    const media::SampleType type =
        r.source.video ? r.source.reader->info().picture_type : in.picture.type;
    w.depth = type == media::SampleType::UINT8 ? 8 : 16;
    {
        UncutSection uncut;
        r.writer =
            std::make_unique<media::VideoWriter>(o.output, r.prepared.width, r.prepared.height, w);
        r.writer_slot = register_temp(r.writer->temporary_path());
    }
    r.encoder = std::make_unique<VideoEncodeQueue>(*r.writer);
    // No silent loss: what the codec cannot hold is said once.
    const std::string codec = r.writer->codec();
    const bool eight_bit = codec == "qtrle" || codec == "vp9";
    const media::SampleType t =
        r.source.video ? r.source.reader->info().picture_type : in.picture.type;
    if (t == media::SampleType::HALF || t == media::SampleType::FLOAT)
        std::fprintf(stderr,
                     "huesift: note: the %s codec holds no %s samples: colour is clamped to "
                     "0..1 and written at %s\n",
                     codec.c_str(), media::sample_type_name(t),
                     eight_bit ? "8 bits" : "the codec's depth");
    else if (t == media::SampleType::UINT16 && eight_bit)
        std::fprintf(stderr,
                     "huesift: note: the %s codec holds 8 bits: the input's 16-bit "
                     "colour is narrowed\n",
                     codec.c_str());
}

FrameOutcome key_frame(RunState& r, const ShotOptions& o, int32_t frame) {
    FrameOutcome out;
    out.frame = frame;
    hs::Session& s = *r.prepared.session;
    const std::string target = r.sink.video ? o.output : frame_path(r.sink.pattern, frame);
    if (!r.sink.video && o.no_clobber && fs::exists(target)) {
        // A video's frame was decoded ahead all the same: passed over.
        if (r.prefetch) {
            try {
                r.prefetch->next();
            } catch (const std::exception&) {
                // The frame is skipped; the next one reports the failure.
            }
        }
        out.status = FrameOutcome::SKIPPED;
        return out;
    }
    try {
        Clock::time_point t = Clock::now();
        InputFrame in;
        if (r.prefetch)
            in = r.prefetch->next();
        else
            in = read_frame(r.source, frame);
        if (in.layer.width != r.prepared.width || in.layer.height != r.prepared.height)
            throw CliError("it is " + std::to_string(in.layer.width) + " x " +
                           std::to_string(in.layer.height) + ", not the shot's " +
                           std::to_string(r.prepared.width) + " x " +
                           std::to_string(r.prepared.height));
        out.decode_s = seconds_since(t);

        t = Clock::now();
        hostsim::LayerSetup layer;
        layer.image = as_rgba(std::move(in.layer));
        layer.current_time = frame_to_host_time(frame, r.prepared.rate);
        hs::set_layer(s, std::move(layer));
        hostsim::RgbaImage keyed;
        hs::render(s, keyed);
        out.key_s = seconds_since(t);

        t = Clock::now();
        if (r.sink.video) {
            if (!r.writer) open_writer(r, o, in);
            r.encoder->push(std::move(in.video), std::move(in.picture), std::move(keyed.pixels));
        } else {
            const media::Picture picture =
                media::with_alpha(in.picture, keyed.pixels, r.form->format);
            const bool png = r.sink.format == "png";
            const int level = o.compression >= 0 ? o.compression
                              : png              ? SHOT_PNG_COMPRESSION_DEFAULT
                                                 : -1;
            const int filter = png && o.compression < 0 ? SHOT_PNG_FILTER_DEFAULT : -1;
            StagedOutputs staged;
            staged.prepare(target, "OUTPUT");
            verbose_note("encoding OUTPUT " + in_quotes(target) + " as " + r.sink.format);
            staged.put(target, "OUTPUT",
                       encode_picture(picture, r.sink.format, level, filter, "OUTPUT", target));
            staged.commit();
            reopen_after_commit();
        }
        out.encode_s = seconds_since(t);
    } catch (const hs::SessionError& e) {
        if (e.kind == hs::ErrorKind::cancelled) throw_as_cli_error(e);
        out.status = FrameOutcome::FAILED;
        out.reason = frame_error(e);
    } catch (const CliError& e) {
        if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED) throw;
        out.status = FrameOutcome::FAILED;
        out.reason = frame_error(e);
    } catch (const std::exception& e) {
        out.status = FrameOutcome::FAILED;
        out.reason = frame_error(e);
    }
    if (out.status == FrameOutcome::FAILED && r.sink.video) r.video_failed = true;
    return out;
}

// ---- Workers ---------------------------------------------------------------------------------

std::string outcome_line(const FrameOutcome& f) {
    // The reason comes last because it may contain spaces. Frame 7 keyed in 0.5, 0.25 and 0.125 s
    // becomes "7 0 0.5 0.25 0.125 " with nothing after the last space.
    char times[96];
    std::snprintf(times, sizeof times, "%.9g %.9g %.9g", f.decode_s, f.key_s, f.encode_s);
    return std::to_string(f.frame) + " " + std::to_string(int(f.status)) + " " + times + " " +
           f.reason + "\n";
}

std::optional<FrameOutcome> parse_outcome(const std::string& line) {
    std::istringstream in(line);
    FrameOutcome f;
    int status = 0;
    // A line without its five leading numbers gives no outcome; gather() then passes over it, and
    // the frame counts as not reported.
    if (!(in >> f.frame >> status >> f.decode_s >> f.key_s >> f.encode_s)) return std::nullopt;
    if (status < 0 || status > 2) return std::nullopt;
    f.status = FrameOutcome::Status(status);
    std::getline(in, f.reason);
    // Drops the one space that separates the times from the reason; further spaces belong to the
    // reason.
    if (!f.reason.empty() && f.reason[0] == ' ') f.reason.erase(0, 1);
    return f;
}

void write_line(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A signal may interrupt a write, and a pipe may take only part of a line, hence the loop.
        // On another error the line is given up, and the parent finds its frame unreported.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

struct Worker {
    pid_t pid = -1;
    // The reading end of the worker's pipe, or -1 once the worker has closed its side.
    int fd = -1;
    // The start of a line whose end has not arrived yet.
    std::string buffer;
    std::string errors;  // its stderr is the program's; this holds nothing yet
};

// Starts `count` copies of the program, each keying every count-th frame of the list.
std::vector<Worker> start_workers(const ShotOptions& o, int count) {
    std::vector<Worker> workers;
    note_workers_commit();
    for (int w = 0; w < count; ++w) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            throw CliError("cannot start the workers: " + errno_text(errno));
        std::vector<std::string> args = o.argv;
        args.insert(args.end(),
                    {"--worker", std::to_string(w + 1) + "/" + std::to_string(count), "--status-fd",
                     "3", "--parent", std::to_string(::getpid()), "--quiet"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        pid_t pid = -1;
        const int err =
            ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (err != 0) {
            ::close(pipe_fds[0]);
            throw CliError("cannot start the workers: " + errno_text(err));
        }
        register_child(pid);
        workers.push_back({pid, pipe_fds[0], "", ""});
    }
    return workers;
}

// How long stopped workers may take to end before they are killed: each stops at its next
// row or write, well within this.
constexpr auto WORKERS_STOP_WAIT = std::chrono::seconds(10);

// Reads the workers' outcomes until every one has ended; a frame a worker did not report
// failed with the worker. A signal stops the workers (the handler passes it on) and then the
// run, once they have ended: no worker goes on writing, and the run says it was cancelled once.
std::vector<FrameOutcome> gather(std::vector<Worker>& workers, const std::vector<int32_t>& frames,
                                 ShotProgress& progress) {
    PollingStage waiting;
    std::map<int32_t, FrameOutcome> got;
    size_t open = workers.size();
    std::optional<Clock::time_point> stopped;
    while (open > 0) {
        if (interrupted() && !stopped) stopped = Clock::now();
        if (stopped && Clock::now() - *stopped > WORKERS_STOP_WAIT)
            for (const Worker& w : workers) ::kill(w.pid, SIGKILL);
        std::vector<pollfd> fds;
        for (const Worker& w : workers)
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
        // The signal may land on another thread than this one: the workers' ends wake it then.
        if (::poll(fds.data(), fds.size(), stopped ? 100 : -1) < 0 && errno != EINTR)
            throw CliError("cannot follow the workers: " + errno_text(errno));
        for (Worker& w : workers) {
            if (w.fd < 0) continue;
            const auto it =
                std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == w.fd; });
            if (it == fds.end() || !(it->revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[4096];
            const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.buffer.append(chunk, size_t(n));
            size_t end;
            while ((end = w.buffer.find('\n')) != std::string::npos) {
                if (auto f = parse_outcome(w.buffer.substr(0, end))) {
                    got[f->frame] = *f;
                    progress.frame_done();
                }
                w.buffer.erase(0, end + 1);
            }
        }
    }
    std::string ended;
    for (Worker& w : workers) {
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        unregister_child(w.pid);
        if (!(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)))
            ended = WIFSIGNALED(status) ? std::string("its worker was ended by signal ") +
                                              std::to_string(WTERMSIG(status))
                                        : "its worker stopped with exit code " +
                                              std::to_string(WEXITSTATUS(status));
    }
    progress.pause();
    waiting.leave();
    std::vector<FrameOutcome> outcomes;
    for (int32_t frame : frames) {
        auto it = got.find(frame);
        if (it != got.end()) {
            outcomes.push_back(it->second);
            continue;
        }
        FrameOutcome lost;
        lost.frame = frame;
        lost.status = FrameOutcome::FAILED;
        lost.reason = ended.empty() ? "its worker did not report it" : ended;
        outcomes.push_back(lost);
    }
    return outcomes;
}

// ---- The report ------------------------------------------------------------------------------

std::string shot_report(const ShotOptions& o, const std::vector<FrameOutcome>& outcomes,
                        const MissingFrames& missing, const std::string& missing_error,
                        const hs::Session& s, double wall, int workers, const FrameRate& rate) {
    ordered_json j = ordered_json::object();
    j["module"] = s.module->path;
    j["files"] = {{"input", o.input}, {"output", o.output}};
    j["fps"] = fps_text(rate);
    j["time_scale"] = host_time_scale(rate);
    j["workers"] = workers;
    j["parameters"] = named_values_json(hs::named_values(s));
    j["streams"] = streams_json(hs::streams(s));
    int64_t keyed = 0, skipped = 0, failed = missing.count;
    double decode = 0, key = 0, encode = 0;
    // Frames asked for that are not there, in runs: a list may name millions.
    ordered_json missing_runs = ordered_json::array();
    for (const FrameRange& run : missing.runs)
        missing_runs.push_back({{"first", run.first}, {"last", run.last}, {"step", run.step}});
    ordered_json missing_frames = {{"frames", missing.count},
                                   {"runs", std::move(missing_runs)},
                                   {"unlisted", missing.unlisted}};
    if (missing.count > 0) missing_frames["error"] = missing_error;
    j["missing"] = std::move(missing_frames);
    ordered_json frames = ordered_json::array();
    for (const FrameOutcome& f : outcomes) {
        ordered_json frame = {{"frame", f.frame}, {"status", status_name(f.status)}};
        if (f.status == FrameOutcome::FAILED) frame["error"] = f.reason;
        if (f.status == FrameOutcome::KEYED) {
            frame["decode_s"] = number_json(f.decode_s);
            frame["key_s"] = number_json(f.key_s);
            frame["encode_s"] = number_json(f.encode_s);
        }
        frames.push_back(std::move(frame));
        keyed += f.status == FrameOutcome::KEYED;
        skipped += f.status == FrameOutcome::SKIPPED;
        failed += f.status == FrameOutcome::FAILED;
        decode += f.decode_s;
        key += f.key_s;
        encode += f.encode_s;
    }
    j["frames"] = std::move(frames);
    j["totals"] = {{"frames", int64_t(outcomes.size()) + missing.count},
                   {"keyed", keyed},
                   {"skipped", skipped},
                   {"failed", failed},
                   {"wall_s", number_json(wall)},
                   {"frames_per_s", number_json(wall > 0 ? double(keyed) / wall : 0.0)},
                   {"decode_s", number_json(decode)},
                   {"key_s", number_json(key)},
                   {"encode_s", number_json(encode)}};
    j["contract_faults"] = hs::contract_faults(s);
    return json_file_text(j, 2);
}

}  // namespace

// Goes through the same conversion as a shot's frames, so that a still and a frame of a shot reach
// the host alike.
hostsim::RgbaImage host_image_of(const media::Picture& input) {
    return as_rgba(media::to_host_layer(input));
}

std::vector<uint8_t> encode_keyed_still(const media::Picture& input,
                                        const std::vector<uint8_t>& keyed,
                                        const std::string& format, const std::string& path) {
    // With untouched options neither a depth nor an alpha form is asked for, so the input's type
    // and the format's convention decide.
    const ShotOptions defaults;
    const ImageForm form = image_form(defaults, Sink{false, {}, format}, input.type);
    if (!form.note.empty()) std::fprintf(stderr, "huesift: note: %s\n", form.note.c_str());
    const media::Picture picture = media::with_alpha(input, keyed, form.format);
    const bool png = format == "png";
    return encode_picture(picture, format, png ? SHOT_PNG_COMPRESSION_DEFAULT : -1,
                          png ? SHOT_PNG_FILTER_DEFAULT : -1, "OUTPUT", path);
}

namespace {

// A video whose frames are not evenly spaced (a variable frame rate) keeps their times in a
// video output; an image sequence cannot hold them, nor does a constant rate: that takes --fps,
// and is said.
void check_frame_times(const ShotOptions& o, const Source& source, const Sink& sink) {
    media::FrameTimes times;
    try {
        times = media::frame_times(o.input);
    } catch (const media::MediaError& e) {
        throw CliError(std::string("INPUT: ") + e.what());
    }
    media::Rational own = source.reader->info().frame_rate;
    if (own.num <= 0 || own.den <= 0) own = {24, 1};
    const std::optional<size_t> uneven = media::first_uneven_frame(times, own);
    if (!uneven) return;
    const double at =
        double(times.pts[*uneven] - times.pts.front()) * times.time_base.num / times.time_base.den;
    char where[160];
    std::snprintf(where, sizeof where,
                  "INPUT's frames are not evenly spaced (frame %zu is at %.3f s, not %.3f s as "
                  "at its %s fps)",
                  *uneven, at, double(*uneven) * own.den / own.num,
                  fps_text({own.num, own.den}).c_str());
    if (!o.fps)
        bad_argument(std::string(where) +
                     ": an image sequence cannot keep their times; give --fps RATE to key them "
                     "as frames of that constant rate");
    if (o.worker_index >= 0) return;
    const std::string rate = fps_text(*o.fps);
    if (sink.video)
        std::fprintf(stderr,
                     "huesift: note: %s: OUTPUT has them at a constant %s fps (--fps), not at "
                     "their own times; its audio keeps its own\n",
                     where, rate.c_str());
    else
        std::fprintf(stderr, "huesift: note: %s: they are keyed as frames of %s fps (--fps)\n",
                     where, rate.c_str());
}

}  // namespace

// Goes by the extension alone, in any case of letters, and does not open the file: "A.MOV" is a
// video, whatever is in it.
bool is_video_input(const std::string& path) {
    const std::string ext = lower(fs::path(path).extension().string());
    for (const char* e : {".mov", ".webm", ".mp4", ".mkv", ".avi", ".mxf", ".m4v"})
        if (ext == e) return true;
    return false;
}

bool is_shot(const std::string& input, const std::string& output, const ShotOptions& o) {
    const auto pattern = [](const std::string& path) {
        try {
            return is_sequence(parse_frame_pattern("INPUT", path));
        } catch (const CliError&) {
            return false;
        }
    };
    return pattern(input) || pattern(output) || is_video_input(input) ||
           media::is_video_path(output) || o.frames || o.chunk || o.fps ||
           !o.settings_file.empty() || !o.save_settings.empty() || o.key_colour ||
           !o.depth.empty() || o.alpha != 0 || o.compression >= 0 || o.no_clobber || o.jobs != 0 ||
           o.quiet || o.worker_index >= 0;
}

namespace {

// The shot's run, in the program itself or in one of its workers.
int key_shot(const ShotOptions& o, const KeySettings& settings) {
    const Clock::time_point start = Clock::now();
    // A worker keys its share of what its parent has checked and writes only frames.
    const bool parent = o.worker_index < 0;
    RunState r;
    r.source.video = is_video_input(o.input);
    if (!r.source.video) r.source.pattern = parse_frame_pattern("INPUT", o.input);
    r.sink.video = media::is_video_path(o.output);
    if (!r.sink.video) {
        r.sink.pattern = parse_frame_pattern("OUTPUT", o.output);
        r.sink.format = output_format(o.output, "OUTPUT", OutputKind::ARGB);
    }
    if (r.sink.video && o.no_clobber && fs::exists(o.output)) {
        if (!o.quiet)
            std::fprintf(stderr, "huesift: OUTPUT '%s' exists: nothing to do (--no-clobber)\n",
                         o.output.c_str());
        return 0;
    }
    if (r.sink.video && (!o.depth.empty() || o.alpha != 0 || o.compression >= 0))
        bad_argument(std::string(!o.depth.empty() ? "--depth"
                                 : o.alpha != 0   ? (o.alpha > 0 ? "--premultiply" : "--straight")
                                                  : "--compression") +
                     " is for image outputs: a video's codec fixes it (--codec)");
    if (o.chunk && r.sink.video)
        bad_argument(
            "--chunk: a video output is one file that one run writes; key the chunks "
            "to an image sequence");
    if (!o.codec.empty() && !r.sink.video)
        bad_argument("--codec: OUTPUT '" + o.output + "' is not a video (.mov or .webm)");
    const bool input_sequence = !r.source.video && is_sequence(r.source.pattern);
    if (!r.sink.video && !is_sequence(r.sink.pattern) && (input_sequence || r.source.video))
        bad_argument("OUTPUT '" + o.output +
                     "' names one image for many frames: give it a frame field (out.####.png) "
                     "or a video extension (.mov, .webm)");

    // Every output's folder before anything is read: a missing or unwritable one is said once,
    // not once a frame. The report and the saved settings keep their temporary files until the
    // end of the run.
    StagedOutputs report_out, settings_out;
    if (parent) {
        StagedOutputs probe;
        probe.prepare(o.output, "OUTPUT");
        // The video writer's temporary file goes beside OUTPUT.
        if (r.sink.video) remove_stale_temporaries(fs::path(o.output).parent_path().string());
        if (!o.report.empty()) report_out.prepare(o.report, "--report");
        if (!o.save_settings.empty()) settings_out.prepare(o.save_settings, "--save-settings");
    }

    if (r.source.video) {
        try {
            r.source.reader = std::make_unique<media::VideoReader>(o.input);
        } catch (const media::MediaError& e) {
            throw CliError(std::string("INPUT: ") + e.what());
        }
    }
    if (r.sink.video) {
        // The audio it copies too: a container that cannot hold it is refused now, not after
        // every frame is keyed.
        media::WriterOptions w;
        w.codec = o.codec;
        if (r.source.video && !r.source.reader->info().audio.empty()) w.audio_from = o.input;
        try {
            media::check_output(o.output, w);
        } catch (const media::MediaError& e) {
            bad_argument(std::string("OUTPUT: ") + e.what());
        }
    }

    // The rate: --fps, else the video's own, else 24.
    FrameRate rate;
    if (o.fps) {
        rate = *o.fps;
    } else if (r.source.video) {
        const media::Rational v = r.source.reader->info().frame_rate;
        if (v.num > 0 && v.den > 0)
            rate =
                parse_fps("the video's rate", std::to_string(v.num) + "/" + std::to_string(v.den));
    }

    if (r.source.video && (o.fps || !r.sink.video)) check_frame_times(o, r.source, r.sink);

    // The frames: the list's (without one, every frame from the first there to the last), split
    // into those there and those not. Neither is ever expanded beyond what is there.
    FrameList list;
    std::vector<FrameRange> there;
    if (input_sequence) {
        const std::vector<int32_t> on_disk = o.frames ? frames_on_disk("INPUT", r.source.pattern)
                                                      : discover_frames("INPUT", r.source.pattern);
        there = frame_ranges(on_disk);
        list = o.frames ? *o.frames : frame_span(on_disk.front(), on_disk.back());
    } else if (r.source.video) {
        int64_t count = r.source.reader->info().frame_count;
        if (count <= 0) {
            // The container does not say: count them.
            try {
                media::VideoReader counter(o.input);
                count = 0;
                while (counter.next_frame()) ++count;
            } catch (const media::MediaError& e) {
                throw CliError(std::string("INPUT: ") + e.what());
            }
        }
        if (count <= 0) throw CliError("INPUT '" + o.input + "' has no frames");
        const auto last = static_cast<int32_t>(std::min<int64_t>(count - 1, FRAME_NUMBER_LIMIT));
        there = {{0, last, 1}};
        list = o.frames ? *o.frames : frame_span(0, last);
    } else {
        // A still is every frame, frame 0 without a list.
        there = {{-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT, 1}};
        list = o.frames ? *o.frames : frame_span(0, 0);
    }
    const int32_t shot_start = frame_list_first(list);
    FrameShare whole;  // the parent's: every chunk's frames
    if (parent) {
        whole = share_frames(list, Chunk{}, there);
        // The whole shot's frames that are there (one missing writes nothing), so that every
        // chunk of it refuses alike.
        std::vector<RunFile> files = {
            {.role = "INPUT", .path = o.input, .sequence = input_sequence},
            {.role = "OUTPUT",
             .path = o.output,
             .written = true,
             .sequence = !r.sink.video && is_sequence(r.sink.pattern),
             .frames = whole.present}};
        if (!o.settings_file.empty())
            files.push_back({.role = "--settings", .path = o.settings_file});
        if (!o.report.empty())
            files.push_back({.role = "--report", .path = o.report, .written = true});
        // Reading the settings and saving them back is the update of one file.
        if (!o.save_settings.empty())
            files.push_back({.role = "--save-settings",
                             .path = o.save_settings,
                             .written = true,
                             .updates = "--settings"});
        check_distinct_files(files);
    }
    FrameShare share = parent && !o.chunk ? std::move(whole)
                                          : share_frames(list, o.chunk ? *o.chunk : Chunk{}, there);
    if (share.size == 0) {
        if (o.worker_index < 0) std::fprintf(stderr, "huesift: the chunk has no frames\n");
        return 0;
    }
    const std::string missing_why = missing_reason(r.source, o.input, there, share.missing);
    const std::string missing = missing_line(share.missing, missing_why);
    std::vector<int32_t> frames = std::move(share.present);
    if (o.worker_index >= 0) {
        // Every count-th of the frames there; the parent reports those missing.
        std::vector<int32_t> mine;
        for (size_t i = size_t(o.worker_index); i < frames.size(); i += size_t(o.worker_count))
            mine.push_back(frames[i]);
        if (mine.empty()) return 0;
        frames = mine;
    }
    if (frames.empty()) {
        // Nothing to start the session on: every frame is missing.
        std::fprintf(stderr, "huesift: %s\n", missing.c_str());
        std::fprintf(stderr, "huesift: 0 of %lld frames keyed, 0 skipped, %lld failed\n",
                     (long long)share.size, (long long)share.missing.count);
        return EXIT_RUN_FAILED;
    }
    const int32_t first = frames.front();
    try {
        r.prepared = prepare_session(o, settings, r.source, rate, first, shot_start);
    } catch (const hs::SessionError& e) {
        throw_as_cli_error(e);
    }
    hs::Session& s = *r.prepared.session;
    // Images are stored as the first frame's samples say; a narrowing is said once.
    if (!r.sink.video) {
        r.form = image_form(o, r.sink, r.prepared.type);
        if (!r.form->note.empty() && o.worker_index < 0)
            std::fprintf(stderr, "huesift: note: %s\n", r.form->note.c_str());
    }
    // What the run ends with, after its picks and drags; written with the run's last outputs.
    const std::string saved_settings =
        parent && !o.save_settings.empty() ? settings_to_json(settings_of(s, rate)) : "";

    // Frames over worker processes: image sequences out, more than one frame, more than one
    // core. A video is decoded and encoded in order, with the codecs' own threads.
    int jobs = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<size_t>(size_t(jobs), frames.size()));
    if (r.sink.video || r.source.video || o.worker_index >= 0) jobs = 1;
    // A video with frames missing would not be the shot: none is tried.
    if (r.sink.video && share.missing.count > 0) r.video_failed = true;
    ShotProgress progress(frames.size(), o.quiet);
    std::vector<FrameOutcome> outcomes;
    if (jobs > 1) {
        std::vector<Worker> workers = start_workers(o, jobs);
        outcomes = gather(workers, frames, progress);
    } else {
        // A video into a video needs only the host's layer of each frame: its colour planes
        // go to the encoder as they are.
        if (r.source.video)
            r.prefetch = std::make_unique<VideoPrefetch>(r.source, frames, !r.sink.video);
        r.frames_to_write = int64_t(frames.size());
        for (int32_t frame : frames) {
            // A video is written whole or not at all: past its first failed frame the rest
            // would be keyed for nothing, each failing alike.
            if (r.video_failed) break;
            FrameOutcome f = key_frame(r, o, frame);
            if (o.status_fd >= 0) write_line(o.status_fd, outcome_line(f));
            outcomes.push_back(f);
            progress.frame_done();
        }
    }
    progress.pause();
    if (r.sink.video && r.writer) {
        std::string failed_encoding;
        try {
            r.encoder->close();
        } catch (const std::exception& e) {
            failed_encoding = e.what();
        }
        r.encoder.reset();
        if (r.video_failed || !failed_encoding.empty()) {
            r.writer.reset();  // abandoned: no output rather than one with frames missing
            if (!failed_encoding.empty()) {
                unregister_temp(r.writer_slot);
                throw CliError("OUTPUT: " + failed_encoding);
            }
        } else {
            try {
                r.writer->finish();
            } catch (const media::MediaError& e) {
                r.writer.reset();
                unregister_temp(r.writer_slot);
                throw CliError(std::string("OUTPUT: ") + e.what());
            }
        }
        unregister_temp(r.writer_slot);
    }
    if (o.worker_index >= 0) return 0;

    int64_t keyed = 0, skipped = 0, failed = share.missing.count;
    if (!missing.empty()) std::fprintf(stderr, "huesift: %s\n", missing.c_str());
    for (const FrameOutcome& f : outcomes) {
        if (f.status == FrameOutcome::FAILED)
            std::fprintf(stderr, "huesift: frame %d failed: %s\n", f.frame, f.reason.c_str());
        keyed += f.status == FrameOutcome::KEYED;
        skipped += f.status == FrameOutcome::SKIPPED;
        failed += f.status == FrameOutcome::FAILED;
    }
    const double wall = seconds_since(start);
    // The settings are saved only by a run whose every frame is in place, and both files are
    // whole before either is renamed.
    const bool save = !o.save_settings.empty() && failed == 0;
    if (!o.report.empty())
        report_out.stage_text(
            o.report, "--report",
            shot_report(o, outcomes, share.missing, missing_why, s, wall, jobs, rate));
    if (save) settings_out.stage_text(o.save_settings, "--save-settings", saved_settings);
    if (save) {
        settings_out.commit();
        reopen_after_commit();
    }
    if (!o.report.empty()) {
        report_out.commit();
        reopen_after_commit();
    }
    if (r.sink.video && r.video_failed)
        std::fprintf(stderr,
                     "huesift: OUTPUT '%s' was not written: a video is written whole or "
                     "not at all\n",
                     o.output.c_str());
    if (!o.save_settings.empty() && !save)
        std::fprintf(stderr, "huesift: --save-settings '%s' was not written: a frame failed\n",
                     o.save_settings.c_str());
    const std::string not_tried =
        outcomes.size() < frames.size()
            ? ", " + std::to_string(frames.size() - outcomes.size()) + " not tried"
            : "";
    if (!o.quiet || failed > 0)
        std::fprintf(stderr,
                     "huesift: %lld of %lld frames keyed, %lld skipped, %lld failed%s, "
                     "in %.2f s with %d worker%s\n",
                     (long long)keyed, (long long)share.size, (long long)skipped, (long long)failed,
                     not_tried.c_str(), wall, jobs, jobs == 1 ? "" : "s");
    for (const std::string& w : s.log.warnings)
        std::fprintf(stderr, "huesift: warning: %s\n", w.c_str());
    return failed > 0 ? EXIT_RUN_FAILED : 0;
}

}  // namespace

int run_shot(const ShotOptions& o, const KeySettings& settings) {
    install_signal_handlers();
    if (o.worker_index < 0) return key_shot(o, settings);
    try {
        return key_shot(o, settings);
    } catch (const CliError& e) {
        // The parent says it once for the run.
        if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED) return e.exit_code;
        throw;
    }
}

}  // namespace huesift_cli
