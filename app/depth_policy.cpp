/*
 * Settles the sample type and alpha form a keyed frame is stored in, then builds the file's bytes
 * in memory. The form comes first: image_form checks the request against what the format holds,
 * and encode_keyed converts the picture to that form before encoding it. The matte path borrows
 * only the sample type from the same decision, and the still path runs both steps with nothing
 * asked for, printing what is lost. No state is kept between calls.
 */
#include "app/depth_policy.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/colour.h"
#include "app/errors.h"

namespace huesift_app {
namespace {

// An empty result means no depth was asked for, which lets image_form fall back to another type; a
// depth that was asked for is either met exactly or refused.
std::optional<media::SampleType> depth_type(const std::string& depth) {
    if (depth.empty()) return std::nullopt;
    if (depth == "8") return media::SampleType::UINT8;
    if (depth == "16") return media::SampleType::UINT16;
    if (depth == "half") return media::SampleType::HALF;
    if (depth == "float") return media::SampleType::FLOAT;
    bad_argument("--depth: '" + depth + "' is not a depth (8, 16, half or float)");
}

// Orders the types from narrow to wide for image_form's comparisons. HALF ranks above UINT16, so
// going from half to 16 bits counts as narrowing and earns a note.
int type_rank(media::SampleType t) {
    switch (t) {
        case media::SampleType::UINT8:
            return 0;
        case media::SampleType::UINT16:
            return 1;
        case media::SampleType::HALF:
            return 2;
        case media::SampleType::FLOAT:
            return 3;
    }
    return 0;
}

// A PNG's level and row filter for `compression` (-1: the program's default); -1 for the
// writer's own in other formats.
struct PngChoice {
    int level = -1;
    int filter = -1;
};
// A given level is passed on as it is and leaves the filter at -1: "png" with 6 gives {6, -1},
// while "png" with -1 gives both defaults.
PngChoice png_choice(const std::string& format, int compression) {
    const bool png = format == "png";
    return {compression >= 0 ? compression
            : png            ? SHOT_PNG_COMPRESSION_DEFAULT
                             : -1,
            png && compression < 0 ? SHOT_PNG_FILTER_DEFAULT : -1};
}

}  // namespace

ImageForm image_form(const std::string& depth, int alpha, const std::string& format,
                     media::SampleType input_type) {
    ImageForm form;
    const std::vector<media::SampleType> held = format_sample_types(format);
    const std::optional<media::SampleType> asked = depth_type(depth);
    media::SampleType want = asked ? *asked : input_type;
    // Only a type taken from the input may be swapped for another; an explicit depth the format
    // lacks throws.
    if (std::find(held.begin(), held.end(), want) == held.end()) {
        if (asked)
            bad_argument("--depth " + depth + ": the " + format + " format holds no " +
                         media::sample_type_name(want) + " samples");
        // The widest the format holds that is no wider than the input, else its narrowest.
        media::SampleType chosen = held.back();
        // The first match wins and back() is the fallback, so the list must be non-empty and run
        // from widest to narrowest. With UINT16 then UINT8 held, a HALF input gets UINT16 and a
        // note; with FLOAT then HALF held, a UINT8 input falls back to HALF, which loses nothing
        // and gets no note.
        for (media::SampleType t : held)
            if (type_rank(t) <= type_rank(want)) {
                chosen = t;
                break;
            }
        if (type_rank(chosen) < type_rank(want))
            form.note = std::string("the ") + format + " format holds no " +
                        media::sample_type_name(want) + " samples: OUTPUT is written as " +
                        media::sample_type_name(chosen) + " (choose another format to keep them)";
        want = chosen;
    } else if (asked && type_rank(*asked) < type_rank(input_type)) {
        form.note = std::string("--depth ") + depth + " narrows the input's " +
                    media::sample_type_name(input_type) + " samples to " +
                    media::sample_type_name(*asked);
    }
    form.format.type = want;
    const int convention = format_alpha_convention(format);
    // A convention of 0 accepts either form, so only a format with a fixed form can refuse the
    // request.
    if (alpha != 0 && convention != 0 && alpha != convention)
        bad_argument(std::string(alpha > 0 ? "--premultiply" : "--straight") + ": the " + format +
                     " format stores " + (convention > 0 ? "premultiplied" : "straight") +
                     " alpha only");
    // With neither a request nor a convention, both being 0, the alpha is stored straight.
    form.format.premultiplied = alpha != 0 ? alpha > 0 : convention > 0;
    return form;
}

std::vector<uint8_t> encode_keyed(const media::Picture& colour, std::span<const uint8_t> keyed,
                                  const ImageForm& form, const std::string& format, int compression,
                                  const std::string& role, const std::string& path,
                                  std::span<const float> finished) {
    // A non-empty finished alpha replaces the module's 8-bit one entirely; the two are never
    // mixed.
    const media::Picture picture = finished.empty()
                                       ? media::with_alpha(colour, keyed, form.format)
                                       : media::with_alpha(colour, finished, form.format);
    const PngChoice png = png_choice(format, compression);
    return encode_picture(picture, format, png.level, png.filter, role, path);
}

std::vector<uint8_t> encode_matte(const hostsim::RgbaImage& keyed, std::span<const float> finished,
                                  media::SampleType type, const std::string& format,
                                  int compression, const std::string& role,
                                  const std::string& path) {
    // The module's alpha holds 8 bits: a wider grey would add nothing.
    if (finished.empty()) type = media::SampleType::UINT8;
    // Passing no depth and alpha 0 means this cannot throw over either; the note is dropped, so a
    // narrowed matte goes unreported here.
    const media::SampleType held = image_form("", 0, format, type).format.type;
    const size_t count = size_t(keyed.width) * size_t(keyed.height);
    // Clamps to 0..1 before conversion. The test is written as a > 0 so that a NaN fails it and
    // becomes 0.
    const auto unit = [&](size_t i) {
        const float a = finished[i];
        return a > 0.0f ? std::min(a, 1.0f) : 0.0f;
    };
    // All three buffers are declared outside the branches because samples points into one of them
    // until encode_grey returns.
    std::vector<uint8_t> s8;
    std::vector<uint16_t> s16;
    std::vector<float> s32;
    const void* samples = nullptr;
    if (held == media::SampleType::UINT8) {
        s8.resize(count);
        for (size_t i = 0; i < count; ++i)
            s8[i] = finished.empty() ? keyed.pixels[i * 4] : media::unit_to_uint8(unit(i));
        samples = s8.data();
    } else if (held == media::SampleType::FLOAT) {
        s32.resize(count);
        for (size_t i = 0; i < count; ++i) s32[i] = unit(i);
        samples = s32.data();
    } else {
        // Half and 16-bit integer samples share this buffer as raw 16-bit values; held tells
        // encode_grey which they are.
        s16.resize(count);
        for (size_t i = 0; i < count; ++i)
            s16[i] = held == media::SampleType::HALF ? media::float_to_half(unit(i))
                                                     : media::unit_to_uint16(unit(i));
        samples = s16.data();
    }
    const PngChoice png = png_choice(format, compression);
    return encode_grey(keyed.width, keyed.height, held, samples, format, png.level, png.filter,
                       role, path);
}

std::vector<uint8_t> encode_keyed_still(const media::Picture& input,
                                        const std::vector<uint8_t>& keyed,
                                        const std::string& format, const std::string& path,
                                        std::span<const float> finished) {
    // The notes are printed before encoding, so they appear even when encode_keyed then throws.
    const ImageForm form = image_form("", 0, format, input.type);
    if (!form.note.empty()) std::fprintf(stderr, "huesift: note: %s\n", form.note.c_str());
    // Asks with the type that will be stored, not the input's, since image_form may have changed
    // it.
    const std::string colour = output_colour(format, input.colour_space, form.format.type).note;
    if (!colour.empty()) std::fprintf(stderr, "huesift: note: %s\n", colour.c_str());
    return encode_keyed(input, keyed, form, format, -1, "OUTPUT", path, finished);
}

}  // namespace huesift_app
