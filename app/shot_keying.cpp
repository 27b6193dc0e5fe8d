#include "app/shot_keying.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/cancel.h"
#include "app/colour.h"
#include "app/composite.h"
#include "app/core_budget.h"
#include "app/errors.h"
#include "app/frame_order.h"
#include "app/image_library.h"
#include "app/session_actions.h"
#include "app/text.h"
#include "media/timecode.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;
namespace hs = huesift_session;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A video output's settings: a video's frames keep their own times, unless --fps asks for a
// constant rate; its samples' depth follows the input's.
media::WriterOptions video_writer_options(const ShotProcess& r, const ShotOptions& o,
                                          media::SampleType colour_type) {
    media::WriterOptions w;
    const bool video_in = r.source.kind == SourceKind::video;
    if (video_in) w = media::writer_options_for(r.source.video->reader->info());
    if (o.fps) w.keep_frame_times = false;
    w.frame_rate = {r.prepared.clock.rate.num, r.prepared.clock.rate.den};
    if (!w.timecode.empty()) {
        // The timecode of the first frame written, which --frames may start past the video's.
        const std::string source_timecode = w.timecode;
        w.timecode = media::timecode_after(source_timecode, w.frame_rate,
                                           int64_t{r.first_frame} - r.source.first_frame);
        // Said on a frame's thread, while another may have a library's complaints silenced.
        if (w.timecode.empty())
            ::dprintf(message_fd(),
                      "huesift: note: INPUT's timecode %s does not run at %s fps: OUTPUT has "
                      "none\n",
                      source_timecode.c_str(), fps_text(r.prepared.clock.rate).c_str());
    }
    w.frame_count = r.frames_to_write;
    if (!video_in) w.time_base = {0, 1};
    // The tag says the space the frames hold: the input's (a video's own transfer tag, else
    // the space's: an RGB video's description is not kept) or --output-space's.
    const bool tagged = video_in && r.source.colour.input.empty() &&
                        r.source.colour.output.empty() &&
                        r.source.video->reader->info().colour.transfer != 2;  // unspecified
    w.colour.transfer = tagged ? r.source.video->reader->info().colour.transfer
                               : video_transfer(output_space(r.source.colour, r.source.space));
    w.codec = o.codec;
    w.threads = o.jobs;  // -j: the cores a video is coded on, as a sequence's workers
    w.depth = colour_type == media::SampleType::UINT8 ? 8 : 16;
    return w;
}

// The shot as its frames' threads share it: where the frames come from and go, and the orders
// their steps keep.
struct FrameLine {
    ShotProcess& r;
    const ShotOptions& o;
    const std::vector<int32_t>& frames;
    FrameOrder reads;   // a video's frames, decoded in order
    FrameOrder keys;    // the module's calls, on the session's thread
    FrameOrder writes;  // the frames' files, in order when a video is among them
    bool video_in() const { return r.source.kind == SourceKind::video; }
};

// The frame's passes: a matte and a composite, as image files staged with the frame's other
// files, or queued to their videos.
void write_passes(ShotProcess& r, const ShotOptions& o, StagedOutputs& staged, int32_t frame,
                  const hostsim::RgbaImage& keyed, const media::Picture& colour,
                  const FinishedFrame& finished) {
    if (r.matte.path.empty() && r.composite.path.empty()) return;
    const auto video_open = [&](FrameSink& sink) {
        if (!sink.writer)
            open_pass_video(sink, r.prepared.width, r.prepared.height, r.prepared.clock.rate,
                            r.frames_to_write, "", o.jobs);
    };
    if (!r.matte.path.empty()) {
        if (r.matte.video) {
            video_open(r.matte);
            push_pass_frame(r.matte, matte_picture(keyed, finished.alpha));
        } else {
            stage_matte_frame(staged, r.matte, frame, keyed, finished.alpha, r.prepared.type);
        }
    }
    if (!r.composite.path.empty()) {
        const bool finished_any = !finished.alpha.empty() || finished.colour_changed;
        const hostsim::RgbaImage over = composite_over(
            finished_any ? finished_argb(keyed, colour, finished) : keyed, o.background);
        if (r.composite.video) {
            video_open(r.composite);
            push_pass_frame(r.composite, picture_of_argb(over));
        } else {
            stage_composite_frame(staged, r.composite, frame, over);
        }
    }
}

// The frame's files: its images staged and put in place together, once every one is written
// (a shot killed outright, SIGKILL, leaves none of those it was writing), and its videos'
// frames queued for their encoders.
void write_frame(FrameLine& line, int32_t frame, SourceFrame& in, hostsim::RgbaImage& keyed,
                 FinishedFrame& finished) {
    ShotProcess& r = line.r;
    StagedOutputs staged(StagedOutputs::UNNAMED);
    write_passes(r, line.o, staged, frame, keyed, in.picture, finished);
    if (!r.sink.video)
        stage_image_frame(staged, r.sink, frame, in.picture, keyed.pixels, finished.alpha);
    const auto image = [](const FrameSink& sink) { return !sink.path.empty() && !sink.video; };
    if (image(r.sink) || image(r.matte) || image(r.composite)) {
        // The other frames' threads go on: a signal cancels them again, the renames failed or
        // not.
        struct Reopen {
            ~Reopen() { reopen_after_commit(); }
        } reopen;
        staged.commit();
    }
    if (!r.sink.video) return;
    if (!r.sink.writer) {
        const media::SampleType type =
            line.video_in() ? r.source.video->reader->info().picture_type : in.picture.type;
        open_video_sink(r.sink, r.prepared.width, r.prepared.height,
                        video_writer_options(r, line.o, type), type);
    }
    push_video_frame(r.sink, std::move(in), std::move(keyed.pixels), std::move(finished));
}

// No frame is read or keyed from now on; the frames keyed already are still written.
void stop_keying(FrameLine& line) {
    line.reads.stop();
    line.keys.stop();
}

// Runs one step of a frame: what fails is the frame's, said in its outcome (false); a cancel
// is the run's, and goes on up.
template <typename Step>
bool frame_step(FrameOutcome& out, Step&& step) {
    try {
        step();
        return true;
    } catch (const hs::SessionError& e) {
        if (e.kind == hs::ErrorKind::cancelled) throw_as_app_error(e);
        out.reason = one_line(e.what());
    } catch (const AppError& e) {
        if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED) throw;
        out.reason = one_line(e.what());
    } catch (const std::exception& e) {
        out.reason = one_line(e.what());
    }
    out.status = FrameOutcome::FAILED;
    return false;
}

// The frame keyed on the session's thread: the layer at the frame's time, the render. A module
// that is gone keys no frame after this one.
void key_on_session_thread(FrameLine& line, int32_t frame, SourceFrame& in,
                           hostsim::RgbaImage& keyed) {
    hs::Session& s = *line.r.prepared.session;
    try {
        hostsim::LayerSetup layer;
        layer.image = std::move(in.layer);
        layer.current_time = shot_frame_time(line.r.prepared.clock, frame);
        hs::set_layer(s, std::move(layer));
        hs::render(s, keyed);
    } catch (const hs::SessionError& e) {
        if (e.kind == hs::ErrorKind::ended || e.kind == hs::ErrorKind::cancelled) stop_keying(line);
        throw;
    }
}

// Frame `index` of the shot from start to end, the one way every frame goes: read and its
// layer made, keyed in its turn, finished on its own thread, written (in turn when a video is
// among its files). Every frame takes its turn at every order, with or without a step, so that
// the frames after it go on. Nothing when the run stopped before the frame's turn came.
std::optional<FrameOutcome> key_frame(FrameLine& line, size_t index) {
    ShotProcess& r = line.r;
    const int32_t frame = line.frames[index];
    FrameOutcome out;
    out.frame = frame;
    if (interrupted()) throw_cancelled("the run was stopped");
    // A frame is whole once its OUTPUT and its passes' files are there (a pass's video is
    // refused with --no-clobber for an image OUTPUT).
    const auto there = [&](const FrameSink& sink) {
        std::error_code unknown;
        return sink.path.empty() || fs::exists(sink_target(sink, frame), unknown);
    };
    const bool skipped =
        !r.sink.video && line.o.no_clobber && there(r.sink) && there(r.matte) && there(r.composite);
    if (skipped) out.status = FrameOutcome::SKIPPED;
    bool going = !skipped;

    // Read: the picture at its own precision and the host's layer of it.
    SourceFrame in;
    Clock::time_point t = Clock::now();
    const auto read = [&] {
        if (skipped) {
            // A video's frame decoded ahead all the same is passed over; a failure is the next
            // frame's to report.
            if (r.prefetch) {
                try {
                    r.prefetch->next();
                } catch (const std::exception&) {
                }
            }
            return;
        }
        going = frame_step(out, [&] {
            in = r.prefetch ? r.prefetch->next() : read_source_frame(r.source, frame, "INPUT");
            if (in.layer.width != r.prepared.width || in.layer.height != r.prepared.height)
                throw AppError("it is " + std::to_string(in.layer.width) + " x " +
                               std::to_string(in.layer.height) + ", not the shot's " +
                               std::to_string(r.prepared.width) + " x " +
                               std::to_string(r.prepared.height));
        });
    };
    if (!line.video_in())
        read();
    else if (!line.reads.here(index, read))
        return std::nullopt;
    out.decode_s = seconds_since(t);

    // Key: the module's call on the session's thread, in the frame's turn.
    hostsim::RgbaImage keyed;
    bool turn = true;
    if (going)
        going = frame_step(out, [&] {
            turn = line.keys.there(index, [&] {
                const Clock::time_point k = Clock::now();
                key_on_session_thread(line, frame, in, keyed);
                out.key_s = seconds_since(k);
            });
        });
    else
        turn = line.keys.there(index, nullptr);
    if (!turn) return std::nullopt;
    // A video is written whole or not at all: no frame after a failed one is keyed.
    const bool video_out = writes_video(r);
    if (!going && !skipped && video_out) stop_keying(line);

    // Convert: the colour into --output-space, on the frame's own thread.
    t = Clock::now();
    if (going && !r.source.colour.output.empty() &&
        !same_space(in.picture.colour_space, r.source.colour.output))
        going = frame_step(out, [&] {
            // Converted colour is coded afresh: a video frame's planes hold the input's.
            in.picture = converted_picture(in.picture, r.source.colour.output);
            in.video.reset();
        });

    // Finish: the stages after the key, on the colour as it is written (a still's is converted
    // before its key), on the frame's thread and the cores no other frame is at work on.
    FinishedFrame finished;
    if (going && finishing_on(r.prepared.finish)) {
        const Clock::time_point f = Clock::now();
        going = frame_step(out, [&] {
            const CoreShare cores(run_cores());
            finished = finish_frame(r.prepared.finish, shot_frame_time(r.prepared.clock, frame),
                                    in.picture, keyed, cores.count());
        });
        out.key_s += seconds_since(f);
    }
    if (!going && !skipped && video_out) stop_keying(line);

    // Write: the colour with the alpha, and the passes, staged and put in place (a video's
    // frames queued for their encoders, in order).
    const auto write = [&] {
        if (going) going = frame_step(out, [&] { write_frame(line, frame, in, keyed, finished); });
    };
    if (!video_out)
        write();
    else if (!line.writes.here(index, write))
        return std::nullopt;
    if (!going && !skipped && video_out) stop_keying(line);
    out.encode_s = seconds_since(t);
    return out;
}

}  // namespace

bool writes_video(const ShotProcess& p) {
    return p.sink.video || p.matte.video || p.composite.video;
}

std::vector<FrameOutcome> key_frames_here(ShotProcess& r, const ShotOptions& o,
                                          const std::vector<int32_t>& frames, int threads,
                                          const std::function<void(const FrameOutcome&)>& done) {
    // A video that could not be the shot tries no frame.
    if (r.video_failed) return {};
    // The codecs' and the colour conversions' pools are set for the frames at once before any
    // thread of the shot's works on them, and set back once every one (a video's reader ahead
    // too) is done: OpenImageIO's pool is not to be resized while a loop runs on it.
    set_frames_at_once(std::max(1, threads));
    struct Still {
        ShotProcess& r;
        ~Still() {
            r.prefetch.reset();
            set_frames_at_once(1);
        }
    } still{r};
    // A video into a video needs only the host's layer of each frame: its colour planes go to
    // the encoder as they are, unless they are converted or a despill changes them, which
    // takes their picture.
    if (r.source.kind == SourceKind::video)
        r.prefetch =
            std::make_unique<VideoPrefetch>(r.source, frames,
                                            !r.sink.video || !r.source.colour.output.empty() ||
                                                huesift_finish::changes_colour(r.prepared.finish));
    r.frames_to_write = int64_t(frames.size());
    r.first_frame = frames.empty() ? 0 : frames.front();
    const size_t count = frames.size();
    FrameLine line{r, o, frames, FrameOrder(count), FrameOrder(count), FrameOrder(count)};
    std::vector<std::optional<FrameOutcome>> got(count);
    std::mutex told;
    std::exception_ptr cancel;
    std::atomic<size_t> next{0};
    const auto stop_all = [&] {
        line.reads.stop();
        line.keys.stop();
        line.writes.stop();
    };
    const auto work = [&] {
        const CoreAtWork at_work;
        try {
            while (!line.keys.stopped()) {
                const size_t index = next++;
                if (index >= count) break;
                const std::optional<FrameOutcome> f = key_frame(line, index);
                if (!f) break;
                std::lock_guard<std::mutex> lock(told);
                got[index] = *f;
                done(*f);
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(told);
                if (!cancel) cancel = std::current_exception();
            }
            stop_all();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int i = 0; i < std::max(1, threads); ++i) pool.emplace_back(work);
    } catch (const std::system_error& e) {
        stop_all();
        for (std::thread& t : pool) t.join();
        throw AppError(std::string("cannot start the frames' threads: ") + e.what());
    }
    line.keys.serve();
    for (std::thread& t : pool) t.join();
    r.prefetch.reset();
    if (cancel) {
        try {
            std::rethrow_exception(cancel);
        } catch (const AppError& e) {
            if (e.exit_code == EXIT_CANCELLED || e.exit_code == EXIT_TERMINATED)
                throw_cancelled("the run was stopped");
            throw;
        }
    }
    std::vector<FrameOutcome> outcomes;
    for (std::optional<FrameOutcome>& f : got) {
        if (!f) break;
        outcomes.push_back(std::move(*f));
        // A video is written whole or not at all: the frames after its first failure were
        // keyed for nothing, and count as not tried.
        if (writes_video(r) && outcomes.back().status == FrameOutcome::FAILED) {
            r.video_failed = true;
            break;
        }
    }
    return outcomes;
}

}  // namespace huesift_app
