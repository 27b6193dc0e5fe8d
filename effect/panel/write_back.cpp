// Applies a colour captured from the composition or layer window: converts it to the current
// colour space, works out the six new Min/Max values with the armed tool's rule and writes each
// one to the host's parameter stream at the current time (as a keyframe where it is animated).
#include "panel/write_back.h"

#include "color/lab.h"
#include "color/yuv.h"
#include "host/host_suites.h"
#include "panel/range_rules.h"
#include "shell/instance.h"

namespace huesift {

namespace {

// The write-back's form of a tool: the rule's six values written in the fixed order.  The
// parameter array is not updated by the writes, so the rule sees the values the event brought.
// The first failure ends the sequence and the values written before it stay with the host.
int32_t write_sample(int32_t tool, HostInput* input, ParamRecord** params, const uint8_t* pixel) {
    const RangeValues edited =
        edited_ranges(tool, current_ranges(params), param_value(params, PARAM_FUZZINESS),
                      chroma_fuzz_divisor, pixel);
    for (int i = 0; i < 6; ++i) {
        const int32_t result = write_param_value(input, RANGE_PARAMS[i], edited.value[i]);
        if (result != RESULT_OK) return result;
    }
    return RESULT_OK;
}

// The suites one write needs, and which of them the host handed out.
struct WriteSuites {
    const PfInterfaceSuite1* interface = nullptr;
    const EffectSuite1* effect = nullptr;
    const StreamSuite4* stream = nullptr;
    const KeyframeSuite1* keyframe = nullptr;
    bool acquired[4] = {false, false, false, false};
};

struct SuiteName {
    const char* name;
    int32_t version;
};

constexpr SuiteName SUITE_NAMES[4] = {{SUITE_PF_INTERFACE, SUITE_PF_INTERFACE_VERSION},
                                      {SUITE_EFFECT, SUITE_EFFECT_VERSION},
                                      {SUITE_STREAM, SUITE_STREAM_VERSION},
                                      {SUITE_KEYFRAME, SUITE_KEYFRAME_VERSION}};

int32_t acquire_suites(const SuiteService* service, WriteSuites* suites) {
    const void** slots[4] = {reinterpret_cast<const void**>(&suites->interface),
                             reinterpret_cast<const void**>(&suites->effect),
                             reinterpret_cast<const void**>(&suites->stream),
                             reinterpret_cast<const void**>(&suites->keyframe)};
    if (service == nullptr || service->acquire_suite == nullptr) return RESULT_SERVICE_MISSING;
    for (int i = 0; i < 4; ++i) {
        const int32_t result =
            service->acquire_suite(SUITE_NAMES[i].name, SUITE_NAMES[i].version, slots[i]);
        if (result != RESULT_OK) return result;
        suites->acquired[i] = true;
        // A host that answers success without a table cannot be called through.
        if (*slots[i] == nullptr) return RESULT_SERVICE_MISSING;
    }
    return RESULT_OK;
}

void release_suites(const SuiteService* service, const WriteSuites& suites) {
    if (service == nullptr || service->release_suite == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        if (suites.acquired[i]) service->release_suite(SUITE_NAMES[i].name, SUITE_NAMES[i].version);
    }
}

// The steps of one write after the suites are in hand.  Each runs only when everything before
// it succeeded; what was obtained is recorded so the caller can give it back.
struct WriteHandles {
    EffectHandle effect = nullptr;
    StreamHandle stream = nullptr;
    bool have_effect = false;
    bool have_stream = false;
};

int32_t store_value(HostInput* input, const WriteSuites& suites, int32_t index, int32_t value,
                    WriteHandles* handles) {
    const HostTime time = {input->current_time, input->time_scale};
    if (suites.interface->effect_for_reference == nullptr) return RESULT_SERVICE_MISSING;
    int32_t result = suites.interface->effect_for_reference(0, input->effect_ref, &handles->effect);
    if (result != RESULT_OK) return result;
    handles->have_effect = true;

    if (suites.stream->stream_for_param == nullptr) return RESULT_SERVICE_MISSING;
    result = suites.stream->stream_for_param(0, handles->effect, index, &handles->stream);
    if (result != RESULT_OK) return result;
    handles->have_stream = true;

    if (suites.stream->stream_value_at == nullptr) return RESULT_SERVICE_MISSING;
    StreamValue stream_value = {};
    result = suites.stream->stream_value_at(0, handles->stream, 0, &time, 1, &stream_value);
    if (result != RESULT_OK) return result;
    stream_value.number = static_cast<double>(value);

    int32_t keyframes = 0;
    if (suites.keyframe->keyframe_count == nullptr) {
        result = RESULT_SERVICE_MISSING;
    } else {
        result = suites.keyframe->keyframe_count(handles->stream, &keyframes);
    }
    if (result == RESULT_OK && keyframes != 0) {
        // Animated: change the keyframe at the current time rather than the whole stream.
        int32_t keyframe = 0;
        if (suites.keyframe->keyframe_at_time == nullptr ||
            suites.keyframe->set_keyframe_value == nullptr) {
            result = RESULT_SERVICE_MISSING;
        } else {
            result = suites.keyframe->keyframe_at_time(handles->stream, 0, &time, &keyframe);
            if (result == RESULT_OK) {
                result =
                    suites.keyframe->set_keyframe_value(handles->stream, keyframe, &stream_value);
            }
        }
    } else if (result == RESULT_OK) {
        result = suites.stream->set_stream_value == nullptr
                     ? RESULT_SERVICE_MISSING
                     : suites.stream->set_stream_value(0, handles->stream, &stream_value);
    }
    // The host filled the value record, so it goes back whatever the set calls answered.
    if (suites.stream->dispose_stream_value != nullptr) {
        suites.stream->dispose_stream_value(&stream_value);
    }
    return result;
}

}  // namespace

int32_t write_param_value(HostInput* input, int32_t index, int32_t value) {
    WriteSuites suites;
    WriteHandles handles;
    int32_t result = acquire_suites(input->suites, &suites);
    if (result == RESULT_OK) result = store_value(input, suites, index, value, &handles);

    if (handles.have_stream && suites.stream->dispose_stream != nullptr) {
        suites.stream->dispose_stream(handles.stream);
    }
    if (handles.have_effect && suites.effect->dispose_effect != nullptr) {
        suites.effect->dispose_effect(handles.effect);
    }
    release_suites(input->suites, suites);
    return result;
}

int32_t write_key_sample(HostInput* input, ParamRecord** params, uint8_t* pixel) {
    return write_sample(TOOL_KEY, input, params, pixel);
}

int32_t write_add_sample(HostInput* input, ParamRecord** params, uint8_t* pixel) {
    return write_sample(TOOL_ADD, input, params, pixel);
}

int32_t write_subtract_sample(HostInput* input, ParamRecord** params, uint8_t* pixel) {
    chroma_fuzz_divisor = chroma_divisor_for(param_value(params, PARAM_COLOR_SPACE));
    return write_sample(TOOL_SUBTRACT, input, params, pixel);
}

int32_t apply_sample(HostInput* input, HostOutput* output, ParamRecord** params) {
    InstanceState* state = instance_state(input);
    int32_t result = RESULT_OK;
    if (state != nullptr) {
        ToolRoutine routine = nullptr;
        switch (state->sample_tool) {
            case TOOL_KEY:
                routine = write_key_sample;
                break;
            case TOOL_ADD:
                routine = write_add_sample;
                break;
            case TOOL_SUBTRACT:
                routine = write_subtract_sample;
                break;
            default:
                break;  // a tool dropped before the sample arrived: nothing to apply
        }
        if (routine != nullptr) {
            const int32_t space = param_value(params, PARAM_COLOR_SPACE);
            // pixel_to_yuv falls back to the module's own copy of the tables when the
            // state's were never built, so a part-initialised state still converts right.
            if (space == SPACE_LAB) {
                pixel_to_lab(state->sampled_color);
            } else if (space == SPACE_YUV) {
                pixel_to_yuv(&state->yuv_tables, state->sampled_color);
            }
            result = routine(input, params, state->sampled_color);
        }
        state->sample_tool = TOOL_NONE;
    }
    output->out_flags |= OUT_REDRAW_PANEL;
    return result;
}

}  // namespace huesift
