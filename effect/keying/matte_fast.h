// The output passes: one row walk (sizes, row bytes, progress calls) with each row keyed by a
// kernel of an instruction set.  The portable kernels key one pixel at a time and are the
// reference; every other kernel gives their bytes exactly, which tests/keying_fast proves per
// kernel.
#pragma once

#include "color/lab_pieces.h"
#include "shell/effect_types.h"
#include "shell/instance.h"

namespace huesift {

// The instruction sets a kernel may use, from the portable scalar form up.
enum MatteIsa {
    MATTE_ISA_PORTABLE = 0,
    MATTE_ISA_SSE41 = 1,
    MATTE_ISA_AVX2 = 2,
    MATTE_ISA_AVX512 = 3,  // AVX-512 with byte permutes (F, BW and VBMI)
    MATTE_ISA_COUNT = 4,
};

// "portable", "sse4.1", "avx2", "avx512".
const char* matte_isa_name(MatteIsa isa);
// Whether this build has kernels for `isa` and the processor (and its system) can run them.
bool matte_isa_available(MatteIsa isa);
// The set the passes use: the best available one, unless a test has forced another.
MatteIsa matte_active_isa();
// For tests and benchmarks: run the passes with `isa` (false, and nothing changed, when it is
// not available); matte_unforce_isa returns to the best one.
bool matte_force_isa(MatteIsa isa);
void matte_unforce_isa();

// The values first .. first + span, tested in one unsigned comparison: (v - first) <= span.
struct MatteRange {
    int32_t first;
    uint32_t span;
};

// What a row kernel reads besides the pixels, built once per pass on the pass's own stack.
// The vector kernels look the range tables up by 16-entry chunks, each held twice over so
// that a 32-byte vector has it in both halves, and read the gamma curve in the pairs that the
// matrix multiplies; the AVX-512 kernels permute whole tables of bytes, the gamma curve as its
// low and its high bytes.
struct MatteLookups {
    alignas(64) uint8_t wide[3][16][32];  // the three range tables
    alignas(64) uint8_t gamma_low[256];   // GammaCurve[i] & 0xFF
    alignas(64) uint8_t gamma_high[256];  // GammaCurve[i] >> 8
    int32_t gamma_rg[2][256];             // GammaCurve[i], and GammaCurve[i] << 16
    int32_t gamma_b1[256];                // GammaCurve[i] + (1 << 16)
    const int16_t* lab_curve;             // LabCurve, at least 4097 entries
    // Lab, for the vector kernels: which pixels keep their alpha whatever their curve values
    // are, told from their curve indices, so that a block of them needs no curve reads.  A
    // pixel keeps it unless its Y index lies in lab_keyable_y, and it keeps it when X's index
    // minus Y's lies in lab_unkeyed_xy or Y's minus Z's in lab_unkeyed_yz.
    MatteRange lab_keyable_y;
    MatteRange lab_unkeyed_xy;
    MatteRange lab_unkeyed_yz;
    // Lab, for the AVX-512 kernels: the lightness curve in pieces (set only for them).
    LabPieces lab_pieces;
    const uint8_t* table1;
    const uint8_t* table2;
    const uint8_t* table3;
    const YuvHolder* yuv;  // complete tables; the vector kernels assume the standard ones
};

// Keys `count` pixels (count > 0) of one row: copies `in` to `out` with each alpha replaced
// by the keying rule.  `out` may equal `in`; otherwise the two must not overlap.
using MatteRow = void (*)(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t);

struct MatteKernels {
    MatteRow rgb;
    MatteRow yuv;
    MatteRow lab;
};

// The kernels of one instruction set (those of an unavailable set must not be called).
const MatteKernels& matte_kernels(MatteIsa isa);

// Keys the input layer into `output` in the colour space `space` (SPACE_RGB, SPACE_YUV or
// SPACE_LAB) with the row kernels of `isa`, which must be available, through the one row walk
// of every pass; arguments and results otherwise as apply_matte_*.  YUV with tables other
// than the standard ones is keyed by the portable kernel whatever `isa` says.
int32_t apply_matte_with(MatteIsa isa, int32_t space, ParamRecord** params, HostInput* input,
                         const uint8_t* table1, const uint8_t* table2, const uint8_t* table3,
                         ImageWorld* output);

// Whether the holder's nine tables hold the standard YUV contents that the vector kernels
// compute arithmetically.  A holder with any other contents is keyed by the portable kernel.
bool yuv_tables_standard(const YuvHolder& tables);

}  // namespace huesift
