// A host around a scripted module: the test's code runs inside a call of the entry point, with
// the records the host made, just as the module's code would.
#pragma once

#include <gtest/gtest.h>

#include "fixtures.h"

struct CallContext {
    int32_t command;
    HostInput* input;
    HostOutput* output;
    ParamRecord** params;
    ImageWorld* output_image;
    const HostUtilities* u() const { return input->utils; }
    EffectRef ref() const { return input->effect_ref; }
};

class ScriptedHost : public ::testing::Test {
  protected:
    void SetUp() override { make_host(); }
    void TearDown() override { fixtures::script = nullptr; }

    void make_host(const hostsim::HostConfig& config = {},
                   std::vector<hostsim::Resource> resources = {}) {
        host.reset();
        module = std::make_unique<fixtures::ScriptedModule>(std::move(resources));
        host = std::make_unique<hostsim::Host>(module->module, config);
    }

    // Sends `command` and runs `body` as the module's answer; the result is body's.
    hostsim::CallOutcome during(int32_t command, const std::function<int32_t(CallContext&)>& body,
                                hostsim::InstanceId instance = hostsim::NO_INSTANCE) {
        fixtures::script = [&](int32_t cmd, HostInput* in, HostOutput* out, ParamRecord** params,
                               ImageWorld* image, void*) {
            CallContext c{cmd, in, out, params, image};
            return body(c);
        };
        hostsim::CallOutcome outcome = hostsim::send_command(*host, command, instance);
        fixtures::script = nullptr;
        return outcome;
    }

    hostsim::HostCounts counts() const { return hostsim::host_counts(*host); }

    std::unique_ptr<fixtures::ScriptedModule> module;
    std::unique_ptr<hostsim::Host> host;
};

// A small opaque layer whose red channel numbers the pixels (x + 10 y) and green is 200.
inline hostsim::RgbaImage numbered_layer(int32_t width, int32_t height) {
    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            p[0] = 255;
            p[1] = static_cast<uint8_t>(x + 10 * y);
            p[2] = 200;
            p[3] = 0;
        }
    }
    return image;
}
