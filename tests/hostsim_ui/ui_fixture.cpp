/*
 * Lets a test act as the module behind a simulated host. The host is given one fixed entry point,
 * which passes each command to whatever script is set at that moment and answers 0 when there is
 * none. Setting up runs a script that defines the parameters, then adds an instance with a small
 * layer. After that a test sets a script for one command or for a stretch of events, and the
 * script works on the host's own records from inside the call. The suite helpers are meant to be
 * called from such a script, since they need the input record of the running call.
 */
#include "hostsim_ui/ui_fixture.h"

#include <cstring>

namespace ui_fixture {

namespace {

// The entry point is a plain function that receives no test object, so the script has to be
// reachable from here. There is one slot, so only one script can be in force at a time.
Script g_script;

int32_t HOST_CALL scripted_entry(int32_t command, HostInput* input, HostOutput* output,
                                 ParamRecord** params, ImageWorld*, void* extra) {
    if (!g_script) return 0;
    // The extra argument is an event record only for CMD_UI_EVENT. For other commands it is not
    // cast and the script sees a null event.
    Call call{command, input, output, params,
              command == CMD_UI_EVENT ? static_cast<UiEventInfo*>(extra) : nullptr};
    return g_script(call);
}

ParamRecord slider(const char* name, int32_t low, int32_t high, int32_t value) {
    ParamRecord p{};
    p.kind = PARAM_KIND_SLIDER;
    // The record starts zeroed and at most size - 1 characters are copied, so even a name that is
    // cut short stays terminated.
    std::strncpy(p.name, name, PARAM_NAME_SIZE - 1);
    p.u.slider.value = value;
    p.u.slider.accept_min = p.u.slider.slider_min = low;
    p.u.slider.accept_max = p.u.slider.slider_max = high;
    p.u.slider.default_value = value;
    return p;
}

// The effect's parameters: the control, Fuzziness, Color Space and the six ranges.
int32_t define_params(Call& c) {
    ParamRecord control{};
    control.kind = PARAM_KIND_CONTROL;
    control.ui_flags = PARAM_UI_OWNER_DRAWN;
    control.ui_width = 185;
    control.ui_height = 140;
    std::strncpy(control.name, "Preview", PARAM_NAME_SIZE - 1);
    ParamRecord space{};
    space.kind = PARAM_KIND_POPUP;
    std::strncpy(space.name, "Color Space", PARAM_NAME_SIZE - 1);
    space.u.popup.value = 1;
    space.u.popup.choice_count = 3;
    space.u.popup.default_choice = 1;
    space.u.popup.choices = "Lab|YUV|RGB";
    std::vector<ParamRecord> defs = {control, slider("Fuzziness", 0, 200, 20), space};
    // Six equal sliders follow the first three records, which gives them the indices 4 to 9.
    for (int i = 0; i < 6; ++i) defs.push_back(slider("Range", 0, 255, 127));
    for (const ParamRecord& d : defs) {
        const int32_t r = c.input->add_parameter(c.input->effect_ref, -1, &d);
        if (r != 0) return r;
    }
    // Nine records are added above, the control, one slider, the popup and six ranges. The tenth
    // is index 0, which the module does not add, so the control is index 1.
    c.output->param_count = 10;
    return 0;
}

}  // namespace

Suites acquire_all(const HostInput* input) {
    Suites s;
    const SuiteService* service = input->suites;
    // These checks are not fatal ones because those need a function returning void. A refused
    // suite fails the test, but the function still returns.
    EXPECT_EQ(service->acquire_suite(SUITE_PF_INTERFACE, SUITE_PF_INTERFACE_VERSION,
                                     reinterpret_cast<const void**>(&s.pf)),
              0);
    EXPECT_EQ(service->acquire_suite(SUITE_EFFECT, SUITE_EFFECT_VERSION,
                                     reinterpret_cast<const void**>(&s.effect)),
              0);
    EXPECT_EQ(service->acquire_suite(SUITE_STREAM, SUITE_STREAM_VERSION,
                                     reinterpret_cast<const void**>(&s.stream)),
              0);
    EXPECT_EQ(service->acquire_suite(SUITE_KEYFRAME, SUITE_KEYFRAME_VERSION,
                                     reinterpret_cast<const void**>(&s.keyframe)),
              0);
    return s;
}

void release_all(const HostInput* input) {
    input->suites->release_suite(SUITE_PF_INTERFACE, SUITE_PF_INTERFACE_VERSION);
    input->suites->release_suite(SUITE_EFFECT, SUITE_EFFECT_VERSION);
    input->suites->release_suite(SUITE_STREAM, SUITE_STREAM_VERSION);
    input->suites->release_suite(SUITE_KEYFRAME, SUITE_KEYFRAME_VERSION);
}

int32_t write_value(const HostInput* input, int32_t index, double value) {
    const char* names[4] = {SUITE_PF_INTERFACE, SUITE_EFFECT, SUITE_STREAM, SUITE_KEYFRAME};
    const int32_t versions[4] = {1, 1, 4, 1};
    const void* tables[4] = {nullptr, nullptr, nullptr, nullptr};
    int acquired = 0;
    int32_t r = 0;
    // Counts only successes, as the break skips the increment. If the third suite is refused the
    // count stays 2, and the loop at the end releases the first two.
    for (; acquired < 4 && r == 0; ++acquired) {
        r = input->suites->acquire_suite(names[acquired], versions[acquired], &tables[acquired]);
        if (r != 0) break;
    }
    const auto* pf = static_cast<const PfInterfaceSuite1*>(tables[0]);
    const auto* effects = static_cast<const EffectSuite1*>(tables[1]);
    const auto* streams = static_cast<const StreamSuite4*>(tables[2]);
    const auto* keys = static_cast<const KeyframeSuite1*>(tables[3]);
    EffectHandle effect = nullptr;
    StreamHandle stream = nullptr;
    StreamValue v{};
    // The value is a record, not a handle that can be compared with null, so a flag remembers
    // whether there is one to give back.
    bool have_value = false;
    const HostTime time = {input->current_time, input->time_scale};
    if (r == 0) r = pf->effect_for_reference(0, input->effect_ref, &effect);
    if (r == 0) r = streams->stream_for_param(0, effect, index, &stream);
    if (r == 0) {
        r = streams->stream_value_at(0, stream, 0, &time, 1, &v);
        have_value = r == 0;
    }
    int32_t count = 0;
    if (r == 0) {
        // Only the number is replaced in the record the host filled, because the host refuses a
        // value it did not hand out for that stream.
        v.number = value;
        r = keys->keyframe_count(stream, &count);
    }
    // A parameter with keyframes is changed at the key found for the current time. One without is
    // set as a whole.
    if (r == 0 && count != 0) {
        int32_t k = 0;
        r = keys->keyframe_at_time(stream, 0, &time, &k);
        if (r == 0) r = keys->set_keyframe_value(stream, k, &v);
    } else if (r == 0) {
        r = streams->set_stream_value(0, stream, &v);
    }
    // Reached after success and failure alike, and each step gives back only what was really
    // obtained. The disposal results are dropped so that the first failure of the write itself is
    // what is returned.
    if (have_value) streams->dispose_stream_value(&v);
    if (stream != nullptr) streams->dispose_stream(stream);
    if (effect != nullptr) effects->dispose_effect(effect);
    for (int i = 0; i < acquired; ++i) input->suites->release_suite(names[i], versions[i]);
    return r;
}

hostsim::RgbaImage gradient_layer(int32_t width, int32_t height) {
    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            // The colour bytes spell out the position, so a test can tell which layer pixel it
            // sees: (5, 7) holds 255, 5, 7, 12. The sum wraps at 256, which a 40 x 30 layer does
            // not reach, since its largest is 39 + 29 = 68.
            p[0] = 255;
            p[1] = static_cast<uint8_t>(x);
            p[2] = static_cast<uint8_t>(y);
            p[3] = static_cast<uint8_t>(x + y);
        }
    }
    return image;
}

void UiHost::SetUp() {
    // A test may call this again, so the old host goes before the module it was built from is
    // replaced.
    host.reset();
    module = std::make_unique<hostsim::Module>();
    module->path = "(scripted)";
    module->entry_point_name = "main";
    module->entry = scripted_entry;
    host = std::make_unique<hostsim::Host>(*module);
    g_script = define_params;
    hostsim::CallOutcome defined = hostsim::send_command(*host, CMD_DEFINE_PARAMS);
    ASSERT_EQ(defined.result, 0);
    id = hostsim::add_instance(*host, {gradient_layer(40, 30)});
    g_script = nullptr;
}

// Runs even when setting up failed, and then clears the script that was left in place.
void UiHost::TearDown() {
    g_script = nullptr;
    host.reset();
}

hostsim::CallOutcome UiHost::during(int32_t command, const Script& script, void* extra) {
    // Replaces a script set by answer_with, and none is in force afterwards, so captured
    // references to a test's locals are not used after the call.
    g_script = script;
    hostsim::CallOutcome outcome = hostsim::send_command(*host, command, id, extra);
    g_script = nullptr;
    return outcome;
}

void UiHost::answer_with(Script script) {
    // Stays until it is replaced. Passing nullptr stores an empty function, after which the entry
    // point answers 0 again.
    g_script = std::move(script);
}

std::string faults_text(const hostsim::Host& host) {
    std::string text;
    for (const std::string& f : hostsim::contract_faults(host)) text += f + "\n";
    return text;
}

}  // namespace ui_fixture
