// The host's side of every HostInput hook and HostUtilities callback.  Each one checks what it
// is handed against the host's own books before touching it: a module fault is counted and
// refused, never followed.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "hostsim/host_state.h"

namespace hostsim {

namespace {

Host* g_current = nullptr;

// The longest text the host reads from module memory in one piece.
constexpr size_t TEXT_LIMIT = 4096;
constexpr int32_t HANDLE_LIMIT = 1 << 30;
constexpr int64_t IMAGE_PIXEL_LIMIT = int64_t{1} << 28;

Host::State* state_of(Host* host) {
    return host != nullptr ? host->state.get() : nullptr;
}

// The state behind an effect reference the host issued, else null (and the misuse counted on
// the current host, if any).
Host::State* state_for_ref(EffectRef ref) {
    Host::State* current = state_of(g_current);
    if (current != nullptr && current->refs.count(ref) != 0) return current;
    if (current != nullptr) ++current->counts.ref_misuse;
    return nullptr;
}

InstanceId instance_of_ref(EffectRef ref) {
    return static_cast<RefRecord*>(ref)->instance;
}

// How many bytes the host may write at `destination`: the rest of one of its own message
// buffers, else a parameter's name field.
size_t destination_bound(Host::State& s, const char* destination) {
    for (HostOutput* output : s.active_outputs) {
        const char* begin = output->message;
        if (destination >= begin && destination < begin + HOST_MESSAGE_SIZE) {
            return static_cast<size_t>(begin + HOST_MESSAGE_SIZE - destination);
        }
    }
    return PARAM_NAME_SIZE;
}

// Bounded writer: keeps room for the terminating NUL and notes a cut.
struct BoundedText {
    char* out;
    size_t bound;
    size_t length = 0;
    bool truncated = false;
    void put(char c) {
        if (length + 1 < bound) {
            out[length++] = c;
        } else {
            truncated = true;
        }
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    void finish() {
        if (bound > 0) out[length] = '\0';
    }
};

// ---- HostInput hooks ------------------------------------------------------------------------

int32_t HOST_CALL cb_add_parameter(EffectRef ref, int32_t index, const ParamRecord* def) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("add_parameter", result)) {
        s->log_call("add_parameter", def ? def->kind : 0, result, true);
        return result;
    }
    // The host appends (-1) or takes the next index; anything else is refused.
    int32_t next = static_cast<int32_t>(s->definitions.size()) + 1;
    if (def == nullptr || (index != -1 && index != next) || s->definitions.size() >= 64) {
        ++s->counts.param_misuse;
        s->log_call("add_parameter", def ? def->kind : 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    ParamDefinition definition;
    definition.record = *def;
    if (def->kind == PARAM_KIND_POPUP && def->u.popup.choices != nullptr) {
        definition.choices.assign(def->u.popup.choices, strnlen(def->u.popup.choices, TEXT_LIMIT));
    }
    s->definitions.push_back(std::move(definition));
    // The host keeps its own copy of the choices: point every popup at it again.
    for (ParamDefinition& d : s->definitions) {
        if (d.record.kind == PARAM_KIND_POPUP) d.record.u.popup.choices = d.choices.c_str();
    }
    s->log_call("add_parameter", def->kind, 0, false);
    return 0;
}

int32_t HOST_CALL cb_report_progress(EffectRef ref, int32_t row, int32_t rows) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("report_progress", result)) {
        s->log_call("report_progress", row, result, true);
        return result;
    }
    if (s->progress) result = s->progress(row, rows);
    if (result == 0 && s->cancel_flag != nullptr && s->cancel_flag->load()) {
        result = RESULT_CANCELLED;
    }
    if (result == 0 && s->cancel_after_row >= 0 && row >= s->cancel_after_row) {
        result = RESULT_CANCELLED;
    }
    if (result != 0) s->cancelled = true;
    s->log_call("report_progress", row, result, false);
    return result;
}

int32_t HOST_CALL cb_register_custom_ui(EffectRef ref, const CustomUiRecord* record) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("register_custom_ui", result)) {
        s->log_call("register_custom_ui", 0, result, true);
        return result;
    }
    if (record == nullptr) {
        ++s->counts.param_misuse;
        s->log_call("register_custom_ui", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    s->custom_ui.push_back(*record);
    s->log_call("register_custom_ui", record->event_mask, 0, false);
    return 0;
}

int32_t HOST_CALL cb_load_string_table(void** table, int32_t id) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("load_string_table", result)) {
        // A failed load hands back no table, so the module has nothing to dispose.
        if (table != nullptr) *table = nullptr;
        s->log_call("load_string_table", id, result, true);
        return result;
    }
    if (table == nullptr) {
        ++s->counts.string_misuse;
        s->log_call("load_string_table", id, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    auto loaded = build_string_table(*s, static_cast<const StringTableDescriptor*>(*table), id);
    if (loaded == nullptr) {
        ++s->counts.string_misuse;
        *table = nullptr;
        s->log_call("load_string_table", id, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    *table = loaded.get();
    s->table_set.insert(loaded.get());
    s->tables.push_back(std::move(loaded));
    ++s->counts.string_tables;
    s->log_call("load_string_table", id, 0, false);
    return 0;
}

StringTable* live_table(Host::State& s, void* table) {
    if (table == nullptr || s.table_set.count(table) == 0) return nullptr;
    auto* t = static_cast<StringTable*>(table);
    return t->alive ? t : nullptr;
}

const char* HOST_CALL cb_get_string(void* table, int32_t index, int32_t, int32_t) {
    static const char EMPTY[] = "";
    Host::State* s = state_of(g_current);
    if (s == nullptr) return EMPTY;
    int32_t result = 0;
    if (s->fault_fires("get_string", result)) {
        s->log_call("get_string", index, 0, true);
        return nullptr;
    }
    StringTable* t = live_table(*s, table);
    if (t == nullptr || index < 0 || static_cast<size_t>(index) >= t->texts.size()) {
        // Refused with an empty text rather than a null the module might follow.
        ++s->counts.string_misuse;
        s->log_call("get_string", index, 0, false);
        return EMPTY;
    }
    s->log_call("get_string", index, 1, false);
    return t->texts[static_cast<size_t>(index)].c_str();
}

int32_t HOST_CALL cb_dispose_string_table(void** table) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("dispose_string_table", result)) {
        s->log_call("dispose_string_table", 0, result, true);
        return result;
    }
    StringTable* t = table != nullptr ? live_table(*s, *table) : nullptr;
    if (t == nullptr) {
        ++s->counts.string_misuse;
        s->log_call("dispose_string_table", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    // The texts stay in memory so that a stale pointer into them reads what it read before.
    t->alive = false;
    --s->counts.string_tables;
    *table = nullptr;
    s->log_call("dispose_string_table", 0, 0, false);
    return 0;
}

int32_t HOST_CALL cb_acquire_suite(const char* name, int32_t version, const void** suite) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("acquire_suite", result)) {
        if (suite != nullptr) *suite = nullptr;
        s->log_call("acquire_suite", version, result, true);
        return result;
    }
    if (name == nullptr || suite == nullptr) {
        s->log_call("acquire_suite", version, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    *suite = nullptr;
    result = s->suite_provider != nullptr ? s->suite_provider->acquire(name, version, suite)
                                          : RESULT_HOST_ERROR;
    if (result == 0) {
        s->suites_held.insert({std::string(name, strnlen(name, TEXT_LIMIT)), version});
        ++s->counts.suites;
    }
    s->log_call("acquire_suite", version, result, false);
    return result;
}

int32_t HOST_CALL cb_release_suite(const char* name, int32_t version) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("release_suite", result)) {
        s->log_call("release_suite", version, result, true);
        return result;
    }
    if (name == nullptr) {
        s->log_call("release_suite", version, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    auto held = s->suites_held.find({std::string(name, strnlen(name, TEXT_LIMIT)), version});
    if (held == s->suites_held.end()) {
        s->fault("release_suite of \"" + std::string(name, strnlen(name, TEXT_LIMIT)) +
                 "\" version " + std::to_string(version) + " that was not acquired");
        s->log_call("release_suite", version, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    s->suites_held.erase(held);
    --s->counts.suites;
    result = s->suite_provider != nullptr ? s->suite_provider->release(name, version) : 0;
    s->log_call("release_suite", version, result, false);
    return result;
}

// ---- HostUtilities --------------------------------------------------------------------------

// The image behind a world the module hands in, when it is a live host image.
ImageRecord* live_image(Host::State& s, const ImageWorld* world) {
    ImageRecord* record = s.find_image(world);
    if (record == nullptr || !record->alive) {
        ++s.counts.image_misuse;
        return nullptr;
    }
    return record;
}

int32_t HOST_CALL cb_sample_image8(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                   uint8_t* pixel) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("sample_image8", result)) {
        s->log_call("sample_image8", 0, result, true);
        return result;
    }
    ImageRecord* source = params != nullptr ? live_image(*s, params->source) : nullptr;
    if (source == nullptr || pixel == nullptr) {
        if (params == nullptr || pixel == nullptr) ++s->counts.image_misuse;
        s->log_call("sample_image8", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    if (s->sample_answer_set)
        std::memcpy(pixel, s->sample_answer, sizeof s->sample_answer);
    else
        sample_pixel8(*params->source, x, y, pixel);
    s->log_call("sample_image8", 0, 0, false);
    return 0;
}

int32_t HOST_CALL cb_sample_image16(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                    Pixel16* pixel) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("sample_image16", result)) {
        s->log_call("sample_image16", 0, result, true);
        return result;
    }
    ImageRecord* source = params != nullptr ? live_image(*s, params->source) : nullptr;
    if (source == nullptr || pixel == nullptr) {
        if (params == nullptr || pixel == nullptr) ++s->counts.image_misuse;
        s->log_call("sample_image16", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    sample_pixel16(*params->source, x, y, pixel);
    s->log_call("sample_image16", 0, 0, false);
    return 0;
}

int32_t HOST_CALL cb_scale_image(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                                 const void*, const void*) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("scale_image", result)) {
        s->log_call("scale_image", 0, result, true);
        return result;
    }
    ImageRecord* from = live_image(*s, source);
    ImageRecord* to = from != nullptr ? live_image(*s, destination) : nullptr;
    if (to == nullptr) {
        s->log_call("scale_image", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    area_scale(*source, *destination);
    s->log_call("scale_image", 0, 0, false);
    return 0;
}

int32_t HOST_CALL cb_create_image(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                                  ImageWorld* image) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("create_image", result)) {
        s->log_call("create_image", width, result, true);
        return result;
    }
    if (image == nullptr || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height > IMAGE_PIXEL_LIMIT) {
        ++s->counts.image_misuse;
        s->log_call("create_image", width, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    // Every image this callback makes is 8-bit and starts cleared; the flags ask for no more.
    (void)flags;
    ImageRecord* record = s->new_image(width, height, false, true, instance_of_ref(ref));
    *image = ImageWorld{};
    image->flags = 0;
    image->pixels = record->pixels;
    image->row_bytes = record->row_bytes;
    image->width = width;
    image->height = height;
    image->host_data = record;
    ++s->counts.images;
    s->log_call("create_image", width, 0, false);
    return 0;
}

int32_t HOST_CALL cb_query_image(EffectRef ref, ImageWorld* image, int32_t* word1, int32_t* word2) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("query_image", result)) {
        s->log_call("query_image", 0, result, true);
        return result;
    }
    ImageRecord* record = live_image(*s, image);
    if (record == nullptr) {
        s->log_call("query_image", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    if (word1 != nullptr) *word1 = record->width;
    if (word2 != nullptr) *word2 = record->height;
    s->log_call("query_image", 0, 0, false);
    return 0;
}

int32_t HOST_CALL cb_destroy_image(EffectRef ref, ImageWorld* image) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("destroy_image", result)) {
        s->log_call("destroy_image", 0, result, true);
        return result;
    }
    ImageRecord* record = live_image(*s, image);
    if (record == nullptr || !record->module_owned) {
        if (record != nullptr) ++s->counts.image_misuse;  // the host's own layer or output
        s->log_call("destroy_image", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    s->free_image(record);
    --s->counts.images;
    s->log_call("destroy_image", 0, 0, false);
    return 0;
}

Handle HOST_CALL cb_alloc_handle(int32_t size) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return nullptr;
    int32_t result = 0;
    if (s->fault_fires("alloc_handle", result)) {
        s->log_call("alloc_handle", size, 0, true);
        return nullptr;
    }
    if (size < 0 || size > HANDLE_LIMIT) {
        ++s->counts.handle_misuse;
        s->log_call("alloc_handle", size, 0, false);
        return nullptr;
    }
    auto record = std::make_unique<HandleRecord>();
    record->storage = std::make_unique<char[]>(static_cast<size_t>(size) + 1);
    // Fresh host memory is not zero: a module that relies on it being so is caught.
    std::memset(record->storage.get(), 0xA5, static_cast<size_t>(size) + 1);
    record->block = record->storage.get();
    record->size = size;
    record->owner = s->running_instance;
    Handle handle = &record->block;
    s->handles[handle] = std::move(record);
    ++s->counts.handles;
    s->log_call("alloc_handle", size, 1, false);
    return handle;
}

int32_t HOST_CALL cb_lock_handle(Handle handle) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("lock_handle", result)) {
        s->log_call("lock_handle", 0, result, true);
        return result;
    }
    HandleRecord* record = s->find_handle(handle);
    if (record == nullptr || !record->alive) {
        ++s->counts.handle_misuse;
        s->log_call("lock_handle", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    ++record->locks;
    ++s->counts.locked;
    s->log_call("lock_handle", record->locks, 0, false);
    return 0;
}

int32_t HOST_CALL cb_unlock_handle(Handle handle) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("unlock_handle", result)) {
        s->log_call("unlock_handle", 0, result, true);
        return result;
    }
    HandleRecord* record = s->find_handle(handle);
    if (record == nullptr || !record->alive || record->locks == 0) {
        ++s->counts.handle_misuse;
        s->log_call("unlock_handle", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    --record->locks;
    --s->counts.locked;
    s->log_call("unlock_handle", record->locks, 0, false);
    return 0;
}

int32_t HOST_CALL cb_free_handle(Handle handle) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("free_handle", result)) {
        s->log_call("free_handle", 0, result, true);
        return result;
    }
    HandleRecord* record = s->find_handle(handle);
    if (record == nullptr || !record->alive) {
        ++s->counts.handle_misuse;
        s->log_call("free_handle", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    if (record->locks != 0) {
        // Freeing a locked block is the module's fault; the block goes all the same.
        ++s->counts.handle_misuse;
        s->counts.locked -= record->locks;
        record->locks = 0;
    }
    // The storage stays, poisoned, so that a stale pointer reads garbage instead of crashing.
    std::memset(record->storage.get(), 0xDD, static_cast<size_t>(record->size) + 1);
    record->alive = false;
    --s->counts.handles;
    s->log_call("free_handle", 0, 0, false);
    return 0;
}

double HOST_CALL cb_power(double x, double y) {
    Host::State* s = state_of(g_current);
    if (s != nullptr) {
        int32_t result = 0;
        if (s->fault_fires("power", result)) {
            s->log_call("power", 0, result, true);
            return std::numeric_limits<double>::quiet_NaN();
        }
        s->log_call("power", 0, 0, false);
    }
    return std::pow(x, y);
}

int32_t HOST_CALL cb_format_text(char* buffer, const char* format, ...) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("format_text", result)) {
        s->log_call("format_text", 0, result, true);
        return result;
    }
    if (buffer == nullptr || format == nullptr) {
        ++s->counts.text_misuse;
        s->log_call("format_text", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    BoundedText out{buffer, destination_bound(*s, buffer)};
    va_list args;
    va_start(args, format);
    // Only "%d", "%ld" and "%%" are conversions; each argument is read as an int32.  Anything
    // else after a "%" is copied as it stands.
    size_t limit = strnlen(format, TEXT_LIMIT);
    for (size_t i = 0; i < limit; ++i) {
        char c = format[i];
        if (c != '%') {
            out.put(c);
            continue;
        }
        if (i + 1 < limit && format[i + 1] == '%') {
            out.put('%');
            ++i;
        } else if (i + 1 < limit && format[i + 1] == 'd') {
            out.put(std::to_string(va_arg(args, int32_t)).c_str());
            ++i;
        } else if (i + 2 < limit && format[i + 1] == 'l' && format[i + 2] == 'd') {
            out.put(std::to_string(va_arg(args, int32_t)).c_str());
            i += 2;
        } else {
            ++s->counts.text_misuse;
            out.put('%');
        }
    }
    va_end(args);
    out.finish();
    if (out.truncated) ++s->counts.text_truncated;
    s->log_call("format_text", static_cast<int32_t>(out.length), 0, false);
    return 0;
}

int32_t HOST_CALL cb_copy_text(char* destination, const char* source) {
    Host::State* s = state_of(g_current);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("copy_text", result)) {
        s->log_call("copy_text", 0, result, true);
        return result;
    }
    if (destination == nullptr || source == nullptr) {
        ++s->counts.text_misuse;
        s->log_call("copy_text", 0, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    BoundedText out{destination, destination_bound(*s, destination)};
    size_t limit = strnlen(source, TEXT_LIMIT);
    for (size_t i = 0; i < limit; ++i) out.put(source[i]);
    out.finish();
    if (out.truncated) ++s->counts.text_truncated;
    s->log_call("copy_text", static_cast<int32_t>(out.length), 0, false);
    return 0;
}

int32_t HOST_CALL cb_port_query(EffectRef ref, CGrafPtr port, int32_t selector, int32_t* out) {
    Host::State* s = state_for_ref(ref);
    if (s == nullptr) return RESULT_HOST_ERROR;
    int32_t result = 0;
    if (s->fault_fires("port_query", result)) {
        s->log_call("port_query", selector, result, true);
        return result;
    }
    if (out == nullptr || port == nullptr) {
        s->log_call("port_query", selector, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    if (selector == PORT_QUERY_DEVICE_CONTEXT) {
        *out = static_cast<int32_t>(hd_port_device_context(port));
    } else if (selector == PORT_QUERY_MOUSE && s->mouse != nullptr) {
        // A Point travels as one word with v in the low half.
        Point p = s->mouse->position();
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.v)) |
                                    static_cast<uint32_t>(static_cast<uint16_t>(p.h)) << 16);
    } else {
        s->log_call("port_query", selector, RESULT_HOST_ERROR, false);
        return RESULT_HOST_ERROR;
    }
    s->log_call("port_query", selector, 0, false);
    return 0;
}

}  // namespace

Host* current_host() {
    return g_current;
}
void set_current_host(Host* host) {
    g_current = host;
}

void install_callbacks(Host::State& state) {
    state.hooks.add_parameter = cb_add_parameter;
    state.hooks.report_progress = cb_report_progress;
    state.hooks.register_custom_ui = cb_register_custom_ui;
    state.hooks.load_string_table = cb_load_string_table;
    state.hooks.get_string = cb_get_string;
    state.hooks.dispose_string_table = cb_dispose_string_table;

    state.utils.sample_image8 = cb_sample_image8;
    state.utils.scale_image = cb_scale_image;
    state.utils.create_image = cb_create_image;
    state.utils.query_image = cb_query_image;
    state.utils.destroy_image = cb_destroy_image;
    state.utils.alloc_handle = cb_alloc_handle;
    state.utils.lock_handle = cb_lock_handle;
    state.utils.unlock_handle = cb_unlock_handle;
    state.utils.free_handle = cb_free_handle;
    state.utils.power = cb_power;
    state.utils.format_text = cb_format_text;
    state.utils.copy_text = cb_copy_text;
    state.utils.port_query = cb_port_query;
    state.utils.sample_image16 = cb_sample_image16;

    state.suites.acquire_suite = cb_acquire_suite;
    state.suites.release_suite = cb_release_suite;
}

// ---- String tables --------------------------------------------------------------------------

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Line breaks of a localised text, CR or CR LF, as the host shows them.
std::string normalise_breaks(const std::string& text) {
    return replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
}

bool parse_localised(const Resource& r, std::vector<std::string>& texts, std::string& error) {
    const std::vector<uint8_t>& d = r.data;
    if (d.size() < 4) {
        error = "too short for its count";
        return false;
    }
    uint32_t count = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                     static_cast<uint32_t>(d[2]) << 8 | d[3];
    if (count > d.size() - 4) {
        error = "declares " + std::to_string(count) + " texts, more than fit";
        return false;
    }
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const char* start = reinterpret_cast<const char*>(d.data() + at);
        size_t n = strnlen(start, d.size() - at);
        if (n == d.size() - at) {
            error = "text " + std::to_string(i) + " is not NUL-terminated";
            return false;
        }
        std::string_view raw(start, n);
        std::string decoded =
            code_page_for(r.language) == 932 ? cp932_to_utf8(raw) : cp1252_to_utf8(raw);
        texts.push_back(normalise_breaks(decoded));
        at += n + 1;
    }
    return true;
}

}  // namespace

std::unique_ptr<StringTable> build_string_table(Host::State& state,
                                                const StringTableDescriptor* descriptor,
                                                int32_t id) {
    auto table = std::make_unique<StringTable>();
    for (const Resource& r : state.module->resources) {
        if (r.type != RESOURCE_LSTR || r.id != id || r.language != state.config.language) {
            continue;
        }
        std::string error;
        if (parse_localised(r, table->texts, error)) {
            table->localised = true;
            return table;
        }
        state.fault("string table LSTR " + std::to_string(id) + " (language " +
                    std::to_string(r.language) + ") is malformed: " + error +
                    "; using the compiled-in texts");
        table->texts.clear();
        break;
    }
    if (descriptor == nullptr || descriptor->entries == nullptr || descriptor->count < 0 ||
        descriptor->count > 4096) {
        return nullptr;
    }
    for (int32_t i = 0; i < descriptor->count; ++i) {
        const char* text = descriptor->entries[i].text;
        if (text == nullptr) break;  // the terminating entry
        std::string entry(text, strnlen(text, TEXT_LIMIT));
        size_t equals = entry.find('=');
        std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
        value = replace_all(replace_all(value, "#{cr}", "\n"), "#{copy}", "\xC2\xA9");
        table->texts.push_back(std::move(value));
    }
    return table;
}

}  // namespace hostsim
