/*
 * Plays the host for the module under test: it supplies the string table, handle, image, text and
 * parameter functions that the module calls through its input and utils records. Those functions
 * are free functions without a context argument, so they reach the current ShellHost through one
 * global pointer. Nearly everything passes through take(), which logs the call's name and may
 * return a planned fault code. Wrong use, such as an unknown handle or image, does not stop the
 * run but raises the misuse counter for the test to check. start() runs the module's global init
 * and then forgets its traces, so a test sees its own calls only.
 */
#include "shell_unit/shell_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

using namespace huesift;

// Set by the constructor and cleared by the destructor, so only one ShellHost may be alive at a
// time.
ShellHost* shell_host = nullptr;

namespace {

// Does not check for null: host functions may run only while a ShellHost exists.
ShellHost& host() {
    return *shell_host;
}

// ---- string table ---------------------------------------------------------------------------

int32_t HOST_CALL load_string_table(void** table, int32_t id) {
    ShellHost& h = host();
    // The variable's value is recorded before anything can change it, for failed loads as well.
    h.load_variables.push_back(*table);
    h.load_ids.push_back(id);
    if (const int32_t code = h.take("load_string_table")) {
        // Lets a test choose between a host that clears the caller's variable on failure and one
        // that leaves the descriptor in it.
        if (h.clear_variable_on_failed_load) *table = nullptr;
        return code;
    }
    const auto* descriptor = static_cast<const StringTableDescriptor*>(*table);
    // The variable must still point to the module's own descriptor. Loading a second time finds
    // the token there instead and counts as misuse.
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
            // Without a translation the text is what follows the first '=' of the entry, so every
            // entry needs one. Any later '=' stays part of the text.
            h.table_texts[index] = std::strchr(text, '=') + 1;
        }
    }
    h.table_loaded = true;
    ++h.string_tables_alive;
    *table = h.loaded_token();
    return 0;
}

const char* HOST_CALL get_string(void* table, int32_t index, int32_t reserved1, int32_t reserved2) {
    ShellHost& h = host();
    // The code is dropped, so a fault planned for this call has no effect on the result.
    h.take("get_string");
    if (table != h.loaded_token() || !h.table_loaded || index < 0 || index >= TEXT_COUNT ||
        reserved1 != 0 || reserved2 != 0) {
        ++h.misuse;
        return nullptr;
    }
    // The pointer handed out is remembered, so a test can check that the module passes on the
    // table's own text and not a copy.
    h.served[index] = h.table_texts[index].c_str();
    return h.table_texts[index].c_str();
}

int32_t HOST_CALL dispose_string_table(void** table) {
    ShellHost& h = host();
    h.dispose_variables.push_back(*table);
    h.take("dispose_string_table");
    // A loaded table is released, and a descriptor that was never loaded is accepted without
    // effect. Anything else is misuse, including the null that an earlier dispose left in the
    // variable.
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
    ShellHost& h = host();
    // take() comes first, so even a refused size is logged. The caller sees a failure as a null
    // handle; the fault's code is lost.
    if (h.take("alloc_handle") != 0 || size <= 0) return nullptr;
    auto block = std::make_unique<ShellHost::HandleBlock>();
    block->bytes.assign(static_cast<size_t>(size), '\xCD');  // junk: the module must clear it
    block->master = block->bytes.data();
    // The handle is the address of the master pointer inside the heap block. Moving the unique_ptr
    // into the map does not move that block, so the handle stays valid until it is freed.
    Handle handle = &block->master;
    h.handles[handle] = std::move(block);
    return handle;
}

// Looks the handle up by its address without following it. An unknown or already freed one counts
// as misuse and gives null, which callers take as nothing to do.
ShellHost::HandleBlock* find_handle(Handle handle) {
    const auto found = host().handles.find(handle);
    if (found == host().handles.end()) {
        ++host().misuse;
        return nullptr;
    }
    return found->second.get();
}

int32_t HOST_CALL lock_handle(Handle handle) {
    host().take("lock_handle");
    if (ShellHost::HandleBlock* block = find_handle(handle)) ++block->locks;
    return 0;
}

int32_t HOST_CALL unlock_handle(Handle handle) {
    host().take("unlock_handle");
    if (ShellHost::HandleBlock* block = find_handle(handle)) {
        // Locks nest, and an unlock without a matching lock is counted as misuse instead of
        // driving the count below zero.
        if (block->locks == 0) {
            ++host().misuse;
        } else {
            --block->locks;
        }
    }
    return 0;
}

int32_t HOST_CALL free_handle(Handle handle) {
    ShellHost& h = host();
    h.take("free_handle");
    if (ShellHost::HandleBlock* block = find_handle(handle)) {
        // Keeps up to the first eight bytes as they were when the block was freed. They must be
        // copied before erase destroys the block; a shorter block leaves the remaining bytes zero.
        uint64_t word = 0;
        std::memcpy(&word, block->bytes.data(), std::min(sizeof word, block->bytes.size()));
        h.freed_first_words.push_back(word);
        h.handles.erase(handle);
    }
    return 0;
}

// ---- images ---------------------------------------------------------------------------------

int32_t HOST_CALL create_image(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                               ImageWorld* image) {
    ShellHost& h = host();
    // Recorded before the fault check, so failed attempts appear in create_args too.
    h.create_args.push_back({width, height, flags});
    if (ref != h.input.effect_ref) ++h.misuse;
    if (const int32_t code = h.take("create_image")) {
        if (h.scribble_on_failed_create) {
            // A non-null pointer that is not in the images map, so a module that later destroys it
            // raises misuse.
            image->pixels = reinterpret_cast<uint8_t*>(0x5C5C5C5C);
            image->width = width;
        }
        return code;
    }
    if (width <= 0 || height <= 0) {
        ++h.misuse;
        return RESULT_HOST_ERROR;
    }
    // Eight spare bytes follow each row: a width of 180 gives 728 and not 720. Code that steps by
    // width * 4 instead of row_bytes would drift out of line.
    const int32_t row_bytes = width * 4 + 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(row_bytes) * height);
    image->flags = 0;
    image->pixels = pixels.data();
    image->row_bytes = row_bytes;
    image->width = width;
    image->height = height;
    image->host_data = &h;
    // Moving the vector hands over its buffer, so image->pixels still points to the same memory.
    // That address is also the key by which query_image and destroy_image recognize the image.
    h.images[pixels.data()] = std::move(pixels);
    return 0;
}

int32_t HOST_CALL query_image(EffectRef, ImageWorld* image, int32_t* word1, int32_t* word2) {
    ShellHost& h = host();
    if (h.images.count(image->pixels) == 0) ++h.misuse;
    // Both result pointers are required, but nothing is written through them.
    if (word1 == nullptr || word2 == nullptr) ++h.misuse;
    return h.take("query_image");
}

int32_t HOST_CALL destroy_image(EffectRef, ImageWorld* image) {
    // Only images still in the map count as destroyed, so freeing one twice raises misuse and
    // leaves the count alone.
    ShellHost& h = host();
    h.take("destroy_image");
    // The record is left as it is: clearing it is the caller's job.
    if (h.images.erase(image->pixels) == 0) {
        ++h.misuse;
    } else {
        ++h.destroyed;
    }
    return 0;
}

// ---- texts ----------------------------------------------------------------------------------

int32_t HOST_CALL format_text(char* buffer, const char* format, ...) {
    ShellHost& h = host();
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
        // %d and %ld both read a 32-bit argument, so callers must pass 32-bit values for either.
        if (*p == 'l') ++p;
        if (*p != 'd') {
            ++h.misuse;  // a format this host does not know
            // Stops here because the size of the unknown argument is not known. This also ends a
            // format with a lone '%' before the loop can step past the terminator. The text built
            // so far is still delivered.
            break;
        }
        const int32_t value = va_arg(list, int32_t);
        args.push_back(value);
        out += std::to_string(value);
    }
    va_end(list);
    h.format_args.push_back(args);
    // The buffer must hold HOST_MESSAGE_SIZE bytes. A longer text is misuse and is cut to leave
    // room for the terminator.
    if (out.size() >= HOST_MESSAGE_SIZE) {
        ++h.misuse;
        out.resize(HOST_MESSAGE_SIZE - 1);
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
}

int32_t HOST_CALL copy_text(char* destination, const char* source) {
    ShellHost& h = host();
    h.take("copy_text");
    // The length without its terminator. It is noted because strcpy has no bound, so the caller
    // must make sure that the source fits.
    h.longest_copy_source = std::max(h.longest_copy_source, std::strlen(source));
    std::strcpy(destination, source);
    return 0;
}

// ---- parameters -----------------------------------------------------------------------------

int32_t HOST_CALL add_parameter(EffectRef ref, int32_t index, const ParamRecord* def) {
    ShellHost& h = host();
    // Stored by value: the module reuses one record, and a kept pointer would show only its last
    // content. The copy is made before the fault check, so a failing definition is recorded as
    // well.
    h.added.push_back(*def);
    h.add_indices.push_back(index);
    h.add_refs.push_back(ref);
    return h.take("add_parameter");
}

int32_t HOST_CALL register_custom_ui(EffectRef ref, const CustomUiRecord* record) {
    ShellHost& h = host();
    h.take("register_custom_ui");
    if (ref != h.input.effect_ref) ++h.misuse;
    h.registered.push_back(*record);
    // The result comes from register_result, not from a fault planned through fail().
    return h.register_result;
}

// ---- the render and UI-event handlers --------------------------------------------------------

int32_t fake_render_command(HostInput* input, HostOutput* output, ParamRecord** params,
                            ImageWorld* output_image) {
    host().take("render_command");
    // Also notes the instance handle as it is at the time of the call, since later commands may
    // change it in the input record.
    host().handler_calls.push_back(
        {"render_command", input, output, params, output_image, nullptr, input->instance_handle});
    return FAKE_RENDER_RESULT;
}

int32_t fake_handle_ui_event(HostInput* input, HostOutput* output, ParamRecord** params,
                             ImageWorld* output_image, UiEventInfo* event) {
    host().take("handle_ui_event");
    host().handler_calls.push_back(
        {"handle_ui_event", input, output, params, output_image, event, input->instance_handle});
    return FAKE_UI_EVENT_RESULT;
}

}  // namespace

const CommandHandlers& handlers_with_stand_ins() {
    // Copies the module's table once and replaces two entries in the copy. The other commands keep
    // their real handlers, and COMMAND_HANDLERS itself is not changed.
    static const CommandHandlers handlers = [] {
        CommandHandlers h = COMMAND_HANDLERS;
        h.render = fake_render_command;
        h.ui_event = fake_handle_ui_event;
        return h;
    }();
    return handlers;
}

ShellHost::ShellHost() {
    shell_host = this;
    utils.create_image = create_image;
    utils.query_image = query_image;
    utils.destroy_image = destroy_image;
    utils.alloc_handle = alloc_handle;
    utils.lock_handle = lock_handle;
    utils.unlock_handle = unlock_handle;
    utils.free_handle = free_handle;
    utils.format_text = format_text;
    utils.copy_text = copy_text;
    input.add_parameter = add_parameter;
    input.register_custom_ui = register_custom_ui;
    input.load_string_table = load_string_table;
    input.get_string = get_string;
    input.dispose_string_table = dispose_string_table;
    // The input record points into this object here and in the next line, so a copied ShellHost
    // would still refer to the first one.
    input.utils = &utils;
    input.effect_ref = &effect_ref_token_;
    input.width = 640;
    input.height = 480;
}

ShellHost::~ShellHost() {
    shell_host = nullptr;
}

int ShellHost::count(const std::string& call) const {
    return static_cast<int>(std::count(log.begin(), log.end(), call));
}

// Keeps the named calls in log order, repeats included. A log of alloc_handle, lock_handle,
// create_image asked for the first and last gives "alloc_handle create_image".
std::string ShellHost::sequence(const std::vector<std::string>& names) const {
    std::string out;
    for (const std::string& call : log) {
        if (std::find(names.begin(), names.end(), call) == names.end()) continue;
        if (!out.empty()) out += ' ';
        out += call;
    }
    return out;
}

// The occurrence is counted from this moment, not from the start of the log, so calls already made
// do not matter.
void ShellHost::fail(const std::string& call, int32_t code, int occurrence) {
    faults_.push_back({call, occurrence, code});
}

int32_t ShellHost::take(const std::string& call) {
    log.push_back(call);
    for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
        // The countdown moves only on calls of the fault's own name. With occurrence 2, the first
        // call brings it to 1 and succeeds, the second brings it to 0 and fails, and later calls
        // succeed again. When one fault fires, further faults for the same name are not counted
        // down by that call.
        if (fault->call == call && --fault->remaining == 0) {
            // Copied out first, because erase destroys the entry.
            const int32_t code = fault->code;
            faults_.erase(fault);
            return code;
        }
    }
    return 0;
}

int ShellHost::locks_held() const {
    int locks = 0;
    // Adds up the blocks still alive; locks on a block that was freed while locked are no longer
    // seen.
    for (const auto& entry : handles) locks += entry.second->locks;
    return locks;
}

// Puts a state in place without running the module's init: nothing is logged, and there are no
// preview images or drawing surfaces. The block is entered in the handles map like an allocated
// one, so the module can lock and free it.
InstanceState* ShellHost::make_state(int32_t layer_width, int32_t layer_height) {
    auto block = std::make_unique<HandleBlock>();
    block->bytes.assign(sizeof(InstanceState), '\0');
    block->master = block->bytes.data();
    Handle handle = &block->master;
    handles[handle] = std::move(block);
    auto* state = reinterpret_cast<InstanceState*>(*handle);
    state->selected_tool = TOOL_NONE;
    state->sample_tool = TOOL_NONE;
    state->layer_width = layer_width;
    state->layer_height = layer_height;
    // Both records get the handle, as the module leaves them after its own init.
    input.instance_handle = handle;
    output.instance_handle = handle;
    return state;
}

void ShellHost::start() {
    effect_main(CMD_GLOBAL_INIT, &input, &output, nullptr, nullptr, nullptr);
    // Only the traces are dropped. Blocks allocated by global init stay in the handles map, and
    // the misuse count and any faults still waiting carry over into the test.
    log.clear();
    format_args.clear();
    output.out_flags = 0;
}
