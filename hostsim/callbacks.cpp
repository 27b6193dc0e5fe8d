// The host's side of every HostInput hook and HostUtilities callback.  Each one opens the same
// way (call_opening.h) and checks what it is handed against the host's own books before
// touching it: a module fault is reported and refused, never followed.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

// The host that callbacks are served for, not owned here. While it is null there is nowhere to
// log, and open_call and open_ref_call end the call with RESULT_HOST_ERROR.
Host* g_current = nullptr;

// The longest text the host reads from module memory in one piece.
constexpr size_t TEXT_LIMIT = 4096;

// Reads through the reference unchecked, so it may be used only after open_ref_call has found the
// reference in the host's books.
InstanceId instance_of_ref(EffectRef ref) {
    return static_cast<RefRecord*>(ref)->instance;
}

// How many bytes the host may write at `destination`: the rest of one of its own message
// buffers, else a parameter's name field.
size_t destination_bound(Host::State& s, const char* destination) {
    // A pointer 10 bytes into a message gets HOST_MESSAGE_SIZE - 10. The pointer is only compared
    // with the buffers, not read. One that lies in none of them is taken to be a name field.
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
    // One byte is held back for the NUL: with a bound of 4, three characters are stored and the
    // fourth sets `truncated`. The length then stops growing, so everything after the cut is
    // dropped as well.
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
    // The text has no terminator until this is called. A bound of 0 leaves no byte to write, so
    // nothing is written.
    void finish() {
        if (bound > 0) out[length] = '\0';
    }
};

// A hook that belongs to one command, called during another: reported, and served all the
// same, since the host can serve it.
void check_command(CallbackCall& call, int32_t command, const char* command_name) {
    // A negative value means that no command is running, and then nothing is reported. The report
    // carries no tally, and the caller goes on to serve the hook.
    const int32_t running = call.s->running_command;
    if (running >= 0 && running != command) {
        call.s->misbehaving(Misbehaviour::wrong_time,
                            std::string(call.name) + ": called during command " +
                                std::to_string(running) + ", it belongs to " + command_name);
    }
}

// ---- HostInput hooks ------------------------------------------------------------------------

int32_t HOST_CALL cb_add_parameter(EffectRef ref, int32_t index, const ParamRecord* def) {
    CallbackCall call;
    // The definition may still be null here, as the null check comes after the opening so that an
    // armed fault can fire first; hence the guarded read of the kind for the log.
    if (!open_ref_call(call, "add_parameter", ref, def ? def->kind : 0)) return call.result;
    Host::State* s = call.s;
    check_command(call, CMD_DEFINE_PARAMS, "CMD_DEFINE_PARAMS");
    // The host appends (-1) or takes the next index; anything else is refused.
    int32_t next = static_cast<int32_t>(s->definitions.size()) + 1;
    if (def == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null definition",
                           &s->counts.param_misuse);
    }
    // With two definitions stored, index 3 or -1 is accepted and any other refused. The same
    // refusal covers a 65th definition.
    if ((index != -1 && index != next) || s->definitions.size() >= 64) {
        return refuse_call(call, Misbehaviour::bad_argument,
                           "index " + std::to_string(index) + " where " + std::to_string(next) +
                               " (or -1) comes next, of at most 64",
                           &s->counts.param_misuse);
    }
    ParamDefinition definition;
    // This copy still points at the module's own choices text, which is why the text is copied
    // separately below.
    definition.record = *def;
    if (def->kind == PARAM_KIND_POPUP && def->u.popup.choices != nullptr) {
        definition.choices.assign(def->u.popup.choices, strnlen(def->u.popup.choices, TEXT_LIMIT));
    }
    s->definitions.push_back(std::move(definition));
    // The host keeps its own copy of the choices: point every popup at it again.
    for (ParamDefinition& d : s->definitions) {
        // Every popup is done, not just the new one: growing the vector can move the strings, and
        // a short string keeps its characters inside itself, so earlier pointers may have gone
        // stale.
        if (d.record.kind == PARAM_KIND_POPUP) d.record.u.popup.choices = d.choices.c_str();
    }
    return finish_call(call, 0);
}

// Three sources can stop the render, asked in this order: the progress function, the cancel flag,
// then the row limit. The first non-zero result stands and the later ones are not looked at.
int32_t HOST_CALL cb_report_progress(EffectRef ref, int32_t row, int32_t rows) {
    CallbackCall call;
    if (!open_ref_call(call, "report_progress", ref, row)) return call.result;
    Host::State* s = call.s;
    check_command(call, CMD_RENDER, "CMD_RENDER");
    int32_t result = 0;
    if (s->progress) result = s->progress(row, rows);
    if (result == 0 && s->cancel_flag != nullptr && s->cancel_flag->load()) {
        result = RESULT_CANCELLED;
    }
    // A negative cancel_after_row turns this off. With 5, rows 0 to 4 go on and row 5 and later
    // are cancelled.
    if (result == 0 && s->cancel_after_row >= 0 && row >= s->cancel_after_row) {
        result = RESULT_CANCELLED;
    }
    // Any non-zero result marks the render as cancelled, also one from the progress function. An
    // injected fault returns at the opening and so leaves the mark alone.
    if (result != 0) s->cancelled = true;
    return finish_call(call, result);
}

int32_t HOST_CALL cb_register_custom_ui(EffectRef ref, const CustomUiRecord* record) {
    CallbackCall call;
    if (!open_ref_call(call, "register_custom_ui", ref, 0)) return call.result;
    check_command(call, CMD_DEFINE_PARAMS, "CMD_DEFINE_PARAMS");
    if (record == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null record",
                           &call.s->counts.param_misuse);
    }
    call.s->custom_ui.push_back(*record);
    // The log shows the event mask for a registration that succeeded; one refused or made to fail
    // is logged with 0.
    call.arg = record->event_mask;
    return finish_call(call, 0);
}

// `*table` goes both ways: on entry it holds the module's descriptor, which may be null, and on
// return the host's table. The descriptor therefore has to be read before the slot is overwritten.
int32_t HOST_CALL cb_load_string_table(void** table, int32_t id) {
    CallbackCall call;
    if (!open_call(call, "load_string_table", id)) {
        // A failed load hands back no table, so the module has nothing to dispose.
        if (call.s != nullptr && table != nullptr) *table = nullptr;
        return call.result;
    }
    Host::State* s = call.s;
    if (table == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null table address",
                           &s->counts.string_misuse);
    }
    auto loaded = build_string_table(*s, static_cast<const StringTableDescriptor*>(*table), id);
    // Null means that neither a usable resource nor a usable descriptor was found. The slot is
    // cleared so that the module is not left holding its descriptor as if it were a loaded table.
    if (loaded == nullptr) {
        *table = nullptr;
        return refuse_call(call, Misbehaviour::bad_argument, "no sound descriptor of texts",
                           &s->counts.string_misuse);
    }
    // The set is filled before the move, which leaves `loaded` null. `tables` owns the object; the
    // set is for looking up pointers the module hands back.
    s->table_set.insert(loaded.get());
    s->tables.push_back(std::move(loaded));
    *table = s->tables.back().get();
    ++s->counts.string_tables;
    return finish_call(call, 0);
}

// The live table behind `table`; else null, with the problem.
StringTable* live_table(Host::State& s, void* table, Misbehaviour& kind, std::string& problem) {
    // The pointer is looked up in the set before it is followed, so a stray value is refused
    // without being read. Disposed tables stay in the set, which is how they are told from unknown
    // ones below.
    if (table == nullptr || s.table_set.count(table) == 0) {
        kind = Misbehaviour::unknown_object;
        problem = "a string table the host never loaded";
        return nullptr;
    }
    auto* t = static_cast<StringTable*>(table);
    if (!t->alive) {
        kind = Misbehaviour::use_after_free;
        problem = "a disposed string table";
        return nullptr;
    }
    return t;
}

// An injected fault answers null, while a refusal, or a call with no current host, answers an
// empty text. The two trailing arguments are not used.
const char* HOST_CALL cb_get_string(void* table, int32_t index, int32_t, int32_t) {
    static const char EMPTY[] = "";
    CallbackCall call;
    if (!open_call(call, "get_string", index)) {
        if (call.s == nullptr) return EMPTY;
        // open_call has just logged the fault's result code, but the log holds 0 or 1 for a
        // returned pointer, so the newest entry is corrected. This must come before anything else
        // is logged.
        call.s->log.back().result = 0;  // an injected fault answers null
        return nullptr;
    }
    Host::State* s = call.s;
    Misbehaviour kind = Misbehaviour::bad_argument;
    std::string problem;
    StringTable* t = live_table(*s, table, kind, problem);
    // The index is tested for being negative before it is cast to an unsigned type, where -1 would
    // turn into a huge number.
    if (t != nullptr && (index < 0 || static_cast<size_t>(index) >= t->texts.size())) {
        kind = Misbehaviour::bad_argument;
        problem = "index " + std::to_string(index) + " of " + std::to_string(t->texts.size());
        t = nullptr;
    }
    if (t == nullptr) {
        // Refused with an empty text rather than a null the module might follow.
        refuse_call(call, kind, problem, &s->counts.string_misuse);
        // refuse_call logged an error code; as this callback returns a pointer, the entry is set
        // to 0.
        s->log.back().result = 0;
        return EMPTY;
    }
    finish_call(call, 1);
    return t->texts[static_cast<size_t>(index)].c_str();
}

int32_t HOST_CALL cb_dispose_string_table(void** table) {
    CallbackCall call;
    // With after_work an injected fault does not end the call here: the table is still disposed of
    // and finish_call puts the fault's code in the answer.
    if (!open_call(call, "dispose_string_table", 0, FaultAnswer::after_work)) return call.result;
    Host::State* s = call.s;
    Misbehaviour kind = Misbehaviour::bad_argument;
    // This text stands when the address itself is null; live_table replaces it when the address is
    // good but the table is not.
    std::string problem = "null table address";
    StringTable* t = table != nullptr ? live_table(*s, *table, kind, problem) : nullptr;
    if (t == nullptr) return refuse_call(call, kind, problem, &s->counts.string_misuse);
    // The texts stay in memory so that a stale pointer into them reads what it read before.
    t->alive = false;
    --s->counts.string_tables;
    *table = nullptr;
    return finish_call(call, 0);
}

std::string suite_text(const char* name, int32_t version) {
    // The name comes from module memory, so at most TEXT_LIMIT bytes of it are read.
    return "\"" + std::string(name, strnlen(name, TEXT_LIMIT)) + "\" version " +
           std::to_string(version);
}

int32_t HOST_CALL cb_acquire_suite(const char* name, int32_t version, const void** suite) {
    CallbackCall call;
    if (!open_call(call, "acquire_suite", version)) {
        // A failed acquisition leaves null in the module's slot, so it cannot take an old value
        // for a suite. With no current host the slot is not touched.
        if (call.s != nullptr && suite != nullptr) *suite = nullptr;
        return call.result;
    }
    Host::State* s = call.s;
    if (name == nullptr || suite == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null name or suite address");
    }
    *suite = nullptr;
    // A host without a suite provider fails each request. That is an ordinary answer, logged but
    // not reported as misbehaviour.
    int32_t result = s->suite_provider != nullptr ? s->suite_provider->acquire(name, version, suite)
                                                  : RESULT_HOST_ERROR;
    if (result == 0) {
        // A hold is entered only on success, under name and version together, so the matching
        // release has to give both the same.
        s->suites_held.insert({std::string(name, strnlen(name, TEXT_LIMIT)), version});
        ++s->counts.suites;
    }
    return finish_call(call, result);
}

int32_t HOST_CALL cb_release_suite(const char* name, int32_t version) {
    CallbackCall call;
    if (!open_call(call, "release_suite", version, FaultAnswer::after_work)) return call.result;
    Host::State* s = call.s;
    if (name == nullptr) return refuse_call(call, Misbehaviour::bad_argument, "null name");
    auto held = s->suites_held.find({std::string(name, strnlen(name, TEXT_LIMIT)), version});
    if (held == s->suites_held.end()) {
        return refuse_call(call, Misbehaviour::unknown_object,
                           "of " + suite_text(name, version) + " that was not acquired");
    }
    // Erasing through the iterator gives up one hold. The books are settled before the provider is
    // asked, so a release the provider fails is still counted as made.
    s->suites_held.erase(held);
    --s->counts.suites;
    int32_t result = s->suite_provider != nullptr ? s->suite_provider->release(name, version) : 0;
    return finish_call(call, result);
}

// ---- HostUtilities --------------------------------------------------------------------------

// The live host image behind a world the module hands in; else the call is refused.
ImageRecord* live_image(CallbackCall& call, const ImageWorld* world, const char* what) {
    // Null means that the call is already refused and logged with its answer in call.result. The
    // caller must return that as it is; finish_call would log the call a second time.
    Host::State& s = *call.s;
    if (world == nullptr) {
        refuse_call(call, Misbehaviour::bad_argument, std::string("null ") + what,
                    &s.counts.image_misuse);
        return nullptr;
    }
    // Found or not, the world is judged by the host's records before its pixels are used.
    ImageRecord* record = s.find_image(world);
    if (record == nullptr) {
        refuse_call(call, Misbehaviour::unknown_object,
                    std::string(what) + ": not an image the host made, or its fields were changed",
                    &s.counts.image_misuse);
        return nullptr;
    }
    if (!record->alive) {
        refuse_call(call, Misbehaviour::use_after_free, std::string(what) + ": a destroyed image",
                    &s.counts.image_misuse);
        return nullptr;
    }
    return record;
}

int32_t HOST_CALL cb_sample_image8(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                   uint8_t* pixel) {
    CallbackCall call;
    if (!open_ref_call(call, "sample_image8", ref, 0)) return call.result;
    if (params == nullptr || pixel == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null parameters or pixel",
                           &call.s->counts.image_misuse);
    }
    // The source is checked before it is sampled, as the sampler gets the module's own world and
    // follows the pointers in it.
    if (live_image(call, params->source, "source") == nullptr) return call.result;
    sample_pixel8(*params->source, x, y, pixel);
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_sample_image16(EffectRef ref, int32_t x, int32_t y, const SampleParams* params,
                                    Pixel16* pixel) {
    CallbackCall call;
    if (!open_ref_call(call, "sample_image16", ref, 0)) return call.result;
    if (params == nullptr || pixel == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null parameters or pixel",
                           &call.s->counts.image_misuse);
    }
    if (live_image(call, params->source, "source") == nullptr) return call.result;
    sample_pixel16(*params->source, x, y, pixel);
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_scale_image(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                                 const void*, const void*) {
    CallbackCall call;
    if (!open_ref_call(call, "scale_image", ref, 0)) return call.result;
    // The second check is skipped when the first has refused, so a call with two bad images is
    // logged once, for the source.
    if (live_image(call, source, "source") == nullptr ||
        live_image(call, destination, "destination") == nullptr) {
        return call.result;
    }
    // Both worlds have been matched to live records by now; their sizes may differ.
    area_scale(*source, *destination);
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_create_image(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                                  ImageWorld* image) {
    CallbackCall call;
    if (!open_ref_call(call, "create_image", ref, width)) return call.result;
    Host::State* s = call.s;
    if (image == nullptr || width <= 0 || height <= 0) {
        return refuse_call(
            call, Misbehaviour::bad_argument,
            "null image or size " + std::to_string(width) + "x" + std::to_string(height),
            &s->counts.image_misuse);
    }
    // Beyond the host's limit the request fails as it would for want of memory.
    const int64_t row = int64_t{width} * 4 + std::max(0, s->config.row_padding);
    // Dividing the limit avoids a product that could overflow. With width 100 and padding 16 a row
    // is 416 bytes, so a limit of 4160 allows a height of 10 and refuses 11. The row is tested
    // first, so one over the limit by itself ends the check.
    if (row > s->config.allocation_limit || height > s->config.allocation_limit / row) {
        // Being out of memory is no fault of the module, so this goes through finish_call and not
        // refuse_call.
        return finish_call(call, RESULT_OUT_OF_MEMORY);
    }
    // Every image this callback makes is 8-bit and starts cleared; the flags ask for no more.
    (void)flags;
    // The image is booked to the instance behind the reference, which open_ref_call has already
    // found to be genuine.
    ImageRecord* record = s->new_image(width, height, false, true, instance_of_ref(ref));
    *image = ImageWorld{};
    image->flags = 0;
    image->pixels = record->pixels;
    image->row_bytes = record->row_bytes;
    image->width = width;
    image->height = height;
    image->host_data = record;
    ++s->counts.images;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_query_image(EffectRef ref, ImageWorld* image, int32_t* word1, int32_t* word2) {
    CallbackCall call;
    if (!open_ref_call(call, "query_image", ref, 0)) return call.result;
    ImageRecord* record = live_image(call, image, "image");
    if (record == nullptr) return call.result;
    // The first word is the width and the second the height, both from the host's record. Either
    // address may be null when the caller wants just the other.
    if (word1 != nullptr) *word1 = record->width;
    if (word2 != nullptr) *word2 = record->height;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_destroy_image(EffectRef ref, ImageWorld* image) {
    CallbackCall call;
    if (!open_ref_call(call, "destroy_image", ref, 0, FaultAnswer::after_work)) {
        return call.result;
    }
    ImageRecord* record = live_image(call, image, "image");
    if (record == nullptr) return call.result;
    // Images the host made for itself pass live_image too, so ownership needs a check of its own
    // before anything is freed.
    if (!record->module_owned) {
        return refuse_call(call, Misbehaviour::bad_argument, "the host's own layer or output image",
                           &call.s->counts.image_misuse);
    }
    call.s->free_image(record);
    --call.s->counts.images;
    return finish_call(call, 0);
}

// The live handle record; else the call is refused.
HandleRecord* live_handle(CallbackCall& call, Handle handle) {
    Host::State& s = *call.s;
    // The handle is looked up, not followed, so a stray pointer is refused without being read.
    // Freed handles keep their record, so a use after free can be told from a handle that was
    // never issued.
    HandleRecord* record = s.find_handle(handle);
    if (record == nullptr) {
        refuse_call(call,
                    handle == nullptr ? Misbehaviour::bad_argument : Misbehaviour::unknown_object,
                    handle == nullptr ? "null handle" : "a handle the host never issued",
                    &s.counts.handle_misuse);
        return nullptr;
    }
    if (!record->alive) {
        refuse_call(call, Misbehaviour::use_after_free, "a freed handle", &s.counts.handle_misuse);
        return nullptr;
    }
    return record;
}

Handle HOST_CALL cb_alloc_handle(int32_t size) {
    CallbackCall call;
    if (!open_call(call, "alloc_handle", size)) {
        // The opening logged the fault's code; a handle is a pointer, so the entry is set to 0 to
        // match the null returned.
        if (call.s != nullptr) call.s->log.back().result = 0;
        return nullptr;
    }
    Host::State* s = call.s;
    if (size < 0) {
        refuse_call(call, Misbehaviour::bad_argument, "negative size " + std::to_string(size),
                    &s->counts.handle_misuse);
        s->log.back().result = 0;
        return nullptr;
    }
    // Beyond the host's limit the request fails as it would for want of memory.
    if (size > s->config.allocation_limit) {
        // Logged with 0 for the null answer, but not reported: asking for too much is not
        // misbehaviour.
        finish_call(call, 0);
        return nullptr;
    }
    auto record = std::make_unique<HandleRecord>();
    // One byte more than asked, so a request for 0 bytes still gets storage. The extra byte is
    // filled like the rest.
    record->storage = std::make_unique<char[]>(static_cast<size_t>(size) + 1);
    // Fresh host memory is not zero: a module that relies on it being so is caught.
    std::memset(record->storage.get(), 0xA5, static_cast<size_t>(size) + 1);
    record->block = record->storage.get();
    record->size = size;
    // Taken from the running instance because this callback gets no effect reference to read one
    // from.
    record->owner = s->running_instance;
    // The handle is the address of the record's block field, so following it once gives the data.
    // The record has its own heap allocation, so the address stays good when the map grows or the
    // pointer is moved into it.
    Handle handle = &record->block;
    s->handles[handle] = std::move(record);
    ++s->counts.handles;
    finish_call(call, 1);
    return handle;
}

// A lock is a count the module keeps balanced; a lock made to fail still counts, so the unlock
// the module makes in any case balances it.
int32_t HOST_CALL cb_lock_handle(Handle handle) {
    CallbackCall call;
    if (!open_call(call, "lock_handle", 0, FaultAnswer::after_work)) return call.result;
    HandleRecord* record = live_handle(call, handle);
    if (record == nullptr) return call.result;
    // The handle's own count and the host's total go up together; unlocking and freeing must keep
    // the two in step.
    ++record->locks;
    ++call.s->counts.locked;
    // The log shows the lock count after this call, so nested locks read 1, 2 and so on.
    call.arg = record->locks;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_unlock_handle(Handle handle) {
    CallbackCall call;
    if (!open_call(call, "unlock_handle", 0, FaultAnswer::after_work)) return call.result;
    HandleRecord* record = live_handle(call, handle);
    if (record == nullptr) return call.result;
    // Tested before the decrement, so neither count can drop below zero here.
    if (record->locks == 0) {
        return refuse_call(call, Misbehaviour::unbalanced_lock, "a handle that is not locked",
                           &call.s->counts.handle_misuse);
    }
    --record->locks;
    --call.s->counts.locked;
    call.arg = record->locks;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_free_handle(Handle handle) {
    CallbackCall call;
    if (!open_call(call, "free_handle", 0, FaultAnswer::after_work)) return call.result;
    Host::State* s = call.s;
    HandleRecord* record = live_handle(call, handle);
    if (record == nullptr) return call.result;
    if (record->locks != 0) {
        // Freeing a locked block is the module's fault; the block goes all the same.
        s->misbehaving(Misbehaviour::unbalanced_lock,
                       "free_handle: a handle locked " + std::to_string(record->locks) + " time(s)",
                       &s->counts.handle_misuse);
        // All the outstanding locks leave the total at once: a handle locked twice takes 2 off it.
        s->counts.locked -= record->locks;
        record->locks = 0;
    }
    // The storage stays, poisoned, so that a stale pointer reads garbage instead of crashing.
    std::memset(record->storage.get(), 0xDD, static_cast<size_t>(record->size) + 1);
    // The record stays in the map marked dead, so a later call with this handle is reported as a
    // use after free.
    record->alive = false;
    --s->counts.handles;
    return finish_call(call, 0);
}

// A fault's result code has no meaning for a double, so an injected fault gives NaN. With no
// current host the power is still worked out, just not logged.
double HOST_CALL cb_power(double x, double y) {
    CallbackCall call;
    if (!open_call(call, "power", 0)) {
        if (call.s == nullptr) return std::pow(x, y);
        return std::numeric_limits<double>::quiet_NaN();
    }
    finish_call(call, 0);
    return std::pow(x, y);
}

// The caller owns `args` and has to end it, also when this throws. The call must be open already;
// this function finishes or refuses it.
int32_t format_into(CallbackCall& call, char* buffer, const char* format, va_list args) {
    Host::State* s = call.s;
    if (buffer == nullptr || format == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null buffer or format",
                           &s->counts.text_misuse);
    }
    BoundedText out{buffer, destination_bound(*s, buffer)};
    // Only "%d", "%ld" and "%%" are conversions; each argument is read as an int32.  Anything
    // else after a "%" is copied as it stands.
    size_t limit = strnlen(format, TEXT_LIMIT);
    // `limit` keeps each look ahead inside the text that was measured, so a "%" at the very end is
    // not read past. The format "%d%%" with 7 gives "7%".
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
            // Reading an int32 fits "%ld" because a long is 32 bits on Windows.
            out.put(std::to_string(va_arg(args, int32_t)).c_str());
            i += 2;
        } else {
            // Just the "%" is put out here and no argument is taken; the characters after it are
            // copied by the next rounds, so "%s" comes out as "%s". Each such place is reported
            // separately, and the text is still finished.
            s->misbehaving(Misbehaviour::bad_argument,
                           "format_text: a conversion other than %d, %ld or %%",
                           &s->counts.text_misuse);
            out.put('%');
        }
    }
    out.finish();
    if (out.truncated) ++s->counts.text_truncated;
    // The log shows the length as stored, after any cut and without the NUL.
    call.arg = static_cast<int32_t>(out.length);
    return finish_call(call, 0);
}

// Variadic, so its own trampoline.
int32_t HOST_CALL cb_format_text(char* buffer, const char* format, ...) noexcept {
    try {
        CallbackCall call;
        if (!open_call(call, "format_text", 0)) return call.result;
        va_list args;
        va_start(args, format);
        int32_t result = 0;
        // The inner try is there so that va_end runs before an exception reaches the handlers
        // below, which turn it into a result code.
        try {
            result = format_into(call, buffer, format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
        return result;
    } catch (const std::bad_alloc&) {
        return RESULT_OUT_OF_MEMORY;
    } catch (...) {
        return RESULT_HOST_ERROR;
    }
}

int32_t HOST_CALL cb_copy_text(char* destination, const char* source) {
    CallbackCall call;
    if (!open_call(call, "copy_text", 0)) return call.result;
    if (destination == nullptr || source == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null destination or source",
                           &call.s->counts.text_misuse);
    }
    // The bound comes from where the destination points, as the module passes no size.
    BoundedText out{destination, destination_bound(*call.s, destination)};
    // A source with no NUL is read for TEXT_LIMIT bytes at most.
    size_t limit = strnlen(source, TEXT_LIMIT);
    for (size_t i = 0; i < limit; ++i) out.put(source[i]);
    out.finish();
    if (out.truncated) ++call.s->counts.text_truncated;
    call.arg = static_cast<int32_t>(out.length);
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_port_query(EffectRef ref, CGrafPtr port, int32_t selector, int32_t* out) {
    CallbackCall call;
    if (!open_ref_call(call, "port_query", ref, selector)) return call.result;
    Host::State* s = call.s;
    // A null argument is answered with an error and logged, but not reported as misbehaviour,
    // unlike in the other callbacks.
    if (out == nullptr || port == nullptr) return finish_call(call, RESULT_HOST_ERROR);
    // The mouse answer packs v = 5, h = 2 as 0x00020005. Each half goes through uint16_t first, so
    // a negative v does not spread its sign into h: v = -1, h = 2 gives 0x0002FFFF.
    if (selector == PORT_QUERY_DEVICE_CONTEXT) {
        *out = static_cast<int32_t>(hd_port_device_context(port));
    } else if (selector == PORT_QUERY_MOUSE && s->mouse != nullptr) {
        // A Point travels as one word with v in the low half.
        Point p = s->mouse->position();
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.v)) |
                                    static_cast<uint32_t>(static_cast<uint16_t>(p.h)) << 16);
    } else {
        // Reached by an unknown selector and by a mouse query when no mouse is attached; `out` is
        // left as it was.
        return finish_call(call, RESULT_HOST_ERROR);
    }
    return finish_call(call, 0);
}

}  // namespace

Host* current_host() {
    return g_current;
}
// Takes no ownership: the host has to outlive its time as the current one, and null ends it.
void set_current_host(Host* host) {
    g_current = host;
}

// True means that the caller must end the call itself, once, through finish_call or refuse_call.
// False means that it must return at once; whatever needed logging has been logged.
bool open_call(CallbackCall& call, const char* name, int32_t arg, FaultAnswer answer) {
    call.name = name;
    call.arg = arg;
    call.s = g_current != nullptr ? g_current->state.get() : nullptr;
    if (call.s == nullptr) {
        call.result = RESULT_HOST_ERROR;
        return false;
    }
    int32_t result = 0;
    // Asking also counts the call, so one that is refused later for bad arguments still brings an
    // armed fault nearer.
    if (!call.s->fault_fires(name, result)) return true;
    if (answer == FaultAnswer::after_work) {
        // The fault is only noted here; finish_call and refuse_call put its code in the answer
        // after the work is done or refused.
        call.injected = true;
        call.injected_result = result;
        return true;
    }
    call.result = result;
    // Logged here because the callback returns without reaching finish_call.
    call.s->log_call(name, arg, result, true);
    return false;
}

bool open_ref_call(CallbackCall& call, const char* name, EffectRef ref, int32_t arg,
                   FaultAnswer answer) {
    // These fields are set before open_call sets them again, because refuse_call below needs the
    // name and the state.
    call.name = name;
    call.arg = arg;
    call.s = g_current != nullptr ? g_current->state.get() : nullptr;
    if (call.s == nullptr) {
        call.result = RESULT_HOST_ERROR;
        return false;
    }
    // A call refused here never reaches fault_fires, so it does not count towards an armed fault's
    // nth call.
    if (call.s->refs.count(ref) == 0) {
        call.result =
            refuse_call(call, Misbehaviour::unknown_object,
                        "an effect reference the host never issued", &call.s->counts.ref_misuse);
        return false;
    }
    return open_call(call, name, arg, answer);
}

// For a call that opened and was not refused, once each; a second use would log the call twice.
int32_t finish_call(CallbackCall& call, int32_t result) {
    if (call.injected) result = call.injected_result;
    call.s->log_call(call.name, call.arg, result, call.injected);
    return result;
}

// In strict mode the report ends the process, so neither the log line nor the answer follows.
// Otherwise the answer is also kept in call.result for helpers that return a pointer.
int32_t refuse_call(CallbackCall& call, Misbehaviour kind, const std::string& problem,
                    int32_t* tally) {
    call.s->misbehaving(kind, std::string(call.name) + ": " + problem, tally);
    // An armed fault reaches the module whatever it passed.
    call.result = call.injected ? call.injected_result : RESULT_HOST_ERROR;
    call.s->log_call(call.name, call.arg, call.result, call.injected);
    return call.result;
}

void install_callbacks(Host::State& state) {
    state.hooks.add_parameter = guarded<cb_add_parameter>;
    state.hooks.report_progress = guarded<cb_report_progress>;
    state.hooks.register_custom_ui = guarded<cb_register_custom_ui>;
    state.hooks.load_string_table = guarded<cb_load_string_table>;
    state.hooks.get_string = guarded<cb_get_string>;
    state.hooks.dispose_string_table = guarded<cb_dispose_string_table>;

    state.utils.sample_image8 = guarded<cb_sample_image8>;
    state.utils.scale_image = guarded<cb_scale_image>;
    state.utils.create_image = guarded<cb_create_image>;
    state.utils.query_image = guarded<cb_query_image>;
    state.utils.destroy_image = guarded<cb_destroy_image>;
    state.utils.alloc_handle = guarded<cb_alloc_handle>;
    state.utils.lock_handle = guarded<cb_lock_handle>;
    state.utils.unlock_handle = guarded<cb_unlock_handle>;
    state.utils.free_handle = guarded<cb_free_handle>;
    state.utils.power = guarded<cb_power>;
    // The one entry without guarded<>: that wrapper takes a fixed argument list, and this function
    // catches its own exceptions.
    state.utils.format_text = cb_format_text;
    state.utils.copy_text = guarded<cb_copy_text>;
    state.utils.port_query = guarded<cb_port_query>;
    state.utils.sample_image16 = guarded<cb_sample_image16>;

    state.suites.acquire_suite = guarded<cb_acquire_suite>;
    state.suites.release_suite = guarded<cb_release_suite>;
}

// ---- String tables --------------------------------------------------------------------------

namespace {

// The search goes on behind each replacement, so `to` may contain `from` without looping. `from`
// must not be empty, as an empty text is found at every position.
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
    // CR LF has to go first: replacing the lone CR first would turn one break into two.
    return replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
}

// The data is a big-endian 32-bit count followed by that many NUL-terminated texts. On failure
// `texts` may already hold some of them, and the caller has to clear it.
bool parse_localised(const Resource& r, std::vector<std::string>& texts, std::string& error) {
    const std::vector<uint8_t>& d = r.data;
    if (d.size() < 4) {
        error = "too short for its count";
        return false;
    }
    uint32_t count = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                     static_cast<uint32_t>(d[2]) << 8 | d[3];
    // Each text takes at least its NUL byte, so a count above the bytes left cannot be true. With
    // 10 bytes of data, at most 6 texts can follow the count.
    if (count > d.size() - 4) {
        error = "declares " + std::to_string(count) + " texts, more than fit";
        return false;
    }
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const char* start = reinterpret_cast<const char*>(d.data() + at);
        size_t n = strnlen(start, d.size() - at);
        // strnlen gives back its limit when it finds no NUL. This also catches a text that would
        // start at the very end, where both sides are 0.
        if (n == d.size() - at) {
            error = "text " + std::to_string(i) + " is not NUL-terminated";
            return false;
        }
        std::string_view raw(start, n);
        // The language picks the code page: 932 is decoded as Japanese, and all others as 1252.
        // The breaks are changed after decoding.
        std::string decoded =
            code_page_for(r.language) == 932 ? cp932_to_utf8(raw) : cp1252_to_utf8(raw);
        texts.push_back(normalise_breaks(decoded));
        // Steps over the text and its NUL: "ab" at 4 puts the next text at 7.
        at += n + 1;
    }
    return true;
}

}  // namespace

// A localised resource of the configured language comes first, then the module's compiled-in
// texts. Null means that neither could be used, and the caller then refuses the load.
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
        // A malformed resource is reported without a tally, and the load can still succeed with
        // the compiled-in texts.
        state.misbehaving(Misbehaviour::bad_argument,
                          "string table LSTR " + std::to_string(id) + " (language " +
                              std::to_string(r.language) + ") is malformed: " + error +
                              "; using the compiled-in texts");
        // Texts read before the error are dropped; left in, they would shift the index of each
        // compiled-in text added below.
        table->texts.clear();
        break;
    }
    // The count comes from the module, so it is held to the range 0 to 4096 before the entries are
    // read. A count of 0 gives an empty table, not a failure.
    if (descriptor == nullptr || descriptor->entries == nullptr || descriptor->count < 0 ||
        descriptor->count > 4096) {
        return nullptr;
    }
    for (int32_t i = 0; i < descriptor->count; ++i) {
        const char* text = descriptor->entries[i].text;
        if (text == nullptr) break;  // the terminating entry
        std::string entry(text, strnlen(text, TEXT_LIMIT));
        // What stands before the first "=" is dropped: "k=a=b" gives "a=b", and an entry without
        // "=" is kept whole. Texts are later fetched by position, not by that key.
        size_t equals = entry.find('=');
        std::string value = equals == std::string::npos ? entry : entry.substr(equals + 1);
        value = replace_all(replace_all(value, "#{cr}", "\n"), "#{copy}", "\xC2\xA9");
        table->texts.push_back(std::move(value));
    }
    return table;
}

}  // namespace hostsim
