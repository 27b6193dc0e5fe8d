// The three per-channel membership tables, rebuilt from the parameters when needed.
#pragma once

#include "shell/effect_types.h"

namespace huesift {

void build_range_table(int16_t bound_a, int16_t bound_b, int16_t inside, int16_t outside,
                       int16_t fuzziness, uint8_t* table);
int32_t build_range_tables(ParamRecord** params, uint8_t* table1, uint8_t* table2, uint8_t* table3);

}  // namespace huesift
