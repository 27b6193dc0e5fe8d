// The output passes, one pixel at a time.
#include "keying/matte_reference.h"

#include "color/lab_steps.h"
#include "color/pixel_rows.h"
#include "color/yuv_tables.h"
#include "keying/matte.h"
#include "shell/instance.h"

namespace {

int32_t smaller(int32_t a, int32_t b) {
    return a < b ? a : b;
}
int32_t at_least_zero(int32_t n) {
    return n > 0 ? n : 0;
}

// Copies every input pixel to the output and replaces its alpha by the keying rule, with the
// memberships looked up through `channels` (the pixel's three values in the colour space).
// The two images should have the same size; when a host hands different ones only the area
// both cover is keyed, so that neither is read or written past its own rows.  An image without
// pixels gets no pixel work but its rows are still reported.
template <typename Channels>
int32_t key_pass(ParamRecord** params, HostInput* input, const uint8_t* table1,
                 const uint8_t* table2, const uint8_t* table3, ImageWorld* output,
                 Channels channels) {
    const ImageWorld& source = params[PARAM_INPUT]->u.layer;
    const int32_t rows = at_least_zero(smaller(source.height, output->height));
    const bool has_pixels = source.pixels != nullptr && output->pixels != nullptr;
    const int32_t columns = has_pixels ? at_least_zero(smaller(source.width, output->width)) : 0;
    const int64_t source_stride = row_stride(source);
    const int64_t output_stride = row_stride(*output);
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t* in = columns > 0 ? source.pixels + source_stride * row : nullptr;
        uint8_t* out = columns > 0 ? output->pixels + output_stride * row : nullptr;
        for (int32_t column = 0; column < columns; ++column, in += 4, out += 4) {
            uint8_t c[3];
            channels(in, c);
            const uint8_t alpha = key_alpha(table1[c[0]], table2[c[1]], table3[c[2]], in[0]);
            out[1] = in[1];
            out[2] = in[2];
            out[3] = in[3];
            out[0] = alpha;
        }
        if (input->report_progress != nullptr) {
            const int32_t stop = input->report_progress(input->effect_ref, row, rows);
            if (stop != 0) return stop;
        }
    }
    return 0;
}

}  // namespace

int32_t apply_matte_rgb_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    return key_pass(params, input, table1, table2, table3, output,
                    [](const uint8_t* pixel, uint8_t* c) {
                        c[0] = pixel[1];
                        c[1] = pixel[2];
                        c[2] = pixel[3];
                    });
}

int32_t apply_matte_yuv_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    const InstanceState* state = instance_state(input);
    const YuvHolder& tables = *usable_yuv_tables(state != nullptr ? &state->yuv_tables : nullptr);
    return key_pass(params, input, table1, table2, table3, output,
                    [&tables](const uint8_t* pixel, uint8_t* c) {
                        const Yuv yuv = yuv_of(tables, pixel[1], pixel[2], pixel[3]);
                        c[0] = yuv.y;
                        c[1] = yuv.u;
                        c[2] = yuv.v;
                    });
}

int32_t apply_matte_lab_reference(ParamRecord** params, HostInput* input, const uint8_t* table1,
                                  const uint8_t* table2, const uint8_t* table3,
                                  ImageWorld* output) {
    return key_pass(params, input, table1, table2, table3, output,
                    [](const uint8_t* pixel, uint8_t* c) {
                        const Lab lab = lab_of(pixel[1], pixel[2], pixel[3]);
                        c[0] = lab.l;
                        c[1] = lab.a;
                        c[2] = lab.b;
                    });
}
