// The host: made for a loaded module, it sends the module its commands with the host's records
// and checks the module's side of the contract after each one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/host_suites.h"
#include "hostsim/books.h"
#include "hostsim/module.h"
#include "hostsim/sources.h"

namespace hostsim {

// ---- The host -------------------------------------------------------------------------------
struct HostConfig {
    uint16_t language = LANGUAGE_ENGLISH;
    // Extra bytes at the end of every image row (a multiple of 4); they and a guard band after
    // the last row hold a pattern the host checks for damage.
    int32_t row_padding = 16;
    int32_t time_scale = 30;
    // The largest block alloc_handle hands out and the most bytes an image made with
    // create_image may take; a larger request fails cleanly (null, RESULT_OUT_OF_MEMORY), as it
    // would in a 32-bit host's address space.
    int64_t allocation_limit = int64_t{256} << 20;
    // Abort at the first misbehaviour of the module, with the stack on the error output.
    bool strict = false;
};

// Identifies an effect instance within its host.
typedef int32_t InstanceId;
constexpr InstanceId NO_INSTANCE = -1;

// A parameter as the host received it from add_parameter.
struct ParamDefinition {
    ParamRecord record{};  // as handed in; popup.choices points at the host's own copy below
    std::string choices;   // the popup's choice text
};

// What came back from one call of the module's entry point.
struct CallOutcome {
    int32_t command = 0;
    int32_t result = 0;
    int32_t out_flags = 0;
    int32_t version = 0;
    int32_t param_count = 0;
    bool show_message = false;  // OUT_SHOW_MESSAGE was set
    std::string message;        // the message buffer as the module left it ("" when untouched)
    std::vector<std::string> faults;     // contract faults found by the checks after this call
    std::vector<int32_t> edited_params;  // records the module marked VALUE_EDITED, by index
};

class Host {
  public:
    Host(Module& module, const HostConfig& config = {});
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Frees the host's records with the handles, images, string tables and views still in
    // them, and records nothing: what the module left alive is reported as contract faults by
    // finish_effect's balance check, which a session ends with before its host goes.  What
    // the module holds of the drawing library stays the library's.
    ~Host();

    struct State;
    std::unique_ptr<State> state;
};

// The module and configuration a host was made with.
const Module& host_module(const Host& host);
uint16_t host_language(const Host& host);

// ---- Commands -------------------------------------------------------------------------------
// "CMD_RENDER" for 11; a code without a name gives "command N".
std::string command_name(int32_t command);

// Sends any command code to the module with the host's records for the instance (NO_INSTANCE:
// none, with an empty parameter array).  CMD_RENDER gets the instance's output image; `extra`
// is passed as it is.  The host then takes over the handles, parameter count and version the
// module wrote and checks the module's side of the contract.
CallOutcome send_command(Host& host, int32_t command, InstanceId instance = NO_INSTANCE,
                         void* extra = nullptr);

// The records send_command would use, for tests that want to hand the module their own.
void make_records(Host& host, InstanceId instance, HostInput& input, HostOutput& output);
// Calls the entry point with exactly these records (the host is current and the drawing
// library points at this module's resources during the call); no takeover, no checks.
int32_t send_raw(Host& host, int32_t command, HostInput* input, HostOutput* output,
                 ParamRecord** params, ImageWorld* output_image, void* extra);

// CMD_GLOBAL_INIT then CMD_DEFINE_PARAMS; stops at the first nonzero result.
std::vector<CallOutcome> start_effect(Host& host);
// CMD_INSTANCE_RELEASE for every live instance, then CMD_GLOBAL_RELEASE, then the final
// balance check (nothing may be left alive).
std::vector<CallOutcome> finish_effect(Host& host);

// The parameters as add_parameter delivered them, and the custom UI registrations.
const std::vector<ParamDefinition>& param_definitions(const Host& host);
const std::vector<CustomUiRecord>& custom_ui_records(const Host& host);
Handle global_handle(const Host& host);

// ---- Direct access to the callbacks ----------------------------------------------------------
// The host's callback tables.  The callbacks that take no effect reference act on the current
// host: the one inside send_command/send_raw, or one made current with HostScope.
const HostUtilities* host_utilities(Host& host);
void set_mouse_source(Host& host, MouseSource* mouse);
void set_suite_provider(Host& host, SuiteProvider* provider);

class HostScope {
  public:
    explicit HostScope(Host& host);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

  private:
    Host* previous_;
};

// An effect reference the host accepts for global calls (no instance).
EffectRef host_effect_ref(Host& host);
EffectRef instance_effect_ref(Host& host, InstanceId instance);

}  // namespace hostsim
