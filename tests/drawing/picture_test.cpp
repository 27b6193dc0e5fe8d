// DrawPicture: a small generated picture into a one-bit surface and into a window port, and
// pictures that must be refused without drawing or reading past their end.
#include <functional>

#include "drawing/drawing_fixture.h"

namespace drawing_test {
namespace {

constexpr Bgr K{0, 0, 0};        // black
constexpr Bgr W{255, 255, 255};  // white
// Blue comes first, so this is red 0xF0 with a little green and blue.
constexpr Bgr R{0x10, 0x20, 0xF0};
// Chosen to tell luminance from a plain average. The mean of 0x30, 0xE0 and 0x40 is 112, which
// would be dark, while the usual luminance weights give about 156, which is light.
constexpr Bgr G{0x30, 0xE0, 0x40};

// Five by three, every row different, so a picture drawn upside down or mirrored shows.
const std::vector<std::vector<Bgr>> ROWS = {
    {K, K, W, W, K},
    {W, K, W, K, W},
    {R, G, W, K, K},
};

// Turns a picture pixel into the packed form that window.pixel returns, so the two can be compared
// directly.
int32_t rgb_of(const Bgr& p) {
    return rgb(p.red, p.green, p.blue);
}

using Pictures = DrawingTest;

TEST_F(Pictures, DrawsIntoAOneBitSurfaceWithTheDarkPixelsSet) {
    LoadedResource picture(make_picture(ROWS));
    ASSERT_NE(picture.handle, nullptr);
    Surface surface(0, 0, 4, 7);
    ASSERT_EQ(surface.result, 0);
    {
        CurrentPort current(surface.world);
        const Rect everything{0, 0, 4, 7};
        MacInvertRect(&everything);  // all set: white picture pixels must clear them
        // Three rows by five columns, the picture's own size, so nothing is scaled. Row 0 and
        // columns 0 and 6 lie outside and must stay set.
        const Rect at{1, 1, 4, 6};
        DrawPicture(picture.handle, &at);
    }
    // The dark rule weighs the channels by luminance: this red is dark, this green light.
    EXPECT_EQ(surface.text(),
              (std::vector<std::string>{"#######", "###..##", "#.#.#.#", "##..###"}));
}

TEST_F(Pictures, DrawsIntoAWindowPortInItsColours) {
    struct Case {
        const char* what;
        bool top_down;
        Rect at;
    };
    const Case cases[] = {
        {"bottom-up rows", false, {1, 2, 4, 7}},
        {"top-down rows", true, {1, 2, 4, 7}},
    };
    for (const Case& c : cases) {
        // Both storage orders are built from the same ROWS and must look the same on screen, so
        // one formula for the expected pixel serves both cases.
        LoadedResource picture(make_picture(ROWS, "Eyedroppers", c.top_down));
        Window window(8, 5);
        CurrentPort current(window.port);
        DrawPicture(picture.handle, &c.at);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                // The rect covers rows 1 to 3 and columns 2 to 6. Subtracting its top left corner
                // gives the place in ROWS, so window pixel (2, 1) is ROWS[0][0].
                const bool inside = y >= 1 && y < 4 && x >= 2 && x < 7;
                const int32_t expected =
                    inside ? rgb_of(ROWS[y - 1][x - 2]) : rgb(0x11, 0x22, 0x33);
                EXPECT_EQ(window.pixel(x, y), expected) << c.what << " at " << x << "," << y;
            }
        }
        EXPECT_TRUE(window.spare_bytes_untouched()) << c.what;
    }
}

TEST_F(Pictures, IsScaledToTheRectAndClippedToThePort) {
    LoadedResource picture(make_picture({{K, W}, {W, K}}));
    struct Case {
        const char* what;
        Rect at;
        std::vector<std::string> expected;
    };
    // Scaling follows the whole rect and clipping comes after. In "across the top left" only
    // picture pixel (1, 1) reaches the port, at (0, 0). In "across the bottom right" each pixel is
    // doubled and the one visible spot comes from (0, 0). Squeezing two rows into one keeps the
    // upper row.
    const Case cases[] = {
        {"doubled", {0, 0, 4, 4}, {"##..", "##..", "..##", "..##"}},
        {"squeezed to one row", {1, 0, 2, 4}, {"....", "##..", "....", "...."}},
        {"across the top left", {-1, -1, 1, 1}, {"#...", "....", "....", "...."}},
        {"across the bottom right", {3, 3, 7, 7}, {"....", "....", "....", "...#"}},
        {"empty rect", {2, 2, 2, 4}, {"....", "....", "....", "...."}},
    };
    for (const Case& c : cases) {
        Surface surface(0, 0, 4, 4);
        CurrentPort current(surface.world);
        DrawPicture(picture.handle, &c.at);
        EXPECT_EQ(surface.text(), c.expected) << c.what;
    }
}

// Offsets into a picture made by make_picture with the default name.
constexpr size_t NAME_END = 2 + 11;  // the NUL after "Eyedroppers"
// With the name ending at 13, the count is at 14, the frame at 16 and the bitmap header at 24.
// Each offset builds on the one before, so a name of another length would move them all.
constexpr size_t COUNT_AT = NAME_END + 1;
constexpr size_t FRAME_AT = COUNT_AT + 2;
constexpr size_t INFO_AT = FRAME_AT + 8;

// Stores the low byte first, as the format does, and overwrites in place. For example, -5 becomes
// FB FF.
void put16(std::vector<uint8_t>& p, size_t at, int32_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The wide parameter takes both large unsigned and negative values, of which the low 32 bits are
// kept: -0x7FFFFFFF becomes 01 00 00 80.
void put32(std::vector<uint8_t>& p, size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST_F(Pictures, MalformedPicturesDrawNothingAndAreCounted) {
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        Edit edit;
    };
    // Each edit spoils one thing in a good picture. The huge values aim at overflow: 0x40000000
    // palette entries of four bytes make 2 to the power 32, which would wrap to 0 in 32-bit
    // arithmetic and seem to fit.
    const Case cases[] = {
        {"version 2", [](auto& p) { put16(p, 0, 2); }},
        {"name never ends", [](auto& p) { std::fill(p.begin() + 2, p.end(), 'x'); }},
        {"two pictures", [](auto& p) { put16(p, COUNT_AT, 2); }},
        {"empty frame", [](auto& p) { put16(p, FRAME_AT + 4, 0); }},
        {"inside-out frame", [](auto& p) { put16(p, FRAME_AT + 6, -5); }},
        {"header size 12", [](auto& p) { put32(p, INFO_AT, 12); }},
        {"header size 108", [](auto& p) { put32(p, INFO_AT, 108); }},
        {"width 0", [](auto& p) { put32(p, INFO_AT + 4, 0); }},
        {"negative width", [](auto& p) { put32(p, INFO_AT + 4, -5); }},
        {"height 0", [](auto& p) { put32(p, INFO_AT + 8, 0); }},
        {"two planes", [](auto& p) { put16(p, INFO_AT + 12, 2); }},
        {"32 bits a pixel", [](auto& p) { put16(p, INFO_AT + 14, 32); }},
        {"compressed", [](auto& p) { put32(p, INFO_AT + 16, 1); }},
        {"palette past the end", [](auto& p) { put32(p, INFO_AT + 32, 256); }},
        {"huge palette", [](auto& p) { put32(p, INFO_AT + 32, 0x40000000); }},
        {"more rows than stored", [](auto& p) { put32(p, INFO_AT + 8, 4); }},
        {"wider than stored", [](auto& p) { put32(p, INFO_AT + 4, 7); }},
        {"huge width", [](auto& p) { put32(p, INFO_AT + 4, 0x7FFFFFFF); }},
        {"huge height", [](auto& p) { put32(p, INFO_AT + 8, -0x7FFFFFFF); }},
        {"one byte short", [](auto& p) { p.pop_back(); }},
    };
    const std::vector<uint8_t> good = make_picture(ROWS);
    // Checks that the offsets above still match what make_picture builds. If they did not, the
    // edits would hit other bytes and the cases would no longer test what they say.
    ASSERT_EQ(good[NAME_END], 0);
    ASSERT_EQ(good[INFO_AT], 40);
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one edit never hides behind another.
        std::vector<uint8_t> bad = good;
        c.edit(bad);
        LoadedResource picture(bad);
        Window window(5, 3);
        CurrentPort current(window.port);
        const int32_t misuse = misuse_so_far();
        const Rect at{0, 0, 3, 5};
        DrawPicture(picture.handle, &at);
        // Exactly one misuse a picture, however many checks it would fail. The total at the end
        // relies on this and follows the length of the table.
        EXPECT_EQ(misuse_so_far(), misuse + 1) << c.what;
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                ASSERT_EQ(window.pixel(x, y), rgb(0x11, 0x22, 0x33)) << c.what;
            }
        }
    }
    expected_misuse = static_cast<int32_t>(std::size(cases));
}

TEST_F(Pictures, EveryTruncationIsRefused) {
    const std::vector<uint8_t> good = make_picture(ROWS);
    Surface surface(0, 0, 3, 5);
    CurrentPort current(surface.world);
    // Runs from an empty resource to one that lacks only its last byte. The full size is left out
    // because that picture is valid.
    for (size_t size = 0; size < good.size(); ++size) {
        LoadedResource picture(std::vector<uint8_t>(good.begin(), good.begin() + size));
        const int32_t misuse = misuse_so_far();
        const Rect at{0, 0, 3, 5};
        DrawPicture(picture.handle, &at);
        ASSERT_EQ(misuse_so_far(), misuse + 1) << "size " << size;
        ASSERT_EQ(surface.text(), (std::vector<std::string>{".....", ".....", "....."}))
            << "size " << size;
    }
    expected_misuse = static_cast<int32_t>(good.size());
}

TEST_F(Pictures, OnlyLivePictureResourcesAreDrawn) {
    Surface surface(0, 0, 3, 5);
    CurrentPort current(surface.world);
    const Rect at{0, 0, 3, 5};
    // A handle the library did not make, even one holding a good picture.
    std::vector<uint8_t> bytes = make_picture(ROWS);
    // Gives the bytes the shape of a Handle. The picture itself is good, so only the handle's
    // origin can be the reason for refusing it.
    char* master = reinterpret_cast<char*>(bytes.data());
    DrawPicture(&master, &at);
    Handle released = nullptr;
    {
        LoadedResource picture(make_picture(ROWS));
        // Keeps the handle past the end of the block, where the helper has released it, so the
        // next call gets a stale one.
        released = picture.handle;
    }
    DrawPicture(released, &at);
    DrawPicture(nullptr, &at);
    LoadedResource picture(make_picture(ROWS));
    DrawPicture(picture.handle, nullptr);
    EXPECT_EQ(surface.text(), (std::vector<std::string>{".....", ".....", "....."}));
    SetGWorld(nullptr, nullptr);
    DrawPicture(picture.handle, &at);  // no current port
    SetGWorld(surface.world, nullptr);
    // A foreign handle, a released one, a null one, a null rect and a missing current port count
    // one each.
    expected_misuse = 5;
}

}  // namespace
}  // namespace drawing_test
