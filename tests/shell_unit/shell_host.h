// A small fake host for driving the shell's handlers directly: the input and output records,
// the string-table hooks, handles, images, parameters and text callbacks.  Every call is
// logged by name, any call can be made to fail on its n-th occurrence, and what was handed out
// is counted, so that a test can check that it all came back.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/instance.h"
#include "shell/shell.h"

// What the fake render and UI-event handlers answer, so a test sees which one ran.
constexpr int32_t FAKE_RENDER_RESULT = 1111;
constexpr int32_t FAKE_UI_EVENT_RESULT = 1515;

struct HandlerCall {
    std::string name;  // "render_command" or "handle_ui_event"
    HostInput* input;
    HostOutput* output;
    ParamRecord** params;
    ImageWorld* output_image;
    void* extra;
    Handle instance_handle;  // the input record's instance handle at the call
};

struct ShellHost {
    ShellHost();
    ~ShellHost();
    ShellHost(const ShellHost&) = delete;
    ShellHost& operator=(const ShellHost&) = delete;

    HostInput input = {};
    HostOutput output = {};
    HostUtilities utils = {};

    // ---- log and faults -------------------------------------------------------------------
    std::vector<std::string> log;  // every callback and fake handler, in call order
    int count(const std::string& call) const;
    // The calls among `names`, in order, joined by spaces.
    std::string sequence(const std::vector<std::string>& names) const;
    // Makes the n-th call of `call` from now on fail with `code` (null for alloc_handle).
    void fail(const std::string& call, int32_t code = -77, int occurrence = 1);
    int misuse = 0;  // calls on things not handed out, unbalanced unlocks, ...

    // ---- string table ---------------------------------------------------------------------
    // Texts that replace the descriptor's defaults once the table is loaded.
    std::map<int32_t, std::string> translated;
    bool clear_variable_on_failed_load = false;
    int string_tables_alive = 0;
    std::vector<const void*> load_variables;  // the variable's value at each load
    std::vector<int32_t> load_ids;
    std::vector<const void*> dispose_variables;  // the variable's value at each dispose
    std::map<int32_t, const char*> served;       // the last pointer get_string gave per index
    void* loaded_token() { return &table_token; }
    std::array<std::string, huesift::TEXT_COUNT> table_texts;
    bool table_loaded = false;
    char table_token = 0;

    // ---- handles --------------------------------------------------------------------------
    struct HandleBlock {
        char* master = nullptr;
        std::vector<char> bytes;
        int locks = 0;
    };
    std::map<Handle, std::unique_ptr<HandleBlock>> handles;
    std::vector<uint64_t> freed_first_words;  // the first word of each block when freed
    int handles_alive() const { return static_cast<int>(handles.size()); }
    int locks_held() const;
    // A state block made by the host itself, as if an earlier init had built it.
    huesift::InstanceState* make_state(int32_t layer_width, int32_t layer_height);

    // ---- images ---------------------------------------------------------------------------
    std::map<const uint8_t*, std::vector<uint8_t>> images;
    int images_alive() const { return static_cast<int>(images.size()); }
    int destroyed = 0;
    bool scribble_on_failed_create = false;  // a failed create_image leaves junk in the record
    std::vector<std::array<int32_t, 3>> create_args;  // width, height, flags

    // ---- parameters and texts -------------------------------------------------------------
    std::vector<ParamRecord> added;
    std::vector<int32_t> add_indices;
    std::vector<EffectRef> add_refs;
    std::vector<CustomUiRecord> registered;
    int32_t register_result = 0;
    std::vector<std::vector<int32_t>> format_args;
    size_t longest_copy_source = 0;

    // ---- the fake render and UI-event handlers ---------------------------------------------
    std::vector<HandlerCall> handler_calls;

    // Drives global_init through the entry point and forgets what it logged.
    void start();

    // Records a call and answers the code it must fail with (0: succeed).
    int32_t take(const std::string& call);

  private:
    struct Fault {
        std::string call;
        int remaining;
        int32_t code;
    };
    std::vector<Fault> faults_;
    char effect_ref_token_ = 0;
};

// The fake host being driven (one at a time).
extern ShellHost* shell_host;

// The module's handler table with the render and UI-event handlers, which belong to other
// parts of the effect, replaced by stand-ins that log their calls in the fake host and answer
// FAKE_RENDER_RESULT and FAKE_UI_EVENT_RESULT, so that the dispatch can be seen on its own.
const huesift::CommandHandlers& handlers_with_stand_ins();
