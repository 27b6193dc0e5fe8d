// CopyBits: one bit to colour through the current port's colours, plain copies between ports
// of one depth, nearest-neighbour scaling, clipping and overlapping copies.
#include "drawing/drawing_fixture.h"

namespace drawing_test {
namespace {

// Draws known patterns into small one-bit surfaces and windows, runs CopyBits between them and
// compares the resulting pixels, as text or one by one, with hand-worked results. set_bits makes
// the source pattern, copy makes the ordinary unmasked call, and window tests start from OLD so
// that an untouched pixel can be told from a drawn one. Colours come from whichever port is
// current, so a CurrentPort guard has to be in place before colours are set. Rects run top, left,
// bottom, right with the last two exclusive. The base fixture's teardown also compares live
// objects and misuse counts with those at the start.
constexpr int32_t OLD = rgb(0x11, 0x22, 0x33);

// Inverts each rect of a fresh one-bit surface, so its set bits form a known pattern.
void set_bits(const Surface& surface, std::initializer_list<Rect> rects) {
    // MacInvertRect draws in the current port, so the surface has to be current first; the guard
    // puts the earlier port back on return. Rects must not overlap, since a bit inverted twice is
    // clear again.
    CurrentPort current(surface.world);
    for (const Rect& r : rects) MacInvertRect(&r);
}

void copy(CGrafPtr from, CGrafPtr to, const Rect& from_rect, const Rect& to_rect) {
    CopyBits(GetPortBitMapForCopyBits(from), GetPortBitMapForCopyBits(to), &from_rect, &to_rect,
             COPY_MODE_SOURCE, nullptr);
}

using CopyBitsTest = DrawingTest;

TEST_F(CopyBitsTest, OneBitSourceComesOutInTheCurrentPortsColours) {
    struct Case {
        RGBColor fore, back;
        int32_t fore_out, back_out;
    };
    // Each 16-bit component is expected to keep its high byte only: 0x10FF gives 0x10. The last
    // case separates cutting from rounding, because 0x12FF scaled to the nearest 8-bit value would
    // be 0x13.
    const Case cases[] = {
        {{0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, rgb(0, 0, 0), rgb(255, 255, 255)},
        {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}, rgb(255, 255, 255), rgb(0, 0, 0)},
        {{0xC000, 0x10FF, 0x2001},
         {0x3012, 0xA0A0, 0xF0F0},
         rgb(0xC0, 0x10, 0x20),
         rgb(0x30, 0xA0, 0xF0)},
        {{0x12FF, 0x12FF, 0x12FF},
         {0x12FF, 0x12FF, 0x12FF},
         rgb(0x12, 0x12, 0x12),
         rgb(0x12, 0x12, 0x12)},
    };
    Surface icon(0, 0, 2, 4);
    ASSERT_EQ(icon.result, 0);
    set_bits(icon, {{0, 0, 1, 2}, {1, 2, 2, 4}});
    // Checks the source pattern on its own first, so a fault in inverting is not mistaken for one
    // in copying.
    ASSERT_EQ(icon.text(), (std::vector<std::string>{"##..", "..##"}));
    for (const Case& c : cases) {
        Window window(6, 4, OLD);
        CurrentPort current(window.port);
        RGBForeColor(&c.fore);
        RGBBackColor(&c.back);
        copy(icon.world, window.port, {0, 0, 2, 4}, {1, 2, 3, 6});
        // With equal colours both entries have the same key and just one is kept; the expected
        // text for that case relies on it being 'F'.
        const std::map<int32_t, char> legend = {{c.fore_out, 'F'}, {c.back_out, 'B'}, {OLD, '.'}};
        const std::vector<std::string> expected =
            c.fore_out == c.back_out
                ? std::vector<std::string>{"......", "..FFFF", "..FFFF", "......"}
                : std::vector<std::string>{"......", "..FFBB", "..BBFF", "......"};
        EXPECT_EQ(window.text(legend), expected) << std::hex << c.fore_out << " on " << c.back_out;
        EXPECT_TRUE(window.spare_bytes_untouched());
    }
}

// The destination port is given red and blue, then a different port is made current. Black and
// white in the result show that the destination's own colours were not consulted.
TEST_F(CopyBitsTest, TheColoursAreTheCurrentPortsNotTheDestinations) {
    Surface icon(0, 0, 1, 2);
    set_bits(icon, {{0, 0, 1, 1}});
    Window destination(2, 1, OLD);
    Window current_window(1, 1);
    const RGBColor red{0xFFFF, 0, 0};
    const RGBColor blue{0, 0, 0xFFFF};
    {
        CurrentPort current(destination.port);
        RGBForeColor(&red);
        RGBBackColor(&blue);
    }
    CurrentPort current(current_window.port);  // black on white
    copy(icon.world, destination.port, {0, 0, 1, 2}, {0, 0, 1, 2});
    EXPECT_EQ(destination.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(destination.pixel(1, 0), rgb(255, 255, 255));
}

TEST_F(CopyBitsTest, SameDepthCopiesArePlainWhateverTheColours) {
    // Gives all six pixels different colours, so a swapped, shifted or tinted pixel shows up; (2,
    // 1), for example, is rgb(12, 20, 198).
    auto pattern = [](int32_t x, int32_t y) { return rgb(10 + x, 20 * y, 200 - x * y); };
    Window source(3, 2, pattern);
    Window destination(3, 2, OLD);
    Surface bits_from(0, 0, 1, 3);
    Surface bits_to(0, 0, 1, 3);
    set_bits(bits_from, {{0, 1, 1, 2}});
    CurrentPort current(destination.port);
    const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
    const RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&white);  // would turn set bits clear if one bit to one bit used colours
    RGBBackColor(&red);
    copy(source.port, destination.port, {0, 0, 2, 3}, {0, 0, 2, 3});
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(destination.pixel(x, y), pattern(x, y));
    }
    EXPECT_TRUE(destination.spare_bytes_untouched());
    copy(bits_from.world, bits_to.world, {0, 0, 1, 3}, {0, 0, 1, 3});
    EXPECT_EQ(bits_to.text(), (std::vector<std::string>{".#."}));
}

// The greys 127 and 128 sit on either side of the threshold: 127 sets its bit and 128 leaves it
// clear.
TEST_F(CopyBitsTest, ColourToOneBitSetsTheDarkPixels) {
    Window source(4, 1, [](int32_t x, int32_t) {
        const int32_t colors[] = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(127, 127, 127),
                                  rgb(128, 128, 128)};
        return colors[x];
    });
    Surface bits(0, 0, 1, 4);
    copy(source.port, bits.world, {0, 0, 1, 4}, {0, 0, 1, 4});
    EXPECT_EQ(bits.text(), (std::vector<std::string>{"#.#."}));
}

TEST_F(CopyBitsTest, DifferentSizesScaleByNearestNeighbour) {
    struct Case {
        const char* what;
        Rect source_bounds;
        // The list only refers to its array, which lives as long as `cases` because the entries
        // are initialised in place. Copying in a Case built elsewhere could leave it dangling.
        std::initializer_list<Rect> set;
        Rect from, to;
        Rect destination_bounds;
        std::vector<std::string> expected;
    };
    // The expected rows take source offset = destination offset * source size / destination size,
    // rounded down. In "three to two", column 1 reads 1 * 3 / 2 = 1, the set bit; sampling at
    // pixel centres would read column 2 and give "..". In "halve", columns 0 and 1 read 0 and 2,
    // so the bit at 3 is skipped.
    const Case cases[] = {
        {"double",
         {0, 0, 2, 2},
         {{0, 0, 1, 1}, {1, 1, 2, 2}},
         {0, 0, 2, 2},
         {0, 0, 4, 4},
         {0, 0, 4, 4},
         {"##..", "##..", "..##", "..##"}},
        {"halve",
         {0, 0, 1, 4},
         {{0, 0, 1, 1}, {0, 3, 1, 4}},
         {0, 0, 1, 4},
         {0, 0, 1, 2},
         {0, 0, 1, 2},
         {"#."}},
        {"three to two",
         {0, 0, 1, 3},
         {{0, 1, 1, 2}},
         {0, 0, 1, 3},
         {0, 0, 1, 2},
         {0, 0, 1, 2},
         {".#"}},
        {"one pixel stretched",
         {0, 0, 3, 3},
         {{1, 1, 2, 2}},
         {1, 1, 2, 2},
         {0, 0, 2, 3},
         {0, 0, 2, 3},
         {"###", "###"}},
        {"offset coordinates",
         {5, 10, 7, 12},
         {{5, 10, 6, 11}},
         {5, 10, 7, 12},
         {-3, -2, 1, 2},
         {-3, -2, 1, 2},
         {"##..", "##..", "....", "...."}},
    };
    for (const Case& c : cases) {
        const Rect& sb = c.source_bounds;
        const Rect& db = c.destination_bounds;
        Surface from(sb.top, sb.left, sb.bottom, sb.right);
        Surface to(db.top, db.left, db.bottom, db.right);
        set_bits(from, c.set);
        // No port is current here, which one-bit to one-bit copies can do without as they use no
        // colours.
        copy(from.world, to.world, c.from, c.to);
        EXPECT_EQ(to.text(), c.expected) << c.what;
    }
}

TEST_F(CopyBitsTest, PixelsOffEitherPortAreLeftAlone) {
    Surface icon(0, 0, 2, 2);
    set_bits(icon, {{0, 0, 2, 2}});
    Window window(4, 3, OLD);
    CurrentPort current(window.port);
    // Source rows and columns -1 lie off the surface; destination column 4 and row 3 lie off
    // the window.  Only source pixel (0, 0) lands, at (3, 2).
    copy(icon.world, window.port, {-1, -1, 2, 2}, {1, 2, 4, 5});
    // White is not in the legend, so a pixel wrongly drawn in the back colour would appear as '?'.
    EXPECT_EQ(window.text({{OLD, '.'}, {rgb(0, 0, 0), 'F'}}),
              (std::vector<std::string>{"....", "....", "...F"}));
    EXPECT_TRUE(window.spare_bytes_untouched());
}

// A destination that overlaps the window's columns but not its rows, or its rows but not its
// columns, draws nothing (and reaches no column table of a copy that has none).
TEST_F(CopyBitsTest, DestinationsWhollyOffThePortDrawNothing) {
    // In order: below, above, right of and left of the 4 x 3 window. Three of them touch its edge
    // exactly, such as top 3 or right 0, which checks that bottom and right are exclusive.
    const Rect destinations[] = {{3, 0, 5, 4}, {-4, 1, -1, 3}, {0, 4, 3, 6}, {1, -3, 2, 0}};
    Surface icon(0, 0, 2, 2);
    set_bits(icon, {{0, 0, 2, 2}});
    for (const Rect& to : destinations) {
        Window window(4, 3, OLD);
        CurrentPort current(window.port);
        copy(icon.world, window.port, {0, 0, 2, 2}, to);
        EXPECT_EQ(window.text({{OLD, '.'}}), (std::vector<std::string>{"....", "....", "...."}))
            << to.top << "," << to.left << " to " << to.bottom << "," << to.right;
    }
}

TEST_F(CopyBitsTest, CopiesWithinOnePortReadTheOldPixels) {
    auto pattern = [](int32_t x, int32_t) { return rgb(x * 40, 0, 0); };
    struct Case {
        Rect from, to;
        std::vector<int32_t> expected;  // red of pixels 0..5
    };
    // Shifting right by one fails if pixels are written left to right in place: red 0 would smear
    // across the row. Shifting left fails the same way from the other end, spreading 200. The
    // pixel outside the destination rect keeps its value.
    const Case cases[] = {
        {{0, 0, 1, 5}, {0, 1, 1, 6}, {0, 0, 40, 80, 120, 160}},
        {{0, 1, 1, 6}, {0, 0, 1, 5}, {40, 80, 120, 160, 200, 200}},
    };
    for (const Case& c : cases) {
        Window window(6, 1, pattern);
        copy(window.port, window.port, c.from, c.to);
        std::vector<int32_t> reds;
        for (int32_t x = 0; x < 6; ++x) reds.push_back(window.pixel(x, 0) >> 16);
        EXPECT_EQ(reds, c.expected);
    }
}

TEST_F(CopyBitsTest, CallsItCannotHonourDrawNothingAndAreCounted) {
    Surface icon(0, 0, 1, 1);
    set_bits(icon, {{0, 0, 1, 1}});
    Window window(1, 1, OLD);
    const BitMap* from = GetPortBitMapForCopyBits(icon.world);
    const BitMap* to = GetPortBitMapForCopyBits(window.port);
    GWorldPtr gone = nullptr;
    const Rect r{0, 0, 1, 1};
    ASSERT_EQ(NewGWorld(&gone, 1, &r, nullptr, nullptr, 0), 0);
    // Fetched while the surface is still alive, so the case passes a pointer that used to be
    // valid.
    const BitMap* gone_bits = GetPortBitMapForCopyBits(gone);
    DisposeGWorld(gone);
    // Only its address matters: it supplies a mask that is not null.
    int region = 0;
    struct Case {
        const char* what;
        const BitMap* from;
        const BitMap* to;
        const Rect* from_rect;
        const Rect* to_rect;
        int16_t mode;
        RgnHandle mask;
    };
    // Each entry spoils one argument and keeps the others valid, so the refusal can be put down to
    // that argument.
    const Case cases[] = {
        {"a port, not its bitmap", reinterpret_cast<const BitMap*>(icon.world), to, &r, &r, 0,
         nullptr},
        {"a disposed surface", gone_bits, to, &r, &r, 0, nullptr},
        {"null source", nullptr, to, &r, &r, 0, nullptr},
        {"null destination", from, nullptr, &r, &r, 0, nullptr},
        {"null rect", from, to, nullptr, &r, 0, nullptr},
        {"another mode", from, to, &r, &r, 1, nullptr},
        {"a mask", from, to, &r, &r, 0, reinterpret_cast<RgnHandle>(&region)},
    };
    for (const Case& c : cases) {
        const int32_t misuse = misuse_so_far();
        CopyBits(c.from, c.to, c.from_rect, c.to_rect, c.mode, c.mask);
        EXPECT_EQ(misuse_so_far(), misuse + 1) << c.what;
        EXPECT_EQ(window.pixel(0, 0), OLD) << c.what;
    }
    // One for each entry in `cases`; adding or removing an entry means changing this number, or
    // the teardown check fails.
    expected_misuse = 7;
}

}  // namespace
}  // namespace drawing_test
