// The matte's levels, choke and spread, and soften.
//
// ImageBufAlgo's erode, dilate and convolve visit the whole window for every pixel, one pixel
// at a time (a 3 x 1 erode of a 1920x1080 float matte takes about 33 ms on one thread here, a
// 9 x 1 convolution 80 ms): alone, several times the module's render. The filters below do
// the same arithmetic as whole-row vector loops, the square erosion as a pass along the rows
// and one down the columns, each by doubling runs (one comparison a pixel for each doubling
// of the window), and the Gaussian as a row and a column pass. The tests hold the erosion and
// dilation to ImageBufAlgo's own, exactly.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "finish/finish.h"
#include "finish/rows.h"

namespace huesift_finish {
namespace {

// --- Levels ---------------------------------------------------------------------------------

struct Levels {
    double black, scale, exponent;
    // In double, rounded once to float, so that the table and the direct path agree.
    float operator()(float a) const {
        double t = (double(a) - black) * scale;
        t = t > 0 ? (t < 1 ? t : 1) : 0;  // NaN becomes 0
        return float(exponent == 1 ? t : std::pow(t, exponent));
    }
};

// Values a block of the levels looks at to see whether it is all one value.
constexpr size_t LEVELS_BLOCK = 256;

// Whether any of the n values has other bits than `bits`.
HUESIFT_FINISH_VECTOR_LOOP bool differs_from(const float* values, size_t n, uint32_t bits) {
    uint32_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= std::bit_cast<uint32_t>(values[i]) ^ bits;
    return any != 0;
}

// --- Window minimum and maximum -------------------------------------------------------------

// Output rows a band works on at once: with their margins they stay in the core's cache. A
// wide window takes more, so that its margins never cost more than the rows themselves.
int32_t chunk_rows(int32_t margin) {
    return std::max(32, 2 * margin);
}

template <bool Max>
inline float extreme(float a, float b) {
    if constexpr (Max) {
        return a > b ? a : b;
    } else {
        return a < b ? a : b;
    }
}

template <bool Max>
constexpr float outside_value() {
    // What a pixel beyond the frame counts as: nothing, so the window is clipped to the frame.
    return Max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// The extreme of every run of `window` consecutive lines of `a` (`lines` lines of `lanes`
// values each, one after another) into line i of `out` for the run from line i, by doubling:
// after step k line i holds its run of 2^k, and two runs of the largest such power, which
// overlap, make the whole. Each value is the same tree of comparisons wherever `a` starts, so
// bands of a frame give the frame's result. `a` is overwritten; lines 0..lines - window of
// `out` are written.
template <bool Max>
HUESIFT_FINISH_VECTOR_LOOP void window_extreme(float* a, int32_t lines, size_t lanes,
                                               int32_t window, float* out) {
    const size_t count = size_t(lines) * lanes;
    size_t run = 1;
    for (; 2 * run <= size_t(window); run *= 2) {
        // Value i + run * lanes is read before it is written, since i ascends.
        const size_t step = run * lanes;
        for (size_t i = 0; i + step < count; ++i) a[i] = extreme<Max>(a[i], a[i + step]);
    }
    const size_t rest = (size_t(window) - run) * lanes;
    const size_t written = (size_t(lines) - size_t(window) + 1) * lanes;
    for (size_t i = 0; i < written; ++i) out[i] = extreme<Max>(a[i], a[i + rest]);
}

// Rows [first, end) of the grey-level erosion (Max: dilation) of `in` over the square of side
// 2r + 1, clipped to the frame, handed to `emit(y, row)` one by one: for each chunk of rows, a
// pass along the rows it needs (r more above and below), then one down the columns.
// out[i] = extreme of a[i], b[i], c[i]: the window of three in one pass, which the one-pixel
// step (every fractional amount takes one) would otherwise spend two on.
template <bool Max>
HUESIFT_FINISH_VECTOR_LOOP void extreme_of_three(const float* a, const float* b, const float* c,
                                                 float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = extreme<Max>(extreme<Max>(a[i], b[i]), c[i]);
}

// Row pass: line[x] = extreme of row[x - r .. x + r], clipped to the row.
template <bool Max>
void row_extreme(const float* row, float* line, int32_t width, int32_t r,
                 std::vector<float>& padded) {
    if (r == 1 && width >= 2) {
        line[0] = extreme<Max>(row[0], row[1]);
        extreme_of_three<Max>(row, row + 1, row + 2, line + 1, size_t(width) - 2);
        line[width - 1] = extreme<Max>(row[width - 2], row[width - 1]);
        return;
    }
    padded.assign(size_t(width) + 2 * size_t(r), outside_value<Max>());
    std::copy(row, row + width, padded.begin() + r);
    window_extreme<Max>(padded.data(), int32_t(padded.size()), 1, 2 * r + 1, line);
}

// Rows [first, end) of the grey-level erosion (Max: dilation) of `in` over the square of side
// 2r + 1, clipped to the frame, handed to `emit(y, row)` one by one: for each chunk of rows, a
// pass along the rows it needs (r more above and below), then one down the columns.
template <bool Max, typename Emit>
void square_extreme_rows(const float* in, int32_t width, int32_t height, int32_t r, int32_t first,
                         int32_t end, Emit emit) {
    const int32_t window = 2 * r + 1;
    const size_t n = size_t(width);
    std::vector<float> padded;
    const int32_t chunk_size = chunk_rows(r);
    std::vector<float> band(size_t(chunk_size + 2 * r) * n);
    std::vector<float> rows(size_t(chunk_size) * n);
    for (int32_t chunk = first; chunk < end; chunk += chunk_size) {
        const int32_t count = std::min(chunk_size, end - chunk);
        const int32_t lines = count + 2 * r;
        for (int32_t i = 0; i < lines; ++i) {
            const int32_t y = chunk - r + i;
            float* line = band.data() + size_t(i) * n;
            if (y < 0 || y >= height) {
                std::fill(line, line + n, outside_value<Max>());
            } else {
                row_extreme<Max>(in + size_t(y) * n, line, width, r, padded);
            }
        }
        if (r == 1) {
            for (int32_t i = 0; i < count; ++i) {
                const float* line = band.data() + size_t(i) * n;
                extreme_of_three<Max>(line, line + n, line + 2 * n, rows.data() + size_t(i) * n, n);
            }
        } else {
            window_extreme<Max>(band.data(), lines, n, window, rows.data());
        }
        for (int32_t i = 0; i < count; ++i) emit(chunk + i, rows.data() + size_t(i) * n);
    }
}

// out = base + fraction * (e - base).
HUESIFT_FINISH_VECTOR_LOOP void blend(const float* base, const float* e, float fraction, float* out,
                                      int32_t width) {
    for (int32_t x = 0; x < width; ++x) out[x] = base[x] + fraction * (e[x] - base[x]);
}

// `in` eroded (dilated) over the square of side 2r + 1 into `out`, another buffer; with a
// `base`, the blend base + fraction * (erosion - base) instead.
template <bool Max>
void square_extreme(const float* in, const float* base, float fraction, float* out, int32_t width,
                    int32_t height, int32_t r, int threads) {
    for_row_bands(width, height, threads, [&](int32_t first, int32_t end) {
        square_extreme_rows<Max>(in, width, height, r, first, end, [&](int32_t y, const float* e) {
            float* o = out + size_t(y) * width;
            if (base == nullptr) {
                std::copy(e, e + width, o);
                return;
            }
            blend(base + size_t(y) * width, e, fraction, o, width);
        });
    });
}

// --- Soften ---------------------------------------------------------------------------------

// The weights beside the centre, w[1..m] (w[0] the centre's), summing to 1 with their mirror.
std::vector<float> soften_weights(double radius) {
    const double sigma = radius / 2, cut = 1.5 * radius;
    const auto bell = [&](double x) { return std::exp(-x * x / (2 * sigma * sigma)); };
    const double floor = bell(cut);
    std::vector<double> w;
    for (int32_t k = 0; k < cut; ++k) w.push_back(bell(k) - floor);
    while (w.size() > 1 && w.back() <= 0) w.pop_back();
    double sum = w[0];
    for (size_t k = 1; k < w.size(); ++k) sum += 2 * w[k];
    std::vector<float> weights(w.size());
    for (size_t k = 0; k < w.size(); ++k) weights[k] = float(w[k] / sum);
    return weights;
}

// c + sum over k of w[k] * ((side(-k) - c) + (side(k) - c)) for `width` values, handed to
// `finish(x, v)`: the centre plus the weighted differences to it, so that a flat run keeps its
// exact value. `sum` holds the partial sums; the last weight is added as each value is
// finished.
template <typename Side, typename Finish>
HUESIFT_FINISH_VECTOR_LOOP void weighted_differences(const std::vector<float>& w, const float* c,
                                                     Side side, float* sum, int32_t width,
                                                     Finish finish) {
    const size_t last = w.size() - 1;
    for (size_t k = 1; k < last; ++k) {
        const float wk = w[k];
        const float* before = side(-int32_t(k));
        const float* after = side(int32_t(k));
        for (int32_t x = 0; x < width; ++x) {
            const float term = wk * ((before[x] - c[x]) + (after[x] - c[x]));
            sum[x] = k == 1 ? term : sum[x] + term;
        }
    }
    const float wk = w[last];
    const float* before = side(-int32_t(last));
    const float* after = side(int32_t(last));
    for (int32_t x = 0; x < width; ++x) {
        const float term = wk * ((before[x] - c[x]) + (after[x] - c[x]));
        finish(x, c[x] + (last == 1 ? term : sum[x] + term));
    }
}

// A copy of the matte, made by the threads that use it.
std::vector<float> copied(std::span<const float> alpha, int32_t width, int32_t height,
                          int threads) {
    std::vector<float> copy(alpha.size());
    for_row_bands(width, height, threads, [&](int32_t first, int32_t end) {
        const size_t from = size_t(first) * size_t(width), to = size_t(end) * size_t(width);
        std::copy(alpha.begin() + ptrdiff_t(from), alpha.begin() + ptrdiff_t(to),
                  copy.begin() + ptrdiff_t(from));
    });
    return copy;
}

}  // namespace

void apply_levels(const LevelsSettings& levels, std::span<float> alpha, int threads) {
    if (levels.black == 0 && levels.white == 1 && levels.gamma == 1) return;
    const Levels curve{levels.black, 1 / (levels.white - levels.black), 1 / levels.gamma};
    // The module's alpha takes 256 values, k / 255 as floats; those come from a table of the
    // same arithmetic.
    float grid[256], table[256];
    for (int k = 0; k < 256; ++k) {
        grid[k] = float(k) / 255.0f;
        table[k] = curve(grid[k]);
    }
    // Most of a matte is exactly 0 or 1 in long runs (screen and subject): a block of one
    // value that the curve keeps is passed over whole, and within others those come first.
    const float zero = table[0], one = table[255];
    const bool keeps_zero = zero == 0, keeps_one = one == 1;
    for_index_bands(alpha.size(), threads, [&](size_t first, size_t end) {
        for (size_t block = first; block < end; block += LEVELS_BLOCK) {
            const size_t block_end = std::min(end, block + LEVELS_BLOCK);
            const uint32_t value = std::bit_cast<uint32_t>(alpha[block]);
            if ((value == 0 && keeps_zero) || (value == 0x3f800000u && keeps_one)) {
                if (!differs_from(alpha.data() + block, block_end - block, value)) continue;
            }
            for (size_t i = block; i < block_end; ++i) {
                const float a = alpha[i];
                if (a == 0) {
                    alpha[i] = zero;
                } else if (a == 1) {
                    alpha[i] = one;
                } else {
                    const int k = a >= 0 && a <= 1 ? int(a * 255.0f + 0.5f) : 0;
                    alpha[i] = grid[k] == a ? table[k] : curve(a);
                }
            }
        }
    });
}

void apply_choke(const ChokeSettings& choke, int32_t width, int32_t height, std::span<float> alpha,
                 int threads) {
    if (choke.amount == 0) return;
    const double amount = std::abs(choke.amount);
    const int32_t whole = int32_t(std::floor(amount));
    const float fraction = float(amount - whole);
    auto extreme_pass = choke.amount < 0 ? square_extreme<true> : square_extreme<false>;
    std::vector<float> near = copied(alpha, width, height, threads);
    if (whole > 0) {
        extreme_pass(alpha.data(), nullptr, 0, near.data(), width, height, whole, threads);
    }
    if (fraction == 0) {
        std::copy(near.begin(), near.end(), alpha.begin());
        return;
    }
    // One pixel further, the square of side 2 * whole + 3, is a 3 x 3 step on the nearer one.
    extreme_pass(near.data(), near.data(), fraction, alpha.data(), width, height, 1, threads);
}

void apply_soften(const SoftenSettings& soften, int32_t width, int32_t height,
                  std::span<float> alpha, int threads) {
    if (soften.radius == 0) return;
    const std::vector<float> w = soften_weights(soften.radius);
    const int32_t m = int32_t(w.size()) - 1;
    if (m == 0) return;  // no weight beside the centre: the matte as it is
    const std::vector<float> in = copied(alpha, width, height, threads);
    // Beyond the frame its edge pixels repeat: rows by their index clamped, and along a row
    // from a copy with its ends repeated, for the m pixels at each end.
    for_row_bands(width, height, threads, [&](int32_t first, int32_t end) {
        const size_t n = size_t(width);
        std::vector<float> sum(n), ends(4 * size_t(m) + 2);
        const int32_t chunk_size = chunk_rows(m);
        std::vector<float> band(size_t(chunk_size + 2 * m) * n);
        for (int32_t chunk = first; chunk < end; chunk += chunk_size) {
            const int32_t count = std::min(chunk_size, end - chunk);
            for (int32_t i = 0; i < count + 2 * m; ++i) {
                const int32_t y = std::clamp(chunk - m + i, 0, height - 1);
                const float* row = in.data() + size_t(y) * n;
                float* line = band.data() + size_t(i) * n;
                const auto across = [&](const float* p, float* out, int32_t count_x, int32_t x0) {
                    weighted_differences(
                        w, p, [&](int32_t k) { return p + k; }, sum.data(), count_x,
                        [&](int32_t x, float v) { out[x0 + x] = v; });
                };
                const int32_t inner = std::max(0, width - 2 * m);
                across(row + m, line, inner, m);
                // The ends: each side's m pixels with m more, the edge pixel repeated beyond.
                for (int32_t side = 0; side < 2; ++side) {
                    const int32_t x0 = side == 0 ? 0 : std::max(m, width - m);
                    const int32_t x1 = side == 0 ? std::min(m, width) : width;
                    if (x0 >= x1) continue;
                    for (int32_t j = 0; j < int32_t(ends.size()); ++j) {
                        ends[size_t(j)] = row[std::clamp(x0 - 2 * m + j, 0, width - 1)];
                    }
                    across(ends.data() + 2 * m, line, x1 - x0, x0);
                }
            }
            for (int32_t i = 0; i < count; ++i) {
                const float* c = band.data() + size_t(i + m) * n;
                float* out = alpha.data() + size_t(chunk + i) * n;
                weighted_differences(
                    w, c, [&](int32_t k) { return c + ptrdiff_t(k) * width; }, sum.data(), width,
                    [&](int32_t x, float v) { out[x] = std::clamp(v, 0.0f, 1.0f); });
            }
        }
    });
}

}  // namespace huesift_finish
