// The render command through the loaded module: when the panel's preview is refreshed from the
// frame and when it is kept, and the colour-sample branch (the point scaled to the current
// resolution, 16-bit samples, the frame left alone).
#include <algorithm>
#include <cstring>

#include "module_render/render_support.h"

using namespace huesift;

using namespace hostsim;
using namespace render_support;

namespace {

int count_calls(const Host& host, const std::string& name) {
    return static_cast<int>(call_names(host, {name}).size());
}

rules::Settings settings(int space, int fuzziness, std::initializer_list<int> bounds) {
    rules::Settings s;
    s.space = space;
    s.fuzziness = fuzziness;
    std::copy(bounds.begin(), bounds.end(), s.bounds);
    return s;
}

rules::Settings random_settings(std::mt19937& rng, int space) {
    std::uniform_int_distribution<int> byte(0, 255), fuzz(0, 200);
    rules::Settings s;
    s.space = space;
    s.fuzziness = fuzz(rng);
    for (int& b : s.bounds) b = byte(rng);
    return s;
}

// Asks the next render for a colour sample at a 16.16 point in full-resolution layer
// coordinates.  Arming a pick takes the panel and a window click; here the state is put into
// the requested state directly, through the instance handle the host holds, as the click
// leaves it (the record's layout is the effect's own header).
void request_sample(Host& host, InstanceId id, int32_t x, int32_t y) {
    InstanceState* st = state_of(host, id);
    ASSERT_NE(st, nullptr);
    st->sample_x = x;
    st->sample_y = y;
    st->sample_requested = 1;
    st->sample_ready = 0;
}

}  // namespace

using RenderCommand = ModuleTest;

// The preview is copied from the frame and converted only while both downsample ratios are
// above a fifth; otherwise the kept preview serves, but its matte always follows the current
// ranges and the frame itself is keyed in full.
TEST_F(RenderCommand, ThePreviewIsRefreshedOnlyAboveAFifthOfFullResolution) {
    struct Case {
        const char* what;
        Ratio x, y;
        bool refreshed;
    } cases[] = {
        {"full resolution", {1, 1}, {1, 1}, true},
        {"a quarter", {1, 4}, {1, 4}, true},
        {"just above a fifth", {21, 100}, {1, 1}, true},
        {"exactly a fifth", {1, 5}, {1, 5}, false},
        {"a fifth as 2/10, against a half", {1, 2}, {2, 10}, false},
        {"a half by an eighth", {1, 2}, {1, 8}, false},
        {"an eighth by a half", {1, 8}, {1, 2}, false},
    };
    const rules::Settings first[] = {settings(SPACE_LAB, 30, {30, 200, 100, 160, 90, 170}),
                                     settings(SPACE_YUV, 30, {30, 200, 90, 150, 110, 200}),
                                     settings(SPACE_RGB, 30, {20, 230, 0, 120, 60, 255})};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        for (const rules::Settings& s1 : first) {
            SCOPED_TRACE(std::string(c.what) + ", space " + std::to_string(s1.space));
            Host& host = start_host();
            InstanceId id = add_instance(host, {random_layer(rng, 60, 45)});
            ASSERT_EQ(init_instance(host, id).result, 0);
            apply_settings(host, id, s1);
            RgbaImage frame;
            ASSERT_EQ(render_frame(host, id, frame).result, 0);
            InstanceState* st = state_of(host, id);
            const std::vector<uint8_t> kept = rules::packed_pixels(st->source_preview);

            // A new frame at the ratios, and other ranges.
            rules::Settings s2 = s1;
            s2.fuzziness = 5;
            s2.bounds[0] = 0;
            s2.bounds[1] = 150;
            set_layer(host, id, {random_layer(rng, 60, 45), c.x, c.y});
            apply_settings(host, id, s2);
            clear_call_log(host);
            RenderOutcome r = render_frame(host, id, frame);
            ASSERT_EQ(r.result, 0);
            EXPECT_TRUE(r.calls.at(0).out_flags & OUT_REDRAW_PANEL);
            EXPECT_EQ(count_calls(host, "scale_image"), c.refreshed ? 1 : 0);

            const std::vector<uint8_t> preview = rules::packed_pixels(st->source_preview);
            if (c.refreshed) {
                EXPECT_EQ(preview, converted_preview(instance_input(host, id), 60, 45, s1.space));
            } else {
                EXPECT_EQ(preview, kept);
            }
            // The matte is recomputed from whichever preview there is, with the new ranges.
            ASSERT_NE(rules::preview_matte(preview, s2), rules::preview_matte(preview, s1));
            EXPECT_EQ(rules::packed_pixels(st->matte_preview), rules::preview_matte(preview, s2));
            const ImageWorld& input = instance_input(host, id);
            EXPECT_EQ(frame.width, input.width);
            EXPECT_EQ(frame.height, input.height);
            EXPECT_EQ(frame.pixels, rules::keyed_frame(rules::packed_pixels(input), s2));
            finish_effect(host);
            expect_clean(host);
        }
    }
}

TEST_F(RenderCommand, RendersAtLowResolutionKeepThePreviewHoweverManyUntilAFullOne) {
    const Ratio low[][2] = {{{1, 5}, {1, 5}},  {{1, 6}, {1, 6}}, {{1, 2}, {1, 8}},
                            {{1, 10}, {1, 1}}, {{1, 5}, {1, 5}}, {{1, 7}, {1, 3}}};
    std::mt19937 rng(23);
    for (int space : {SPACE_LAB, SPACE_YUV, SPACE_RGB}) {
        SCOPED_TRACE(space);
        Host& host = start_host();
        InstanceId id = add_instance(host, {random_layer(rng, 50, 40)});
        ASSERT_EQ(init_instance(host, id).result, 0);
        apply_settings(host, id, random_settings(rng, space));
        RgbaImage frame;
        ASSERT_EQ(render_frame(host, id, frame).result, 0);
        InstanceState* st = state_of(host, id);
        const std::vector<uint8_t> kept = rules::packed_pixels(st->source_preview);

        for (const auto& ratios : low) {
            rules::Settings s = random_settings(rng, space);
            apply_settings(host, id, s);
            set_layer(host, id, {random_layer(rng, 50, 40), ratios[0], ratios[1]});
            ASSERT_EQ(render_frame(host, id, frame).result, 0);
            EXPECT_EQ(rules::packed_pixels(st->source_preview), kept);
            EXPECT_EQ(rules::packed_pixels(st->matte_preview), rules::preview_matte(kept, s));
            EXPECT_EQ(frame.pixels,
                      rules::keyed_frame(rules::packed_pixels(instance_input(host, id)), s));
        }

        // Back at full resolution the preview follows the frame again.
        set_layer(host, id, {random_layer(rng, 50, 40)});
        ASSERT_EQ(render_frame(host, id, frame).result, 0);
        EXPECT_EQ(rules::packed_pixels(st->source_preview),
                  converted_preview(instance_input(host, id), 50, 40, space));
        finish_effect(host);
        expect_clean(host);
    }
}

// A 16-bit frame is sampled with the 16-bit sampler and each channel reduced to 8 bits,
// rounded: the boundaries of the rounding and both ends of the range.
TEST_F(RenderCommand, SixteenBitSamplesAreReducedToEightBitsRounded) {
    RgbaImage layer = make_rgba_image(3, 2, true);
    struct Case {
        int32_t x, y;
        uint16_t deep[4];  // alpha, red, green, blue as the frame holds them
        uint8_t sampled[4];
    } cases[] = {
        {0, 0, {0, 128, 16384, 32768}, {0, 1, 128, 255}},
        {1, 0, {32768, 65, 64, 16383}, {255, 1, 0, 127}},
        {2, 1, {1, 127, 129, 32767}, {0, 1, 1, 255}},
        {0, 1, {16384, 192, 193, 32704}, {128, 1, 2, 255}},
    };
    for (const Case& c : cases) std::memcpy(pixel16(layer, c.x, c.y), c.deep, sizeof c.deep);

    for (int space : {SPACE_LAB, SPACE_RGB}) {
        Host& host = start_host();
        InstanceId id = add_instance(host, {layer});
        set_param_value(host, id, PARAM_COLOR_SPACE, space);
        ASSERT_EQ(init_instance(host, id).result, 0);
        const ImageWorld& input = instance_input(host, id);
        ASSERT_TRUE(input.flags & IMAGE_FLAG_DEEP);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " space " +
                         std::to_string(space));
            const uint16_t* held = reinterpret_cast<const uint16_t*>(
                input.pixels + static_cast<ptrdiff_t>(c.y) * input.row_bytes + c.x * 8);
            ASSERT_TRUE(std::equal(c.deep, c.deep + 4, held));  // the frame as the module sees it

            request_sample(host, id, c.x * 65536 + 32768, c.y * 65536 + 32768);
            clear_call_log(host);
            CallOutcome o = send_command(host, CMD_RENDER, id);
            EXPECT_EQ(o.result, RESULT_SAMPLE_TAKEN);
            EXPECT_TRUE(o.out_flags & OUT_REDRAW_PANEL);
            EXPECT_EQ(count_calls(host, "sample_image16"), 1);
            EXPECT_EQ(count_calls(host, "sample_image8"), 0);
            const InstanceState* st = state_of(host, id);
            EXPECT_TRUE(std::equal(c.sampled, c.sampled + 4, st->sampled_color))
                << int(st->sampled_color[0]) << " " << int(st->sampled_color[1]) << " "
                << int(st->sampled_color[2]) << " " << int(st->sampled_color[3]);
            EXPECT_EQ(st->sample_ready, 1);
            EXPECT_EQ(st->sample_requested, 0);
        }
        finish_effect(host);
        expect_clean(host);
    }
}

// The clicked point is at full resolution; the sample is taken at the current one, the point
// scaled by the downsample ratios with halves rounded away from zero.
TEST_F(RenderCommand, TheSamplePointIsScaledToTheCurrentResolution) {
    struct Case {
        Ratio x, y;
        int32_t raw_x, raw_y;
        int32_t scaled_x, scaled_y;
    } cases[] = {
        {{1, 2}, {1, 2}, 6586368, 131072, 3293184, 65536},  // 100.5 px -> 50.25 px
        {{1, 2}, {1, 2}, 3, -3, 2, -2},                     // halves away from zero
        {{1, 1}, {1, 1}, 6586368, 98304, 6586368, 98304},
        {{1, 3}, {1, 4}, 6586368, 262144, 2195456, 65536},
        {{1, 5}, {1, 8}, 13172736, 458752, 2634547, 57344},
    };
    std::mt19937 rng(8);
    Host& host = start_host();
    InstanceId id = add_instance(host, {random_layer(rng, 202, 8)});
    ASSERT_EQ(init_instance(host, id).result, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.raw_x) + "," + std::to_string(c.raw_y));
        set_downsample(host, id, c.x, c.y);
        request_sample(host, id, c.raw_x, c.raw_y);
        clear_call_log(host);
        CallOutcome o = send_command(host, CMD_RENDER, id);
        EXPECT_EQ(o.result, RESULT_SAMPLE_TAKEN);
        EXPECT_EQ(count_calls(host, "sample_image8"), 1);
        const InstanceState* st = state_of(host, id);
        EXPECT_EQ(st->sample_x, c.scaled_x);
        EXPECT_EQ(st->sample_y, c.scaled_y);
        uint8_t expected[4];
        sample_pixel8(instance_input(host, id), c.scaled_x, c.scaled_y, expected);
        EXPECT_TRUE(std::equal(expected, expected + 4, st->sampled_color));
    }
    finish_effect(host);
    expect_clean(host);
}

// With a sample pending the render only samples: the output image, guard bytes and padding
// included, is not touched, the previews stay, no row is reported, and in Lab the curves are
// still rebuilt.  A sampler that fails leaves no colour to apply.  The render after it keys
// the frame as usual.
TEST_F(RenderCommand, ARenderWithASamplePendingLeavesTheOutputUntouched) {
    struct Case {
        const char* what;
        int space;
        bool sampler_fails;
        int32_t result;
    } cases[] = {
        {"Lab", SPACE_LAB, false, RESULT_SAMPLE_TAKEN},
        {"YUV", SPACE_YUV, false, RESULT_SAMPLE_TAKEN},
        {"RGB", SPACE_RGB, false, RESULT_SAMPLE_TAKEN},
        {"Lab, sampler fails", SPACE_LAB, true, 29},
    };
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host& host = start_host();
        InstanceId id = add_instance(host, {random_layer(rng, 21, 13)});
        ASSERT_EQ(init_instance(host, id).result, 0);
        const rules::Settings s = random_settings(rng, c.space);
        apply_settings(host, id, s);
        RgbaImage frame;
        ASSERT_EQ(render_frame(host, id, frame).result, 0);
        InstanceState* st = state_of(host, id);
        const std::vector<uint8_t> source = rules::packed_pixels(st->source_preview);
        const std::vector<uint8_t> matte = rules::packed_pixels(st->matte_preview);
        const uint8_t before[4] = {1, 2, 3, 4};
        std::memcpy(st->sampled_color, before, 4);
        request_sample(host, id, 5 << 16, 9 << 16);

        // The module gets an output image of our own, every byte of it set to a pattern.
        const ImageWorld& input = instance_input(host, id);
        const int32_t row_bytes = input.width * 4 + 12;
        std::vector<uint8_t> storage(static_cast<size_t>(row_bytes) * input.height + 64);
        for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 7 + 3);
        const std::vector<uint8_t> pattern = storage;
        ImageWorld output_image{};
        output_image.pixels = storage.data() + 32;
        output_image.row_bytes = row_bytes;
        output_image.width = input.width;
        output_image.height = input.height;

        HostInput in;
        HostOutput out;
        make_records(host, id, in, out);
        ParamRecord* records = instance_params(host, id);
        ParamRecord* params[PARAM_COUNT + 1];
        for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &records[i];
        params[PARAM_COUNT] = nullptr;
        if (c.sampler_fails) {
            EXPECT_TRUE(add_fault(host, Fault{"sample_image8", 1, 29}));
        }
        clear_call_log(host);
        const int32_t result =
            send_raw(host, CMD_RENDER, &in, &out, params, &output_image, nullptr);

        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(storage == pattern);
        EXPECT_EQ(rules::packed_pixels(st->source_preview), source);
        EXPECT_EQ(rules::packed_pixels(st->matte_preview), matte);
        EXPECT_EQ(count_calls(host, "report_progress"), 0);
        EXPECT_EQ(count_calls(host, "scale_image"), 0);
        // The Lab curves are rebuilt first, for the panel's conversion of the sample.
        EXPECT_EQ(count_calls(host, "power"), c.space == SPACE_LAB ? 256 : 0);
        EXPECT_EQ(st->sample_requested, 0);
        if (c.sampler_fails) {
            EXPECT_EQ(st->sample_ready, 0);
            EXPECT_TRUE(std::equal(before, before + 4, st->sampled_color));
        } else {
            EXPECT_EQ(st->sample_ready, 1);
            EXPECT_TRUE(out.out_flags & OUT_REDRAW_PANEL);
            uint8_t expected[4];
            sample_pixel8(input, 5 << 16, 9 << 16, expected);
            EXPECT_TRUE(std::equal(expected, expected + 4, st->sampled_color));
        }
        clear_faults(host);

        // The request is used up: the next render keys the frame.
        RenderOutcome r = render_frame(host, id, frame);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.renders, 1);
        EXPECT_EQ(frame.pixels, rules::keyed_frame(rules::packed_pixels(input), s));
        finish_effect(host);
        expect_clean(host);
    }
}
