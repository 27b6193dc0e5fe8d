// Pictures for the finishing tests: of any sample type, each sample given in units of white.
#pragma once

#include <cmath>
#include <vector>

#include "media/picture.h"

namespace finish_tests {

// A picture of width x height whose samples repeat `rgba` (red, green, blue, alpha for one or
// more pixels), each stored as its type holds it: integers rounded, half and float converted.
inline media::Picture picture_of(media::SampleType type, int32_t width, int32_t height,
                                 const std::vector<double>& rgba, bool premultiplied = false) {
    media::Picture p = media::make_picture(width, height, type);
    p.has_alpha = true;
    p.premultiplied = premultiplied;
    for (size_t i = 0; i < size_t(p.pixel_count()) * 4; ++i) {
        const double v = rgba[i % rgba.size()];
        switch (type) {
            case media::SampleType::UINT8:
                p.samples8[i] = uint8_t(std::lround(v * 255));
                break;
            case media::SampleType::UINT16:
                p.samples16[i] = uint16_t(std::lround(v * 65535));
                break;
            case media::SampleType::HALF:
                p.samples16[i] = media::float_to_half(float(v));
                break;
            case media::SampleType::FLOAT:
                p.samples32[i] = float(v);
                break;
        }
    }
    return p;
}

}  // namespace finish_tests
