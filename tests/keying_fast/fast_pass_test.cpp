// The output passes against the reference passes, byte for byte, with every instruction set
// this processor has forced in turn: every colour, table contents that matter, odd widths,
// padded rows with their guard bytes, images keyed in place, and a stop after any row.  The
// reference (the portable kernels) is itself held to a plain per-pixel oracle written here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "color/lab.h"
#include "color/yuv_tables.h"
#include "keying/matte.h"
#include "keying/matte_fast.h"
#include "keying/matte_reference.h"
#include "keying/range_table.h"
#include "keying/render.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

using Pass = int32_t (*)(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*, const uint8_t*,
                         ImageWorld*);

struct SpaceCase {
    const char* name;
    int32_t space;
    Pass reference;
    Pass module_pass;  // as render_command calls it
};
const SpaceCase SPACES[] = {
    {"rgb", SPACE_RGB, apply_matte_rgb_reference, apply_matte_rgb},
    {"yuv", SPACE_YUV, apply_matte_yuv_reference, apply_matte_yuv},
    {"lab", SPACE_LAB, apply_matte_lab_reference, apply_matte_lab},
};

std::vector<MatteIsa> available_isas() {
    std::vector<MatteIsa> isas;
    for (int i = 0; i < MATTE_ISA_COUNT; ++i) {
        if (matte_isa_available(static_cast<MatteIsa>(i))) isas.push_back(static_cast<MatteIsa>(i));
    }
    return isas;
}

// Forces one instruction set for the passes for as long as it lives.
struct ForcedIsa {
    explicit ForcedIsa(MatteIsa isa) { EXPECT_TRUE(matte_force_isa(isa)) << matte_isa_name(isa); }
    ~ForcedIsa() { matte_unforce_isa(); }
};

struct Tables {
    std::string name;
    std::array<uint8_t, 256> t1{}, t2{}, t3{};
};

Tables from_ranges(const char* name, int f, int a1, int b1, int a2, int b2, int a3, int b3) {
    Tables t{name};
    build_range_table(a1, b1, 255, 0, f, t.t1.data());
    build_range_table(a2, b2, 255, 0, f, t.t2.data());
    build_range_table(a3, b3, 255, 0, f, t.t3.data());
    return t;
}

// Contents that matter: hard and soft edges as the range tables make them, all inside, all
// outside, random memberships, and one-to-one tables that differ per channel, so that every
// membership triple occurs and a channel swapped or misconverted shows.
std::vector<Tables> table_sets() {
    std::vector<Tables> sets;
    sets.push_back(from_ranges("hard edges", 0, 60, 180, 20, 90, 100, 255));
    sets.push_back(from_ranges("soft ramps", 40, 105, 190, 0, 88, 145, 185));
    sets.push_back(from_ranges("wide ramps", 200, 1, 254, 127, 128, 30, 31));
    Tables inside{"all inside"}, outside{"all outside"}, random{"random"}, distinct{"one to one"};
    inside.t1.fill(255), inside.t2.fill(255), inside.t3.fill(255);
    std::mt19937 rng(20240611);
    for (int i = 0; i < 256; ++i) {
        random.t1[i] = static_cast<uint8_t>(rng());
        random.t2[i] = static_cast<uint8_t>(rng());
        random.t3[i] = static_cast<uint8_t>(rng());
        distinct.t1[i] = static_cast<uint8_t>(i);
        distinct.t2[i] = static_cast<uint8_t>(255 - i);
        distinct.t3[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    sets.push_back(inside);
    sets.push_back(outside);
    sets.push_back(random);
    sets.push_back(distinct);
    return sets;
}

// And for Lab, whose vector kernels copy blocks by the shape of the tables (MatteLookups):
// besides the sets above, table 1 keying one lightness only, tables 2 and 3 keying values
// above 128 only or below it only (soft ramps: table 2 below), and keying values up to 128 or
// from 128 on, where a and b of 128 must still be keyed.
std::vector<Tables> lab_table_sets() {
    std::vector<Tables> sets = table_sets();
    sets.push_back(from_ranges("black only, a above and b below 128", 0, 0, 0, 150, 200, 40, 100));
    sets.push_back(from_ranges("b above 128", 30, 200, 255, 100, 160, 170, 230));
    sets.push_back(from_ranges("a up to 128, b from 128", 0, 100, 255, 20, 128, 128, 200));
    return sets;
}

Tables table_set(const std::string& name) {
    for (const Tables& t : lab_table_sets()) {
        if (t.name == name) return t;
    }
    ADD_FAILURE() << "no table set " << name;
    return {};
}

int32_t run(const Pass pass, FakeHost& host, const Tables& t) {
    return pass(host.params, &host.input, t.t1.data(), t.t2.data(), t.t3.data(), &host.frame.world);
}

// The first pixel where two frames differ, for the failure message.
std::string first_difference(const TestImage& expected, const TestImage& actual) {
    for (size_t i = 0; i < expected.bytes.size(); ++i) {
        if (expected.bytes[i] != actual.bytes[i]) {
            const size_t stride = static_cast<size_t>(expected.stride());
            return "byte " + std::to_string(i) + " (row " +
                   std::to_string(stride ? i / stride : 0) + ", column byte " +
                   std::to_string(stride ? i % stride : i) + "): expected " +
                   std::to_string(expected.bytes[i]) + ", got " + std::to_string(actual.bytes[i]);
        }
    }
    return "none";
}

void fill_random(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    image.fill([&rng](int32_t, int32_t, uint8_t* p) {
        const uint32_t v = rng();
        std::memcpy(p, &v, 4);
    });
}

// Pixels the pass has not written keep this, so a skipped pixel shows.
void fill_unwritten(TestImage& image) {
    for (int32_t y = 0; y < image.world.height; ++y) {
        std::memset(image.pixel(0, y), 0xEE, 4 * static_cast<size_t>(image.world.width));
    }
}

// ---- the oracle: the keying rule for one pixel, written plainly on the test's side ----------
//
// The reference pass is the portable kernel under the passes' row walk, so it is held to this
// formulation, which shares no code with any kernel: the channel values from the tables a pass
// reads (the instance's YUV tables, the process-wide Lab curves) by plain sums, products and
// floor divisions, and the keying rule with plain divisions.  Every kernel matches the
// reference, and the reference matches this.

int64_t floor_divide(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return n % d != 0 && n < 0 ? q - 1 : q;
}

int byte_of(int64_t v) {
    return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

std::array<int, 3> plain_channels(int32_t space, const YuvHolder& yuv, const uint8_t* p) {
    const int r = p[1], g = p[2], b = p[3];
    if (space == SPACE_YUV) {
        const auto& t = yuv.table;
        return {(t[YUV_Y_FROM_R][r] + t[YUV_Y_FROM_G][g] + t[YUV_Y_FROM_B][b]) % 256,
                (t[YUV_U_FROM_R][r] + t[YUV_U_FROM_G][g] + t[YUV_U_FROM_B][b] + 127) % 256,
                (t[YUV_V_FROM_R][r] + t[YUV_V_FROM_G][g] + t[YUV_V_FROM_B][b] + 127) % 256};
    }
    if (space == SPACE_LAB) {
        const int64_t lr = GammaCurve[r], lg = GammaCurve[g], lb = GammaCurve[b];
        const int64_t x = LabCurve[floor_divide(7751 * lr + 5452 * lg + 3181 * lb + 8192, 16384)];
        const int64_t y = LabCurve[floor_divide(4008 * lr + 11011 * lg + 1365 * lb + 8192, 16384)];
        const int64_t z = LabCurve[floor_divide(379 * lr + 2124 * lg + 13881 * lb + 8192, 16384)];
        return {static_cast<int>(floor_divide(y + 8, 16) % 256),
                byte_of(floor_divide((x - y) * 27694 + 131072, 262144) + 128),
                byte_of(floor_divide((y - z) * 22156 + 262144, 524288) + 128)};
    }
    return {r, g, b};
}

int plain_alpha(const Tables& t, const std::array<int, 3>& c, int alpha) {
    const int keyed = t.t1[c[0]] * t.t2[c[1]] * t.t3[c[2]] / 65025;
    return (255 - keyed) * alpha / 255;
}

// The first pixel of the keyed area whose output is not the input with the oracle's alpha.
std::string oracle_difference(int32_t space, const YuvHolder& yuv, const Tables& t,
                              const TestImage& layer, const TestImage& frame) {
    for (int32_t y = 0; y < layer.world.height; ++y) {
        for (int32_t x = 0; x < layer.world.width; ++x) {
            const uint8_t* in = layer.pixel(x, y);
            const uint8_t* out = frame.pixel(x, y);
            const int alpha = plain_alpha(t, plain_channels(space, yuv, in), in[0]);
            if (out[0] != alpha || out[1] != in[1] || out[2] != in[2] || out[3] != in[3]) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       "): expected alpha " + std::to_string(alpha) + ", got " +
                       std::to_string(out[0]);
            }
        }
    }
    return "";
}

// The oracle's channels of every pixel of a layer, row by row, worked out once for all the
// tables a test keys them with.
std::vector<std::array<uint8_t, 3>> plain_channels_of(int32_t space, const YuvHolder& yuv,
                                                      const TestImage& layer) {
    std::vector<std::array<uint8_t, 3>> channels;
    channels.reserve(static_cast<size_t>(layer.world.width) * layer.world.height);
    for (int32_t y = 0; y < layer.world.height; ++y) {
        for (int32_t x = 0; x < layer.world.width; ++x) {
            const std::array<int, 3> c = plain_channels(space, yuv, layer.pixel(x, y));
            channels.push_back({static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                                static_cast<uint8_t>(c[2])});
        }
    }
    return channels;
}

// What a pass must leave in `frame`: the layer's pixels with the oracle's alphas.
void write_oracle_frame(const Tables& t, const TestImage& layer,
                        const std::vector<std::array<uint8_t, 3>>& channels, TestImage& frame) {
    size_t n = 0;
    for (int32_t y = 0; y < layer.world.height; ++y) {
        for (int32_t x = 0; x < layer.world.width; ++x, ++n) {
            const uint8_t* in = layer.pixel(x, y);
            uint8_t* out = frame.pixel(x, y);
            const std::array<int, 3> c = {channels[n][0], channels[n][1], channels[n][2]};
            out[0] = static_cast<uint8_t>(plain_alpha(t, c, in[0]));
            out[1] = in[1];
            out[2] = in[2];
            out[3] = in[3];
        }
    }
}

class FastPass : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        FakeHost curves;
        build_lab_curve();
        build_gamma_curve(&curves.input, ENCODING_GAMMA);
    }
};

TEST_F(FastPass, DispatchForcesEachAvailableSetAndReturnsToTheBest) {
    const std::vector<MatteIsa> isas = available_isas();
    ASSERT_FALSE(isas.empty());
    EXPECT_EQ(isas.front(), MATTE_ISA_PORTABLE) << "the portable kernels are always there";
    const MatteIsa best = matte_active_isa();
    RecordProperty("best_isa", matte_isa_name(best));
    EXPECT_EQ(best, isas.back()) << "unforced, the passes use the best set";
    for (const MatteIsa isa : isas) {
        ASSERT_TRUE(matte_force_isa(isa));
        EXPECT_EQ(matte_active_isa(), isa);
    }
    matte_unforce_isa();
    EXPECT_EQ(matte_active_isa(), best);
    for (int i = 0; i < MATTE_ISA_COUNT; ++i) {
        if (matte_isa_available(static_cast<MatteIsa>(i))) continue;
        EXPECT_FALSE(matte_force_isa(static_cast<MatteIsa>(i)));
        EXPECT_EQ(matte_active_isa(), best) << "a refused set changes nothing";
    }
    EXPECT_FALSE(matte_force_isa(static_cast<MatteIsa>(MATTE_ISA_COUNT)));
}

// All 2^24 colours, each once, with alphas that vary independently of the colour: the
// conversions on the fly and the keying rule over every membership triple.
TEST_F(FastPass, EveryColourMatchesTheReference) {
    FakeHost host;
    host.make_layer(4096, 4096);
    host.layer.fill([](int32_t x, int32_t y, uint8_t* p) {
        const uint32_t colour = static_cast<uint32_t>(y) * 4096u + static_cast<uint32_t>(x);
        p[0] = static_cast<uint8_t>((colour * 2654435761u) >> 24);
        p[1] = static_cast<uint8_t>(colour >> 16);
        p[2] = static_cast<uint8_t>(colour >> 8);
        p[3] = static_cast<uint8_t>(colour);
    });
    TestImage expected = host.frame;
    for (const SpaceCase& space : SPACES) {
        const auto channels = plain_channels_of(space.space, host.state.yuv_tables, host.layer);
        for (const Tables& t : space.space == SPACE_LAB ? lab_table_sets() : table_sets()) {
            write_oracle_frame(t, host.layer, channels, expected);
            fill_unwritten(host.frame);
            ASSERT_EQ(run(space.reference, host, t), 0);
            ASSERT_TRUE(expected.bytes == host.frame.bytes)
                << space.name << ", " << t.name
                << ", the reference against the oracle: " << first_difference(expected, host.frame);
            for (const MatteIsa isa : available_isas()) {
                SCOPED_TRACE(std::string(space.name) + ", " + t.name + ", " + matte_isa_name(isa));
                ForcedIsa forced(isa);
                fill_unwritten(host.frame);
                ASSERT_EQ(run(space.module_pass, host, t), 0);
                ASSERT_TRUE(expected.bytes == host.frame.bytes)
                    << first_difference(expected, host.frame);
            }
        }
    }
}

// Every keyed amount with every alpha, each pair once: red carries the keyed amount (its
// table is the identity, the other two are all inside), the row number the alpha.
TEST_F(FastPass, EveryKeyedAmountWithEveryAlphaMatchesTheReference) {
    FakeHost host;
    host.make_layer(256, 256);
    host.layer.fill([](int32_t x, int32_t y, uint8_t* p) {
        p[0] = static_cast<uint8_t>(y);
        p[1] = static_cast<uint8_t>(x);
        p[2] = static_cast<uint8_t>(x * 7);
        p[3] = static_cast<uint8_t>(y * 13);
    });
    Tables t{"keyed by red"};
    for (int i = 0; i < 256; ++i) t.t1[i] = static_cast<uint8_t>(i);
    t.t2.fill(255);
    t.t3.fill(255);
    const SpaceCase& rgb = SPACES[0];
    fill_unwritten(host.frame);
    ASSERT_EQ(run(rgb.reference, host, t), 0);
    const TestImage expected = host.frame;
    EXPECT_EQ(expected.pixel(128, 255)[0], 127);  // keyed 128 halves an opaque pixel
    ASSERT_EQ(oracle_difference(rgb.space, host.state.yuv_tables, t, host.layer, expected), "");
    for (const MatteIsa isa : available_isas()) {
        SCOPED_TRACE(matte_isa_name(isa));
        ForcedIsa forced(isa);
        fill_unwritten(host.frame);
        ASSERT_EQ(run(rgb.module_pass, host, t), 0);
        ASSERT_TRUE(expected.bytes == host.frame.bytes) << first_difference(expected, host.frame);
    }
}

// Every width from 1 to 72 and some long rows, so that each kernel's whole blocks (up to 64
// pixels) and every length of its last partial block occur; rows padded differently in the
// two images, with row bytes that are not all multiples of four.  The guard bytes past each
// row must survive.
TEST_F(FastPass, OddWidthsAndPaddedRowsMatchTheReferenceAndKeepTheGuards) {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 72; ++w) widths.push_back(w);
    for (int32_t w : {255, 1000, 4099}) widths.push_back(w);
    const struct { int32_t layer_pad, frame_pad; } pads[] = {{0, 0}, {4, 12}, {13, 6}, {2, 0}};
    const Tables t = table_set("soft ramps");
    const Tables random = table_set("random");
    for (const SpaceCase& space : SPACES) {
        for (const int32_t width : widths) {
            for (const auto& pad : pads) {
                FakeHost host;
                host.make_layer(width, 3, width * 4 + pad.layer_pad, width * 4 + pad.frame_pad);
                fill_random(host.layer, static_cast<uint32_t>(width * 31 + pad.frame_pad));
                const auto layer_before = host.layer.bytes;
                for (const Tables* tables : {&t, &random}) {
                    fill_unwritten(host.frame);
                    ASSERT_EQ(run(space.reference, host, *tables), 0);
                    const TestImage expected = host.frame;
                    for (const MatteIsa isa : available_isas()) {
                        SCOPED_TRACE(std::string(space.name) + ", width " + std::to_string(width) +
                                     ", pads " + std::to_string(pad.layer_pad) + "/" +
                                     std::to_string(pad.frame_pad) + ", " + tables->name + ", " +
                                     matte_isa_name(isa));
                        ForcedIsa forced(isa);
                        fill_unwritten(host.frame);
                        ASSERT_EQ(run(space.module_pass, host, *tables), 0);
                        ASSERT_TRUE(host.frame.guards_intact());
                        ASSERT_TRUE(expected.bytes == host.frame.bytes)
                            << first_difference(expected, host.frame);
                        ASSERT_EQ(host.layer.bytes, layer_before) << "the input is only read";
                    }
                }
            }
        }
    }
}

// A host may hand the input's own image as the output: every pixel is read before it is
// written, as in the reference.
TEST_F(FastPass, KeyingInPlaceMatchesTheReference) {
    const Tables t = table_set("random");
    for (const SpaceCase& space : SPACES) {
        FakeHost host;
        host.make_layer(101, 5, 101 * 4 + 8, 101 * 4 + 8);  // several whole groups and a rest
        fill_random(host.layer, 99);
        host.frame = host.layer;
        host.records[PARAM_INPUT].u.layer = host.frame.world;
        ASSERT_EQ(run(space.reference, host, t), 0);
        const TestImage expected = host.frame;
        for (const MatteIsa isa : available_isas()) {
            SCOPED_TRACE(std::string(space.name) + ", " + matte_isa_name(isa));
            ForcedIsa forced(isa);
            host.frame = host.layer;
            host.records[PARAM_INPUT].u.layer = host.frame.world;
            ASSERT_EQ(run(space.module_pass, host, t), 0);
            ASSERT_TRUE(expected.bytes == host.frame.bytes)
                << first_difference(expected, host.frame);
        }
    }
}

// A nonzero answer from report_progress after any row stops the pass at once with that
// value: the same calls as the reference made, and the rows below left as they were.
TEST_F(FastPass, StopAfterAnyRowMatchesTheReference) {
    const Tables t = table_set("soft ramps");
    constexpr int32_t ROWS = 9;
    for (const SpaceCase& space : SPACES) {
        for (int32_t stop = 0; stop < ROWS; ++stop) {
            FakeHost host;
            host.make_layer(37, ROWS, 37 * 4 + 4, 37 * 4);
            fill_random(host.layer, 5);
            // The progress call after row `stop` answers the code: one call a row from row 0.
            const int32_t stop_code = -7 - stop;
            const Fault stop_fault = {"report_progress", stop + 1, stop_code};
            ASSERT_TRUE(add_fault(host, stop_fault));
            fill_unwritten(host.frame);
            ASSERT_EQ(run(space.reference, host, t), stop_code);
            const TestImage expected = host.frame;
            const auto expected_calls = host.progress;
            ASSERT_EQ(expected_calls.size(), static_cast<size_t>(stop + 1));
            for (const MatteIsa isa : available_isas()) {
                SCOPED_TRACE(std::string(space.name) + ", stop after row " + std::to_string(stop) +
                             ", " + matte_isa_name(isa));
                ForcedIsa forced(isa);
                fill_unwritten(host.frame);
                host.progress.clear();
                clear_faults(host);
                ASSERT_TRUE(add_fault(host, stop_fault));
                EXPECT_EQ(run(space.module_pass, host, t), stop_code);
                EXPECT_EQ(host.progress, expected_calls);
                ASSERT_TRUE(expected.bytes == host.frame.bytes)
                    << first_difference(expected, host.frame);
            }
        }
    }
}

// The vector kernels compute the standard YUV tables' sums; an instance whose tables hold
// anything else is keyed with its own tables, as the reference keys it.
TEST_F(FastPass, YuvTablesOtherThanTheStandardOnesAreLookedUp) {
    FakeHost host;
    EXPECT_TRUE(yuv_tables_standard(host.state.yuv_tables));
    host.make_layer(4096, 16);
    host.layer.fill([](int32_t x, int32_t y, uint8_t* p) {
        const uint32_t colour =
            static_cast<uint32_t>(y) * 4096u * 256u + static_cast<uint32_t>(x) * 257u;
        p[0] = 255;
        p[1] = static_cast<uint8_t>(colour >> 16);
        p[2] = static_cast<uint8_t>(colour >> 8);
        p[3] = static_cast<uint8_t>(colour);
    });
    // Every Y, U, V value shows in the alpha.
    const Tables t = table_set("one to one");
    const struct {
        int table, entry, delta;
    } changes[] = {{YUV_Y_FROM_R, 200, 1}, {YUV_U_FROM_G, 0, 3}, {YUV_V_FROM_B, 255, -1}};
    for (const auto& change : changes) {
        FakeHost changed;
        changed.make_layer(4096, 16);
        changed.layer = host.layer;
        changed.records[PARAM_INPUT].u.layer = changed.layer.world;
        changed.yuv_block[256 * change.table + change.entry] = static_cast<uint8_t>(
            changed.yuv_block[256 * change.table + change.entry] + change.delta);
        EXPECT_FALSE(yuv_tables_standard(changed.state.yuv_tables));
        ASSERT_EQ(run(apply_matte_yuv_reference, changed, t), 0);
        const TestImage expected = changed.frame;
        ASSERT_EQ(
            oracle_difference(SPACE_YUV, changed.state.yuv_tables, t, changed.layer, expected), "");
        for (const MatteIsa isa : available_isas()) {
            SCOPED_TRACE(std::string("table ") + std::to_string(change.table) + ", " +
                         matte_isa_name(isa));
            ForcedIsa forced(isa);
            fill_unwritten(changed.frame);
            ASSERT_EQ(run(apply_matte_yuv, changed, t), 0);
            ASSERT_TRUE(expected.bytes == changed.frame.bytes)
                << first_difference(expected, changed.frame);
        }
    }
}

// The vector kernels in Lab take the lightness curve in pieces fitted to it, and copy blocks by
// its indices on the premise that it never decreases; a curve of other contents is keyed as
// the reference keys it all the same.  The curve with a stretch lowered (decreasing at both
// ends, and off its pieces), lowered from entry 128 on (decreasing there, and still in
// pieces, fitted afresh), and doubled (past 12 bits).
TEST_F(FastPass, LabCurvesOtherThanTheModulesOwnMatchTheReference) {
    struct Rebuilt {
        ~Rebuilt() { build_lab_curve(); }
    } rebuilt;
    struct CurveCase {
        const char* name;
        int32_t first, last, scale, shift;  // entries first..last become scale * entry + shift
    };
    const CurveCase curves[] = {
        {"a stretch lowered", 1400, 1599, 1, -300},
        {"lowered from entry 128 on", 128, LAB_CURVE_SIZE - 1, 1, -5},
        {"doubled", 0, LAB_CURVE_SIZE - 1, 2, 0},
    };
    FakeHost host;
    host.make_layer(512, 512);  // 64 reds, 64 greens, 64 blues
    host.layer.fill([](int32_t x, int32_t y, uint8_t* p) {
        const uint32_t n = static_cast<uint32_t>(y) * 512u + static_cast<uint32_t>(x);
        p[0] = static_cast<uint8_t>(n * 2654435761u >> 24);
        p[1] = static_cast<uint8_t>((n >> 12) * 4 + 1);
        p[2] = static_cast<uint8_t>(((n >> 6) & 63) * 4 + 2);
        p[3] = static_cast<uint8_t>((n & 63) * 4 + 3);
    });
    for (const CurveCase& curve : curves) {
        build_lab_curve();
        for (int32_t i = curve.first; i <= curve.last; ++i) {
            LabCurve[i] = static_cast<int16_t>(curve.scale * LabCurve[i] + curve.shift);
        }
        for (const char* set :
             {"soft ramps", "black only, a above and b below 128", "one to one"}) {
            const Tables t = table_set(set);
            fill_unwritten(host.frame);
            ASSERT_EQ(run(apply_matte_lab_reference, host, t), 0);
            const TestImage expected = host.frame;
            ASSERT_EQ(oracle_difference(SPACE_LAB, host.state.yuv_tables, t, host.layer, expected),
                      "");
            for (const MatteIsa isa : available_isas()) {
                SCOPED_TRACE(std::string(curve.name) + ", " + set + ", " + matte_isa_name(isa));
                ForcedIsa forced(isa);
                fill_unwritten(host.frame);
                ASSERT_EQ(run(apply_matte_lab, host, t), 0);
                ASSERT_TRUE(expected.bytes == host.frame.bytes)
                    << first_difference(expected, host.frame);
            }
        }
    }
}

}  // namespace
