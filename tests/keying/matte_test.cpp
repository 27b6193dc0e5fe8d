// The keying rule, its exact divisions, the preview matte and the three output passes.
#include "keying/matte.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "color/lab.h"
#include "color/yuv.h"
#include "keying/matte_reference.h"
#include "keying/render.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

// Expected values pin the rounding of the rule. The memberships are multiplied and divided by
// 65025, then alpha times 255 minus that result is divided by 255, both rounded down. For 200,
// 100, 255 with alpha 180: 5100000 / 65025 gives 78, then 180 * 177 / 255 gives 124. Subtracting
// alpha * 78 / 255 from alpha instead would give 125, so this row tells the two forms apart.
TEST(KeyRule, Table) {
    struct Row {
        uint32_t m1, m2, m3, alpha;
        int result;
    };
    const Row rows[] = {
        {255, 255, 255, 255, 0}, {255, 255, 128, 255, 127}, {128, 128, 128, 255, 223},
        {254, 254, 254, 255, 3}, {200, 100, 255, 180, 124}, {0, 255, 255, 77, 77},
        {255, 255, 255, 0, 0},   {0, 0, 0, 255, 255},       {1, 1, 1, 255, 255},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(key_alpha(r.m1, r.m2, r.m3, r.alpha), r.result)
            << r.m1 << "," << r.m2 << "," << r.m3 << " alpha " << r.alpha;
    }
}

// The reciprocal multiplications are the floor divisions over every input the rule can give.
TEST(KeyRule, ReciprocalDivisionsAreExactOverTheirWholeRanges) {
    // The upper end is the product of three full memberships, 16581375. A plain comparison with
    // FAIL() inside keeps the assertion machinery out of a loop of over sixteen million steps, and
    // the test ends at the first wrong quotient.
    for (uint32_t x = 0; x <= 255u * 255u * 255u; ++x) {
        if (divide_by_65025(x) != x / 65025u) FAIL() << "x = " << x;
    }
    for (uint32_t y = 0; y <= 65535u; ++y) {
        if (divide_by_255(y) != y / 255u) FAIL() << "y = " << y;
    }
}

TEST(KeyRule, ZeroMembershipKeepsAlphaAndTransparentStaysTransparent) {
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
        // Steps of 15 reach both ends exactly, since 17 * 15 is 255, so no membership and full
        // membership are both among the tried values.
        for (uint32_t m = 0; m < 256; m += 15) {
            ASSERT_EQ(key_alpha(0, m, 255, alpha), alpha);
            ASSERT_EQ(key_alpha(m, 0, 255, alpha), alpha);
            ASSERT_EQ(key_alpha(255, m, 0, alpha), alpha);
            ASSERT_EQ(key_alpha(m, m, m, 0), 0);
        }
        // With three full memberships the first division gives exactly 255, which leaves a factor
        // of 0 for whatever alpha came in.
        ASSERT_EQ(key_alpha(255, 255, 255, alpha), 0);
    }
}

// ---- preview matte ------------------------------------------------------------------------

struct Tables {
    std::array<uint8_t, 256> t1, t2, t3;
};

// Memberships that differ per channel and per value, so that a swapped channel or table shows.
Tables ramps() {
    // The first table rises, the second falls, and the third stays at 255 up to entry 127, then
    // drops from 254 at entry 128 to 0 at entry 255. Channels 100, 100, 200 look up 100, 155 and
    // 110, whose product gives 26 after the first division, so an opaque pixel ends at alpha 229.
    Tables t;
    for (int i = 0; i < 256; ++i) {
        t.t1[i] = static_cast<uint8_t>(i);
        t.t2[i] = static_cast<uint8_t>(255 - i);
        t.t3[i] = static_cast<uint8_t>(i < 128 ? 255 : 2 * (255 - i));
    }
    return t;
}

// One 32-bit draw fills all four bytes of a pixel, alpha included, so partly transparent pixels
// occur as well. The same seed on images of the same size gives the same pixels, which the
// comparison of two hosts further down depends on.
void fill_varied(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    image.fill([&rng](int32_t, int32_t, uint8_t* p) {
        const uint32_t v = rng();
        std::memcpy(p, &v, 4);
    });
}

TEST(PreviewMatte, GreyFromTheSourceIntoBytesOneToThree) {
    FakeHost host;
    host.make_previews(7, 5);
    // Different row bytes for the two previews: each is walked with its own.
    host.source_preview = TestImage(7, 5, 7 * 4 + 12);
    host.matte_preview = TestImage(7, 5, 7 * 4 + 4);
    fill_varied(host.source_preview, 1);
    // Only byte 0 gets a known value, the column number, so that a write to it by the matte code
    // can be noticed afterwards.
    host.matte_preview.fill([](int32_t x, int32_t, uint8_t* p) { p[0] = static_cast<uint8_t>(x); });
    // The state holds its own descriptions of the previews, with their pixel pointers and row
    // bytes. Replacing the two images above left those descriptions on the earlier ones, so they
    // have to be assigned again before the call.
    host.state.source_preview = host.source_preview.world;
    host.state.matte_preview = host.matte_preview.world;
    const auto source_before = host.source_preview.bytes;
    const Tables t = ramps();

    EXPECT_EQ(compute_preview_matte(&host.input, t.t1.data(), t.t2.data(), t.t3.data()), 0);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            const uint8_t* s = host.source_preview.pixel(x, y);
            const uint8_t* m = host.matte_preview.pixel(x, y);
            const uint8_t grey = key_alpha(t.t1[s[1]], t.t2[s[2]], t.t3[s[3]], s[0]);
            EXPECT_EQ(m[0], x) << "byte 0 of the matte is not written";
            EXPECT_EQ(m[1], grey);
            EXPECT_EQ(m[2], grey);
            EXPECT_EQ(m[3], grey);
        }
    }
    EXPECT_TRUE(host.matte_preview.guards_intact());
    EXPECT_EQ(host.source_preview.bytes, source_before);
    EXPECT_TRUE(host.progress.empty()) << "the preview does not report progress";
}

// The tables give no membership at all, so the key removes nothing and the grey is the source
// alpha itself, here 0. The colour bytes are set to 9 so that a matte showing colour instead of
// alpha would fail.
TEST(PreviewMatte, TransparentSourceShowsBlack) {
    FakeHost host;
    host.source_preview.fill(
        [](int32_t, int32_t, uint8_t* p) { p[0] = 0, p[1] = p[2] = p[3] = 9; });
    std::array<uint8_t, 256> none{};
    EXPECT_EQ(compute_preview_matte(&host.input, none.data(), none.data(), none.data()), 0);
    EXPECT_EQ(host.matte_preview.pixel(3, 2)[1], 0);
}

// A state whose initialisation failed part-way has freed (null) preview images, and a host
// may bring no state at all: nothing is touched and the result is 0.
TEST(PreviewMatte, MissingPreviewsOrStateAreLeftAlone) {
    const Tables t = ramps();
    {
        FakeHost host;
        host.state.source_preview.pixels = nullptr;
        host.state.matte_preview.pixels = nullptr;
        EXPECT_EQ(compute_preview_matte(&host.input, t.t1.data(), t.t2.data(), t.t3.data()), 0);
    }
    {
        // With just the source missing, the matte still has pixels that could be written, so its
        // bytes are compared to show that one null preview is enough to skip the work.
        FakeHost host;
        host.state.source_preview.pixels = nullptr;
        const auto before = host.matte_preview.bytes;
        EXPECT_EQ(compute_preview_matte(&host.input, t.t1.data(), t.t2.data(), t.t3.data()), 0);
        EXPECT_EQ(host.matte_preview.bytes, before);
    }
    {
        FakeHost host;
        host.drop_state();
        EXPECT_EQ(compute_preview_matte(&host.input, t.t1.data(), t.t2.data(), t.t3.data()), 0);
    }
}

// ---- output passes ------------------------------------------------------------------------

using Pass = int32_t (*)(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*, const uint8_t*,
                         ImageWorld*);
// Ties a pass to the colour space that channels_of must convert to when the expected alpha is
// worked out.
struct PassCase {
    const char* name;
    Pass pass;
    int32_t space;
};
// The reference versions run through the same tests as the passes in use, so both sets are held to
// the same rules on row bytes, progress, stopping and missing pixels. A new pass gets all of those
// checks by being listed here.
const PassCase PASSES[] = {
    {"rgb", apply_matte_rgb, SPACE_RGB},
    {"yuv", apply_matte_yuv, SPACE_YUV},
    {"lab", apply_matte_lab, SPACE_LAB},
    {"rgb reference", apply_matte_rgb_reference, SPACE_RGB},
    {"yuv reference", apply_matte_yuv_reference, SPACE_YUV},
    {"lab reference", apply_matte_lab_reference, SPACE_LAB},
};

// The channel values a pass looks up for one input pixel.
void channels_of(const FakeHost& host, int32_t space, const uint8_t* in, uint8_t* c) {
    // The conversions overwrite the pixel they are given, so they work on a copy and the input
    // image stays as it was for the later comparisons. In RGB neither conversion runs and the
    // colour bytes are handed back unchanged.
    uint8_t px[4];
    std::memcpy(px, in, 4);
    if (space == SPACE_YUV) pixel_to_yuv(&host.state.yuv_tables, px);
    if (space == SPACE_LAB) pixel_to_lab(px);
    std::memcpy(c, px + 1, 3);
}

// Builds the Lab and gamma curves before each test. The host used for this is gone when SetUp
// returns and the tests run the passes with hosts of their own, so the curves must not depend on
// that host staying alive.
struct OutputPass : ::testing::Test {
    void SetUp() override {
        FakeHost curves;
        build_lab_curve();
        build_gamma_curve(&curves.input, ENCODING_GAMMA);
    }
    Tables t = ramps();
    int32_t run(FakeHost& host, const PassCase& p) {
        return p.pass(host.params, &host.input, t.t1.data(), t.t2.data(), t.t3.data(),
                      &host.frame.world);
    }
};

TEST_F(OutputPass, KeysEveryPixelWithItsOwnRowBytes) {
    for (const PassCase& p : PASSES) {
        SCOPED_TRACE(p.name);
        FakeHost host;
        // Row bytes differ between input and output and are not all multiples of four.
        host.make_layer(9, 6, 9 * 4 + 12, 9 * 4 + 6);
        fill_varied(host.layer, 7);
        // The filler makes skipped pixels visible: a pass that leaves one out, or writes only its
        // alpha, leaves 0xEE where the input's colour is expected.
        host.frame.fill([](int32_t, int32_t, uint8_t* p) { std::memset(p, 0xEE, 4); });
        const auto layer_before = host.layer.bytes;

        EXPECT_EQ(run(host, p), 0);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 9; ++x) {
                const uint8_t* in = host.layer.pixel(x, y);
                const uint8_t* out = host.frame.pixel(x, y);
                uint8_t c[3];
                channels_of(host, p.space, in, c);
                ASSERT_EQ(out[0], key_alpha(t.t1[c[0]], t.t2[c[1]], t.t3[c[2]], in[0]))
                    << x << "," << y;
                ASSERT_EQ(std::memcmp(out + 1, in + 1, 3), 0) << "colour bytes stay the input's";
            }
        }
        EXPECT_TRUE(host.frame.guards_intact());
        EXPECT_EQ(host.layer.bytes, layer_before);
        // One report per row, in rising order and with the full row count, is part of what a pass
        // promises, because the host's answer to a report is what can stop it.
        ASSERT_EQ(host.progress.size(), 6u);
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(host.progress[i], std::make_pair(i, 6));
    }
}

TEST_F(OutputPass, StopAfterRowZeroLeavesExactlyOneRow) {
    for (const PassCase& p : PASSES) {
        SCOPED_TRACE(p.name);
        FakeHost host;
        host.make_layer(5, 4);
        fill_varied(host.layer, 3);
        host.frame.fill([](int32_t, int32_t, uint8_t* p) { std::memset(p, 0xEE, 4); });
        // The first report, made once row 0 is written, answers 23. The pass must hand that code
        // back unchanged and start no further row.
        ASSERT_TRUE(add_fault(host, {"report_progress", 1, 23}));  // after row 0
        EXPECT_EQ(run(host, p), 23);
        ASSERT_EQ(host.progress.size(), 1u);
        EXPECT_EQ(host.progress[0], std::make_pair(0, 4));
        // Byte 1 is a copy of the input's red, so this check needs a first row without 0xEE in
        // that byte. Seed 3 gives one, while another seed or width might not.
        for (int32_t x = 0; x < 5; ++x) EXPECT_NE(host.frame.pixel(x, 0)[1], 0xEE);
        for (int32_t y = 1; y < 4; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                const uint8_t* out = host.frame.pixel(x, y);
                EXPECT_TRUE(out[0] == 0xEE && out[1] == 0xEE && out[2] == 0xEE && out[3] == 0xEE);
            }
        }
    }
}

TEST_F(OutputPass, ZeroWidthReportsEveryRowZeroHeightNone) {
    for (const PassCase& p : PASSES) {
        SCOPED_TRACE(p.name);
        FakeHost host;
        // Rows without pixels still count as rows, so the host gets its three reports and its
        // chances to stop, while the frame keeps every byte.
        host.make_layer(0, 3, 16, 16);
        const auto before = host.frame.bytes;
        EXPECT_EQ(run(host, p), 0);
        EXPECT_EQ(host.progress,
                  (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}, {2, 3}}));
        EXPECT_EQ(host.frame.bytes, before);

        FakeHost flat;
        flat.make_layer(4, 0);
        EXPECT_EQ(run(flat, p), 0);
        EXPECT_TRUE(flat.progress.empty());
    }
}

// The images should match in size; when a host hands a smaller output, only the area both
// cover is keyed and nothing is written past the output's rows.
TEST_F(OutputPass, SmallerOutputIsNotOverrun) {
    for (const PassCase& p : PASSES) {
        SCOPED_TRACE(p.name);
        FakeHost host;
        host.make_layer(6, 5);
        fill_varied(host.layer, 11);
        // The frame is replaced after make_layer, so the input stays 6 by 5 while the output is 4
        // by 3. Pixel (3, 2) is the last one both cover, and the three reports show that rows are
        // counted over the common height, not the input's five.
        host.frame = TestImage(4, 3, 4 * 4 + 4);
        EXPECT_EQ(run(host, p), 0);
        EXPECT_TRUE(host.frame.guards_intact());
        EXPECT_EQ(std::memcmp(host.frame.pixel(3, 2) + 1, host.layer.pixel(3, 2) + 1, 3), 0);
        EXPECT_EQ(host.progress.size(), 3u);
    }
}

TEST_F(OutputPass, ImagesWithoutPixelsStillReportTheirRows) {
    for (const PassCase& p : PASSES) {
        SCOPED_TRACE(p.name);
        FakeHost host;
        host.make_layer(4, 2);
        // Clears the pointer in the parameter record, which is the description the pass reads. The
        // host's layer object keeps its own pixels.
        host.records[PARAM_INPUT].u.layer.pixels = nullptr;
        EXPECT_EQ(run(host, p), 0);
        EXPECT_EQ(host.progress.size(), 2u);
    }
}

// The YUV pass of a state whose tables were never made keys with the same values.
TEST_F(OutputPass, YuvWithoutTablesKeysTheSame) {
    FakeHost with_tables;
    FakeHost without;
    for (FakeHost* h : {&with_tables, &without}) {
        h->make_layer(6, 4);
        fill_varied(h->layer, 5);
    }
    // Clearing the tables in the state leaves the pass to convert without them. Both hosts were
    // filled from seed 5, so whole frames can be compared byte for byte.
    without.state.yuv_tables = {};
    EXPECT_EQ(apply_matte_yuv(with_tables.params, &with_tables.input, t.t1.data(), t.t2.data(),
                              t.t3.data(), &with_tables.frame.world),
              0);
    EXPECT_EQ(apply_matte_yuv(without.params, &without.input, t.t1.data(), t.t2.data(), t.t3.data(),
                              &without.frame.world),
              0);
    EXPECT_EQ(with_tables.frame.bytes, without.frame.bytes);
}

// The passes' inline conversions equal pixel_to_yuv and pixel_to_lab for all 2^24 colours:
// an opaque image holding every colour once, keyed with an identity table on one channel and
// full membership on the other two, carries 255 minus that channel's value in its alpha.
TEST(OutputPassInline, ConversionsMatchThePixelConversionsForEveryColour) {
    FakeHost host;
    host.make_layer(4096, 4096);
    build_lab_curve();
    build_gamma_curve(&host.input, ENCODING_GAMMA);
    host.layer.fill([](int32_t x, int32_t y, uint8_t* p) {
        // 4096 * 4096 is 2^24, so numbering the pixels row by row yields each colour once. Pixel
        // (1, 1) has number 4097, which is 0x001001, or red 0, green 16, blue 1.
        const uint32_t colour = static_cast<uint32_t>(y) * 4096u + static_cast<uint32_t>(x);
        p[0] = 255;
        p[1] = static_cast<uint8_t>(colour >> 16);
        p[2] = static_cast<uint8_t>(colour >> 8);
        p[3] = static_cast<uint8_t>(colour);
    });
    std::array<uint8_t, 256> identity, full;
    // With the other two memberships at 255, the product is 65025 times the channel value and
    // divides without a remainder. An opaque pixel whose channel is 128 gets alpha 127, so no
    // rounding hides a conversion that is off by one.
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i), full[i] = 255;

    const struct {
        const char* name;
        Pass pass;
        int32_t space;
    } passes[] = {{"yuv", apply_matte_yuv, SPACE_YUV}, {"lab", apply_matte_lab, SPACE_LAB}};
    for (const auto& p : passes) {
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(std::string(p.name) + " channel " + std::to_string(channel + 1));
            const uint8_t* t[3] = {full.data(), full.data(), full.data()};
            t[channel] = identity.data();
            ASSERT_EQ(p.pass(host.params, &host.input, t[0], t[1], t[2], &host.frame.world), 0);
            // The walk treats both buffers as one unbroken run of pixels, which needs rows without
            // padding. Passing wider row bytes to make_layer above would break it.
            const uint8_t* in = host.layer.bytes.data();
            const uint8_t* out = host.frame.bytes.data();
            for (uint32_t i = 0; i < (1u << 24); ++i, in += 4, out += 4) {
                uint8_t c[3];
                channels_of(host, p.space, in, c);
                if (out[0] != 255 - c[channel]) {
                    FAIL() << "colour " << int(in[1]) << "," << int(in[2]) << "," << int(in[3])
                           << ": pass saw " << 255 - out[0] << ", conversion gives "
                           << int(c[channel]);
                }
            }
        }
    }
}

}  // namespace
