// Parameter streams: keyframes and interpolation, the value in the parameter array of every call,
// keyframe_at_time, and values set through the suites or in place reaching the next call.
#include <vector>

#include "hostsim_ui/ui_fixture.h"

using namespace hostsim;
using namespace ui_fixture;

class Streams : public UiHost {
  protected:
    std::vector<int32_t> seen_at(int32_t time, const std::vector<int32_t>& indices) {
        set_current_time(*host, id, time);
        std::vector<int32_t> seen;
        during(CMD_RENDER, [&](Call& c) {
            for (int32_t i : indices) seen.push_back(c.value(i));
            return 0;
        });
        return seen;
    }

    // keyframe_at_time on the stream of `index` at `time`: the index it answers.
    int32_t keyframe_at(int32_t index, HostTime time) {
        int32_t keyframe = -1;
        during(CMD_RENDER, [&](Call& c) {
            ui_fixture::Suites s = acquire_all(c.input);
            EffectHandle e = nullptr;
            StreamHandle st = nullptr;
            s.pf->effect_for_reference(0, c.input->effect_ref, &e);
            s.stream->stream_for_param(0, e, index, &st);
            EXPECT_EQ(s.keyframe->keyframe_at_time(st, 0, &time, &keyframe), 0);
            s.stream->dispose_stream(st);
            s.effect->dispose_effect(e);
            release_all(c.input);
            return 0;
        });
        return keyframe;
    }
};

TEST_F(Streams, LinearBetweenKeyframesHeldOutsideRoundedAndClampedInTheArray) {
    // Fuzziness (0..200) animated over four keyframes; a range parameter between two keyframes
    // half a step apart; another keyed beyond its range.
    for (auto [time, value] : {std::pair{30, 10.0}, {60, 40.0}, {90, 40.0}, {120, 0.0}}) {
        ASSERT_TRUE(set_keyframe(*host, id, FUZZINESS, time, value));
    }
    ASSERT_TRUE(set_keyframe(*host, id, 4, 0, 100));
    ASSERT_TRUE(set_keyframe(*host, id, 4, 2, 101));
    ASSERT_TRUE(set_keyframe(*host, id, 5, 0, 300));
    ASSERT_TRUE(set_keyframe(*host, id, 5, 10, -20));
    struct Case {
        int32_t time;
        double fuzziness;     // the stream's value
        int32_t in_array[3];  // what a call gets for 2, 4 and 5
    };
    const Case cases[] = {
        {-10, 10.0, {10, 100, 255}}, {0, 10.0, {10, 100, 255}},
        {1, 10.0, {10, 101, 255}},   {30, 10.0, {10, 101, 0}},
        {31, 11.0, {11, 101, 0}},    {45, 25.0, {25, 101, 0}},
        {75, 40.0, {40, 101, 0}},    {100, 40.0 - 40.0 / 3, {27, 101, 0}},
        {105, 20.0, {20, 101, 0}},   {119, 4.0 / 3, {1, 101, 0}},
        {120, 0.0, {0, 101, 0}},     {9000, 0.0, {0, 101, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.time);
        EXPECT_NEAR(param_stream_value(*host, id, FUZZINESS, k.time), k.fuzziness, 1e-9);
        EXPECT_EQ(seen_at(k.time, {FUZZINESS, 4, 5}),
                  (std::vector<int32_t>{k.in_array[0], k.in_array[1], k.in_array[2]}));
        EXPECT_EQ(param_value_at(*host, id, FUZZINESS, k.time), k.in_array[0]);
    }
    // Between calls the records hold the values at the current time too.
    set_current_time(*host, id, 45);
    EXPECT_EQ(instance_params(*host, id)[FUZZINESS].u.value, 25);
    EXPECT_EQ(param_keyframes(*host, id, FUZZINESS).size(), 4u);
    EXPECT_FALSE(set_keyframe(*host, id, 1, 0, 3));  // the control has no value
    EXPECT_FALSE(set_keyframe(*host, id, 0, 0, 3));  // nor the layer
    EXPECT_TRUE(param_keyframes(*host, id, 1).empty());
}

TEST_F(Streams, KeyframeAtTimeAddsOneOnlyWhereThereIsNone) {
    ASSERT_TRUE(set_keyframe(*host, id, 6, 0, 100));
    ASSERT_TRUE(set_keyframe(*host, id, 6, 30, 160));
    struct Case {
        const char* what;
        int32_t index;
        HostTime time;
        int32_t answer;
        std::vector<Keyframe> after;
    };
    const Case cases[] = {
        {"an unkeyed parameter gets its first keyframe, holding its value",
         8,
         {15, 30},
         0,
         {{15, 127}}},
        {"between two keyframes: one holding the value there",
         6,
         {15, 30},
         1,
         {{0, 100}, {15, 130}, {30, 160}}},
        {"on an existing keyframe: that one", 6, {30, 30}, 2, {{0, 100}, {15, 130}, {30, 160}}},
        {"a time in another scale is taken at its tick",
         6,
         {40, 60},
         2,
         {{0, 100}, {15, 130}, {20, 140}, {30, 160}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(keyframe_at(k.index, k.time), k.answer);
        const std::vector<Keyframe> keys = param_keyframes(*host, id, k.index);
        ASSERT_EQ(keys.size(), k.after.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].time, k.after[i].time);
            EXPECT_DOUBLE_EQ(keys[i].value, k.after[i].value);
        }
    }
    EXPECT_TRUE(contract_faults(*host).empty()) << faults_text(*host);
}

TEST_F(Streams, ValuesSetThroughTheSuitesReachTheNextCallNotThisOne) {
    ASSERT_TRUE(set_keyframe(*host, id, 8, 0, 10));
    ASSERT_TRUE(set_keyframe(*host, id, 8, 60, 70));
    set_current_time(*host, id, 30);
    CallOutcome writing = during(CMD_RENDER, [&](Call& c) {
        EXPECT_EQ(write_value(c.input, 6, 42), 0);
        EXPECT_EQ(write_value(c.input, 8, 90), 0);
        // The array of this call is the one the host handed in.
        EXPECT_EQ(c.value(6), 127);
        EXPECT_EQ(c.value(8), 40);
        return 0;
    });
    EXPECT_TRUE(writing.faults.empty()) << faults_text(*host);
    EXPECT_EQ(seen_at(30, {6, 8}), (std::vector<int32_t>{42, 90}));
    // The animated parameter was keyed at the current time; the curve goes through the key.
    EXPECT_EQ(seen_at(15, {6, 8}), (std::vector<int32_t>{42, 50}));
    EXPECT_EQ(seen_at(45, {6, 8}), (std::vector<int32_t>{42, 80}));
    ASSERT_EQ(stream_writes(*host).size(), 2u);
    const StreamWrite& plain = stream_writes(*host)[0];
    const StreamWrite& keyed = stream_writes(*host)[1];
    EXPECT_EQ(plain.index, 6);
    EXPECT_FALSE(plain.keyframe);
    EXPECT_DOUBLE_EQ(plain.value, 42);
    EXPECT_EQ(keyed.index, 8);
    EXPECT_TRUE(keyed.keyframe);
    EXPECT_EQ(keyed.keyframe_index, 1);
    EXPECT_EQ(keyed.time, 30);
}

TEST_F(Streams, RecordsMarkedEditedAreTakenBackAndTheirFlagsCleared) {
    ASSERT_TRUE(set_keyframe(*host, id, 9, 0, 0));
    ASSERT_TRUE(set_keyframe(*host, id, 9, 60, 60));
    set_current_time(*host, id, 30);
    CallOutcome edit = during(CMD_UI_EVENT, [](Call& c) {
        c.params[4]->u.value = 99;
        c.params[4]->edit_flags = VALUE_EDITED;
        c.params[9]->u.value = 5;
        c.params[9]->edit_flags = VALUE_EDITED;
        return 0;
    });
    EXPECT_EQ(edit.edited_params, (std::vector<int32_t>{4, 9}));
    during(CMD_RENDER, [](Call& c) {
        for (int i = 1; i < 10; ++i) EXPECT_EQ(c.params[i]->edit_flags, 0) << i;
        EXPECT_EQ(c.value(4), 99);
        EXPECT_EQ(c.value(9), 5);
        return 0;
    });
    // Keyed where the edit was made: 0 at 0, 5 at 30, 60 at 60.
    EXPECT_EQ(seen_at(15, {4, 9}), (std::vector<int32_t>{99, 3}));
    EXPECT_EQ(param_keyframes(*host, id, 9).size(), 3u);
    // A front end's value for an animated parameter keys it at the current time too.
    set_current_time(*host, id, 45);
    set_param_value(*host, id, 9, 200);
    EXPECT_EQ(param_keyframes(*host, id, 9).size(), 4u);
    EXPECT_EQ(seen_at(45, {9}), (std::vector<int32_t>{200}));
    clear_keyframes(*host, id, 9);
    EXPECT_EQ(seen_at(0, {9}), (std::vector<int32_t>{200}));
}
