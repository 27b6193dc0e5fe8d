// The host's scaling (the layer at a downsample, the scale_image callback) against the
// straightforward reference: the same bytes for every size pair up to a bound, for long spans
// along each axis, for sums past 32 bits and for the sizes the module really scales.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "area_scale_reference.h"
#include "hostsim/image.h"
#include "support/case_names.h"

namespace {

constexpr uint8_t OUTSIDE = 0xC3;  // every byte that is not a pixel: padding and the margin

// A padded image over its own bytes, with a margin after the last row.
struct Picture {
    std::vector<uint8_t> bytes;
    ImageWorld world{};
    Picture(int32_t width, int32_t height, bool deep, int32_t padding = 4) {
        world.width = width;
        world.height = height;
        world.flags = deep ? IMAGE_FLAG_DEEP : 0;
        world.row_bytes = width * (deep ? 8 : 4) + padding;
        bytes.assign(static_cast<size_t>(world.row_bytes) * height + 16, OUTSIDE);
        world.pixels = bytes.data();
    }
    Picture(const Picture& other) : bytes(other.bytes), world(other.world) {
        world.pixels = bytes.data();
    }
    bool deep() const { return (world.flags & IMAGE_FLAG_DEEP) != 0; }
    // Every channel of every pixel set by `value(x, y, c)`.
    template <typename F>
    void fill(F value) {
        for (int32_t y = 0; y < world.height; ++y) {
            uint8_t* row = world.pixels + static_cast<size_t>(y) * world.row_bytes;
            for (int32_t x = 0; x < world.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    uint32_t v = value(x, y, c);
                    if (deep()) {
                        reinterpret_cast<uint16_t*>(row)[x * 4 + c] = static_cast<uint16_t>(v);
                    } else {
                        row[x * 4 + c] = static_cast<uint8_t>(v);
                    }
                }
            }
        }
    }
    // Random channels over the whole range of the depth, also 16-bit values past 32768.
    void fill_random(std::mt19937& rng) {
        const uint32_t top = deep() ? 65535 : 255;
        fill([&](int32_t, int32_t, int) { return rng() % (top + 1); });
    }
};

const char* depth(bool deep) {
    return deep ? "16" : "8";
}

std::string describe(const ImageWorld& source, int32_t width, int32_t height, bool deep) {
    return std::to_string(source.width) + "x" + std::to_string(source.height) + "@" +
           depth((source.flags & IMAGE_FLAG_DEEP) != 0) + " -> " + std::to_string(width) + "x" +
           std::to_string(height) + "@" + depth(deep);
}

// Scales `source` both ways into identical destinations and compares every byte, padding and
// margin included.
::testing::AssertionResult same_as_reference(const Picture& source, int32_t width, int32_t height,
                                             bool deep) {
    Picture expected(width, height, deep);
    Picture actual(expected);
    reference::area_scale(source.world, expected.world);
    if (!hostsim::area_scale(source.world, actual.world)) {
        return ::testing::AssertionFailure()
               << describe(source.world, width, height, deep) << ": nothing written";
    }
    if (actual.bytes != expected.bytes) {
        size_t at = 0;
        while (actual.bytes[at] == expected.bytes[at]) ++at;
        return ::testing::AssertionFailure()
               << describe(source.world, width, height, deep) << ": byte " << at << " is "
               << int(actual.bytes[at]) << ", not " << int(expected.bytes[at]);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ScalingMatchesTheReference, EverySizePairUpTo12x12AtEveryDepth) {
    std::mt19937 rng(11);
    for (bool src_deep : {false, true}) {
        for (int32_t sw = 1; sw <= 12; ++sw) {
            for (int32_t sh = 1; sh <= 12; ++sh) {
                Picture source(sw, sh, src_deep);
                source.fill_random(rng);
                for (bool dst_deep : {false, true}) {
                    for (int32_t dw = 1; dw <= 12; ++dw) {
                        for (int32_t dh = 1; dh <= 12; ++dh) {
                            ASSERT_TRUE(same_as_reference(source, dw, dh, dst_deep));
                        }
                    }
                }
            }
        }
    }
}

// Long spans, where many source pixels lie wholly inside one destination pixel, and long
// enlargements, along each axis in turn.
TEST(ScalingMatchesTheReference, EverySizePairUpTo64AlongEachAxis) {
    std::mt19937 rng(12);
    for (bool src_deep : {false, true}) {
        for (int32_t s = 1; s <= 64; ++s) {
            Picture wide(s, 3, src_deep), tall(3, s, src_deep);
            wide.fill_random(rng);
            tall.fill_random(rng);
            for (int32_t d = 1; d <= 64; ++d) {
                for (bool dst_deep : {false, true}) {
                    ASSERT_TRUE(same_as_reference(wide, d, 2, dst_deep));
                    ASSERT_TRUE(same_as_reference(tall, 2, d, dst_deep));
                }
            }
        }
    }
}

// Spans longer than the plain sums can hold, of the largest values: more than 65536 16-bit
// pixels across (the sums along a row), more than 257 8-bit rows and more than 65536 16-bit
// rows down (the sums down the columns).
TEST(ScalingMatchesTheReference, SumsPastTheirPlainAccumulators) {
    struct Long {
        int32_t width, height;
        bool deep;
    } cases[] = {{65538, 2, true}, {131075, 2, true}, {2, 600, false}, {2, 131075, true}};
    for (const Long& c : cases) {
        Picture source(c.width, c.height, c.deep);
        const uint32_t top = c.deep ? 65535 : 255;
        source.fill(
            [&](int32_t x, int32_t y, int ch) { return (x + y) % 7 == 0 && ch == 1 ? 0 : top; });
        for (int32_t d : {1, 2, 3}) {
            const int32_t dw = c.width > c.height ? d : 1;
            const int32_t dh = c.width > c.height ? 1 : d;
            EXPECT_TRUE(same_as_reference(source, dw, dh, true));
            EXPECT_TRUE(same_as_reference(source, dw, dh, false));
        }
    }
}

namespace {

using test_support::operator<<;

struct RealScaling {
    const char* name;
    int32_t sw, sh;
    bool src_deep;
    int32_t dw, dh;
    bool dst_deep;
};

class ScalingAtRealSizes : public ::testing::TestWithParam<RealScaling> {};

}  // namespace

TEST_P(ScalingAtRealSizes, MatchesTheReference) {
    const RealScaling& c = GetParam();
    std::mt19937 rng(13);
    Picture source(c.sw, c.sh, c.src_deep, 16);
    source.fill_random(rng);
    EXPECT_TRUE(same_as_reference(source, c.dw, c.dh, c.dst_deep));
}

// The layer copied 1:1 into the input, the layer at half resolution, the panel's preview of
// an 8- and a 16-bit layer.
INSTANTIATE_TEST_SUITE_P(
    Host, ScalingAtRealSizes,
    ::testing::Values(RealScaling{"uhd_input", 3840, 2160, false, 3840, 2160, false},
                      RealScaling{"uhd_deep_input", 3840, 2160, true, 3840, 2160, true},
                      RealScaling{"uhd_at_half", 3840, 2160, false, 1920, 1080, false},
                      RealScaling{"uhd_preview", 3840, 2160, false, 180, 101, false},
                      RealScaling{"uhd_deep_preview", 3840, 2160, true, 180, 101, false},
                      RealScaling{"hd_preview", 1920, 1080, false, 180, 101, false},
                      RealScaling{"odd_preview", 1999, 1001, false, 180, 90, false}),
    test_support::CaseName());
