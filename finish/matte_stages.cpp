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
#include "finish/stages.h"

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

// --- Flat blocks ----------------------------------------------------------------------------

// Output rows a band works on at once: with their margins they stay in the core's cache. A
// wide window takes more, so that its margins never cost more than the rows themselves.
int32_t chunk_rows(int32_t margin) {
    return std::max(32, 2 * margin);
}

// Columns a block of the busy test spans.
constexpr int32_t FLAT_BLOCK = 64;

// Pixels [from, to) of a row.
struct Span {
    int32_t from = 0, to = 0;
};

// The spans of columns that a filter reaching `margin` pixels must compute in a chunk whose
// inputs, margins included, are rows [y0, y1) of `in`. A block of columns whose every input
// within reach holds one and the same value (one within low..high, which the filter keeps)
// gives that value, which it already has: most of a matte is screen (0) and subject (1), so
// most blocks are passed over.
void busy_spans(const float* in, int32_t width, int32_t y0, int32_t y1, int32_t margin, float low,
                float high, std::vector<uint32_t>& bits, std::vector<uint8_t>& flat,
                std::vector<Span>& spans) {
    const int32_t blocks = (width + FLAT_BLOCK - 1) / FLAT_BLOCK;
    bits.resize(size_t(blocks));
    flat.resize(size_t(blocks));
    for (int32_t j = 0; j < blocks; ++j) {
        const int32_t x0 = j * FLAT_BLOCK, count = std::min(FLAT_BLOCK, width - x0);
        bits[size_t(j)] = std::bit_cast<uint32_t>(in[size_t(y0) * width + x0]);
        bool one_value = true;
        for (int32_t y = y0; y < y1 && one_value; ++y) {
            one_value = !differs_from(in + size_t(y) * width + x0, size_t(count), bits[size_t(j)]);
        }
        const float value = std::bit_cast<float>(bits[size_t(j)]);
        flat[size_t(j)] = one_value && value >= low && value <= high;
    }
    const int32_t reach = (margin + FLAT_BLOCK - 1) / FLAT_BLOCK;
    spans.clear();
    for (int32_t j = 0; j < blocks; ++j) {
        bool quiet = true;
        for (int32_t q = std::max(0, j - reach); q <= std::min(blocks - 1, j + reach); ++q) {
            quiet = quiet && flat[size_t(q)] && bits[size_t(q)] == bits[size_t(j)];
        }
        if (quiet) continue;
        const int32_t x0 = j * FLAT_BLOCK, x1 = std::min(width, x0 + FLAT_BLOCK);
        if (!spans.empty() && spans.back().to == x0) {
            spans.back().to = x1;
        } else {
            spans.push_back({x0, x1});
        }
    }
}

// --- Window minimum and maximum -------------------------------------------------------------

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

// out[i] = extreme of a[i] and b[i].
template <bool Max>
HUESIFT_FINISH_VECTOR_LOOP void extreme_of_two(const float* a, const float* b, float* out,
                                               size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = extreme<Max>(a[i], b[i]);
}

// out[i] = extreme of a[i], b[i], c[i]: the window of three in one pass, which the one-pixel
// step (every fractional amount takes one) would otherwise spend two on.
template <bool Max>
HUESIFT_FINISH_VECTOR_LOOP void extreme_of_three(const float* a, const float* b, const float* c,
                                                 float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = extreme<Max>(extreme<Max>(a[i], b[i]), c[i]);
}

// The extreme of every run of `window` consecutive values of a[0..n) into out[i] for the run
// from i, by doubling: after step k a[i] holds its run of 2^k, and two runs of the largest
// such power, which overlap, make the whole. `a` is overwritten; out[0..n - window] is
// written.
template <bool Max>
HUESIFT_FINISH_VECTOR_LOOP void window_extreme(float* a, int32_t n, int32_t window, float* out) {
    int32_t run = 1;
    for (; 2 * run <= window; run *= 2) {
        // a[i + run] is read before it is written, since i ascends.
        for (int32_t i = 0; i + run < n; ++i) a[i] = extreme<Max>(a[i], a[i + run]);
    }
    const int32_t rest = window - run;
    for (int32_t i = 0; i + window <= n; ++i) out[i] = extreme<Max>(a[i], a[i + rest]);
}

// The same down `lines` lines of `lanes` values, `stride` apart: line i of `out` (`out_stride`
// apart) for the run from line i. Each value is the same tree of comparisons wherever a band
// starts, so bands of a frame give the frame's result.
template <bool Max>
void window_extreme_lines(float* a, int32_t lines, int32_t lanes, size_t stride, int32_t window,
                          float* out, size_t out_stride) {
    int32_t run = 1;
    for (; 2 * run <= window; run *= 2) {
        for (int32_t i = 0; i + run < lines; ++i) {
            float* line = a + size_t(i) * stride;
            extreme_of_two<Max>(line, line + size_t(run) * stride, line, size_t(lanes));
        }
    }
    const int32_t rest = window - run;
    for (int32_t i = 0; i + window <= lines; ++i) {
        const float* line = a + size_t(i) * stride;
        extreme_of_two<Max>(line, line + size_t(rest) * stride, out + size_t(i) * out_stride,
                            size_t(lanes));
    }
}

// Row pass over a span: line[x] = extreme of row[x - r .. x + r], clipped to the row.
template <bool Max>
void row_extreme(const float* row, float* line, int32_t width, int32_t r, Span span,
                 std::vector<float>& padded) {
    if (r == 1) {
        const int32_t from = std::max(span.from, 1), to = std::min(span.to, width - 1);
        if (from < to) {
            extreme_of_three<Max>(row + from - 1, row + from, row + from + 1, line + from,
                                  size_t(to - from));
        }
        for (int32_t x : {0, width - 1}) {
            if (x < span.from || x >= span.to) continue;
            float v = row[x];
            if (x > 0) v = extreme<Max>(v, row[x - 1]);
            if (x + 1 < width) v = extreme<Max>(v, row[x + 1]);
            line[x] = v;
        }
        return;
    }
    const int32_t count = span.to - span.from;
    padded.resize(size_t(count) + 2 * size_t(r));
    for (int32_t i = 0; i < count + 2 * r; ++i) {
        const int32_t x = span.from - r + i;
        padded[size_t(i)] = x >= 0 && x < width ? row[x] : outside_value<Max>();
    }
    window_extreme<Max>(padded.data(), int32_t(padded.size()), 2 * r + 1, line + span.from);
}

// out = base + fraction * (e - base).
HUESIFT_FINISH_VECTOR_LOOP void blend(const float* base, const float* e, float fraction, float* out,
                                      size_t n) {
    for (size_t x = 0; x < n; ++x) out[x] = base[x] + fraction * (e[x] - base[x]);
}

// `in` eroded (Max: dilated) over the square of side 2r + 1, clipped to the frame, into `out`
// (another buffer); with a `base`, the blend base + fraction * (erosion - base) instead. For
// each chunk of rows, a pass along the rows it needs (r more above and below), then one down
// the columns, over its busy spans. Elsewhere the result is the input: `out` is taken to hold
// it already when `out_holds_in`, and is given it otherwise.
template <bool Max>
void square_extreme(const float* in, const float* base, float fraction, float* out, int32_t width,
                    int32_t height, int32_t r, bool out_holds_in) {
    const int32_t window = 2 * r + 1;
    const size_t n = size_t(width);
    std::vector<float> padded;
    const int32_t chunk_size = std::min(chunk_rows(r), height);
    std::vector<float> band(size_t(chunk_size + 2 * r) * n);
    std::vector<float> rows(size_t(chunk_size) * n);
    std::vector<uint32_t> bits;
    std::vector<uint8_t> flat;
    std::vector<Span> spans;
    for (int32_t chunk = 0; chunk < height; chunk += chunk_size) {
        const int32_t count = std::min(chunk_size, height - chunk);
        const int32_t lines = count + 2 * r;
        // A flat block's value is the result only where blending it with itself gives it.
        busy_spans(in, width, std::max(0, chunk - r), std::min(height, chunk + count + r), r,
                   -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), bits,
                   flat, spans);
        for (const Span& span : spans) {
            const int32_t lanes = span.to - span.from;
            for (int32_t i = 0; i < lines; ++i) {
                const int32_t y = chunk - r + i;
                float* line = band.data() + size_t(i) * n;
                if (y < 0 || y >= height) {
                    std::fill(line + span.from, line + span.to, outside_value<Max>());
                } else {
                    row_extreme<Max>(in + size_t(y) * n, line, width, r, span, padded);
                }
            }
            float* e = rows.data() + span.from;
            if (r == 1) {
                for (int32_t i = 0; i < count; ++i) {
                    const float* line = band.data() + size_t(i) * n + span.from;
                    extreme_of_three<Max>(line, line + n, line + 2 * n, e + size_t(i) * n,
                                          size_t(lanes));
                }
            } else {
                window_extreme_lines<Max>(band.data() + span.from, lines, lanes, n, window, e, n);
            }
            for (int32_t i = 0; i < count; ++i) {
                const size_t at = size_t(chunk + i) * n + size_t(span.from);
                const float* ei = e + size_t(i) * n;
                if (base == nullptr) {
                    std::copy(ei, ei + lanes, out + at);
                } else {
                    blend(base + at, ei, fraction, out + at, size_t(lanes));
                }
            }
        }
        if (out_holds_in) continue;
        for (int32_t i = 0; i < count; ++i) {
            const size_t row = size_t(chunk + i) * n;
            int32_t x = 0;
            for (const Span& span : spans) {
                std::copy(in + row + x, in + row + span.from, out + row + x);
                x = span.to;
            }
            std::copy(in + row + x, in + row + n, out + row + x);
        }
    }
}

// --- Soften ---------------------------------------------------------------------------------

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

// `in` softened into `out` (another buffer): beyond the frame its edge pixels repeat, rows by
// their index clamped, and along a row from a copy with its ends repeated, for the m pixels
// at each end. Only the busy spans are computed; elsewhere the matte is flat, and `out`
// already holds its value.
void soften_into(const std::vector<float>& w, const float* in, float* out, int32_t width,
                 int32_t height) {
    const int32_t m = int32_t(w.size()) - 1;
    const size_t n = size_t(width);
    std::vector<float> sum(n), ends(4 * size_t(m) + 2);
    const int32_t chunk_size = std::min(chunk_rows(m), height);
    std::vector<float> band(size_t(chunk_size + 2 * m) * n);
    std::vector<uint32_t> bits;
    std::vector<uint8_t> flat;
    std::vector<Span> spans;
    for (int32_t chunk = 0; chunk < height; chunk += chunk_size) {
        const int32_t count = std::min(chunk_size, height - chunk);
        // A flat block's value is the result only where the clamp to 0..1 keeps it.
        busy_spans(in, width, std::max(0, chunk - m), std::min(height, chunk + count + m), m, 0, 1,
                   bits, flat, spans);
        for (const Span& span : spans) {
            for (int32_t i = 0; i < count + 2 * m; ++i) {
                const int32_t y = std::clamp(chunk - m + i, 0, height - 1);
                const float* row = in + size_t(y) * n;
                float* line = band.data() + size_t(i) * n;
                const auto across = [&](const float* p, int32_t x0, int32_t x1) {
                    if (x0 >= x1) return;
                    weighted_differences(
                        w, p, [&](int32_t k) { return p + k; }, sum.data(), x1 - x0,
                        [&](int32_t x, float v) { line[x0 + x] = v; });
                };
                const int32_t inner_from = std::max(span.from, m);
                const int32_t inner_to = std::min(span.to, width - m);
                across(row + inner_from, inner_from, inner_to);
                // The ends: each side's m pixels with m more, the edge pixel repeated.
                for (int32_t side = 0; side < 2; ++side) {
                    const int32_t x0 = std::max(span.from, side == 0 ? 0 : std::max(m, width - m));
                    const int32_t x1 = std::min(span.to, side == 0 ? std::min(m, width) : width);
                    if (x0 >= x1) continue;
                    for (int32_t j = 0; j < int32_t(ends.size()); ++j) {
                        ends[size_t(j)] = row[std::clamp(x0 - 2 * m + j, 0, width - 1)];
                    }
                    across(ends.data() + 2 * m, x0, x1);
                }
            }
            for (int32_t i = 0; i < count; ++i) {
                const float* c = band.data() + size_t(i + m) * n + span.from;
                float* o = out + size_t(chunk + i) * n + span.from;
                weighted_differences(
                    w, c, [&](int32_t k) { return c + ptrdiff_t(k) * width; }, sum.data(),
                    span.to - span.from,
                    [&](int32_t x, float v) { o[x] = std::clamp(v, 0.0f, 1.0f); });
            }
        }
    }
}

}  // namespace

LevelsTable levels_table(const LevelsSettings& levels) {
    LevelsTable t;
    t.levels = levels;
    const Levels curve{levels.black, 1 / (levels.white - levels.black), 1 / levels.gamma};
    for (int k = 0; k < 256; ++k) {
        t.grid[size_t(k)] = float(k) / 255.0f;
        t.table[size_t(k)] = curve(t.grid[size_t(k)]);
    }
    return t;
}

void levels_values(const LevelsTable& t, float* alpha, size_t count) {
    const LevelsSettings& levels = t.levels;
    const Levels curve{levels.black, 1 / (levels.white - levels.black), 1 / levels.gamma};
    // The module's alpha takes 256 values, k / 255 as floats; those come from the table of the
    // same arithmetic. Most of a matte is exactly 0 or 1 in long runs (screen and subject): a
    // block of one value that the curve keeps is passed over whole, and within others those
    // come first.
    const float zero = t.table[0], one = t.table[255];
    const bool keeps_zero = zero == 0, keeps_one = one == 1;
    for (size_t block = 0; block < count; block += LEVELS_BLOCK) {
        const size_t block_end = std::min(count, block + LEVELS_BLOCK);
        const uint32_t value = std::bit_cast<uint32_t>(alpha[block]);
        if ((value == 0 && keeps_zero) || (value == 0x3f800000u && keeps_one)) {
            if (!differs_from(alpha + block, block_end - block, value)) continue;
        }
        for (size_t i = block; i < block_end; ++i) {
            const float a = alpha[i];
            if (a == 0) {
                alpha[i] = zero;
            } else if (a == 1) {
                alpha[i] = one;
            } else {
                const int k = a >= 0 && a <= 1 ? int(a * 255.0f + 0.5f) : 0;
                alpha[i] = t.grid[size_t(k)] == a ? t.table[size_t(k)] : curve(a);
            }
        }
    }
}

int32_t choke_margin(const ChokeSettings& choke) {
    return int32_t(std::ceil(std::abs(choke.amount)));
}

void choke_frame(const ChokeSettings& choke, float* alpha, int32_t width, int32_t height) {
    if (choke.amount == 0) return;
    const double amount = std::abs(choke.amount);
    const int32_t whole = int32_t(std::floor(amount));
    const float fraction = float(amount - whole);
    auto extreme_pass = choke.amount < 0 ? square_extreme<true> : square_extreme<false>;
    const size_t n = size_t(width) * size_t(height);
    std::vector<float> near(alpha, alpha + n);
    if (whole > 0) extreme_pass(alpha, nullptr, 0, near.data(), width, height, whole, true);
    if (fraction == 0) {
        std::copy(near.begin(), near.end(), alpha);
        return;
    }
    // One pixel further, the square of side 2 * whole + 3, is a 3 x 3 step on the nearer one.
    extreme_pass(near.data(), near.data(), fraction, alpha, width, height, 1, whole == 0);
}

std::vector<float> soften_weights(double radius) {
    const double sigma = radius / 2, cut = 1.5 * radius;
    const auto bell = [&](double x) { return std::exp(-x * x / (2 * sigma * sigma)); };
    const double floor = bell(cut);
    std::vector<double> w;
    for (int32_t k = 0; k < cut; ++k) w.push_back(bell(k) - floor);
    if (w.empty()) w.push_back(1);
    while (w.size() > 1 && w.back() <= 0) w.pop_back();
    double sum = w[0];
    for (size_t k = 1; k < w.size(); ++k) sum += 2 * w[k];
    std::vector<float> weights(w.size());
    for (size_t k = 0; k < w.size(); ++k) weights[k] = float(w[k] / sum);
    return weights;
}

void soften_frame(const std::vector<float>& weights, float* alpha, int32_t width, int32_t height) {
    if (weights.size() < 2) return;  // no weight beside the centre: the matte as it is
    const std::vector<float> in(alpha, alpha + size_t(width) * size_t(height));
    soften_into(weights, in.data(), alpha, width, height);
}

void apply_levels(const LevelsSettings& levels, std::span<float> alpha, int threads) {
    if (levels.black == 0 && levels.white == 1 && levels.gamma == 1) return;
    const LevelsTable table = levels_table(levels);
    for_index_bands(alpha.size(), threads, [&](size_t first, size_t end) {
        levels_values(table, alpha.data() + first, end - first);
    });
}

void apply_choke(const ChokeSettings& choke, int32_t width, int32_t height, std::span<float> alpha,
                 int threads) {
    if (choke.amount == 0) return;
    for_bands_with_halo(alpha.data(), width, height, choke_margin(choke), threads,
                        [&](float* rows, int32_t, int32_t count, int32_t, int32_t) {
                            choke_frame(choke, rows, width, count);
                        });
}

void apply_soften(const SoftenSettings& soften, int32_t width, int32_t height,
                  std::span<float> alpha, int threads) {
    if (soften.radius == 0) return;
    const std::vector<float> w = soften_weights(soften.radius);
    if (w.size() < 2) return;
    for_bands_with_halo(alpha.data(), width, height, int32_t(w.size()) - 1, threads,
                        [&](float* rows, int32_t, int32_t count, int32_t, int32_t) {
                            soften_frame(w, rows, width, count);
                        });
}

}  // namespace huesift_finish
