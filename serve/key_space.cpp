#include "serve/key_space.h"

#include <mutex>

#include "color/lab_steps.h"
#include "color/yuv_tables.h"
#include "keying/render.h"

namespace huesift_serve {
namespace {

// The module builds its Lab curves at every render in Lab with the host's power function, which
// is the C library's: built once here the same way, from a host record without utilities.
void build_lab_curves() {
    static std::once_flag built;
    std::call_once(built, [] {
        HostInput input{};
        huesift::build_lab_curve();
        huesift::build_gamma_curve(&input, huesift::ENCODING_GAMMA);
    });
}

// The module's YUV tables, as a state that has them holds them.
const huesift::YuvHolder& yuv_tables() {
    return *huesift::usable_yuv_tables(nullptr);
}

}  // namespace

KeyChannels key_channels(int32_t space, uint8_t red, uint8_t green, uint8_t blue) {
    KeyChannels out;
    if (space == SERVE_SPACE_LAB) {
        build_lab_curves();
        const huesift::Lab lab = huesift::lab_of(red, green, blue);
        out.c[0] = lab.l, out.c[1] = lab.a, out.c[2] = lab.b;
    } else if (space == SERVE_SPACE_YUV) {
        const huesift::Yuv yuv = huesift::yuv_of(yuv_tables(), red, green, blue);
        out.c[0] = yuv.y, out.c[1] = yuv.u, out.c[2] = yuv.v;
    } else {
        out.c[0] = red, out.c[1] = green, out.c[2] = blue;
    }
    return out;
}

std::array<std::string, 3> channel_names(int32_t space) {
    if (space == SERVE_SPACE_LAB) return {"L", "a", "b"};
    if (space == SERVE_SPACE_YUV) return {"Y", "U", "V"};
    return {"R", "G", "B"};
}

ChannelHistogram channel_histogram(const hostsim::RgbaImage& layer, int32_t space) {
    ChannelHistogram histogram;
    auto& counts = histogram.counts;
    const size_t count = size_t(layer.width) * size_t(layer.height);
    // The space chosen once, outside the pixels' loop; a deep layer's channels in 8 bits.
    auto count_all = [&](auto convert) {
        for (size_t i = 0; i < count; ++i) {
            uint8_t rgb[3];
            for (size_t k = 0; k < 3; ++k)
                rgb[k] = layer.deep ? hostsim::channel_16_to_8(layer.pixels16[i * 4 + k + 1])
                                    : layer.pixels[i * 4 + k + 1];
            const KeyChannels c = convert(rgb[0], rgb[1], rgb[2]);
            ++counts[0][c.c[0]], ++counts[1][c.c[1]], ++counts[2][c.c[2]];
        }
    };
    if (space == SERVE_SPACE_LAB) {
        build_lab_curves();
        count_all([](uint8_t r, uint8_t g, uint8_t b) {
            const huesift::Lab lab = huesift::lab_of(r, g, b);
            return KeyChannels{{lab.l, lab.a, lab.b}};
        });
    } else if (space == SERVE_SPACE_YUV) {
        const huesift::YuvHolder& tables = yuv_tables();
        count_all([&tables](uint8_t r, uint8_t g, uint8_t b) {
            const huesift::Yuv yuv = huesift::yuv_of(tables, r, g, b);
            return KeyChannels{{yuv.y, yuv.u, yuv.v}};
        });
    } else {
        count_all([](uint8_t r, uint8_t g, uint8_t b) { return KeyChannels{{r, g, b}}; });
    }
    return histogram;
}

}  // namespace huesift_serve
