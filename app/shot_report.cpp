#include "app/shot_report.h"

#include "app/json_writer.h"

namespace huesift_app {

namespace hs = huesift_session;

const char* status_name(FrameOutcome::Status s) {
    return s == FrameOutcome::KEYED ? "keyed" : s == FrameOutcome::SKIPPED ? "skipped" : "failed";
}

std::string shot_report(const std::string& input, const std::string& output,
                        const std::vector<FrameOutcome>& outcomes, const MissingFrames& missing,
                        const std::string& missing_error, const hs::Session& s, double wall,
                        int workers, const FrameRate& rate) {
    JsonWriter j;
    j.begin_object();
    j.field("module", s.module->path);
    j.key("files").begin_object().field("input", input).field("output", output).end_object();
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

}  // namespace huesift_app
