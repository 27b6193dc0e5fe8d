// The validator: which sessions each level plays, its one-line plans, and a sweep of our
// module through the program, which must find every session clean.
#include "validate/validate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/case_names.h"
#include "validate/wire.h"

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

// The clean session must show every step of the session doing its work: each one that did not,
// or that it never came to, is a line of its own naming the step and why.
TEST(ValidatePlans, EveryStepTheCleanSessionDidNotDoIsNamed) {
    std::vector<std::string> done(STEP_COUNT);
    EXPECT_TRUE(session_shortfalls(done).empty());

    std::vector<std::string> render_failed = done;
    render_failed[STEP_RENDER_YUV] = "the render answered 4";
    const std::vector<Shortfall> one = session_shortfalls(render_failed);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].step, "render YUV");
    EXPECT_EQ(one[0].detail,
              "the clean session's render YUV never did its work (the render answers success and "
              "the frame is written): the render answered 4");

    // A recording that stops after the instance's init lacks every step after it.
    const std::vector<Shortfall> short_record = session_shortfalls({"", ""});
    ASSERT_EQ(short_record.size(), STEP_COUNT - 2u);
    EXPECT_EQ(short_record.front().step, SESSION_PLAN[STEP_RENDER_LAB].name);
    EXPECT_EQ(short_record.back().step, "releases");
    EXPECT_NE(short_record.back().detail.find(": the session never came to it"), std::string::npos);
}

// What a child program is handed and answers: every fail point arrives whole, and a batch or
// an answer that is not what it should be is refused, never half read.
TEST(ValidateWire, BatchesAndOutcomesReadBackAndBadLinesAreRefused) {
    const std::vector<SessionPlan> plans = {
        SessionPlan{},
        {{{7, "lock_handle", 2, "no memory", true}}},
        {{{0, "alloc_handle", 1, "null", false}, {40, "get_string", 3, "null", true}}},
    };
    Batch batch;
    std::string error;
    ASSERT_TRUE(
        parse_batch_text(batch_text(plans, 1, 3, {5, 18446744073709551615ull}), batch, error))
        << error;
    EXPECT_EQ(batch.reference, (std::vector<uint64_t>{5, 18446744073709551615ull}));
    ASSERT_EQ(batch.plans.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(batch.plans[i].first, i + 1);
        const SessionPlan& want = plans[i + 1];
        const SessionPlan& got = batch.plans[i].second;
        ASSERT_EQ(got.points.size(), want.points.size());
        for (size_t k = 0; k < want.points.size(); ++k) {
            EXPECT_EQ(got.points[k].position, want.points[k].position);
            EXPECT_EQ(got.points[k].callback, want.points[k].callback);
            EXPECT_EQ(got.points[k].nth, want.points[k].nth);
            EXPECT_EQ(got.points[k].kind, want.points[k].kind);
            EXPECT_EQ(got.points[k].onward, want.points[k].onward);
        }
    }
    ASSERT_TRUE(parse_batch_text(batch_text(plans, 0, 1, {}), batch, error)) << error;
    ASSERT_EQ(batch.plans.size(), 1u);
    EXPECT_TRUE(batch.plans[0].second.points.empty());

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"", "the batch does not start with the reference line"},
        {"reference 1 x\n", "'x' is not a digest"},
        {"reference\nclean\n", "line 2 is not INDEX<TAB>PLAN"},
        {"reference\n3\tlock_handle 0 error once 1\n",
         "line 2: 'lock_handle 0 error once 1' is not CALLBACK NTH KIND once|onward POSITION"},
        {"reference\n3\tlock_handle 1 crash once 1\n",
         "line 2: 'lock_handle 1 crash once 1' is not CALLBACK NTH KIND once|onward POSITION"},
        {"reference\n3\tlock_handle 1 error once\n",
         "line 2: 'lock_handle 1 error once' is not CALLBACK NTH KIND once|onward POSITION"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parse_batch_text(b.text, batch, error)) << b.text;
        EXPECT_EQ(error, b.error);
    }

    // The recording: each call with the step it is made in; a child that wrote none is named.
    SessionRecord record;
    record.callbacks = {"alloc_handle", "lock_handle"};
    record.call_steps = {0, 3};
    record.digests = {1, 2, 3, 4};
    record.steps = {"global init", "render Lab"};
    record.shortfalls = {"", "the render\tanswered 4"};
    const SessionRecord read = parse_record_lines(record_lines(record));
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(read.callbacks, record.callbacks);
    EXPECT_EQ(read.call_steps, record.call_steps);
    EXPECT_EQ(read.digests, record.digests);
    EXPECT_EQ(read.steps, record.steps);
    EXPECT_EQ(read.shortfalls, (std::vector<std::string>{"", "the render answered 4"}));
    EXPECT_EQ(parse_record_lines("").problem, "record: the child wrote no recording");

    // An answer: a problem and a step with tabs or newlines in them still fit one line.
    Outcome o{12, "left alive: 1\thandle(s)", "render\nLab", true}, back;
    const std::string line = outcome_line(o);
    EXPECT_EQ(line, "12\tleft alive: 1 handle(s)\trender Lab\t1\n");
    ASSERT_TRUE(parse_outcome_line(line.substr(0, line.size() - 1) + "\r", back));
    EXPECT_EQ(back.index, 12u);
    EXPECT_EQ(back.problem, "left alive: 1 handle(s)");
    EXPECT_EQ(back.step, "render Lab");
    EXPECT_TRUE(back.absorbed);
    for (const char* wrong : {"", "12", "12\t\t", "x\t\t\t0", "12\t\t\t2", "!\tunhandled"}) {
        EXPECT_FALSE(parse_outcome_line(wrong, back)) << wrong;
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
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(json.is_object()) << "the report is no JSON object";
    EXPECT_EQ(json["failed"], 0) << json.dump(2);
    ASSERT_FALSE(json["steps"].empty());
    EXPECT_EQ(json["steps"][0], "global init and parameters");
    EXPECT_GT(json["positions"].get<int>(), 0);
    EXPECT_EQ(json["failures"], nlohmann::json::array());
}

namespace {

struct Ran {
    int status = -1;  // the exit status, -1 when it did not exit
    std::string out;
    std::string err;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The outputs go to files, so that a process the run left behind cannot hold the test up.
Ran run_program(const std::string& environment, const std::string& arguments) {
    const std::filesystem::path base =
        std::filesystem::path(testing::TempDir()) / ("validate_run_" + std::to_string(getpid()));
    const std::string out = base.string() + ".out", err = base.string() + ".err";
    const std::string command = environment + " " + HUESIFT_PROGRAM + " " + arguments + " >'" +
                                out + "' 2>'" + err + "' </dev/null";
    Ran r;
    const int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = file_text(out);
    r.err = file_text(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// The processes whose environment holds `variable` ("NAME=VALUE") a second after the run, by
// then long ended if they were killed; each is killed here, so that a failure leaves none.
std::vector<pid_t> survivors(const std::string& variable) {
    const std::string wanted = '\0' + variable + '\0';
    std::vector<pid_t> marked;
    for (int wait = 0; wait < 20; ++wait) {
        marked.clear();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (('\0' + file_text(entry.path() / "environ")).find(wanted) != std::string::npos) {
                marked.push_back(std::stoi(name));
            }
        }
        if (marked.empty()) break;
        usleep(50 * 1000);
    }
    for (pid_t pid : marked) kill(pid, SIGKILL);
    return marked;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// A module with one fault added where the host fails alloc_handle (or a render gives up): each
// fault fails the run, is reported for the sessions it happened in with a repro that shows it
// again alone, and the other sessions of the level are still played, in forks and in the
// child program alike.  One ctest test a case, so that they run side by side.
struct FaultCase {
    const char* name;
    const char* fault;
    bool child;
    const char* check;
    const char* detail;
};
using test_support::operator<<;

class ValidateCatches : public testing::TestWithParam<FaultCase> {};

TEST_P(ValidateCatches, TheFaultFailsTheRunWithARepro) {
    const FaultCase& c = GetParam();
    const std::string module = HUESIFT_MISBEHAVING_MODULE;
    // Every process of the run carries the mark: none may outlive it.
    const std::string mark =
        std::string("HUESIFT_TEST_MARK=") + c.name + "-" + std::to_string(getpid());
    const std::string env = std::string("HUESIFT_TEST_MISBEHAVE=") + c.fault + " " + mark;
    const std::string child = c.child ? std::string(" --child ") + HUESIFT_VALIDATE_CHILD : "";
    // A hang is waited for a second; anything else gets time to end as it will, since a crash
    // under the sanitizers first writes its report, slowly on a busy machine.
    const std::string timeout =
        std::string(" --timeout ") + (std::string(c.check) == "hang" ? "1" : "30");
    const Ran r = run_program(env, "validate " + module + " --level 2 --jobs 2" + timeout + child);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(survivors(mark), std::vector<pid_t>{});
    const std::vector<std::string> failed = lines_starting(r.out, "FAIL ");
    ASSERT_FALSE(failed.empty()) << r.out << r.err;
    for (const std::string& line : failed) {
        EXPECT_EQ(line.rfind(std::string("FAIL ") + c.check + ": ", 0), 0u) << line;
        EXPECT_NE(line.find(c.detail), std::string::npos) << line;
        EXPECT_NE(line.find("; during "), std::string::npos) << line;
    }
    // Every session of the level was played (level 2: one per callback), the failed ones
    // counted once.
    const std::vector<std::string> total = lines_starting(r.out, "validate level 2: ");
    ASSERT_EQ(total.size(), 1u) << r.out;
    const std::string counts = "37 sessions, " + std::to_string(37 - failed.size()) + " passed";
    EXPECT_NE(total[0].find(counts), std::string::npos) << total[0];

    // The first failure's repro plays that session alone, and it fails the same way.
    const size_t at = failed[0].find("repro: huesift ");
    ASSERT_NE(at, std::string::npos) << failed[0];
    const Ran again = run_program(env, failed[0].substr(at + 15) + timeout);
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    const std::vector<std::string> alone = lines_starting(again.out, "FAIL ");
    ASSERT_EQ(alone.size(), 1u) << again.out << again.err;
    EXPECT_EQ(alone[0].substr(0, alone[0].find(';')), failed[0].substr(0, failed[0].find(';')));
    EXPECT_NE(again.out.find("1 sessions, 0 passed"), std::string::npos) << again.out;
    EXPECT_EQ(survivors(mark), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ValidateCatches,
    testing::Values(
        FaultCase{"crash", "crash", false, "crash", "the child "},
        FaultCase{"crashInTheChildProgram", "crash", true, "crash", "the child "},
        FaultCase{"hang", "hang", false, "hang", "no answer in 1 s"},
        FaultCase{"hangInTheChildProgram", "hang", true, "hang", "no answer in 1 s"},
        FaultCase{"leak", "leak", false, "left alive", "1 handle(s) after the releases"},
        FaultCase{"misuse", "misuse", false, "misbehaviour", "free_handle: a freed handle"},
        FaultCase{"success", "success", false, "success reported", "answered success"},
        // A process the module starts is ended with its session, or with its child's group
        // when the child crashes or hangs (the crash is seen as one, though the process holds
        // the child's answers open).
        FaultCase{"fork", "fork", false, "left alive", "1 process(es) the module started"},
        FaultCase{"forkInTheChildProgram", "fork", true, "left alive",
                  "1 process(es) the module started"},
        FaultCase{"forkThenCrash", "fork-crash", false, "crash", "the child "},
        FaultCase{"forkThenHang", "fork-hang", false, "hang", "no answer in 1 s"},
        FaultCase{"forkThenHangInTheChildProgram", "fork-hang", true, "hang", "no answer in 1 s"}),
    test_support::CaseName());

// A module whose every render fails: its clean session renders nothing, takes no sample and
// drags nothing, so no session of the level tests those, and the run fails naming each step
// the clean session never did and why, though every session it played passed.
TEST(ValidateCoverage, EachStepTheCleanSessionNeverDidFailsTheRun) {
    const Ran r =
        run_program("HUESIFT_TEST_MISBEHAVE=render",
                    std::string("validate ") + HUESIFT_MISBEHAVING_MODULE + " --level 2 --jobs 2");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<std::string> steps;
    for (const std::string& line : lines_starting(r.out, "FAIL ")) {
        EXPECT_EQ(line.rfind("FAIL not covered: the clean session's ", 0), 0u) << line;
        const size_t at = line.find("; during ");
        ASSERT_NE(at, std::string::npos) << line;
        steps.push_back(line.substr(at + 9, line.find(';', at + 9) - at - 9));
    }
    std::vector<std::string> want;
    for (SessionStep step :
         {STEP_RENDER_LAB, STEP_RENDER_YUV, STEP_RENDER_RGB, STEP_RENDER_LAB_DOWNSAMPLED,
          STEP_RENDER_YUV_DOWNSAMPLED, STEP_RENDER_RGB_DOWNSAMPLED, STEP_PICK_COMPOSITION,
          STEP_PICK_KEYFRAMES, STEP_DRAG}) {
        want.push_back(SESSION_PLAN[step].name);
    }
    EXPECT_EQ(steps, want) << r.out;
    EXPECT_NE(r.out.find("render Lab never did its work (the render answers success and the "
                         "frame is written): the render answered 4;"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> total = lines_starting(r.out, "validate level 2: ");
    ASSERT_EQ(total.size(), 1u) << r.out;
    int calls = 0, callbacks = 0, sessions = 0, passed = 0;
    ASSERT_EQ(std::sscanf(total[0].c_str(),
                          "validate level 2: %d calls of %d callbacks; %d sessions, %d passed",
                          &calls, &callbacks, &sessions, &passed),
              4)
        << total[0];
    EXPECT_GT(sessions, 0);
    EXPECT_EQ(passed, sessions) << total[0];
    EXPECT_NE(total[0].find(", 9 failed"), std::string::npos) << total[0];
}

// --strict: the child aborts at the module's first misbehaviour, with the host's line naming it
// and the stack on the error output; the run fails there and goes on with the next session.
TEST(ValidateStrict, AbortsAtTheFirstMisbehaviourWithTheStack) {
    const Ran r = run_program(
        "HUESIFT_TEST_MISBEHAVE=misuse",
        std::string("validate ") + HUESIFT_MISBEHAVING_MODULE + " --level 2 --jobs 2 --strict");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> failed = lines_starting(r.out, "FAIL ");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0].rfind("FAIL crash: the child killed by signal 6", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find("--strict aborts at a misbehaviour"), std::string::npos);
    EXPECT_NE(failed[0].find(" --strict --only "), std::string::npos) << failed[0];
    EXPECT_NE(r.out.find("37 sessions, 36 passed"), std::string::npos) << r.out;
    const std::string said =
        "hostsim: strict: the module misbehaved: use after free: free_handle: a freed handle\n";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The stack follows, down through the module's frames.
    const std::string stack = r.err.substr(at + said.size());
    EXPECT_NE(stack.find("Misbehaving.kqx("), std::string::npos) << stack;
    // Without --strict the same session is a misbehaviour, not a crash.
    const Ran plain = run_program("HUESIFT_TEST_MISBEHAVE=misuse",
                                  std::string("validate ") + HUESIFT_MISBEHAVING_MODULE +
                                      " --only " + failed[0].substr(failed[0].rfind(' ') + 1));
    EXPECT_NE(plain.out.find("FAIL misbehaviour: free_handle: a freed handle"), std::string::npos)
        << plain.out;
}

// The session fuzzer's seeds replayed against a module in children: a seed that crashes the
// module is reported with the seed's file and a repro that replays it alone, and the other
// seeds are still replayed; a place that is not there is named.
TEST(ValidateSeeds, ASeedThatCrashesTheModuleIsReportedAndTheRestReplayed) {
    const std::string seeds = std::string(HUESIFT_SOURCE_DIR) + "/fuzz/corpus/session";
    const Ran r = run_program("HUESIFT_TEST_MISBEHAVE=crash",
                              std::string("validate ") + HUESIFT_MISBEHAVING_MODULE +
                                  " --level 1 --jobs 2 --seeds " + seeds);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> failed = lines_starting(r.out, "FAIL ");
    ASSERT_FALSE(failed.empty()) << "no seed fails alloc_handle any more: " << r.out;
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        files += entry.path().filename().string()[0] != '.';
    }
    for (const std::string& line : failed) {
        EXPECT_EQ(line.rfind("FAIL fuzz seed: " + seeds + "/", 0), 0u) << line;
        EXPECT_NE(line.find(": the replay "), std::string::npos) << line;
    }
    EXPECT_NE(r.out.find(std::to_string(files) + " fuzz seeds replayed, " +
                         std::to_string(files - failed.size()) + " passed, "),
              std::string::npos)
        << r.out;
    const size_t at = failed[0].find("repro: huesift ");
    ASSERT_NE(at, std::string::npos);
    const Ran again = run_program("HUESIFT_TEST_MISBEHAVE=crash", failed[0].substr(at + 15));
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("1 fuzz seeds replayed, 0 passed, 1 failed"), std::string::npos)
        << again.out;
    // Without the fault every seed passes.
    const Ran clean = run_program(
        "", std::string("validate ") + HUESIFT_MISBEHAVING_MODULE + " --level 1 --seeds " + seeds);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
}

// What the validator cannot run with is named on one line, with the usage error's status.
TEST(ValidateArguments, BadPlacesAreNamed) {
    struct Case {
        const char* arguments;
        const char* error;
    };
    const Case cases[] = {
        {"--seeds /nonexistent", "huesift: --seeds: no folder or file '/nonexistent'\n"},
        {"--child /nonexistent", "huesift: --child: no file '/nonexistent'\n"},
        {"--only 99999:error:once", "huesift: validate: --only: position 99999 is past the "},
    };
    for (const Case& c : cases) {
        const Ran r = run_program(
            "", std::string("validate ") + HUESIFT_MODULE_PATH + " " + c.arguments + " --level 1");
        EXPECT_NE(r.status, 0) << c.arguments;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_EQ(lines_starting(r.out, "FAIL ").size(), 0u) << r.out;
    }
}

namespace {

// The processes `pid` has started, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// SIGTERM while a child program's session hangs: the validator kills its children (in process
// groups of their own, out of reach of a signal to the validator's group) with what the module
// started in them, writes no report and ends with the cancel's status and line.
TEST(ValidateSignals, ACancelledRunKillsItsChildrenAndWritesNothing) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("validate_cancel_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string report = (dir / "report.json").string();
    const std::string err = (dir / "err.txt").string();
    const std::string mark = "validate-cancel-" + std::to_string(getpid());
    const pid_t validator = fork();
    ASSERT_GE(validator, 0);
    if (validator == 0) {
        // It hangs with a process of the module's started: that goes with its child.
        setenv("HUESIFT_TEST_MISBEHAVE", "fork-hang", 1);
        setenv("HUESIFT_TEST_MARK", mark.c_str(), 1);
        if (freopen(err.c_str(), "w", stderr) == nullptr || !freopen("/dev/null", "w", stdout)) {
            _exit(99);
        }
        execl(HUESIFT_PROGRAM, HUESIFT_PROGRAM, "validate", HUESIFT_MISBEHAVING_MODULE, "--level",
              "2", "--jobs", "2", "--timeout", "600", "--child", HUESIFT_VALIDATE_CHILD, "--report",
              report.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // A child whose session hangs, with the module's process started, as far as /proc shows.
    // Sessions that fail alloc_handle fall in both children's batches, so on a slow machine
    // the other child may be hung with its own module process too.
    std::vector<pid_t> playing;
    size_t started = 0;
    for (int wait = 0; wait < 600 && started == 0; ++wait) {
        playing.clear();
        for (pid_t child : children_of(validator)) {
            if (command_line(child).find("play") == std::string::npos) continue;
            playing.push_back(child);
            started += children_of(child).size();
        }
        if (started == 0) usleep(50 * 1000);
    }
    EXPECT_GE(started, 1u);
    EXPECT_LE(started, 2u);
    kill(validator, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(validator, &status, 0), validator);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    // Nothing of the run is left (each survivor killed, so that a failure here leaves no hung
    // process behind).
    EXPECT_EQ(survivors("HUESIFT_TEST_MARK=" + mark), std::vector<pid_t>{});
    for (pid_t child : playing) {
        EXPECT_NE(kill(child, 0), 0) << "child " << child << " outlived the validator";
    }
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("huesift: cancelled by SIGTERM: the run was stopped, nothing was "
                              "written"),
              std::string::npos)
        << text.str();
    EXPECT_FALSE(std::filesystem::exists(report));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
