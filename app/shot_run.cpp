#include "app/shot_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "app/cancel.h"
#include "app/core_budget.h"
#include "app/errors.h"
#include "app/frame_sink.h"
#include "app/frame_source.h"
#include "app/output_files.h"
#include "app/progress.h"
#include "app/session_actions.h"
#include "app/session_settings.h"
#include "app/settings_file.h"
#include "app/shot_frames.h"
#include "app/shot_keying.h"
#include "app/shot_report.h"
#include "app/shot_workers.h"
#include "app/worker_pool.h"
#include "media/video.h"

namespace huesift_app {
namespace {

namespace fs = std::filesystem;
namespace hs = huesift_session;
using Clock = std::chrono::steady_clock;

// A shot's run from stage to stage, in the program itself or in one of its workers (which keys
// its share of what its parent has checked, and writes only frames).
struct ShotRun {
    const ShotOptions* o = nullptr;
    const KeySettings* settings = nullptr;
    bool parent = true;
    Clock::time_point start = Clock::now();
    ShotProcess process;
    // The report and the saved settings keep their temporary files until the end of the run.
    StagedOutputs report_out, settings_out;
    ShotClock clock;                 // the rate, and the shot's first frame at time 0
    int32_t first_asked = 0;         // the first frame the list asks for
    std::vector<FrameRange> there;   // the frames the source has
    std::optional<FrameList> asked;  // --frames, or the range INPUT's or OUTPUT's name gives
    FrameShare share;                // this run's chunk of the frames
    std::string missing_why;         // why the frames of it not there failed
    std::vector<int32_t> frames;     // those this process keys
    std::string saved_settings;      // what --save-settings writes, after picks and drags
    int threads = 1;                 // the frames' threads
    int processes = 1;               // this one, or its workers
    std::vector<FrameOutcome> outcomes;
};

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

// The passes asked for (--matte, --composite), each with its role.
template <typename Process>
auto passes(Process& p) {
    std::vector<std::pair<decltype(&p.matte), std::string>> out;
    if (!p.matte.path.empty()) out.push_back({&p.matte, "--matte"});
    if (!p.composite.path.empty()) out.push_back({&p.composite, "--composite"});
    return out;
}

// What INPUT and OUTPUT with the options cannot make, refused before anything is touched.
void check_combination(const ShotRun& run) {
    const ShotOptions& o = *run.o;
    const FrameSink& sink = run.process.sink;
    const SourceKind input = run.process.source.kind;
    if (sink.video && (!o.depth.empty() || o.alpha != 0 || o.compression >= 0))
        bad_argument(std::string(!o.depth.empty() ? "--depth"
                                 : o.alpha != 0   ? (o.alpha > 0 ? "--premultiply" : "--straight")
                                                  : "--compression") +
                     " is for image outputs: a video's codec fixes it (--codec)");
    if (o.chunk && sink.video)
        bad_argument(
            "--chunk: a video output is one file that one run writes; key the chunks "
            "to an image sequence");
    if (o.start_frame && input != SourceKind::video)
        bad_argument("--start-frame numbers a video's frames; INPUT '" + o.input + "' is " +
                     (input == SourceKind::sequence ? "a sequence, whose files number its frames"
                                                    : "a single image"));
    if (!o.codec.empty() && !sink.video)
        bad_argument("--codec: OUTPUT '" + o.output + "' is not a video (.mov or .webm)");
    if (!sink.video && !is_sequence(sink.pattern) && input != SourceKind::still)
        bad_argument("OUTPUT '" + o.output +
                     "' names one image for many frames: give it a frame field (out.####.png) "
                     "or a video extension (.mov, .webm)");
    for (const auto& [pass, role] : passes(run.process)) {
        if (o.no_clobber && pass->video && !sink.video)
            bad_argument(role + " '" + pass->path +
                         "' is a video, written whole: --no-clobber cannot keep its frames; give "
                         "it a frame pattern");
        if (o.chunk && pass->video)
            bad_argument(role +
                         ": a video is one file that one run writes; key the chunks to an "
                         "image sequence");
        if (!pass->video && !is_sequence(pass->pattern) && input != SourceKind::still)
            bad_argument(role + " '" + pass->path +
                         "' names one image for many frames: give it a frame field "
                         "(matte.####.png) or a video extension (.mov, .webm)");
    }
}

// Every output's folder before anything is read: a missing or unwritable one is said once,
// not once a frame.
void prepare_outputs(ShotRun& run) {
    const ShotOptions& o = *run.o;
    if (!run.parent) return;
    StagedOutputs probe;
    probe.prepare(o.output, "OUTPUT");
    // The video writer's temporary file goes beside OUTPUT.
    if (run.process.sink.video) remove_stale_temporaries(fs::path(o.output).parent_path().string());
    for (const auto& [pass, role] : passes(run.process)) {
        probe.prepare(pass->path, role);
        if (pass->video) remove_stale_temporaries(fs::path(pass->path).parent_path().string());
    }
    if (!o.report.empty()) run.report_out.prepare(o.report, "--report");
    if (!o.save_settings.empty()) run.settings_out.prepare(o.save_settings, "--save-settings");
}

// The input's video opened, a video output's container checked, and the shot's rate.
void open_input(ShotRun& run) {
    const ShotOptions& o = *run.o;
    FrameSource& source = run.process.source;
    const FrameSink& sink = run.process.sink;
    const bool video_in = source.kind == SourceKind::video;
    if (video_in) source.video = open_video("INPUT", o.input, o.jobs);  // -j: cores to decode on
    if (sink.video) {
        // The audio it copies too: a container that cannot hold it is refused now, not after
        // every frame is keyed.
        media::WriterOptions w;
        w.codec = o.codec;
        if (video_in && !source.video->reader->info().audio.empty()) w.audio_from = o.input;
        try {
            media::check_output(o.output, w);
        } catch (const media::MediaError& e) {
            bad_argument(std::string("OUTPUT: ") + e.what());
        }
    }
    for (const auto& [pass, role] : passes(run.process)) {
        if (!pass->video) continue;
        media::WriterOptions w;
        w.alpha = false;
        try {
            media::check_output(pass->path, w);
        } catch (const media::MediaError& e) {
            bad_argument(role + ": " + e.what());
        }
    }
    // The rate: --fps, else the video's own, else 24.
    run.clock.rate = frame_rate_of(o.fps, video_in ? &source.video->reader->info() : nullptr);
    if (video_in && (o.fps || !sink.video)) check_frame_times(o, source, sink);
}

// No file the run reads may be one it writes: the whole shot's frames that are there (one
// missing writes nothing) are checked, so that every chunk of it refuses alike.
void check_run_files(const ShotRun& run, const std::vector<int32_t>& whole_present) {
    const ShotOptions& o = *run.o;
    const FrameSink& sink = run.process.sink;
    std::vector<RunFile> files = {{.role = "INPUT",
                                   .path = o.input,
                                   .sequence = run.process.source.kind == SourceKind::sequence},
                                  {.role = "OUTPUT",
                                   .path = o.output,
                                   .written = true,
                                   .sequence = !sink.video && is_sequence(sink.pattern),
                                   .frames = whole_present}};
    for (const auto& [pass, role] : passes(run.process))
        files.push_back({.role = role,
                         .path = pass->path,
                         .written = true,
                         .sequence = !pass->video && is_sequence(pass->pattern),
                         .frames = whole_present});
    if (!o.settings_file.empty()) files.push_back({.role = "--settings", .path = o.settings_file});
    if (!o.report.empty()) files.push_back({.role = "--report", .path = o.report, .written = true});
    // Reading the settings and saving them back is the update of one file.
    if (!o.save_settings.empty())
        files.push_back({.role = "--save-settings",
                         .path = o.save_settings,
                         .written = true,
                         .updates = "--settings"});
    check_distinct_files(files);
}

// The frames this process keys, split from those missing; an exit code when there is nothing
// to key.
std::optional<int> choose_frames(ShotRun& run) {
    const ShotOptions& o = *run.o;
    const ShotFrames shot = shot_frames(run.process.source, run.asked);
    run.clock.start = shot.start;
    run.first_asked = frame_list_first(shot.list);
    run.there = shot.there;
    FrameShare whole;  // the parent's: every chunk's frames
    if (run.parent) {
        whole = share_frames(shot.list, Chunk{}, shot.there);
        check_run_files(run, whole.present);
    }
    run.share = run.parent && !o.chunk
                    ? std::move(whole)
                    : share_frames(shot.list, o.chunk ? *o.chunk : Chunk{}, shot.there);
    if (run.share.size == 0) {
        if (run.parent) std::fprintf(stderr, "huesift: the chunk has no frames\n");
        return 0;
    }
    run.missing_why = missing_reason(run.process.source, shot.there, run.share.missing);
    run.frames = run.share.present;
    if (!run.parent) {
        // Every count-th of the frames there; the parent reports those missing.
        run.frames = worker_share(run.frames, o.worker_index, o.worker_count);
        if (run.frames.empty()) return 0;
    }
    if (run.frames.empty()) {
        // Nothing to start the session on: every frame is missing.
        std::fprintf(stderr, "huesift: %s\n",
                     missing_line(run.share.missing, run.missing_why).c_str());
        std::fprintf(stderr, "huesift: 0 of %lld frames keyed, 0 skipped, %lld failed\n",
                     (long long)run.share.size, (long long)run.share.missing.count);
        return EXIT_RUN_FAILED;
    }
    return std::nullopt;
}

// The session, and how the images are stored: as the first frame's samples say, a narrowing
// said once.
void prepare_keying(ShotRun& run) {
    const ShotOptions& o = *run.o;
    ShotProcess& p = run.process;
    try {
        p.prepared = prepare_session(o, *run.settings, p.source, run.clock, run.frames.front(),
                                     run.first_asked, run.there);
    } catch (const hs::SessionError& e) {
        throw_as_app_error(e);
    }
    for (const auto& [pass, role] : passes(p)) pass->compression = o.compression;
    if (!p.sink.video) {
        p.sink.form = image_form(o.depth, o.alpha, p.sink.format, p.prepared.type);
        p.sink.compression = o.compression;
        if (!p.sink.form.note.empty() && run.parent)
            std::fprintf(stderr, "huesift: note: %s\n", p.sink.form.note.c_str());
        const std::string colour =
            output_colour(p.sink.format, output_space(p.source.colour, p.source.space),
                          p.sink.form.format.type)
                .note;
        // An input that said nothing of its space is written as it came, saying nothing.
        const bool as_it_came = p.source.space_by_convention && p.source.colour.output.empty();
        if (!colour.empty() && run.parent && !as_it_came)
            std::fprintf(stderr, "huesift: note: %s\n", colour.c_str());
    }
    // What the run ends with, after its picks and drags; written with the run's last outputs.
    if (run.parent && !o.save_settings.empty()) {
        SettingsRecord record = settings_of(*p.prepared.session, run.clock, key_space_of(p.source));
        if (finishing_on(p.prepared.finish))
            record.finishing = finish_in_frames(p.prepared.finish, run.clock.rate);
        run.saved_settings = settings_to_json(record);
    }
}

// The frames keyed: on `jobs` threads of this process, the module on this one, or in a worker
// process's share of them.
void key_frames(ShotRun& run) {
    const ShotOptions& o = *run.o;
    ShotProcess& p = run.process;
    run.threads = int(std::min<size_t>(size_t(run_cores()), run.frames.size()));
    // A video is one stream read and written in order: -j goes to its codecs as well.
    if (run.parent && (writes_video(p) || p.source.kind == SourceKind::video))
        verbose_note("a video is keyed in this one process, read and written in order; -j " +
                     (o.jobs > 0 ? std::to_string(o.jobs) + " is" : std::string("one a core is")) +
                     " the cores its decoding and encoding run on");
    // A video with frames missing would not be the shot: none is tried.
    if (writes_video(p) && run.share.missing.count > 0) p.video_failed = true;
    ShotProgress progress(run.frames.size(), o.quiet);
    {
        // A signal stops the frames at their next step, and the run once every thread has.
        PollingStage polling;
        run.outcomes = key_frames_here(p, o, run.frames, run.threads, [&](const FrameOutcome& f) {
            if (o.status_fd >= 0) {
                const std::string line = outcome_line(f);
                write_whole(o.status_fd, line.data(), line.size());
            }
            progress.frame_done();
        });
        polling.leave();
    }
    progress.pause();
    std::vector<std::pair<FrameSink*, std::string>> videos;
    if (p.sink.video) videos.push_back({&p.sink, "OUTPUT"});
    for (const auto& [pass, role] : passes(p))
        if (pass->video) videos.push_back({pass, role});
    finish_video_sinks(videos, p.video_failed);
}

// What the run did, on stderr and in the report, and the settings saved when every frame is in
// place; the exit code.
int finish_run(ShotRun& run) {
    const ShotOptions& o = *run.o;
    const hs::Session& s = *run.process.prepared.session;
    const std::string missing = missing_line(run.share.missing, run.missing_why);
    int64_t keyed = 0, skipped = 0, failed = run.share.missing.count;
    if (!missing.empty()) std::fprintf(stderr, "huesift: %s\n", missing.c_str());
    for (const FrameOutcome& f : run.outcomes) {
        if (f.status == FrameOutcome::FAILED)
            std::fprintf(stderr, "huesift: frame %d failed: %s\n", f.frame, f.reason.c_str());
        keyed += f.status == FrameOutcome::KEYED;
        skipped += f.status == FrameOutcome::SKIPPED;
        failed += f.status == FrameOutcome::FAILED;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - run.start).count();
    // The settings are saved only by a run whose every frame is in place, and both files are
    // whole before either is renamed.
    const bool save = !o.save_settings.empty() && failed == 0;
    if (!o.report.empty())
        run.report_out.stage_text(
            o.report, "--report",
            shot_report(o.input, o.output, run.outcomes, run.share.missing, run.missing_why, s,
                        wall, run.processes, run.threads, run.clock));
    if (save) run.settings_out.stage_text(o.save_settings, "--save-settings", run.saved_settings);
    if (save) {
        run.settings_out.commit();
        reopen_after_commit();
    }
    if (!o.report.empty()) {
        run.report_out.commit();
        reopen_after_commit();
    }
    if (run.process.video_failed) {
        std::vector<std::pair<FrameSink*, std::string>> videos = passes(run.process);
        videos.insert(videos.begin(), {&run.process.sink, "OUTPUT"});
        for (const auto& [sink, role] : videos)
            if (sink->video)
                std::fprintf(stderr,
                             "huesift: %s '%s' was not written: a video is written whole or "
                             "not at all\n",
                             role.c_str(), sink->path.c_str());
    }
    if (!o.save_settings.empty() && !save)
        std::fprintf(stderr, "huesift: --save-settings '%s' was not written: a frame failed\n",
                     o.save_settings.c_str());
    const std::string not_tried =
        run.outcomes.size() < run.frames.size()
            ? ", " + std::to_string(run.frames.size() - run.outcomes.size()) + " not tried"
            : "";
    if (!o.quiet || failed > 0)
        std::fprintf(stderr,
                     "huesift: %lld of %lld frames keyed, %lld skipped, %lld failed%s, "
                     "in %.2f s on %d thread%s\n",
                     (long long)keyed, (long long)run.share.size, (long long)skipped,
                     (long long)failed, not_tried.c_str(), wall, run.threads,
                     run.threads == 1 ? "" : "s");
    for (const std::string& w : s.log.warnings)
        std::fprintf(stderr, "huesift: warning: %s\n", w.c_str());
    return failed > 0 ? EXIT_RUN_FAILED : 0;
}

// The frames asked for: --frames, or the range in INPUT's or OUTPUT's name (oiiotool's
// "plate.1001-1048#.png"), which must agree when more than one says. A frame keeps its number
// from INPUT to OUTPUT, so an OUTPUT range names the same frames or is refused.
std::optional<FrameList> frames_asked(const ShotRun& run) {
    std::optional<FrameList> asked = run.o->frames;
    std::string said_by = "--frames";
    const auto agree = [&](const FramePattern& pattern, const std::string& role) {
        if (pattern.range.empty()) return;
        const FrameList range = parse_frame_list(role, pattern.range);
        if (!asked) {
            asked = range;
            said_by = role + "'s range";
        } else if (asked->items != range.items) {
            bad_argument(role + " '" + pattern.text + "' names the frames " + pattern.range +
                         ", and " + said_by +
                         " others; a frame keeps its number, so give the "
                         "frames once");
        }
    };
    agree(run.process.source.pattern, "INPUT");
    agree(run.process.sink.pattern, "OUTPUT");
    return asked;
}

// The shot's run, stage by stage.
int key_shot(const ShotOptions& o, const KeySettings& settings) {
    ShotRun run;
    run.o = &o;
    run.settings = &settings;
    run.parent = o.worker_index < 0;
    run.process.source = frame_source_of("INPUT", o.input);
    run.process.source.colour = settings.colour;
    // The ranges of a settings file are numbers in the space it was keyed in.
    if (!o.settings_file.empty()) {
        const std::string file_key = read_settings_file(o.settings_file).key_space;
        if (!settings.colour.key_named)
            run.process.source.colour.key = file_key;
        else if (run.parent && !same_space(file_key, settings.colour.key))
            std::fprintf(stderr,
                         "huesift: note: --key-space %s: the ranges of --settings %s were set "
                         "in %s\n",
                         settings.colour.key.c_str(), in_quotes(o.settings_file).c_str(),
                         file_key.empty() ? "the input's own space" : file_key.c_str());
    }
    run.process.sink = frame_sink_of("OUTPUT", o.output);
    if (!o.matte.empty()) run.process.matte = frame_sink_of("--matte", o.matte, OutputKind::GREY);
    if (!o.composite.empty())
        run.process.composite = frame_sink_of("--composite", o.composite, OutputKind::RGB);
    if (o.start_frame) run.process.source.first_frame = *o.start_frame;
    run.asked = frames_asked(run);
    if (run.process.sink.video && o.no_clobber && fs::exists(o.output)) {
        if (!o.quiet)
            std::fprintf(stderr, "huesift: OUTPUT '%s' exists: nothing to do (--no-clobber)\n",
                         o.output.c_str());
        return 0;
    }
    check_combination(run);
    prepare_outputs(run);
    open_input(run);
    if (const std::optional<int> nothing = choose_frames(run)) return *nothing;
    prepare_keying(run);
    key_frames(run);
    if (!run.parent) return 0;
    return finish_run(run);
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
           media::is_video_path(output) || o.frames || o.chunk || o.fps || o.start_frame ||
           !o.settings_file.empty() || !o.save_settings.empty() || o.key_colour ||
           !o.depth.empty() || o.alpha != 0 || o.compression >= 0 || o.no_clobber || o.quiet ||
           o.worker_index >= 0;
}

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
