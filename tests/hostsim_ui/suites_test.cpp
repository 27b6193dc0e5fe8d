// The host's suites: acquired by name and version, balanced within every call, failable by the
// name of each function.
#include <limits>
#include <string>
#include <vector>

#include "hostsim_ui/ui_fixture.h"

using namespace hostsim;
using namespace ui_fixture;

namespace {

// Looks for a fragment because the full texts carry more than the fault itself, such as the
// command in front of it. It says nothing about how many entries match, so the tests pair it with
// a check on the size of the list.
bool any_fault_contains(const std::vector<std::string>& faults, const std::string& text) {
    for (const std::string& f : faults) {
        if (f.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

using HostSuites = UiHost;

// A suite is found only by its exact name and version: a trailing space, other letter case, or a
// version one lower or one higher is refused. The released tables and the refused requests are
// checked together after the call, where neither may have left a trace.
TEST_F(HostSuites, OnlyTheFourNamesAtTheirVersionsAreServed) {
    struct Case {
        const char* name;
        int32_t version;
        bool served;
    };
    const Case cases[] = {
        {"KQGP PF Interface Suite", 1, true},
        {"KQGP Effect Suite", 1, true},
        {"KQGP Stream Suite", 4, true},
        {"KQGP Keyframe Suite", 1, true},
        {"KQGP Stream Suite", 3, false},
        {"KQGP Stream Suite", 5, false},
        {"KQGP Effect Suite", 0, false},
        {"KQGP Stream Suite ", 4, false},
        {"kqgp stream suite", 4, false},
        {"KQGP Layer Suite", 1, false},
        {"", 1, false},
    };
    CallOutcome call = during(CMD_RENDER, [&](Call& c) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.version));
            // A start value that is not null makes the refused rows meaningful: the host has to
            // write null itself, and an untouched variable would fail the check.
            const void* table = reinterpret_cast<const void*>(1);
            const int32_t r = c.input->suites->acquire_suite(k.name, k.version, &table);
            if (k.served) {
                EXPECT_EQ(r, 0);
                EXPECT_NE(table, nullptr);
                // Released within the same pass, since a suite still held when the call ends is
                // reported as a fault.
                EXPECT_EQ(c.input->suites->release_suite(k.name, k.version), 0);
            } else {
                EXPECT_EQ(r, RESULT_HOST_ERROR);
                EXPECT_EQ(table, nullptr);
            }
        }
        return 0;
    });
    // Seven of the eleven rows are refused, yet the list stays empty: asking for a suite that is
    // not served is answered with an error code and is not a contract fault.
    EXPECT_TRUE(call.faults.empty()) << faults_text(*host);
    EXPECT_EQ(host_counts(*host).suites, 0);
}

TEST_F(HostSuites, TheTablesHoldTheFunctionsAtTheirEntriesAndNothingElseAnswers) {
    // Entry numbers are those of host/host_suites.h; the placeholders around the served entries
    // report a call instead of answering it, so a table read one slot off is caught.
    CallOutcome call = during(CMD_RENDER, [&](Call& c) {
        ui_fixture::Suites s = acquire_all(c.input);
        // Both entries are called directly through the acquired tables, so the fault must name the
        // suite and the entry number that were really reached.
        s.stream->unused_6();
        s.keyframe->unused_2();
        release_all(c.input);
        return 0;
    });
    EXPECT_TRUE(any_fault_contains(call.faults, "entry 6 of \"KQGP Stream Suite\""));
    EXPECT_TRUE(any_fault_contains(call.faults, "entry 2 of \"KQGP Keyframe Suite\""));
    // The exact count shows that acquiring and releasing the four suites around the two calls
    // reported nothing.
    EXPECT_EQ(call.faults.size(), 2u) << faults_text(*host);
}

TEST_F(HostSuites, AWriteThatGivesEverythingBackLeavesNoFault) {
    // Parameter 4 has no keyframes in a fresh host, so this write goes through set_stream_value
    // and not through the keyframe functions.
    CallOutcome call = during(CMD_RENDER, [&](Call& c) { return write_value(c.input, 4, 200); });
    EXPECT_EQ(call.result, 0);
    EXPECT_TRUE(call.faults.empty()) << faults_text(*host);
    EXPECT_EQ(host_counts(*host).suites, 0);
}

// Each thing the suites hand out, left behind by a call: a contract fault naming it, and the
// host takes it back so the next call starts clean.
TEST_F(HostSuites, WhateverACallKeepsIsAContractFault) {
    struct Case {
        const char* name;
        const char* fault;
        // Runs between acquire_all and release_all, so the four tables are usable. It must give
        // back everything except the one thing its row names, because exactly one fault is
        // expected.
        std::function<void(Call&, ui_fixture::Suites&)> leak;
    };
    const Case cases[] = {
        {"suite", "suite \"KQGP Keyframe Suite\" version 1 was acquired and not released",
         [](Call& c, ui_fixture::Suites&) {
             const void* t = nullptr;
             // acquire_all already holds this suite, so this is a second acquisition of it.
             // release_all gives back one of the two, and the one left over is the fault.
             c.input->suites->acquire_suite(SUITE_KEYFRAME, 1, &t);
         }},
        {"effect", "an effect handle from effect_for_reference was not disposed",
         [](Call& c, ui_fixture::Suites& s) {
             EffectHandle e = nullptr;
             s.pf->effect_for_reference(0, c.input->effect_ref, &e);
         }},
        {"stream", "the stream of parameter 6 was not disposed",
         [](Call& c, ui_fixture::Suites& s) {
             EffectHandle e = nullptr;
             StreamHandle st = nullptr;
             s.pf->effect_for_reference(0, c.input->effect_ref, &e);
             s.stream->stream_for_param(0, e, 6, &st);
             // The effect handle goes back while the stream obtained through it is still held, so
             // the report is about the stream alone.
             s.effect->dispose_effect(e);
         }},
        {"stream value", "a stream value of parameter 9 was not disposed",
         [](Call& c, ui_fixture::Suites& s) {
             EffectHandle e = nullptr;
             StreamHandle st = nullptr;
             StreamValue v{};
             HostTime t = {c.input->current_time, c.input->time_scale};
             s.pf->effect_for_reference(0, c.input->effect_ref, &e);
             s.stream->stream_for_param(0, e, 9, &st);
             s.stream->stream_value_at(0, st, 0, &t, 1, &v);
             // The value is still owed after its stream and effect are disposed: giving back the
             // stream does not give back a value read from it.
             s.stream->dispose_stream(st);
             s.effect->dispose_effect(e);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CallOutcome leaky = during(CMD_RENDER, [&](Call& c) {
            ui_fixture::Suites s = acquire_all(c.input);
            k.leak(c, s);
            release_all(c.input);
            return 0;
        });
        // Fatal on a mismatch, because the next checks read the first entry and an empty list has
        // none.
        ASSERT_EQ(leaky.faults.size(), 1u) << faults_text(*host);
        EXPECT_NE(leaky.faults[0].find(k.fault), std::string::npos) << leaky.faults[0];
        // Searching backwards from position 0 can only match at the start, so this tests a prefix:
        // the fault must open with the command that left the thing behind.
        EXPECT_EQ(leaky.faults[0].rfind("after CMD_RENDER (11): ", 0), 0u) << leaky.faults[0];
        EXPECT_EQ(host_counts(*host).suites, 0);
        // A call that does nothing must report nothing. If the host still held the leftover, it
        // would show up again here.
        CallOutcome next = during(CMD_RENDER, [](Call&) { return 0; });
        EXPECT_TRUE(next.faults.empty()) << faults_text(*host);
    }
}

TEST_F(HostSuites, HandlesFromAnEarlierCallOrAlreadyDisposedAreRefused) {
    StreamHandle kept = nullptr;
    during(CMD_RENDER, [&](Call& c) {
        ui_fixture::Suites s = acquire_all(c.input);
        EffectHandle e = nullptr;
        s.pf->effect_for_reference(0, c.input->effect_ref, &e);
        s.stream->stream_for_param(0, e, 4, &kept);
        s.stream->dispose_stream(kept);
        // Used again after its disposal.
        int32_t count = -1;
        // A refused call leaves its output alone, so the count keeps the -1 it was given.
        EXPECT_EQ(s.keyframe->keyframe_count(kept, &count), RESULT_HOST_ERROR);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(s.stream->dispose_stream(kept), RESULT_HOST_ERROR);
        s.effect->dispose_effect(e);
        EXPECT_EQ(s.effect->dispose_effect(e), RESULT_HOST_ERROR);
        release_all(c.input);
        return 0;
    });
    // The outcome of the call is not kept, so the faults are read from the host afterwards.
    const std::vector<std::string>& faults = contract_faults(*host);
    EXPECT_TRUE(any_fault_contains(faults, "keyframe_count: a disposed stream"));
    EXPECT_TRUE(any_fault_contains(faults, "dispose_stream: a disposed stream"));
    EXPECT_TRUE(any_fault_contains(faults, "dispose_effect: a disposed effect handle"));
    // Three refused calls give three faults. None is added at the end of the call, since the
    // stream and the effect were each given back once before the second attempt.
    EXPECT_EQ(faults.size(), 3u) << faults_text(*host);
}

TEST_F(HostSuites, AStreamValueMustBeTheHostsOwnForThatStream) {
    during(CMD_RENDER, [&](Call& c) {
        ui_fixture::Suites s = acquire_all(c.input);
        EffectHandle e = nullptr;
        StreamHandle a = nullptr;
        StreamHandle b = nullptr;
        HostTime t = {0, 30};
        s.pf->effect_for_reference(0, c.input->effect_ref, &e);
        s.stream->stream_for_param(0, e, 4, &a);
        s.stream->stream_for_param(0, e, 5, &b);
        StreamValue of_a{};
        // The one genuine value in this test, read from parameter 4. The attempts below each
        // differ from a correct write in a single respect.
        s.stream->stream_value_at(0, a, 0, &t, 1, &of_a);
        StreamValue made_up{};
        // Names the right stream, but no stream_value_at call filled it, and that alone has it
        // refused.
        made_up.stream = a;
        made_up.number = 3;
        EXPECT_EQ(s.stream->set_stream_value(0, a, &made_up), RESULT_HOST_ERROR);
        // The value is genuine but was read from the stream of parameter 4, and is offered to that
        // of parameter 5.
        EXPECT_EQ(s.stream->set_stream_value(0, b, &of_a), RESULT_HOST_ERROR);
        // Copying the genuine value keeps whatever marks it as the host's, so the refusal is about
        // the number and not about ownership.
        StreamValue nan_value = of_a;
        nan_value.number = std::numeric_limits<double>::quiet_NaN();
        EXPECT_EQ(s.stream->set_stream_value(0, a, &nan_value), RESULT_HOST_ERROR);
        // The refusal also writes null to the handle, so the test loses its only reference to the
        // stream of parameter 5 and cannot dispose it.
        EXPECT_EQ(s.stream->stream_for_param(0, e, 1, &b), RESULT_HOST_ERROR);  // no value
        EXPECT_EQ(b, nullptr);
        s.stream->dispose_stream_value(&of_a);
        EXPECT_EQ(s.stream->dispose_stream_value(&of_a), RESULT_HOST_ERROR);
        s.stream->dispose_stream(a);
        s.effect->dispose_effect(e);
        release_all(c.input);
        return 0;
    });
    const std::vector<std::string>& faults = contract_faults(*host);
    EXPECT_TRUE(any_fault_contains(faults, "set_stream_value: a stream value the host did not"));
    EXPECT_TRUE(any_fault_contains(faults, "set_stream_value: a stream value of another stream"));
    EXPECT_TRUE(any_fault_contains(faults, "set_stream_value: the value is not a finite number"));
    EXPECT_TRUE(any_fault_contains(faults, "stream_for_param: parameter 1 has no value stream"));
    EXPECT_TRUE(any_fault_contains(faults, "dispose_stream_value: a stream value the host did"));
    // The second stream, left behind when its handle variable was reused, is the last fault.
    EXPECT_TRUE(any_fault_contains(faults, "the stream of parameter 5 was not disposed"));
    // Five refused calls and one stream left behind.
    EXPECT_EQ(faults.size(), 6u) << faults_text(*host);
    // None of the three refused writes reached the parameter, which still has its default.
    EXPECT_EQ(instance_params(*host, id)[4].u.value, 127);
}

// Every suite function fails by its name at the armed call.  The write stops there with the
// injected code and gives back what it had; the value is not changed.  A disposal made to fail
// answers the code but the thing is taken back all the same.
TEST_F(HostSuites, EverySuiteFunctionCanBeMadeToFail) {
    constexpr int32_t INJECTED = -1701;
    struct Case {
        const char* call;
        bool animated;  // the keyframe path instead of set_stream_value
        bool disposal;  // the write itself succeeds
    };
    const Case cases[] = {
        {"acquire_suite", false, false},       {"effect_for_reference", false, false},
        {"stream_for_param", false, false},    {"stream_value_at", false, false},
        {"keyframe_count", false, false},      {"set_stream_value", false, false},
        {"keyframe_at_time", true, false},     {"set_keyframe_value", true, false},
        {"dispose_stream_value", false, true}, {"dispose_stream", false, true},
        {"dispose_effect", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.call);
        // The test framework has already run this once. Running it again gives each row a new
        // host, so the call log, the stream writes and the armed fault of one row cannot count in
        // the next.
        SetUp();
        if (k.animated) {
            // One keyframe makes keyframe_count answer more than zero, which sends write_value
            // down the keyframe branch. Its value equals the slider's default, so an unchanged
            // parameter reads 127 on both paths.
            ASSERT_TRUE(set_keyframe(*host, id, 7, 0, 127));
        }
        EXPECT_TRUE(add_fault(*host, Fault{k.call, 1, INJECTED, 1}));
        int32_t result = 0;
        CallOutcome call = during(CMD_RENDER, [&](Call& c) {
            // The result is carried out through a captured variable while the script answers 0, so
            // a failing suite function is not mixed up with a failing command.
            result = write_value(c.input, 7, 201);
            return 0;
        });
        // write_value ignores what the disposals answer, so an injected failure there does not
        // show in its result.
        EXPECT_EQ(result, k.disposal ? 0 : INJECTED);
        EXPECT_TRUE(call.faults.empty()) << faults_text(*host);
        EXPECT_EQ(host_counts(*host).suites, 0);
        int faulted = 0;
        for (const LoggedCall& logged : call_log(*host)) {
            if (logged.faulted) {
                EXPECT_EQ(logged.name, k.call);
                EXPECT_EQ(logged.result, INJECTED);
                ++faulted;
            }
        }
        // A write makes several acquire_suite calls, but only the armed one may be logged as
        // failed.
        EXPECT_EQ(faulted, 1);
        // Disposals come after the set, so 201 is already stored when one of them fails. In the
        // other rows the write stops at or before the set and 127 remains.
        EXPECT_EQ(instance_params(*host, id)[7].u.value, k.disposal ? 201 : 127);
        EXPECT_EQ(stream_writes(*host).size(), k.disposal ? 1u : 0u);
    }
}
