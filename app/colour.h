// Colour spaces: names in the colour configuration OpenImageIO gives (OpenColorIO's: the file
// $OCIO names, as in every VFX tool; without one, OpenImageIO's built-in sRGB, linear and
// Rec709 transforms), the space each input holds, and the conversions between spaces.
//
// The module keys an 8-bit layer in a display-referred space, the key space (sRGB unless a run
// names another): every layer is made by one conversion of the input's colour from its own
// space into it, before the narrowing to 8 bits, so that picks, a key colour, drags, the
// panel's preview and a settings file's ranges are the same numbers for the same picture
// however its file codes it. Outputs keep the input's own values in the input's space, and
// every output says which space it holds.
//
// Names equal but for case are one space without asking the configuration, so a run whose
// spaces are all one name (an sRGB PNG keyed in sRGB) neither converts nor loads it: what asks
// it is in the image library (colour_config.h), with OpenImageIO, loaded only then.
//
// Thread safety: every function may be called from any number of threads at once.
#pragma once

#include <string>
#include <vector>

#include "hostsim/image.h"
#include "media/picture.h"
#include "media/png_codec.h"
#include "media/video.h"

namespace huesift_app {

// The names the program itself uses, each one of OpenImageIO's built-in spaces, which it
// knows beside any configuration's.
constexpr const char* COLOUR_SRGB = "sRGB";
constexpr const char* COLOUR_LINEAR = "linear";
constexpr const char* COLOUR_REC709 = "Rec709";
constexpr const char* COLOUR_KEY_DEFAULT = COLOUR_SRGB;

constexpr const char* INPUT_SPACE_HELP =
    "The colour space INPUT holds (default: what its file says, else its format's convention: "
    "half and float linear, 8 and 16 bits sRGB, a video Rec709); --list-spaces names them";
constexpr const char* OUTPUT_SPACE_HELP =
    "Convert OUTPUT's colour into this colour space (default: none, the input's own values, "
    "untouched)";
constexpr const char* KEY_SPACE_HELP =
    "The colour space the layer is keyed in, its picks, ranges and settings with it (default "
    "sRGB)";

// The spaces a run asks for, as given.
struct ColourChoice {
    std::string input;                     // --input-space: "" what each file says
    std::string key = COLOUR_KEY_DEFAULT;  // --key-space; "" the input's own, no conversion
    bool key_named = false;                // --key-space was given: a settings file's yields
    std::string output;                    // --output-space: "" the input's own values
};

// The space OUTPUT holds: --output-space, else the input's own.
inline const std::string& output_space(const ColourChoice& choice, const std::string& input) {
    return choice.output.empty() ? input : choice.output;
}

// Throws a bad-argument AppError of one line, naming `option`, `name` and the choices, unless
// the configuration has the space; or naming $OCIO and what is wrong with its file. The
// program's own three names and "" pass without loading it; check_colour_choice loads a
// configuration $OCIO names whatever the names, so that a run refuses a broken one at once.
void check_space_name(const std::string& option, const std::string& name);
void check_colour_choice(const ColourChoice& choice);

// The configuration as a line names it: "OpenColorIO configuration 'FILE' ($OCIO)" or
// "OpenImageIO's built-in colour configuration". Loads it; throws as check_space_name.
std::string colour_config_name();
// The spaces it offers, in its order, then the program's own three where it has none of that
// name. Loads it.
std::vector<std::string> colour_space_names();

// What --list-spaces prints: the configuration's name, then its spaces one a line.
std::string list_spaces_text();

// Whether two names are one space: equal but for case.
bool same_space(const std::string& a, const std::string& b);
// The space of a file whose samples are of `type` when it says nothing: scene-linear for half
// and float (OpenEXR's convention), sRGB for 8- and 16-bit ones (PNG's, TIFF's, JPEG's).
const char* conventional_space(media::SampleType type);

// The space an input holds: `chosen` (--input-space) when given, else what its file states
// (`stated`, as the file's reader names it: "sRGB", "Linear", "Gamma2.2", a configuration's
// name), else the convention for its samples. `guess`, when given, is set to the one line
// that says why when the space is taken rather than stated (a file that says nothing, only its
// gamma, or a name the configuration does not have), else cleared.
std::string input_space(const std::string& stated, media::SampleType type,
                        const std::string& chosen, std::string* guess = nullptr);
// The space an OpenEXR file's chromaticities (red, green, blue and white x, y) name, its values
// being linear light: the program's linear for Rec.709's primaries, "ACEScg" for ACES's AP1 and
// "ACES2065-1" for AP0 (which a configuration of ACES has; else the run takes the convention,
// saying so); "" for others.
std::string space_of_chromaticities(const float (&xy)[8]);

// What a video stream's transfer tag names: sRGB, linear or Rec709, and Rec709 for one no
// built-in space has.
std::string stated_video_space(const media::ColourTags& tags);
// The space a video holds: `chosen` when given, else what its transfer tag names, else Rec709
// (an untagged video is BT.709 by convention), with `guess` as input_space sets it.
std::string video_input_space(const media::ColourTags& tags, const std::string& chosen,
                              std::string* guess = nullptr);

// The picture with its colour converted into `space` at full precision: straight float samples
// (premultiplied colour divided by its alpha first, by media::with_alpha's step 1), alpha as it
// was, NaN colour as 0. The picture itself when it holds that space already. Throws as key_layer.
media::Picture converted_picture(const media::Picture& picture, const std::string& space,
                                 const std::string& what = "OUTPUT");

// The transfer tag (FFmpeg's numbering, as media::ColourTags holds it) of a video whose colour
// holds `space`: sRGB's, linear's or BT.709's; 2 (unspecified) for another.
int video_transfer(const std::string& space);

// The host's 8-bit straight layer of `picture` (whose colour_space names its space) in
// `key_space`: its colour made straight as media::to_host_layer makes it, converted by the
// configuration's processor, then narrowed as to_host_layer narrows a float; alpha as
// to_host_layer gives it. Exactly to_host_layer when the two are one space. Throws a
// bad-argument AppError naming `what` (e.g. "INPUT") when the configuration cannot convert.
media::HostLayer key_layer(const media::Picture& picture, const std::string& key_space,
                           const std::string& what = "INPUT");
// The same for a decoded video frame in `input_space`: media::to_host_layer(frame) when no
// conversion is needed, else the layer of its picture.
media::HostLayer key_layer(const media::VideoFrame& frame, const std::string& input_space,
                           const std::string& key_space, const std::string& what = "INPUT");

// How an output of `format` (OpenImageIO's name) whose colour holds `space` in samples of `type`
// says so. OpenEXR names it in a header attribute (EXR_COLOUR_ATTRIBUTE; OpenImageIO keeps no
// name of its own there); PNG by its chunks: sRGB's for sRGB (written only where it is not
// the convention's silence: an untagged PNG is sRGB), a gAMA of 1 for linear; another format,
// and another space in PNG, only by the convention for its samples (sRGB for 8 and 16 bits,
// linear for half and float): `note` is then the one line that says what the file holds but
// cannot name, "" when the convention is the truth.
constexpr const char* EXR_COLOUR_ATTRIBUTE = "colorSpace";
struct OutputColour {
    bool exr = false;  // the name goes in EXR_COLOUR_ATTRIBUTE
    media::PngColour png;
    bool png_tagged = false;
    std::string note;
};
OutputColour output_colour(const std::string& format, const std::string& space,
                           media::SampleType type);

}  // namespace huesift_app
