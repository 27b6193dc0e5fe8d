// The conversions of colour-managed keying at 1920x1080, as render_<space> times the module's
// render of a frame of that size: the layer of a linear half-float plate made in the sRGB key
// space (colour_key_layer_half, through the tables of every half value), of a float one
// (colour_key_layer_float, every pixel through the transform), each on one thread as the
// render runs and on every core as the program runs it (_threads); the narrowing alone that
// the layer of a plate already in the key space costs (colour_narrow_half); and a half plate's
// colour converted into sRGB for --output-space (colour_output_half, every core). The plate is
// the demo's green-screen frame taken from sRGB into linear light.
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <string>

#include "app/colour.h"
#include "bench_registry.h"
#include "bench_setup.h"
#include "media/picture.h"

namespace huesift_bench {
namespace {

namespace ha = huesift_app;

// The green-screen frame in linear light, in `type` (half or float).
media::Picture linear_plate(media::SampleType type) {
    const hostsim::RgbaImage& frame = green_screen(HD);
    media::Picture srgb = media::make_picture(HD.width, HD.height, media::SampleType::UINT8);
    for (size_t i = 0; i < frame.pixels.size(); i += 4)
        for (int k = 0; k < 4; ++k)
            srgb.samples8[i + size_t(k)] = frame.pixels[i + size_t((k + 1) % 4)];
    srgb.colour_space = ha::COLOUR_SRGB;
    const media::Picture linear = ha::converted_picture(srgb, ha::COLOUR_LINEAR);
    if (type == media::SampleType::FLOAT) return linear;
    media::Picture half = media::make_picture(HD.width, HD.height, media::SampleType::HALF);
    for (size_t i = 0; i < linear.samples32.size(); ++i)
        half.samples16[i] = media::float_to_half(linear.samples32[i]);
    half.colour_space = ha::COLOUR_LINEAR;
    return half;
}

const media::Picture& plate(media::SampleType type) {
    static const media::Picture half = linear_plate(media::SampleType::HALF);
    static const media::Picture full = linear_plate(media::SampleType::FLOAT);
    return type == media::SampleType::HALF ? half : full;
}

// `threads` 1 as the module's render runs, 0 on every core as the program converts.
void key_layer(benchmark::State& state, media::SampleType type, const char* key, int threads) {
    const media::Picture& p = plate(type);
    ha::key_layer(p, key);  // the tables and the transform made once, as a shot's first frame
    OIIO::attribute("threads", threads);
    for (auto _ : state) benchmark::DoNotOptimize(ha::key_layer(p, key).pixels.data());
    OIIO::attribute("threads", 0);
}

}  // namespace

void register_colour_benchmarks() {
    const std::string at = "/" + size_name(HD);
    add_benchmark("colour_key_layer_half" + at, [](benchmark::State& s) {
        key_layer(s, media::SampleType::HALF, ha::COLOUR_SRGB, 1);
    });
    add_benchmark("colour_key_layer_half_threads" + at, [](benchmark::State& s) {
        key_layer(s, media::SampleType::HALF, ha::COLOUR_SRGB, 0);
    });
    add_benchmark("colour_key_layer_float" + at, [](benchmark::State& s) {
        key_layer(s, media::SampleType::FLOAT, ha::COLOUR_SRGB, 1);
    });
    add_benchmark("colour_key_layer_float_threads" + at, [](benchmark::State& s) {
        key_layer(s, media::SampleType::FLOAT, ha::COLOUR_SRGB, 0);
    });
    add_benchmark("colour_narrow_half" + at, [](benchmark::State& s) {
        key_layer(s, media::SampleType::HALF, ha::COLOUR_LINEAR, 1);
    });
    add_benchmark("colour_output_half" + at, [](benchmark::State& s) {
        const media::Picture& p = plate(media::SampleType::HALF);
        for (auto _ : s)
            benchmark::DoNotOptimize(ha::converted_picture(p, ha::COLOUR_SRGB).samples32.data());
    });
}

}  // namespace huesift_bench
