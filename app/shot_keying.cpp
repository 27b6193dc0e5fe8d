#include "app/shot_keying.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/cancel.h"
#include "app/composite.h"
#include "app/errors.h"
#include "app/output_files.h"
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
        if (w.timecode.empty())
            std::fprintf(stderr,
                         "huesift: note: INPUT's timecode %s does not run at %s fps: OUTPUT has "
                         "none\n",
                         source_timecode.c_str(), fps_text(r.prepared.clock.rate).c_str());
    }
    w.frame_count = r.frames_to_write;
    if (!video_in) w.time_base = {0, 1};
    w.codec = o.codec;
    w.threads = o.jobs;  // -j: the cores a video is coded on, as a sequence's workers
    w.depth = colour_type == media::SampleType::UINT8 ? 8 : 16;
    return w;
}

// The cores a frame's finishing runs on: one in a worker of a sequence keyed over processes
// (each worker has a core), else -j's (0: one a core).
int finish_threads(const ShotOptions& o) {
    return o.worker_index >= 0 ? 1 : o.jobs;
}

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

FrameOutcome key_frame(ShotProcess& r, const ShotOptions& o, int32_t frame) {
    FrameOutcome out;
    out.frame = frame;
    hs::Session& s = *r.prepared.session;
    // A frame is whole once its OUTPUT and its passes' files are there (a pass's video is
    // refused with --no-clobber for an image OUTPUT).
    const auto there = [&](const FrameSink& sink) {
        return sink.path.empty() || fs::exists(sink_target(sink, frame));
    };
    if (!r.sink.video && o.no_clobber && there(r.sink) && there(r.matte) && there(r.composite)) {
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
        layer.current_time = shot_frame_time(r.prepared.clock, frame);
        const int32_t time = layer.current_time;
        hs::set_layer(s, std::move(layer));
        hostsim::RgbaImage keyed;
        hs::render(s, keyed);
        FinishedFrame finished;
        if (finishing_on(r.prepared.finish))
            finished = finish_frame(r.prepared.finish, time, in.picture, keyed, finish_threads(o));
        out.key_s = seconds_since(t);

        t = Clock::now();
        // The frame's files are put in place together, once every one is written.
        StagedOutputs staged;
        write_passes(r, o, staged, frame, keyed, in.picture, finished);
        if (!r.sink.video)
            stage_image_frame(staged, r.sink, frame, in.picture, keyed.pixels, finished.alpha);
        const auto image = [](const FrameSink& sink) { return !sink.path.empty() && !sink.video; };
        if (image(r.sink) || image(r.matte) || image(r.composite)) {
            staged.commit();
            reopen_after_commit();
        }
        if (r.sink.video) {
            if (!r.sink.writer) {
                const media::SampleType type = r.source.kind == SourceKind::video
                                                   ? r.source.video->reader->info().picture_type
                                                   : in.picture.type;
                open_video_sink(r.sink, r.prepared.width, r.prepared.height,
                                video_writer_options(r, o, type), type);
            }
            push_video_frame(r.sink, std::move(in), std::move(keyed.pixels), std::move(finished));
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
    if (out.status == FrameOutcome::FAILED && (r.sink.video || r.matte.video || r.composite.video))
        r.video_failed = true;
    return out;
}

}  // namespace

std::vector<FrameOutcome> key_frames_here(ShotProcess& r, const ShotOptions& o,
                                          const std::vector<int32_t>& frames,
                                          const std::function<void(const FrameOutcome&)>& done) {
    // A video into a video needs only the host's layer of each frame: its colour planes go to
    // the encoder as they are, unless a despill changes them, which takes their picture.
    if (r.source.kind == SourceKind::video)
        r.prefetch = std::make_unique<VideoPrefetch>(
            r.source, frames, !r.sink.video || huesift_finish::changes_colour(r.prepared.finish));
    r.frames_to_write = int64_t(frames.size());
    r.first_frame = frames.empty() ? 0 : frames.front();
    std::vector<FrameOutcome> outcomes;
    for (int32_t frame : frames) {
        // A video is written whole or not at all: past its first failed frame the rest would
        // be keyed for nothing, each failing alike.
        if (r.video_failed) break;
        outcomes.push_back(key_frame(r, o, frame));
        done(outcomes.back());
    }
    return outcomes;
}

}  // namespace huesift_app
