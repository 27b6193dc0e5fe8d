// Host images: guarded rows, scaling by area, sampling, and misuse of destroyed images.
#include <climits>
#include <cstring>

#include "scripted_host.h"

using namespace hostsim;

namespace {

// An 8-bit (or 16-bit) ImageWorld over packed test data.
struct TestImage {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    ImageWorld world{};
    TestImage(int32_t w, int32_t h, bool deep) {
        world.width = w;
        world.height = h;
        world.flags = deep ? IMAGE_FLAG_DEEP : 0;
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
    std::vector<uint32_t> get(int c) const {
        std::vector<uint32_t> out;
        size_t n = static_cast<size_t>(world.width * world.height);
        for (size_t i = 0; i < n; ++i)
            out.push_back(words.empty() ? bytes[i * 4 + c] : words[i * 4 + c]);
        return out;
    }
};

}  // namespace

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
        src.set(1, c.source);
        area_scale(src.world, dst.world);
        EXPECT_EQ(dst.get(1), c.expected);
    }
}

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
    image.set(1, {0, 1, 2, 10, 11, 12});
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
    const uint8_t expected8[] = {0, 1, 128, 255};
    for (int32_t x = 0; x < 4; ++x) {
        uint8_t pixel[4];
        sample_pixel8(deep.world, x << 16, 0, pixel);
        EXPECT_EQ(pixel[1], expected8[x]);
        Pixel16 p16;
        sample_pixel16(deep.world, x << 16, 0, &p16);
        EXPECT_EQ(p16.red, deep.words[static_cast<size_t>(x) * 4 + 1]);
    }
    TestImage narrow(3, 1, false);
    narrow.set(1, {0, 128, 255});
    const uint16_t expected16[] = {0, 16448, 32768};
    for (int32_t x = 0; x < 3; ++x) {
        Pixel16 p16;
        sample_pixel16(narrow.world, x << 16, 0, &p16);
        EXPECT_EQ(p16.red, expected16[x]);
    }
}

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
        EXPECT_GT(clean.row_bytes, 5 * 4);
        EXPECT_EQ(clean.row_bytes % 4, 0);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t i = 0; i < 20; ++i) {
                EXPECT_EQ(clean.pixels[y * clean.row_bytes + i], 0);
                clean.pixels[y * clean.row_bytes + i] = 0xEE;  // every pixel byte may be written
            }
        }
        int32_t w1 = 0, w2 = 0;
        EXPECT_EQ(u->query_image(c.ref(), &clean, &w1, &w2), 0);
        EXPECT_EQ(counts().images, 1);
        EXPECT_EQ(u->destroy_image(c.ref(), &clean), 0);
        EXPECT_EQ(counts().guard_damage, 0);

        EXPECT_EQ(u->create_image(c.ref(), 5, 3, 1, &row_overrun), 0);
        row_overrun.pixels[row_overrun.row_bytes + 20] = 1;  // one byte past row 1's pixels
        EXPECT_EQ(u->destroy_image(c.ref(), &row_overrun), 0);
        EXPECT_EQ(counts().guard_damage, 1);

        ImageWorld before_first{};
        u->create_image(c.ref(), 2, 2, 1, &before_first);
        before_first.pixels[-1] = 1;  // found by the check after the call
        return 0;
    });
    EXPECT_EQ(counts().guard_damage, 2);
    EXPECT_EQ(counts().images, 1);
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
            ImageWorld stale = image;
            EXPECT_EQ(u->destroy_image(c.ref(), &image), 0);
            SampleParams sp{};
            sp.source = &stale;
            uint8_t pixel[4];
            Pixel16 p16;
            const ImageWorld* input = &c.params[0]->u.layer;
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
            EXPECT_EQ(counts().image_misuse, 10);
            EXPECT_EQ(counts().images, 0);

            // A world whose fields were changed no longer names the host's image.
            ImageWorld forged{};
            u->create_image(c.ref(), 3, 3, 1, &forged);
            ImageWorld moved = forged;
            moved.width = 300;
            EXPECT_EQ(u->query_image(c.ref(), &moved, nullptr, nullptr), RESULT_HOST_ERROR);
            EXPECT_EQ(u->destroy_image(c.ref(), &forged), 0);
            return 0;
        },
        id);
}

TEST_F(HostImages, ScaleAndSampleThroughTheCallbacks) {
    RgbaImage layer = make_rgba_image(4, 2, true);
    for (int32_t x = 0; x < 4; ++x) {
        for (int32_t y = 0; y < 2; ++y) {
            uint16_t* p = pixel16(layer, x, y);
            p[0] = 32768;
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
            u->create_image(c.ref(), 2, 1, 1, &small);
            EXPECT_EQ(u->scale_image(c.ref(), input, &small, nullptr, nullptr), 0);
            EXPECT_EQ(small.pixels[0], 255);
            EXPECT_EQ(small.pixels[1], 0);
            EXPECT_EQ(small.pixels[4 + 1], 255);
            EXPECT_EQ(small.pixels[4 + 2], 128);

            SampleParams sp{};
            sp.source = input;
            Pixel16 p16;
            EXPECT_EQ(u->sample_image16(c.ref(), 3 << 16, 5 << 16, &sp, &p16), 0);
            EXPECT_EQ(p16.red, 32768);
            EXPECT_EQ(p16.green, 16384);
            uint8_t p8[4];
            EXPECT_EQ(u->sample_image8(c.ref(), -(1 << 16), 0, &sp, p8), 0);
            EXPECT_EQ(p8[1], 0);
            EXPECT_EQ(p8[2], 128);
            u->destroy_image(c.ref(), &small);
            return 0;
        },
        id);
}

TEST_F(HostImages, TheInputAtADownsampleIsTheLayerScaledByTheFactors) {
    LayerSetup setup{numbered_layer(10, 6), {1, 2}, {1, 3}};
    InstanceId id = add_instance(*host, setup);
    during(
        CMD_RENDER,
        [&](CallContext& c) {
            EXPECT_EQ(c.input->width, 10);  // the layer at full resolution
            EXPECT_EQ(c.input->height, 6);
            EXPECT_EQ(c.input->downsample_x.num, 1);
            EXPECT_EQ(c.input->downsample_x.den, 2u);
            EXPECT_EQ(c.input->downsample_y.den, 3u);
            const ImageWorld& input = c.params[0]->u.layer;
            EXPECT_EQ(input.width, 5);
            EXPECT_EQ(input.height, 2);
            EXPECT_EQ(c.output_image->width, 5);
            EXPECT_EQ(c.output_image->height, 2);
            // Pixel (1, 1) averages source columns 2..3 and rows 3..5 of red x + 10 y: 42.5.
            const uint8_t* p = input.pixels + input.row_bytes + 4;
            EXPECT_EQ(p[1], 43);
            EXPECT_EQ(p[2], 200);
            return 0;
        },
        id);
}
