// render_command driven through a fake host: the preview refresh threshold, the sample branch,
// the choice of output pass, and failing host calls.
#include "keying/render.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "color/lab.h"
#include "color/yuv.h"
#include "keying/matte.h"
#include "keying/range_table.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

// A seed gives the same picture on every run, because the standard fixes the output of mt19937.
// Alpha is random along with the three colour bytes, so keying is tested on partly transparent
// pixels too.
void fill_random(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    image.fill([&rng](int32_t, int32_t, uint8_t* p) {
        const uint32_t v = rng();
        std::memcpy(p, &v, 4);
    });
}

// Sets the four bytes of a pixel to one value, which the tests look for afterwards to tell pixels
// that were not written.
void fill_marker(TestImage& image, uint8_t value) {
    image.fill([value](int32_t, int32_t, uint8_t* p) { std::memset(p, value, 4); });
}

// A host with a varied layer, a marked output and previews, and ranges that key part of it.
struct RenderTest : ::testing::Test {
    FakeHost host;
    // The framework runs this before a test, and the looping tests call it again to get the same
    // images back after a render has overwritten them. Those loops clear the counters, flags and
    // faults they depend on themselves. The layer has 12 rows, so a complete output pass makes 12
    // progress calls.
    void SetUp() override {
        host.make_layer(16, 12);
        fill_random(host.layer, 42);
        fill_marker(host.frame, 0xEE);
        fill_random(host.source_preview, 43);
        fill_marker(host.matte_preview, 0x66);
        host.set_ranges(30, 40, 200, 60, 180, 20, 230);
    }
    int32_t render() {
        return render_command(&host.input, &host.output, host.params, &host.frame.world);
    }
    // What the preview matte must hold for the current source preview and parameters.
    std::vector<uint8_t> expected_matte() {
        // Call this after render(), since it reads the source preview as it stands at that moment.
        // The matte is copied for its size and layout, and just bytes 1 to 3 are replaced. Byte 0
        // therefore comes from the current matte, and a comparison with the result judges the
        // three grey bytes alone.
        RangeTable t1, t2, t3;
        build_range_tables(host.params, t1, t2, t3);
        TestImage matte = host.matte_preview;
        matte.fill([&](int32_t x, int32_t y, uint8_t* m) {
            const uint8_t* s = host.source_preview.pixel(x, y);
            m[1] = m[2] = m[3] = key_alpha(t1[s[1]], t2[s[2]], t3[s[3]], s[0]);
        });
        return matte.bytes;
    }
    // The layer scaled to the preview as the fake host does it, converted to `space`.
    std::vector<uint8_t> converted_copy(int32_t space) {
        // The copy supplies the preview's dimensions, and its pixels are then replaced by the
        // scaled layer. For Lab, call this after a render in that space, because the conversion
        // reads the process-wide curves which that render builds. Spaces other than Lab and YUV
        // give the scaled bytes unconverted.
        TestImage copy = host.source_preview;
        nearest_scale(host.layer.world, copy.world);
        if (space == SPACE_LAB) image_to_lab(&copy.world);
        if (space == SPACE_YUV) image_to_yuv(&copy.world, &host.state.yuv_tables);
        return copy.bytes;
    }
    bool redraw_set() const { return (host.output.out_flags & OUT_REDRAW_PANEL) != 0; }
};

// The two downsample ratios, xn/xd across and yn/yd down, with whether the render is expected to
// rescale the source preview.
struct ThresholdCase {
    const char* name;
    int32_t xn;
    uint32_t xd;
    int32_t yn;
    uint32_t yd;
    bool refresh;
};

// The smaller of the two ratios decides, and it must be strictly above 0.2. So 1/4 by 1/4 (0.25)
// refreshes, while 2/10 by 1/1 (0.2) and 1/2 by 1/8 (0.125) do not. A zero denominator makes that
// axis 1: 3/0 with 1/5 leaves 0.2 as the smaller ratio, hence no refresh.
TEST_F(RenderTest, PreviewRefreshOnlyAboveOneFifth) {
    const ThresholdCase cases[] = {
        {"1/5 both: exactly 0.2", 1, 5, 1, 5, false},
        {"1/2 by 1/8: smaller is 0.125", 1, 2, 1, 8, false},
        {"1/8 by 1/2", 1, 8, 1, 2, false},
        {"2/10 by 1/1", 2, 10, 1, 1, false},
        {"1/4 both", 1, 4, 1, 4, true},
        {"full resolution", 1, 1, 1, 1, true},
        {"zero denominator counts as full resolution", 1, 0, 1, 1, true},
        {"zero denominator with 1/5", 3, 0, 1, 5, false},
    };
    for (int32_t space : {SPACE_LAB, SPACE_YUV, SPACE_RGB}) {
        for (const ThresholdCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", space " + std::to_string(space));
            // Puts the random preview back, so that a case without a refresh cannot pass on pixels
            // scaled in by the case before it.
            SetUp();
            host.scale_calls = 0;
            host.output.out_flags = 0;
            host.set_space(space);
            host.set_downsample(c.xn, c.xd, c.yn, c.yd);
            const auto kept = host.source_preview.bytes;

            EXPECT_EQ(render(), 0);
            if (c.refresh) {
                EXPECT_EQ(host.scale_calls, 1);
                // Addresses are compared here: the host must be handed its own layer record and
                // the instance's own preview, not copies of them.
                EXPECT_EQ(host.scaled_source, &host.records[PARAM_INPUT].u.layer);
                EXPECT_EQ(host.scaled_destination, &host.state.source_preview);
                EXPECT_EQ(host.source_preview.bytes, converted_copy(space));
            } else {
                EXPECT_EQ(host.scale_calls, 0);
                EXPECT_EQ(host.source_preview.bytes, kept);
            }
            // The matte is recomputed either way, from whatever the preview now holds.
            EXPECT_EQ(host.matte_preview.bytes, expected_matte());
            EXPECT_TRUE(redraw_set());
            // The output frame is keyed in full whether or not the preview was refreshed, with one
            // progress call a row. The list grows from render to render, so it is emptied for the
            // next case.
            EXPECT_EQ(host.progress.size(), 12u);
            host.progress.clear();
        }
    }
}

// The first render fills the preview. The later ones run at exactly 1/5, so they must recompute
// the matte from that stored picture even though the layer has changed underneath.
TEST_F(RenderTest, LowResolutionRendersKeepTheLastRefresh) {
    host.set_space(SPACE_LAB);
    ASSERT_EQ(render(), 0);
    const auto refreshed = host.source_preview.bytes;
    ASSERT_EQ(refreshed, converted_copy(SPACE_LAB));

    host.set_downsample(1, 5, 1, 5);
    for (int n = 0; n < 4; ++n) {
        fill_random(host.layer, 100 + n);  // new frames that must not reach the preview
        // The ranges move with n (fuzziness 0, 10, 20, 30), so a matte left over from the previous
        // render would not match the expected one.
        host.set_ranges(10 * n, 30 + n, 220, 50, 200 - n, 0, 255);
        ASSERT_EQ(render(), 0);
        EXPECT_EQ(host.source_preview.bytes, refreshed) << "render " << n;
        EXPECT_EQ(host.matte_preview.bytes, expected_matte()) << "render " << n;
    }
    EXPECT_EQ(host.scale_calls, 1);
}

// Other colour-space values take the RGB pass and leave the preview unconverted; they do not
// rebuild the Lab curves.
TEST_F(RenderTest, OtherSpaceValuesRenderAsRgb) {
    FakeHost rgb;
    rgb.make_layer(16, 12);
    rgb.layer = host.layer;
    // The parameter record holds an image description of its own, so it has to be set again after
    // the layer is replaced, or the render would read the earlier image.
    rgb.records[PARAM_INPUT].u.layer = rgb.layer.world;
    rgb.set_ranges(30, 40, 200, 60, 180, 20, 230);
    rgb.set_space(SPACE_RGB);
    // Matches the marker SetUp puts in the other host's matte. The two mattes are compared whole,
    // including the byte that the matte calculation leaves alone.
    fill_marker(rgb.matte_preview, 0x66);
    ASSERT_EQ(render_command(&rgb.input, &rgb.output, rgb.params, &rgb.frame.world), 0);

    // 0x10001 has 1 in its low 16 bits, so a render that looked at just those bits would take it
    // for a different value.
    for (int32_t space : {0, 4, -1, 0x10001}) {
        SCOPED_TRACE(space);
        SetUp();
        host.power_calls = 0;
        host.set_space(space);
        EXPECT_EQ(render(), 0);
        EXPECT_EQ(host.source_preview.bytes, converted_copy(SPACE_RGB));
        EXPECT_EQ(host.frame.bytes, rgb.frame.bytes);
        EXPECT_EQ(host.matte_preview.bytes, rgb.matte_preview.bytes);
        EXPECT_EQ(host.power_calls, 0);
    }
}

// The converted colour is used just to index the range tables. The output takes its alpha from
// key_alpha with the input's alpha, and its three colour bytes straight from the input, so the
// conversion is done on the copy c.
TEST_F(RenderTest, OutputPassFollowsTheColourSpace) {
    for (int32_t space : {SPACE_LAB, SPACE_YUV, SPACE_RGB}) {
        SCOPED_TRACE(space);
        SetUp();
        host.set_space(space);
        ASSERT_EQ(render(), 0);
        RangeTable t1, t2, t3;
        build_range_tables(host.params, t1, t2, t3);
        for (int32_t y = 0; y < 12; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                uint8_t c[4];
                std::memcpy(c, host.layer.pixel(x, y), 4);
                if (space == SPACE_LAB) pixel_to_lab(c);
                if (space == SPACE_YUV) pixel_to_yuv(&host.state.yuv_tables, c);
                const uint8_t* in = host.layer.pixel(x, y);
                const uint8_t* out = host.frame.pixel(x, y);
                ASSERT_EQ(out[0], key_alpha(t1[c[1]], t2[c[2]], t3[c[3]], in[0]));
                ASSERT_EQ(std::memcmp(out + 1, in + 1, 3), 0);
            }
        }
    }
}

// YUV is chosen so that a conversion carried out despite the failure would alter the preview
// bytes. The host's result, -77, must come back unchanged.
TEST_F(RenderTest, FailingScaleStopsBeforeAnythingIsWritten) {
    host.set_space(SPACE_YUV);
    ASSERT_TRUE(add_fault(host, {"scale_image", 1, -77, INT32_MAX}));
    const auto preview = host.source_preview.bytes;
    const auto matte = host.matte_preview.bytes;
    const auto frame = host.frame.bytes;
    EXPECT_EQ(render(), -77);
    EXPECT_EQ(host.source_preview.bytes, preview) << "not converted";
    EXPECT_EQ(host.matte_preview.bytes, matte);
    EXPECT_EQ(host.frame.bytes, frame);
    EXPECT_FALSE(redraw_set());
    EXPECT_TRUE(host.progress.empty());
}

// The preview is finished before the output pass starts, so a stop after the first row still
// leaves a new matte and the redraw flag. Row 1 keeps its marker.
TEST_F(RenderTest, StoppedOutputPassReturnsTheHostsAnswer) {
    ASSERT_TRUE(add_fault(host, {"report_progress", 1, 5}));  // after row 0
    EXPECT_EQ(render(), 5);
    EXPECT_EQ(host.progress.size(), 1u);
    EXPECT_TRUE(redraw_set()) << "the preview was already updated";
    EXPECT_EQ(host.matte_preview.bytes, expected_matte());
    EXPECT_EQ(host.frame.pixel(0, 1)[0], 0xEE);
}

// A state whose initialisation failed part-way: preview images freed, no YUV tables.  Its
// freed images are never touched, and the frame is still keyed correctly.
TEST_F(RenderTest, HalfBuiltStateStillRendersTheFrame) {
    // A second host with the same layer and ranges but a complete state provides the expected
    // frame. Its YUV tables are the standard ones, so the host with emptied tables must arrive at
    // the standard keying without them.
    FakeHost whole;
    whole.make_layer(16, 12);
    whole.layer = host.layer;
    whole.records[PARAM_INPUT].u.layer = whole.layer.world;
    whole.set_ranges(30, 40, 200, 60, 180, 20, 230);
    whole.set_space(SPACE_YUV);
    ASSERT_EQ(render_command(&whole.input, &whole.output, whole.params, &whole.frame.world), 0);

    host.set_space(SPACE_YUV);
    host.state.source_preview = {};
    host.state.matte_preview = {};
    host.state.yuv_tables = {};
    EXPECT_EQ(render(), 0);
    EXPECT_EQ(host.scale_calls, 0);
    EXPECT_EQ(host.frame.bytes, whole.frame.bytes);
    EXPECT_EQ(host.progress.size(), 12u);
}

// With no instance handle the state is made first; a creation that fails ends the render with
// its result and nothing is written.
TEST_F(RenderTest, FailedStateCreationEndsTheRender) {
    // The state is needed before the sample request can be read or the preview refreshed, so a
    // failed creation must show no scaling, sampling or progress calls.
    host.drop_state();
    ASSERT_TRUE(add_fault(host, {"alloc_handle", 1, 0, INT32_MAX}));  // no memory to give
    const auto frame = host.frame.bytes;
    EXPECT_EQ(render(), RESULT_INIT_FAILED);
    EXPECT_NE(host.output.out_flags & OUT_SHOW_MESSAGE, 0);
    EXPECT_EQ(host.frame.bytes, frame);
    EXPECT_EQ(host.scale_calls, 0);
    EXPECT_TRUE(host.progress.empty());
    EXPECT_EQ(host.samples.size(), 0u);
}

// ---- the sample branch -------------------------------------------------------------------

struct SampleTest : RenderTest {
    // Coordinates are fixed point with 65536 to the pixel, at full resolution. Clearing
    // sample_ready means that a 1 found later was set by the render.
    void request(int32_t x, int32_t y) {
        host.state.sample_x = x;
        host.state.sample_y = y;
        host.state.sample_requested = 1;
        host.state.sample_ready = 0;
    }
    // Everything that a sample-taking render must leave alone.
    std::vector<uint8_t> frame, preview, matte;
    // Call this after the images and the request are set up and just before render();
    // expect_nothing_rendered() compares against these copies.
    void remember() {
        frame = host.frame.bytes;
        preview = host.source_preview.bytes;
        matte = host.matte_preview.bytes;
    }
    void expect_nothing_rendered() {
        EXPECT_EQ(host.frame.bytes, frame);
        EXPECT_EQ(host.source_preview.bytes, preview);
        EXPECT_EQ(host.matte_preview.bytes, matte);
        EXPECT_EQ(host.scale_calls, 0);
        EXPECT_TRUE(host.progress.empty());
    }
};

// Each coordinate is multiplied by its axis ratio and rounded to nearest, halves away from zero: 3
// at 1/2 is 1.5 and gives 2, -3 gives -2. The scaled point replaces the raw one in the state, so a
// new request has to write full-resolution coordinates again.
TEST_F(SampleTest, PointScaledToTheCurrentResolution) {
    const struct {
        const char* name;
        int32_t raw_x, raw_y;
        int32_t xn;
        uint32_t xd;
        int32_t yn;
        uint32_t yd;
        int32_t x, y;
    } cases[] = {
        {"100.5 pixels at one half", 6586368, 3, 1, 2, 1, 2, 3293184, 2},
        {"halves away from zero", -3, 6586368, 1, 2, 1, 2, -2, 3293184},
        {"full resolution", 12345, -777, 1, 1, 1, 1, 12345, -777},
        {"each axis its own ratio", 65536 * 10, 65536 * 10, 1, 4, 3, 4, 65536 * 10 / 4,
         65536 * 30 / 4},
        {"zero denominator counts as full resolution", 6586368, 3, 1, 0, 1, 0, 6586368, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host.samples.clear();
        host.samples8 = 0;
        host.output.out_flags = 0;
        host.set_downsample(c.xn, c.xd, c.yn, c.yd);
        host.answer8 = std::array<uint8_t, 4>{200, 10, 20, 30};
        request(c.raw_x, c.raw_y);
        remember();

        EXPECT_EQ(render(), RESULT_SAMPLE_TAKEN);
        EXPECT_EQ(host.state.sample_x, c.x);
        EXPECT_EQ(host.state.sample_y, c.y);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_EQ(host.samples[0], std::make_pair(c.x, c.y));
        EXPECT_EQ(host.samples8, 1);
        EXPECT_EQ(host.sampled_source, &host.records[PARAM_INPUT].u.layer);
        EXPECT_EQ(std::memcmp(host.state.sampled_color, host.answer8->data(), 4), 0);
        EXPECT_EQ(host.state.sample_ready, 1);
        EXPECT_EQ(host.state.sample_requested, 0);
        EXPECT_TRUE(redraw_set());
        expect_nothing_rendered();
    }
}

// Deep channels run to 32768 and are rounded, not cut off: 128 * 255 / 32768 is 0.996 and gives 1,
// 16384 gives 127.5 and becomes 128. Truncation would give 0 and 127.
TEST_F(SampleTest, DeepSamplesReducedToBytes) {
    // Each of 0, 128, 16384 and 32768 (-> 0, 1, 128, 255) in every channel position, so that
    // the order alpha, red, green, blue shows as well.
    const uint16_t values[4] = {0, 128, 16384, 32768};
    const uint8_t bytes[4] = {0, 1, 128, 255};
    // The flag in the parameter record selects the 16-bit sampler, which the two counters below
    // confirm.
    host.records[PARAM_INPUT].u.layer.flags = IMAGE_FLAG_DEEP;
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        host.samples8 = host.samples16 = 0;
        host.answer16 = {values[shift], values[(shift + 1) % 4], values[(shift + 2) % 4],
                         values[(shift + 3) % 4]};
        request(0, 0);
        remember();
        EXPECT_EQ(render(), RESULT_SAMPLE_TAKEN);
        EXPECT_EQ(host.samples16, 1);
        EXPECT_EQ(host.samples8, 0);
        // The expected bytes rotate with the answer: shift 1 samples 128, 16384, 32768, 0 and must
        // store 1, 128, 255, 0.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(host.state.sampled_color[i], bytes[(shift + i) % 4]);
        expect_nothing_rendered();
    }
}

// A pending sample in Lab still rebuilds both curves (the panel converts the sample with
// them) and leaves the output untouched.
TEST_F(SampleTest, PendingSampleInLabRebuildsCurvesOnly) {
    // The curves are shared by the whole process and may already have been built by an earlier
    // test, so they are cleared to make sure the values below come from this render.
    std::memset(GammaCurve, 0, sizeof GammaCurve);
    std::memset(LabCurve, 0, sizeof LabCurve);
    host.set_space(SPACE_LAB);
    host.power_calls = 0;
    request(65536 * 3, 65536 * 4);
    remember();
    EXPECT_EQ(render(), RESULT_SAMPLE_TAKEN);
    expect_nothing_rendered();
    // The 256 calls match one power call for each byte value of the gamma curve, which leaves none
    // for the Lab curve.
    EXPECT_EQ(host.power_calls, 256);
    EXPECT_EQ(GammaCurve[128], 1184);
    EXPECT_EQ(GammaCurve[255], 4095);
    EXPECT_EQ(LabCurve[37], 333);
    // Index 4096 lies one past the largest gamma value, 4095, so the table must hold at least 4097
    // entries. Its value 4080 is 255 * 16.
    EXPECT_EQ(LabCurve[4096], 4080);
    EXPECT_EQ(host.state.sample_ready, 1);
}

// A sampler that fails has filled nothing worth applying: the sample is dropped (the request
// is used up, nothing is marked ready, the old colour stays) and its result is returned.
TEST_F(SampleTest, FailingSamplerDropsTheSample) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(IMAGE_FLAG_DEEP)}) {
        SCOPED_TRACE(flags);
        SetUp();
        host.output.out_flags = 0;
        host.records[PARAM_INPUT].u.layer.flags = static_cast<int32_t>(flags);
        // Faults stay with the host between rounds, so the previous round's are removed first.
        // Both samplers are then made to fail, whichever one the flag selects.
        clear_faults(host);
        ASSERT_TRUE(add_fault(host, {"sample_image8", 1, -50, INT32_MAX}));
        ASSERT_TRUE(add_fault(host, {"sample_image16", 1, -50, INT32_MAX}));
        const uint8_t old_colour[4] = {1, 2, 3, 4};
        std::memcpy(host.state.sampled_color, old_colour, 4);
        request(65536, 65536);
        remember();
        EXPECT_EQ(render(), -50);
        // Using up the request matters: were it left set, the next render would try the same point
        // again instead of keying the frame.
        EXPECT_EQ(host.state.sample_requested, 0);
        EXPECT_EQ(host.state.sample_ready, 0);
        EXPECT_EQ(std::memcmp(host.state.sampled_color, old_colour, 4), 0);
        EXPECT_FALSE(redraw_set());
        expect_nothing_rendered();
    }
}

// One request costs one render. The second render finds the request cleared, takes no further
// sample and keys the 12 rows.
TEST_F(SampleTest, NextRenderKeysNormally) {
    request(0, 0);
    ASSERT_EQ(render(), RESULT_SAMPLE_TAKEN);
    EXPECT_EQ(render(), 0);
    EXPECT_EQ(host.samples.size(), 1u);
    EXPECT_EQ(host.progress.size(), 12u);
    // The pass copies the colour bytes of the input, and the seeded layer has a value other than
    // the marker here, so a changed byte proves that the pixel was written.
    EXPECT_NE(host.frame.pixel(0, 0)[1], 0xEE);
}

}  // namespace
