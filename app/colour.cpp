/*
 * Settles which colour space an input, a key layer or an output holds, and hands pixels to a
 * conversion only when two names differ by more than case. A name from input_space or
 * video_input_space travels in a picture's colour_space, where key_layer and converted_picture
 * compare it with the target; output_colour and video_transfer turn the final name into a tag or a
 * note. Names are compared here first, and the functions at the end pass what is left to the image
 * library. The one state kept is the value of $OCIO, read once.
 */
#include "app/colour.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "app/colour_config.h"
#include "app/errors.h"
#include "app/image_library.h"
#include "app/text.h"

namespace huesift_app {
namespace {

// Their order is the order colour_space_names appends them in, and their spelling is the one
// input_space returns.
constexpr std::array<const char*, 3> PROGRAM_SPACES = {COLOUR_LINEAR, COLOUR_SRGB, COLOUR_REC709};

// $OCIO as set when first asked, "" unset: without it the configuration is the built-in one,
// whose spaces are the program's own, and nothing needs it loaded but a conversion.
const std::string& ocio() {
    // A function-local static is initialised once even when threads race to it, so a later change
    // of the environment goes unseen and the reference stays valid.
    static const std::string named = [] {
        const char* env = std::getenv("OCIO");
        // getenv gives null for an unset variable, which a std::string must not be built from; a
        // variable set to nothing counts as unset too.
        return std::string(env ? env : "");
    }();
    return named;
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

}  // namespace

void check_space_name(const std::string& option, const std::string& name) {
    // The order matters: the configuration is asked last, so an empty name or one of the program's
    // own passes without loading it.
    if (name.empty() || is_program_space(name) || config_has_space(name)) return;
    bad_argument(option + ": " + in_quotes(name) + " is not a colour space of " +
                 colour_config_name() + " (" + choices_text() + ")");
}

void check_colour_choice(const ColourChoice& choice) {
    // A configuration named is checked whatever the names: a run would load it at its first
    // conversion, after work was done.
    if (!ocio().empty()) load_colour_config();
    // check_space_name lets an empty name pass, so an empty key space has to be refused here.
    if (choice.key.empty())
        bad_argument("--key-space: a colour space is needed (" + choices_text() + ")");
    check_space_name("--input-space", choice.input);
    check_space_name("--key-space", choice.key);
    check_space_name("--output-space", choice.output);
}

std::string colour_config_name() {
    if (ocio().empty()) return "OpenImageIO's built-in colour configuration";
    // Loading first means a configuration that cannot be read throws its own error instead of
    // being named as if it were in use.
    load_colour_config();
    return "the OpenColorIO configuration " + in_quotes(ocio()) + " ($OCIO)";
}

std::vector<std::string> colour_space_names() {
    std::vector<std::string> names;
    if (!ocio().empty()) names = config_space_names();
    for (const char* own : PROGRAM_SPACES) {
        // A configuration that offers "srgb" and "Linear" keeps its own spelling of both and gains
        // only Rec709.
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
    // Every guessed result goes through here, so the returned space and the line that explains it
    // cannot disagree; a null guess drops the line.
    auto say = [&](const std::string& why, const std::string& taken) {
        if (guess) *guess = why + ": taken as " + taken + " (--input-space names another)";
        return taken;
    };
    // Cleared before any return, so a string reused from an earlier file does not keep that file's
    // line.
    if (guess) guess->clear();
    if (!chosen.empty()) return chosen;
    const std::string conventional = conventional_space(type);
    if (stated.empty())
        return say(std::string("it says nothing of its colour space, and ") +
                       media::sample_type_name(type) + " samples are " + conventional +
                       " by convention",
                   conventional);
    // Returns the program's spelling, so "SRGB" comes back as "sRGB", and does so before anything
    // could load the configuration.
    for (const char* own : PROGRAM_SPACES)
        if (same_space(stated, own)) return own;
    // A file that states only its gamma (a PNG's gAMA, "Gamma2.2"): 1 is linear, else the
    // nearest display space.
    if (lower(stated).rfind("gamma", 0) == 0) {
        // Skips the five letters of "gamma": "Gamma2.2" gives 2.2, which is 1.2 away from 1 and so
        // sRGB, while "Gamma1.0" gives linear. Text that is no number reads as 0 and ends as sRGB.
        const double g = std::atof(stated.c_str() + 5);
        return say("it states only its gamma, " + stated.substr(5),
                   std::fabs(g - 1.0) < 0.01 ? COLOUR_LINEAR : COLOUR_SRGB);
    }
    // Last because it may load the configuration, and throws if $OCIO's file is refused.
    if (config_has_space(stated)) return stated;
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
        // All eight values must lie within 0.002, which absorbs rounding in a file yet tells the
        // white points apart: 0.3127 and 0.32168 differ by about 0.009. A NaN matches nothing.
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
        // Takes in 2, unspecified, as well, so a caller that must tell a guess from a statement
        // has to test for 2 first.
        default:
            return COLOUR_REC709;
    }
}

std::string video_input_space(const media::ColourTags& tags, const std::string& chosen,
                              std::string* guess) {
    if (guess) guess->clear();
    if (!chosen.empty()) return chosen;
    // Tested before the call, which would give Rec709 for an untagged video and leave the guess
    // unexplained.
    if (tags.transfer != 2) return stated_video_space(tags);  // 2: unspecified
    if (guess)
        *guess = std::string("its transfer is not tagged, and an untagged video is ") +
                 COLOUR_REC709 + " by convention: taken as " + COLOUR_REC709 +
                 " (--input-space names another)";
    return COLOUR_REC709;
}

// The reverse of stated_video_space for the program's three names. Any other space is written as
// 2, which video_input_space reads back as a guessed Rec709.
int video_transfer(const std::string& space) {
    if (same_space(space, COLOUR_SRGB)) return 13;   // AVCOL_TRC_IEC61966_2_1
    if (same_space(space, COLOUR_LINEAR)) return 8;  // AVCOL_TRC_LINEAR
    if (same_space(space, COLOUR_REC709)) return 1;  // AVCOL_TRC_BT709
    return 2;
}

media::HostLayer key_layer(const media::Picture& picture, const std::string& key_space,
                           const std::string& what) {
    // A missing name on either side means there is nothing to convert between, and a picture
    // without width has no pixels to convert.
    if (key_space.empty() || picture.colour_space.empty() ||
        same_space(picture.colour_space, key_space) || picture.width <= 0)
        return media::to_host_layer(picture);
    return config_key_layer(picture, key_space, what);
}

media::HostLayer key_layer(const media::VideoFrame& frame, const std::string& input_space,
                           const std::string& key_space, const std::string& what) {
    if (key_space.empty() || same_space(input_space, key_space)) return media::to_host_layer(frame);
    media::Picture picture = media::to_picture(frame);
    // The overload for pictures reads the source space from this field; left empty, it would skip
    // the conversion.
    picture.colour_space = input_space;
    return key_layer(picture, key_space, what);
}

media::Picture converted_picture(const media::Picture& picture, const std::string& space,
                                 const std::string& what) {
    if (space.empty() || picture.colour_space.empty() || same_space(picture.colour_space, space))
        return picture;
    return config_converted_picture(picture, space, what);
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
        // PNG stores gamma times 100000, so this is a gamma of 1.
        out.png.gamma = 100000;
        out.png_tagged = true;
        return out;
    }
    // Rec709 in 8-bit samples gets a note because readers assume sRGB, while linear in half
    // samples matches the convention and gets none.
    if (!same_space(space, conventional_space(type)))
        out.note = "the " + format + " format has no tag for the colour space " + in_quotes(space) +
                   ": OUTPUT holds its values untagged, which readers take " + "for " +
                   conventional_space(type);
    return out;
}

// The configuration's functions as the program calls them: in the image library.
void load_colour_config() {
    image_library().load_colour_config();
}

bool config_has_space(const std::string& name) {
    return image_library().config_has_space(name);
}

std::vector<std::string> config_space_names() {
    return image_library().config_space_names();
}

media::HostLayer config_key_layer(const media::Picture& picture, const std::string& key_space,
                                  const std::string& what) {
    return image_library().config_key_layer(picture, key_space, what);
}

media::Picture config_converted_picture(const media::Picture& picture, const std::string& space,
                                        const std::string& what) {
    return image_library().config_converted_picture(picture, space, what);
}

}  // namespace huesift_app
