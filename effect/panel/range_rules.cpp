// How a picked colour changes the six Min/Max values: set them to it (key), widen the ranges
// to include it (add), or move one bound of each range away from it (subtract).
#include "panel/range_rules.h"

int32_t chroma_fuzz_divisor = 1;

namespace {

constexpr int RANGE_PARAMS[6] = {PARAM_MIN1, PARAM_MAX1, PARAM_MIN2,
                                 PARAM_MAX2, PARAM_MIN3, PARAM_MAX3};

// Below this length a near value simply becomes the bound; from it on the bound steps away.
constexpr int32_t STEPPING_LENGTH = 10;

void mark_ranges_edited(ParamRecord** params) {
    for (int index : RANGE_PARAMS) params[index]->edit_flags = VALUE_EDITED;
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

int32_t apply_key_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    for (int channel = 0; channel < 3; ++channel) {
        params[RANGE_PARAMS[2 * channel]]->u.value = pixel[1 + channel];
        params[RANGE_PARAMS[2 * channel + 1]]->u.value = pixel[1 + channel];
    }
    mark_ranges_edited(params);
    return 0;
}

int32_t apply_add_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    for (int channel = 0; channel < 3; ++channel) {
        const int32_t c = pixel[1 + channel];
        ParamRecord* lo = params[RANGE_PARAMS[2 * channel]];
        ParamRecord* hi = params[RANGE_PARAMS[2 * channel + 1]];
        if (c < lo->u.value) lo->u.value = c;
        if (c > hi->u.value) hi->u.value = c;
    }
    mark_ranges_edited(params);
    return 0;
}

int32_t apply_subtract_tool(HostInput*, ParamRecord** params, uint8_t* pixel) {
    uint8_t bounds[6];
    for (int i = 0; i < 6; ++i)
        bounds[i] = static_cast<uint8_t>(param_value(params, RANGE_PARAMS[i]));
    const int16_t fuzziness = static_cast<uint8_t>(param_value(params, PARAM_FUZZINESS));
    // The divisor is only ever set to 1 or 3; a value below 1 would be a fault elsewhere, and
    // dividing by it must not bring the process down.
    const int32_t divisor = chroma_fuzz_divisor > 0 ? chroma_fuzz_divisor : 1;
    const int16_t chroma_length = static_cast<int16_t>(fuzziness / divisor);

    uint8_t picked[3] = {pixel[1], pixel[2], pixel[3]};
    narrow_range(&bounds[0], &bounds[1], &picked[0], fuzziness);
    narrow_range(&bounds[2], &bounds[3], &picked[1], chroma_length);
    narrow_range(&bounds[4], &bounds[5], &picked[2], chroma_length);

    for (int i = 0; i < 6; ++i) params[RANGE_PARAMS[i]]->u.value = bounds[i];
    mark_ranges_edited(params);
    return 0;
}
