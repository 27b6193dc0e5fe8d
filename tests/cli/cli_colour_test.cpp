// Colour-managed keying through the program: one plate rendered in linear light and written as
// a linear EXR, an sRGB PNG, a 16-bit TIFF and videos tagged and untagged keys alike with one
// settings file; every output says what it holds; $OCIO is honoured, and a space no
// configuration has is refused with the choices.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/case_names.h"

// Its own namespace: the program's tests are compiled together in batches (UNITY=ON).
namespace cli_colour_test {
namespace {

using namespace cli_test;
using test_support::operator<<;

constexpr int W = 96, H = 64;

// The plate in linear light: a screen lit unevenly, a subject whose edge is soft over a dozen
// pixels (so that most of the key's work is in its partly covered pixels), and grain.
std::vector<float> linear_plate() {
    std::vector<float> rgb(size_t(W) * H * 3);
    uint32_t seed = 7;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const float grain = float(seed >> 24) / 255.0f * 0.02f - 0.01f;
            const float light = 0.7f + 0.3f * float(x) / W;
            const float screen[3] = {0.04f * light, 0.42f * light, 0.05f * light};
            const float subject[3] = {0.55f, 0.32f, 0.21f};
            const float cover = std::clamp((float(x) - 40.0f) / 12.0f, 0.0f, 1.0f);
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(y) * W + x) * 3 + k] =
                    std::max(0.0f, screen[k] * (1 - cover) + subject[k] * cover + grain * light);
        }
    return rgb;
}

// The plate written in `type`, converted from linear into `space` first unless it is linear,
// with `space_tag` as its oiio:ColorSpace ("" none) and, when given, an OpenEXR's primaries.
void write_plate(const std::string& path, OIIO::TypeDesc type, const std::string& space,
                 const std::string& space_tag, const float* chromaticities = nullptr) {
    std::vector<float> rgb = linear_plate();
    OIIO::ImageBuf buf(OIIO::ImageSpec(W, H, 3, OIIO::TypeDesc::FLOAT), rgb.data());
    if (space != "linear") buf = OIIO::ImageBufAlgo::colorconvert(buf, "linear", space);
    ASSERT_FALSE(buf.has_error()) << buf.geterror();
    OIIO::ImageSpec layout(W, H, 3, type);
    if (!space_tag.empty()) layout.attribute("oiio:ColorSpace", space_tag);
    if (chromaticities)
        layout.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8),
                         chromaticities);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, layout)) << OIIO::geterror();
    std::vector<float> pixels(rgb.size());
    buf.get_pixels(buf.roi(), OIIO::TypeDesc::FLOAT, pixels.data());
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

std::string metadata(const std::string& path, const std::string& name) {
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path;
    return in ? in->spec().get_string_attribute(name) : "";
}

// Two keys of one plate from two files of it: the same alpha in at least 99% of the pixels, the
// others in the soft edge, where a colour rounded to the other side of a byte moves the alpha by
// the ranges' slope; a pixel opaque in one is opaque in the other (no holes).
void expect_keyed_alike(const std::vector<int>& a, const std::vector<int>& b) {
    ASSERT_EQ(a.size(), b.size());
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        same += a[i] == b[i];
        ASSERT_EQ(a[i] == 255, b[i] == 255) << "pixel " << i << ": " << a[i] << " against " << b[i];
    }
    EXPECT_GE(same * 100, a.size() * 99);
}

// The tuned key: the screen picked on the sRGB PNG, the settings saved with their key space.
struct Tuned {
    TempDir dir;
    std::string png, settings;
    std::vector<int> alpha;
    Tuned() : png(dir.path("plate.png")), settings(dir.path("tuned.json")) {
        write_plate(png, OIIO::TypeDesc::UINT16, "sRGB", "");
        const RunResult r =
            run_huesift({"key", png, dir.path("keyed.png"), "--pick", "4,4", "--pick", "add@30,60",
                         "--fuzziness", "40", "--save-settings", settings, "--quiet"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        alpha = alpha_bytes(dir.path("keyed.png"));
    }
};

struct PlateCase {
    const char* name;
    std::string file;
    OIIO::TypeDesc type;
    std::string space;  // what the file's values are in
    std::string tag;    // what it says, "" nothing
    std::vector<std::string> options;
    std::string output;  // and what the output's metadata says of its space, as read back
    std::string output_tag;
    std::string note;  // what the run says it cannot tag, "" nothing
};

// OpenEXR's name of a space, PNG's gAMA as OpenImageIO reads it, and TIFF's convention.
const PlateCase PLATES[] = {
    {"linear_half_exr",
     "plate.exr",
     OIIO::TypeDesc::HALF,
     "linear",
     "",
     {},
     "out.exr",
     "linear",
     ""},
    {"linear_float_exr_tagged",
     "plate.exr",
     OIIO::TypeDesc::FLOAT,
     "linear",
     "linear",
     {},
     "out.exr",
     "linear",
     ""},
    {"srgb_16_bit_tiff",
     "plate.tif",
     OIIO::TypeDesc::UINT16,
     "sRGB",
     "",
     {},
     "out.exr",
     "sRGB",
     ""},
    {"linear_16_bit_tiff_named",
     "plate.tif",
     OIIO::TypeDesc::UINT16,
     "linear",
     "",
     {"--input-space", "linear"},
     "out.tif",
     "",
     "the tiff format has no tag for the colour space 'linear': OUTPUT holds its values "
     "untagged, which readers take for sRGB"},
    {"linear_exr_into_png",
     "plate.exr",
     OIIO::TypeDesc::HALF,
     "linear",
     "",
     {},
     "out.png",
     "linear",
     "the png format holds no half samples: OUTPUT is written as uint16 (choose another format "
     "to keep them)"},
    {"rec709_tiff_named",
     "plate.tif",
     OIIO::TypeDesc::UINT16,
     "Rec709",
     "",
     {"--input-space", "Rec709"},
     "out.exr",
     "Rec709",
     ""},
    {"linear_exr_converted_to_srgb_png",
     "plate.exr",
     OIIO::TypeDesc::HALF,
     "linear",
     "",
     {"--output-space", "sRGB"},
     "out.png",
     "sRGB",
     "the png format holds no half samples: OUTPUT is written as uint16 (choose another format "
     "to keep them)"},
    {"srgb_tiff_converted_to_linear_exr",
     "plate.tif",
     OIIO::TypeDesc::UINT16,
     "sRGB",
     "",
     {"--output-space", "linear"},
     "out.exr",
     "linear",
     ""},
};

// The plate's colour in `space`, as floats.
std::vector<float> plate_in(const std::string& space) {
    std::vector<float> rgb = linear_plate();
    if (space == "linear") return rgb;
    OIIO::ImageBuf buf(OIIO::ImageSpec(W, H, 3, OIIO::TypeDesc::FLOAT), rgb.data());
    buf = OIIO::ImageBufAlgo::colorconvert(buf, "linear", space);
    buf.get_pixels(buf.roi(), OIIO::TypeDesc::FLOAT, rgb.data());
    return rgb;
}

// The output's colour, straight, against the plate in the space it holds: the input's values
// at the precision both files hold (half: 11 bits), or converted into --output-space.
void expect_colour_of(const std::string& path, const std::string& space) {
    const ReadImage image = read_image(path);
    const std::vector<float> want = plate_in(space);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float a = image.at(x, y, 3);
            if (a == 0 && !image.unassociated) continue;  // premultiplied: no colour left
            for (int k = 0; k < 3; ++k) {
                const float v = image.unassociated ? image.at(x, y, k) : image.at(x, y, k) / a;
                const float w = want[(size_t(y) * W + x) * 3 + k];
                ASSERT_NEAR(v, w, 2e-3f * std::max(1.0f, w) + 1.0f / 65535 / std::max(a, 0.01f))
                    << x << "," << y << " channel " << k;
            }
        }
}

class PlateSpaces : public ::testing::TestWithParam<PlateCase> {};

// Keyed with the settings tuned on the sRGB PNG, each file of the same plate keys alike, and its
// output holds its own values and says which space they are in.
TEST_P(PlateSpaces, KeyAsTheSrgbPngWithItsSettings) {
    static Tuned tuned;
    ASSERT_FALSE(tuned.alpha.empty());
    const PlateCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.path(c.file), out = dir.path(c.output);
    write_plate(in, c.type, c.space, c.tag);
    std::vector<std::string> args = {"key", in, out, "--settings", tuned.settings, "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = run_huesift(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<int> alpha = alpha_bytes(out);
    expect_keyed_alike(alpha, tuned.alpha);
    const auto keyed = std::count_if(alpha.begin(), alpha.end(), [](int a) { return a < 255; });
    EXPECT_GT(keyed, W * H / 3);  // the screen is keyed
    EXPECT_EQ(metadata(out, c.output == "out.exr" ? "colorSpace" : "oiio:ColorSpace"),
              c.output_tag);
    EXPECT_EQ(r.err, c.note.empty() ? "" : "huesift: note: " + c.note + "\n");
    const auto named = std::find(c.options.begin(), c.options.end(), "--output-space");
    expect_colour_of(out, named == c.options.end() ? c.space : *(named + 1));
}

INSTANTIATE_TEST_SUITE_P(Files, PlateSpaces, ::testing::ValuesIn(PLATES), test_support::CaseName());

// A still's every output names the space its colour holds: the keyed image the input's, the
// composite the key space's; the matte is alpha and names none.
TEST(ColourStills, EveryOutputNamesWhatItHolds) {
    TempDir dir;
    const std::string png = dir.path("plate.png");
    write_plate(png, OIIO::TypeDesc::UINT8, "sRGB", "");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string keyed, composite;  // as read back: an EXR's colorSpace, a PNG's space
    } cases[] = {
        {"default", {}, "sRGB", "sRGB"},
        {"keyed_in_linear", {"--key-space", "linear"}, "sRGB", "linear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"key",
                                         png,
                                         dir.path("keyed.exr"),
                                         "--pick",
                                         "4,4",
                                         "--composite",
                                         dir.path("comp.png"),
                                         "--matte",
                                         dir.path("matte.exr")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_huesift(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(metadata(dir.path("keyed.exr"), "colorSpace"), c.keyed);
        EXPECT_EQ(metadata(dir.path("comp.png"), "oiio:ColorSpace"), c.composite);
        EXPECT_EQ(metadata(dir.path("matte.exr"), "colorSpace"), "");
    }
}

// The settings file says the space its ranges are in; read back, a file of version 1 (which
// has none) keys in the input's own space, as it did: a linear EXR's raw values.
TEST(ColourSettings, RecordTheKeySpaceAndOldFilesKeepTheirMeaning) {
    TempDir dir;
    const std::string exr = dir.path("plate.exr");
    write_plate(exr, OIIO::TypeDesc::HALF, "linear", "");
    const RunResult saved = run_huesift({"key", exr, dir.path("a.exr"), "--pick", "4,4",
                                         "--save-settings", dir.path("s.json"), "--quiet"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    Json settings;
    ASSERT_TRUE(parse_json(read_file(dir.path("s.json")), settings));
    EXPECT_EQ(settings["version"].integer(), 2);
    EXPECT_EQ(settings["key_space"].text, "sRGB");

    const std::string v1 = dir.path("v1.json");
    write_file(v1, R"({"format": "huesift-settings", "version": 1,
        "module": {"name": "Huesift", "version": "1.0"},
        "parameters": {"color_space": {"value": "rgb"}, "fuzziness": {"value": 0},
                       "min1": {"value": 0}, "max1": {"value": 30}, "min2": {"value": 60},
                       "max2": {"value": 140}, "min3": {"value": 0}, "max3": {"value": 30}}})");
    ASSERT_EQ(run_huesift({"key", exr, dir.path("v1.exr"), "--settings", v1, "--quiet"}).exit_code,
              0);
    ASSERT_EQ(run_huesift({"key", exr, dir.path("own.exr"), "--settings", v1, "--key-space",
                           "linear", "--quiet"})
                  .exit_code,
              0);
    ASSERT_EQ(run_huesift({"key", exr, dir.path("srgb.exr"), "--settings", v1, "--key-space",
                           "sRGB", "--quiet"})
                  .exit_code,
              0);
    const std::vector<int> old = alpha_bytes(dir.path("v1.exr"));
    EXPECT_EQ(old, alpha_bytes(dir.path("own.exr")));
    EXPECT_NE(old, alpha_bytes(dir.path("srgb.exr")));
    EXPECT_LT(*std::min_element(old.begin(), old.end()), 255);  // the raw ranges key the screen
}

// A video is BT.709 unless its transfer tag says otherwise: one tagged sRGB keys as the PNG of
// its frame does, an untagged one as that frame converted from Rec709, unless --input-space
// names its space. A video into a video keeps its tags.
TEST(ColourVideos, TaggedAndUntaggedTakeTheirSpaces) {
    static Tuned tuned;
    TempDir dir;
    const std::string png8 = dir.path("frame.png");
    // The frame as 8-bit RGB, which the videos hold losslessly.
    ASSERT_TRUE(ffmpeg({"-i", tuned.png, "-pix_fmt", "rgb24", png8}));
    ASSERT_TRUE(ffmpeg({"-i", png8, "-c:v", "png", "-color_trc", "iec61966-2-1", "-colorspace",
                        "rgb", "-color_primaries", "bt709", dir.path("tagged.mov")}));
    ASSERT_TRUE(ffmpeg({"-i", png8, "-c:v", "png", dir.path("untagged.mov")}));
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        bool as_png;
    } cases[] = {
        {"tagged", "tagged.mov", {}, true},
        {"untagged", "untagged.mov", {}, false},
        {"untagged_named", "untagged.mov", {"--input-space", "sRGB"}, true},
    };
    ASSERT_EQ(
        run_huesift({"key", png8, dir.path("png.exr"), "--settings", tuned.settings, "--quiet"})
            .exit_code,
        0);
    const std::vector<int> want = alpha_bytes(dir.path("png.exr"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.path(std::string(c.name) + ".%d.exr");
        std::vector<std::string> args = {
            "key", dir.path(c.input), out, "--settings", tuned.settings, "--quiet", "--verbose"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_huesift(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(contains(r.err, "taken as Rec709"),
                  c.input == "untagged.mov" && c.as_png == false)
            << r.err;
        const std::string frame = dir.path(std::string(c.name) + ".0.exr");
        EXPECT_EQ(alpha_bytes(frame) == want, c.as_png);
    }
    const std::string mov = dir.path("keyed.mov");
    ASSERT_EQ(
        run_huesift({"key", dir.path("tagged.mov"), mov, "--settings", tuned.settings, "--quiet"})
            .exit_code,
        0);
    const RunResult probe = run_program(
        "/usr/bin/ffprobe",
        {"-v", "error", "-show_entries", "stream=color_transfer", "-of", "csv=p=0", mov});
    EXPECT_EQ(probe.out, "iec61966-2-1\n");
    // Converted, the colour is coded afresh (not kept as coded, as a ProRes input's would be)
    // and tagged with what it now holds.
    const std::string converted = dir.path("linear.mov");
    ASSERT_EQ(run_huesift({"key", mov, converted, "--settings", tuned.settings, "--output-space",
                           "linear", "--quiet"})
                  .exit_code,
              0);
    EXPECT_EQ(
        run_program("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=color_transfer",
                                         "-of", "csv=p=0", converted})
            .out,
        "linear\n");
    ASSERT_TRUE(ffmpeg({"-i", mov, "-frames:v", "1", "-pix_fmt", "rgb48le", dir.path("kept.png")}));
    ASSERT_TRUE(
        ffmpeg({"-i", converted, "-frames:v", "1", "-pix_fmt", "rgb48le", dir.path("lin.png")}));
    const ReadImage kept = read_image(dir.path("kept.png")), lin = read_image(dir.path("lin.png"));
    ASSERT_EQ(kept.data.size(), lin.data.size());
    EXPECT_LT(lin.at(4, 4, 1), kept.at(4, 4, 1) * 0.7f);  // the screen's green, darker in linear
}

// A configuration of the test's own through $OCIO: its spaces are listed and taken, and the
// names it lacks are refused with its choices; a file it cannot load is named.
TEST(ColourConfigurations, OcioIsHonoured) {
    TempDir dir;
    const std::string config = dir.path("config.ocio");
    write_file(config, R"(ocio_profile_version: 2
roles:
  default: plate_linear
  scene_linear: plate_linear
displays:
  screen:
    - !<View> {name: standard, colorspace: screen_srgb}
colorspaces:
  - !<ColorSpace>
    name: plate_linear
    encoding: scene-linear
  - !<ColorSpace>
    name: screen_srgb
    encoding: sdr-video
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}
  - !<ColorSpace>
    name: ACES2065-1
    encoding: scene-linear
    from_scene_reference: !<MatrixTransform> {matrix: [0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1]}
)");
    RunOptions with_config;
    with_config.environment = {"OCIO=" + config};
    const RunResult list = run_huesift({"key", "--list-spaces"}, with_config);
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out,
              "Colour spaces of the OpenColorIO configuration '" + config +
                  "' ($OCIO):\n  plate_linear\n  screen_srgb\n  ACES2065-1\n  linear\n  sRGB\n  "
                  "Rec709\n");
    const RunResult builtin = run_huesift({"key", "--list-spaces"});
    EXPECT_EQ(builtin.out,
              "Colour spaces of OpenImageIO's built-in colour configuration:\n  linear\n  sRGB\n"
              "  Rec709\n");

    // The configuration's own names key the linear plate as the built-in ones do.
    const std::string exr = dir.path("plate.exr");
    write_plate(exr, OIIO::TypeDesc::HALF, "linear", "");
    ASSERT_EQ(
        run_huesift({"key", exr, dir.path("builtin.exr"), "--pick", "4,4", "--quiet"}).exit_code,
        0);
    const RunResult own =
        run_huesift({"key", exr, dir.path("own.exr"), "--pick", "4,4", "--input-space",
                     "plate_linear", "--key-space", "screen_srgb", "--quiet"},
                    with_config);
    ASSERT_EQ(own.exit_code, 0) << own.err;
    expect_keyed_alike(alpha_bytes(dir.path("own.exr")), alpha_bytes(dir.path("builtin.exr")));
    EXPECT_EQ(metadata(dir.path("own.exr"), "colorSpace"), "plate_linear");

    // An OpenEXR file's primaries name its space: ACES's AP0 is the configuration's ACES2065-1,
    // which the output keeps and names.
    const float ap0[8] = {0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f};
    write_plate(dir.path("aces.exr"), OIIO::TypeDesc::HALF, "linear", "", ap0);
    const RunResult aces = run_huesift(
        {"key", dir.path("aces.exr"), dir.path("aces_out.exr"), "--pick", "4,4", "--quiet"},
        with_config);
    ASSERT_EQ(aces.exit_code, 0) << aces.err;
    EXPECT_EQ(metadata(dir.path("aces_out.exr"), "colorSpace"), "ACES2065-1");

    struct Refused {
        std::vector<std::string> args;
        bool ocio;
        std::string line;
    } refused[] = {
        {{"key", exr, dir.path("x.exr"), "--key-space", "screen_srgb"},
         false,
         "huesift: --key-space: 'screen_srgb' is not a colour space of OpenImageIO's built-in "
         "colour configuration (linear, sRGB, Rec709)\n"},
        {{"key", exr, dir.path("x.exr"), "--input-space", "ACEScg"},
         true,
         "huesift: --input-space: 'ACEScg' is not a colour space of the OpenColorIO "
         "configuration '" +
             config + "' ($OCIO) (plate_linear, screen_srgb, ACES2065-1, linear, sRGB, Rec709)\n"},
        {{"serve", exr, "--key-space", "sRGB 2"},
         false,
         "huesift: --key-space: 'sRGB 2' is not a colour space of OpenImageIO's built-in colour "
         "configuration (linear, sRGB, Rec709)\n"},
    };
    for (const Refused& c : refused) {
        const RunResult r = run_huesift(c.args, c.ocio ? with_config : RunOptions{});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.line);
        EXPECT_FALSE(file_exists(dir.path("x.exr")));
    }
    RunOptions broken;
    broken.environment = {"OCIO=" + dir.path("missing.ocio")};
    const RunResult r =
        run_huesift({"key", exr, dir.path("x.exr"), "--key-space", "screen"}, broken);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "$OCIO '" + dir.path("missing.ocio") + "'")) << r.err;
}

}  // namespace
}  // namespace cli_colour_test
