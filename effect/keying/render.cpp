// CMD_RENDER: keys one frame into the output image and refreshes the panel's matte preview on
// the way, or, when an eyedropper click is waiting for its colour, only samples the input.
#include "keying/render.h"

#include <cmath>
#include <cstdint>

#include "color/lab.h"
#include "color/yuv.h"
#include "keying/matte.h"
#include "keying/range_table.h"
#include "shell/instance.h"

namespace huesift {

namespace {

// A downsample ratio as a double.  A zero denominator says nothing usable about the
// resolution, so it is taken as 1.0 (full resolution): the preview is refreshed and a sample
// point is used as it was clicked.
double ratio(const Ratio& r) {
    if (r.den == 0) return 1.0;
    return static_cast<double>(r.num) / static_cast<double>(r.den);
}

// A 16.16 coordinate at full resolution scaled to the current one, halves away from zero.
// Held to the int32 range so that a strange ratio cannot overflow the conversion.
int32_t scale_sample_coordinate(int32_t raw, double r) {
    const double x = raw / 65536.0 * r;
    double fixed = x * 65536.0 + (x < 0.0 ? -0.5 : 0.5);
    if (!(fixed > static_cast<double>(INT32_MIN))) fixed = static_cast<double>(INT32_MIN);
    if (fixed > static_cast<double>(INT32_MAX)) fixed = static_cast<double>(INT32_MAX);
    return static_cast<int32_t>(fixed);  // truncation toward zero
}

// 0..32768 to 0..255, rounded.
uint8_t reduce_deep(uint16_t v) {
    const uint32_t reduced = (static_cast<uint32_t>(v) * 255u + 16384u) >> 15;
    return static_cast<uint8_t>(reduced > 255u ? 255u : reduced);
}

int32_t take_sample(HostInput* input, HostOutput* output, InstanceState* state,
                    const ImageWorld* source) {
    state->sample_x = scale_sample_coordinate(state->sample_x, ratio(input->downsample_x));
    state->sample_y = scale_sample_coordinate(state->sample_y, ratio(input->downsample_y));
    // The point has been scaled in place: the request is used up whatever the sampler says.
    state->sample_requested = 0;

    SampleParams request = {};
    request.source = source;
    uint8_t color[4] = {};
    int32_t result = RESULT_OK;
    if ((source->flags & IMAGE_FLAG_DEEP) != 0) {
        Pixel16 deep = {};
        result = input->utils->sample_image16(input->effect_ref, state->sample_x, state->sample_y,
                                              &request, &deep);
        color[0] = reduce_deep(deep.alpha);
        color[1] = reduce_deep(deep.red);
        color[2] = reduce_deep(deep.green);
        color[3] = reduce_deep(deep.blue);
    } else {
        result = input->utils->sample_image8(input->effect_ref, state->sample_x, state->sample_y,
                                             &request, color);
    }
    // A sampler that failed filled nothing worth applying: the ranges must not be changed to
    // an arbitrary colour, so the sample is dropped and the host hears the failure.
    if (result != RESULT_OK) return result;

    for (int i = 0; i < 4; ++i) state->sampled_color[i] = color[i];
    state->sample_ready = 1;
    output->out_flags |= OUT_REDRAW_PANEL;
    return RESULT_SAMPLE_TAKEN;
}

bool present(const ImageWorld& image) {
    return image.pixels != nullptr;
}

}  // namespace

int32_t render_command(HostInput* input, HostOutput* output, ParamRecord** params,
                       ImageWorld* output_image) {
    InstanceState* state = nullptr;
    if (input->instance_handle == nullptr) {
        const int32_t result = reinit_instance(input, output);
        if (result != RESULT_OK) return result;
        if (output->instance_handle != nullptr) {
            state = reinterpret_cast<InstanceState*>(*output->instance_handle);
        }
    } else {
        state = instance_state(input);
    }
    // A creation that reports success leaves a state; should it not, nothing can be keyed.
    if (state == nullptr) return RESULT_INIT_FAILED;

    const int32_t space = param_value(params, PARAM_COLOR_SPACE);
    if (space == SPACE_LAB) {
        // Also on a render that only samples: the panel converts the sample with these.
        build_lab_curve();
        build_gamma_curve(input, ENCODING_GAMMA);
    }

    ImageWorld* source = &params[PARAM_INPUT]->u.layer;
    if (state->sample_requested != 0) return take_sample(input, output, state, source);

    RangeTable table1, table2, table3;
    int32_t result = build_range_tables(params, table1, table2, table3);
    if (result != RESULT_OK) return result;

    const double rx = ratio(input->downsample_x);
    const double ry = ratio(input->downsample_y);
    const double r = rx < ry ? rx : ry;
    // A state whose initialisation failed part-way has no preview images; the frame is still
    // keyed, only the preview is left alone.
    if (r > PREVIEW_REFRESH_THRESHOLD && present(state->source_preview)) {
        result = input->utils->scale_image(input->effect_ref, source, &state->source_preview,
                                           nullptr, nullptr);
        if (result != RESULT_OK) return result;
        if (space == SPACE_LAB) {
            result = image_to_lab(&state->source_preview);
        } else if (space == SPACE_YUV) {
            result = image_to_yuv(&state->source_preview, &state->yuv_tables);
        }
        if (result != RESULT_OK) return result;
    }

    // compute_preview_matte reads the state through the input record's handle.
    if (present(state->source_preview) && present(state->matte_preview)) {
        result = compute_preview_matte(input, table1, table2, table3);
        if (result != RESULT_OK) return result;
    }
    output->out_flags |= OUT_REDRAW_PANEL;

    if (space == SPACE_LAB)
        return apply_matte_lab(params, input, table1, table2, table3, output_image);
    if (space == SPACE_YUV)
        return apply_matte_yuv(params, input, table1, table2, table3, output_image);
    return apply_matte_rgb(params, input, table1, table2, table3, output_image);
}

}  // namespace huesift
