#include "app/shot_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "app/cancel.h"
#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/frame_sink.h"
#include "app/frame_source.h"
#include "app/image_files.h"
#include "app/json_writer.h"
#include "app/output_files.h"
#include "app/prefetch.h"
#include "app/progress.h"
#include "app/session_settings.h"
#include "app/settings_file.h"
#include "app/text.h"
#include "media/video.h"

extern char** environ;

namespace huesift_app {
namespace {

namespace fs = std::filesystem;
namespace hs = huesift_session;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What became of one frame.
struct FrameOutcome {
    int32_t frame = 0;
    enum Status { KEYED, SKIPPED, FAILED } status = KEYED;
    std::string reason;  // FAILED: why
    double decode_s = 0, key_s = 0, encode_s = 0;
};

const char* status_name(FrameOutcome::Status s) {
    return s == FrameOutcome::KEYED ? "keyed" : s == FrameOutcome::SKIPPED ? "skipped" : "failed";
}

// ---- Where frames come from and go ---------------------------------------------------------

// Why the frames asked for that are not there failed; "" when there are none.
std::string missing_reason(const FrameSource& source, const std::string& input,
                           const std::vector<FrameRange>& there, const MissingFrames& missing) {
    if (missing.count == 0) return "";
    if (source.kind == SourceKind::video)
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

// ---- Settings ----------------------------------------------------------------------------

struct Prepared {
    std::unique_ptr<hs::Session> session;
    FrameRate rate;
    int32_t width = 0, height = 0;  // the shot's frame size, from its first frame
    media::SampleType type = media::SampleType::UINT8;  // and its samples
};

// The session for the shot, with every value and keyframe in, the picks and drags done on the
// frame --time names (the first frame without it), and the layer at `first`.
Prepared prepare_session(const ShotOptions& o, const KeySettings& settings, FrameSource& source,
                         const FrameRate& rate, int32_t first_frame, int32_t shot_start) {
    Prepared p;
    p.rate = rate;
    p.session = open_run_session(settings, host_time_scale(rate));
    hs::Session& s = *p.session;

    // Picks and drags act on the frame --time names, else on the shot's first: the same
    // frame for every worker and every chunk, so that all of them key with the same values.
    const bool acts = !settings.actions.empty() || o.key_colour;
    int32_t layer_frame = first_frame;
    if (acts)
        layer_frame =
            o.time.empty()
                ? shot_start
                : host_time_to_frame(
                      key_time_to_host_time("--time", parse_key_time("--time", o.time), rate),
                      rate);
    SourceFrame in = read_source_frame(source, layer_frame, "INPUT");
    p.width = in.layer.width;
    p.height = in.layer.height;
    p.type = in.picture.type;
    // A video's frame read here is held for its keying: it is not decoded twice.
    if (in.video) hold_frame(source, layer_frame, std::move(*in.video));
    hostsim::LayerSetup layer;
    layer.image = std::move(in.layer);
    layer.downsample_x = settings.downsample_x;
    layer.downsample_y = settings.downsample_y;
    layer.current_time = frame_to_host_time(layer_frame, rate);
    hs::set_layer(s, std::move(layer));

    if (!o.settings_file.empty())
        apply_settings(s, read_settings_file(o.settings_file), rate, o.settings_file);
    check_values(s, settings.settings);
    set_values(s, settings.settings);
    for (const std::string& k : o.keyframes) apply_keyframe_text(s, k, rate);

    if (acts)
        work_eyedroppers(s, settings.actions, settings.comp_view, o.key_colour,
                         [&](hostsim::RgbaImage& frame) { hs::render(s, frame); });
    return p;
}

// ---- Progress ----------------------------------------------------------------------------

class ShotProgress {
  public:
    ShotProgress(size_t total, bool quiet)
        : total_(total), quiet_(quiet), terminal_(::isatty(STDERR_FILENO) != 0) {}
    void frame_done() {
        ++done_;
        if (quiet_) return;
        const double elapsed = seconds_since(start_);
        const bool due = terminal_ ? true : elapsed - last_line_ >= 5.0;
        if (!due && done_ < total_) return;
        last_line_ = elapsed;
        const double fps = elapsed > 0 ? done_ / elapsed : 0;
        const double left = fps > 0 ? (total_ - done_) / fps : 0;
        char line[160];
        std::snprintf(line, sizeof line, "huesift: frame %zu of %zu, %.1f frames/s, %.0f s left",
                      done_, total_, fps, left);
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
    double last_line_ = -1e9;
};

// ---- One process's frames --------------------------------------------------------------------

// One process's run: the session, where its frames come from and go.
struct RunState {
    Prepared prepared;
    FrameSource source;
    FrameSink sink;
    std::unique_ptr<VideoPrefetch> prefetch;
    int64_t frames_to_write = 0;  // a video output's frame count
    bool video_failed = false;
};

// A video output's settings: a video's frames keep their own times, unless --fps asks for a
// constant rate; its samples' depth follows the input's.
media::WriterOptions video_writer_options(const RunState& r, const ShotOptions& o,
                                          media::SampleType colour_type) {
    media::WriterOptions w;
    const bool video_in = r.source.kind == SourceKind::video;
    if (video_in) w = media::writer_options_for(r.source.video->reader->info());
    if (o.fps) w.keep_frame_times = false;
    w.frame_rate = {r.prepared.rate.num, r.prepared.rate.den};
    w.frame_count = r.frames_to_write;
    if (!video_in) w.time_base = {0, 1};
    w.codec = o.codec;
    w.depth = colour_type == media::SampleType::UINT8 ? 8 : 16;
    return w;
}

FrameOutcome key_frame(RunState& r, const ShotOptions& o, int32_t frame) {
    FrameOutcome out;
    out.frame = frame;
    hs::Session& s = *r.prepared.session;
    if (!r.sink.video && o.no_clobber && fs::exists(sink_target(r.sink, frame))) {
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
        SourceFrame in =
            r.prefetch ? r.prefetch->next() : read_source_frame(r.source, frame, "INPUT");
        if (in.layer.width != r.prepared.width || in.layer.height != r.prepared.height)
            throw AppError("it is " + std::to_string(in.layer.width) + " x " +
                           std::to_string(in.layer.height) + ", not the shot's " +
                           std::to_string(r.prepared.width) + " x " +
                           std::to_string(r.prepared.height));
        out.decode_s = seconds_since(t);

        t = Clock::now();
        hostsim::LayerSetup layer;
        layer.image = std::move(in.layer);
        layer.current_time = frame_to_host_time(frame, r.prepared.rate);
        hs::set_layer(s, std::move(layer));
        hostsim::RgbaImage keyed;
        hs::render(s, keyed);
        out.key_s = seconds_since(t);

        t = Clock::now();
        if (r.sink.video) {
            if (!r.sink.writer) {
                const media::SampleType type = r.source.kind == SourceKind::video
                                                   ? r.source.video->reader->info().picture_type
                                                   : in.picture.type;
                open_video_sink(r.sink, r.prepared.width, r.prepared.height,
                                video_writer_options(r, o, type), type);
            }
            push_video_frame(r.sink, std::move(in), std::move(keyed.pixels));
        } else {
            write_image_frame(r.sink, frame, in.picture, keyed.pixels);
        }
        out.encode_s = seconds_since(t);
    } catch (const hs::SessionError& e) {
        if (e.kind == hs::ErrorKind::cancelled) throw_as_app_error(e);
        out.status = FrameOutcome::FAILED;
        out.reason = one_line(e.what());
    } catch (const AppError& e) {
        if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED) throw;
        out.status = FrameOutcome::FAILED;
        out.reason = one_line(e.what());
    } catch (const std::exception& e) {
        out.status = FrameOutcome::FAILED;
        out.reason = one_line(e.what());
    }
    if (out.status == FrameOutcome::FAILED && r.sink.video) r.video_failed = true;
    return out;
}

// ---- Workers ---------------------------------------------------------------------------------

std::string outcome_line(const FrameOutcome& f) {
    char times[96];
    std::snprintf(times, sizeof times, "%.9g %.9g %.9g", f.decode_s, f.key_s, f.encode_s);
    return std::to_string(f.frame) + " " + std::to_string(int(f.status)) + " " + times + " " +
           f.reason + "\n";
}

std::optional<FrameOutcome> parse_outcome(const std::string& line) {
    std::istringstream in(line);
    FrameOutcome f;
    int status = 0;
    if (!(in >> f.frame >> status >> f.decode_s >> f.key_s >> f.encode_s)) return std::nullopt;
    if (status < 0 || status > 2) return std::nullopt;
    f.status = FrameOutcome::Status(status);
    std::getline(in, f.reason);
    if (!f.reason.empty() && f.reason[0] == ' ') f.reason.erase(0, 1);
    return f;
}

void write_line(int fd, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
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
            throw AppError("cannot start the workers: " + errno_text(errno));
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
            throw AppError("cannot start the workers: " + errno_text(err));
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
            throw AppError("cannot follow the workers: " + errno_text(errno));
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
    JsonWriter j;
    j.begin_object();
    j.field("module", s.module->path);
    j.key("files").begin_object().field("input", o.input).field("output", o.output).end_object();
    j.field("fps", fps_text(rate)).field("time_scale", host_time_scale(rate));
    j.field("workers", int64_t(workers));
    j.key("parameters").begin_object();
    for (const auto& [name, value] : hs::named_values(s)) j.field(name, value);
    j.end_object();
    j.key("streams").begin_object();
    for (const hs::StreamRecord& st : hs::streams(s)) {
        j.key(st.name).begin_array();
        for (const auto& [time, value] : st.keyframes)
            j.begin_object().field("time", time).field("value", value).end_object();
        j.end_array();
    }
    j.end_object();
    int64_t keyed = 0, skipped = 0, failed = missing.count;
    double decode = 0, key = 0, encode = 0;
    // Frames asked for that are not there, in runs: a list may name millions.
    j.key("missing").begin_object().field("frames", missing.count);
    j.key("runs").begin_array();
    for (const FrameRange& run : missing.runs)
        j.begin_object()
            .field("first", int64_t(run.first))
            .field("last", int64_t(run.last))
            .field("step", int64_t(run.step))
            .end_object();
    j.end_array().field("unlisted", missing.unlisted);
    if (missing.count > 0) j.field("error", missing_error);
    j.end_object();
    j.key("frames").begin_array();
    for (const FrameOutcome& f : outcomes) {
        j.begin_object()
            .field("frame", f.frame)
            .field("status", std::string(status_name(f.status)));
        if (f.status == FrameOutcome::FAILED) j.field("error", f.reason);
        if (f.status == FrameOutcome::KEYED)
            j.field("decode_s", f.decode_s).field("key_s", f.key_s).field("encode_s", f.encode_s);
        j.end_object();
        keyed += f.status == FrameOutcome::KEYED;
        skipped += f.status == FrameOutcome::SKIPPED;
        failed += f.status == FrameOutcome::FAILED;
        decode += f.decode_s;
        key += f.key_s;
        encode += f.encode_s;
    }
    j.end_array();
    j.key("totals").begin_object();
    j.field("frames", int64_t(outcomes.size()) + missing.count)
        .field("keyed", keyed)
        .field("skipped", skipped);
    j.field("failed", failed).field("wall_s", wall);
    j.field("frames_per_s", wall > 0 ? double(keyed) / wall : 0.0);
    j.field("decode_s", decode).field("key_s", key).field("encode_s", encode);
    j.end_object();
    j.key("contract_faults").begin_array();
    for (const std::string& f : hs::contract_faults(s)) j.value(f);
    j.end_array();
    j.end_object();
    return j.text();
}

}  // namespace

namespace {

// A video whose frames are not evenly spaced (a variable frame rate) keeps their times in a
// video output; an image sequence cannot hold them, nor does a constant rate: that takes --fps,
// and is said.
void check_frame_times(const ShotOptions& o, const FrameSource& source, const FrameSink& sink) {
    media::FrameTimes times;
    try {
        times = media::frame_times(o.input);
    } catch (const media::MediaError& e) {
        throw AppError(std::string("INPUT: ") + e.what());
    }
    media::Rational own = source.video->reader->info().frame_rate;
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

bool is_shot(const std::string& input, const std::string& output, const ShotOptions& o) {
    const auto pattern = [](const std::string& path) {
        try {
            return is_sequence(parse_frame_pattern("INPUT", path));
        } catch (const AppError&) {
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
    r.source = frame_source_of("INPUT", o.input);
    r.sink = frame_sink_of("OUTPUT", o.output);
    const bool video_in = r.source.kind == SourceKind::video;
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
    const bool input_sequence = r.source.kind == SourceKind::sequence;
    if (!r.sink.video && !is_sequence(r.sink.pattern) && (input_sequence || video_in))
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

    if (video_in) r.source.video = open_video("INPUT", o.input);
    if (r.sink.video) {
        // The audio it copies too: a container that cannot hold it is refused now, not after
        // every frame is keyed.
        media::WriterOptions w;
        w.codec = o.codec;
        if (video_in && !r.source.video->reader->info().audio.empty()) w.audio_from = o.input;
        try {
            media::check_output(o.output, w);
        } catch (const media::MediaError& e) {
            bad_argument(std::string("OUTPUT: ") + e.what());
        }
    }

    // The rate: --fps, else the video's own, else 24.
    const FrameRate rate =
        frame_rate_of(o.fps, video_in ? &r.source.video->reader->info() : nullptr);

    if (video_in && (o.fps || !r.sink.video)) check_frame_times(o, r.source, r.sink);

    // The frames: the list's (without one, every frame from the first there to the last), split
    // into those there and those not. Neither is ever expanded beyond what is there.
    FrameList list;
    std::vector<FrameRange> there;
    if (input_sequence) {
        const std::vector<int32_t> on_disk = o.frames ? frames_on_disk("INPUT", r.source.pattern)
                                                      : discover_frames("INPUT", r.source.pattern);
        there = frame_ranges(on_disk);
        list = o.frames ? *o.frames : frame_span(on_disk.front(), on_disk.back());
    } else if (video_in) {
        const int64_t count = count_video_frames("INPUT", *r.source.video);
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
        throw_as_app_error(e);
    }
    hs::Session& s = *r.prepared.session;
    // Images are stored as the first frame's samples say; a narrowing is said once.
    if (!r.sink.video) {
        r.sink.form = image_form(o.depth, o.alpha, r.sink.format, r.prepared.type);
        r.sink.compression = o.compression;
        if (!r.sink.form.note.empty() && o.worker_index < 0)
            std::fprintf(stderr, "huesift: note: %s\n", r.sink.form.note.c_str());
    }
    // What the run ends with, after its picks and drags; written with the run's last outputs.
    const std::string saved_settings =
        parent && !o.save_settings.empty() ? settings_to_json(settings_of(s, rate)) : "";

    // Frames over worker processes: image sequences out, more than one frame, more than one
    // core. A video is decoded and encoded in order, with the codecs' own threads.
    int jobs = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<size_t>(size_t(jobs), frames.size()));
    if (r.sink.video || video_in || o.worker_index >= 0) jobs = 1;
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
        if (video_in) r.prefetch = std::make_unique<VideoPrefetch>(r.source, frames, !r.sink.video);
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
    if (r.sink.video) finish_video_sink(r.sink, r.video_failed);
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
    } catch (const AppError& e) {
        // The parent says it once for the run.
        if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED) return e.exit_code;
        throw;
    }
}

}  // namespace huesift_app
