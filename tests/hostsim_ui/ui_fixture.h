// A host around a scripted module that defines the effect's ten parameters: each test makes the
// module answer a command with its own code, inside the real call, with the host's records.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"

namespace ui_fixture {

// The parameters the scripted module defines, as the effect does: 1 the custom control (185 x
// 140), 2 a slider 0..200 at 20, 3 a popup of three choices at 1, 4 to 9 sliders 0..255 at 127.
constexpr int32_t FUZZINESS = 2;

struct Call {
    int32_t command = 0;
    HostInput* input = nullptr;
    HostOutput* output = nullptr;
    ParamRecord** params = nullptr;
    UiEventInfo* event = nullptr;  // CMD_UI_EVENT only
    int32_t value(int32_t index) const { return params[index]->u.value; }
};

using Script = std::function<int32_t(Call&)>;

// The four suites as one write needs them.
struct Suites {
    const PfInterfaceSuite1* pf = nullptr;
    const EffectSuite1* effect = nullptr;
    const StreamSuite4* stream = nullptr;
    const KeyframeSuite1* keyframe = nullptr;
};
// Acquires all four (the test fails when one is refused); release_all gives them back.
Suites acquire_all(const HostInput* input);
void release_all(const HostInput* input);

// One parameter write the way the effect makes it: acquire, effect, stream, value, count, set
// (keyframe or stream), then everything given back in reverse.  The first failure ends the
// steps and is the result.
int32_t write_value(const HostInput* input, int32_t index, double value);

// A layer whose pixel (x, y) is (255, x, y, x + y) truncated to bytes.
hostsim::RgbaImage gradient_layer(int32_t width, int32_t height);

class UiHost : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sends `command` to the instance with `script` as the module's answer.
    hostsim::CallOutcome during(int32_t command, const Script& script, void* extra = nullptr);
    // Every UI event and render the host sends from now on is answered by `script`.
    void answer_with(Script script);

    std::unique_ptr<hostsim::Module> module;
    std::unique_ptr<hostsim::Host> host;
    hostsim::InstanceId id = hostsim::NO_INSTANCE;
};

// The contract faults as one text, for failure messages.
std::string faults_text(const hostsim::Host& host);

}  // namespace ui_fixture
