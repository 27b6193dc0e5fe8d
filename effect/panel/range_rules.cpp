// Placeholder: replaced by the range editing rules.
#include "panel/range_rules.h"

int32_t chroma_fuzz_divisor = 1;

int32_t abs_diff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
void narrow_range(uint8_t*, uint8_t*, uint8_t*, int16_t) {}
int32_t apply_key_tool(HostInput*, ParamRecord**, uint8_t*) { return 0; }
int32_t apply_add_tool(HostInput*, ParamRecord**, uint8_t*) { return 0; }
int32_t apply_subtract_tool(HostInput*, ParamRecord**, uint8_t*) { return 0; }
