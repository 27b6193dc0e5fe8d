#include "app/colour.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/parallel.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "app/errors.h"
#include "app/text.h"

namespace huesift_app {
namespace {

constexpr std::array<const char*, 3> PROGRAM_SPACES = {COLOUR_LINEAR, COLOUR_SRGB, COLOUR_REC709};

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

bool is_program_space(const std::string& name) {
    for (const char* n : PROGRAM_SPACES)
        if (same_space(name, n)) return true;
    return false;
}

std::string choices_text() {
    std::string list;
    for (const std::string& n : colour_space_names()) list += (list.empty() ? "" : ", ") + n;
    return list;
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

void check_space_name(const std::string& option, const std::string& name) {
    if (name.empty() || is_program_space(name)) return;
    const OIIO::ColorConfig& c = config();
    if (c.createColorProcessor(name, COLOUR_LINEAR)) return;
    c.error();
    bad_argument(option + ": " + in_quotes(name) + " is not a colour space of " +
                 colour_config_name() + " (" + choices_text() + ")");
}

void check_colour_choice(const ColourChoice& choice) {
    // A configuration named is checked whatever the names: a run would load it at its first
    // conversion, after work was done.
    if (!loaded_config().ocio.empty()) config();
    if (choice.key.empty())
        bad_argument("--key-space: a colour space is needed (" + choices_text() + ")");
    check_space_name("--input-space", choice.input);
    check_space_name("--key-space", choice.key);
    check_space_name("--output-space", choice.output);
}

std::string colour_config_name() {
    const LoadedConfig& l = loaded_config();
    if (!l.error.empty()) bad_argument(l.error);
    if (l.ocio.empty()) return "OpenImageIO's built-in colour configuration";
    return "the OpenColorIO configuration " + in_quotes(l.ocio) + " ($OCIO)";
}

std::vector<std::string> colour_space_names() {
    const OIIO::ColorConfig& c = config();
    std::vector<std::string> names;
    if (!loaded_config().ocio.empty()) names = c.getColorSpaceNames();
    for (const char* own : PROGRAM_SPACES) {
        bool there = false;
        for (const std::string& n : names) there = there || same_space(n, own);
        if (!there) names.push_back(own);
    }
    return names;
}

std::string list_spaces_text() {
    std::string text = "Colour spaces of " + colour_config_name() + ":";
    for (const std::string& n : colour_space_names()) text += "\n  " + n;
    return text;
}

bool same_space(const std::string& a, const std::string& b) {
    return lower(a) == lower(b);
}

const char* conventional_space(media::SampleType type) {
    return type == media::SampleType::HALF || type == media::SampleType::FLOAT ? COLOUR_LINEAR
                                                                               : COLOUR_SRGB;
}

std::string input_space(const std::string& stated, media::SampleType type,
                        const std::string& chosen, std::string* guess) {
    auto say = [&](const std::string& why, const std::string& taken) {
        if (guess) *guess = why + ": taken as " + taken + " (--input-space names another)";
        return taken;
    };
    if (guess) guess->clear();
    if (!chosen.empty()) return chosen;
    const std::string conventional = conventional_space(type);
    if (stated.empty())
        return say(std::string("it says nothing of its colour space, and ") +
                       media::sample_type_name(type) + " samples are " + conventional +
                       " by convention",
                   conventional);
    for (const char* own : PROGRAM_SPACES)
        if (same_space(stated, own)) return own;
    // A file that states only its gamma (a PNG's gAMA, "Gamma2.2"): 1 is linear, else the
    // nearest display space.
    if (lower(stated).rfind("gamma", 0) == 0) {
        const double g = std::atof(stated.c_str() + 5);
        return say("it states only its gamma, " + stated.substr(5),
                   std::fabs(g - 1.0) < 0.01 ? COLOUR_LINEAR : COLOUR_SRGB);
    }
    const LoadedConfig& l = loaded_config();
    if (l.error.empty() && l.config->createColorProcessor(stated, COLOUR_LINEAR)) return stated;
    l.config->error();
    return say("it states the colour space " + in_quotes(stated) + ", which " +
                   colour_config_name() + " does not have",
               conventional);
}

std::string space_of_chromaticities(const float (&xy)[8]) {
    struct Primaries {
        const char* space;
        float xy[8];
    };
    static constexpr Primaries KNOWN[] = {
        {COLOUR_LINEAR, {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
        {"ACEScg", {0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f, 0.32168f, 0.33767f}},
        {"ACES2065-1", {0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f}},
    };
    for (const Primaries& p : KNOWN) {
        bool same = true;
        for (int i = 0; i < 8; ++i) same = same && std::fabs(xy[i] - p.xy[i]) < 0.002f;
        if (same) return p.space;
    }
    return "";
}

std::string stated_video_space(const media::ColourTags& tags) {
    switch (tags.transfer) {
        case 8:  // AVCOL_TRC_LINEAR
            return COLOUR_LINEAR;
        case 13:  // AVCOL_TRC_IEC61966_2_1
            return COLOUR_SRGB;
        default:
            return COLOUR_REC709;
    }
}

std::string video_input_space(const media::ColourTags& tags, const std::string& chosen,
                              std::string* guess) {
    if (guess) guess->clear();
    if (!chosen.empty()) return chosen;
    if (tags.transfer != 2) return stated_video_space(tags);  // 2: unspecified
    if (guess)
        *guess = std::string("its transfer is not tagged, and an untagged video is ") +
                 COLOUR_REC709 + " by convention: taken as " + COLOUR_REC709 +
                 " (--input-space names another)";
    return COLOUR_REC709;
}

int video_transfer(const std::string& space) {
    if (same_space(space, COLOUR_SRGB)) return 13;   // AVCOL_TRC_IEC61966_2_1
    if (same_space(space, COLOUR_LINEAR)) return 8;  // AVCOL_TRC_LINEAR
    if (same_space(space, COLOUR_REC709)) return 1;  // AVCOL_TRC_BT709
    return 2;
}

media::HostLayer key_layer(const media::Picture& picture, const std::string& key_space,
                           const std::string& what) {
    if (key_space.empty() || picture.colour_space.empty() ||
        same_space(picture.colour_space, key_space) || picture.width <= 0)
        return media::to_host_layer(picture);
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

media::HostLayer key_layer(const media::VideoFrame& frame, const std::string& input_space,
                           const std::string& key_space, const std::string& what) {
    if (key_space.empty() || same_space(input_space, key_space)) return media::to_host_layer(frame);
    media::Picture picture = media::to_picture(frame);
    picture.colour_space = input_space;
    return key_layer(picture, key_space, what);
}

media::Picture converted_picture(const media::Picture& picture, const std::string& space,
                                 const std::string& what) {
    if (space.empty() || picture.colour_space.empty() || same_space(picture.colour_space, space))
        return picture;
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

OutputColour output_colour(const std::string& format, const std::string& space,
                           media::SampleType type) {
    OutputColour out;
    if (space.empty()) return out;
    if (format == "openexr") {
        out.exr = true;
        return out;
    }
    if (format == "png" && same_space(space, COLOUR_LINEAR)) {
        out.png.gamma = 100000;
        out.png_tagged = true;
        return out;
    }
    if (!same_space(space, conventional_space(type)))
        out.note = "the " + format + " format has no tag for the colour space " + in_quotes(space) +
                   ": OUTPUT holds its values untagged, which readers take " + "for " +
                   conventional_space(type);
    return out;
}

}  // namespace huesift_app
