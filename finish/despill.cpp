// Despill at the picture's own precision: integer samples are computed in float and rounded
// to nearest (halves up; the result lies between the limit and the old value, so within the
// type's range), half samples through float and back (to nearest even), float samples in
// float. A pixel whose screen channel does not exceed its limit keeps its bits.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "finish/finish.h"
#include "finish/rows.h"
#include "finish/stages.h"

namespace huesift_finish {
namespace {

// How a lowered sample is stored: integers always (a sample without excess is stored as it
// was), float by a blend of the bits (so that a NaN's bits stay), half only where it changes
// (its conversions are calls).
enum class Keep { value, bits, branch };

// The screen channel lowered by `amount` times its excess over the limit, a channel without
// excess kept as it was. The channels are constants of each form, and integers and floats are
// stored without a branch, so that the loop runs on whole vectors.
template <int Dominant, bool Average, Keep K, typename Stored, typename Load, typename Store>
HUESIFT_FINISH_VECTOR_LOOP void despill_run(float amount, Stored* samples, size_t first, size_t end,
                                            Load load, Store store) {
    constexpr int other1 = (Dominant + 1) % 3, other2 = (Dominant + 2) % 3;
    for (size_t i = first; i < end; ++i) {
        Stored* p = samples + 4 * i;
        const float c = load(p[Dominant]), a = load(p[other1]), b = load(p[other2]);
        const float limit = Average ? 0.5f * (a + b) : (a > b ? a : b);
        const float excess = c - limit;
        if constexpr (K == Keep::branch) {
            if (excess > 0) p[Dominant] = store(c - amount * excess);
        } else {
            const Stored lowered = store(c - amount * (excess > 0 ? excess : 0.0f));
            if constexpr (K == Keep::value) {
                p[Dominant] = lowered;
            } else {
                const uint32_t keep = excess > 0 ? 0u : ~0u;
                const uint32_t bits = (std::bit_cast<uint32_t>(lowered) & ~keep) |
                                      (std::bit_cast<uint32_t>(p[Dominant]) & keep);
                p[Dominant] = std::bit_cast<float>(bits);
            }
        }
    }
}

template <int Dominant, Keep K, typename Stored, typename Load, typename Store>
void despill_limit(const DespillSettings& d, Stored* samples, size_t first, size_t end, Load load,
                   Store store) {
    const float amount = float(d.amount);
    if (d.limit == DespillLimit::average) {
        despill_run<Dominant, true, K>(amount, samples, first, end, load, store);
    } else {
        despill_run<Dominant, false, K>(amount, samples, first, end, load, store);
    }
}

template <Keep K, typename Stored, typename Load, typename Store>
void despill_type(const DespillSettings& d, Stored* samples, size_t first, size_t end, Load load,
                  Store store) {
    const std::array<double, 3>& s = d.screen;
    switch (std::max_element(s.begin(), s.end()) - s.begin()) {
        case 0:
            despill_limit<0, K>(d, samples, first, end, load, store);
            break;
        case 1:
            despill_limit<1, K>(d, samples, first, end, load, store);
            break;
        default:
            despill_limit<2, K>(d, samples, first, end, load, store);
            break;
    }
}

}  // namespace

void despill_pixels(const DespillSettings& despill, media::Picture& colour, size_t first,
                    size_t end) {
    if (despill.amount == 0) return;
    switch (colour.type) {
        case media::SampleType::UINT8:
            despill_type<Keep::value>(
                despill, colour.samples8.data(), first, end, [](uint8_t v) { return float(v); },
                [](float v) { return uint8_t(v + 0.5f); });
            break;
        case media::SampleType::UINT16:
            despill_type<Keep::value>(
                despill, colour.samples16.data(), first, end, [](uint16_t v) { return float(v); },
                [](float v) { return uint16_t(v + 0.5f); });
            break;
        case media::SampleType::HALF:
            despill_type<Keep::branch>(despill, colour.samples16.data(), first, end,
                                       media::half_to_float, media::float_to_half);
            break;
        case media::SampleType::FLOAT:
            despill_type<Keep::bits>(
                despill, colour.samples32.data(), first, end, [](float v) { return v; },
                [](float v) { return v; });
            break;
    }
}

void apply_despill(const DespillSettings& despill, media::Picture& colour, int threads) {
    if (despill.amount == 0) return;
    for_index_bands(size_t(colour.pixel_count()), threads,
                    [&](size_t first, size_t end) { despill_pixels(despill, colour, first, end); });
}

}  // namespace huesift_finish
