// The stages in their order.
#include "finish/finish.h"

#include <string>

#include "finish/rows.h"
#include "finish/stages.h"

namespace huesift_finish {
namespace {

size_t samples_held(const media::Picture& p) {
    switch (p.type) {
        case media::SampleType::UINT8:
            return p.samples8.size();
        case media::SampleType::FLOAT:
            return p.samples32.size();
        default:
            return p.samples16.size();
    }
}

}  // namespace

void apply_finishing(const FinishSettings& settings, double time, media::Picture& colour,
                     std::vector<float>& alpha, int threads) {
    check_settings(settings);
    const size_t pixels = colour.width > 0 && colour.height > 0 ? size_t(colour.pixel_count()) : 0;
    if (alpha.size() != pixels) {
        throw FinishError("the matte has " + std::to_string(alpha.size()) +
                          " values for a picture of " + std::to_string(pixels) + " pixels");
    }
    // Without a stage on the colour, a picture that holds no samples gives the size alone.
    const bool size_only = !changes_colour(settings) && samples_held(colour) == 0;
    if (!size_only && samples_held(colour) != 4 * pixels) {
        throw FinishError("the picture holds " + std::to_string(samples_held(colour)) +
                          " samples of its type for " + std::to_string(pixels) + " pixels of 4");
    }
    const bool colour_on = changes_colour(settings);
    if (!changes_alpha(settings)) {
        if (colour_on) apply_despill(settings.despill, colour, threads);
        return;
    }
    // Every stage in one pass over bands of rows, each band with the rows its choke and soften
    // reach beyond it, so that the threads start once for the whole frame.
    const int32_t w = colour.width, h = colour.height;
    const LevelsSettings& levels = settings.levels;
    const bool levels_on = levels.black != 0 || levels.white != 1 || levels.gamma != 1;
    const LevelsTable table = levels_table(levels);
    const std::vector<float> weights =
        settings.soften.radius > 0 ? soften_weights(settings.soften.radius) : std::vector<float>{1};
    const int32_t halo = choke_margin(settings.choke) + int32_t(weights.size()) - 1;
    for_bands_with_halo(
        alpha.data(), w, h, halo, threads,
        [&](float* rows, int32_t first_row, int32_t count, int32_t own_first, int32_t own_end) {
            shape_rows(settings.shapes, time, rows, w, first_row, count);
            if (levels_on) levels_values(table, rows, size_t(count) * size_t(w));
            choke_frame(settings.choke, rows, w, count);
            soften_frame(weights, rows, w, count);
            if (colour_on) {
                despill_pixels(settings.despill, colour, size_t(own_first) * size_t(w),
                               size_t(own_end) * size_t(w));
            }
        });
}

}  // namespace huesift_finish
