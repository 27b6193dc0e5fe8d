// Host images: guarded rows, scaling by area, sampling, and misuse of destroyed images.
#include <climits>
#include <cstring>

#include "scripted_host.h"
#include "support/case_names.h"

using namespace hostsim;

namespace {

// An 8-bit (or 16-bit) ImageWorld over packed test data.
struct TestImage {
    // Only one of the two vectors is filled, and an empty words is how set and get tell an 8-bit
    // image from a 16-bit one.
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    // Its pixels pointer leads into whichever vector is in use, so the vectors must not be resized
    // after construction.
    ImageWorld world{};
    TestImage(int32_t w, int32_t h, bool deep) {
        world.width = w;
        world.height = h;
        world.flags = deep ? IMAGE_FLAG_DEEP : 0;
        // Rows are packed without padding, four channels of one or two bytes each, which lets set
        // and get address pixel i as i * 4 + c across row ends.
        world.row_bytes = w * (deep ? 8 : 4);
        if (deep) {
            words.assign(static_cast<size_t>(w * h * 4), 0);
            world.pixels = reinterpret_cast<uint8_t*>(words.data());
        } else {
            bytes.assign(static_cast<size_t>(w * h * 4), 0);
            world.pixels = bytes.data();
        }
    }
    // Sets channel c of every pixel from a row-major list.
    void set(int c, const std::vector<uint32_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (words.empty()) {
                bytes[i * 4 + c] = static_cast<uint8_t>(values[i]);
            } else {
                words[i * 4 + c] = static_cast<uint16_t>(values[i]);
            }
        }
    }
    // Reads channel c back in the row-major order that set takes, widened so that both depths
    // compare against the same kind of list.
    std::vector<uint32_t> get(int c) const {
        std::vector<uint32_t> out;
        size_t n = static_cast<size_t>(world.width * world.height);
        for (size_t i = 0; i < n; ++i)
            out.push_back(words.empty() ? bytes[i * 4 + c] : words[i * 4 + c]);
        return out;
    }
};

}  // namespace

// Three into two: the first destination pixel covers source pixel 0 and half of pixel 1, (0 + 45)
// / 1.5 = 30, and the second covers the other half and pixel 2, (45 + 180) / 1.5 = 150. Between
// depths, 255 corresponds to 32768, so the mean 16384 becomes 127.5 and rounds up to 128.
TEST(AreaScale, EachDestinationPixelIsTheExactAreaMean) {
    struct Case {
        const char* what;
        int32_t sw, sh;
        bool src_deep;
        std::vector<uint32_t> source;
        int32_t dw, dh;
        bool dst_deep;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"halve a row", 4, 1, false, {10, 20, 100, 200}, 2, 1, false, {15, 150}},
        {"2x2 blocks", 4, 2, false, {0, 4, 8, 8, 4, 8, 8, 8}, 2, 1, false, {4, 8}},
        // Three into two: each destination pixel is one and a half source pixels.
        {"three into two", 3, 1, false, {0, 90, 180}, 2, 1, false, {30, 150}},
        {"two into three", 2, 1, false, {0, 90}, 3, 1, false, {0, 45, 90}},
        {"half rounds up", 2, 1, false, {0, 1}, 1, 1, false, {1}},
        {"just under half rounds down", 3, 1, false, {0, 0, 1}, 1, 1, false, {0}},
        {"whole image to one pixel", 3, 2, false, {6, 6, 6, 0, 0, 0}, 1, 1, false, {3}},
        {"16-bit source", 2, 1, true, {0, 32768}, 1, 1, false, {128}},
        {"16-bit white", 2, 1, true, {32768, 32768}, 1, 1, false, {255}},
        {"8-bit into 16-bit", 1, 1, false, {255}, 2, 1, true, {32768, 32768}},
        {"16-bit to 16-bit", 2, 1, true, {1, 2}, 1, 1, true, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage src(c.sw, c.sh, c.src_deep), dst(c.dw, c.dh, c.dst_deep);
        // Only channel 1 carries values and only it is compared; the others stay zero.
        src.set(1, c.source);
        area_scale(src.world, dst.world);
        EXPECT_EQ(dst.get(1), c.expected);
    }
}

// Weights that did not add up to the full pixel area would show here as 254 or 76. The 81 width
// pairs cover shrinking, equal and growing rows, and going from 3 rows to 2 adds fractional
// weights vertically.
TEST(AreaScale, AUniformImageStaysUniformAtEverySize) {
    for (int32_t sw = 1; sw <= 9; ++sw) {
        for (int32_t dw = 1; dw <= 9; ++dw) {
            TestImage src(sw, 3, false), dst(dw, 2, false);
            src.set(0, std::vector<uint32_t>(static_cast<size_t>(sw * 3), 255));
            src.set(2, std::vector<uint32_t>(static_cast<size_t>(sw * 3), 77));
            area_scale(src.world, dst.world);
            ASSERT_EQ(dst.get(0), std::vector<uint32_t>(static_cast<size_t>(dw * 2), 255))
                << sw << " -> " << dw;
            ASSERT_EQ(dst.get(2), std::vector<uint32_t>(static_cast<size_t>(dw * 2), 77));
        }
    }
}

TEST(Sampling, ThePixelContainingThePointClampedToTheImage) {
    TestImage image(3, 2, false);
    // The value is x + 10 y, so the result of a sample tells which pixel it came from.
    image.set(1, {0, 1, 2, 10, 11, 12});
    // Coordinates are fixed point with 16 fraction bits, so 65536 is one pixel. The point (2.5, 1)
    // lies in pixel (2, 1) and reads 12; (10, 10) is clamped to that same pixel. The two extreme
    // integers clamp to column 0 and row 1, which reads 10, and must not overflow on the way.
    struct Case {
        int32_t x, y;
        uint8_t red;
    } cases[] = {
        {0, 0, 0},
        {65535, 65535, 0},  // still inside pixel (0, 0)
        {65536, 0, 1},
        {2 * 65536 + 32768, 65536, 12},
        {-1, 0, 0},  // just left of the image
        {10 << 16, 10 << 16, 12},
        {INT32_MIN, INT32_MAX, 10},
    };
    for (const Case& c : cases) {
        uint8_t pixel[4];
        sample_pixel8(image.world, c.x, c.y, pixel);
        EXPECT_EQ(pixel[1], c.red) << c.x << "," << c.y;
    }
}

TEST(Sampling, SixteenBitChannelsHold0To32768) {
    TestImage deep(4, 1, true);
    deep.set(1, {0, 128, 16384, 32768});
    // Each value is v * 255 / 32768, rounded: 128 gives 0.996 and becomes 1, 16384 gives 127.5 and
    // becomes 128.
    const uint8_t expected8[] = {0, 1, 128, 255};
    for (int32_t x = 0; x < 4; ++x) {
        uint8_t pixel[4];
        sample_pixel8(deep.world, x << 16, 0, pixel);
        EXPECT_EQ(pixel[1], expected8[x]);
        Pixel16 p16;
        sample_pixel16(deep.world, x << 16, 0, &p16);
        // Reading a 16-bit image at 16 bits involves no conversion, so the stored word must come
        // back unchanged.
        EXPECT_EQ(p16.red, deep.words[static_cast<size_t>(x) * 4 + 1]);
    }
    TestImage narrow(3, 1, false);
    narrow.set(1, {0, 128, 255});
    // The opposite direction is v * 32768 / 255: 128 gives 16448.25 and becomes 16448, while 255
    // reaches 32768 exactly.
    const uint16_t expected16[] = {0, 16448, 32768};
    for (int32_t x = 0; x < 3; ++x) {
        Pixel16 p16;
        sample_pixel16(narrow.world, x << 16, 0, &p16);
        EXPECT_EQ(p16.red, expected16[x]);
    }
}

// The size is multiplied by the factor and rounded up: 11 / 2 = 5.5 gives 6, 10 / 3 gives 4, and 3
// / 100 still gives 1. A factor that is not positive leaves the size as it is.
TEST(Downsampling, SizesRoundUpAndNeverVanish) {
    EXPECT_EQ(downsampled_size(10, {1, 2}), 5);
    EXPECT_EQ(downsampled_size(11, {1, 2}), 6);
    EXPECT_EQ(downsampled_size(10, {1, 3}), 4);
    EXPECT_EQ(downsampled_size(3, {1, 100}), 1);
    EXPECT_EQ(downsampled_size(10, {1, 1}), 10);
    EXPECT_EQ(downsampled_size(10, {1, 0}), 10);  // a zero denominator counts as full size
    EXPECT_EQ(downsampled_size(10, {-1, 2}), 10);
}

using HostImages = ScriptedHost;

TEST_F(HostImages, CreatedImagesHavePaddedRowsAndGuardsThatCatchStrayWrites) {
    CallOutcome o = during(CMD_ABOUT, [&](CallContext& c) {
        const HostUtilities* u = c.u();
        ImageWorld clean{}, row_overrun{};
        EXPECT_EQ(u->create_image(c.ref(), 5, 3, 1, &clean), 0);
        EXPECT_EQ(clean.width, 5);
        EXPECT_EQ(clean.height, 3);
        EXPECT_EQ(clean.flags & IMAGE_FLAG_DEEP, 0);
        // Strictly more than the 20 bytes of five pixels, so each row ends in some padding where
        // an overrun can be noticed.
        EXPECT_GT(clean.row_bytes, 5 * 4);
        EXPECT_EQ(clean.row_bytes % 4, 0);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t i = 0; i < 20; ++i) {
                EXPECT_EQ(clean.pixels[y * clean.row_bytes + i], 0);
                // Fills each pixel to its last byte; the damage count of 0 after the destroy shows
                // that legitimate writes are not taken for stray ones.
                clean.pixels[y * clean.row_bytes + i] = 0xEE;  // every pixel byte may be written
            }
        }
        int32_t w1 = 0, w2 = 0;
        EXPECT_EQ(u->query_image(c.ref(), &clean, &w1, &w2), 0);
        EXPECT_EQ(counts().images, 1);
        EXPECT_EQ(u->destroy_image(c.ref(), &clean), 0);
        EXPECT_EQ(counts().guard_damage, 0);

        EXPECT_EQ(u->create_image(c.ref(), 5, 3, 1, &row_overrun), 0);
        // Row 1 starts at row_bytes and its five pixels take 20 bytes, so this offset is the first
        // byte of its padding.
        row_overrun.pixels[row_overrun.row_bytes + 20] = 1;  // one byte past row 1's pixels
        // Damage does not make the destroy fail: the call still answers 0 and the harm appears in
        // the count and in the outcome's faults.
        EXPECT_EQ(u->destroy_image(c.ref(), &row_overrun), 0);
        EXPECT_EQ(counts().guard_damage, 1);

        ImageWorld before_first{};
        u->create_image(c.ref(), 2, 2, 1, &before_first);
        // The image is deliberately not destroyed, which leaves the check after the call as the
        // one that can find this write.
        before_first.pixels[-1] = 1;  // found by the check after the call
        return 0;
    });
    // One from the row overrun and one from the write before the first pixel; the image left alive
    // is the one in the count below.
    EXPECT_EQ(counts().guard_damage, 2);
    EXPECT_EQ(counts().images, 1);
    // The faults come in the order they were found: first the one from the destroy during the
    // call, then the one from the check after it.
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_NE(o.faults[0].find("found when it was destroyed"), std::string::npos);
    EXPECT_NE(o.faults[1].find("after CMD_ABOUT (0): image 2x2"), std::string::npos);
}

TEST_F(HostImages, UseOfADestroyedOrForeignImageIsRefusedAndCounted) {
    InstanceId id = add_instance(*host, {numbered_layer(4, 4)});
    during(
        CMD_RENDER,
        [&](CallContext& c) {
            const HostUtilities* u = c.u();
            ImageWorld image{};
            u->create_image(c.ref(), 3, 3, 1, &image);
            // Copied before the destroy, so it still holds the old pointer and sizes whatever
            // destroy_image does to the original.
            ImageWorld stale = image;
            EXPECT_EQ(u->destroy_image(c.ref(), &image), 0);
            SampleParams sp{};
            sp.source = &stale;
            uint8_t pixel[4];
            Pixel16 p16;
            const ImageWorld* input = &c.params[0]->u.layer;
            // A braced list is evaluated from left to right, so the calls run in the order
            // written. They cover a destroyed image, images that belong to the host, sizes that
            // are not positive and a null result pointer.
            int32_t refused[] = {
                u->destroy_image(c.ref(), &stale),
                u->query_image(c.ref(), &stale, nullptr, nullptr),
                u->sample_image8(c.ref(), 0, 0, &sp, pixel),
                u->sample_image16(c.ref(), 0, 0, &sp, &p16),
                u->scale_image(c.ref(), input, &stale, nullptr, nullptr),
                u->destroy_image(c.ref(), const_cast<ImageWorld*>(input)),  // the host's layer
                u->destroy_image(c.ref(), c.output_image),                  // the host's output
                u->create_image(c.ref(), 0, 5, 1, &image),
                u->create_image(c.ref(), 5, -1, 1, &image),
                u->create_image(c.ref(), 5, 5, 1, nullptr),
            };
            for (int32_t r : refused) EXPECT_EQ(r, RESULT_HOST_ERROR);
            // Each refusal above counts once, including the failed creations.
            EXPECT_EQ(counts().image_misuse, 10);
            // The refused destroys and creations must leave the number of live images at zero,
            // neither below nor above it.
            EXPECT_EQ(counts().images, 0);

            // A world whose fields were changed no longer names the host's image.
            ImageWorld forged{};
            u->create_image(c.ref(), 3, 3, 1, &forged);
            ImageWorld moved = forged;
            // The pixel pointer is still right, so a host that matched by pointer alone would
            // accept this world.
            moved.width = 300;
            EXPECT_EQ(u->query_image(c.ref(), &moved, nullptr, nullptr), RESULT_HOST_ERROR);
            // The refused query has not harmed the image itself: the unchanged world can still
            // destroy it.
            EXPECT_EQ(u->destroy_image(c.ref(), &forged), 0);
            return 0;
        },
        id);
}

TEST_F(HostImages, ScaleAndSampleThroughTheCallbacks) {
    // A 16-bit layer, so that the calls below have to convert for 8-bit results and pass values
    // through for 16-bit ones.
    RgbaImage layer = make_rgba_image(4, 2, true);
    for (int32_t x = 0; x < 4; ++x) {
        for (int32_t y = 0; y < 2; ++y) {
            uint16_t* p = pixel16(layer, x, y);
            p[0] = 32768;
            // The left half has no red and the right half has full red, which makes the two
            // destination pixels of the scaling differ.
            p[1] = static_cast<uint16_t>(x < 2 ? 0 : 32768);
            p[2] = 16384;
            p[3] = 0;
        }
    }
    InstanceId id = add_instance(*host, {layer});
    during(
        CMD_RENDER,
        [&](CallContext& c) {
            const HostUtilities* u = c.u();
            const ImageWorld* input = &c.params[0]->u.layer;
            EXPECT_EQ(input->flags & IMAGE_FLAG_DEEP, IMAGE_FLAG_DEEP);
            ImageWorld small{};
            // Each pixel of this 2x1 image covers a 2x2 block of the 4x2 layer, and the red edge
            // falls between the blocks, so no block mixes the two reds.
            u->create_image(c.ref(), 2, 1, 1, &small);
            EXPECT_EQ(u->scale_image(c.ref(), input, &small, nullptr, nullptr), 0);
            EXPECT_EQ(small.pixels[0], 255);
            EXPECT_EQ(small.pixels[1], 0);
            EXPECT_EQ(small.pixels[4 + 1], 255);
            // Green is 16384 everywhere, which is 127.5 in 8 bits and rounds up.
            EXPECT_EQ(small.pixels[4 + 2], 128);

            SampleParams sp{};
            sp.source = input;
            Pixel16 p16;
            // Column 3 exists but row 5 does not, so the sample is clamped to the last row and
            // still reads the right half's red.
            EXPECT_EQ(u->sample_image16(c.ref(), 3 << 16, 5 << 16, &sp, &p16), 0);
            EXPECT_EQ(p16.red, 32768);
            EXPECT_EQ(p16.green, 16384);
            uint8_t p8[4];
            // One whole pixel left of the image is clamped to column 0, where red is 0.
            EXPECT_EQ(u->sample_image8(c.ref(), -(1 << 16), 0, &sp, p8), 0);
            EXPECT_EQ(p8[1], 0);
            EXPECT_EQ(p8[2], 128);
            u->destroy_image(c.ref(), &small);
            return 0;
        },
        id);
}

TEST_F(HostImages, TheInputAtADownsampleIsTheLayerScaledByTheFactors) {
    // The second and third fields are the horizontal and vertical factors: 10 / 2 = 5 columns and
    // 6 / 3 = 2 rows.
    LayerSetup setup{numbered_layer(10, 6), {1, 2}, {1, 3}};
    InstanceId id = add_instance(*host, setup);
    during(
        CMD_RENDER,
        [&](CallContext& c) {
            // The input record keeps the full size and gives the factors beside it; just the
            // images are reduced.
            EXPECT_EQ(c.input->width, 10);  // the layer at full resolution
            EXPECT_EQ(c.input->height, 6);
            EXPECT_EQ(c.input->downsample_x.num, 1);
            EXPECT_EQ(c.input->downsample_x.den, 2u);
            EXPECT_EQ(c.input->downsample_y.den, 3u);
            const ImageWorld& input = c.params[0]->u.layer;
            EXPECT_EQ(input.width, 5);
            EXPECT_EQ(input.height, 2);
            // The output has the size of the reduced input, not of the layer.
            EXPECT_EQ(c.output_image->width, 5);
            EXPECT_EQ(c.output_image->height, 2);
            // Pixel (1, 1) averages source columns 2..3 and rows 3..5 of red x + 10 y: 42.5.
            const uint8_t* p = input.pixels + input.row_bytes + 4;
            // The mean of 42.5 is a half and rounds up; byte 1 of a pixel is its red.
            EXPECT_EQ(p[1], 43);
            EXPECT_EQ(p[2], 200);
            return 0;
        },
        id);
}

namespace {

// The byte the host writes at position i of an image's storage (its guard band before the
// pixels is 64 bytes): what every row's padding and both guard bands must hold.
uint8_t pattern_at(size_t i) {
    // The value depends on the position, so bytes that were shifted or filled with a constant are
    // noticed too. Position 0 holds 0xA5 and position 1 holds 0xA5 ^ 37 = 0x80. As 37 is odd, the
    // pattern repeats only after 256 bytes.
    return static_cast<uint8_t>(0xA5 ^ (i * 37));
}
// Turns an offset from the first pixel into a storage position by addition: offset -64 is position
// 0. It is signed because offsets in the leading guard are negative.
constexpr ptrdiff_t GUARD = 64;

// Checks the storage around and inside an image the module was handed: the guard bands and
// the row padding hold the pattern, the pixels what `pixel(x, y, byte)` says.
template <typename F>
::testing::AssertionResult laid_out(const ImageWorld& image, F pixel) {
    const bool deep = (image.flags & IMAGE_FLAG_DEEP) != 0;
    const ptrdiff_t pixel_bytes = static_cast<ptrdiff_t>(image.width) * (deep ? 8 : 4);
    // The rows with their padding; the trailing guard starts at this offset.
    const ptrdiff_t body = static_cast<ptrdiff_t>(image.row_bytes) * image.height;
    auto at = [&](ptrdiff_t offset) { return image.pixels[offset]; };
    // Names the area, the offset and both values. The checks stop at the first wrong byte, so one
    // stray write does not flood the test's output.
    auto wrong = [&](const char* what, ptrdiff_t offset, int expected) {
        return ::testing::AssertionFailure() << what << " byte at offset " << offset << " is "
                                             << int(at(offset)) << ", not " << expected;
    };
    // Offsets -64 to -1 are storage positions 0 to 63.
    for (ptrdiff_t i = -GUARD; i < 0; ++i) {
        if (at(i) != pattern_at(static_cast<size_t>(GUARD + i))) {
            return wrong("leading guard", i, pattern_at(static_cast<size_t>(GUARD + i)));
        }
    }
    // The pattern carries on through the pixels without restarting, so the position here depends
    // on the size of the image.
    for (ptrdiff_t i = body; i < body + GUARD; ++i) {
        if (at(i) != pattern_at(static_cast<size_t>(GUARD + i))) {
            return wrong("trailing guard", i, pattern_at(static_cast<size_t>(GUARD + i)));
        }
    }
    for (int32_t y = 0; y < image.height; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * image.row_bytes;
        for (ptrdiff_t i = 0; i < pixel_bytes; ++i) {
            // The quotient is the column and the remainder the byte within the pixel: byte 13 of a
            // 16-bit row is byte 5 of column 1.
            const int expected =
                pixel(static_cast<int32_t>(i / (deep ? 8 : 4)), y, i % (deep ? 8 : 4));
            if (at(row + i) != expected) return wrong("pixel", row + i, expected);
        }
        // Padding follows each row, the last one included, and holds the same running pattern as
        // the guards.
        for (ptrdiff_t i = row + pixel_bytes; i < row + image.row_bytes; ++i) {
            if (at(i) != pattern_at(static_cast<size_t>(GUARD + i))) {
                return wrong("padding", i, pattern_at(static_cast<size_t>(GUARD + i)));
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A layer of varied channels, 8- or 16-bit.
RgbaImage varied_layer(int32_t width, int32_t height, bool deep) {
    // The values depend only on the index, so two calls with the same arguments give equal layers
    // and a mismatch can be repeated.
    RgbaImage image = make_rgba_image(width, height, deep);
    for (size_t i = 0; i < (deep ? image.pixels16.size() : image.pixels.size()); ++i) {
        if (deep) {
            // The remainder keeps values within 0 to 32768, the full range of a 16-bit channel,
            // both ends included.
            image.pixels16[i] = static_cast<uint16_t>(i * 2654435761u % 32769);
        } else {
            image.pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 7);
        }
    }
    return image;
}

// Byte b of pixel (x, y) of a layer as packed in memory.
int layer_byte(const RgbaImage& layer, int32_t x, int32_t y, int b) {
    const size_t pixel = static_cast<size_t>(y) * layer.width + x;
    if (!layer.deep) return layer.pixels[pixel * 4 + b];
    const uint16_t v = layer.pixels16[pixel * 4 + b / 2];
    uint8_t bytes[2];
    // Copying the word takes its bytes in the machine's own order, as they lie in the image. Byte
    // 5 of a 16-bit pixel is the second byte of channel 2.
    std::memcpy(bytes, &v, 2);
    return bytes[b % 2];
}

using test_support::operator<<;

struct ImageCase {
    // Becomes part of the test's name through CaseName.
    const char* name;
    // Bytes asked for after each row; the host rounds them up to a multiple of four, and 0 asks
    // for none.
    int32_t row_padding;
    int32_t width, height;
    bool deep;
};

// Joins the scripted host with the case parameter, so each case runs as a test of its own with a
// new fixture.
class HostImageLayout : public ScriptedHost, public ::testing::WithParamInterface<ImageCase> {};

}  // namespace

// What the module is handed before any render: the layer copied into the input, a cleared
// output and cleared images of its own, each inside the guard pattern.
TEST_P(HostImageLayout, ImagesHoldTheirPixelsInsideTheGuardPattern) {
    const ImageCase& c = GetParam();
    HostConfig config;
    // The padding has to be in the configuration before the host is made with it, and the
    // instance's images come after that.
    config.row_padding = c.row_padding;
    make_host(config);
    const RgbaImage layer = varied_layer(c.width, c.height, c.deep);
    InstanceId id = add_instance(*host, {layer});
    // The expected content of a cleared image; laid_out still checks the pattern around it.
    auto zero = [](int32_t, int32_t, int) { return 0; };
    CallOutcome o = during(
        CMD_INSTANCE_INIT,
        [&](CallContext& ctx) {
            const ImageWorld& input = ctx.params[0]->u.layer;
            // Padding comes in whole words.
            EXPECT_EQ(input.row_bytes, c.width * (c.deep ? 8 : 4) + ((c.row_padding + 3) & ~3));
            // Compares with the test's own copy of the layer, so a row copied to the wrong place
            // or padding overwritten by the copy would be found.
            EXPECT_TRUE(laid_out(
                input, [&](int32_t x, int32_t y, int b) { return layer_byte(layer, x, y, b); }));
            EXPECT_TRUE(laid_out(*ctx.output_image, zero));
            ImageWorld own{};
            EXPECT_EQ(ctx.u()->create_image(ctx.ref(), c.width, c.height, 1, &own), 0);
            // An image the module creates for itself follows the same layout and row padding as
            // those the host hands over.
            EXPECT_TRUE(laid_out(own, zero));
            EXPECT_EQ(ctx.u()->destroy_image(ctx.ref(), &own), 0);
            return 0;
        },
        id);
    // Reading alone, with the image given back, must leave no complaint behind.
    EXPECT_TRUE(o.faults.empty());
    EXPECT_EQ(counts().guard_damage, 0);
}

// In padding_rounded_to_words the 6 becomes (6 + 3) & ~3 = 8, so a row of three 16-bit pixels is
// 24 + 8 = 32 bytes. The two large cases compare 3840 * 2160 * 4 = 33177600 pixel bytes per image.
INSTANTIATE_TEST_SUITE_P(Host, HostImageLayout,
                         ::testing::Values(ImageCase{"small_padded", 16, 5, 3, false},
                                           ImageCase{"small_deep_padded", 16, 5, 3, true},
                                           ImageCase{"unpadded", 0, 7, 2, false},
                                           ImageCase{"padding_rounded_to_words", 6, 3, 3, true},
                                           ImageCase{"uhd_padded", 16, 3840, 2160, false},
                                           ImageCase{"uhd_unpadded", 0, 3840, 2160, false}),
                         test_support::CaseName());

// A layer with nothing to scale still gives the module a defined (cleared) input.
TEST_F(HostImages, AnInputWithoutLayerPixelsIsCleared) {
    RgbaImage no_pixels;
    no_pixels.width = 4;
    no_pixels.height = 2;  // a size, but no pixels behind it
    for (const RgbaImage& layer : {RgbaImage{}, no_pixels}) {
        InstanceId id = add_instance(*host, {layer});
        // Looks at the input straight after the instance is added, with no call to the module in
        // between.
        const ImageWorld& input = instance_input(*host, id);
        EXPECT_TRUE(laid_out(input, [](int32_t, int32_t, int) { return 0; }));
    }
}

// Damage to any byte around the pixels is found, wherever it is.
TEST_F(HostImages, AStrayWriteAnywhereAroundThePixelsIsFound) {
    struct Spot {
        const char* what;
        // Computed from the created image, because the row length is known only once the host has
        // chosen its padding.
        ptrdiff_t (*offset)(const ImageWorld&);
    } spots[] = {
        {"first guard byte", [](const ImageWorld&) -> ptrdiff_t { return -GUARD; }},
        {"last guard byte before the pixels", [](const ImageWorld&) -> ptrdiff_t { return -1; }},
        {"first padding byte", [](const ImageWorld& w) -> ptrdiff_t { return w.width * 4; }},
        {"last padding byte of the last row",
         [](const ImageWorld& w) -> ptrdiff_t { return w.row_bytes * w.height - 1; }},
        {"first byte after the rows",
         [](const ImageWorld& w) -> ptrdiff_t { return w.row_bytes * w.height; }},
        {"last guard byte",
         [](const ImageWorld& w) -> ptrdiff_t { return w.row_bytes * w.height + GUARD - 1; }},
    };
    // A short and a long row, so that the position of the damage within the rows varies as well.
    for (int32_t width : {3, 300}) {
        for (const Spot& spot : spots) {
            SCOPED_TRACE(std::string(spot.what) + ", width " + std::to_string(width));
            // Each spot needs a new host, or the damage counted for the spots before it would add
            // up.
            make_host();
            during(CMD_ABOUT, [&](CallContext& c) {
                ImageWorld image{};
                c.u()->create_image(c.ref(), width, 4, 1, &image);
                // Flipping all the bits changes the byte whatever it held; writing a fixed value
                // could happen to match the pattern.
                image.pixels[spot.offset(image)] ^= 0xFF;
                c.u()->destroy_image(c.ref(), &image);
                return 0;
            });
            // The damage is counted when the image is destroyed, and must not be counted a second
            // time by the check after the call.
            EXPECT_EQ(counts().guard_damage, 1);
        }
    }
}

// Each new frame replaces the layer whole, whether it fits the room of the one before or not.
TEST_F(HostImages, EachNewLayerIsTheInputTheModuleSees) {
    // The sequence keeps the size, shrinks it, grows it with a change of depth, and then goes back
    // to the first frame.
    const RgbaImage frames[] = {varied_layer(4, 3, false), numbered_layer(4, 3),
                                varied_layer(2, 2, false), varied_layer(5, 4, true),
                                varied_layer(4, 3, false)};
    InstanceId id = add_instance(*host, {frames[0]});
    // The first round sets the frame the instance already has, so replacing a layer with an equal
    // one is covered too.
    for (const RgbaImage& frame : frames) {
        set_layer(*host, id, {frame});
        // Checks the guards and the padding as well as the pixels, since both move when the size
        // or the depth changes.
        EXPECT_TRUE(laid_out(instance_input(*host, id), [&](int32_t x, int32_t y, int b) {
            return layer_byte(frame, x, y, b);
        }));
    }
}

// A frame of the same size takes the memory of the one before: what the module wrote into
// the old output, or the old frame itself, must not show through.
TEST_F(HostImages, ANewFrameOfTheSameSizeShowsNothingOfTheOldOne) {
    InstanceId id = add_instance(*host, {varied_layer(6, 4, false)});
    // Writes the pixels of each row but not the padding, so the old output is dirty without
    // counting as guard damage.
    auto scribble = [](CallContext& c) {
        ImageWorld& out = *c.output_image;
        for (int32_t y = 0; y < out.height; ++y)
            std::memset(out.pixels + y * out.row_bytes, 0x77, out.width * 4);
        return 0;
    };
    auto zero = [](int32_t, int32_t, int) { return 0; };
    RgbaImage no_pixels;
    no_pixels.width = 6;
    no_pixels.height = 4;
    struct Case {
        const char* what;
        RgbaImage frame;
        // Covers a render and a different command, because the output has to be clear for
        // whichever call comes first.
        int32_t command;  // the first call the module gets after the new frame
    } cases[] = {
        {"a render", varied_layer(6, 4, false), CMD_RENDER},
        {"another command", numbered_layer(6, 4), CMD_FRAME_PREPARE},
        {"a frame without pixels", no_pixels, CMD_FRAME_PREPARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs in every round, so the output is dirty again before each new frame.
        during(CMD_RENDER, scribble, id);
        const uint8_t* old_pixels = instance_input(*host, id).pixels;
        set_layer(*host, id, {c.frame});
        // Without this the checks below would prove little: in newly allocated memory the old
        // frame could not show through anyway.
        EXPECT_EQ(instance_input(*host, id).pixels, old_pixels);  // the same memory
        during(
            c.command,
            [&](CallContext& ctx) {
                EXPECT_TRUE(laid_out(*ctx.output_image, zero));
                EXPECT_TRUE(laid_out(ctx.params[0]->u.layer, [&](int32_t x, int32_t y, int b) {
                    // A frame without pixels must read as zeros, not as the frame that was in this
                    // memory before.
                    return c.frame.pixels.empty() ? 0 : layer_byte(c.frame, x, y, b);
                }));
                return 0;
            },
            id);
    }
}
