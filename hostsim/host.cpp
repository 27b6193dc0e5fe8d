// The host object: made for a module, its configuration, the current host of the callbacks that
// take no effect reference, and the front end's sources plugged into it.
#include "hostsim/host_state.h"

namespace hostsim {

// An id is an index into instances. NO_INSTANCE (-1), an id past the end and a record no longer
// alive all give null, so callers need only one test.
InstanceRecord* Host::State::instance(InstanceId id) {
    if (id < 0 || static_cast<size_t>(id) >= instances.size()) return nullptr;
    InstanceRecord* record = instances[static_cast<size_t>(id)].get();
    return record->alive ? record : nullptr;
}

const InstanceRecord* Host::State::instance(InstanceId id) const {
    // The cast only shares the lookup above, which changes nothing in the state.
    return const_cast<Host::State*>(this)->instance(id);
}

// ---- Host ---------------------------------------------------------------------------------

Host::Host(Module& module, const HostConfig& config) : state(std::make_unique<State>()) {
    state->self = this;
    state->module = &module;
    state->config = config;
    install_callbacks(*state);
    state->own_suites = make_host_suites();
    // A plain pointer: own_suites keeps the ownership, so set_suite_provider can swap the provider
    // without freeing anything.
    state->suite_provider = state->own_suites.get();
    state->global_ref.host = this;
    // The address stays valid as long as the state, because global_ref is a member of the
    // heap-allocated State.
    state->refs.insert(&state->global_ref);
    hd_get_counts(&state->draw_baseline);
}

Host::~Host() {
    // Another host made current in the meantime stays current; only a pointer to this one would
    // dangle.
    if (current_host() == this) set_current_host(nullptr);
}

const Module& host_module(const Host& host) {
    return *host.state->module;
}
uint16_t host_language(const Host& host) {
    return host.state->config.language;
}

HostScope::HostScope(Host& host) : previous_(current_host()) {
    set_current_host(&host);
}
HostScope::~HostScope() {
    // Puts back the host found at construction, so nested scopes must end in reverse order.
    set_current_host(previous_);
}

EffectRef host_effect_ref(Host& host) {
    return &host.state->global_ref;
}
EffectRef instance_effect_ref(Host& host, InstanceId instance) {
    InstanceRecord* record = host.state->instance(instance);
    return record != nullptr ? record->ref.get() : nullptr;
}

const HostUtilities* host_utilities(Host& host) {
    return &host.state->utils;
}
void set_mouse_source(Host& host, MouseSource* mouse) {
    host.state->mouse = mouse;
}
void set_suite_provider(Host& host, SuiteProvider* provider) {
    host.state->suite_provider = provider;
}

}  // namespace hostsim
