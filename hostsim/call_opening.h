// What every callback of the host shares: its opening (the host, the reference, an armed
// fault), its closing (the log line, the answer), its refusals, and the noexcept trampoline that
// keeps a C++ exception out of the module's frames.  Private to hostsim.
#pragma once

#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "hostsim/host_state.h"

namespace hostsim {

// The longest text the host reads from module memory in one piece.
constexpr size_t TEXT_LIMIT = 4096;

// Fills the HostUtilities table (utilities.cpp); install_callbacks does the rest.
void install_utilities(Host::State& state);

// What an armed fault does to a call.
enum class FaultAnswer {
    instead,     // the fault is the answer and the call does nothing
    after_work,  // the call does its work and the fault is the answer: a call that gives back
                 // or changes a hold the caller has, which it cannot try again
};

// One callback under way.
struct CallbackCall {
    const char* name = nullptr;
    Host::State* s = nullptr;
    int32_t arg = 0;        // logged with the call
    int32_t result = 0;     // the answer when the opening or a refusal ends the call
    bool injected = false;  // an armed fault fired with FaultAnswer::after_work
    int32_t injected_result = 0;
};

// The opening every callback shares, in this order: outside a call there is no host to log
// to; then an armed fault fires, before any check, so it reaches the module whatever it
// passed.  False when the call ends with `call.result`.
bool open_call(CallbackCall& call, const char* name, int32_t arg,
               FaultAnswer answer = FaultAnswer::instead);
// The same for a callback that takes an effect reference: one the host never issued is
// refused (unknown_object) before the fault.
bool open_ref_call(CallbackCall& call, const char* name, EffectRef ref, int32_t arg,
                   FaultAnswer answer = FaultAnswer::instead);
// Logs the call and gives its answer: `result`, or the injected fault's when one fired.
int32_t finish_call(CallbackCall& call, int32_t result);
// Refuses the call for the module's misbehaviour: reported, logged, RESULT_HOST_ERROR.
int32_t refuse_call(CallbackCall& call, Misbehaviour kind, const std::string& problem,
                    int32_t* tally = nullptr);

// The answer of a callback that could not be served (out of memory when `no_memory`).
template <typename R>
R unserved_answer(bool no_memory) {
    if constexpr (std::is_same_v<R, int32_t>) {
        return no_memory ? RESULT_OUT_OF_MEMORY : RESULT_HOST_ERROR;
    } else if constexpr (std::is_same_v<R, double>) {
        return std::numeric_limits<double>::quiet_NaN();
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_same_v<R, Boolean>) {
        return 0;
    } else {
        static_assert(std::is_same_v<R, void>, "a callback answer with no failure value");
    }
}

// guarded<f>: f behind a noexcept trampoline; an exception thrown while serving the call
// (bad_alloc, or any other) becomes the callback's failure answer instead of unwinding into
// the module, which has no frames that could take it.
template <auto F>
struct Guarded;
template <typename R, typename... A, R(HOST_CALL* F)(A...)>
struct Guarded<F> {
    static R HOST_CALL call(A... args) noexcept {
        try {
            return F(args...);
        } catch (const std::bad_alloc&) {
            return unserved_answer<R>(true);
        } catch (...) {
            return unserved_answer<R>(false);
        }
    }
};
template <auto F>
constexpr auto guarded = &Guarded<F>::call;

}  // namespace hostsim
