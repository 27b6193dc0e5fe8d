// The host's books: armed faults and when they fire, the call log, the one funnel every
// misbehaviour of the module goes through, and the counts the balance checks read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hostsim/host_state.h"

#if defined(__GLIBC__)
#include <execinfo.h>
#include <unistd.h>
#endif

namespace hostsim {

// Every armed fault for this name counts the call, even after an earlier one has fired, so their
// counters stay in step with the calls actually made. With two faults armed together at nth 1 and
// nth 2, count 1 each, the first fires on call one and the second on call two. When several are
// due at once, the one armed first supplies the result. The result is left untouched when nothing
// fires, so callers must check the return value before using it.
bool Host::State::fault_fires(const char* name, int32_t& result) {
    bool fires = false;
    for (ArmedFault& armed : faults) {
        if (armed.fault.call != name) continue;
        ++armed.seen;
        if (!fires && fault_due(armed.fault, armed.seen)) {
            result = armed.fault.result;
            fires = true;
        }
    }
    return fires;
}

// The tally is optional: null means this kind of misbehaviour has no counter of its own. In strict
// mode the function does not return, so nothing is recorded and the report on stderr is all that
// remains.
void Host::State::misbehaving(Misbehaviour kind, std::string text, int32_t* tally) {
    if (tally != nullptr) ++*tally;
    if (config.strict) {
        std::fprintf(stderr, "hostsim: strict: the module misbehaved: %s: %s\n",
                     misbehaviour_name(kind), text.c_str());
#if defined(__GLIBC__)
        void* frames[64];
        const int depth = backtrace(frames, 64);
        // Writes straight to the descriptor instead of returning an allocated array as
        // backtrace_symbols does, which matters when the module may already have damaged the heap.
        backtrace_symbols_fd(frames, depth, STDERR_FILENO);
#endif
        std::fflush(stderr);
        std::abort();
    }
    // The text is copied here and moved on the next line; swapping the two forms would leave this
    // record with a moved-from string.
    misbehaviours.push_back(MisbehaviourRecord{kind, text});
    contract_faults.push_back(std::move(text));
}

const char* misbehaviour_name(Misbehaviour kind) {
    switch (kind) {
        case Misbehaviour::wrong_time:
            return "call at the wrong time";
        case Misbehaviour::use_after_free:
            return "use after free";
        case Misbehaviour::unknown_object:
            return "unknown object";
        case Misbehaviour::unbalanced_lock:
            return "unbalanced lock";
        case Misbehaviour::not_released:
            return "never released";
        case Misbehaviour::write_outside_image:
            return "write outside an image";
        case Misbehaviour::bad_argument:
            return "bad argument";
    }
    // Reached only for a value outside the enumerators. With no default in the switch, a compiler
    // can still warn when a new kind is left without a text.
    return "misbehaviour";
}

void Host::State::log_call(const char* name, int32_t arg, int32_t result, bool faulted) {
    log.push_back(LoggedCall{name, arg, result, faulted});
}

// ---- Faults and books ---------------------------------------------------------------------------

const std::vector<std::string>& fault_names() {
    // These spellings must equal the names passed to fault_fires, which compares them exactly; a
    // name listed here but spelled differently there could be armed and would never fire.
    static const std::vector<std::string> NAMES = {
        // The HostInput hooks and the suite service.
        "add_parameter", "report_progress", "register_custom_ui", "load_string_table", "get_string",
        "dispose_string_table", "acquire_suite", "release_suite",
        // HostUtilities.
        "sample_image8", "scale_image", "create_image", "query_image", "destroy_image",
        "alloc_handle", "lock_handle", "unlock_handle", "free_handle", "power", "format_text",
        "copy_text", "port_query", "sample_image16",
        // The drawing library's calls that can fail.
        "NewPtrClear", "NewGWorld", "Get1Resource", "LockPixels",
        // The host's suites.
        "effect_for_reference", "dispose_effect", "stream_for_param", "dispose_stream",
        "stream_value_at", "dispose_stream_value", "set_stream_value", "keyframe_count",
        "keyframe_at_time", "set_keyframe_value",
        // A UI event's point conversions.
        "view_point_to_image", "comp_point_to_layer"};
    return NAMES;
}

bool add_fault(Host& host, const Fault& fault) {
    const std::vector<std::string>& names = fault_names();
    if (fault.nth < 1 || std::find(names.begin(), names.end(), fault.call) == names.end()) {
        return false;
    }
    // The counter starts at zero on arming, so earlier calls do not count: nth 3 means the third
    // matching call from now.
    host.state->faults.push_back({fault, 0});
    return true;
}
void clear_faults(Host& host) {
    host.state->faults.clear();
}

// The drawing library's totals are not kept per host, so the baseline is subtracted: 5 blocks then
// and 7 now gives 2. A block from before the baseline disposed since gives -1.
HostCounts host_counts(const Host& host) {
    HostCounts c = host.state->counts;
    HdCounts now{};
    hd_get_counts(&now);
    const HdCounts& base = host.state->draw_baseline;
    c.draw_blocks = now.blocks - base.blocks;
    c.draw_surfaces = now.surfaces - base.surfaces;
    c.draw_resources = now.resources - base.resources;
    c.draw_locked_pixels = now.locked_pixels - base.locked_pixels;
    c.draw_misuse = now.misuse - base.misuse;
    return c;
}

std::vector<Holding> still_held(const HostCounts& c) {
    const Holding all[] = {{"handle(s)", c.handles},
                           {"handle lock(s)", c.locked},
                           {"string table(s)", c.string_tables},
                           {"image(s)", c.images},
                           {"suite(s)", c.suites},
                           {"drawing block(s)", c.draw_blocks},
                           {"drawing surface(s)", c.draw_surfaces},
                           {"drawing resource(s)", c.draw_resources},
                           {"locked pixel map(s)", c.draw_locked_pixels}};
    std::vector<Holding> held;
    // Tests for nonzero rather than positive, so a negative balance is listed too.
    for (const Holding& h : all)
        if (h.count != 0) held.push_back(h);
    return held;
}

// A reference to the live log, not a snapshot: later calls extend it and clear_call_log empties
// it.
const std::vector<LoggedCall>& call_log(const Host& host) {
    return host.state->log;
}
void clear_call_log(Host& host) {
    host.state->log.clear();
}

// An empty filter selects everything. Call order and repeats are kept, and the names are copies
// that outlive a cleared log.
std::vector<std::string> call_names(const Host& host, const std::vector<std::string>& only) {
    std::vector<std::string> names;
    for (const LoggedCall& call : host.state->log) {
        if (only.empty() || std::find(only.begin(), only.end(), call.name) != only.end()) {
            names.push_back(call.name);
        }
    }
    return names;
}

const std::vector<std::string>& contract_faults(const Host& host) {
    return host.state->contract_faults;
}
const std::vector<MisbehaviourRecord>& misbehaviours(const Host& host) {
    return host.state->misbehaviours;
}

const std::vector<ParamDefinition>& param_definitions(const Host& host) {
    return host.state->definitions;
}
const std::vector<CustomUiRecord>& custom_ui_records(const Host& host) {
    return host.state->custom_ui;
}
Handle global_handle(const Host& host) {
    return host.state->global_handle;
}

}  // namespace hostsim
