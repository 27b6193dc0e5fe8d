// The output passes: instruction-set choice, the portable kernels and the one row walk.
#include "keying/matte_fast.h"

#include <cstring>

#include "color/lab.h"
#include "color/lab_steps.h"
#include "color/pixel_rows.h"
#include "color/yuv_tables.h"
#include "keying/matte.h"
#include "shell/instance.h"

namespace huesift {

#if defined(__x86_64__) || defined(__i386__)
#define HUESIFT_MATTE_X86 1
extern const MatteKernels MATTE_KERNELS_SSE41;
extern const MatteKernels MATTE_KERNELS_AVX2;
extern const MatteKernels MATTE_KERNELS_AVX512;
#endif

namespace {

// ---- portable kernels: one pixel at a time, the keying rule as it is written -------------

inline void key_pixel(const uint8_t* in, uint8_t* out, const MatteLookups& t, uint8_t c1,
                      uint8_t c2, uint8_t c3) {
    // Everything is read before anything is written, so `out` may be `in`.
    const uint8_t alpha = key_alpha(t.table1[c1], t.table2[c2], t.table3[c3], in[0]);
    const uint8_t red = in[1], green = in[2], blue = in[3];
    out[0] = alpha;
    out[1] = red;
    out[2] = green;
    out[3] = blue;
}

void rgb_row_portable(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
    for (int32_t i = 0; i < count; ++i, in += 4, out += 4)
        key_pixel(in, out, t, in[1], in[2], in[3]);
}

void yuv_row_portable(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
    for (int32_t i = 0; i < count; ++i, in += 4, out += 4) {
        const Yuv c = yuv_of(*t.yuv, in[1], in[2], in[3]);
        key_pixel(in, out, t, c.y, c.u, c.v);
    }
}

void lab_row_portable(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
    for (int32_t i = 0; i < count; ++i, in += 4, out += 4) {
        const Lab c = lab_of(in[1], in[2], in[3]);
        key_pixel(in, out, t, c.l, c.a, c.b);
    }
}

const MatteKernels MATTE_KERNELS_PORTABLE = {rgb_row_portable, yuv_row_portable, lab_row_portable};

// ---- choice of instruction set ------------------------------------------------------------

MatteIsa best_isa() {
#if defined(HUESIFT_MATTE_X86)
    // Asks the processor once; the library's check includes the system's saving of the
    // wide registers.
    static const MatteIsa best = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi")) {
            return MATTE_ISA_AVX512;
        }
        if (__builtin_cpu_supports("avx2")) return MATTE_ISA_AVX2;
        if (__builtin_cpu_supports("sse4.1")) return MATTE_ISA_SSE41;
        return MATTE_ISA_PORTABLE;
    }();
    return best;
#else
    return MATTE_ISA_PORTABLE;
#endif
}

int32_t forced_isa = -1;

// ---- the row walk of every pass ----------------------------------------------------------

int32_t smaller(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int32_t at_least_zero(int32_t n) {
    return n > 0 ? n : 0;
}

// Byte `j` of chunk `c` is entry 16 c + (j mod 16).
template <typename Entry>
void widen(const uint8_t* table, uint8_t (*wide)[32], Entry entry) {
    for (int c = 0; c < 16; ++c) {
        for (int j = 0; j < 32; ++j) wide[c][j] = entry(table, 16 * c + (j & 15));
    }
}

// No curve index (0..4095), nor difference of two, lies in the first; every one in the second.
constexpr MatteRange MATTE_RANGE_NONE = {2 * LAB_CURVE_SIZE, 0};
constexpr MatteRange MATTE_RANGE_ALL = {-LAB_CURVE_SIZE, 2 * LAB_CURVE_SIZE};

void prepare(MatteLookups& t, const uint8_t* table1, const uint8_t* table2, const uint8_t* table3) {
    const auto byte = [](const uint8_t* table, int i) { return table[i]; };
    widen(table1, t.wide[0], byte);
    widen(table2, t.wide[1], byte);
    widen(table3, t.wide[2], byte);
    // Entries are 0..4095, so each fits a 16-bit half.
    for (int i = 0; i < 256; ++i) {
        const int32_t linear = GammaCurve[i];
        t.gamma_rg[0][i] = linear;
        t.gamma_rg[1][i] = static_cast<int32_t>(static_cast<uint32_t>(linear) << 16);
        t.gamma_b1[i] = linear + (1 << 16);
        t.gamma_low[i] = static_cast<uint8_t>(linear & 0xFF);
        t.gamma_high[i] = static_cast<uint8_t>(linear >> 8);
    }
    t.lab_curve = LabCurve;
    t.table1 = table1;
    t.table2 = table2;
    t.table3 = table3;
    t.yuv = nullptr;
    // Until prepare_lab knows better: every pixel may be keyed.
    t.lab_keyable_y = MATTE_RANGE_ALL;
    t.lab_unkeyed_xy = MATTE_RANGE_NONE;
    t.lab_unkeyed_yz = MATTE_RANGE_NONE;
}

// The first and the last entry of a table that is not 0 (first > last when none is).
struct Support {
    int32_t first, last;
};
Support support(const uint8_t* table) {
    Support s = {256, -1};
    for (int32_t i = 0; i < 256; ++i) {
        if (table[i] == 0) continue;
        if (s.first > i) s.first = i;
        s.last = i;
    }
    return s;
}

// The ranges of MatteLookups for a Lab pass.  Every curve index the matrix can give (0..4095,
// as linear values are at most 4095) is tried, so the Y range holds for any curve and table.
// With the curve never decreasing, X's index at least Y's gives fx >= fy and so a >= 128 (a
// grows with fx - fy and is 128 at 0), and at most Y's gives a <= 128; likewise Y's and Z's
// indices for b.  A table that is 0 from 128 up, or up to 128, then keys none of those pixels.
void prepare_lab(MatteLookups& t) {
    constexpr int32_t INDICES = LAB_CURVE_SIZE - 1;
    int32_t first = -1, last = -1;
    bool rising = true;
    for (int32_t i = 0; i < INDICES; ++i) {
        if (i > 0 && t.lab_curve[i] < t.lab_curve[i - 1]) rising = false;
        if (t.table1[lab_lightness(t.lab_curve[i])] == 0) continue;
        if (first < 0) first = i;
        last = i;
    }
    t.lab_keyable_y =
        first < 0 ? MATTE_RANGE_NONE : MatteRange{first, static_cast<uint32_t>(last - first)};
    const auto unkeyed = [rising](const uint8_t* table) {
        if (!rising) return MATTE_RANGE_NONE;
        const Support s = support(table);
        if (s.last < 128) return MatteRange{0, INDICES};          // differences 0..4095
        if (s.first > 128) return MatteRange{-INDICES, INDICES};  // -4095..0
        return MATTE_RANGE_NONE;
    };
    t.lab_unkeyed_xy = unkeyed(t.table2);
    t.lab_unkeyed_yz = unkeyed(t.table3);
}

// The two images should have the same size; when a host hands different ones only the area
// both cover is keyed, each image with its own row bytes, so that neither is read or written
// past its own rows.  An image without pixels gets no pixel work but its rows are still
// reported: report_progress after every row, and a nonzero answer stops the pass at once.
int32_t run_pass(ParamRecord** params, HostInput* input, ImageWorld* output, MatteRow row,
                 const MatteLookups& t) {
    const ImageWorld& source = params[PARAM_INPUT]->u.layer;
    const int32_t rows = at_least_zero(smaller(source.height, output->height));
    const bool has_pixels = source.pixels != nullptr && output->pixels != nullptr;
    const int32_t columns = has_pixels ? at_least_zero(smaller(source.width, output->width)) : 0;
    const int64_t source_stride = row_stride(source);
    const int64_t output_stride = row_stride(*output);
    for (int32_t r = 0; r < rows; ++r) {
        if (columns > 0) {
            row(source.pixels + source_stride * r, output->pixels + output_stride * r, columns, t);
        }
        if (input->report_progress != nullptr) {
            const int32_t stop = input->report_progress(input->effect_ref, r, rows);
            if (stop != RESULT_OK) return stop;
        }
    }
    return RESULT_OK;
}

}  // namespace

const char* matte_isa_name(MatteIsa isa) {
    switch (isa) {
        case MATTE_ISA_PORTABLE:
            return "portable";
        case MATTE_ISA_SSE41:
            return "sse4.1";
        case MATTE_ISA_AVX2:
            return "avx2";
        case MATTE_ISA_AVX512:
            return "avx512";
        default:
            return "unknown";
    }
}

bool matte_isa_available(MatteIsa isa) {
    return isa >= MATTE_ISA_PORTABLE && isa <= best_isa();
}

MatteIsa matte_active_isa() {
    return forced_isa >= 0 ? static_cast<MatteIsa>(forced_isa) : best_isa();
}

bool matte_force_isa(MatteIsa isa) {
    if (!matte_isa_available(isa)) return false;
    forced_isa = isa;
    return true;
}

void matte_unforce_isa() {
    forced_isa = -1;
}

const MatteKernels& matte_kernels(MatteIsa isa) {
#if defined(HUESIFT_MATTE_X86)
    if (isa == MATTE_ISA_AVX512) return MATTE_KERNELS_AVX512;
    if (isa == MATTE_ISA_AVX2) return MATTE_KERNELS_AVX2;
    if (isa == MATTE_ISA_SSE41) return MATTE_KERNELS_SSE41;
#else
    (void)isa;
#endif
    return MATTE_KERNELS_PORTABLE;
}

bool yuv_tables_standard(const YuvHolder& tables) {
    const YuvHolder& standard = *usable_yuv_tables(nullptr);
    for (int k = 0; k < YUV_TABLE_COUNT; ++k) {
        if (tables.table[k] == nullptr) return false;
        if (std::memcmp(tables.table[k], standard.table[k], 256) != 0) return false;
    }
    return true;
}

int32_t apply_matte_with(MatteIsa isa, int32_t space, ParamRecord** params, HostInput* input,
                         const uint8_t* table1, const uint8_t* table2, const uint8_t* table3,
                         ImageWorld* output) {
    MatteLookups t;
    prepare(t, table1, table2, table3);
    const MatteKernels& kernels = matte_kernels(isa);
    MatteRow row = kernels.rgb;
    if (space == SPACE_YUV) {
        const InstanceState* state = instance_state(input);
        t.yuv = usable_yuv_tables(state != nullptr ? &state->yuv_tables : nullptr);
        // The vector kernels compute the standard tables' sums; any other contents are looked up.
        row = yuv_tables_standard(*t.yuv) ? kernels.yuv : MATTE_KERNELS_PORTABLE.yuv;
    } else if (space == SPACE_LAB) {
        if (isa != MATTE_ISA_PORTABLE) prepare_lab(t);
        row = kernels.lab;
        // The AVX-512 kernels compute the curve from its pieces; a curve the pieces cannot
        // follow is read entry by entry, as the AVX2 kernels read it.
        if (isa == MATTE_ISA_AVX512 && !fit_lab_pieces(t.lab_curve, &t.lab_pieces)) {
            row = matte_kernels(MATTE_ISA_AVX2).lab;
        }
    }
    return run_pass(params, input, output, row, t);
}

}  // namespace huesift
