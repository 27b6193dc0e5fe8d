// The session script through the bridge against the same script on the Linux module in a
// session of this process: every result the same, step by step. Built twice: here the bridged
// side is the Linux module in the child built for this system (the protocol, the shared memory
// and the mirrored record are what is tested), and in tests/win32 it is the Windows module in
// its Windows child under wine (BRIDGED_MODULE, with BRIDGE_CHILD ""), which must key, draw and
// answer as the Linux module does.
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/session_script.h"

namespace {

namespace hs = huesift_session;

struct Sides {
    session_script::Results here, bridged;
    std::string error;
};

const Sides& sides() {
    static const Sides s = [] {
        Sides out;
        try {
            out.here = session_script::run_script({HUESIFT_MODULE_PATH});
            hs::SessionOptions options{BRIDGED_MODULE};
            options.child_program = BRIDGE_CHILD;
            out.bridged = session_script::run_script(options);
        } catch (const hs::SessionError& e) {
            out.error = e.what();
        }
        return out;
    }();
    return s;
}

class SameScript : public ::testing::TestWithParam<std::string> {};

TEST_P(SameScript, TheBridgedSessionAnswersAsTheSessionHere) {
    ASSERT_EQ(sides().error, "");
    const session_script::Results here = session_script::step_results(sides().here, GetParam());
    const session_script::Results bridged =
        session_script::step_results(sides().bridged, GetParam());
    ASSERT_FALSE(here.empty());
    for (const auto& [key, value] : here) {
        const auto other = bridged.find(key);
        if (other == bridged.end()) {
            ADD_FAILURE() << key << " is missing through the bridge";
            continue;
        }
        EXPECT_TRUE(value == other->second)
            << key << ": " << session_script::first_difference(value, other->second);
    }
    EXPECT_EQ(here.size(), bridged.size());
}

INSTANTIATE_TEST_SUITE_P(Steps, SameScript, ::testing::ValuesIn(session_script::step_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The script does what it says, so that its sameness means something.
TEST(SameScriptSelfCheck, TheScriptKeysPicksDragsAndFails) {
    ASSERT_EQ(sides().error, "");
    const session_script::Results& r = sides().here;
    EXPECT_EQ(r.at("render_lab.render.result"), "ok");
    EXPECT_NE(r.at("drag_lab_key.values"), r.at("layer.values"));
    EXPECT_EQ(r.at("drag_by_steps.press_preview"), "held");
    EXPECT_EQ(r.at("drag_by_steps.press_button"), "clicked");
    EXPECT_NE(r.at("keyframes.streams").find("min1: 0=50 15="), std::string::npos)
        << r.at("keyframes.streams");
    EXPECT_EQ(r.at("errors.pick_outside").rfind("error kind 1: ", 0), 0u);
    EXPECT_EQ(r.at("progress_and_cancel.cancelled.result").rfind("error kind 2: ", 0), 0u);
    EXPECT_EQ(r.at("progress_and_cancel.heard"), "rows of 61");
    EXPECT_EQ(r.count("record.log_forgotten"), 1u);
    EXPECT_EQ(r.at("finish.finish"), "ok");
    EXPECT_EQ(r.at("finish.faults"), "");
}

}  // namespace
