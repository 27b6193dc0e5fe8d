// The keying rule applied to the panel's preview and, through the output passes, to the frame.
#include "keying/matte.h"

#include "color/pixel_rows.h"
#include "keying/matte_fast.h"
#include "shell/instance.h"

namespace huesift {

int32_t compute_preview_matte(HostInput* input, const uint8_t* table1, const uint8_t* table2,
                              const uint8_t* table3) {
    InstanceState* state = instance_state(input);
    if (state == nullptr) return RESULT_OK;
    const ImageWorld& source = state->source_preview;
    ImageWorld& matte = state->matte_preview;
    // A state whose initialisation failed part-way has its preview images freed.
    if (source.pixels == nullptr || matte.pixels == nullptr) return RESULT_OK;
    // Both previews are made the same size; the area they share keeps a mismatch safe.
    const int32_t rows = source.height < matte.height ? source.height : matte.height;
    const int32_t columns = source.width < matte.width ? source.width : matte.width;
    const int64_t source_stride = row_stride(source);
    const int64_t matte_stride = row_stride(matte);
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t* in = source.pixels + source_stride * row;
        uint8_t* out = matte.pixels + matte_stride * row;
        for (int32_t column = 0; column < columns; ++column, in += 4, out += 4) {
            // Grey: white where the layer stays, black where it is keyed out or transparent.
            // Byte 0 of the matte is left alone.
            const uint8_t grey = key_alpha(table1[in[1]], table2[in[2]], table3[in[3]], in[0]);
            out[1] = grey;
            out[2] = grey;
            out[3] = grey;
        }
    }
    return RESULT_OK;
}

// The output passes with the kernels of the best instruction set the processor has.
int32_t apply_matte_rgb(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output) {
    return apply_matte_with(matte_active_isa(), SPACE_RGB, params, input, table1, table2, table3,
                            output);
}

int32_t apply_matte_yuv(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output) {
    return apply_matte_with(matte_active_isa(), SPACE_YUV, params, input, table1, table2, table3,
                            output);
}

int32_t apply_matte_lab(ParamRecord** params, HostInput* input, const uint8_t* table1,
                        const uint8_t* table2, const uint8_t* table3, ImageWorld* output) {
    return apply_matte_with(matte_active_isa(), SPACE_LAB, params, input, table1, table2, table3,
                            output);
}

}  // namespace huesift
