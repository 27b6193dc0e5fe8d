// The host's own suites: the interface, effect, stream and keyframe tables the module acquires
// by name and version to write parameter values back, and the books that make sure everything
// they hand out is given back within the call.
#include <cmath>
#include <cstring>
#include <string>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

std::string param_text(int32_t index) {
    return "parameter " + std::to_string(index);
}

// The address is looked up in the set of issued handles before anything is read through it, so an
// arbitrary pointer from the module is never dereferenced. Disposed records stay in the set, which
// is how `stale` can tell a disposed handle from one that was never issued.
EffectRecord* find_effect(Host::State& s, const void* handle, bool& stale) {
    stale = false;
    if (handle == nullptr || s.effect_set.count(handle) == 0) return nullptr;
    auto* record = static_cast<EffectRecord*>(const_cast<void*>(handle));
    stale = !record->alive;
    return record->alive ? record : nullptr;
}

// Works as find_effect does, on the set of issued streams.
StreamRecord* find_stream(Host::State& s, const void* handle, bool& stale) {
    stale = false;
    if (handle == nullptr || s.stream_set.count(handle) == 0) return nullptr;
    auto* record = static_cast<StreamRecord*>(const_cast<void*>(handle));
    stale = !record->alive;
    return record->alive ? record : nullptr;
}

// Refuses a handle that is not a live one of the host's.
int32_t refuse_handle(CallbackCall& call, const char* what, bool stale) {
    return refuse_call(call, stale ? Misbehaviour::use_after_free : Misbehaviour::unknown_object,
                       std::string(stale ? "a disposed " : "an unknown ") + what);
}

// The serial number the host wrote into a stream value, or 0 when the word holds none.
uint64_t value_serial(const StreamValue& value) {
    // The serial travels as a double. 9007199254740992 is 2^53, and below it every whole number is
    // exact in a double. The range test is written negated so that a NaN fails it as well; 7.5
    // passes the range but fails the floor test.
    const double word = value.extra[2];
    if (!(word >= 1.0 && word < 9007199254740992.0) || word != std::floor(word)) return 0;
    return static_cast<uint64_t>(word);
}

// The live value record behind `value`, which must belong to `stream`; else the call is
// refused.
ValueRecord* find_value(CallbackCall& call, const StreamValue* value, const StreamRecord* stream) {
    if (value == nullptr) {
        refuse_call(call, Misbehaviour::bad_argument, "null stream value");
        return nullptr;
    }
    // A value is recognised by its serial and not by its address, so the module may copy the
    // structure and pass the copy. Disposal erases the record, so a second use of the same serial
    // ends here too.
    auto found = call.s->values.find(value_serial(*value));
    if (found == call.s->values.end() || !found->second.alive) {
        refuse_call(call, Misbehaviour::use_after_free,
                    "a stream value the host did not fill, or one already disposed");
        return nullptr;
    }
    // Both the host's record and the handle inside the structure must name this stream, so a
    // structure whose handle was altered is refused. A null `stream` skips the test;
    // dispose_stream_value uses that because it is given no stream.
    if (stream != nullptr &&
        (found->second.stream != stream ||
         value->stream != reinterpret_cast<StreamHandle>(const_cast<StreamRecord*>(stream)))) {
        refuse_call(call, Misbehaviour::bad_argument, "a stream value of another stream");
        return nullptr;
    }
    return &found->second;
}

// A number the parameter can hold: the value itself inside the range, else the nearer end
// (reported, since the module's rules never leave the range).
double checked_number(CallbackCall& call, const InstanceRecord& inst, int32_t index,
                      double number) {
    // The index comes from a stream record, and stream_for_param has already checked it against
    // the parameter list.
    const ParamRecord& record = inst.params[static_cast<size_t>(index)];
    const int32_t clamped = param_round_clamp(record, number);
    // Rounding alone moves a number by at most 0.5, so a larger gap means the clamp moved it. With
    // a range of 0 to 100, 42.3 is compared with 42 and returned unrounded as 42.3, while 130 is
    // compared with 100, reported, and returned as 100.
    if (std::fabs(number - clamped) > 0.5) {
        call.s->misbehaving(Misbehaviour::bad_argument,
                            std::string(call.name) + ": " + std::to_string(number) +
                                " is outside the range of " + param_text(index) + "; " +
                                std::to_string(clamped) + " kept");
        return clamped;
    }
    return number;
}

// Callers pass the number as the module handed it in, before checked_number. The logged time is
// the layer's current time even when the keyframe written lies at another time.
void note_write(Host::State& s, const InstanceRecord& inst, int32_t index, double value,
                bool keyframe, int32_t keyframe_index) {
    s.writes.push_back(
        StreamWrite{inst.id, index, inst.layer.current_time, value, keyframe, keyframe_index});
    ++s.suite_writes;
}

// One stream or keyframe entry under way: the call, and the stream behind the handle with its
// parameter (0 while the handle is bad, so an injected fault on a bad handle is logged against
// no parameter).
struct StreamCall {
    CallbackCall call;
    StreamRecord* record = nullptr;
    int32_t index = 0;
};

// The opening every entry on a stream shares: the common opening (call_opening.h), logged
// against the stream's parameter; then an unknown or disposed stream is refused.  False when
// the entry ends with `call.call.result`.
bool open_stream_call(const char* name, StreamHandle stream, StreamCall& call) {
    // The stream is looked up before the common opening because the opening needs the parameter
    // number. A bad handle is refused only afterwards, so a failure answered by the opening takes
    // precedence over it.
    Host* host = current_host();
    bool stale = false;
    if (host != nullptr) call.record = find_stream(*host->state, stream, stale);
    call.index = call.record != nullptr ? call.record->index : 0;
    if (!open_call(call.call, name, call.index)) return false;
    if (call.record == nullptr) {
        refuse_handle(call.call, "stream", stale);
        return false;
    }
    return true;
}

// A refusal of a bad argument against the entry's parameter.
int32_t refuse(StreamCall& call, const std::string& problem) {
    return refuse_call(call.call, Misbehaviour::bad_argument, problem);
}

// The entry's time in host ticks; a scale the host cannot use is refused.
bool call_ticks(StreamCall& call, const HostTime& time, int32_t& ticks) {
    if (host_ticks(*call.call.s, time, ticks)) return true;
    refuse(call, "time scale " + std::to_string(time.scale) + " cannot be used");
    return false;
}

// The instance behind the stream, with its streams ready; looked up after the argument checks
// so a bad argument is refused as such even when the instance has gone too.
InstanceRecord* call_instance(StreamCall& call) {
    // The stream record keeps an instance id and not a pointer, so a stream that outlives its
    // instance is detected here instead of leading to freed memory.
    InstanceRecord* inst = call.call.s->instance(call.record->instance);
    if (inst == nullptr) {
        refuse_call(call.call, Misbehaviour::use_after_free, "the effect has gone");
        return nullptr;
    }
    // Callers index `streams` by parameter number straight after this, so the array has to be set
    // up first.
    ensure_streams(*inst);
    return inst;
}

// ---- "KQGP PF Interface Suite" 1 ----------------------------------------------------------------

int32_t HOST_CALL effect_for_reference(int32_t, EffectRef ref, EffectHandle* effect) {
    CallbackCall call;
    // The result is cleared before any check, so every refusal below leaves the module a null
    // handle and not whatever was in its variable.
    if (current_host() != nullptr && effect != nullptr) *effect = nullptr;
    if (!open_call(call, "effect_for_reference", 0)) return call.result;
    Host::State* s = call.s;
    if (effect == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null effect address");
    }
    // Membership is tested first because the reference is dereferenced just below.
    if (ref == nullptr || s->refs.count(ref) == 0) {
        return refuse_call(call, Misbehaviour::unknown_object,
                           "an effect reference the host never issued", &s->counts.ref_misuse);
    }
    const InstanceId instance = static_cast<RefRecord*>(ref)->instance;
    if (s->instance(instance) == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument,
                           "the reference names no effect instance");
    }
    auto record = std::make_unique<EffectRecord>();
    record->instance = instance;
    // The raw pointer has to be entered in the set before the move on the next line empties
    // `record`.
    s->effect_set.insert(record.get());
    // The list owns the record and the handle is the record's own address. The record is on the
    // heap, so the handle stays valid when the list grows.
    s->effects.push_back(std::move(record));
    *effect = reinterpret_cast<EffectHandle>(s->effects.back().get());
    return finish_call(call, 0);
}

// ---- "KQGP Effect Suite" 1 ----------------------------------------------------------------------

int32_t HOST_CALL dispose_effect(EffectHandle effect) {
    CallbackCall call;
    // With after_work an injected failure does not stop the entry here: the handle is still taken
    // back and the failure is only answered at the end.
    if (!open_call(call, "dispose_effect", 0, FaultAnswer::after_work)) return call.result;
    bool stale = false;
    EffectRecord* record = find_effect(*call.s, effect, stale);
    if (record == nullptr) return refuse_handle(call, "effect handle", stale);
    // The record is marked and not freed, so a later use of the handle is recognised as stale.
    // Streams obtained through this handle keep working, since they hold the instance id
    // themselves.
    record->alive = false;
    return finish_call(call, 0);
}

// ---- "KQGP Stream Suite" 4 ----------------------------------------------------------------------

int32_t HOST_CALL stream_for_param(int32_t, EffectHandle effect, int32_t index,
                                   StreamHandle* stream) {
    CallbackCall call;
    // As in effect_for_reference, a refused call leaves a null handle behind.
    if (current_host() != nullptr && stream != nullptr) *stream = nullptr;
    if (!open_call(call, "stream_for_param", index)) return call.result;
    Host::State* s = call.s;
    bool stale = false;
    EffectRecord* owner = find_effect(*s, effect, stale);
    if (owner == nullptr) return refuse_handle(call, "effect handle", stale);
    if (stream == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null stream address");
    }
    InstanceRecord* inst = s->instance(owner->instance);
    if (inst == nullptr)
        return refuse_call(call, Misbehaviour::use_after_free, "the effect has gone");
    // Parameter 0 is refused along with negative numbers, and the sign is tested before the cast
    // to an unsigned size. The last valid index is params.size() - 1.
    if (index <= 0 || static_cast<size_t>(index) >= inst->params.size() ||
        !param_has_number(inst->params[static_cast<size_t>(index)])) {
        return refuse_call(call, Misbehaviour::bad_argument,
                           param_text(index) + " has no value stream");
    }
    auto record = std::make_unique<StreamRecord>();
    // The stream copies the instance id from the effect record and keeps no link to the effect
    // handle, so the module may dispose of the two in either order.
    record->instance = owner->instance;
    record->index = index;
    s->stream_set.insert(record.get());
    s->streams.push_back(std::move(record));
    *stream = reinterpret_cast<StreamHandle>(s->streams.back().get());
    return finish_call(call, 0);
}

int32_t HOST_CALL dispose_stream(StreamHandle stream) {
    CallbackCall call;
    if (!open_call(call, "dispose_stream", 0, FaultAnswer::after_work)) return call.result;
    bool stale = false;
    StreamRecord* record = find_stream(*call.s, stream, stale);
    if (record == nullptr) return refuse_handle(call, "stream", stale);
    // The record must outlive its disposal: value records point to it, and dispose_stream_value
    // and reclaim_suite_objects still read its index after the stream is gone.
    record->alive = false;
    // The call was opened with 0 because the handle had not been checked yet; the real parameter
    // is known only now.
    call.arg = record->index;
    return finish_call(call, 0);
}

// Each successful call creates a value record under a new serial, which the module must give back
// with dispose_stream_value even if it only reads the number. The record is made after all the
// checks, so a refused call leaves nothing to dispose of.
int32_t HOST_CALL stream_value_at(int32_t, StreamHandle stream, int32_t, const HostTime* time,
                                  int32_t, StreamValue* value) {
    StreamCall call;
    if (!open_stream_call("stream_value_at", stream, call)) return call.call.result;
    if (time == nullptr || value == nullptr) return refuse(call, "null time or value");
    int32_t ticks = 0;
    if (!call_ticks(call, *time, ticks)) return call.call.result;
    InstanceRecord* inst = call_instance(call);
    if (inst == nullptr) return call.call.result;
    Host::State* s = call.call.s;
    const uint64_t serial = s->next_value;
    s->values[serial] = ValueRecord{call.record, true};
    ++s->next_value;
    *value = StreamValue{};
    value->stream = stream;
    value->number = stream_value(*inst, call.index, ticks);
    // This word is the only link from the module's structure to the host's record. If the module
    // overwrites it, the value can no longer be set or disposed of. It is written after the
    // structure has been reset, which would otherwise wipe it.
    value->extra[2] = static_cast<double>(serial);
    return finish_call(call.call, 0);
}

int32_t HOST_CALL dispose_stream_value(StreamValue* value) {
    CallbackCall call;
    if (!open_call(call, "dispose_stream_value", 0, FaultAnswer::after_work)) return call.result;
    ValueRecord* record = find_value(call, value, nullptr);
    if (record == nullptr) return call.result;
    // The index is read before the erase, because `record` points into the map and dangles once
    // its entry is gone.
    call.arg = record->stream->index;
    call.s->values.erase(value_serial(*value));
    return finish_call(call, 0);
}

int32_t HOST_CALL set_stream_value(int32_t, StreamHandle stream, StreamValue* value) {
    StreamCall call;
    if (!open_stream_call("set_stream_value", stream, call)) return call.call.result;
    // The record itself is not needed; the call only proves that the value is live and belongs to
    // this stream. A refusal has already been stored in the result.
    if (find_value(call.call, value, call.record) == nullptr) return call.call.result;
    // This has to come before checked_number: a NaN compares false there and would pass through as
    // if it were in range.
    if (!std::isfinite(value->number)) return refuse(call, "the value is not a finite number");
    InstanceRecord* inst = call_instance(call);
    if (inst == nullptr) return call.call.result;
    const double number = checked_number(call.call, *inst, call.index, value->number);
    ParamStream& target = inst->streams[static_cast<size_t>(call.index)];
    int32_t keyframe_index = -1;
    if (target.keyframes.empty()) {
        // The parameter array of this call stays as it was; the value reaches the next call.
        target.pending = true;
        // A second set in the same call overwrites the first, so the last number wins, although
        // the write log keeps both.
        target.pending_value = number;
    } else {
        // Setting an animated parameter keys it at the current time.
        keyframe_index = put_keyframe(*inst, call.index, inst->layer.current_time, number);
    }
    // The log gets the original number, while the stream got the checked one. The keyframe index
    // stays -1 when the parameter is not animated.
    note_write(*call.call.s, *inst, call.index, value->number, false, keyframe_index);
    return finish_call(call.call, 0);
}

// ---- "KQGP Keyframe Suite" 1 --------------------------------------------------------------------

int32_t HOST_CALL keyframe_count(StreamHandle stream, int32_t* count) {
    StreamCall call;
    if (!open_stream_call("keyframe_count", stream, call)) return call.call.result;
    // A parameter that is not animated is no error here: its count is 0.
    if (count == nullptr) return refuse(call, "null count address");
    InstanceRecord* inst = call_instance(call);
    if (inst == nullptr) return call.call.result;
    *count = static_cast<int32_t>(inst->streams[static_cast<size_t>(call.index)].keyframes.size());
    return finish_call(call.call, 0);
}

// This lookup can change the stream. With keyframes of 10 at tick 0 and 20 at tick 100, asking at
// tick 25 adds one holding 12.5. On a parameter without keyframes it adds the first, and from then
// on set_stream_value keys the parameter instead of leaving a pending value. Nothing is noted as a
// write until set_keyframe_value follows.
int32_t HOST_CALL keyframe_at_time(StreamHandle stream, int32_t, const HostTime* time,
                                   int32_t* keyframe) {
    StreamCall call;
    if (!open_stream_call("keyframe_at_time", stream, call)) return call.call.result;
    if (time == nullptr || keyframe == nullptr) return refuse(call, "null time or index address");
    int32_t ticks = 0;
    if (!call_ticks(call, *time, ticks)) return call.call.result;
    InstanceRecord* inst = call_instance(call);
    if (inst == nullptr) return call.call.result;
    // A time without a keyframe gets one holding the value there, so the curve is unchanged
    // until the caller sets it.
    *keyframe = put_keyframe(*inst, call.index, ticks, stream_value(*inst, call.index, ticks));
    return finish_call(call.call, 0);
}

int32_t HOST_CALL set_keyframe_value(StreamHandle stream, int32_t keyframe,
                                     const StreamValue* value) {
    StreamCall call;
    if (!open_stream_call("set_keyframe_value", stream, call)) return call.call.result;
    if (find_value(call.call, value, call.record) == nullptr) return call.call.result;
    if (!std::isfinite(value->number)) return refuse(call, "the value is not a finite number");
    InstanceRecord* inst = call_instance(call);
    if (inst == nullptr) return call.call.result;
    // The reference is to the instance's own list, so the assignment below changes the stream at
    // once, with no pending step as in set_stream_value.
    std::vector<Keyframe>& keys = inst->streams[static_cast<size_t>(call.index)].keyframes;
    // An index is valid from 0 to size - 1, so a parameter without keyframes refuses every index.
    // The module normally gets its index from keyframe_at_time.
    if (keyframe < 0 || static_cast<size_t>(keyframe) >= keys.size()) {
        return refuse(call, "keyframe " + std::to_string(keyframe) + " of " +
                                std::to_string(keys.size()) + " does not exist");
    }
    // Only the value changes; the keyframe keeps its time and its place in the list.
    keys[static_cast<size_t>(keyframe)].value =
        checked_number(call.call, *inst, call.index, value->number);
    note_write(*call.call.s, *inst, call.index, value->number, true, keyframe);
    return finish_call(call.call, 0);
}

// ---- The tables
// -----------------------------------------------------------------------------------

const char* const SUITE_LABELS[4] = {SUITE_PF_INTERFACE, SUITE_EFFECT, SUITE_STREAM,
                                     SUITE_KEYFRAME};

// The entries the host does not serve: calling one is the module's fault (most likely a table
// read at the wrong position), reported by suite and entry number.
template <int SUITE, int ENTRY>
void HOST_CALL unserved_entry_body() {
    // These entries return nothing, so the module gets no error code; the report is the only trace
    // of the call.
    Host* host = current_host();
    if (host == nullptr) return;
    host->state->misbehaving(Misbehaviour::bad_argument,
                             std::string("entry ") + std::to_string(ENTRY) + " of \"" +
                                 SUITE_LABELS[SUITE] + "\" called: the host does not serve it");
}
// SUITE counts from 0 and indexes SUITE_LABELS, while ENTRY counts from 1. So unserved_entry<2, 6>
// reports entry 6 of the stream suite.
template <int SUITE, int ENTRY>
constexpr auto unserved_entry = guarded<unserved_entry_body<SUITE, ENTRY>>;

// In all four tables the module calls by position. An entry must therefore stay in its slot, and
// the ENTRY number must match that slot, or the report names the wrong one.
const PfInterfaceSuite1 INTERFACE_SUITE = {unserved_entry<0, 1>, guarded<effect_for_reference>};

// dispose_effect is the ninth entry, after eight that are not served.
const EffectSuite1 EFFECT_SUITE = {
    unserved_entry<1, 1>, unserved_entry<1, 2>, unserved_entry<1, 3>,
    unserved_entry<1, 4>, unserved_entry<1, 5>, unserved_entry<1, 6>,
    unserved_entry<1, 7>, unserved_entry<1, 8>, guarded<dispose_effect>};

// The served entries sit at positions 5, 7, 13, 14 and 15.
const StreamSuite4 STREAM_SUITE = {
    unserved_entry<2, 1>,     unserved_entry<2, 2>,          unserved_entry<2, 3>,
    unserved_entry<2, 4>,     guarded<stream_for_param>,     unserved_entry<2, 6>,
    guarded<dispose_stream>,  unserved_entry<2, 8>,          unserved_entry<2, 9>,
    unserved_entry<2, 10>,    unserved_entry<2, 11>,         unserved_entry<2, 12>,
    guarded<stream_value_at>, guarded<dispose_stream_value>, guarded<set_stream_value>};

// The served entries sit at positions 1, 3 and 6.
const KeyframeSuite1 KEYFRAME_SUITE = {guarded<keyframe_count>,   unserved_entry<3, 2>,
                                       guarded<keyframe_at_time>, unserved_entry<3, 4>,
                                       unserved_entry<3, 5>,      guarded<set_keyframe_value>};

// The provider holds no state. It hands out addresses of constant tables that last as long as the
// program, so release has nothing to free; what the module still holds is tracked in the host
// state's `suites_held`.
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
            // The version must match exactly: a newer or older number is refused even when the
            // name is known.
            if (version == e.version && std::strcmp(name, e.name) == 0) {
                *suite = e.table;
                return 0;
            }
        }
        // `*suite` is left as it was on a refusal, so the caller must go by the return code.
        return RESULT_HOST_ERROR;
    }
    int32_t release(const char*, int32_t) override { return 0; }
};

}  // namespace

std::unique_ptr<SuiteProvider> make_host_suites() {
    return std::make_unique<HostSuites>();
}

// Takes back what the module still holds, reporting each item as not released. `after` is put in
// front of every message, so it must bring its own separator. Once this has run, no suite is held
// and no handle or value is live.
void reclaim_suite_objects(Host::State& s, const std::string& after) {
    for (const auto& [name, version] : s.suites_held) {
        s.misbehaving(Misbehaviour::not_released, after + "suite \"" + name + "\" version " +
                                                      std::to_string(version) +
                                                      " was acquired and not released");
        // The count goes down once for each entry still held, to stay in step with the list
        // cleared below.
        --s.counts.suites;
    }
    s.suites_held.clear();
    for (const auto& effect : s.effects) {
        if (!effect->alive) continue;
        s.misbehaving(Misbehaviour::not_released,
                      after + "an effect handle from effect_for_reference was not disposed");
        // The record is kept and only marked, so a module that stored the handle and uses it later
        // is told it was disposed of, not that it is unknown.
        effect->alive = false;
    }
    for (const auto& stream : s.streams) {
        if (!stream->alive) continue;
        s.misbehaving(Misbehaviour::not_released,
                      after + "the stream of " + param_text(stream->index) + " was not disposed");
        stream->alive = false;
    }
    // Disposal erases a value from the map, so whatever is left was never given back and no alive
    // test is needed. Reading the stream's index is valid even though the loop above may have just
    // marked that stream dead.
    for (const auto& [serial, value] : s.values) {
        s.misbehaving(
            Misbehaviour::not_released,
            after + "a stream value of " + param_text(value.stream->index) + " was not disposed");
    }
    s.values.clear();
}

void use_host_suites(Host& host) {
    // `suite_provider` only borrows the pointer; `own_suites` keeps ownership, so switching
    // providers back and forth destroys nothing.
    host.state->suite_provider = host.state->own_suites.get();
}

SuiteProvider* host_suite_provider(Host& host) {
    // Returns the host's own provider even while another one is installed, so a replacement can
    // pass requests on to it. The host keeps ownership.
    return host.state->own_suites.get();
}

}  // namespace hostsim
