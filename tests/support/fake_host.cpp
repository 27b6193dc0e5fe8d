/*
 * Plays the host towards an effect plug-in, so tests can watch what the plug-in asks for and make
 * chosen calls fail. The FakeHost constructor puts the callbacks into the tables the plug-in
 * receives; a callback then finds its FakeHost through the list of live hosts, logs its name and
 * asks `fails` or `take` whether an armed fault is due. Without one it does a small, predictable
 * job. Resources handed out are counted on the host, and calls with wrong arguments or out of
 * balance raise `misuse`, which tests read afterwards instead of the callback stopping them.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "color/yuv_tables.h"
#include "hostdraw/draw_control.h"

using namespace huesift;

namespace {

// The live hosts, oldest first; the callbacks without an effect reference act on the last.
std::vector<FakeHost*>& live_hosts() {
    // The function-local static is built on first use, so a host created during static
    // initialisation of another source file still finds a constructed list.
    static std::vector<FakeHost*> hosts;
    return hosts;
}

FakeHost& host() {
    // Needs at least one live host, since `back()` on an empty vector is undefined. With nested
    // hosts the newest answers, and the older one takes over again once that is destroyed.
    return *live_hosts().back();
}

// The host an effect reference names: the live host whose input record carries it, or the
// current one (counting the misuse) for a reference no host issued.
FakeHost& host_of(EffectRef ref) {
    // Matches on the reference stored in `input`, not on the host's address, so a test that
    // overwrites `input.effect_ref` changes which calls find this host.
    for (FakeHost* h : live_hosts()) {
        if (h->input.effect_ref == ref) return *h;
    }
    ++host().misuse;
    return host();
}

// ---- rendering ------------------------------------------------------------------------------

int32_t HOST_CALL report_progress(EffectRef ref, int32_t row, int32_t rows) {
    FakeHost& h = host_of(ref);
    // Recorded before the fault check, so a progress report that is answered with an error still
    // appears in `progress`.
    h.progress.emplace_back(row, rows);
    return h.take("report_progress");
}

int32_t HOST_CALL scale_image(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                              const void*, const void*) {
    FakeHost& h = host_of(ref);
    ++h.scale_calls;
    h.scaled_source = source;
    h.scaled_destination = destination;
    // A fault returns before any pixel is written, leaving the destination as the caller had it.
    if (const int32_t code = h.take("scale_image")) return code;
    nearest_scale(*source, *destination);
    return 0;
}

// The source's pixel at a 16.16 point, or -51 outside it.
int32_t source_pixel(const ImageWorld* image, int32_t x, int32_t y, uint8_t* pixel) {
    // The right shift rounds towards minus infinity: 98304 (1.5) gives 1, while -1 gives -1 and
    // counts as outside. A division would turn -1 into 0 and accept a point just left of the
    // image.
    const int32_t px = x >> 16;
    const int32_t py = y >> 16;
    if (image == nullptr || image->pixels == nullptr || px < 0 || py < 0 || px >= image->width ||
        py >= image->height) {
        return -51;
    }
    // Rows are found through `row_bytes`, which may exceed four bytes times the width, and the
    // product is formed in ptrdiff_t so that it cannot overflow 32 bits.
    std::memcpy(pixel, image->pixels + static_cast<ptrdiff_t>(py) * image->row_bytes + px * 4, 4);
    return 0;
}

int32_t HOST_CALL sample_image8(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                uint8_t* pixel) {
    FakeHost& h = host_of(ref);
    h.samples.emplace_back(x, y);
    ++h.samples8;
    h.sampled_source = params->source;
    if (const int32_t code = h.take("sample_image8")) return code;
    // A preset answer replaces the image lookup entirely, so even a point outside the source then
    // succeeds.
    if (h.answer8) {
        std::memcpy(pixel, h.answer8->data(), 4);
        return 0;
    }
    return source_pixel(params->source, x, y, pixel);
}

int32_t HOST_CALL sample_image16(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                 Pixel16* pixel) {
    FakeHost& h = host_of(ref);
    h.samples.emplace_back(x, y);
    ++h.samples16;
    h.sampled_source = params->source;
    // The 16-bit sampler never reads the source image: it returns `answer16` for every point, with
    // no check of the bounds.
    if (const int32_t code = h.take("sample_image16")) return code;
    *pixel = h.answer16;
    return 0;
}

double HOST_CALL power(double x, double y) {
    FakeHost& h = host();
    ++h.power_calls;
    int32_t result = 0;
    // This callback returns a number and has no room for an error code, so a due fault shows up as
    // NaN and the fault's own result is dropped.
    if (h.fails("power", result)) return std::numeric_limits<double>::quiet_NaN();
    return std::pow(x, y);
}

// ---- the write-back suites ------------------------------------------------------------------

// Handles are small tokens: the stream's token carries the parameter index.
EffectHandle const FAKE_EFFECT = reinterpret_cast<EffectHandle>(0xE0);
// The token is a number in pointer form and must never be dereferenced. Index 3 becomes 0x103,
// which `stream_index` turns back into 3.
StreamHandle stream_token(int32_t index) {
    return reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(0x100 + index));
}
int32_t stream_index(StreamHandle stream) {
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(stream)) - 0x100;
}
// A null stream decodes to -0x100 and is therefore rejected along with indices past the last
// parameter.
bool known_stream(StreamHandle stream) {
    const int32_t index = stream_index(stream);
    return index >= 0 && index < PARAM_COUNT;
}

int32_t HOST_CALL effect_for_reference(int32_t plugin_id, EffectRef ref, EffectHandle* effect) {
    FakeHost& h = host();
    // Misuse is only counted here; the call carries on, so one wrong argument does not change the
    // path the caller takes.
    if (plugin_id != 0 || ref != h.input.effect_ref) ++h.misuse;
    // On a fault the counter stays untouched: a failed call hands out nothing, and a caller that
    // disposes of it anyway is counted as misuse.
    if (const int32_t code = h.take("effect_for_reference")) return code;
    *effect = FAKE_EFFECT;
    ++h.effects_held;
    return 0;
}
int32_t HOST_CALL dispose_effect(EffectHandle effect) {
    FakeHost& h = host();
    const int32_t result = h.take("dispose_effect");  // given back all the same
    // The counter is never taken below zero, so a second disposal shows as misuse and cannot
    // cancel out a later leak.
    if (effect != FAKE_EFFECT || h.effects_held == 0) {
        ++h.misuse;
    } else {
        --h.effects_held;
    }
    return result;
}

int32_t HOST_CALL stream_for_param(int32_t plugin_id, EffectHandle effect, int32_t index,
                                   StreamHandle* stream) {
    FakeHost& h = host();
    // The effect must still be held while its streams are fetched; asking after `dispose_effect`
    // has brought the count to zero is misuse.
    if (plugin_id != 0 || effect != FAKE_EFFECT || h.effects_held == 0) ++h.misuse;
    // The index goes into the log as the call's argument, as in "stream_for_param 4", so tests can
    // count fetches of one parameter or of them all.
    if (const int32_t code = h.take("stream_for_param", std::to_string(index))) return code;
    *stream = stream_token(index);
    ++h.streams_held;
    return 0;
}
int32_t HOST_CALL dispose_stream(StreamHandle stream) {
    FakeHost& h = host();
    const int32_t result = h.take("dispose_stream");  // given back all the same
    if (!known_stream(stream) || h.streams_held == 0) {
        ++h.misuse;
    } else {
        --h.streams_held;
    }
    return result;
}
int32_t HOST_CALL stream_value_at(int32_t plugin_id, StreamHandle stream, int32_t time_mode,
                                  const HostTime* time, int32_t pre_expression,
                                  StreamValue* value) {
    FakeHost& h = host();
    // Accepts just one way of asking: plug-in id 0, time mode 0 and the value before expressions.
    if (plugin_id != 0 || !known_stream(stream) || time_mode != 0 || pre_expression != 1) {
        ++h.misuse;
    }
    // The time is noted ahead of the fault check and is not judged here, unlike in
    // `keyframe_at_time`; tests compare it themselves.
    h.seen_time = time->value;
    h.seen_scale = time->scale;
    if (const int32_t code = h.take("stream_value_at")) return code;
    value->stream = stream;
    const auto start = h.stream_values.find(stream_index(stream));
    // A parameter with no entry in `stream_values` reads as -1.0.
    value->number = start != h.stream_values.end() ? start->second : -1.0;
    value->extra[0] = 42.0;  // the rest of the record must come back as the host filled it
    ++h.values_held;
    return 0;
}
int32_t HOST_CALL dispose_stream_value(StreamValue* value) {
    FakeHost& h = host();
    const int32_t result = h.take("dispose_stream_value");  // given back all the same
    // The record must still carry its stream when it is given back, so a caller may not clear it
    // before disposing of it.
    if (!known_stream(value->stream) || h.values_held == 0) {
        ++h.misuse;
    } else {
        --h.values_held;
    }
    return result;
}
void record_write(StreamHandle stream, const StreamValue* value, bool keyframe) {
    FakeHost& h = host();
    // A write has to reuse the record that `stream_value_at` filled: same stream, the 42.0 marker
    // intact, and a value still held. A record built from scratch, or written after its disposal,
    // counts as misuse but is logged all the same.
    if (!known_stream(stream) || value->stream != stream || value->extra[0] != 42.0 ||
        h.values_held == 0) {
        ++h.misuse;
    }
    h.writes.push_back({stream_index(stream), value->number, keyframe});
}
int32_t HOST_CALL set_stream_value(int32_t plugin_id, StreamHandle stream, StreamValue* value) {
    FakeHost& h = host();
    if (plugin_id != 0) ++h.misuse;
    if (const int32_t code = h.take("set_stream_value")) return code;
    // Reached only when no fault was due, so `writes` holds the writes the host accepted and not
    // the attempts.
    record_write(stream, value, false);
    return 0;
}

int32_t HOST_CALL keyframe_count(StreamHandle stream, int32_t* count) {
    FakeHost& h = host();
    if (!known_stream(stream)) ++h.misuse;
    if (const int32_t code = h.take("keyframe_count")) return code;
    const auto found = h.keyframes.find(stream_index(stream));
    *count = found != h.keyframes.end() ? found->second : 0;
    return 0;
}
int32_t HOST_CALL keyframe_at_time(StreamHandle stream, int32_t time_mode, const HostTime* time,
                                   int32_t* index) {
    FakeHost& h = host();
    // The lookup has to use exactly the current time and scale from `input`; an equal moment in
    // another scale, such as 80/2 for 1200/30, is misuse.
    if (!known_stream(stream) || time_mode != 0 || time->value != h.input.current_time ||
        time->scale != h.input.time_scale) {
        ++h.misuse;
    }
    if (const int32_t code = h.take("keyframe_at_time")) return code;
    *index = 1;
    return 0;
}
int32_t HOST_CALL set_keyframe_value(StreamHandle stream, int32_t index, const StreamValue* value) {
    FakeHost& h = host();
    // 1 is the one index `keyframe_at_time` hands out, so any other value did not come from that
    // lookup.
    if (index != 1) ++h.misuse;
    if (const int32_t code = h.take("set_keyframe_value")) return code;
    record_write(stream, value, true);
    return 0;
}

// The tables are filled by position, so an entry must stay in its slot. Slots that are not
// emulated are null, and calling through one is undefined.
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

// Both name and version must match, otherwise the suite is unknown. `release_suite` uses the same
// lookup to reject suites that were never on offer.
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
    static PfInterfaceSuite1 interface_copy;
    static StreamSuite4 stream_copy;
    static KeyframeSuite1 keyframe_copy;
    // The copies are refreshed on every call, so an entry removed for one test returns for the
    // next. Being static they outlive the call, but a later acquire also rewrites tables handed
    // out earlier.
    interface_copy = interface_suite;
    stream_copy = stream_suite;
    keyframe_copy = keyframe_suite;
    const std::string& missing = host().missing_entry;
    if (missing.empty()) return suite_table(name, version);
    if (missing == "effect_for_reference") interface_copy.effect_for_reference = nullptr;
    if (missing == "stream_for_param") stream_copy.stream_for_param = nullptr;
    if (missing == "stream_value_at") stream_copy.stream_value_at = nullptr;
    if (missing == "set_stream_value") stream_copy.set_stream_value = nullptr;
    if (missing == "keyframe_count") keyframe_copy.keyframe_count = nullptr;
    if (missing == "keyframe_at_time") keyframe_copy.keyframe_at_time = nullptr;
    if (missing == "set_keyframe_value") keyframe_copy.set_keyframe_value = nullptr;
    const void* table = suite_table(name, version);
    // The lookup yields the full table, whose address selects the matching copy. The effect suite
    // has no copy because none of its entries can be removed, and null for an unknown suite passes
    // straight through.
    if (table == &interface_suite) return &interface_copy;
    if (table == &stream_suite) return &stream_copy;
    if (table == &keyframe_suite) return &keyframe_copy;
    return table;
}

int32_t HOST_CALL acquire_suite(const char* name, int32_t version, const void** suite) {
    FakeHost& h = host();
    if (const int32_t code = h.take("acquire_suite", name)) return code;
    // Emulates a host that reports success yet gives no table. The suite still counts as held, so
    // the caller must release it even though it cannot use it.
    if (h.tableless_suite == name) {
        *suite = nullptr;
        ++h.suites_held;
        return 0;
    }
    *suite = served_table(name, version);
    // An unknown suite is an error and is not counted as held, so it needs no release.
    if (*suite == nullptr) return RESULT_HOST_ERROR;
    ++h.suites_held;
    return 0;
}
int32_t HOST_CALL release_suite(const char* name, int32_t version) {
    FakeHost& h = host();
    const int32_t result = h.take("release_suite", name);  // released all the same
    if (suite_table(name, version) == nullptr || h.suites_held == 0) {
        ++h.misuse;
    } else {
        --h.suites_held;
    }
    return result;
}

// ---- port, mouse and point conversions ------------------------------------------------------

int32_t HOST_CALL port_query(EffectRef ref, CGrafPtr, int32_t selector, int32_t* out) {
    FakeHost& h = host_of(ref);
    if (const int32_t code = h.take("port_query")) return code;
    if (selector == PORT_QUERY_DEVICE_CONTEXT) {
        *out = static_cast<int32_t>(h.device_context);
        return 0;
    }
    if (selector == PORT_QUERY_MOUSE) {
        // The reads walk through `mouse` and then stay on its last point: with two points the
        // answers are first, second, second and so on. An empty list gives 0,0.
        const Point p =
            h.mouse.empty()
                ? Point{0, 0}
                : h.mouse[h.mouse_reads < h.mouse.size() ? h.mouse_reads : h.mouse.size() - 1];
        ++h.mouse_reads;
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.h)) << 16 |
                                    static_cast<uint16_t>(p.v));
        return 0;
    }
    return RESULT_HOST_ERROR;
}

Boolean HOST_CALL still_down(void*) {
    FakeHost& h = host();
    // Answers true for the first `still_down_polls` calls and false from then on: with 2 the
    // answers are true, true, false. This bounds a drag loop that runs until the button is
    // released.
    ++h.still_down_calls;
    return h.still_down_calls <= h.still_down_polls;
}

int32_t HOST_CALL view_point_to_image(void* ref, ViewContextHandle context, int32_t* xy) {
    FakeHost& h = host();
    if (ref != &h || context != h.event.context) ++h.misuse;
    // Logged before the conversion, so `conversions` keeps the 16.16 coordinates as the caller
    // passed them, including those of a call that then fails.
    h.conversions.push_back("view " + std::to_string(xy[0]) + "," + std::to_string(xy[1]));
    if (const int32_t code = h.take("view_point_to_image")) return code;
    xy[0] += 3 * 65536;  // the view shows the image 3 pixels right, 2 down of the window
    xy[1] -= 2 * 65536;
    return 0;
}

int32_t HOST_CALL comp_point_to_layer(void* ref, ViewContextHandle context, int32_t time,
                                      int32_t time_scale, int32_t* xy) {
    FakeHost& h = host();
    if (ref != &h || context != h.event.context) ++h.misuse;
    // The time is part of the text, giving entries such as "comp 1200/30 10,20".
    h.conversions.push_back("comp " + std::to_string(time) + "/" + std::to_string(time_scale) +
                            " " + std::to_string(xy[0]) + "," + std::to_string(xy[1]));
    if (const int32_t code = h.take("comp_point_to_layer")) return code;
    xy[0] *= 2;  // the layer is scaled down by half in the composition
    xy[1] *= 2;
    return 0;
}

// ---- string table ---------------------------------------------------------------------------

int32_t HOST_CALL load_string_table(void** table, int32_t id) {
    FakeHost& h = host();
    // The variable's content is noted on entry, before a successful load replaces it with the
    // token or a failed one clears it.
    h.load_variables.push_back(*table);
    h.load_ids.push_back(id);
    if (const int32_t code = h.take("load_string_table")) {
        if (h.clear_variable_on_failed_load) *table = nullptr;
        return code;
    }
    const auto* descriptor = static_cast<const StringTableDescriptor*>(*table);
    // The variable must still hold the default descriptor. Loading again over an earlier token is
    // misuse, since that table would no longer be reachable for disposal.
    if (descriptor != &default_string_table) {
        ++h.misuse;
        return RESULT_HOST_ERROR;
    }
    for (int32_t index = 0; index < TEXT_COUNT; ++index) {
        const auto found = h.translated.find(index);
        if (found != h.translated.end()) {
            h.table_texts[index] = found->second;
        } else {
            const char* text = descriptor->entries[index].text;
            // Without a translation the text is what follows the first '=' of the entry, so
            // "KEY=Hello" yields "Hello". Each entry needs an '=', because the result of `strchr`
            // is used unchecked.
            h.table_texts[index] = std::strchr(text, '=') + 1;
        }
    }
    h.table_loaded = true;
    ++h.string_tables_alive;
    *table = h.loaded_token();
    return 0;
}

const char* HOST_CALL get_string(void* table, int32_t index, int32_t reserved1, int32_t reserved2) {
    FakeHost& h = host();
    int32_t result = 0;
    if (h.fails("get_string", result)) return nullptr;
    if (table != h.loaded_token() || !h.table_loaded || index < 0 || index >= TEXT_COUNT ||
        reserved1 != 0 || reserved2 != 0) {
        ++h.misuse;
        return nullptr;
    }
    // The pointer leads into `table_texts` and holds until that text is reassigned by another load
    // or the host is destroyed. It is also kept in `served`, so tests can compare what was handed
    // out.
    h.served[index] = h.table_texts[index].c_str();
    return h.table_texts[index].c_str();
}

int32_t HOST_CALL dispose_string_table(void** table) {
    FakeHost& h = host();
    h.dispose_variables.push_back(*table);
    // The result is dropped: an armed fault is logged, but disposal goes ahead and reports
    // success.
    h.take("dispose_string_table");
    if (*table == h.loaded_token() && h.table_loaded) {
        h.table_loaded = false;
        --h.string_tables_alive;
    } else if (*table != &default_string_table) {
        ++h.misuse;
    }
    *table = nullptr;
    return 0;
}

// ---- handles --------------------------------------------------------------------------------

Handle HOST_CALL alloc_handle(int32_t size) {
    FakeHost& h = host();
    int32_t result = 0;
    // `fails` comes first in the condition so that a request with a bad size is logged too. Such a
    // request gets null and is not counted as misuse.
    if (h.fails("alloc_handle", result) || size <= 0) return nullptr;
    auto block = std::make_unique<FakeHost::HandleBlock>();
    block->bytes.assign(static_cast<size_t>(size), '\xCD');  // junk: the module must clear it
    block->master = block->bytes.data();
    // The handle is the address of `master` inside the heap block. Moving the unique_ptr into the
    // map does not move the block, so the handle stays valid and serves as the key.
    Handle handle = &block->master;
    h.handles[handle] = std::move(block);
    return handle;
}

// Null, foreign and already freed handles all end up here as misuse, because freeing removes the
// entry from the map.
FakeHost::HandleBlock* find_handle(Handle handle) {
    const auto found = host().handles.find(handle);
    if (found == host().handles.end()) {
        ++host().misuse;
        return nullptr;
    }
    return found->second.get();
}

int32_t HOST_CALL lock_handle(Handle handle) {
    const int32_t result = host().take("lock_handle");  // done all the same
    // Locks nest: each one needs its own unlock, and `locks_held` adds up what is left.
    if (FakeHost::HandleBlock* block = find_handle(handle)) ++block->locks;
    return result;
}

int32_t HOST_CALL unlock_handle(Handle handle) {
    const int32_t result = host().take("unlock_handle");  // done all the same
    if (FakeHost::HandleBlock* block = find_handle(handle)) {
        if (block->locks == 0) {
            ++host().misuse;
        } else {
            --block->locks;
        }
    }
    return result;
}

int32_t HOST_CALL free_handle(Handle handle) {
    FakeHost& h = host();
    const int32_t result = h.take("free_handle");  // freed all the same
    if (FakeHost::HandleBlock* block = find_handle(handle)) {
        // The first eight bytes are saved before the block goes, which lets a test see whether its
        // contents were cleared first. A shorter block leaves the remaining bytes zero.
        uint64_t word = 0;
        std::memcpy(&word, block->bytes.data(), std::min(sizeof word, block->bytes.size()));
        h.freed_first_words.push_back(word);
        h.handles.erase(handle);
    }
    return result;
}

// ---- images ---------------------------------------------------------------------------------

int32_t HOST_CALL create_image(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                               ImageWorld* image) {
    FakeHost& h = host_of(ref);
    h.create_args.push_back({width, height, flags});
    if (const int32_t code = h.take("create_image")) {
        // Emulates a host that half fills the record and then fails, so a caller that looks at
        // `pixels` instead of the result code would take a bogus address for an image.
        if (h.scribble_on_failed_create) {
            image->pixels = reinterpret_cast<uint8_t*>(0x5C5C5C5C);
            image->width = width;
        }
        return code;
    }
    if (width <= 0 || height <= 0) {
        ++h.misuse;
        return RESULT_HOST_ERROR;
    }
    // Rows are padded by eight bytes, so a width of 5 gives 28 and not 20. Code that steps by
    // width times four lands in the wrong place from the second row on.
    const int32_t row_bytes = width * 4 + 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(row_bytes) * height);
    image->flags = 0;
    image->pixels = pixels.data();
    image->row_bytes = row_bytes;
    image->width = width;
    image->height = height;
    image->host_data = &h;
    // The key is read before the assignment moves the vector, and moving keeps the buffer where it
    // is, so the address in the record stays valid while the map owns the pixels.
    h.images[pixels.data()] = std::move(pixels);
    return 0;
}

int32_t HOST_CALL query_image(EffectRef ref, ImageWorld* image, int32_t* word1, int32_t* word2) {
    FakeHost& h = host_of(ref);
    // The two output words are checked for null but never written, so a caller must not expect
    // values in them.
    if (h.images.count(image->pixels) == 0) ++h.misuse;
    if (word1 == nullptr || word2 == nullptr) ++h.misuse;
    return h.take("query_image");
}

int32_t HOST_CALL destroy_image(EffectRef ref, ImageWorld* image) {
    FakeHost& h = host_of(ref);
    // The result is dropped, so an armed fault is logged while the image is still destroyed and
    // the call returns 0.
    h.take("destroy_image");
    // The record is left as it is: clearing it is the caller's job.
    if (h.images.erase(image->pixels) == 0) {
        // The pixel address is no longer known, as when a record that was not cleared is destroyed
        // a second time.
        ++h.misuse;
    } else {
        ++h.destroyed;
    }
    return 0;
}

// ---- texts ----------------------------------------------------------------------------------

// Knows %d, %ld and %%, as the host's own formatter; anything else is a misuse.
int32_t HOST_CALL format_text(char* buffer, const char* format, ...) {
    FakeHost& h = host();
    h.take("format_text");
    std::string out;
    std::vector<int32_t> args;
    va_list list;
    va_start(list, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        if (*p == 'l') ++p;
        // Formatting stops here and keeps the text built so far. A format that ends right after
        // '%' comes this way too, and the break keeps the loop from stepping past the terminator.
        if (*p != 'd') {
            ++h.misuse;
            break;
        }
        const int32_t value = va_arg(list, int32_t);
        args.push_back(value);
        out += std::to_string(value);
    }
    va_end(list);
    h.format_args.push_back(args);
    // The limit includes the terminator, so the longest text that fits has HOST_MESSAGE_SIZE - 1
    // characters; a longer one is cut to that length before the copy.
    if (out.size() >= HOST_MESSAGE_SIZE) {
        ++h.misuse;
        out.resize(HOST_MESSAGE_SIZE - 1);
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
}

int32_t HOST_CALL copy_text(char* destination, const char* source) {
    FakeHost& h = host();
    h.take("copy_text");
    // The copy has no length limit, so the caller must provide room for the source and its
    // terminator. The longest length seen is kept for tests to hold against the size of the
    // buffer.
    h.longest_copy_source = std::max(h.longest_copy_source, std::strlen(source));
    std::strcpy(destination, source);
    return 0;
}

// ---- parameter definitions ------------------------------------------------------------------

int32_t HOST_CALL add_parameter(EffectRef ref, int32_t index, const ParamRecord* def) {
    FakeHost& h = host_of(ref);
    // The record is copied, so the caller can reuse one record for the next parameter without
    // changing what was logged.
    h.added.push_back(*def);
    h.add_indices.push_back(index);
    h.add_refs.push_back(ref);
    return h.take("add_parameter");
}

int32_t HOST_CALL register_custom_ui(EffectRef ref, const CustomUiRecord* record) {
    FakeHost& h = host_of(ref);
    // A fault armed for this call only reaches the log: the answer is always `register_result`.
    h.take("register_custom_ui");
    h.registered.push_back(*record);
    return h.register_result;
}

// ---- the stand-in render and UI-event handlers ----------------------------------------------

int32_t stand_in_render_command(HostInput* input, HostOutput* output, ParamRecord** params,
                                ImageWorld* output_image) {
    host().take("render_command");
    // Keeps the pointers as received, along with the instance handle at that moment, since `input`
    // may point to another instance by the time the test looks. The fixed result lets a test see
    // that the dispatcher passes it on.
    host().handler_calls.push_back(
        {"render_command", input, output, params, output_image, nullptr, input->instance_handle});
    return FAKE_RENDER_RESULT;
}

int32_t stand_in_handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                                 ImageWorld* output_image, UiEventInfo* event) {
    host().take("handle_ui_event");
    host().handler_calls.push_back(
        {"handle_ui_event", input, output, params, output_image, event, input->instance_handle});
    return FAKE_UI_EVENT_RESULT;
}

// Whether a logged call is `call`: the same text, or `call` and its argument.
bool is_call(const std::string& logged, const std::string& call) {
    // The space check keeps names with a common start apart: "dispose_stream_value" does not match
    // "dispose_stream", while "stream_for_param 4" matches "stream_for_param".
    return logged == call ||
           (logged.size() > call.size() && logged.compare(0, call.size(), call) == 0 &&
            logged[call.size()] == ' ');
}

}  // namespace

// ---- the host -------------------------------------------------------------------------------

FakeHost::FakeHost(FakeStart start) {
    live_hosts().push_back(this);
    utils.sample_image8 = sample_image8;
    utils.scale_image = scale_image;
    utils.create_image = create_image;
    utils.query_image = query_image;
    utils.destroy_image = destroy_image;
    utils.alloc_handle = alloc_handle;
    utils.lock_handle = lock_handle;
    utils.unlock_handle = unlock_handle;
    utils.free_handle = free_handle;
    utils.power = power;
    utils.format_text = format_text;
    utils.copy_text = copy_text;
    utils.port_query = port_query;
    utils.sample_image16 = sample_image16;
    service.acquire_suite = acquire_suite;
    service.release_suite = release_suite;
    input.add_parameter = add_parameter;
    input.report_progress = report_progress;
    input.register_custom_ui = register_custom_ui;
    input.load_string_table = load_string_table;
    input.get_string = get_string;
    input.dispose_string_table = dispose_string_table;
    input.utils = &utils;
    input.suites = &service;
    // The host's own address serves as its reference, which makes it unique among live hosts and
    // lets `host_of` find the right one.
    input.effect_ref = this;
    input.current_time = 1200;
    input.time_scale = 30;
    set_downsample(1, 1, 1, 1);
    // These pointers lead into the host's own records, as `input.utils` leads to its own table, so
    // a bytewise copy of a host would still refer to the original.
    for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
    hd_set_still_down(still_down, nullptr);
    // Before an instance exists there is no state, preview or layer: the instance handles stay
    // unset by the constructor and only the size is given.
    if (start == FAKE_BEFORE_INSTANCE) {
        input.width = 640;
        input.height = 480;
        return;
    }
    set_space(SPACE_RGB);
    set_ranges(20, 127, 127, 127, 127, 127, 127);
    fill_yuv_tables(yuv_block, &state.yuv_tables);
    state.selected_tool = TOOL_NONE;
    state.sample_tool = TOOL_NONE;
    // A handle is a pointer to a pointer, so `state_block` supplies the inner one. This state is a
    // member of the host and is not listed in `handles`, so `lock_handle` or `free_handle` on it
    // counts as misuse.
    state_block = reinterpret_cast<char*>(&state);
    input.instance_handle = &state_block;
    output.instance_handle = &state_block;
    make_previews(8, 6);
    make_layer(16, 12);
}

FakeHost::~FakeHost() {
    auto& hosts = live_hosts();
    // Searches for this host instead of popping the last, because hosts need not be destroyed in
    // reverse order. The polling hook goes only with the last host, as the others still rely on
    // it.
    hosts.erase(std::find(hosts.begin(), hosts.end(), this));
    if (hosts.empty()) hd_set_still_down(nullptr, nullptr);
}

// Logs the call and tells whether it should fail; `result` is written only when it does. Callbacks
// that signal failure by null or NaN use this directly, the others go through `take`.
bool FakeHost::fails(const std::string& name, int32_t& result, const std::string& argument) {
    log.push_back(argument.empty() ? name : name + " " + argument);
    bool fires = false;
    for (ArmedFault& armed : faults) {
        if (armed.fault.call != name) continue;
        // Every fault armed for this call counts it, even after an earlier one has fired, so
        // overlapping faults keep their own numbering. The first that is due supplies the result.
        ++armed.seen;
        if (!fires && fault_due(armed.fault, armed.seen)) {
            result = armed.fault.result;
            fires = true;
        }
    }
    // Stores the position in `log`, which tells a test exactly which of several equal calls
    // failed.
    if (fires) faulted.push_back(log.size() - 1);
    return fires;
}

int32_t FakeHost::take(const std::string& name, const std::string& argument) {
    // A fault whose result is 0 looks like success to the caller, though it is still entered in
    // `faulted`.
    int32_t result = 0;
    return fails(name, result, argument) ? result : 0;
}

bool add_fault(FakeHost& host, const Fault& fault) {
    // These must match the names given to `take` and `fails`; a new callback has to be added here
    // before a fault can be armed for it. Names stand without arguments, and `still_down` is
    // absent because it is not logged.
    static const char* const names[] = {"add_parameter",        "report_progress",
                                        "register_custom_ui",   "load_string_table",
                                        "get_string",           "dispose_string_table",
                                        "acquire_suite",        "release_suite",
                                        "sample_image8",        "scale_image",
                                        "create_image",         "query_image",
                                        "destroy_image",        "alloc_handle",
                                        "lock_handle",          "unlock_handle",
                                        "free_handle",          "power",
                                        "format_text",          "copy_text",
                                        "port_query",           "sample_image16",
                                        "effect_for_reference", "dispose_effect",
                                        "stream_for_param",     "dispose_stream",
                                        "stream_value_at",      "dispose_stream_value",
                                        "set_stream_value",     "keyframe_count",
                                        "keyframe_at_time",     "set_keyframe_value",
                                        "view_point_to_image",  "comp_point_to_layer",
                                        "render_command",       "handle_ui_event"};
    const bool known = std::any_of(std::begin(names), std::end(names),
                                   [&](const char* name) { return fault.call == name; });
    if (!known || fault.nth < 1 || fault.count < 1) return false;
    // Counting starts at zero when the fault is armed, so `nth` refers to calls from then on and
    // not from the host's creation.
    host.faults.push_back({fault, 0});
    return true;
}

void clear_faults(FakeHost& host) {
    host.faults.clear();
}

int FakeHost::count(const std::string& call) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const std::string& l) { return is_call(l, call); }));
}

// Lists the matching calls in the order made, arguments included and separated by spaces, so a
// test can check an order such as "lock_handle unlock_handle" while ignoring everything between.
std::string FakeHost::sequence(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& logged : log) {
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& name) { return is_call(logged, name); })) {
            continue;
        }
        if (!out.empty()) out += ' ';
        out += logged;
    }
    return out;
}

void FakeHost::set_ranges(int32_t fuzziness, int32_t min1, int32_t max1, int32_t min2, int32_t max2,
                          int32_t min3, int32_t max3) {
    records[PARAM_FUZZINESS].u.value = fuzziness;
    set_bounds(min1, max1, min2, max2, min3, max3);
}

void FakeHost::set_bounds(int32_t min1, int32_t max1, int32_t min2, int32_t max2, int32_t min3,
                          int32_t max3) {
    const int32_t v[6] = {min1, max1, min2, max2, min3, max3};
    // Relies on the six bounds being consecutive parameters, in the order minimum, maximum for
    // each channel.
    for (int i = 0; i < 6; ++i) records[PARAM_MIN1 + i].u.value = v[i];
}

void FakeHost::make_previews(int32_t width, int32_t height, int32_t row_bytes) {
    source_preview = TestImage(width, height, row_bytes);
    matte_preview = TestImage(width, height, row_bytes);
    // The state must be updated whenever the images are replaced, or it would go on describing the
    // previous ones.
    state.source_preview = source_preview.world;
    state.matte_preview = matte_preview.world;
    // The height comes before the width here: previews of 8 by 6 give 0, 0, 6, 8.
    state.preview_bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

void FakeHost::set_source_pixel(int32_t x, int32_t y, uint8_t a, uint8_t c1, uint8_t c2,
                                uint8_t c3) {
    uint8_t* p = source_preview.pixel(x, y);
    p[0] = a;
    p[1] = c1;
    p[2] = c2;
    p[3] = c3;
}

void FakeHost::drop_state() {
    input.instance_handle = nullptr;
    output.instance_handle = nullptr;
}

void FakeHost::make_layer(int32_t width, int32_t height, int32_t layer_row_bytes,
                          int32_t frame_row_bytes) {
    layer = TestImage(width, height, layer_row_bytes);
    frame = TestImage(width, height, frame_row_bytes);
    records[PARAM_INPUT].kind = PARAM_KIND_LAYER;
    // The layer's size is kept in the parameter record, in `input` and in the state; all are set
    // together so that they agree.
    records[PARAM_INPUT].u.layer = layer.world;
    input.width = width;
    input.height = height;
    state.layer_width = width;
    state.layer_height = height;
}

void FakeHost::set_event(int32_t kind, int32_t view_kind, int16_t left, int16_t top,
                         int32_t panel_area) {
    view.view_kind = view_kind;
    // Clears whatever an earlier event left behind, so it has to come before the fields are
    // filled.
    event = {};
    event.context = &view_block;
    event.kind = kind;
    event.panel_area = panel_area;
    // The order is top, left, bottom, right: left 10 and top 20 give 20, 10, 160, 195.
    event.frame = {top, left, static_cast<int16_t>(top + 140), static_cast<int16_t>(left + 185)};
    // The point conversions count misuse unless they get this reference and the event's own
    // context back.
    event.callback_ref = this;
    event.comp_point_to_layer = comp_point_to_layer;
    event.view_point_to_image = view_point_to_image;
}

int FakeHost::locks_held() const {
    int locks = 0;
    for (const auto& entry : handles) locks += entry.second->locks;
    return locks;
}

InstanceState* FakeHost::make_state(int32_t layer_width, int32_t layer_height) {
    // Unlike the constructor's state, this block is entered in `handles`, so the plug-in can lock
    // and free it. The returned pointer is valid until the handle is freed or the host is
    // destroyed.
    auto block = std::make_unique<HandleBlock>();
    block->bytes.assign(sizeof(InstanceState), '\0');
    block->master = block->bytes.data();
    Handle handle = &block->master;
    handles[handle] = std::move(block);
    auto* made = reinterpret_cast<InstanceState*>(*handle);
    made->selected_tool = TOOL_NONE;
    made->sample_tool = TOOL_NONE;
    made->layer_width = layer_width;
    made->layer_height = layer_height;
    input.instance_handle = handle;
    output.instance_handle = handle;
    return made;
}

void FakeHost::start() {
    // Global initialisation runs first and its traces are then wiped, so tests count from a clean
    // log. Armed faults stay, and have already counted the calls made here.
    effect_main(CMD_GLOBAL_INIT, &input, &output, nullptr, nullptr, nullptr);
    log.clear();
    faulted.clear();
    format_args.clear();
    output.out_flags = 0;
}

const CommandHandlers& handlers_with_stand_ins() {
    static const CommandHandlers handlers = [] {
        // Works on a copy, so the real handler table keeps its own render and event handlers. It
        // is built once and shared by later callers.
        CommandHandlers h = COMMAND_HANDLERS;
        h.render = stand_in_render_command;
        h.ui_event = stand_in_handle_ui_event;
        return h;
    }();
    return handlers;
}

void nearest_scale(const ImageWorld& source, ImageWorld& destination) {
    // The stride is cut to whole pixels, so 30 bytes per row are treated as 28.
    const int64_t source_stride = source.row_bytes / 4 * 4;
    const int64_t destination_stride = destination.row_bytes / 4 * 4;
    for (int32_t y = 0; y < destination.height; ++y) {
        for (int32_t x = 0; x < destination.width; ++x) {
            // Rounds down to the source pixel: from 8 pixels to 3, columns 0, 1 and 2 take 0, 2
            // and 5. The 64-bit product cannot overflow, and an empty destination never reaches
            // the division.
            const int64_t sx = static_cast<int64_t>(x) * source.width / destination.width;
            const int64_t sy = static_cast<int64_t>(y) * source.height / destination.height;
            std::memcpy(destination.pixels + destination_stride * y + 4 * x,
                        source.pixels + source_stride * sy + 4 * sx, 4);
        }
    }
}
