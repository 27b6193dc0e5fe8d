// Colour spaces with OpenImageIO's built-in configuration (the tests run without $OCIO; the
// program's tests run it with a configuration of their own): the layer made in the key space,
// its tables proven against converting every pixel, what each input is taken to hold, and the
// names refused.
#include "app/colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "media/picture.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace {

using namespace huesift_app;
using shots_test::refusal;
using test_support::operator<<;

// A picture holding every value of its type once in each colour channel (uint8: 256 values,
// the others 65536, half as bit patterns, NaN and infinities included), the channels shifted
// against each other, and alpha from `alpha` of the pixel's index.
template <typename Alpha>
media::Picture every_value(media::SampleType type, bool premultiplied, Alpha alpha) {
    const int32_t count = type == media::SampleType::UINT8 ? 256 : 65536;
    const int32_t width = 256;
    media::Picture p = media::make_picture(width, count / width, type);
    p.has_alpha = true;
    p.premultiplied = premultiplied;
    p.colour_space = COLOUR_LINEAR;
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = k == 3 ? alpha(i) : uint32_t(i + k * 97) % uint32_t(count);
            if (type == media::SampleType::UINT8)
                p.samples8[size_t(i) * 4 + k] = uint8_t(v);
            else
                p.samples16[size_t(i) * 4 + k] = uint16_t(v);
        }
    return p;
}

// The straightforward form of the same layer: the picture's straight colour as float values
// (integers unpremultiplied in their own type first, as to_host_layer does; half divided in
// float), every pixel converted on its own, with no table.
media::Picture as_float_picture(const media::Picture& p) {
    const bool integer = p.type != media::SampleType::HALF;
    const media::Picture straight = integer ? media::straight_integer(p) : p;
    media::Picture f = media::make_picture(p.width, p.height, media::SampleType::FLOAT);
    f.has_alpha = p.has_alpha;
    f.premultiplied = integer ? false : p.premultiplied;
    f.colour_space = p.colour_space;
    for (size_t i = 0; i < f.samples32.size(); ++i) {
        if (straight.type == media::SampleType::UINT8)
            f.samples32[i] = float(straight.samples8[i]) / 255.0f;
        else if (straight.type == media::SampleType::UINT16)
            f.samples32[i] = float(straight.samples16[i]) / 65535.0f;
        else
            f.samples32[i] = media::half_to_float(straight.samples16[i]);
    }
    return f;
}

struct TableCase {
    const char* name;
    media::SampleType type;
    bool premultiplied;
    uint32_t (*alpha)(int32_t index);
};

const TableCase TABLE_CASES[] = {
    {"uint8_straight", media::SampleType::UINT8, false, [](int32_t) { return 255u; }},
    {"uint8_premultiplied", media::SampleType::UINT8, true,
     [](int32_t i) { return uint32_t(i * 7 + 3) % 256; }},
    {"uint16_straight", media::SampleType::UINT16, false, [](int32_t) { return 65535u; }},
    {"uint16_premultiplied", media::SampleType::UINT16, true,
     [](int32_t i) { return uint32_t(i * 7919 + 11) % 65536; }},
    {"half_straight", media::SampleType::HALF, false, [](int32_t) { return 0x3c00u; }},
    // Alphas of 0, between 0 and 1 (colour no half holds once divided), 1 and above.
    {"half_premultiplied", media::SampleType::HALF, true,
     [](int32_t i) {
         constexpr uint32_t alphas[] = {0x0000, 0x3800, 0x2e66, 0x3bff, 0x3c00, 0x4000};
         return alphas[uint32_t(i) % 6];
     }},
};

class KeyLayerTables : public ::testing::TestWithParam<TableCase> {};

// The tables (one entry a value of the type) give every byte that converting each pixel's
// straight float colour gives, for every value, and alpha is to_host_layer's.
TEST_P(KeyLayerTables, GiveWhatConvertingEveryPixelGives) {
    const TableCase& c = GetParam();
    const media::Picture p = every_value(c.type, c.premultiplied, c.alpha);
    const media::HostLayer tabled = key_layer(p, COLOUR_SRGB);
    const media::HostLayer direct = key_layer(as_float_picture(p), COLOUR_SRGB);
    const media::HostLayer raw = media::to_host_layer(p);
    ASSERT_EQ(tabled.pixels.size(), direct.pixels.size());
    int64_t differs = 0, converted = 0;
    for (size_t i = 0; i < tabled.pixels.size(); ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(tabled.pixels[i], raw.pixels[i]) << "alpha of pixel " << i / 4;
            continue;
        }
        ASSERT_EQ(tabled.pixels[i], direct.pixels[i]) << "sample " << i;
        differs += tabled.pixels[i] != raw.pixels[i];
        ++converted;
    }
    // The conversion did something: linear to sRGB lifts every value between 0 and 1.
    EXPECT_GT(differs, converted / 10);
}

INSTANTIATE_TEST_SUITE_P(Types, KeyLayerTables, ::testing::ValuesIn(TABLE_CASES),
                         test_support::CaseName());

// A layer in its own space is to_host_layer's, byte for byte, whatever the case of its name.
TEST(KeyLayer, InItsOwnSpaceIsTheLayerAsNarrowed) {
    for (const char* key : {"linear", "Linear", "LINEAR", ""}) {
        media::Picture p = every_value(media::SampleType::HALF, true, [](int32_t i) {
            return uint32_t(i % 3 == 0 ? 0x3800 : 0x3c00);
        });
        EXPECT_EQ(key_layer(p, key).pixels, media::to_host_layer(p).pixels) << key;
    }
}

// Known values through the built-in transforms; out-of-range and non-finite values narrowed as
// to_host_layer narrows them.
TEST(KeyLayer, ConvertsLinearLightIntoTheDisplaySpace) {
    struct Sample {
        float linear;
        uint8_t srgb;
    };
    const Sample samples[] = {{0.0f, 0},
                              {0.18f, 118},  // middle grey: 0.4614 of white
                              {0.5f, 188},
                              {1.0f, 255},
                              {4.0f, 255},
                              {-0.25f, 0},
                              {std::numeric_limits<float>::quiet_NaN(), 0}};
    media::Picture p =
        media::make_picture(int32_t(std::size(samples)), 1, media::SampleType::FLOAT);
    p.colour_space = COLOUR_LINEAR;
    for (size_t i = 0; i < std::size(samples); ++i)
        for (int k = 0; k < 4; ++k) p.samples32[i * 4 + k] = k == 3 ? 1.0f : samples[i].linear;
    const media::HostLayer layer = key_layer(p, COLOUR_SRGB);
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(samples[i].linear);
        EXPECT_EQ(layer.pixels[i * 4], 255);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(layer.pixels[i * 4 + k], samples[i].srgb);
    }
    // And back: the sRGB layer of an sRGB picture keyed in linear is darker.
    media::Picture s = media::make_picture(1, 1, media::SampleType::UINT8);
    s.colour_space = COLOUR_SRGB;
    s.samples8 = {118, 118, 118, 255};
    EXPECT_EQ(key_layer(s, COLOUR_LINEAR).pixels, (std::vector<uint8_t>{255, 46, 46, 46}));
    // Rec709 has no direct processor in the built-ins: it goes through linear.
    s.colour_space = COLOUR_REC709;
    EXPECT_GT(key_layer(s, COLOUR_SRGB).pixels[1], 118);
}

struct InputCase {
    const char* name;
    std::string stated;
    media::SampleType type;
    std::string chosen;
    std::string space;
    std::string guess;  // what the line of a guess names; "" none
};

const InputCase INPUT_CASES[] = {
    {"exr_untagged", "", media::SampleType::HALF, "", "linear", "half samples are linear"},
    {"float_untagged", "", media::SampleType::FLOAT, "", "linear", "float samples are linear"},
    {"png_untagged", "", media::SampleType::UINT8, "", "sRGB", "uint8 samples are sRGB"},
    {"tiff16_untagged", "", media::SampleType::UINT16, "", "sRGB", "uint16 samples are sRGB"},
    {"stated_srgb", "sRGB", media::SampleType::UINT8, "", "sRGB", ""},
    {"stated_linear_any_case", "Linear", media::SampleType::HALF, "", "linear", ""},
    {"stated_linear_in_16_bits", "linear", media::SampleType::UINT16, "", "linear", ""},
    {"only_a_display_gamma", "Gamma2.2", media::SampleType::UINT8, "", "sRGB", "only its gamma"},
    {"only_gamma_one", "Gamma1.0", media::SampleType::UINT16, "", "linear", "only its gamma"},
    {"unknown_name", "ACES - ACEScg", media::SampleType::HALF, "", "linear",
     "states the colour space 'ACES - ACEScg', which OpenImageIO's built-in colour "
     "configuration does not have"},
    {"chosen_over_stated", "sRGB", media::SampleType::UINT8, "Rec709", "Rec709", ""},
    {"chosen_over_convention", "", media::SampleType::HALF, "sRGB", "sRGB", ""},
};

class InputSpaces : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputSpaces, ComeFromTheChoiceTheFileOrTheConvention) {
    const InputCase& c = GetParam();
    std::string guess = "left over";
    EXPECT_EQ(input_space(c.stated, c.type, c.chosen, &guess), c.space);
    if (c.guess.empty())
        EXPECT_EQ(guess, "");
    else
        EXPECT_NE(guess.find(c.guess), std::string::npos) << guess;
}

INSTANTIATE_TEST_SUITE_P(Files, InputSpaces, ::testing::ValuesIn(INPUT_CASES),
                         test_support::CaseName());

TEST(ExrChromaticities, NameTheLinearSpaceOfTheirPrimaries) {
    struct Case {
        const char* what;
        float xy[8];
        std::string space;
    } cases[] = {
        {"rec709", {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f}, "linear"},
        {"ap1", {0.713f, 0.293f, 0.165f, 0.83f, 0.128f, 0.044f, 0.32168f, 0.33767f}, "ACEScg"},
        {"ap0", {0.7347f, 0.2653f, 0.0f, 1.0f, 0.0001f, -0.077f, 0.32168f, 0.33767f}, "ACES2065-1"},
        {"rec2020", {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f}, ""},
        {"rec709_white_d60", {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.32168f, 0.33767f}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(space_of_chromaticities(c.xy), c.space) << c.what;
}

TEST(VideoSpaces, ComeFromTheTransferTagElseBt709) {
    struct Case {
        int transfer;
        std::string chosen, space;
        bool guessed;
    } cases[] = {
        {13, "", "sRGB", false},        {8, "", "linear", false}, {1, "", "Rec709", false},
        {16, "", "Rec709", false},  // PQ: no built-in space; taken as video
        {2, "", "Rec709", true},    // untagged
        {2, "linear", "linear", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transfer);
        media::ColourTags tags;
        tags.transfer = c.transfer;
        std::string guess;
        EXPECT_EQ(video_input_space(tags, c.chosen, &guess), c.space);
        EXPECT_EQ(!guess.empty(), c.guessed) << guess;
    }
}

TEST(SpaceNames, UnknownOnesAreRefusedNamingTheChoices) {
    for (const char* known : {"sRGB", "srgb", "linear", "Rec709", ""})
        EXPECT_NO_THROW(check_space_name("--key-space", known)) << known;
    refusal([] { check_space_name("--key-space", "sRGB2"); }, EXIT_BAD_ARGUMENTS,
            "--key-space: 'sRGB2' is not a colour space of OpenImageIO's built-in colour "
            "configuration (linear, sRGB, Rec709)");
    refusal([] { check_colour_choice({.input = "", .key = "", .output = ""}); }, EXIT_BAD_ARGUMENTS,
            "--key-space: a colour space is needed (linear, sRGB, Rec709)");
    refusal([] { check_colour_choice({.input = "rec.709", .key = "sRGB", .output = ""}); },
            EXIT_BAD_ARGUMENTS, "--input-space: 'rec.709'");
}

// What an output says of its colour: OpenEXR names any space, PNG has a chunk for linear and
// sRGB is its convention; what a format can neither name nor leave to its convention is said.
TEST(OutputColours, AreNamedChunkedOrSaid) {
    using media::SampleType;
    struct Case {
        const char* format;
        const char* space;
        SampleType type;
        bool exr, png_gamma_one;
        std::string note;  // part of it; "" none
    } cases[] = {
        {"openexr", "sRGB", SampleType::HALF, true, false, ""},
        {"openexr", "linear", SampleType::FLOAT, true, false, ""},
        {"png", "sRGB", SampleType::UINT8, false, false, ""},
        {"png", "linear", SampleType::UINT16, false, true, ""},
        {"png", "Rec709", SampleType::UINT8, false, false, "no tag for the colour space 'Rec709'"},
        {"tiff", "sRGB", SampleType::UINT16, false, false, ""},
        {"tiff", "linear", SampleType::FLOAT, false, false, ""},
        {"tiff", "linear", SampleType::UINT16, false, false, "which readers take for sRGB"},
        {"tiff", "", SampleType::UINT16, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.space);
        const OutputColour out = output_colour(c.format, c.space, c.type);
        EXPECT_EQ(out.exr, c.exr);
        EXPECT_EQ(out.png_tagged, c.png_gamma_one);
        EXPECT_EQ(out.png.gamma, c.png_gamma_one ? 100000u : 0u);
        EXPECT_FALSE(out.png.srgb);
        if (c.note.empty())
            EXPECT_EQ(out.note, "");
        else
            EXPECT_NE(out.note.find(c.note), std::string::npos) << out.note;
    }
}

}  // namespace
