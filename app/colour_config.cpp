// The colour configuration and its conversions, part of the image library (image_library.h).
#include "app/colour_config.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/parallel.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/colour.h"
#include "app/errors.h"
#include "app/text.h"

namespace huesift_app {
namespace {

// The configuration, loaded once: $OCIO's file when set, else OpenImageIO's built-in one.
struct LoadedConfig {
    std::unique_ptr<OIIO::ColorConfig> config;
    std::string ocio;   // $OCIO as set, "" unset
    std::string error;  // why $OCIO's file is refused, "" when it is not
};

const LoadedConfig& loaded_config() {
    static const LoadedConfig loaded = [] {
        LoadedConfig l;
        const char* env = std::getenv("OCIO");
        l.ocio = env ? env : "";
        l.config = std::make_unique<OIIO::ColorConfig>("");
        // Without $OCIO the library complains of the missing file and uses its built-ins,
        // which is what is wanted; with it, a file it could not take is the user's mistake.
        const std::string why = l.config->geterror();
        if (!l.ocio.empty() && (!why.empty() || l.config->configname() == "built-in"))
            l.error = "$OCIO " + in_quotes(l.ocio) + " is not a colour configuration " +
                      "OpenColorIO reads: " + one_line(why.empty() ? "it was not loaded" : why);
        return l;
    }();
    return loaded;
}

const OIIO::ColorConfig& config() {
    const LoadedConfig& l = loaded_config();
    if (!l.error.empty()) bad_argument(l.error);
    return *l.config;
}

// A conversion between two spaces: the processors in their order (the built-in configuration
// converts between two of its spaces through linear), and the 8-bit tables it gives for every
// value of each sample type, made on first use.
struct Conversion {
    std::vector<OIIO::ColorProcessorHandle> steps;
    bool crosstalk = false;
    std::once_flag tables_made[3];
    std::array<std::vector<uint8_t>, 3> tables[3];  // by media::SampleType, FLOAT none

    void apply(float* rgb, size_t count) const {
        // NaN is 0, as the layer narrows it, rather than whatever a transform makes of it.
        for (size_t i = 0; i < count * 3; ++i)
            if (std::isnan(rgb[i])) rgb[i] = 0.0f;
        const auto n = int(count);
        for (const auto& p : steps)
            p->apply(rgb, n, 1, 3, sizeof(float), 3 * sizeof(float), OIIO::AutoStride);
    }
};

std::shared_ptr<Conversion> make_conversion(const std::string& from, const std::string& to,
                                            const std::string& what) {
    const OIIO::ColorConfig& c = config();
    auto conv = std::make_shared<Conversion>();
    if (auto direct = c.createColorProcessor(from, to)) {
        conv->steps = {direct};
    } else {
        auto in = c.createColorProcessor(from, COLOUR_LINEAR);
        auto out = c.createColorProcessor(COLOUR_LINEAR, to);
        if (!in || !out) {
            c.error();
            bad_argument("cannot convert " + what + " from the colour space " + in_quotes(from) +
                         " into " + in_quotes(to) + " with " + colour_config_name());
        }
        conv->steps = {in, out};
    }
    for (const auto& p : conv->steps) conv->crosstalk = conv->crosstalk || p->hasChannelCrosstalk();
    return conv;
}

std::shared_ptr<Conversion> conversion(const std::string& from, const std::string& to,
                                       const std::string& what) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<Conversion>> made;
    std::lock_guard<std::mutex> hold(lock);
    auto& slot = made[{lower(from), lower(to)}];
    if (!slot) slot = make_conversion(from, to, what);
    return slot;
}

// The value of a sample of `type` with the bits `v`, as to_host_layer_rows widens it.
float sample_value(media::SampleType type, uint32_t v) {
    if (type == media::SampleType::UINT8) return float(v) / 255.0f;
    if (type == media::SampleType::UINT16) return float(v) / 65535.0f;
    return media::half_to_float(uint16_t(v));
}

const std::array<std::vector<uint8_t>, 3>& tables_of(Conversion& conv, media::SampleType type) {
    const int t = int(type);
    std::call_once(conv.tables_made[t], [&] {
        const size_t count = type == media::SampleType::UINT8 ? 256 : 65536;
        std::vector<float> rgb(count * 3);
        for (size_t v = 0; v < count; ++v)
            rgb[v * 3] = rgb[v * 3 + 1] = rgb[v * 3 + 2] = sample_value(type, uint32_t(v));
        conv.apply(rgb.data(), count);
        for (int k = 0; k < 3; ++k) {
            conv.tables[t][k].resize(count);
            for (size_t v = 0; v < count; ++v)
                conv.tables[t][k][v] = media::unit_to_uint8(rgb[v * 3 + k]);
        }
    });
    return conv.tables[t];
}

// Bands of rows small enough to spread a frame over every core, large enough to be worth it.
constexpr int64_t ROWS_A_BAND = 16;

}  // namespace

void load_colour_config() {
    config();
}

bool config_has_space(const std::string& name) {
    const OIIO::ColorConfig& c = config();
    if (c.createColorProcessor(name, COLOUR_LINEAR)) return true;
    c.error();
    return false;
}

std::vector<std::string> config_space_names() {
    const OIIO::ColorConfig& c = config();
    if (loaded_config().ocio.empty()) return {};
    return c.getColorSpaceNames();
}

media::HostLayer config_key_layer(const media::Picture& picture, const std::string& key_space,
                                  const std::string& what) {
    const std::shared_ptr<Conversion> conv = conversion(picture.colour_space, key_space, what);
    media::LayerConversion c;
    if (!conv->crosstalk && picture.type != media::SampleType::FLOAT) {
        const auto& tables = tables_of(*conv, picture.type);
        for (int k = 0; k < 3; ++k) c.tables[k] = tables[k];
    }
    c.convert = [conv](float* rgb, size_t count) { conv->apply(rgb, count); };
    media::HostLayer layer;
    layer.width = picture.width;
    layer.height = picture.height;
    layer.pixels.resize(size_t(picture.pixel_count()) * 4);
    OIIO::parallel_for_chunked(0, picture.height, ROWS_A_BAND, [&](int64_t first, int64_t end) {
        media::to_host_layer_rows(picture, c, layer, int32_t(first), int32_t(end - first));
    });
    return layer;
}

media::Picture config_converted_picture(const media::Picture& picture, const std::string& space,
                                        const std::string& what) {
    const std::shared_ptr<Conversion> conv = conversion(picture.colour_space, space, what);
    media::Picture out = media::straight_float(picture);
    out.colour_space = space;
    const size_t width = size_t(out.width);
    OIIO::parallel_for_chunked(0, out.height, ROWS_A_BAND, [&](int64_t first, int64_t end) {
        std::vector<float> rgb(width * 3);
        for (int64_t y = first; y < end; ++y) {
            float* row = out.samples32.data() + size_t(y) * width * 4;
            for (size_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) rgb[x * 3 + k] = row[x * 4 + k];
            conv->apply(rgb.data(), width);
            for (size_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) row[x * 4 + k] = rgb[x * 3 + k];
        }
    });
    return out;
}

}  // namespace huesift_app
