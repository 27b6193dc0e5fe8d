// The test plate, and what finishing achieves on it over the module's own key: the module run
// through the host session as `huesift key` runs it, with picks on the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "finish/finish.h"
#include "finish/test_plate.h"
#include "session/session.h"

namespace {

namespace hf = huesift_finish;
namespace hs = huesift_session;

// The plate's figures hold at a size where each region has thousands of pixels.
constexpr int32_t W = 640, H = 360;

const hf::TestPlate& plate() {
    static const hf::TestPlate p = hf::make_test_plate(W, H);
    return p;
}

// The module's alpha for the plate: Lab, `fuzziness`, the key eyedropper on the screen's first
// point and the add eyedropper on the others.
std::vector<float> module_alpha(int32_t fuzziness) {
    std::unique_ptr<hs::Session> s = hs::open_session({HUESIFT_MODULE_PATH});
    hostsim::LayerSetup layer;
    layer.image = hostsim::make_rgba_image(W, H);
    layer.image.pixels = hf::plate_argb(plate());
    hs::set_layer(*s, std::move(layer));
    hs::set_value(*s, hs::SESSION_PARAM_COLOR_SPACE, 1);  // Lab
    hs::set_value(*s, hs::SESSION_PARAM_FUZZINESS, fuzziness);
    const std::vector<hf::PlatePoint>& points = plate().screen_points;
    for (size_t i = 0; i < points.size(); ++i) {
        hs::pick(*s, i == 0 ? hs::SESSION_TOOL_KEY : hs::SESSION_TOOL_ADD,
                 {points[i].x, points[i].y}, false, "pick");
    }
    hostsim::RgbaImage keyed;
    hs::render(*s, keyed);
    hs::finish(*s);
    return hf::alpha_from_argb(keyed.pixels);
}

TEST(Plate, SameSizeSamePlateWithEveryRegion) {
    const hf::TestPlate again = hf::make_test_plate(W, H);
    EXPECT_EQ(again.picture.samples32, plate().picture.samples32);
    EXPECT_EQ(again.alpha, plate().alpha);
    int64_t count[5] = {};
    for (hf::PlateRegion r : plate().region) ++count[int(r)];
    for (int r = 0; r < 5; ++r) EXPECT_GT(count[r], 2000) << "region " << r;
    for (size_t i = 0; i < plate().alpha.size(); ++i) {
        const bool soft = plate().alpha[i] > 0 && plate().alpha[i] < 1;
        const bool soft_region = plate().region[i] != hf::PlateRegion::screen &&
                                 plate().region[i] != hf::PlateRegion::subject;
        ASSERT_EQ(soft, soft_region) << "pixel " << i;
    }
    for (const hf::PlatePoint& p : plate().screen_points) {
        const size_t i = size_t(p.y) * W + size_t(p.x);
        EXPECT_EQ(plate().alpha[i], 0.0f);
        const float* rgb = plate().picture.samples32.data() + 4 * i;
        EXPECT_GT(rgb[1], rgb[0] + 0.2f);
        EXPECT_GT(rgb[1], rgb[2] + 0.2f);
    }
}

// A plate too small for its scene still comes out whole, with its regions.
TEST(Plate, SmallPlateIsWhole) {
    const hf::TestPlate small = hf::make_test_plate(64, 48);
    EXPECT_EQ(small.picture.width, 64);
    EXPECT_EQ(small.alpha.size(), 64u * 48u);
    EXPECT_GT(hf::soft_edge_error(small, std::vector<float>(64 * 48, 0.0f)).pixels, 100);
}

// The stage settings that finish this plate's key, as docs/example.settings.json gives them.
hf::FinishSettings finishing() {
    hf::FinishSettings s;
    s.levels = {0, 0.65, 3};
    s.choke.amount = -0.25;
    s.despill = {1, hf::DespillLimit::average, plate().screen};
    return s;
}

// With finishing the soft edge's mean alpha error is at most 0.10, where the module's best
// key alone (over its fuzziness) is above 0.15; the screen and the subject stay keyed; and the
// screen's excess on the subject is at most 1/255 after despill.
TEST(Goals, FinishingHalvesTheSoftEdgesError) {
    double module_best = 1;
    for (int32_t fuzziness : {20, 40, 60, 100}) {
        const double e = hf::soft_edge_error(plate(), module_alpha(fuzziness)).mean;
        module_best = std::min(module_best, e);
        std::printf("module alone, fuzziness %d: soft-edge error %.4f\n", fuzziness, e);
    }
    EXPECT_GT(module_best, 0.15);

    std::vector<float> alpha = module_alpha(100);
    media::Picture colour = plate().picture;
    const double spill_before = hf::spill_excess(plate(), colour);
    hf::apply_finishing(finishing(), 0, colour, alpha);
    const hf::MatteError finished = hf::soft_edge_error(plate(), alpha);
    std::printf(
        "finished: soft-edge error %.4f over %lld pixels (edge %.4f, motion %.4f, hair %.4f)\n",
        finished.mean, static_cast<long long>(finished.pixels),
        hf::region_error(plate(), alpha, hf::PlateRegion::edge).mean,
        hf::region_error(plate(), alpha, hf::PlateRegion::motion).mean,
        hf::region_error(plate(), alpha, hf::PlateRegion::hair).mean);
    EXPECT_LE(finished.mean, 0.10);
    EXPECT_LT(hf::region_error(plate(), alpha, hf::PlateRegion::screen).mean, 0.005);
    EXPECT_LT(hf::region_error(plate(), alpha, hf::PlateRegion::subject).mean, 0.01);

    const double spill_after = hf::spill_excess(plate(), colour);
    std::printf("screen's excess on the subject: %.5f before, %.5f after despill (x255: %.3f)\n",
                spill_before, spill_after, spill_after * 255);
    EXPECT_GT(spill_before, 10.0 / 255);
    EXPECT_LE(spill_after, 1.0 / 255);
    // The same on 16-bit and 8-bit colour, rounded in their own types.
    for (media::Picture deep : {media::straight_integer(plate().picture),
                                media::with_alpha(plate().picture, hf::plate_argb(plate()),
                                                  {media::SampleType::UINT8, false})}) {
        hf::apply_despill(finishing().despill, deep);
        EXPECT_LE(hf::spill_excess(plate(), deep), 1.0 / 255) << media::sample_type_name(deep.type);
    }
}

}  // namespace
