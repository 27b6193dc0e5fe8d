// The host's side of the HostInput hooks and the suite service, and the opening and closing
// every callback of the host shares (call_opening.h).
#include <cstring>

#include "hostsim/call_opening.h"

namespace hostsim {

namespace {

// open_call and open_ref_call find their host here, since several callbacks receive no reference
// that leads to one. The pointer does not own the host. While it is null a callback answers
// RESULT_HOST_ERROR and nothing is logged.
Host* g_current = nullptr;

// A hook that belongs to one command, called during another: reported, and served all the
// same, since the host can serve it.
void check_command(CallbackCall& call, int32_t command) {
    const int32_t running = call.s->running_command;
    // A running command of -1 means no call of the entry point is under way, so a hook called then
    // is not reported.
    if (running >= 0 && running != command) {
        call.s->misbehaving(Misbehaviour::wrong_time,
                            std::string(call.name) + ": called during command " +
                                std::to_string(running) + ", it belongs to " +
                                command_name(command));
    }
}

// ---- HostInput hooks ------------------------------------------------------------------------

int32_t HOST_CALL cb_add_parameter(EffectRef ref, int32_t index, const ParamRecord* def) {
    CallbackCall call;
    if (!open_ref_call(call, "add_parameter", ref, def ? def->kind : 0)) return call.result;
    Host::State* s = call.s;
    check_command(call, CMD_DEFINE_PARAMS);
    // The host appends (-1) or takes the next index; anything else is refused.
    int32_t next = static_cast<int32_t>(s->definitions.size()) + 1;
    if (def == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null definition",
                           &s->counts.param_misuse);
    }
    // Index 0 is the layer, so definitions count from 1. With two already held, next is 3 and only
    // 3 or -1 is accepted; once 64 are held even -1 is refused.
    if ((index != -1 && index != next) || s->definitions.size() >= 64) {
        return refuse_call(call, Misbehaviour::bad_argument,
                           "index " + std::to_string(index) + " where " + std::to_string(next) +
                               " (or -1) comes next, of at most 64",
                           &s->counts.param_misuse);
    }
    ParamDefinition definition;
    definition.record = *def;
    if (def->kind == PARAM_KIND_POPUP && def->u.popup.choices != nullptr) {
        // The module's text is read for at most TEXT_LIMIT characters, so a missing terminator
        // cannot lead the copy further.
        definition.choices.assign(def->u.popup.choices, strnlen(def->u.popup.choices, TEXT_LIMIT));
    }
    s->definitions.push_back(std::move(definition));
    // The host keeps its own copy of the choices: point every popup at it again.
    for (ParamDefinition& d : s->definitions) {
        // Growing the vector can move the definitions already in it, and a short string may keep
        // its characters inside the string object. Earlier pointers can therefore go stale too,
        // which is why the loop covers the whole list and not just the new entry. A popup handed
        // in with null choices ends up pointing at an empty text.
        if (d.record.kind == PARAM_KIND_POPUP) d.record.u.popup.choices = d.choices.c_str();
    }
    return finish_call(call, 0);
}

int32_t HOST_CALL cb_report_progress(EffectRef ref, int32_t row, int32_t rows) {
    CallbackCall call;
    if (!open_ref_call(call, "report_progress", ref, row)) return call.result;
    Host::State* s = call.s;
    check_command(call, CMD_RENDER);
    int32_t result = 0;
    // The hook's own nonzero result goes back to the module unchanged; the two cancellation tests
    // below apply only while the result is still 0.
    if (s->progress) result = s->progress(row, rows);
    if (result == 0 && s->cancel_flag != nullptr && s->cancel_flag->load()) {
        result = RESULT_CANCELLED;
    }
    // With cancel_after_row at 10, rows 0 to 9 pass, and row 10 or a later one answers
    // RESULT_CANCELLED. A negative setting turns this off.
    if (result == 0 && s->cancel_after_row >= 0 && row >= s->cancel_after_row) {
        result = RESULT_CANCELLED;
    }
    if (result != 0) s->cancelled = true;
    return finish_call(call, result);
}

int32_t HOST_CALL cb_register_custom_ui(EffectRef ref, const CustomUiRecord* record) {
    CallbackCall call;
    if (!open_ref_call(call, "register_custom_ui", ref, 0)) return call.result;
    check_command(call, CMD_DEFINE_PARAMS);
    if (record == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null record",
                           &call.s->counts.param_misuse);
    }
    call.s->custom_ui.push_back(*record);
    // The mask can be read only once the record is known not to be null, so the call opens with 0
    // and gets its logged argument here. A refused call is logged with 0.
    call.arg = record->event_mask;
    return finish_call(call, 0);
}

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
    // The table address works both ways: it comes in holding the module's descriptor and leaves
    // holding the host's table, or null on failure.
    auto loaded = build_string_table(*s, static_cast<const StringTableDescriptor*>(*table), id);
    if (loaded == nullptr) {
        *table = nullptr;
        return refuse_call(call, Misbehaviour::bad_argument, "no sound descriptor of texts",
                           &s->counts.string_misuse);
    }
    // The address must be taken before the move empties `loaded`. Moving the unique_ptr leaves the
    // table itself in place, so the address in table_set stays right.
    s->table_set.insert(loaded.get());
    s->tables.push_back(std::move(loaded));
    *table = s->tables.back().get();
    ++s->counts.string_tables;
    return finish_call(call, 0);
}

// The live table behind `table`; else null, with the problem.
StringTable* live_table(Host::State& s, void* table, Misbehaviour& kind, std::string& problem) {
    // Membership is tested on the bare address before the cast, so a pointer the host does not
    // know is never followed. Disposed tables stay in the set, which lets the next test tell a
    // stale table from a foreign one.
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

const char* HOST_CALL cb_get_string(void* table, int32_t index, int32_t, int32_t) {
    static const char EMPTY[] = "";
    CallbackCall call;
    if (!open_call(call, "get_string", index)) {
        if (call.s == nullptr) return EMPTY;
        // The log holds 1 for a text and 0 for none here, not an error code. open_call has just
        // logged the fault, so the last entry is this call's.
        call.s->log.back().result = 0;  // an injected fault answers null
        return nullptr;
    }
    Host::State* s = call.s;
    Misbehaviour kind = Misbehaviour::bad_argument;
    std::string problem;
    StringTable* t = live_table(*s, table, kind, problem);
    // The negative test comes first because the cast would turn -1 into a huge number. With three
    // texts, 0 to 2 pass and 3 is refused.
    if (t != nullptr && (index < 0 || static_cast<size_t>(index) >= t->texts.size())) {
        kind = Misbehaviour::bad_argument;
        problem = "index " + std::to_string(index) + " of " + std::to_string(t->texts.size());
        t = nullptr;
    }
    if (t == nullptr) {
        // Refused with an empty text rather than a null the module might follow.
        refuse_call(call, kind, problem, &s->counts.string_misuse);
        s->log.back().result = 0;
        return EMPTY;
    }
    finish_call(call, 1);
    return t->texts[static_cast<size_t>(index)].c_str();
}

int32_t HOST_CALL cb_dispose_string_table(void** table) {
    CallbackCall call;
    // With after_work the table is really disposed even when a fault is injected; only the answer
    // is replaced, in finish_call. The count of live tables thus stays true.
    if (!open_call(call, "dispose_string_table", 0, FaultAnswer::after_work)) return call.result;
    Host::State* s = call.s;
    Misbehaviour kind = Misbehaviour::bad_argument;
    // These starting values describe a null address; live_table overwrites them when it refuses
    // the table itself.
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
    return "\"" + std::string(name, strnlen(name, TEXT_LIMIT)) + "\" version " +
           std::to_string(version);
}

int32_t HOST_CALL cb_acquire_suite(const char* name, int32_t version, const void** suite) {
    CallbackCall call;
    if (!open_call(call, "acquire_suite", version)) {
        if (call.s != nullptr && suite != nullptr) *suite = nullptr;
        return call.result;
    }
    Host::State* s = call.s;
    if (name == nullptr || suite == nullptr) {
        return refuse_call(call, Misbehaviour::bad_argument, "null name or suite address");
    }
    *suite = nullptr;
    int32_t result = s->suite_provider != nullptr ? s->suite_provider->acquire(name, version, suite)
                                                  : RESULT_HOST_ERROR;
    if (result == 0) {
        // Only a successful acquire is recorded. The multiset keeps duplicates, so a suite
        // acquired twice must be released twice.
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
    // Erasing by iterator drops one acquisition; erasing by key would drop all those of the same
    // name and version. The hold is gone even if the provider's release then returns an error.
    s->suites_held.erase(held);
    --s->counts.suites;
    int32_t result = s->suite_provider != nullptr ? s->suite_provider->release(name, version) : 0;
    return finish_call(call, result);
}

}  // namespace

Host* current_host() {
    return g_current;
}
void set_current_host(Host* host) {
    g_current = host;
}

// False means the callback must stop and return call.result, already set; the call is logged too,
// unless there is no current host. True means it must end through finish_call or refuse_call,
// which write the log entry.
bool open_call(CallbackCall& call, const char* name, int32_t arg, FaultAnswer answer) {
    call.name = name;
    call.arg = arg;
    call.s = g_current != nullptr ? g_current->state.get() : nullptr;
    if (call.s == nullptr) {
        call.result = RESULT_HOST_ERROR;
        return false;
    }
    int32_t result = 0;
    if (!call.s->fault_fires(name, result)) return true;
    // The fault is only noted here, so the callback does its work first and the module still gets
    // the fault's result at the end.
    if (answer == FaultAnswer::after_work) {
        call.injected = true;
        call.injected_result = result;
        return true;
    }
    call.result = result;
    call.s->log_call(name, arg, result, true);
    return false;
}

bool open_ref_call(CallbackCall& call, const char* name, EffectRef ref, int32_t arg,
                   FaultAnswer answer) {
    call.name = name;
    call.arg = arg;
    call.s = g_current != nullptr ? g_current->state.get() : nullptr;
    if (call.s == nullptr) {
        call.result = RESULT_HOST_ERROR;
        return false;
    }
    // Name and argument are filled in above because refuse_call uses them. An unknown reference is
    // turned away before open_call, so fault_fires is not consulted for it.
    if (call.s->refs.count(ref) == 0) {
        call.result =
            refuse_call(call, Misbehaviour::unknown_object,
                        "an effect reference the host never issued", &call.s->counts.ref_misuse);
        return false;
    }
    return open_call(call, name, arg, answer);
}

int32_t finish_call(CallbackCall& call, int32_t result) {
    if (call.injected) result = call.injected_result;
    call.s->log_call(call.name, call.arg, result, call.injected);
    return result;
}

int32_t refuse_call(CallbackCall& call, Misbehaviour kind, const std::string& problem,
                    int32_t* tally) {
    // Under HostConfig::strict the process ends in this call, before the log entry below is
    // written.
    call.s->misbehaving(kind, std::string(call.name) + ": " + problem, tally);
    // An armed fault reaches the module whatever it passed.
    call.result = call.injected ? call.injected_result : RESULT_HOST_ERROR;
    call.s->log_call(call.name, call.arg, call.result, call.injected);
    return call.result;
}

// The module reaches the callbacks through these tables, so a new hook needs its entry here as
// well as its function above.
void install_callbacks(Host::State& state) {
    state.hooks.add_parameter = guarded<cb_add_parameter>;
    state.hooks.report_progress = guarded<cb_report_progress>;
    state.hooks.register_custom_ui = guarded<cb_register_custom_ui>;
    state.hooks.load_string_table = guarded<cb_load_string_table>;
    state.hooks.get_string = guarded<cb_get_string>;
    state.hooks.dispose_string_table = guarded<cb_dispose_string_table>;
    state.suites.acquire_suite = guarded<cb_acquire_suite>;
    state.suites.release_suite = guarded<cb_release_suite>;
    install_utilities(state);
}

}  // namespace hostsim
