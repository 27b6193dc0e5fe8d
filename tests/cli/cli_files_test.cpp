// Image files through `huesift key`: formats and depths in and out, the keying rule checked
// independently, and bad input or output paths that must leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <set>

#include "cli_support.h"
#include "support/case_names.h"
#include "support/key_rules.h"

namespace cli_test {
namespace {

using cli_test::operator<<;

// A pixel of a fixture: colour and straight alpha, 8 bits each.
struct Px {
    // Values must lie in 0 to 255: they are ints for easy arithmetic, but the fixture writer and
    // the oracle cast them to uint8_t, where anything larger would wrap.
    int r, g, b, a;
};

// Hard-edged ranges (fuzziness 0) in RGB, with pixels on both sides of every bound.
const int HARD_RANGES[6] = {10, 200, 0, 100, 50, 255};  // min1 max1 min2 max2 min3 max3
// Eight pixels, stored as 4 x 2. Pixels 0 and 1 lie inside all three ranges. Pixels 2, 3, 4 and 6
// miss exactly one bound, three of them by a single level: green 101 over Max 100, blue 49 under
// Min 50, red 201 over Max 200. Pixels 5 and 7 sit exactly on bounds, so an exclusive comparison
// would show. Each alpha is different except for two of 255, so a mixed-up pixel is noticed.
const std::vector<Px> HARD_PIXELS = {
    {100, 50, 100, 255}, {100, 50, 100, 128}, {5, 50, 100, 255},  {100, 101, 100, 77},
    {100, 50, 49, 200},  {200, 100, 50, 1},   {201, 0, 255, 254}, {10, 0, 255, 0},
};

// Membership with fuzziness 0: 255 from the lower to the upper bound, 0 elsewhere.
int hard_membership(int v, int lo, int hi) {
    // Both bounds are inclusive: with the red range 10 to 200, the values 10 and 200 give 255,
    // while 5 and 201 give 0.
    return v >= lo && v <= hi ? 255 : 0;
}

// The keying rule, as the tests' oracle computes it.
int keyed_alpha(int m1, int m2, int m3, int a) {
    // The memberships and the alpha must already be in 0 to 255, as the casts would silently wrap
    // anything else.
    return rules::keyed_alpha(static_cast<uint8_t>(m1), static_cast<uint8_t>(m2),
                              static_cast<uint8_t>(m3), static_cast<uint8_t>(a));
}

// Takes the pixel as the program reads it, so a fixture that loses channels or alpha in its file
// must go through as_read first.
int expected_hard_alpha(const Px& p) {
    return keyed_alpha(hard_membership(p.r, HARD_RANGES[0], HARD_RANGES[1]),
                       hard_membership(p.g, HARD_RANGES[2], HARD_RANGES[3]),
                       hard_membership(p.b, HARD_RANGES[4], HARD_RANGES[5]), p.a);
}

// The ranges apply to the pixels' own colours because the space is RGB. Callers append further
// options to the returned list, so INPUT and OUTPUT stay in front.
std::vector<std::string> hard_args(const std::string& in, const std::string& out) {
    std::vector<std::string> args = {"key", in, out, "--space", "rgb", "--fuzziness", "0"};
    // The order must match HARD_RANGES, min before max for each channel, since the loop pairs the
    // two arrays by index.
    const char* names[6] = {"--min1", "--max1", "--min2", "--max2", "--min3", "--max3"};
    for (int i = 0; i < 6; ++i) {
        args.push_back(names[i]);
        args.push_back(std::to_string(HARD_RANGES[i]));
    }
    return args;
}

// How a fixture is stored.
enum class Layout { RGBA8, RGBA16, RGB8, GREY_ALPHA8, RGBA_FLOAT_PREMULTIPLIED };

// Writes the pixels row by row into an image two rows high, converting them to the sample type and
// channels of the layout. Readers find pixel i again at x = i % w, y = i / w.
void write_fixture(const std::string& path, const std::vector<Px>& pixels, Layout layout) {
    // The count must be even, or the division drops the last pixel. Eight pixels make 4 x 2, six
    // make 3 x 2.
    const int w = static_cast<int>(pixels.size()) / 2, h = 2;
    if (layout == Layout::RGBA8 || layout == Layout::RGB8 || layout == Layout::GREY_ALPHA8) {
        // Only these three layouts share 8-bit samples, so the channel count alone tells them
        // apart from here on.
        int ch = layout == Layout::RGBA8 ? 4 : layout == Layout::RGB8 ? 3 : 2;
        std::vector<uint8_t> data;
        for (const Px& p : pixels) {
            if (ch == 2) {
                // Only red is stored as the grey value. Green and blue are lost, which as_read
                // mirrors by repeating red.
                data.insert(data.end(), {uint8_t(p.r), uint8_t(p.a)});
                continue;
            }
            data.insert(data.end(), {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b)});
            if (ch == 4) data.push_back(uint8_t(p.a));
        }
        // The attribute declares the colour straight. Without it OpenImageIO takes colour as
        // already multiplied by alpha, and a writer for a straight format such as PNG would divide
        // it, changing the fixture's values.
        write_image(path, w, h, ch, OIIO::TypeDesc::UINT8, data.data(),
                    {{"oiio:UnassociatedAlpha", 1}});
    } else if (layout == Layout::RGBA16) {
        // Multiplying by 257 spreads 8 bits over 16 exactly: 0 stays 0, 128 becomes 32896 and 255
        // becomes 65535, so the values can be compared as bytes again afterwards.
        std::vector<uint16_t> data;
        for (const Px& p : pixels)
            for (int v : {p.r, p.g, p.b, p.a}) data.push_back(uint16_t(v * 257));
        write_image(path, w, h, 4, OIIO::TypeDesc::UINT16, data.data(),
                    {{"oiio:UnassociatedAlpha", 1}});
    } else {
        std::vector<float> data;
        for (const Px& p : pixels) {
            float a = p.a / 255.0f;
            // Colour is scaled to 0 to 1 and multiplied by alpha: 100 at alpha 128 is stored as
            // 0.392 * 0.502 = 0.197. At alpha 0 the colour becomes 0 and cannot be recovered.
            for (int v : {p.r, p.g, p.b}) data.push_back(v / 255.0f * a);
            data.push_back(a);
        }
        // No attribute here: premultiplied colour is the library's own convention.
        write_image(path, w, h, 4, OIIO::TypeDesc::FLOAT, data.data());
    }
}

// The colour the program should see for a fixture pixel.
Px as_read(const Px& p, Layout layout) {
    // This can change which pixels are keyed. Pixel 3 misses the green range with 101, but read as
    // grey it is 100, 100, 100 and falls inside all three ranges.
    if (layout == Layout::GREY_ALPHA8) return {p.r, p.r, p.r, p.a};
    // A file without alpha counts as opaque, so the fixture's own alpha must not reach the
    // expected value.
    if (layout == Layout::RGB8) return {p.r, p.g, p.b, 255};
    return p;
}

struct RoundTrip {
    const char* what;
    const char* input;
    Layout layout;
    const char* output;
    OIIO::TypeDesc::BASETYPE stored;  // the output's samples: the input's, where it holds them
    // The bare message, or "" when standard error must stay empty. The test adds the program's
    // prefix and the newline.
    const char* note;                 // stderr: the narrowing a format forces, said once
};

class FormatRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The output has the input's colour at the input's precision and exactly the alpha the rule
// gives, whatever the formats; a format that cannot hold the samples says so once.
TEST_P(FormatRoundTrip, KeepsColourAndKeysAlphaExactly) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    const std::string in = dir.path(c.input), out = dir.path(c.output);
    write_fixture(in, HARD_PIXELS, c.layout);
    // Taken before the run, to show afterwards that keying left the input's bytes alone.
    const std::string before = read_file(in);

    std::vector<std::string> args = hard_args(in, out);
    // The float fixture holds the 8-bit fixture's sRGB values, which its file does not say.
    if (c.layout == Layout::RGBA_FLOAT_PREMULTIPLIED)
        args.insert(args.end(), {"--input-space", "sRGB"});
    RunResult r = run_huesift(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The whole of standard error is compared, so a repeated note or an unexpected warning fails
    // as well as a missing one.
    EXPECT_EQ(r.err, c.note[0] ? "huesift: note: " + std::string(c.note) + "\n" : "");
    EXPECT_EQ(read_file(in), before);

    ReadImage img = read_image(out);
    ASSERT_EQ(img.width, 4);
    ASSERT_EQ(img.height, 2);
    // Four channels for every case, even where the input was RGB or grey with alpha: the output
    // needs room for colour and the new alpha.
    ASSERT_EQ(img.channels, 4);
    ASSERT_EQ(img.alpha_channel, 3);
    // Taken from the output file itself rather than from the case, since the output format decides
    // how colour is stored.
    const bool premultiplied = !img.unassociated;
    for (size_t i = 0; i < HARD_PIXELS.size(); ++i) {
        const int x = int(i) % 4, y = int(i) / 4;
        // The expected alpha is worked out from the colour after reading, not from the fixture's,
        // because the key sees only what the file holds.
        const Px want = as_read(HARD_PIXELS[i], c.layout);
        const int alpha = expected_hard_alpha(want);
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(img.byte(x, y, 3), alpha);
        // Premultiplied input carries no colour where it is transparent.
        const bool colour_known =
            c.layout != Layout::RGBA_FLOAT_PREMULTIPLIED || HARD_PIXELS[i].a > 0;
        // The alpha of such a pixel has been checked above. It started at 0 and keying only lowers
        // alpha, so the lost colour cannot change the expected result.
        if (!colour_known) continue;
        // Straight colour must match exactly even where the new alpha is 0: pixel 0 is keyed out,
        // yet its 100, 50, 100 has to survive in the file.
        if (!premultiplied) {
            EXPECT_EQ(img.byte(x, y, 0), want.r);
            EXPECT_EQ(img.byte(x, y, 1), want.g);
            EXPECT_EQ(img.byte(x, y, 2), want.b);
        } else if (alpha > 0) {
            // Premultiplied half floats: the colour comes back within a level.
            const float a = img.at(x, y, 3);
            // Dividing by alpha undoes the premultiplication. The branch's test for alpha above 0
            // keeps this from dividing by zero.
            EXPECT_NEAR(img.at(x, y, 0) / a * 255.0f, want.r, 1.0f);
            EXPECT_NEAR(img.at(x, y, 1) / a * 255.0f, want.g, 1.0f);
            EXPECT_NEAR(img.at(x, y, 2) / a * 255.0f, want.b, 1.0f);
        }
    }
    EXPECT_EQ(img.format.basetype, c.stored);
}

const char FLOAT_TO_PNG[] =
    "the png format holds no float samples: OUTPUT is written as uint16 (choose another format "
    "to keep them)";
// Float samples going to PNG are narrowed to uint16, which must be said. The 8-bit input going to
// EXR is stored as half without a note, and every other case keeps its input's sample type.
const RoundTrip ROUND_TRIPS[] = {
    {"png_to_png", "in.png", Layout::RGBA8, "out.png", OIIO::TypeDesc::UINT8, ""},
    {"png16_to_tiff", "in.png", Layout::RGBA16, "out.tif", OIIO::TypeDesc::UINT16, ""},
    {"tiff_to_tiff", "in.tif", Layout::RGBA8, "out.tiff", OIIO::TypeDesc::UINT8, ""},
    {"tiff16_to_png", "in.tif", Layout::RGBA16, "out.png", OIIO::TypeDesc::UINT16, ""},
    {"premultiplied_exr_to_exr", "in.exr", Layout::RGBA_FLOAT_PREMULTIPLIED, "out.exr",
     OIIO::TypeDesc::FLOAT, ""},
    {"premultiplied_exr_to_png", "in.exr", Layout::RGBA_FLOAT_PREMULTIPLIED, "out.png",
     OIIO::TypeDesc::UINT16, FLOAT_TO_PNG},
    {"png_to_exr", "in.png", Layout::RGBA8, "out.exr", OIIO::TypeDesc::HALF, ""},
    {"rgb_without_alpha_is_opaque", "in.png", Layout::RGB8, "out.png", OIIO::TypeDesc::UINT8, ""},
    {"grey_with_alpha", "in.png", Layout::GREY_ALPHA8, "out.png", OIIO::TypeDesc::UINT8, ""},
};

INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip, ::testing::ValuesIn(ROUND_TRIPS),
                         test_support::CaseName());

// A soft border: the membership of each channel comes from the hand-worked table for Min 100,
// Max 150, Fuzziness 20, so the product rule is checked away from 0 and 255.
TEST(SoftKey, ProductOfMembershipsLowersAlpha) {
    // Starts as zeros, so every value outside the two borders and the plateau has membership 0.
    std::array<int, 256> table{};
    const int below[19] = {1,   5,   11,  20,  31,  45,  62,  81,  102, 128,
                           152, 174, 193, 209, 224, 235, 244, 250, 254};
    const int above[19] = {254, 250, 244, 235, 224, 209, 193, 174, 152, 126,
                           102, 81,  62,  45,  31,  20,  11,  5,   1};
    for (int i = 0; i < 19; ++i) {
        // The lower border fills 81 to 99 and the upper one 151 to 169. The two are not mirror
        // images: 90 gives below[9] = 128, while 160 gives above[9] = 126.
        table[81 + i] = below[i];
        table[151 + i] = above[i];
    }
    for (int v = 100; v <= 150; ++v) table[v] = 255;
    // Six pixels, stored as 3 x 2. They touch the ends of the borders, 81 and 169 with membership
    // 1 and 99 and 151 with 254. The red of 80 lies just outside, which makes the whole product 0.
    const std::vector<Px> pixels = {{90, 90, 90, 255},   {90, 125, 160, 255}, {85, 151, 99, 200},
                                    {81, 169, 100, 255}, {80, 120, 120, 255}, {160, 160, 160, 9}};

    TempDir dir;
    write_fixture(dir.path("in.png"), pixels, Layout::RGBA8);
    // The third range is given with its bounds swapped, Min 150 and Max 100. The expected values
    // use the same table for blue, so swapped bounds have to key like ordered ones.
    RunResult r = run_huesift({"key", dir.path("in.png"), dir.path("out.png"), "--space", "rgb",
                               "--fuzziness", "20", "--min1", "100", "--max1", "150", "--min2",
                               "100", "--max2", "150", "--min3", "150", "--max3", "100"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ReadImage img = read_image(dir.path("out.png"));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Px& p = pixels[i];
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(img.byte(int(i) % 3, int(i) / 3, 3),
                  keyed_alpha(table[p.r], table[p.g], table[p.b], p.a));
    }
}

// Lab and YUV: colours whose converted values are worked out by hand, keyed with a range that holds
// exactly one of them and fuzziness 0: that pixel alone goes transparent.
struct SpaceCase {
    const char* what;
    const char* space;
    int target;  // index into SPACE_PIXELS
    // The colour's three components in the case's space. Each serves as both Min and Max of its
    // range.
    int converted[3];
};

// The cases refer to these by index, so the order matters. Across the two spaces each pixel is the
// target of exactly one case.
const std::vector<Px> SPACE_PIXELS = {{255, 0, 0, 255},  {0, 255, 0, 255},    {0, 0, 255, 255},
                                      {10, 20, 30, 255}, {200, 100, 50, 255}, {128, 128, 128, 255},
                                      {0, 0, 0, 255},    {255, 255, 255, 255}};

class SpaceKeys : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceKeys, OnlyTheTargetColourIsKeyed) {
    const SpaceCase& c = GetParam();
    TempDir dir;
    write_fixture(dir.path("in.png"), SPACE_PIXELS, Layout::RGBA8);
    std::vector<std::string> args = {
        "key", dir.path("in.png"), dir.path("out.png"), "--space", c.space, "--fuzziness", "0"};
    const char* names[6] = {"--min1", "--max1", "--min2", "--max2", "--min3", "--max3"};
    for (int i = 0; i < 6; ++i) {
        args.push_back(names[i]);
        // Halving i gives each component to a min and max pair: for lab_red, min1 and max1 are
        // both 144, min2 and max2 both 205, min3 and max3 both 196. With fuzziness 0, a conversion
        // off by one in any component would leave the target unkeyed.
        args.push_back(std::to_string(c.converted[i / 2]));
    }
    RunResult r = run_huesift(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ReadImage img = read_image(dir.path("out.png"));
    for (size_t i = 0; i < SPACE_PIXELS.size(); ++i) {
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(img.byte(int(i) % 4, int(i) / 4, 3), int(i) == c.target ? 0 : 255);
        // Red must come back as it went in, also for the keyed pixel: the conversion serves the
        // comparison only and must not leak into the output's colour.
        EXPECT_EQ(img.byte(int(i) % 4, int(i) / 4, 0), SPACE_PIXELS[i].r);
    }
}

const SpaceCase SPACE_CASES[] = {
    {"lab_red", "lab", 0, {144, 205, 196}},   {"lab_green", "lab", 1, {218, 37, 202}},
    {"lab_grey", "lab", 5, {155, 128, 128}},  {"lab_brown", "lab", 4, {154, 160, 172}},
    {"yuv_blue", "yuv", 2, {25, 214, 108}},   {"yuv_dark", "yuv", 3, {18, 132, 122}},
    {"yuv_white", "yuv", 7, {254, 128, 128}}, {"yuv_black", "yuv", 6, {0, 127, 127}},
};

INSTANTIATE_TEST_SUITE_P(KnownColours, SpaceKeys, ::testing::ValuesIn(SPACE_CASES),
                         test_support::CaseName());

// --matte holds the new alpha as grey; --composite lays the keyed image over a colour.
TEST(ExtraOutputs, MatteAndCompositeFollowTheAlpha) {
    TempDir dir;
    write_fixture(dir.path("in.png"), HARD_PIXELS, Layout::RGBA8);
    std::vector<std::string> args = hard_args(dir.path("in.png"), dir.path("out.png"));
    args.insert(args.end(), {"--matte", dir.path("matte.png"), "--composite", dir.path("comp.tif"),
                             "--background", "#204060"});
    RunResult r = run_huesift(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    ReadImage matte = read_image(dir.path("matte.png"));
    ReadImage comp = read_image(dir.path("comp.tif"));
    ASSERT_EQ(matte.channels, 1);
    // The composite is flattened over its background, so it has no alpha channel.
    ASSERT_EQ(comp.channels, 3);
    // The same colour as the #204060 passed above: 32, 64, 96. A fully keyed pixel such as pixel 0
    // must show exactly this.
    const int bg[3] = {0x20, 0x40, 0x60};
    for (size_t i = 0; i < HARD_PIXELS.size(); ++i) {
        const int x = int(i) % 4, y = int(i) / 4;
        const Px& p = HARD_PIXELS[i];
        const int a = expected_hard_alpha(p);
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(matte.byte(x, y, 0), a);
        const int colour[3] = {p.r, p.g, p.b};
        // The blend is done on the stored values, not in linear light, and must be correctly
        // rounded. Red 100 at alpha 77 over 32 gives (7700 + 5696) / 255 = 52.53, so 53 passes and
        // 52 does not.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(comp.byte(x, y, k), (colour[k] * a + bg[k] * (255 - a)) / 255.0, 0.5);
    }
}

// The default background is a checkerboard of two greys.
TEST(ExtraOutputs, CompositeDefaultsToACheckerboard) {
    TempDir dir;
    // A 64 x 2 image with alpha 0 throughout. Keying cannot raise alpha, so the composite shows
    // nothing but the background.
    std::vector<Px> clear(64 * 2, Px{0, 0, 0, 0});
    write_fixture(dir.path("in.png"), clear, Layout::RGBA8);
    RunResult r = run_huesift(
        {"key", dir.path("in.png"), dir.path("out.png"), "--composite", dir.path("comp.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ReadImage comp = read_image(dir.path("comp.png"));
    // Collects the distinct levels along the first row. Exactly two means the row crosses at least
    // one edge between squares and holds no blended values.
    std::set<int> greys;
    for (int x = 0; x < comp.width; ++x) {
        EXPECT_EQ(comp.byte(x, 0, 0), comp.byte(x, 0, 1));
        EXPECT_EQ(comp.byte(x, 0, 1), comp.byte(x, 0, 2));
        greys.insert(comp.byte(x, 0, 0));
    }
    EXPECT_EQ(greys.size(), 2u);
}

// A downsampled layer renders at the smaller size.
TEST(Downsample, OutputHasTheDownsampledSize) {
    TempDir dir;
    std::vector<Px> pixels(10 * 2, Px{50, 60, 70, 255});
    write_fixture(dir.path("in.png"), pixels, Layout::RGBA8);  // 10 x 2
    // The two factors are horizontal and vertical: half of 10 columns is 5, while the 2 rows stay.
    RunResult r =
        run_huesift({"key", dir.path("in.png"), dir.path("out.png"), "--downsample", "1/2,1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ReadImage img = read_image(dir.path("out.png"));
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 2);
}

// ---- Bad input ---------------------------------------------------------------------------------

struct BadInput {
    const char* what;
    // A function rather than a path, because each case builds its file inside the folder of the
    // running test, which does not exist yet when the table is set up.
    std::function<std::string(TempDir&)> make;  // returns the INPUT path
    std::string names;
};

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// Refused at once: an input that is not a regular file never reaches the image library, which
// would spin on /dev/zero or wait forever on a FIFO.
TEST_P(BadInputs, RefusedWithOneLineAndNoOutput) {
    TempDir dir;
    const std::string in = GetParam().make(dir);
    // Listed after the input is made, so that anything extra found later comes from the run.
    const auto entries = dir.entries();
    RunOptions options;
    // Turns a hang on a device or a FIFO into a failed test instead of a stalled suite.
    options.timeout_seconds = 30;
    RunResult r = run_huesift({"key", in, dir.path("out.png")}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_NE(r.exit_code, 0);
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("INPUT"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << lines[0];
    EXPECT_EQ(dir.entries(), entries);
}

// Built in a folder of its own, so the whole image never appears beside the cut one. The bytes are
// read into the return value before that folder goes out of scope.
std::string valid_png_bytes() {
    TempDir scratch;
    std::vector<Px> pixels(32 * 2, Px{1, 2, 3, 4});
    write_fixture(scratch.path("x.png"), pixels, Layout::RGBA8);
    return read_file(scratch.path("x.png"));
}

// A path the system refuses as a whole: longer than PATH_MAX, in legal 200-byte parts.
std::string too_long_path(const std::string& name) {
    std::string path;
    // 22 parts of 201 bytes with their slashes make 4422, above the 4096 that Linux allows for a
    // path, while each part stays below the 255 allowed for a name. Only the total length can be
    // the reason for refusal.
    for (int i = 0; i < 22; ++i) path += std::string(200, 'p') + "/";
    return path + name;
}

const BadInput BAD_INPUTS[] = {
    {"missing", [](TempDir& d) { return d.path("nothing.png"); }, "does not exist"},
    {"directory",
     [](TempDir& d) {
         // The folder carries an image extension, so the refusal has to come from what the path
         // is, not from its name.
         mkdir(d.path("sub.png").c_str(), 0755);
         return d.path("sub.png");
     },
     "is a directory"},
    {"empty",
     [](TempDir& d) {
         write_file(d.path("empty.png"), "");
         return d.path("empty.png");
     },
     "cannot read INPUT"},
    {"garbage",
     [](TempDir& d) {
         write_file(d.path("garbage.png"), std::string(300, '\x5a'));
         return d.path("garbage.png");
     },
     "cannot read INPUT"},
    {"truncated_png",
     [](TempDir& d) {
         std::string bytes = valid_png_bytes();
         write_file(d.path("cut.png"), bytes.substr(0, bytes.size() / 2));
         return d.path("cut.png");
     },
     "cannot read INPUT"},
    {"text_as_tiff",
     [](TempDir& d) {
         write_file(d.path("notes.tif"), "II*\0 these are not pixels");
         return d.path("notes.tif");
     },
     "cannot read INPUT"},
    {"too_wide",
     [](TempDir& d) {
         // A complete and readable PNG of a single row: only its width of 40000 can be the reason
         // for refusal.
         std::vector<uint8_t> row(40000 * 3, 7);
         write_image(d.path("wide.png"), 40000, 1, 3, OIIO::TypeDesc::UINT8, row.data());
         return d.path("wide.png");
     },
     "too large"},
    {"character_device", [](TempDir&) { return std::string("/dev/zero"); },
     "'/dev/zero' is a character device"},
    {"fifo_without_its_format",
     [](TempDir& d) {
         // Nothing ever writes to this FIFO, so merely opening it for reading would block. The
         // .png in its name does not count as naming the format.
         mkfifo(d.path("f.png").c_str(), 0644);
         return d.path("f.png");
     },
     "is a FIFO: it is read as a stream only with its format named (--input-format"},
    {"stdin_without_its_format", [](TempDir&) { return std::string("-"); },
     "'-' is standard input: it is read only with its format named (--input-format"},
    {"path_too_long", [](TempDir& d) { return d.path(too_long_path("in.png")); },
     "file name too long"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(BAD_INPUTS),
                         test_support::CaseName());

// ---- Bad output --------------------------------------------------------------------------------

struct BadOutput {
    const char* what;
    std::vector<std::string> extra;  // "DIR/" starts a path in the test's folder
    std::string names;
};

class BadOutputs : public ::testing::TestWithParam<BadOutput> {};

// A failing output leaves the folder as it was: no temporary file, and an OUTPUT that existed
// before keeps its bytes.
TEST_P(BadOutputs, LeaveNothingAndKeepExistingFiles) {
    TempDir dir;
    write_fixture(dir.path("in.png"), HARD_PIXELS, Layout::RGBA8);
    // Stands for the result of an earlier run. Several cases name it as OUTPUT, and its bytes are
    // checked after every case.
    write_file(dir.path("old.png"), "the previous output");
    mkdir(dir.path("folder.png").c_str(), 0755);
    const auto entries = dir.entries();
    std::vector<std::string> args = {"key", dir.path("in.png")};
    for (const std::string& a : GetParam().extra) args.push_back(dir.expand(a));

    RunResult r = run_huesift(args);

    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_NE(r.exit_code, 0);
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << lines[0];
    EXPECT_EQ(dir.entries(), entries);
    EXPECT_EQ(read_file(dir.path("old.png")), "the previous output");
}

// In the cases that name old.png, OUTPUT itself could be written and something else fails: the
// matte, the composite, the report or a parameter. The existing file must survive that too. The
// long names come to 256 bytes with their extensions, 252 + 4 and 251 + 5, where a name may have
// 255.
const BadOutput BAD_OUTPUTS[] = {
    {"missing_folder", {"DIR/no/such/out.png"}, "cannot write OUTPUT"},
    {"unknown_extension", {"DIR/out.xyz"}, "'.xyz'"},
    {"no_extension", {"DIR/out"}, "cannot write OUTPUT"},
    {"format_without_alpha", {"DIR/old.jpg"}, "alpha"},
    {"output_is_a_folder", {"DIR/folder.png"}, "cannot write OUTPUT"},
    {"output_below_a_file", {"DIR/in.png/out.png"}, "cannot write OUTPUT"},
    {"matte_fails_after_output",
     {"DIR/old.png", "--matte", "DIR/no/such/matte.png"},
     "cannot write --matte"},
    {"composite_format_unknown", {"DIR/old.png", "--composite", "DIR/c.nope"}, "'.nope'"},
    {"report_in_missing_folder",
     {"DIR/old.png", "--report", "DIR/no/such/r.json"},
     "cannot write --report"},
    {"render_refused_keeps_output", {"DIR/old.png", "--min1", "300"}, "--min1 300"},
    // A name one byte longer than a folder takes, and a path longer than the system takes:
    // said so, not "does not exist".
    {"name_too_long", {"DIR/" + std::string(252, 'n') + ".png"}, "file name too long"},
    {"path_too_long", {"DIR/" + too_long_path("out.png")}, "file name too long"},
    {"report_name_too_long",
     {"DIR/old.png", "--report", "DIR/" + std::string(251, 'r') + ".json"},
     "cannot write --report"},
    {"stdout_without_a_format",
     {"-"},
     "cannot write OUTPUT '-': standard output takes the format named with --output-format"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadOutputs, ::testing::ValuesIn(BAD_OUTPUTS),
                         test_support::CaseName());

// ---- OUTPUT naming INPUT -----------------------------------------------------------------------

struct SameFile {
    const char* what;
    // Called with the running test's folder, so a case can create its links or subfolder there
    // before the program starts.
    std::function<std::vector<std::string>(TempDir&)> outputs;  // arguments after INPUT
};

class SameFiles : public ::testing::TestWithParam<SameFile> {};

TEST_P(SameFiles, RefusedAndInputUntouched) {
    TempDir dir;
    write_fixture(dir.path("in.png"), HARD_PIXELS, Layout::RGBA8);
    const std::string before = read_file(dir.path("in.png"));
    std::vector<std::string> args = {"key", dir.path("in.png")};
    for (const std::string& a : GetParam().outputs(dir)) args.push_back(a);
    RunResult r = run_huesift(args);
    EXPECT_NE(r.exit_code, 0);
    std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("same file"), std::string::npos) << lines[0];
    EXPECT_EQ(read_file(dir.path("in.png")), before);
    // Matters where OUTPUT is a different file and only the matte or report collides: the refusal
    // must come before OUTPUT is written.
    EXPECT_FALSE(file_exists(dir.path("out.png")));
}

const SameFile SAME_FILES[] = {
    {"same_path", [](TempDir& d) { return std::vector<std::string>{d.path("in.png")}; }},
    {"other_spelling",
     [](TempDir& d) {
         // The folder has to exist, or the system could not resolve "sub/.." and the path would
         // name nothing.
         mkdir(d.path("sub").c_str(), 0755);
         return std::vector<std::string>{d.dir() + "/./sub/../in.png"};
     }},
    {"hard_link",
     [](TempDir& d) {
         // Both names are equally real and neither path resolves to the other, so comparing paths
         // cannot find this. The files themselves have to be compared.
         link(d.path("in.png").c_str(), d.path("link.png").c_str());
         return std::vector<std::string>{d.path("link.png")};
     }},
    {"symbolic_link",
     [](TempDir& d) {
         symlink(d.path("in.png").c_str(), d.path("sym.png").c_str());
         return std::vector<std::string>{d.path("sym.png")};
     }},
    {"matte_is_input",
     [](TempDir& d) {
         return std::vector<std::string>{d.path("out.png"), "--matte", d.path("in.png")};
     }},
    {"report_is_input",
     [](TempDir& d) {
         return std::vector<std::string>{d.path("out.png"), "--report", d.path("in.png")};
     }},
    {"matte_is_output",
     [](TempDir& d) {
         // Neither file exists yet, so here the clash has to be found without an existing file to
         // compare.
         return std::vector<std::string>{d.path("out.png"), "--matte", d.path("out.png")};
     }},
    // Two outputs into one stream would interleave.
    {"stdout_twice",
     [](TempDir&) {
         // "-" and /dev/stdout are two names for the same stream, so comparing the arguments as
         // text would miss the clash.
         return std::vector<std::string>{"-", "--output-format", "png", "--report", "/dev/stdout"};
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, SameFiles, ::testing::ValuesIn(SAME_FILES),
                         test_support::CaseName());

}  // namespace
}  // namespace cli_test
