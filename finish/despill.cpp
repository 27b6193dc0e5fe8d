// Despill at the picture's own precision: integer samples are computed in float and rounded
// to nearest (halves up; the result lies between the limit and the old value, so within the
// type's range), half samples through float and back (to nearest even), float samples in
// float. A pixel whose screen channel does not exceed its limit keeps its bits.
#include <algorithm>
#include <cmath>

#include "finish/finish.h"
#include "finish/rows.h"

namespace huesift_finish {
namespace {

struct Despill {
    int dominant, other1, other2;
    bool average;
    float amount;
};

// The screen channel lowered by `amount` times its excess over the limit; a channel without
// excess is stored back as it was (the same value, and for float and half the same bits).
template <bool Average, typename Stored, typename Load, typename Store>
void despill_samples(const Despill& d, Stored* samples, size_t pixels, int threads, Load load,
                     Store store) {
    for_index_bands(pixels, threads, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            Stored* p = samples + 4 * i;
            const float c = load(p[d.dominant]), a = load(p[d.other1]), b = load(p[d.other2]);
            const float limit = Average ? 0.5f * (a + b) : (a > b ? a : b);
            const float excess = c - limit;
            p[d.dominant] = excess > 0 ? store(c - d.amount * excess) : p[d.dominant];
        }
    });
}

template <typename Stored, typename Load, typename Store>
void despill_samples(const Despill& d, Stored* samples, size_t pixels, int threads, Load load,
                     Store store) {
    if (d.average) {
        despill_samples<true>(d, samples, pixels, threads, load, store);
    } else {
        despill_samples<false>(d, samples, pixels, threads, load, store);
    }
}

}  // namespace

void apply_despill(const DespillSettings& despill, media::Picture& colour, int threads) {
    if (despill.amount == 0) return;
    const std::array<double, 3>& s = despill.screen;
    const int dominant = int(std::max_element(s.begin(), s.end()) - s.begin());
    const Despill d{dominant, (dominant + 1) % 3, (dominant + 2) % 3,
                    despill.limit == DespillLimit::average, float(despill.amount)};
    const size_t pixels = size_t(colour.pixel_count());
    switch (colour.type) {
        case media::SampleType::UINT8:
            despill_samples(
                d, colour.samples8.data(), pixels, threads, [](uint8_t v) { return float(v); },
                [](float v) { return uint8_t(v + 0.5f); });
            break;
        case media::SampleType::UINT16:
            despill_samples(
                d, colour.samples16.data(), pixels, threads, [](uint16_t v) { return float(v); },
                [](float v) { return uint16_t(v + 0.5f); });
            break;
        case media::SampleType::HALF:
            despill_samples(d, colour.samples16.data(), pixels, threads, media::half_to_float,
                            media::float_to_half);
            break;
        case media::SampleType::FLOAT:
            despill_samples(
                d, colour.samples32.data(), pixels, threads, [](float v) { return v; },
                [](float v) { return v; });
            break;
    }
}

}  // namespace huesift_finish
