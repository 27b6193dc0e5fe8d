// The stages as kernels on rows a caller holds, for the band driver that runs them all in one
// pass over the frame (finish.cpp) and for the stages one by one. Each kernel computes its
// rows alone on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "finish/finish.h"

namespace huesift_finish {

// Shapes over `count` rows of a matte `width` wide, rows[0] being the frame's row `first_row`.
void shape_rows(const std::vector<Shape>& shapes, double time, float* rows, int32_t width,
                int32_t first_row, int32_t count);

// The levels curve, tabled for the module's 256 values.
struct LevelsTable {
    LevelsSettings levels;
    std::array<float, 256> grid;   // k / 255 as floats
    std::array<float, 256> table;  // the curve there
};
LevelsTable levels_table(const LevelsSettings& levels);
void levels_values(const LevelsTable& table, float* values, size_t count);

// Rows a choke or a soften reads beyond each one it writes.
int32_t choke_margin(const ChokeSettings& choke);
// The soften's weights, w[0] the centre's and w[k] for k pixels either side.
std::vector<float> soften_weights(double radius);

// A choke, or a soften with these weights, of `height` rows of `width` as a frame of its own:
// its first and last rows are edges. In place.
void choke_frame(const ChokeSettings& choke, float* alpha, int32_t width, int32_t height);
void soften_frame(const std::vector<float>& weights, float* alpha, int32_t width, int32_t height);

// Despill of pixels [first, end) of the picture.
void despill_pixels(const DespillSettings& despill, media::Picture& colour, size_t first,
                    size_t end);

}  // namespace huesift_finish
