// The host's own suites: the interface, effect, stream and keyframe tables the module acquires
// by name and version to write parameter values back, and the books that make sure everything
// they hand out is given back within the call.
#include <cmath>
#include <cstring>
#include <string>

#include "hostsim/host_state.h"

namespace hostsim {

namespace {

Host::State* current_state() {
    Host* host = current_host();
    return host != nullptr ? host->state.get() : nullptr;
}

// A refusal for an argument no sound module passes: logged, refused and a contract fault.
int32_t refuse(Host::State& s, const char* call, int32_t arg, const std::string& problem) {
    s.fault(std::string(call) + ": " + problem);
    s.log_call(call, arg, RESULT_HOST_ERROR, false);
    return RESULT_HOST_ERROR;
}

std::string param_text(int32_t index) {
    return "parameter " + std::to_string(index);
}

EffectRecord* find_effect(Host::State& s, const void* handle, bool& stale) {
    stale = false;
    if (handle == nullptr || s.effect_set.count(handle) == 0) return nullptr;
    auto* record = static_cast<EffectRecord*>(const_cast<void*>(handle));
    stale = !record->alive;
    return record->alive ? record : nullptr;
}

StreamRecord* find_stream(Host::State& s, const void* handle, bool& stale) {
    stale = false;
    if (handle == nullptr || s.stream_set.count(handle) == 0) return nullptr;
    auto* record = static_cast<StreamRecord*>(const_cast<void*>(handle));
    stale = !record->alive;
    return record->alive ? record : nullptr;
}

std::string handle_problem(const char* what, bool stale) {
    return std::string(stale ? "a disposed " : "an unknown ") + what;
}

// The serial number the host wrote into a stream value, or 0 when the word holds none.
uint64_t value_serial(const StreamValue& value) {
    const double word = value.extra[2];
    if (!(word >= 1.0 && word < 9007199254740992.0) || word != std::floor(word)) return 0;
    return static_cast<uint64_t>(word);
}

// The live value record behind `value`, which must belong to `stream`; else a problem text.
ValueRecord* find_value(Host::State& s, const StreamValue* value, const StreamRecord* stream,
                        std::string& problem) {
    if (value == nullptr) {
        problem = "null stream value";
        return nullptr;
    }
    auto found = s.values.find(value_serial(*value));
    if (found == s.values.end() || !found->second.alive) {
        problem = "a stream value the host did not fill, or one already disposed";
        return nullptr;
    }
    if (stream != nullptr &&
        (found->second.stream != stream ||
         value->stream != reinterpret_cast<StreamHandle>(const_cast<StreamRecord*>(stream)))) {
        problem = "a stream value of another stream";
        return nullptr;
    }
    return &found->second;
}

// The instance record behind a live stream, or null when the instance has gone.
InstanceRecord* stream_instance(Host::State& s, const StreamRecord& stream) {
    InstanceRecord* inst = s.instance(stream.instance);
    if (inst != nullptr) ensure_streams(*inst);
    return inst;
}

// A number the parameter can hold: the value itself inside the range, else the nearer end
// (reported, since the module's rules never leave the range).
double checked_number(Host::State& s, const InstanceRecord& inst, int32_t index, double number,
                      const char* call) {
    const ParamRecord& record = inst.params[static_cast<size_t>(index)];
    const int32_t clamped = param_round_clamp(record, number);
    if (std::fabs(number - clamped) > 0.5) {
        s.fault(std::string(call) + ": " + std::to_string(number) + " is outside the range of " +
                param_text(index) + "; " + std::to_string(clamped) + " kept");
        return clamped;
    }
    return number;
}

void note_write(Host::State& s, const InstanceRecord& inst, int32_t index, double value,
                bool keyframe, int32_t keyframe_index) {
    s.writes.push_back(
        StreamWrite{inst.id, index, inst.layer.current_time, value, keyframe, keyframe_index});
    ++s.suite_writes;
}

// ---- "KQGP PF Interface Suite" 1 ----------------------------------------------------------------

int32_t HOST_CALL effect_for_reference(int32_t, EffectRef ref, EffectHandle* effect) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    if (effect != nullptr) *effect = nullptr;
    int32_t result = 0;
    if (s->fault_fires("effect_for_reference", result)) {
        s->log_call("effect_for_reference", 0, result, true);
        return result;
    }
    if (effect == nullptr) return refuse(*s, "effect_for_reference", 0, "null effect address");
    if (ref == nullptr || s->refs.count(ref) == 0) {
        ++s->counts.ref_misuse;
        return refuse(*s, "effect_for_reference", 0, "an effect reference the host never issued");
    }
    const InstanceId instance = static_cast<RefRecord*>(ref)->instance;
    if (s->instance(instance) == nullptr) {
        return refuse(*s, "effect_for_reference", 0, "the reference names no effect instance");
    }
    auto record = std::make_unique<EffectRecord>();
    record->instance = instance;
    *effect = reinterpret_cast<EffectHandle>(record.get());
    s->effect_set.insert(record.get());
    s->effects.push_back(std::move(record));
    s->log_call("effect_for_reference", 0, 0, false);
    return 0;
}

// ---- "KQGP Effect Suite" 1 ----------------------------------------------------------------------

int32_t HOST_CALL dispose_effect(EffectHandle effect) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    const bool faulted = s->fault_fires("dispose_effect", result);
    bool stale = false;
    EffectRecord* record = find_effect(*s, effect, stale);
    if (record == nullptr) {
        return refuse(*s, "dispose_effect", 0, handle_problem("effect handle", stale));
    }
    record->alive = false;
    s->log_call("dispose_effect", 0, result, faulted);
    return result;
}

// ---- "KQGP Stream Suite" 4 ----------------------------------------------------------------------

int32_t HOST_CALL stream_for_param(int32_t, EffectHandle effect, int32_t index,
                                   StreamHandle* stream) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    if (stream != nullptr) *stream = nullptr;
    int32_t result = 0;
    if (s->fault_fires("stream_for_param", result)) {
        s->log_call("stream_for_param", index, result, true);
        return result;
    }
    bool stale = false;
    EffectRecord* owner = find_effect(*s, effect, stale);
    if (owner == nullptr) {
        return refuse(*s, "stream_for_param", index, handle_problem("effect handle", stale));
    }
    if (stream == nullptr) return refuse(*s, "stream_for_param", index, "null stream address");
    InstanceRecord* inst = s->instance(owner->instance);
    if (inst == nullptr) return refuse(*s, "stream_for_param", index, "the effect has gone");
    if (index <= 0 || static_cast<size_t>(index) >= inst->params.size() ||
        !param_has_number(inst->params[static_cast<size_t>(index)])) {
        return refuse(*s, "stream_for_param", index, param_text(index) + " has no value stream");
    }
    auto record = std::make_unique<StreamRecord>();
    record->instance = owner->instance;
    record->index = index;
    *stream = reinterpret_cast<StreamHandle>(record.get());
    s->stream_set.insert(record.get());
    s->streams.push_back(std::move(record));
    s->log_call("stream_for_param", index, 0, false);
    return 0;
}

int32_t HOST_CALL dispose_stream(StreamHandle stream) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    const bool faulted = s->fault_fires("dispose_stream", result);
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    if (record == nullptr) {
        return refuse(*s, "dispose_stream", 0, handle_problem("stream", stale));
    }
    record->alive = false;
    s->log_call("dispose_stream", record->index, result, faulted);
    return result;
}

int32_t HOST_CALL stream_value_at(int32_t, StreamHandle stream, int32_t, const HostTime* time,
                                  int32_t, StreamValue* value) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    const int32_t index = record != nullptr ? record->index : 0;
    int32_t result = 0;
    if (s->fault_fires("stream_value_at", result)) {
        s->log_call("stream_value_at", index, result, true);
        return result;
    }
    if (record == nullptr) {
        return refuse(*s, "stream_value_at", 0, handle_problem("stream", stale));
    }
    if (time == nullptr || value == nullptr) {
        return refuse(*s, "stream_value_at", index, "null time or value");
    }
    int32_t ticks = 0;
    if (!host_ticks(*s, *time, ticks)) {
        return refuse(*s, "stream_value_at", index,
                      "time scale " + std::to_string(time->scale) + " cannot be used");
    }
    InstanceRecord* inst = stream_instance(*s, *record);
    if (inst == nullptr) return refuse(*s, "stream_value_at", index, "the effect has gone");
    const uint64_t serial = s->next_value++;
    *value = StreamValue{};
    value->stream = stream;
    value->number = stream_value(*inst, index, ticks);
    value->extra[2] = static_cast<double>(serial);
    s->values[serial] = ValueRecord{record, true};
    s->log_call("stream_value_at", index, 0, false);
    return 0;
}

int32_t HOST_CALL dispose_stream_value(StreamValue* value) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    const bool faulted = s->fault_fires("dispose_stream_value", result);
    std::string problem;
    ValueRecord* record = find_value(*s, value, nullptr, problem);
    if (record == nullptr) return refuse(*s, "dispose_stream_value", 0, problem);
    const int32_t index = record->stream->index;
    s->values.erase(value_serial(*value));
    s->log_call("dispose_stream_value", index, result, faulted);
    return result;
}

int32_t HOST_CALL set_stream_value(int32_t, StreamHandle stream, StreamValue* value) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    const int32_t index = record != nullptr ? record->index : 0;
    int32_t result = 0;
    if (s->fault_fires("set_stream_value", result)) {
        s->log_call("set_stream_value", index, result, true);
        return result;
    }
    if (record == nullptr) {
        return refuse(*s, "set_stream_value", 0, handle_problem("stream", stale));
    }
    std::string problem;
    if (find_value(*s, value, record, problem) == nullptr) {
        return refuse(*s, "set_stream_value", index, problem);
    }
    if (!std::isfinite(value->number)) {
        return refuse(*s, "set_stream_value", index, "the value is not a finite number");
    }
    InstanceRecord* inst = stream_instance(*s, *record);
    if (inst == nullptr) return refuse(*s, "set_stream_value", index, "the effect has gone");
    const double number = checked_number(*s, *inst, index, value->number, "set_stream_value");
    ParamStream& target = inst->streams[static_cast<size_t>(index)];
    int32_t keyframe_index = -1;
    if (target.keyframes.empty()) {
        // The parameter array of this call stays as it was; the value reaches the next call.
        target.pending = true;
        target.pending_value = number;
    } else {
        // Setting an animated parameter keys it at the current time.
        keyframe_index = put_keyframe(*inst, index, inst->layer.current_time, number);
    }
    note_write(*s, *inst, index, value->number, false, keyframe_index);
    s->log_call("set_stream_value", index, 0, false);
    return 0;
}

// ---- "KQGP Keyframe Suite" 1 --------------------------------------------------------------------

int32_t HOST_CALL keyframe_count(StreamHandle stream, int32_t* count) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    const int32_t index = record != nullptr ? record->index : 0;
    int32_t result = 0;
    if (s->fault_fires("keyframe_count", result)) {
        s->log_call("keyframe_count", index, result, true);
        return result;
    }
    if (record == nullptr) return refuse(*s, "keyframe_count", 0, handle_problem("stream", stale));
    if (count == nullptr) return refuse(*s, "keyframe_count", index, "null count address");
    InstanceRecord* inst = stream_instance(*s, *record);
    if (inst == nullptr) return refuse(*s, "keyframe_count", index, "the effect has gone");
    *count = static_cast<int32_t>(inst->streams[static_cast<size_t>(index)].keyframes.size());
    s->log_call("keyframe_count", index, 0, false);
    return 0;
}

int32_t HOST_CALL keyframe_at_time(StreamHandle stream, int32_t, const HostTime* time,
                                   int32_t* keyframe) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    const int32_t index = record != nullptr ? record->index : 0;
    int32_t result = 0;
    if (s->fault_fires("keyframe_at_time", result)) {
        s->log_call("keyframe_at_time", index, result, true);
        return result;
    }
    if (record == nullptr) {
        return refuse(*s, "keyframe_at_time", 0, handle_problem("stream", stale));
    }
    if (time == nullptr || keyframe == nullptr) {
        return refuse(*s, "keyframe_at_time", index, "null time or index address");
    }
    int32_t ticks = 0;
    if (!host_ticks(*s, *time, ticks)) {
        return refuse(*s, "keyframe_at_time", index,
                      "time scale " + std::to_string(time->scale) + " cannot be used");
    }
    InstanceRecord* inst = stream_instance(*s, *record);
    if (inst == nullptr) return refuse(*s, "keyframe_at_time", index, "the effect has gone");
    // A time without a keyframe gets one holding the value there, so the curve is unchanged
    // until the caller sets it.
    *keyframe = put_keyframe(*inst, index, ticks, stream_value(*inst, index, ticks));
    s->log_call("keyframe_at_time", index, 0, false);
    return 0;
}

int32_t HOST_CALL set_keyframe_value(StreamHandle stream, int32_t keyframe,
                                     const StreamValue* value) {
    Host::State* s = current_state();
    if (s == nullptr) return RESULT_HOST_ERROR;
    bool stale = false;
    StreamRecord* record = find_stream(*s, stream, stale);
    const int32_t index = record != nullptr ? record->index : 0;
    int32_t result = 0;
    if (s->fault_fires("set_keyframe_value", result)) {
        s->log_call("set_keyframe_value", index, result, true);
        return result;
    }
    if (record == nullptr) {
        return refuse(*s, "set_keyframe_value", 0, handle_problem("stream", stale));
    }
    std::string problem;
    if (find_value(*s, value, record, problem) == nullptr) {
        return refuse(*s, "set_keyframe_value", index, problem);
    }
    if (!std::isfinite(value->number)) {
        return refuse(*s, "set_keyframe_value", index, "the value is not a finite number");
    }
    InstanceRecord* inst = stream_instance(*s, *record);
    if (inst == nullptr) return refuse(*s, "set_keyframe_value", index, "the effect has gone");
    std::vector<Keyframe>& keys = inst->streams[static_cast<size_t>(index)].keyframes;
    if (keyframe < 0 || static_cast<size_t>(keyframe) >= keys.size()) {
        return refuse(*s, "set_keyframe_value", index,
                      "keyframe " + std::to_string(keyframe) + " of " +
                          std::to_string(keys.size()) + " does not exist");
    }
    keys[static_cast<size_t>(keyframe)].value =
        checked_number(*s, *inst, index, value->number, "set_keyframe_value");
    note_write(*s, *inst, index, value->number, true, keyframe);
    s->log_call("set_keyframe_value", index, 0, false);
    return 0;
}

// ---- The tables
// -----------------------------------------------------------------------------------

const char* const SUITE_LABELS[4] = {SUITE_PF_INTERFACE, SUITE_EFFECT, SUITE_STREAM,
                                     SUITE_KEYFRAME};

// The entries the host does not serve: calling one is the module's fault (most likely a table
// read at the wrong position), reported by suite and entry number.
template <int SUITE, int ENTRY>
void HOST_CALL unserved_entry() {
    Host::State* s = current_state();
    if (s == nullptr) return;
    s->fault(std::string("entry ") + std::to_string(ENTRY) + " of \"" + SUITE_LABELS[SUITE] +
             "\" called: the host does not serve it");
}

const PfInterfaceSuite1 INTERFACE_SUITE = {unserved_entry<0, 1>, effect_for_reference};

const EffectSuite1 EFFECT_SUITE = {unserved_entry<1, 1>, unserved_entry<1, 2>, unserved_entry<1, 3>,
                                   unserved_entry<1, 4>, unserved_entry<1, 5>, unserved_entry<1, 6>,
                                   unserved_entry<1, 7>, unserved_entry<1, 8>, dispose_effect};

const StreamSuite4 STREAM_SUITE = {
    unserved_entry<2, 1>, unserved_entry<2, 2>,  unserved_entry<2, 3>,  unserved_entry<2, 4>,
    stream_for_param,     unserved_entry<2, 6>,  dispose_stream,        unserved_entry<2, 8>,
    unserved_entry<2, 9>, unserved_entry<2, 10>, unserved_entry<2, 11>, unserved_entry<2, 12>,
    stream_value_at,      dispose_stream_value,  set_stream_value};

const KeyframeSuite1 KEYFRAME_SUITE = {keyframe_count,       unserved_entry<3, 2>,
                                       keyframe_at_time,     unserved_entry<3, 4>,
                                       unserved_entry<3, 5>, set_keyframe_value};

class HostSuites : public SuiteProvider {
  public:
    int32_t acquire(const char* name, int32_t version, const void** suite) override {
        struct Entry {
            const char* name;
            int32_t version;
            const void* table;
        };
        static const Entry ENTRIES[4] = {
            {SUITE_PF_INTERFACE, SUITE_PF_INTERFACE_VERSION, &INTERFACE_SUITE},
            {SUITE_EFFECT, SUITE_EFFECT_VERSION, &EFFECT_SUITE},
            {SUITE_STREAM, SUITE_STREAM_VERSION, &STREAM_SUITE},
            {SUITE_KEYFRAME, SUITE_KEYFRAME_VERSION, &KEYFRAME_SUITE},
        };
        for (const Entry& e : ENTRIES) {
            if (version == e.version && std::strcmp(name, e.name) == 0) {
                *suite = e.table;
                return 0;
            }
        }
        return RESULT_HOST_ERROR;
    }
    int32_t release(const char*, int32_t) override { return 0; }
};

}  // namespace

std::unique_ptr<SuiteProvider> make_host_suites() {
    return std::make_unique<HostSuites>();
}

void reclaim_suite_objects(Host::State& s, const std::string& after) {
    for (const auto& [name, version] : s.suites_held) {
        s.fault(after + "suite \"" + name + "\" version " + std::to_string(version) +
                " was acquired and not released");
        --s.counts.suites;
    }
    s.suites_held.clear();
    for (const auto& effect : s.effects) {
        if (!effect->alive) continue;
        s.fault(after + "an effect handle from effect_for_reference was not disposed");
        effect->alive = false;
    }
    for (const auto& stream : s.streams) {
        if (!stream->alive) continue;
        s.fault(after + "the stream of " + param_text(stream->index) + " was not disposed");
        stream->alive = false;
    }
    for (const auto& [serial, value] : s.values) {
        s.fault(after + "a stream value of " + param_text(value.stream->index) +
                " was not disposed");
    }
    s.values.clear();
}

void use_host_suites(Host& host) {
    host.state->suite_provider = host.state->own_suites.get();
}

SuiteProvider* host_suite_provider(Host& host) {
    return host.state->own_suites.get();
}

}  // namespace hostsim
