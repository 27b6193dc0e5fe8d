// Parameter streams and keyframes, and the suites through which the module writes values back.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_suites.h"
#include "hostsim/host.h"

namespace hostsim {

// ---- Parameter streams ----------------------------------------------------------------------
// Every parameter with a number (sliders and popups) has a stream.  Without keyframes the
// parameter record holds its value; with keyframes the value at a time is linear between the
// two keyframes around it and held before the first and after the last.  Before and after
// every call the host writes the value at the current time, rounded half away from zero and
// clamped to the parameter's range, into the parameter record: so a keyframed record written
// directly by a front end is overwritten (use set_param_value, which keys it at the current
// time).  After every call the host takes back what the module changed: values set through
// the suites, and records the module marked VALUE_EDITED (keyed at the current time when the
// parameter is animated); the edit flags are then cleared.  Times are in the host's time scale.
struct Keyframe {
    int32_t time = 0;
    double value = 0;
};

// Keys parameter `index` at `time`, replacing a keyframe already there.  False when the
// parameter has no stream or the value is not finite.
bool set_keyframe(Host& host, InstanceId instance, int32_t index, int32_t time, double value);
// Drops the keyframes; the parameter keeps the value it had at the current time.
void clear_keyframes(Host& host, InstanceId instance, int32_t index);
std::vector<Keyframe> param_keyframes(const Host& host, InstanceId instance, int32_t index);
bool param_has_stream(const Host& host, InstanceId instance, int32_t index);
// The stream's value at `time` (interpolated, not rounded) and what a call at that time gets.
double param_stream_value(const Host& host, InstanceId instance, int32_t index, int32_t time);
int32_t param_value_at(const Host& host, InstanceId instance, int32_t index, int32_t time);

// A value the module wrote through the suites, in the order written.
struct StreamWrite {
    InstanceId instance = NO_INSTANCE;
    int32_t index = 0;      // the parameter
    int32_t time = 0;       // the current time of the call
    double value = 0;       // the number handed in
    bool keyframe = false;  // set_keyframe_value (else set_stream_value)
    int32_t keyframe_index = -1;
};
const std::vector<StreamWrite>& stream_writes(const Host& host);
void clear_stream_writes(Host& host);

// The host serves the four suites of host/host_suites.h itself ("KQGP PF Interface Suite" 1,
// "KQGP Effect Suite" 1, "KQGP Stream Suite" 4, "KQGP Keyframe Suite" 1); any other name or
// version is refused with RESULT_HOST_ERROR.  set_suite_provider replaces them (null: every
// acquisition refused); this puts the host's own back.  Every suite function can be made to
// fail by its name ("effect_for_reference", "dispose_effect", "stream_for_param",
// "dispose_stream", "stream_value_at", "dispose_stream_value", "set_stream_value",
// "keyframe_count", "keyframe_at_time", "set_keyframe_value"); a disposal made to fail still
// takes the thing back, since the caller cannot try again.  Everything obtained through the
// suites during a call (suites, effect handles, streams, stream values) must be given back
// before the call returns: what is left is a contract fault, and the host takes it back.
void use_host_suites(Host& host);
SuiteProvider* host_suite_provider(Host& host);

}  // namespace hostsim
