// How a picked colour changes the six Min/Max values: set them to it (key), widen the ranges
// to include it (add), or move one bound of each range away from it (subtract).
#include "panel/range_rules.h"

namespace huesift {

int32_t chroma_fuzz_divisor = 1;

namespace {

// Below this length a near value simply becomes the bound; from it on the bound steps away.
constexpr int32_t STEPPING_LENGTH = 10;

// The drag's form: the rule applied to the parameter records in place, all six marked as
// changed by the module (also where a value stays).  The divisor is the one the drag set.
int32_t apply_tool(int32_t tool, ParamRecord** params, const uint8_t* pixel) {
    const RangeValues edited =
        edited_ranges(tool, current_ranges(params), param_value(params, PARAM_FUZZINESS),
                      chroma_fuzz_divisor, pixel);
    for (int i = 0; i < 6; ++i) {
        params[RANGE_PARAMS[i]]->u.value = edited.value[i];
        params[RANGE_PARAMS[i]]->edit_flags = VALUE_EDITED;
    }
    return RESULT_OK;
}

}  // namespace

int32_t abs_diff(int32_t a, int32_t b) {
    return a > b ? a - b : b - a;
}

void narrow_range(uint8_t* min, uint8_t* max, uint8_t* value, int16_t length) {
    // Plain integers throughout: candidates may leave 0..255 before they are compared with the
    // other bound, which keeps every stored result inside it.
    const int32_t lo = *min;
    const int32_t hi = *max;
    const int32_t v = *value;
    const int32_t len = length;

    if (lo < v && v < hi) {
        // Inside: the nearer bound moves onto the value; a tie moves Max.
        if (abs_diff(v, lo) < abs_diff(hi, v)) {
            *min = static_cast<uint8_t>(v);
        } else {
            *max = static_cast<uint8_t>(v);
        }
    } else if (lo - len < v && v <= lo) {
        if (len < STEPPING_LENGTH) {
            *min = static_cast<uint8_t>(v);
        } else {
            const int32_t step = (len + 2) / 5;
            const int32_t candidate = v + step * ((lo - v) / step + 1);
            *min = static_cast<uint8_t>(candidate > hi ? hi : candidate);
        }
    } else if (hi <= v && v < hi + len) {
        if (len < STEPPING_LENGTH) {
            *max = static_cast<uint8_t>(v);
        } else {
            const int32_t step = (len + 2) / 5;
            const int32_t candidate = v - step * ((v - hi) / step + 1);
            *max = static_cast<uint8_t>(candidate < lo ? lo : candidate);
        }
    } else if (v == lo && lo < hi) {
        *min = static_cast<uint8_t>(lo + 1);
    } else if (v == hi && lo < hi) {
        *max = static_cast<uint8_t>(hi - 1);
    }
    *value = static_cast<uint8_t>(v);
}

RangeValues current_ranges(ParamRecord** params) {
    RangeValues ranges;
    for (int i = 0; i < 6; ++i) ranges.value[i] = param_value(params, RANGE_PARAMS[i]);
    return ranges;
}

RangeValues edited_ranges(int32_t tool, const RangeValues& current, int32_t fuzziness,
                          int32_t chroma_divisor, const uint8_t* pixel) {
    RangeValues edited = current;
    switch (tool) {
        case TOOL_KEY:
            for (int channel = 0; channel < 3; ++channel) {
                edited.value[2 * channel] = pixel[1 + channel];
                edited.value[2 * channel + 1] = pixel[1 + channel];
            }
            break;
        case TOOL_ADD:
            // Signed comparisons of the whole values.
            for (int channel = 0; channel < 3; ++channel) {
                const int32_t c = pixel[1 + channel];
                int32_t& lo = edited.value[2 * channel];
                int32_t& hi = edited.value[2 * channel + 1];
                if (c < lo) lo = c;
                if (c > hi) hi = c;
            }
            break;
        case TOOL_SUBTRACT: {
            // Every value is read in its low 8 bits (all lie in 0..255 by their ranges).
            uint8_t bounds[6];
            for (int i = 0; i < 6; ++i) bounds[i] = static_cast<uint8_t>(current.value[i]);
            const int16_t length = static_cast<uint8_t>(fuzziness);
            // The divisor is only ever 1 or 3; a value below 1 would be a fault elsewhere, and
            // dividing by it must not bring the process down.
            const int32_t divisor = chroma_divisor > 0 ? chroma_divisor : 1;
            const int16_t chroma_length = static_cast<int16_t>(length / divisor);
            uint8_t picked[3] = {pixel[1], pixel[2], pixel[3]};
            narrow_range(&bounds[0], &bounds[1], &picked[0], length);
            narrow_range(&bounds[2], &bounds[3], &picked[1], chroma_length);
            narrow_range(&bounds[4], &bounds[5], &picked[2], chroma_length);
            for (int i = 0; i < 6; ++i) edited.value[i] = bounds[i];
            break;
        }
        default:
            break;
    }
    return edited;
}

int32_t apply_key_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    return apply_tool(TOOL_KEY, params, pixel);
}

int32_t apply_add_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    return apply_tool(TOOL_ADD, params, pixel);
}

int32_t apply_subtract_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    return apply_tool(TOOL_SUBTRACT, params, pixel);
}

}  // namespace huesift
