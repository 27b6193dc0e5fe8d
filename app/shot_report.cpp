/*
 * Builds the shot's JSON report from finished outcomes and the session they were keyed with. The
 * run's settings go in first, then the missing frames, then one entry for each outcome, with the
 * totals gathered in that same loop and written after it. Missing frames have no outcome of their
 * own, so they enter the totals through their count alone.
 */
#include "app/shot_report.h"

#include "app/json_files.h"

namespace huesift_app {

namespace hs = huesift_session;

const char* status_name(FrameOutcome::Status s) {
    return s == FrameOutcome::KEYED ? "keyed" : s == FrameOutcome::SKIPPED ? "skipped" : "failed";
}

std::string shot_report(const std::string& input, const std::string& output,
                        const std::vector<FrameOutcome>& outcomes, const MissingFrames& missing,
                        const std::string& missing_error, const hs::Session& s, double wall,
                        int processes, int threads, const ShotClock& clock) {
    ordered_json j = ordered_json::object();
    j["module"] = s.module->path;
    j["files"] = {{"input", input}, {"output", output}};
    j["fps"] = fps_text(clock.rate);
    j["time_scale"] = host_time_scale(clock.rate);
    j["start_frame"] = clock.start;
    j["workers"] = processes;
    j["threads"] = threads;
    j["parameters"] = named_values_json(hs::named_values(s));
    j["streams"] = streams_json(hs::streams(s));
    // Missing frames count as failed from the outset: 3 missing and 2 failed outcomes give 5.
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
        // Times are listed for keyed frames only, yet the sums below take them from every outcome,
        // so a total can exceed what the entries add up to when a frame fails after its decode.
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
    // Frames the run never tried are in neither number, so keyed, skipped and failed add up to
    // this count: 10 outcomes and 2 missing make 12. The rate counts keyed frames only, 48 in 12 s
    // being 4, and is 0 when the wall time is not positive, which avoids a division by zero.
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

}  // namespace huesift_app
