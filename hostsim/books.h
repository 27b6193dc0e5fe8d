// What the host keeps account of: the misbehaviours of the module, faults armed by callback
// name, the call log and the counts the balance checks read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace hostsim {

class Host;

// What the module can do wrong, each reported through one funnel as it happens (and with
// HostConfig::strict, the end of the process).
enum class Misbehaviour {
    wrong_time,           // a hook called during a command it does not belong to
    use_after_free,       // a handle, image, table, stream or drawing object already given back
    unknown_object,       // one the host never issued (or a reference of no effect)
    unbalanced_lock,      // an unlock without a lock, a handle left locked or freed while locked
    not_released,         // a suite, stream or other acquisition never given back
    write_outside_image,  // an image's padding or guard band, or a block past its end, written
    bad_argument,         // a null, out-of-range or malformed argument or module resource
};
const char* misbehaviour_name(Misbehaviour kind);  // "use after free", ...
struct MisbehaviourRecord {
    Misbehaviour kind = Misbehaviour::bad_argument;
    std::string text;
};

// A fault: the `nth` call (from 1, counted from when it is armed) of the named callback, and
// the `count - 1` calls after it, fail with `result` (allocators and get_string return null,
// power returns NaN).  Names: the HostInput hooks ("add_parameter", "report_progress",
// "register_custom_ui", "load_string_table", "get_string", "dispose_string_table",
// "acquire_suite", "release_suite"), the HostUtilities entries ("sample_image8",
// "scale_image", "create_image", "query_image", "destroy_image", "alloc_handle",
// "lock_handle", "unlock_handle", "free_handle", "power", "format_text", "copy_text",
// "port_query", "sample_image16"), the drawing library's failable calls ("NewPtrClear",
// "NewGWorld", "Get1Resource", "LockPixels"), the functions of the host's suites (see
// use_host_suites) and a UI event's point conversions ("view_point_to_image",
// "comp_point_to_layer").  A call that gives back or changes a hold on something the module
// already has (a release, a disposal, free_handle, lock_handle, unlock_handle) still does its
// work when it is made to fail: the module cannot try again, so the fault is in the answer only.
struct Fault {
    std::string call;
    int32_t nth = 1;
    int32_t result = RESULT_HOST_ERROR;
    int32_t count = 1;
};

// Whether `fault` fails the `seen`-th call of its callback (counted from 1): the nth and the
// count - 1 after it.  In 64 bits, so that a count up to INT32_MAX fails every call from the nth
// on; a count below 1 counts as 1.
inline bool fault_due(const Fault& fault, int64_t seen) {
    return seen >= fault.nth && seen < int64_t{fault.nth} + (fault.count > 1 ? fault.count : 1);
}

// One entry of the call log: a callback (or "main") in the order the module made the calls.
struct LoggedCall {
    std::string name;
    int32_t arg = 0;     // main: the command; get_string: the index; alloc_handle: the size;
                         // report_progress: the row; add_parameter: the kind; else 0
    int32_t result = 0;  // the result code handed back (pointer returns: 0 or 1 for non-null)
    bool faulted = false;
};

// What is alive and what went wrong, for the balance checks.
struct HostCounts {
    int32_t handles = 0;         // alloc_handle without free_handle
    int32_t locked = 0;          // sum of the lock counts of live handles
    int32_t string_tables = 0;   // load_string_table without dispose_string_table
    int32_t images = 0;          // create_image without destroy_image
    int32_t suites = 0;          // acquire_suite without release_suite
    int32_t handle_misuse = 0;   // calls on freed or unknown handles, unlock without lock
    int32_t image_misuse = 0;    // calls on destroyed or unknown images, bad sizes
    int32_t string_misuse = 0;   // unknown tables, indices out of range
    int32_t text_misuse = 0;     // format_text/copy_text with null arguments or bad formats
    int32_t text_truncated = 0;  // texts cut at the destination's bound
    int32_t param_misuse = 0;    // add_parameter/register_custom_ui refused
    int32_t ref_misuse = 0;      // callbacks given an effect reference the host never issued
    int32_t guard_damage = 0;    // images whose padding or guard band was written
    // The drawing library, relative to when the host was made.
    int32_t draw_blocks = 0;
    int32_t draw_surfaces = 0;
    int32_t draw_resources = 0;
    int32_t draw_locked_pixels = 0;
    int32_t draw_misuse = 0;
};

// One kind of acquisition the module holds, with how many of it.
struct Holding {
    const char* what = "";  // "handle(s)", "drawing surface(s)", ...
    int32_t count = 0;
};
// What of everything the host keeps books of the module still holds, in this order: handles,
// handle locks, string tables, images, suites, and the drawing library's blocks, surfaces,
// resources and locked pixel maps; a kind it holds none of is left out.  Once the effect is
// released, nothing may be.  Effect handles, streams and stream values do not outlive the call
// that acquired them: the host takes them back and reports them after every call.
std::vector<Holding> still_held(const HostCounts& counts);

// ---- Fault injection and bookkeeping ----------------------------------------------------------
// Arms a fault.  False, arming nothing, for a name no callback has (see Fault and fault_names)
// or an nth or count below 1.
[[nodiscard]] bool add_fault(Host& host, const Fault& fault);
void clear_faults(Host& host);
// Every name a fault can be armed under.
const std::vector<std::string>& fault_names();

HostCounts host_counts(const Host& host);
const std::vector<LoggedCall>& call_log(const Host& host);
void clear_call_log(Host& host);
// The names in the call log, optionally only those in `only`.
std::vector<std::string> call_names(const Host& host, const std::vector<std::string>& only = {});
// Every contract fault found so far (unbalanced locks, damaged guards, leaks at release...),
// as text, and the same with their kinds.
const std::vector<std::string>& contract_faults(const Host& host);
const std::vector<MisbehaviourRecord>& misbehaviours(const Host& host);

}  // namespace hostsim
