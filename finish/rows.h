// How the stages share a frame among threads: OpenImageIO's parallel loops over bands of whole
// rows, or of values. Every stage computes each output value from its inputs alone, the same
// way wherever a band starts, so the bands' bounds never change a result. Starting the threads
// costs about 25 us a thread here, as much as a stage's work on a band, so apply_finishing
// starts them once for all its stages (for_bands_with_halo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The stages' inner loops are compiled for the widest vectors of x86-64 processors as well
// as for every one of them, and the system picks the form that this processor runs as the
// program loads. The library is compiled without contracting a * b + c into one rounding, so
// every form computes the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define HUESIFT_FINISH_VECTOR_LOOP \
    __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define HUESIFT_FINISH_VECTOR_LOOP
#endif

namespace huesift_finish {

// f(first, end) over bands of rows [first, end) covering 0..height, at most `threads` at once
// (0: one a core).
void for_row_bands(int32_t width, int32_t height, int threads,
                   const std::function<void(int32_t, int32_t)>& f);

// f(first, end) over bands of the indices 0..count, for values that stand alone.
void for_index_bands(size_t count, int threads, const std::function<void(size_t, size_t)>& f);

// f(rows, first_row, count, own_first, own_end) over bands of the matte's rows, in place.
// Each band is handed its own rows [own_first, own_end) with up to `halo` more on either side
// within the frame, as they all were before any band wrote (the neighbours' rows are set
// aside first): rows[0] is frame row first_row, of `count`. Its own rows are taken back from
// `rows` once f is done. One band, on the calling thread, when the frame is small or one
// thread is asked for; the bands are never thinner than twice the halo.
void for_bands_with_halo(float* alpha, int32_t width, int32_t height, int32_t halo, int threads,
                         const std::function<void(float*, int32_t, int32_t, int32_t, int32_t)>& f);

}  // namespace huesift_finish
