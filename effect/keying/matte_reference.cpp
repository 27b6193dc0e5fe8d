// The reference passes: the portable kernels under the passes' own row walk.
#include "keying/matte_reference.h"

#include "keying/matte_fast.h"

namespace huesift {

// Each function passes the portable set as an argument, so matte_active_isa is not consulted and a
// forced set changes nothing here. The three differ only in the colour space, which decides how a
// pixel becomes its three table indices. A nonzero answer from report_progress ends the walk and
// is returned as the result.
int32_t apply_matte_rgb_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    return apply_matte_with(MATTE_ISA_PORTABLE, SPACE_RGB, params, input, table1, table2, table3,
                            output);
}

int32_t apply_matte_yuv_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    // The portable row looks up whichever tables usable_yuv_tables returns, so it is chosen
    // whether or not yuv_tables_standard holds.
    return apply_matte_with(MATTE_ISA_PORTABLE, SPACE_YUV, params, input, table1, table2, table3,
                            output);
}

int32_t apply_matte_lab_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    return apply_matte_with(MATTE_ISA_PORTABLE, SPACE_LAB, params, input, table1, table2, table3,
                            output);
}

}  // namespace huesift
