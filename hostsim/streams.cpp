// Parameter streams: keyframes, the value at a time, and the values that travel between the
// streams and the parameter records around every call of the entry point.
#include <algorithm>
#include <cmath>
#include <limits>

#include "hostsim/host_state.h"

namespace hostsim {

namespace {

// Keeps each numeric parameter's keyframes in a stream beside its record, and keeps the record's
// whole number in step with the curve. Streams are indexed like `params`, and ensure_streams has
// to run before one is indexed. The front-end functions go through stream_owner, which does that
// and rejects bad indices. take_back_values collects the edits and pending values a call left
// behind, then refresh_animated writes each animated value at the current time into its record.
// Keyframes stay sorted by time, one per time, because put_keyframe inserts them that way.
struct Range {
    int32_t low = 0;
    int32_t high = 0;
};

// Low is never above high: a popup without choices gives 1..1, and slider limits given in reverse
// are swapped.
Range range_of(const ParamRecord& record) {
    if (record.kind == PARAM_KIND_POPUP) {
        return Range{1, std::max<int32_t>(1, record.u.popup.choice_count)};
    }
    const int32_t a = record.u.slider.accept_min;
    const int32_t b = record.u.slider.accept_max;
    return a <= b ? Range{a, b} : Range{b, a};
}

// Linear between neighbours, constant outside the first and last key. Keys of 10 at time 0 and 20
// at time 10 give 14 at time 4. `keys` must be sorted and not empty.
double interpolate(const std::vector<Keyframe>& keys, int32_t time) {
    if (time <= keys.front().time) return keys.front().value;
    if (time >= keys.back().time) return keys.back().value;
    auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                  [](int32_t t, const Keyframe& k) { return t < k.time; });
    // The two returns above leave a time strictly inside the curve, so there is a key on either
    // side and their times differ.
    const Keyframe& hi = *after;
    const Keyframe& lo = *(after - 1);
    const double f = static_cast<double>(int64_t{time} - lo.time) /
                     static_cast<double>(int64_t{hi.time} - lo.time);
    return lo.value + (hi.value - lo.value) * f;
}

// Index 0 is refused, as the loops over parameters here also start at 1. Null as well for a
// parameter without a number.
InstanceRecord* stream_owner(Host& host, InstanceId instance, int32_t index) {
    InstanceRecord* inst = host.state->instance(instance);
    if (inst == nullptr || index <= 0 || static_cast<size_t>(index) >= inst->params.size()) {
        return nullptr;
    }
    ensure_streams(*inst);
    return param_has_number(inst->params[static_cast<size_t>(index)]) ? inst : nullptr;
}

// A query on a const host can still grow `streams`, so don't hold references into it across these
// calls.
const InstanceRecord* stream_owner(const Host& host, InstanceId instance, int32_t index) {
    return stream_owner(const_cast<Host&>(host), instance, index);
}

}  // namespace

void ensure_streams(InstanceRecord& inst) {
    if (inst.streams.size() < inst.params.size()) inst.streams.resize(inst.params.size());
}

bool param_has_number(const ParamRecord& record) {
    return record.kind == PARAM_KIND_SLIDER || record.kind == PARAM_KIND_POPUP;
}

// Rounds, then clamps: in a range of 1 to 3, 2.5 gives 3 and 7.2 gives 3. NaN and either infinity
// give the low end.
int32_t param_round_clamp(const ParamRecord& record, double value) {
    const Range range = range_of(record);
    if (!std::isfinite(value)) return range.low;
    const double rounded = std::round(value);  // halves away from zero
    // Compared as doubles, so a value too large for int32_t never reaches the cast.
    if (rounded <= range.low) return range.low;
    if (rounded >= range.high) return range.high;
    return static_cast<int32_t>(rounded);
}

// Keyframes come first, then a pending value, then the record. The result is neither rounded nor
// clamped.
double stream_value(const InstanceRecord& inst, int32_t index, int32_t time) {
    const size_t i = static_cast<size_t>(index);
    const ParamStream& stream = inst.streams[i];
    if (stream.keyframes.empty()) {
        return stream.pending ? stream.pending_value : inst.params[i].u.value;
    }
    return interpolate(stream.keyframes, time);
}

// A key already at that time is overwritten, never doubled. Returns the key's index, which later
// inserts may shift.
int32_t put_keyframe(InstanceRecord& inst, int32_t index, int32_t time, double value) {
    std::vector<Keyframe>& keys = inst.streams[static_cast<size_t>(index)].keyframes;
    auto at = std::lower_bound(keys.begin(), keys.end(), time,
                               [](const Keyframe& k, int32_t t) { return k.time < t; });
    if (at != keys.end() && at->time == time) {
        at->value = value;
    } else {
        at = keys.insert(at, Keyframe{time, value});
    }
    return static_cast<int32_t>(at - keys.begin());
}

void refresh_animated(InstanceRecord& inst) {
    ensure_streams(inst);
    for (size_t i = 1; i < inst.params.size(); ++i) {
        ParamRecord& record = inst.params[i];
        if (!param_has_number(record) || inst.streams[i].keyframes.empty()) continue;
        record.u.value = param_round_clamp(
            record, stream_value(inst, static_cast<int32_t>(i), inst.layer.current_time));
    }
}

// Appends to `edited` without clearing it, and lists edited parameters of every kind, with or
// without a number.
void take_back_values(Host::State&, InstanceRecord& inst, std::vector<int32_t>& edited) {
    ensure_streams(inst);
    const int32_t now = inst.layer.current_time;
    for (size_t i = 1; i < inst.params.size(); ++i) {
        ParamRecord& record = inst.params[i];
        ParamStream& stream = inst.streams[i];
        if ((record.edit_flags & VALUE_EDITED) != 0) {
            edited.push_back(static_cast<int32_t>(i));
            // An animated parameter edited in place is keyed where the user is.
            if (param_has_number(record) && !stream.keyframes.empty()) {
                // Must come before refresh_animated below, which would otherwise overwrite the
                // edit with the old curve's value.
                put_keyframe(inst, static_cast<int32_t>(i), now, record.u.value);
            }
        }
        // The flags answer one call; the next call starts from a clean record.
        record.edit_flags = 0;
        if (stream.pending) {
            // A value set through the suites wins over an edit in place.
            if (stream.keyframes.empty()) {
                record.u.value = param_round_clamp(record, stream.pending_value);
            }
            // With keyframes present the pending value is dropped and the curve decides.
            stream.pending = false;
        }
    }
    refresh_animated(inst);
}

// Converts a time to the host's scale; false, with `ticks` untouched, when the scale is not
// positive or the result does not fit.
bool host_ticks(const Host::State& s, const HostTime& time, int32_t& ticks) {
    if (time.scale <= 0) return false;
    const int64_t scale = s.config.time_scale > 0 ? s.config.time_scale : 1;
    if (time.scale == scale) {
        ticks = time.value;
        return true;
    }
    // Nearest tick, halves away from zero.
    const int64_t n = int64_t{time.value} * scale;
    const int64_t d = time.scale;
    // Adding half the divisor rounds to nearest. 1/2 at 25 ticks a second is 12.5: (50 + 2) / 4 =
    // 13. Negative times are mirrored, since integer division cuts toward zero.
    const int64_t q = n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    ticks = static_cast<int32_t>(q);
    return true;
}

// ---- Front ends ---------------------------------------------------------------------------------

bool set_keyframe(Host& host, InstanceId instance, int32_t index, int32_t time, double value) {
    InstanceRecord* inst = stream_owner(host, instance, index);
    if (inst == nullptr || !std::isfinite(value)) return false;
    put_keyframe(*inst, index, time, value);
    refresh_animated(*inst);
    return true;
}

void clear_keyframes(Host& host, InstanceId instance, int32_t index) {
    InstanceRecord* inst = stream_owner(host, instance, index);
    if (inst == nullptr) return;
    // Without this the parameter would fall back to whatever its record last held.
    refresh_animated(*inst);  // the record holds the value at the current time
    inst->streams[static_cast<size_t>(index)].keyframes.clear();
}

std::vector<Keyframe> param_keyframes(const Host& host, InstanceId instance, int32_t index) {
    const InstanceRecord* inst = stream_owner(host, instance, index);
    if (inst == nullptr) return {};
    return inst->streams[static_cast<size_t>(index)].keyframes;
}

bool param_has_stream(const Host& host, InstanceId instance, int32_t index) {
    return stream_owner(host, instance, index) != nullptr;
}

double param_stream_value(const Host& host, InstanceId instance, int32_t index, int32_t time) {
    const InstanceRecord* inst = stream_owner(host, instance, index);
    return inst == nullptr ? 0.0 : stream_value(*inst, index, time);
}

// The stream's value as the record would hold it, rounded and clamped; 0 also stands for "no such
// stream", which param_has_stream tells apart.
int32_t param_value_at(const Host& host, InstanceId instance, int32_t index, int32_t time) {
    const InstanceRecord* inst = stream_owner(host, instance, index);
    if (inst == nullptr) return 0;
    return param_round_clamp(inst->params[static_cast<size_t>(index)],
                             stream_value(*inst, index, time));
}

const std::vector<StreamWrite>& stream_writes(const Host& host) {
    return host.state->writes;
}

void clear_stream_writes(Host& host) {
    host.state->writes.clear();
}

}  // namespace hostsim
