// The validator: which sessions each level plays, its one-line plans, and a sweep of our
// module through the program, which must find every session clean.
#include "validate/validate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace validate;

namespace {

// A session of five calls: two callbacks that answer a code, two and one that answer a null.
const std::vector<std::string> CALLS = {"alloc_handle", "lock_handle", "alloc_handle",
                                        "unlock_handle", "get_string"};

std::vector<std::string> plan_texts(const std::vector<SessionPlan>& plans) {
    std::vector<std::string> texts;
    for (const SessionPlan& p : plans) texts.push_back(plan_text(p));
    return texts;
}

}  // namespace

TEST(ValidatePlans, EachLevelFailsTheCallsItPromises) {
    struct Case {
        int level;
        std::vector<std::string> plans;
    };
    const Case cases[] = {
        {1, {}},
        // Each callback at its first call, with its first failure kind.
        {2, {"0:null:once", "1:error:once", "3:error:once", "4:null:once"}},
        {3, {"0:null:once", "1:error:once", "2:null:once", "3:error:once", "4:null:once"}},
        {4,
         {"0:null:once", "0:null:onward", "1:error:once", "1:error:onward", "1:nomem:once",
          "1:nomem:onward", "2:null:once", "2:null:onward", "3:error:once", "3:error:onward",
          "3:nomem:once", "3:nomem:onward", "4:null:once", "4:null:onward"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        EXPECT_EQ(plan_texts(plans_for_level(k.level, CALLS)), k.plans);
    }
    // The second alloc_handle of the session is that callback's second call.
    const std::vector<SessionPlan> three = plans_for_level(3, CALLS);
    ASSERT_EQ(three.size(), 5u);
    EXPECT_EQ(three[2].points[0].callback, "alloc_handle");
    EXPECT_EQ(three[2].points[0].nth, 2);
    // Level 5 adds pairs of distinct fail points, the earlier first, the same in every run.
    const std::vector<SessionPlan> five = plans_for_level(5, CALLS);
    const std::vector<SessionPlan> again = plans_for_level(5, CALLS);
    EXPECT_EQ(plan_texts(five), plan_texts(again));
    size_t pairs = 0;
    for (const SessionPlan& p : five) {
        if (p.points.size() != 2) continue;
        ++pairs;
        EXPECT_LT(p.points[0].position, p.points[1].position);
    }
    EXPECT_GT(pairs, 100u);
}

TEST(ValidatePlans, PlansReadBackAndBadOnesAreNamed) {
    for (const char* text : {"clean", "12:error:once", "3:nomem:onward,40:null:once"}) {
        SessionPlan plan;
        std::string error;
        ASSERT_TRUE(parse_plan(text, plan, error)) << text << ": " << error;
        EXPECT_EQ(plan_text(plan), text);
    }
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"12", "'12' is not POSITION:KIND:once|onward"},
        {"x:error:once", "'x' is not a position"},
        {"-1:error:once", "'-1' is not a position"},
        {"1:crash:once", "'crash' is not a failure kind (error, nomem or null)"},
        {"1:error:twice", "'twice' is neither once nor onward"},
        {"", "no fail point"},
    };
    for (const Bad& b : bad) {
        SessionPlan plan;
        std::string error;
        EXPECT_FALSE(parse_plan(b.text, plan, error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
}

// Every call of a whole session failed once: no crash, hang, leak, misbehaviour, success
// reported for a failure, or broken next session.  A failed lock_handle, free_handle or other
// release that the host did not carry out, or that the module ignored, shows here.
TEST(ValidateSweep, OurModuleIsCleanAtEveryFailPoint) {
    const std::filesystem::path report =
        std::filesystem::path(testing::TempDir()) / "validate_report.json";
    std::filesystem::remove(report);
    const std::string command = std::string(HUESIFT_PROGRAM) + " validate " + HUESIFT_MODULE_PATH +
                                " --level " + std::to_string(VALIDATE_TEST_LEVEL) +
                                " --jobs 2 --report " + report.string() + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" 0 failed"), std::string::npos) << out;
    std::ifstream in(report);
    std::stringstream json;
    json << in.rdbuf();
    EXPECT_NE(json.str().find("\"failed\": 0"), std::string::npos) << json.str();
    EXPECT_NE(json.str().find("\"steps\": [\"global init and parameters\""), std::string::npos);
    EXPECT_EQ(json.str().find("\"positions\": 0"), std::string::npos);
}
