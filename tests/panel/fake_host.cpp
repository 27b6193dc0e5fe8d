/*
 * Plays the host for the panel: the FakeHost constructor wires utility callbacks, a suite service
 * and parameter records into the input record, and the callbacks reach the live object through one
 * global pointer. The panel acquires suites by name, then obtains an effect, its streams and their
 * values; each handout raises a counter that the matching release lowers. Suite calls pass through
 * fails(), which logs them and picks the one to fail, while wrong arguments and surplus releases
 * raise misuse and let the call go on. Since that pointer holds one object, a single FakeHost can
 * serve at a time, and it must be alive whenever a callback runs.
 */
#include "panel/fake_host.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hostdraw/draw_control.h"
#include "shell/shell.h"

using namespace huesift;

FakeHost* fake_host = nullptr;

namespace {

// Handles are small tokens: the stream's token carries the parameter index.
EffectHandle const FAKE_EFFECT = reinterpret_cast<EffectHandle>(0xE0);
// Parameter 5 becomes 0x105; the offset keeps parameter 0 from looking like a null handle.
StreamHandle stream_token(int32_t index) {
    return reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(0x100 + index));
}
// Undoes stream_token. A null handle gives -256, which known_stream rejects.
int32_t stream_index(StreamHandle stream) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(stream)) - 0x100;
}
// Checks the range only: a token still passes after its stream is disposed of, because open
// streams are tracked as a number and not one by one.
bool known_stream(StreamHandle stream) {
    const int32_t index = stream_index(stream);
    return index >= 0 && index < PARAM_COUNT;
}

// ---- PF interface and effect suites ----------------------------------------------------
int32_t HOST_CALL effect_for_reference(int32_t plugin_id, EffectRef ref, EffectHandle* effect) {
    FakeHost& h = *fake_host;
    if (plugin_id != 0 || ref != h.input.effect_ref) ++h.misuse;
    // A call made to fail leaves the output untouched and the counter unchanged, so the caller
    // owes no dispose for it.
    if (h.fails("effect_for_reference")) return h.fail_code;
    *effect = FAKE_EFFECT;
    ++h.effects_held;
    return 0;
}
int32_t HOST_CALL dispose_effect(EffectHandle effect) {
    FakeHost& h = *fake_host;
    // Called for the log and the call count; the answer is dropped, so a release reports success
    // even when it is named as the call to fail. The other releases do the same.
    h.fails("dispose_effect");
    if (effect != FAKE_EFFECT || h.effects_held == 0) {
        ++h.misuse;
    } else {
        --h.effects_held;
    }
    return 0;
}

// ---- stream suite ----------------------------------------------------------------------
int32_t HOST_CALL stream_for_param(int32_t plugin_id, EffectHandle effect, int32_t index,
                                   StreamHandle* stream) {
    FakeHost& h = *fake_host;
    if (plugin_id != 0 || effect != FAKE_EFFECT || h.effects_held == 0) ++h.misuse;
    // The index is part of the logged name, so a test can fail the stream of one parameter, as
    // with "stream_for_param 5", and occurrences are counted separately for each index.
    if (h.fails("stream_for_param " + std::to_string(index))) return h.fail_code;
    *stream = stream_token(index);
    ++h.streams_held;
    return 0;
}
int32_t HOST_CALL dispose_stream(StreamHandle stream) {
    FakeHost& h = *fake_host;
    h.fails("dispose_stream");
    if (!known_stream(stream) || h.streams_held == 0) {
        ++h.misuse;
    } else {
        --h.streams_held;
    }
    return 0;
}
int32_t HOST_CALL stream_value_at(int32_t plugin_id, StreamHandle stream, int32_t time_mode,
                                  const HostTime* time, int32_t pre_expression,
                                  StreamValue* value) {
    FakeHost& h = *fake_host;
    // The value has to be asked for with time mode 0 and the pre-expression flag set; anything
    // else is counted as misuse but still answered.
    if (plugin_id != 0 || !known_stream(stream) || time_mode != 0 || pre_expression != 1) {
        ++h.misuse;
    }
    // Stored before the failure check, so the requested time can be inspected even when the call
    // fails.
    h.seen_time = time->value;
    h.seen_scale = time->scale;
    if (h.fails("stream_value_at")) return h.fail_code;
    // Ties the record to its stream; record_write and dispose_stream_value both check it.
    value->stream = stream;
    // A stream without an entry reads as -1.0. Testing with count() first keeps operator[] from
    // inserting an entry into the map.
    value->number =
        h.stream_values.count(stream_index(stream)) ? h.stream_values[stream_index(stream)] : -1.0;
    value->extra[0] = 42.0;  // the rest of the record must come back as the host filled it
    ++h.values_held;
    return 0;
}
int32_t HOST_CALL dispose_stream_value(StreamValue* value) {
    FakeHost& h = *fake_host;
    h.fails("dispose_stream_value");
    if (!known_stream(value->stream) || h.values_held == 0) {
        ++h.misuse;
    } else {
        --h.values_held;
    }
    return 0;
}
void record_write(StreamHandle stream, const StreamValue* value, bool keyframe) {
    FakeHost& h = *fake_host;
    if (!known_stream(stream) || value->stream != stream || value->extra[0] != 42.0 ||
        h.values_held == 0) {
        ++h.misuse;
    }
    h.writes.push_back({stream_index(stream), value->number, keyframe});
}
int32_t HOST_CALL set_stream_value(int32_t plugin_id, StreamHandle stream, StreamValue* value) {
    FakeHost& h = *fake_host;
    if (plugin_id != 0) ++h.misuse;
    // A failed write returns before record_write, so writes holds only the writes that took
    // effect.
    if (h.fails("set_stream_value")) return h.fail_code;
    record_write(stream, value, false);
    return 0;
}

// ---- keyframe suite --------------------------------------------------------------------
int32_t HOST_CALL keyframe_count(StreamHandle stream, int32_t* count) {
    FakeHost& h = *fake_host;
    if (!known_stream(stream)) ++h.misuse;
    if (h.fails("keyframe_count")) return h.fail_code;
    *count = h.keyframes.count(stream_index(stream)) ? h.keyframes[stream_index(stream)] : 0;
    return 0;
}
int32_t HOST_CALL keyframe_at_time(StreamHandle stream, int32_t time_mode, const HostTime* time,
                                   int32_t* index) {
    FakeHost& h = *fake_host;
    // Stricter than stream_value_at, which only records the time: here it must equal the input
    // record's current time and scale.
    if (!known_stream(stream) || time_mode != 0 || time->value != h.input.current_time ||
        time->scale != h.input.time_scale) {
        ++h.misuse;
    }
    if (h.fails("keyframe_at_time")) return h.fail_code;
    *index = 1;
    return 0;
}
int32_t HOST_CALL set_keyframe_value(StreamHandle stream, int32_t index, const StreamValue* value) {
    FakeHost& h = *fake_host;
    // keyframe_at_time hands out index 1, so any other value means that the caller did not pass on
    // the index it looked up.
    if (index != 1) ++h.misuse;
    if (h.fails("set_keyframe_value")) return h.fail_code;
    record_write(stream, value, true);
    return 0;
}

// These tables are filled by position, so each function must stand in the slot that its suite's
// struct gives it. A null slot has no function behind it, and the panel must not call it.
PfInterfaceSuite1 interface_suite = {nullptr, effect_for_reference};
EffectSuite1 effect_suite = {nullptr, nullptr, nullptr, nullptr,       nullptr,
                             nullptr, nullptr, nullptr, dispose_effect};
StreamSuite4 stream_suite = {nullptr,          nullptr,
                             nullptr,          nullptr,
                             stream_for_param, nullptr,
                             dispose_stream,   nullptr,
                             nullptr,          nullptr,
                             nullptr,          nullptr,
                             stream_value_at,  dispose_stream_value,
                             set_stream_value};
KeyframeSuite1 keyframe_suite = {keyframe_count, nullptr, keyframe_at_time,
                                 nullptr,        nullptr, set_keyframe_value};

// Name and version must both match; a known name with another version gives null, which
// acquire_suite turns into an error.
const void* suite_table(const std::string& name, int32_t version) {
    if (name == SUITE_PF_INTERFACE && version == SUITE_PF_INTERFACE_VERSION) {
        return &interface_suite;
    }
    if (name == SUITE_EFFECT && version == SUITE_EFFECT_VERSION) return &effect_suite;
    if (name == SUITE_STREAM && version == SUITE_STREAM_VERSION) return &stream_suite;
    if (name == SUITE_KEYFRAME && version == SUITE_KEYFRAME_VERSION) return &keyframe_suite;
    return nullptr;
}

// The table a suite is served with: the full one, or a copy without the entry named by
// `missing_entry`.
const void* served_table(const std::string& name, int32_t version) {
    // Static because the caller keeps the returned pointer after this call. They are refilled from
    // the full tables on each call, so an entry removed for one test does not stay removed for the
    // next. A later acquire also rewrites a copy that is already in use, so missing_entry should
    // be set before the first acquire.
    static PfInterfaceSuite1 interface_copy;
    static StreamSuite4 stream_copy;
    static KeyframeSuite1 keyframe_copy;
    interface_copy = interface_suite;
    stream_copy = stream_suite;
    keyframe_copy = keyframe_suite;
    const std::string& missing = fake_host->missing_entry;
    if (missing.empty()) return suite_table(name, version);
    if (missing == "effect_for_reference") interface_copy.effect_for_reference = nullptr;
    if (missing == "stream_for_param") stream_copy.stream_for_param = nullptr;
    if (missing == "stream_value_at") stream_copy.stream_value_at = nullptr;
    if (missing == "set_stream_value") stream_copy.set_stream_value = nullptr;
    if (missing == "keyframe_count") keyframe_copy.keyframe_count = nullptr;
    if (missing == "keyframe_at_time") keyframe_copy.keyframe_at_time = nullptr;
    if (missing == "set_keyframe_value") keyframe_copy.set_keyframe_value = nullptr;
    const void* table = suite_table(name, version);
    // Swaps the full table for its edited copy. The effect suite has no copy and is returned as it
    // is, and an unknown suite stays null.
    if (table == &interface_suite) return &interface_copy;
    if (table == &stream_suite) return &stream_copy;
    if (table == &keyframe_suite) return &keyframe_copy;
    return table;
}

int32_t HOST_CALL acquire_suite(const char* name, int32_t version, const void** suite) {
    FakeHost& h = *fake_host;
    if (h.fails("acquire " + std::string(name))) return h.fail_code;
    // Success without a table still counts as held, so the caller has to release the suite even
    // though it cannot use it.
    if (h.tableless_suite == name) {
        *suite = nullptr;
        ++h.suites_held;
        return 0;
    }
    *suite = served_table(name, version);
    // An unknown suite is refused and not counted, so it needs no release.
    if (*suite == nullptr) return RESULT_HOST_ERROR;
    ++h.suites_held;
    return 0;
}
int32_t HOST_CALL release_suite(const char* name, int32_t version) {
    FakeHost& h = *fake_host;
    h.fails("release " + std::string(name));
    // Looks the suite up in the full tables, so one that was served as a copy or without a table
    // is released like any other.
    if (suite_table(name, version) == nullptr || h.suites_held == 0) {
        ++h.misuse;
    } else {
        --h.suites_held;
    }
    return 0;
}

// ---- utilities -------------------------------------------------------------------------
int32_t HOST_CALL port_query(EffectRef, CGrafPtr, int32_t selector, int32_t* out) {
    FakeHost& h = *fake_host;
    // A nonzero result fails both selectors alike and leaves the output and the mouse script
    // untouched.
    if (h.port_query_result != 0) return h.port_query_result;
    if (selector == PORT_QUERY_DEVICE_CONTEXT) {
        *out = static_cast<int32_t>(h.device_context);
        return 0;
    }
    if (selector == PORT_QUERY_MOUSE) {
        // Plays the scripted positions in order: with two entries, the third read gives the second
        // one again. An empty script reads as (0, 0).
        Point p =
            h.mouse.empty()
                ? Point{0, 0}
                : h.mouse[h.mouse_reads < h.mouse.size() ? h.mouse_reads : h.mouse.size() - 1];
        // Keeps counting past the end of the script. The point is then packed with h in the high
        // half and v in the low half; going through uint16_t stops a negative v from spilling into
        // h, so h = 5, v = -1 gives 0x0005FFFF.
        ++h.mouse_reads;
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.h)) << 16 |
                                    static_cast<uint16_t>(p.v));
        return 0;
    }
    return RESULT_HOST_ERROR;
}

int32_t HOST_CALL sample_image8(EffectRef, int32_t x, int32_t y, const SampleParams* params,
                                uint8_t* pixel) {
    FakeHost& h = *fake_host;
    // Recorded before the failure check, so size() is the number of the current sample, counted
    // from 1: sample_fail_at = 3 fails the third, which stays in the list.
    h.samples.push_back({x, y});
    h.sampled_source = params->source;
    if (h.sample_fail_at != 0 && static_cast<int>(h.samples.size()) == h.sample_fail_at) {
        return -50;
    }
    const ImageWorld* image = params->source;
    // The shift drops the 16 fraction bits and rounds down: 2.5 (163840) becomes pixel 2, while -1
    // becomes -1 and is rejected instead of being taken for pixel 0.
    const int32_t px = x >> 16;
    const int32_t py = y >> 16;
    if (px < 0 || py < 0 || px >= image->width || py >= image->height) return -51;
    // Rows are stepped by row_bytes, since a preview row can be wider than its pixels.
    std::memcpy(pixel, image->pixels + py * image->row_bytes + px * 4, 4);
    return 0;
}

Boolean HOST_CALL still_down(void*) {
    FakeHost& h = *fake_host;
    ++h.still_down_calls;
    // With still_down_polls = 2 the answers are true, true, false; with 0 the button reads as
    // released at once.
    return h.still_down_calls <= h.still_down_polls;
}

int32_t HOST_CALL view_point_to_image(void* ref, ViewContextHandle context, int32_t* xy) {
    FakeHost& h = *fake_host;
    if (ref != &h || context != h.event.context) ++h.misuse;
    // The incoming point is logged before it is converted, so the order and the inputs of the
    // conversions can be checked even when one fails. A failing conversion leaves xy as it was.
    h.conversions.push_back("view " + std::to_string(xy[0]) + "," + std::to_string(xy[1]));
    if (h.view_result != 0) return h.view_result;
    xy[0] += 3 * 65536;  // the view shows the image 3 pixels right, 2 down of the window
    xy[1] -= 2 * 65536;
    return 0;
}

int32_t HOST_CALL comp_point_to_layer(void* ref, ViewContextHandle context, int32_t time,
                                      int32_t time_scale, int32_t* xy) {
    FakeHost& h = *fake_host;
    if (ref != &h || context != h.event.context) ++h.misuse;
    h.conversions.push_back("comp " + std::to_string(time) + "/" + std::to_string(time_scale) +
                            " " + std::to_string(xy[0]) + "," + std::to_string(xy[1]));
    if (h.comp_result != 0) return h.comp_result;
    // Scaling and shifting do not commute, so a wrong order shows in the result: pixel (10, 20)
    // gives (26, 36) through view and then layer, but (23, 38) the other way round.
    xy[0] *= 2;  // the layer is scaled down by half in the composition
    xy[1] *= 2;
    return 0;
}

double HOST_CALL power(double x, double y) {
    return std::pow(x, y);
}

// ---- what building a state needs (the shell's instance initialisation) -----------------
Handle HOST_CALL alloc_handle(int32_t) {
    ++fake_host->alloc_calls;
    return nullptr;  // building a state always fails here: the panel only sees the result
}
const char* HOST_CALL get_string(void*, int32_t, int32_t, int32_t) {
    return "no memory";
}
int32_t HOST_CALL format_text(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Text longer than HOST_MESSAGE_SIZE is cut off and still terminated, so the buffer must have
    // at least that many bytes.
    vsnprintf(buffer, HOST_MESSAGE_SIZE, format, args);
    va_end(args);
    return 0;
}
int32_t HOST_CALL copy_text(char* destination, const char* source) {
    std::strcpy(destination, source);
    return 0;
}

// A handle is a pointer to a pointer to the block, so the block's address needs a variable of its
// own that outlives the input record. These two are shared by all FakeHost objects in turn.
GlobalState global_state = {nullptr};
char* global_block = reinterpret_cast<char*>(&global_state);

}  // namespace

// Must run exactly once per host call, since each run adds to the log and to the count for that
// exact string. With fail_call "set_stream_value" and fail_occurrence 2, the first call passes,
// the second fails and the third passes again.
bool FakeHost::fails(const std::string& call) {
    log.push_back(call);
    const int n = ++call_counts[call];
    return call == fail_call && n == fail_occurrence;
}

// The records filled here hold addresses of other members, so the object has to stay where it was
// built.
FakeHost::FakeHost() {
    fake_host = this;
    utils.sample_image8 = sample_image8;
    utils.port_query = port_query;
    utils.alloc_handle = alloc_handle;
    utils.power = power;
    utils.format_text = format_text;
    utils.copy_text = copy_text;
    service.acquire_suite = acquire_suite;
    service.release_suite = release_suite;
    input.get_string = get_string;
    input.utils = &utils;
    input.suites = &service;
    input.effect_ref = reinterpret_cast<EffectRef>(0xEF);
    input.current_time = 1200;
    input.time_scale = 30;
    input.width = 64;
    input.height = 48;
    input.global_handle = &global_block;

    // The panel gets pointers into records, so a change made on either side is visible to the
    // other.
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
    records[PARAM_FUZZINESS].u.value = 20;
    records[PARAM_COLOR_SPACE].u.value = SPACE_LAB;
    // Relies on the six range parameters having consecutive indices, as set_ranges does.
    for (int i = PARAM_MIN1; i <= PARAM_MAX3; ++i) records[i].u.value = 127;

    // Needed because the zeroed state would otherwise have tool 0 selected and armed, and 0 is a
    // real tool.
    state.selected_tool = TOOL_NONE;
    state.sample_tool = TOOL_NONE;
    state_block = reinterpret_cast<char*>(&state);
    input.instance_handle = &state_block;
    output.instance_handle = &state_block;
    hd_set_still_down(still_down, nullptr);
}

// The library's callback is removed before the pointer is cleared, because still_down reads
// through fake_host.
FakeHost::~FakeHost() {
    hd_set_still_down(nullptr, nullptr);
    fake_host = nullptr;
}

// A width of 40 with 3 extra pixels gives rows of 172 bytes. Both images start out zeroed. The
// vectors may move when they are resized, so the state's pointers are set again here and pixel
// pointers taken earlier become invalid.
void FakeHost::make_previews(int32_t width, int32_t height, int32_t extra) {
    const int32_t row_bytes = (width + extra) * 4;
    source_pixels.assign(static_cast<size_t>(row_bytes * height), 0);
    matte_pixels.assign(static_cast<size_t>(row_bytes * height), 0);
    state.source_preview = {0, source_pixels.data(), row_bytes, width, height, nullptr};
    state.matte_preview = {0, matte_pixels.data(), row_bytes, width, height, nullptr};
    // The rectangle runs top, left, bottom, right, which puts the height before the width.
    state.preview_bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

void FakeHost::set_source_pixel(int32_t x, int32_t y, uint8_t a, uint8_t c1, uint8_t c2,
                                uint8_t c3) {
    // Needs make_previews first and a point inside that size; the offset is not checked against
    // the buffer.
    uint8_t* p = source_pixels.data() + y * state.source_preview.row_bytes + x * 4;
    p[0] = a;
    p[1] = c1;
    p[2] = c2;
    p[3] = c3;
}

uint8_t* FakeHost::matte_pixel(int32_t x, int32_t y) {
    return matte_pixels.data() + y * state.matte_preview.row_bytes + x * 4;
}

void FakeHost::set_ranges(int32_t min1, int32_t max1, int32_t min2, int32_t max2, int32_t min3,
                          int32_t max3) {
    // Minimum and maximum alternate, matching the parameter order: v[3] goes to PARAM_MIN1 + 3,
    // the second channel's maximum.
    const int32_t v[6] = {min1, max1, min2, max2, min3, max3};
    for (int i = 0; i < 6; ++i) records[PARAM_MIN1 + i].u.value = v[i];
}

void FakeHost::set_event(int32_t kind, int32_t view_kind, int16_t left, int16_t top,
                         int32_t panel_area) {
    view.view_kind = view_kind;
    // Clears everything left over from the previous event, so a click point or cursor must be set
    // after this call.
    event = {};
    event.context = &view_block;
    event.kind = kind;
    event.panel_area = panel_area;
    // The control is 185 wide and 140 high: at left 20, top 10 it ends at right 205, bottom 150.
    event.frame = {top, left, static_cast<int16_t>(top + 140), static_cast<int16_t>(left + 185)};
    // The two conversion callbacks compare this reference with the live object and count any other
    // as misuse.
    event.callback_ref = this;
    event.comp_point_to_layer = comp_point_to_layer;
    event.view_point_to_image = view_point_to_image;
}
