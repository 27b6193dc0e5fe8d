// An independent check of whole renders through the loaded module: random small layers and
// random settings in every colour space, several instances alive at once, images with padded
// rows, and every frame, preview and matte compared with the rules as written out in
// tests/support/key_rules.cpp.
#include <algorithm>

#include "module_render/render_support.h"

using namespace huesift;

using namespace hostsim;
using namespace render_support;

using IndependentCheck = ModuleTest;

// The rules of the test side, against values worked out by hand from the written rules, so
// that the comparison below rests on something other than agreement.
TEST_F(IndependentCheck, TheTestsOwnRulesGiveTheWorkedValues) {
    const rules::Table t1 = rules::membership(100, 150, 20);
    const uint8_t below[] = {1,   5,   11,  20,  31,  45,  62,  81,  102, 128,
                             152, 174, 193, 209, 224, 235, 244, 250, 254};
    const uint8_t above[] = {254, 250, 244, 235, 224, 209, 193, 174, 152, 126,
                             102, 81,  62,  45,  31,  20,  11,  5,   1};
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(t1[81 + i], below[i]) << 81 + i;
        EXPECT_EQ(t1[151 + i], above[i]) << 151 + i;
    }
    EXPECT_EQ(t1[80], 0);
    EXPECT_EQ(t1[100], 255);
    EXPECT_EQ(t1[150], 255);
    EXPECT_EQ(t1[170], 0);

    struct Sparse {
        int a, b, f;
        int inside_lo, inside_hi;                  // entries 255 before the list below
        std::vector<std::pair<int, int>> entries;  // then these; every other entry 0
    } sparse[] = {
        {20,
         10,
         5,
         10,
         20,
         {{6, 31}, {7, 127}, {8, 199}, {9, 241}, {21, 223}, {22, 126}, {23, 56}, {24, 14}}},
        {40, 40, 1, 40, 40, {{39, 127}, {40, 127}}},
        {40, 40, 3, 40, 40, {{38, 127}, {39, 223}, {41, 127}, {42, 31}}},
    };
    for (const Sparse& s : sparse) {
        SCOPED_TRACE(std::to_string(s.a) + " " + std::to_string(s.b) + " " + std::to_string(s.f));
        rules::Table expected{};
        for (int i = s.inside_lo; i <= s.inside_hi; ++i) expected[i] = 255;
        for (const auto& [at, value] : s.entries) expected[at] = static_cast<uint8_t>(value);
        EXPECT_EQ(rules::membership(s.a, s.b, s.f), expected);
    }
    const rules::Table cut = rules::membership(3, 250, 20);
    EXPECT_EQ(std::vector<int>(cut.begin(), cut.begin() + 3), (std::vector<int>{244, 250, 254}));
    EXPECT_EQ(std::vector<int>(cut.begin() + 251, cut.end()),
              (std::vector<int>{254, 250, 244, 235, 224}));

    struct Colour {
        uint8_t r, g, b;
        uint8_t channels[3];
    };
    const Colour yuv_colours[] = {
        {0, 0, 0, {0, 127, 127}},         {255, 255, 255, {254, 128, 128}},
        {128, 128, 128, {126, 127, 127}}, {255, 0, 0, {76, 98, 248}},
        {0, 255, 0, {153, 70, 26}},       {0, 0, 255, {25, 214, 108}},
        {10, 20, 30, {18, 132, 122}},     {200, 100, 50, {125, 99, 180}},
    };
    const Colour lab_colours[] = {
        {0, 0, 0, {0, 128, 128}},         {255, 255, 255, {255, 128, 128}},
        {128, 128, 128, {155, 128, 128}}, {1, 1, 1, {0, 128, 128}},
        {3, 3, 3, {1, 128, 128}},         {255, 0, 0, {144, 205, 196}},
        {0, 255, 0, {218, 37, 202}},      {0, 0, 255, {88, 199, 26}},
        {255, 255, 0, {247, 108, 215}},   {0, 255, 255, {229, 77, 112}},
        {255, 0, 255, {163, 220, 75}},    {10, 20, 30, {21, 126, 117}},
        {200, 100, 50, {154, 160, 172}},
    };
    auto as_vector = [](const rules::Channels& c) { return std::vector<int>{c.c1, c.c2, c.c3}; };
    for (const Colour& c : yuv_colours) {
        EXPECT_EQ(as_vector(rules::yuv(c.r, c.g, c.b)),
                  (std::vector<int>{c.channels[0], c.channels[1], c.channels[2]}))
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    for (const Colour& c : lab_colours) {
        EXPECT_EQ(as_vector(rules::lab(c.r, c.g, c.b)),
                  (std::vector<int>{c.channels[0], c.channels[1], c.channels[2]}))
            << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }

    struct Key {
        uint8_t m1, m2, m3, alpha, result;
    } keys[] = {{255, 255, 255, 255, 0}, {255, 255, 128, 255, 127}, {128, 128, 128, 255, 223},
                {254, 254, 254, 255, 3}, {200, 100, 255, 180, 124}, {0, 255, 255, 77, 77}};
    for (const Key& k : keys) {
        EXPECT_EQ(rules::keyed_alpha(k.m1, k.m2, k.m3, k.alpha), k.result);
    }
}

// Rounds of renders: in each, one instance per colour space (and one with a colour-space
// value outside the popup, which keys in RGB without converting its preview), each with its
// own random layer and settings, all rendered in turn; then again with new frames and
// settings, some at a lower resolution.  Rows are padded, so a pass that steps rows by width
// instead of row bytes, or writes past a row's pixels, shows in the pixels or the guards.
TEST_F(IndependentCheck, RandomRendersMatchTheRulesInEverySpace) {
    std::mt19937 rng(20260);
    std::uniform_int_distribution<int> side(1, 23), byte(0, 255), fuzz(0, 200), coin(0, 3);
    const int spaces[] = {SPACE_LAB, SPACE_YUV, SPACE_RGB, 7};
    const Ratio ratios[] = {{1, 1}, {1, 2}, {2, 3}, {3, 4}};
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HostConfig config;
        config.row_padding = 4 * (1 + round % 5);
        Host& host = start_host(config);
        struct Live {
            InstanceId id;
            int space;
            int32_t width, height;
        };
        std::vector<Live> live;
        for (int space : spaces) {
            const int32_t w = side(rng), h = side(rng);
            live.push_back({add_instance(host, {random_layer(rng, w, h)}), space, w, h});
            ASSERT_EQ(init_instance(host, live.back().id).result, 0);
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (const Live& l : live) {
                SCOPED_TRACE("space " + std::to_string(l.space) + ", pass " + std::to_string(pass));
                rules::Settings s;
                s.space = l.space;
                s.fuzziness = coin(rng) == 0 ? byte(rng) % 4 : fuzz(rng);
                for (int& b : s.bounds)
                    b = coin(rng) == 0 ? (byte(rng) < 128 ? 0 : 255) : byte(rng);
                apply_settings(host, l.id, s);
                if (pass == 1) {
                    set_layer(host, l.id,
                              {random_layer(rng, l.width, l.height), ratios[coin(rng)],
                               ratios[coin(rng)]});
                }
                clear_call_log(host);
                RgbaImage frame;
                RenderOutcome r = render_frame(host, l.id, frame);
                ASSERT_EQ(r.result, 0) << r.error;
                ASSERT_EQ(r.renders, 1);
                for (const CallOutcome& call : r.calls) {
                    EXPECT_TRUE(call.faults.empty()) << call.faults.front();
                }

                const ImageWorld& input = instance_input(host, l.id);
                EXPECT_EQ(frame.width, input.width);
                EXPECT_EQ(frame.height, input.height);
                EXPECT_EQ(frame.pixels, rules::keyed_frame(rules::packed_pixels(input), s));
                EXPECT_EQ(static_cast<int32_t>(call_names(host, {"report_progress"}).size()),
                          input.height);

                const InstanceState* st = state_of(host, l.id);
                ASSERT_NE(st, nullptr);
                const std::vector<uint8_t> preview = rules::packed_pixels(st->source_preview);
                EXPECT_EQ(preview, converted_preview(input, st->source_preview.width,
                                                     st->source_preview.height, l.space));
                EXPECT_EQ(rules::packed_pixels(st->matte_preview),
                          rules::preview_matte(preview, s));
            }
        }
        EXPECT_EQ(host_counts(host).guard_damage, 0);
        finish_effect(host);
        expect_clean(host);
        expect_nothing_alive(host);
    }
}
