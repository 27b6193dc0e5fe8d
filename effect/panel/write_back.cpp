// Placeholder: replaced by the sample write-back.
#include "panel/write_back.h"

int32_t apply_sample(HostInput*, HostOutput*, ParamRecord**) { return 0; }
int32_t write_key_sample(HostInput*, ParamRecord**, uint8_t*) { return 0; }
int32_t write_add_sample(HostInput*, ParamRecord**, uint8_t*) { return 0; }
int32_t write_subtract_sample(HostInput*, ParamRecord**, uint8_t*) { return 0; }
int32_t write_param_value(HostInput*, int32_t, int32_t) { return 0; }
