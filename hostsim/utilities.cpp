// The host's side of the HostUtilities callbacks: images, handles, sampling and scaling, texts,
// power and port queries.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

// Reads the record straight through the pointer with no check of its own, so it belongs after
// open_ref_call has accepted the ref, as in cb_create_image.
InstanceId instance_of_ref(EffectRef ref) {
    return static_cast<RefRecord*>(ref)->instance;
}

// How many bytes the host may write at `destination`: the rest of one of its own message
// buffers, else a parameter's name field.
size_t destination_bound(Host::State& s, const char* destination) {
    // The module may pass a pointer into the middle of a message, for instance to append to it.
    // The bound is then what is left: a destination 10 bytes past the start gets HOST_MESSAGE_SIZE
    // - 10.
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
    // The buffer belongs to the caller. `bound` counts the terminating NUL, while `length` does
    // not.
    char* out;
    size_t bound;
    size_t length = 0;
    bool truncated = false;
    void put(char c) {
        // The last byte is held back for the NUL: with a bound of 4, three characters are stored
        // and the fourth only sets `truncated`. Later characters are dropped as well, so the text
        // is cut at one place.
        if (length + 1 < bound) {
            out[length++] = c;
        } else {
            truncated = true;
        }
    }
    void put(const char* text) {
        while (*text) put(*text++);
    }
    // Call it once after the last put, since put writes no NUL itself. With a bound of 0 there is
    // no room even for the NUL and nothing is written.
    void finish() {
        if (bound > 0) out[length] = '\0';
    }
};

// ---- HostUtilities --------------------------------------------------------------------------

// The live host image behind a world the module hands in; else the call is refused.
ImageRecord* live_image(CallbackCall& call, const ImageWorld* world, const char* what) {
    Host::State& s = *call.s;
    // The three tests go from null to unknown to destroyed, so each mistake gets its own kind of
    // misbehaviour. When the result is null the call has already been refused, and the caller has
    // only to return call.result.
    if (world == nullptr) {
        refuse_call(call, Misbehaviour::bad_argument, std::string("null ") + what,
                    &s.counts.image_misuse);
        return nullptr;
    }
    ImageRecord* record = s.find_image(world);
    if (record == nullptr) {
        refuse_call(call, Misbehaviour::unknown_object,
                    std::string(what) + ": not an image the host made, or its fields were changed",
                    &s.counts.image_misuse);
        return nullptr;
    }
    // A destroyed image that is still on record is told apart here from a pointer the host does
    // not know.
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
    // `params` is read for its source just below, so it must be tested before live_image is
    // called.
    if (params == nullptr || pixel == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null parameters or pixel",
                           &call.s->counts.image_misuse);
    }
    if (live_image(call, params->source, "source") == nullptr) return call.result;
    // A preset answer takes the place of sampling, but only after the same argument and image
    // checks, so a bad call is still refused. The coordinates have no influence on it.
    if (call.s->sample_answer_set)
        std::memcpy(pixel, call.s->sample_answer, sizeof call.s->sample_answer);
    else
        sample_pixel8(*params->source, x, y, pixel);
    return finish_call(call, 0);
}

// Runs the same checks in the same order as the 8-bit version, but has no preset answer: the pixel
// comes from the source image each time.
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
    // The source is tested first and the `||` stops at the first failure, so a call with two bad
    // images is refused once, for the source. The last two pointer arguments are not looked at.
    if (live_image(call, source, "source") == nullptr ||
        live_image(call, destination, "destination") == nullptr) {
        return call.result;
    }
    area_scale(*source, *destination);
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_create_image(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                                  ImageWorld* image) {
    CallbackCall call;
    if (!open_ref_call(call, "create_image", ref, width)) return call.result;
    Host::State* s = call.s;
    // The size must be positive on both sides. This also makes `row` below at least 4, so dividing
    // by it is possible.
    if (image == nullptr || width <= 0 || height <= 0) {
        return refuse_call(
            call, Misbehaviour::bad_argument,
            "null image or size " + std::to_string(width) + "x" + std::to_string(height),
            &s->counts.image_misuse);
    }
    // Beyond the host's limit the request fails as it would for want of memory.
    const int64_t row = int64_t{width} * 4 + std::max(0, s->config.row_padding);
    // Dividing the limit by the row avoids multiplying height by row. With a limit of 1000 and
    // rows of 400 bytes, 1000 / 400 is 2, so a height of 2 passes and 3 fails. This is an answer
    // the module must cope with, not misuse, so nothing is counted against it.
    if (row > s->config.allocation_limit || height > s->config.allocation_limit / row) {
        return finish_call(call, RESULT_OUT_OF_MEMORY);
    }
    // Every image this callback makes is 8-bit and starts cleared; the flags ask for no more.
    (void)flags;
    // The instance behind the ref is recorded with the image.
    ImageRecord* record = s->new_image(width, height, false, true, instance_of_ref(ref));
    *image = ImageWorld{};
    // The module's struct was reset just before, so fields not set here hold their defaults and
    // nothing left over from the module. The pixels are the record's own, not a copy: they are
    // valid only as long as the record keeps them.
    image->flags = 0;
    image->pixels = record->pixels;
    image->row_bytes = record->row_bytes;
    image->width = width;
    image->height = height;
    image->host_data = record;
    // Counts images the module has yet to give back; cb_destroy_image takes it down again.
    ++s->counts.images;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_query_image(EffectRef ref, ImageWorld* image, int32_t* word1, int32_t* word2) {
    CallbackCall call;
    if (!open_ref_call(call, "query_image", ref, 0)) return call.result;
    ImageRecord* record = live_image(call, image, "image");
    if (record == nullptr) return call.result;
    // The size comes from the host's record, not from the struct the module passed. Either output
    // pointer may be null, and that half is then left out.
    if (word1 != nullptr) *word1 = record->width;
    if (word2 != nullptr) *word2 = record->height;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_destroy_image(EffectRef ref, ImageWorld* image) {
    CallbackCall call;
    // With after_work a failure that the host injects is reported only once the image is really
    // gone, so the counts match a module that does not try again.
    if (!open_ref_call(call, "destroy_image", ref, 0, FaultAnswer::after_work)) {
        return call.result;
    }
    ImageRecord* record = live_image(call, image, "image");
    if (record == nullptr) return call.result;
    // Layer and output images pass live_image too, so ownership has to be tested separately before
    // anything is freed.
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
    HandleRecord* record = s.find_handle(handle);
    // Null and unknown handles both end up here without a record; the handle itself decides which
    // of the two is reported.
    if (record == nullptr) {
        refuse_call(call,
                    handle == nullptr ? Misbehaviour::bad_argument : Misbehaviour::unknown_object,
                    handle == nullptr ? "null handle" : "a handle the host never issued",
                    &s.counts.handle_misuse);
        return nullptr;
    }
    // cb_free_handle leaves the record in the table with `alive` false. That is how a second free
    // or a late lock is recognised as use after free rather than as an unknown handle.
    if (!record->alive) {
        refuse_call(call, Misbehaviour::use_after_free, "a freed handle", &s.counts.handle_misuse);
        return nullptr;
    }
    return record;
}

// The answer is a handle and not a result code, so failure is a null return. In the log, 1 stands
// for a handle given and 0 for none.
Handle HOST_CALL cb_alloc_handle(int32_t size) {
    CallbackCall call;
    if (!open_call(call, "alloc_handle", size)) {
        // The opening can fail without any host state, and then there is no log to correct.
        if (call.s != nullptr) call.s->log.back().result = 0;
        return nullptr;
    }
    Host::State* s = call.s;
    // Only negative sizes are refused. A size of 0 gives a real handle, because the storage has
    // one byte more than asked for.
    if (size < 0) {
        refuse_call(call, Misbehaviour::bad_argument, "negative size " + std::to_string(size),
                    &s->counts.handle_misuse);
        // The log should show what the module received, a null handle, and not the code of the
        // refusal.
        s->log.back().result = 0;
        return nullptr;
    }
    // Beyond the host's limit the request fails as it would for want of memory.
    if (size > s->config.allocation_limit) {
        // Too large a request is logged as 0 but not counted as misuse.
        finish_call(call, 0);
        return nullptr;
    }
    auto record = std::make_unique<HandleRecord>();
    record->storage = std::make_unique<char[]>(static_cast<size_t>(size) + 1);
    // Fresh host memory is not zero: a module that relies on it being so is caught.
    std::memset(record->storage.get(), 0xA5, static_cast<size_t>(size) + 1);
    // A handle is a pointer to a pointer: `block` holds the address of the storage, and the module
    // gets the address of `block`.
    record->block = record->storage.get();
    record->size = size;
    // No ref is passed to this callback, so the owner is whichever instance is running now.
    record->owner = s->running_instance;
    // Taken before the record moves into the table. The move passes on the unique_ptr only; the
    // record stays where it is on the heap, so this address remains good.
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
    // The handle keeps its own count and the host keeps a total over all handles. Lock, unlock and
    // free must change both together.
    ++record->locks;
    ++call.s->counts.locked;
    // The log shows the count after the lock, so the first lock of a handle is logged as 1.
    call.arg = record->locks;
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_unlock_handle(Handle handle) {
    CallbackCall call;
    if (!open_call(call, "unlock_handle", 0, FaultAnswer::after_work)) return call.result;
    HandleRecord* record = live_handle(call, handle);
    if (record == nullptr) return call.result;
    // Tested before the decrement, so neither the handle's count nor the host's total is taken
    // down by an unlock without a lock.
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
    // The misbehaviour is reported directly rather than through refuse_call, since the call goes
    // on and frees the block.
    if (record->locks != 0) {
        // Freeing a locked block is the module's fault; the block goes all the same.
        s->misbehaving(Misbehaviour::unbalanced_lock,
                       "free_handle: a handle locked " + std::to_string(record->locks) + " time(s)",
                       &s->counts.handle_misuse);
        // Takes all of this handle's locks out of the total at once: with 5 locks overall and 2 on
        // this handle, 3 remain. It must come before the handle's own count is cleared.
        s->counts.locked -= record->locks;
        record->locks = 0;
    }
    // The storage stays, poisoned, so that a stale pointer reads garbage instead of crashing.
    std::memset(record->storage.get(), 0xDD, static_cast<size_t>(record->size) + 1);
    // The record is marked and kept, not erased, so live_handle can still find it.
    record->alive = false;
    --s->counts.handles;
    return finish_call(call, 0);
}

double HOST_CALL cb_power(double x, double y) {
    CallbackCall call;
    if (!open_call(call, "power", 0)) {
        // With no host state the plain power is returned. If there is a host but the call did not
        // open, the answer is NaN, since a double has no room for a result code.
        if (call.s == nullptr) return std::pow(x, y);
        return std::numeric_limits<double>::quiet_NaN();
    }
    finish_call(call, 0);
    return std::pow(x, y);
}

// Takes a va_list that cb_format_text has started and will end, whether this returns or throws.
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
    // Each conversion moves `i` to its last character and the loop's own step goes past it: one
    // extra for "%d" and "%%", two for "%ld".
    for (size_t i = 0; i < limit; ++i) {
        char c = format[i];
        if (c != '%') {
            out.put(c);
            continue;
        }
        // The index tests before each look ahead keep it inside `limit`, as the text may have no
        // NUL within TEXT_LIMIT.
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
            // A lone "%" at the end lands here too. Only the "%" is written now and the loop goes
            // on with the next character, so "%s" comes out as "%s" and uses up no argument.
            s->misbehaving(Misbehaviour::bad_argument,
                           "format_text: a conversion other than %d, %ld or %%",
                           &s->counts.text_misuse);
            out.put('%');
        }
    }
    out.finish();
    // Counted once per call, however many characters were lost.
    if (out.truncated) ++s->counts.text_truncated;
    // The logged length is what was really written, without the NUL.
    call.arg = static_cast<int32_t>(out.length);
    return finish_call(call, 0);
}

// Variadic, so its own trampoline.
int32_t HOST_CALL cb_format_text(char* buffer, const char* format, ...) noexcept {
    // The function is noexcept, so an exception that got out would end the process. The outer
    // handlers turn it into a result code for the module.
    try {
        CallbackCall call;
        if (!open_call(call, "format_text", 0)) return call.result;
        va_list args;
        va_start(args, format);
        int32_t result = 0;
        try {
            result = format_into(call, buffer, format, args);
        } catch (...) {
            // va_end has to run in the function that ran va_start, so the exception is stopped
            // here briefly and then passed to the outer handlers.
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
    BoundedText out{destination, destination_bound(*call.s, destination)};
    // The source is read up to TEXT_LIMIT at most, even if no NUL is found. Characters beyond that
    // are not offered to the writer, so `truncated` speaks only of the destination's bound.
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
    // Null pointers are answered with an error but not counted as misuse.
    if (out == nullptr || port == nullptr) return finish_call(call, RESULT_HOST_ERROR);
    // The mouse branch packs both coordinates into one word: v = 10 and h = 20 give 20 * 65536 +
    // 10 = 1310730. Each goes through uint16_t first, because the sign bits of a negative v would
    // otherwise overwrite h.
    if (selector == PORT_QUERY_DEVICE_CONTEXT) {
        *out = static_cast<int32_t>(hd_port_device_context(port));
    } else if (selector == PORT_QUERY_MOUSE && s->mouse != nullptr) {
        // A Point travels as one word with v in the low half.
        Point p = s->mouse->position();
        *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(p.v)) |
                                    static_cast<uint32_t>(static_cast<uint16_t>(p.h)) << 16);
    } else {
        // An unknown selector ends here, and so does a mouse query when the host has no mouse.
        // `*out` is left as it was.
        return finish_call(call, RESULT_HOST_ERROR);
    }
    return finish_call(call, 0);
}

}  // namespace

// Fills the table through which the module reaches these functions; an entry not set here keeps
// the value it had.
void install_utilities(Host::State& state) {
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
    // Installed without `guarded`, as it is variadic and catches its own exceptions.
    state.utils.format_text = cb_format_text;
    state.utils.copy_text = guarded<cb_copy_text>;
    state.utils.port_query = guarded<cb_port_query>;
    state.utils.sample_image16 = guarded<cb_sample_image16>;
}

}  // namespace hostsim
