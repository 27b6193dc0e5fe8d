/*
 * Turns the finishing options of the command line into one checked set of settings, and applies
 * those settings to keyed frames. The parsers run first and keep shape times as written, since a
 * time has no place on the host clock until the frame rate is known. run_finish_settings then lays
 * the options over a settings file's values, puts the shape times on the clock and picks the
 * screen colour to despill. For each frame, finish_frame works on float alpha and the frame's own
 * colour, and finished_argb folds its result back into an 8-bit image. Bad values end in an
 * exception before a frame is touched.
 */
#include "app/finishing.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/errors.h"
#include "app/image_library.h"
#include "app/text.h"
#include "app/values.h"

namespace huesift_app {
namespace {

namespace hf = huesift_finish;

// A finite decimal number taken whole, or nullopt.
std::optional<double> real_number(const std::string& text) {
    // strtod would skip leading white space, so it is refused here. The end pointer check below
    // refuses trailing text, and isfinite refuses "inf", "nan" and numbers too large for a double.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Six significant digits without trailing zeros, so a limit of 100.0 reads "100" in a message.
std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Splits at every `separator`.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        // On the last part `at` is npos, and substr cuts the huge length down to what is left.
        // Empty parts are kept: "a;" gives "a" and "", and an empty text gives one empty part, so
        // the result is never empty.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

hf::ShapePoint shape_point(const std::string& option, const std::string& whole,
                           const std::string& text) {
    // Only the first comma separates. In "1,2,3" the second half is "2,3", which real_number
    // refuses, so extra coordinates are not dropped silently.
    const size_t comma = text.find(',');
    const std::optional<double> x =
        comma == std::string::npos ? std::nullopt : real_number(text.substr(0, comma));
    const std::optional<double> y =
        comma == std::string::npos ? std::nullopt : real_number(text.substr(comma + 1));
    if (!x || !y) refuse_value(option, whole, "has '" + text + "', not a point X,Y");
    if (std::abs(*x) > hf::FINISH_COORDINATE_LIMIT || std::abs(*y) > hf::FINISH_COORDINATE_LIMIT)
        refuse_value(
            option, whole,
            "has the point '" + text + "' outside +-" + number_text(hf::FINISH_COORDINATE_LIMIT));
    return {*x, *y};
}

// The 8-bit colour as the stages take a screen colour: each channel / 255.
std::array<double, 3> unit_colour(const std::array<uint8_t, 3>& c) {
    return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
}

// Reads one pixel of a layer whose rows follow each other without padding, four bytes a pixel with
// alpha first. In a layer 100 wide, the point 3,2 starts at byte (2 * 100 + 3) * 4 = 812, and its
// colour is bytes 813 to 815. `what` names the option in the message.
std::array<uint8_t, 3> layer_colour(const hostsim::RgbaImage& layer, PixelPoint at,
                                    const std::string& what) {
    if (at.x >= layer.width || at.y >= layer.height)
        bad_argument(what + " " + std::to_string(at.x) + "," + std::to_string(at.y) +
                     " lies outside the " + std::to_string(layer.width) + " x " +
                     std::to_string(layer.height) + " layer");
    const uint8_t* p = layer.pixels.data() + (size_t(at.y) * layer.width + at.x) * 4;
    return {p[1], p[2], p[3]};
}

// The screen colour when the command line names none: the key colour, else the layer's at
// the last pick with the key tool.
std::optional<std::array<double, 3>> sampled_screen(const ScreenSources& sources) {
    if (sources.key_colour) return unit_colour(*sources.key_colour);
    if (!sources.layer || !sources.key_pick) return std::nullopt;
    return unit_colour(layer_colour(*sources.layer, *sources.key_pick, "--pick"));
}

// Whether each key is strictly later than the one before. It has to be asked after the conversion
// to the host clock, as rounding can bring two different times onto one unit.
bool keys_in_order(const hf::Shape& shape) {
    for (size_t k = 1; k < shape.keys.size(); ++k)
        if (!(shape.keys[k].time > shape.keys[k - 1].time)) return false;
    return true;
}

template <typename Convert>
hf::FinishSettings shape_times(hf::FinishSettings settings, Convert convert) {
    for (hf::Shape& shape : settings.shapes)
        for (hf::ShapeKey& key : shape.keys) key.time = convert(key.time);
    return settings;
}

}  // namespace

// Peels the text from the outside in: the feather after the last '/', the "rect:" prefix, the keys
// between ';', then each key's time after '@' and its points between ':'. For
// "rect:10,20:110,220@0;30,20:130,220@48f/4" that gives a feather of 4 and two rectangle keys of
// two points, the second at 48f. The order of the key times is not checked here, because seconds
// and frames can't be compared before the rate is known.
ShapeOption parse_shape(const std::string& option, hf::ShapeRole role, const std::string& text) {
    ShapeOption out;
    out.option = option;
    out.text = text;
    out.shape.role = role;
    std::string rest = text;
    const size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
        const std::optional<double> feather = real_number(rest.substr(slash + 1));
        if (!feather || *feather < 0 || *feather > hf::FINISH_FEATHER_MAX)
            refuse_value(option, text,
                         "has the feather '" + rest.substr(slash + 1) + "', not 0.." +
                             number_text(hf::FINISH_FEATHER_MAX) + " pixels");
        out.shape.feather = *feather;
        rest.resize(slash);
    }
    if (rest.rfind("rect:", 0) == 0) {
        out.shape.kind = hf::ShapeKind::rectangle;
        rest.erase(0, 5);
    }
    const std::vector<std::string> keys = split(rest, ';');
    for (const std::string& key_text : keys) {
        const size_t at = key_text.find('@');
        if (at == std::string::npos && keys.size() > 1)
            refuse_value(option, text, "has a key without its time (POINTS@T)");
        // A lone key may leave out its time and then keeps the default KeyTime. With several keys
        // the check above has already refused a missing one.
        KeyTime time;
        if (at != std::string::npos) time = parse_key_time(option, key_text.substr(at + 1));
        hf::ShapeKey key;
        for (const std::string& point : split(key_text.substr(0, at), ':'))
            key.points.push_back(shape_point(option, text, point));
        const size_t n = key.points.size();
        if (out.shape.kind == hf::ShapeKind::rectangle && n != 2)
            refuse_value(option, text,
                         "has " + std::to_string(n) +
                             " points in a key; a rectangle takes 2 (opposite corners)");
        if (out.shape.kind == hf::ShapeKind::polygon && (n < 3 || n > hf::FINISH_SHAPE_POINTS_MAX))
            refuse_value(option, text,
                         "has " + std::to_string(n) + " points in a key; a polygon takes 3.." +
                             std::to_string(hf::FINISH_SHAPE_POINTS_MAX));
        if (!out.shape.keys.empty() && n != out.shape.keys[0].points.size())
            refuse_value(option, text, "has keys of different numbers of points");
        out.shape.keys.push_back(std::move(key));
        // times[k] belongs to keys[k]. run_finish_settings walks both by one index, so they must
        // grow together.
        out.times.push_back(time);
    }
    return out;
}

// Both bounds are allowed values. real_number has already refused NaN, which would slip through
// the two comparisons.
double parse_finish_number(const std::string& option, const std::string& text, double low,
                           double high) {
    const std::optional<double> v = real_number(text);
    if (!v) refuse_value(option, text, "is not a number");
    if (*v < low || *v > high)
        refuse_value(option, text, "is outside " + number_text(low) + ".." + number_text(high));
    return *v;
}

// Upper and lower case are taken alike, while the message quotes the text as typed.
hf::DespillLimit parse_despill_limit(const std::string& option, const std::string& text) {
    const std::string s = lower(text);
    if (s == "average") return hf::DespillLimit::average;
    if (s == "larger") return hf::DespillLimit::larger;
    refuse_value(option, text, "is not a limit (average or larger)");
}

// A comma decides between the two forms, as a hex colour has none. The point is only stored here:
// its colour is read in run_finish_settings, where the layer is at hand.
void parse_screen(const std::string& option, const std::string& text, FinishOptions& options) {
    if (text.find(',') != std::string::npos)
        options.screen_at = parse_pick(option, text).at;
    else
        options.screen = parse_colour(option, text);
}

// Tests whether an option was given, not its value: "--choke 0" counts, since it may switch off a
// file's choke.
bool any_finish_option(const FinishOptions& o) {
    return !o.shapes.empty() || o.black || o.white || o.gamma || o.choke || o.soften || o.despill ||
           o.despill_limit || o.screen || o.screen_at;
}

hf::FinishSettings run_finish_settings(const FinishOptions& o, const hf::FinishSettings* file,
                                       const FrameRate& rate, const ScreenSources& sources) {
    // Frame times that differ can meet on the clock: with rate.den at 1001, frames 0 and 0.0004
    // both round to unit 0. Hence the order check on the converted shapes.
    hf::FinishSettings s = file ? finish_on_clock(*file, rate) : hf::FinishSettings{};
    for (size_t i = 0; i < s.shapes.size(); ++i)
        if (!keys_in_order(s.shapes[i]))
            bad_argument("settings: finishing.shapes[" + std::to_string(i) +
                         "] has two keys on one frame of the host's clock at " + fps_text(rate) +
                         " fps");
    for (const ShapeOption& shape : o.shapes) {
        hf::Shape on_clock = shape.shape;
        for (size_t k = 0; k < on_clock.keys.size(); ++k)
            on_clock.keys[k].time = key_time_to_host_time(shape.option, shape.times[k], rate);
        if (!keys_in_order(on_clock))
            refuse_value(shape.option, shape.text,
                         "has a key at a time not after the key before it");
        s.shapes.push_back(std::move(on_clock));
    }
    // An option that was given wins even when it is 0, so the command line can turn off a stage
    // the file turns on.
    if (o.black) s.levels.black = *o.black;
    if (o.white) s.levels.white = *o.white;
    if (o.gamma) s.levels.gamma = *o.gamma;
    if (o.choke) s.choke.amount = *o.choke;
    if (o.soften) s.soften.radius = *o.soften;
    if (o.despill) s.despill.amount = *o.despill;
    if (o.despill_limit) s.despill.limit = *o.despill_limit;
    // Tells whether the file's screen colour goes with a despill of its own. If so, it is left
    // alone when --despill is absent, and is the fallback when --despill is given but nothing was
    // sampled. Without it, a despill with no sampled colour is refused, as the screen would be a
    // mere default.
    const bool file_despills = file && file->despill.amount > 0;
    if (o.screen) {
        s.despill.screen = unit_colour(*o.screen);
    } else if (o.screen_at) {
        if (!sources.layer) bad_argument("--screen X,Y: there is no layer to take the colour of");
        s.despill.screen = unit_colour(layer_colour(*sources.layer, *o.screen_at, "--screen"));
    } else if (s.despill.amount > 0 && (o.despill || !file_despills)) {
        // A despill the command line turns on takes the screen this run keyed.
        if (const std::optional<std::array<double, 3>> sampled = sampled_screen(sources))
            s.despill.screen = *sampled;
        else if (!file_despills)
            bad_argument(
                "--despill: no screen colour to despill: name it with --screen RRGGBB or X,Y, "
                "or key with --key-colour or a --pick with the key tool");
    }
    try {
        // Checked last, on the merged values, so that file and command line are judged together as
        // the stages will see them.
        hf::check_settings(s);
    } catch (const hf::FinishError& e) {
        bad_argument(std::string("finishing: ") + e.what());
    }
    return s;
}

// A frame is rate.den units long on the host clock. With a den of 1001, frame 48 becomes 48048,
// and frame 2.5 becomes 2502.5, rounded to 2503.
hf::FinishSettings finish_on_clock(hf::FinishSettings settings, const FrameRate& rate) {
    return shape_times(std::move(settings), [&](double frame) {
        // As a parameter's keyframe: to the nearest unit, halves away from zero.
        const double units = std::round(frame * rate.den);
        // Written as a negated test so that NaN is refused too. Host times are 32-bit, as
        // finish_frame's `time` is.
        if (!(std::fabs(units) <= double(INT32_MAX)))
            bad_argument("settings: finishing: the shape key at frame " + number_text(frame) +
                         " lies past the host's clock at " + fps_text(rate) + " fps");
        return units;
    });
}

// Divides without rounding, so whole frames come back exactly, but a time that finish_on_clock
// rounded does not: 2503 / 1001 is a little over 2.5.
hf::FinishSettings finish_in_frames(hf::FinishSettings settings, const FrameRate& rate) {
    return shape_times(std::move(settings), [&](double time) { return time / rate.den; });
}

// Asks the same two questions as finish_frame, which returns an empty result when this is false.
bool finishing_on(const hf::FinishSettings& settings) {
    return hf::changes_alpha(settings) || hf::changes_colour(settings);
}

FinishedFrame finish_frame(const hf::FinishSettings& settings, int32_t time, media::Picture& colour,
                           const hostsim::RgbaImage& keyed_image, int threads) {
    const std::span<const uint8_t> keyed = keyed_image.pixels;
    const int32_t width = keyed_image.width, height = keyed_image.height;
    FinishedFrame out;
    out.colour_changed = hf::changes_colour(settings);
    std::vector<float> alpha;
    // From here on an empty `alpha` stands for "no stage changes alpha", in the branches below as
    // well as for the caller.
    if (hf::changes_alpha(settings)) alpha = hf::alpha_from_argb(keyed);
    if (!out.colour_changed && alpha.empty()) return out;
    if (alpha.empty()) {
        // Despill alone: the stages take a matte all the same, which they leave as it is.
        image_library().apply_despill(settings.despill, colour, threads);
        return out;
    }
    if (colour.width == 0 && colour.height == 0 && !out.colour_changed) {
        // A video frame whose colour goes to the encoder as decoded: the matte's size alone.
        media::Picture size_only;
        size_only.width = width;
        size_only.height = height;
        image_library().apply_finishing(settings, double(time), size_only, alpha, threads);
    } else {
        image_library().apply_finishing(settings, double(time), colour, alpha, threads);
    }
    out.alpha = std::move(alpha);
    return out;
}

// Starts from a copy of the keyed frame and replaces only what the finishing changed. `colour`
// must be the picture finish_frame worked on, at the keyed frame's size, as both are walked by the
// same index.
hostsim::RgbaImage finished_argb(const hostsim::RgbaImage& keyed, const media::Picture& colour,
                                 const FinishedFrame& finished) {
    hostsim::RgbaImage out = keyed;
    if (finished.colour_changed) {
        const media::HostLayer layer = media::to_host_layer(colour);
        // Starts at byte 1 of each pixel, leaving the alpha in byte 0 to the loop below.
        for (size_t i = 0; i + 3 < out.pixels.size(); i += 4)
            for (int k = 1; k < 4; ++k) out.pixels[i + k] = layer.pixels[i + k];
    }
    // One float a pixel against four bytes a pixel: alpha 5 lands in byte 20. When no stage
    // changed alpha the loop does nothing, and the keyed alpha stays.
    for (size_t i = 0; i < finished.alpha.size(); ++i)
        out.pixels[i * 4] = media::unit_to_uint8(finished.alpha[i]);
    return out;
}

}  // namespace huesift_app
