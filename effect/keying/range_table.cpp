// Placeholder: replaced by the range tables.
#include "keying/range_table.h"

void build_range_table(int16_t, int16_t, int16_t, int16_t, int16_t, uint8_t*) {}
int32_t build_range_tables(ParamRecord**, uint8_t*, uint8_t*, uint8_t*) { return 0; }
