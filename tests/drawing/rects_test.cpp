// Rect arithmetic, and erasing, framing and inverting on window ports and one-bit surfaces.
#include <functional>

#include "drawing/drawing_fixture.h"

namespace drawing_test {
namespace {

bool same(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Prints top, left, bottom, right, the same order as the initialisers in the tables and not the
// argument order of MacSetRect.
std::string show(const Rect& r) {
    return "(" + std::to_string(r.top) + "," + std::to_string(r.left) + "," +
           std::to_string(r.bottom) + "," + std::to_string(r.right) + ")";
}

using RectMath = DrawingTest;

TEST_F(RectMath, SetOffsetAndInsetMoveTheRightFields) {
    struct Case {
        const char* what;
        std::function<void(Rect*)> apply;
        Rect expected;  // top, left, bottom, right
    };
    // The moves start from top 10, left 20, bottom 40, right 60, with the horizontal amount first.
    // Offsetting by 5 and 7 thus adds 5 to left and right and 7 to top and bottom. An inset that
    // goes too far is not collapsed: 25 and 16 leave top 26 above bottom 24 and left 45 right of
    // right 35.
    const Case cases[] = {
        // MacSetRect takes left, top, right, bottom: every argument lands in a different field.
        {"set", [](Rect* r) { MacSetRect(r, 1, 2, 3, 4); }, {2, 1, 4, 3}},
        {"set the icon rect", [](Rect* r) { MacSetRect(r, 0, 0, 26, 22); }, {0, 0, 22, 26}},
        {"offset right and down", [](Rect* r) { MacOffsetRect(r, 5, 7); }, {17, 25, 47, 65}},
        {"offset left and up", [](Rect* r) { MacOffsetRect(r, -20, -10); }, {0, 0, 30, 40}},
        {"inset", [](Rect* r) { MacInsetRect(r, 1, 2); }, {12, 21, 38, 59}},
        {"negative inset grows", [](Rect* r) { MacInsetRect(r, -3, -1); }, {9, 17, 41, 63}},
        {"inset past empty", [](Rect* r) { MacInsetRect(r, 25, 16); }, {26, 45, 24, 35}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because every call changes the rect in place.
        Rect r{10, 20, 40, 60};
        c.apply(&r);
        EXPECT_TRUE(same(r, c.expected)) << c.what << ": got " << show(r);
    }
}

TEST_F(RectMath, InsetIsUndoneByTheOppositeInsetForEveryWidth) {
    // A one-pixel preview inset by one and back must come back unchanged.
    for (int16_t size = 0; size <= 3; ++size) {
        // The casts are needed because adding to an int16_t gives an int, which braces do not
        // narrow silently.
        Rect r{100, 200, static_cast<int16_t>(100 + size), static_cast<int16_t>(200 + size)};
        const Rect start = r;
        // Sizes 0 and 1 turn inside out here: size 1 goes from 100..101 to 101..100. The library
        // must keep those odd values, since replacing them with an empty rect would lose what the
        // next call needs.
        MacInsetRect(&r, 1, 1);
        MacInsetRect(&r, -1, -1);
        EXPECT_TRUE(same(r, start)) << "size " << size << ": got " << show(r);
    }
}

TEST_F(RectMath, PtInRectIncludesTopLeftAndExcludesBottomRight) {
    const Rect rect{10, 20, 30, 50};
    struct Case {
        int16_t v, h;
        bool inside;
    };
    // A point is inside when top <= v < bottom and left <= h < right. So (29, 49) is the last one
    // inside, while 30 or 50 alone is enough to be outside.
    const Case cases[] = {
        {10, 20, true},  {29, 49, true},  {10, 49, true},    {29, 20, true},  {20, 35, true},
        {9, 20, false},  {10, 19, false}, {30, 20, false},   {10, 50, false}, {30, 50, false},
        {29, 50, false}, {30, 49, false}, {-10, -20, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacPtInRect(Point{c.v, c.h}, &rect) != 0, c.inside)
            << "v " << c.v << " h " << c.h;
    }
    // v and h are not swapped: (v 25, h 15) lies left of the rect, (v 15, h 25) inside.
    EXPECT_FALSE(MacPtInRect(Point{25, 15}, &rect));
    EXPECT_TRUE(MacPtInRect(Point{15, 25}, &rect));
    // Top equals bottom, so no v can satisfy both limits and even the rect's own corner is
    // outside.
    const Rect empty{10, 20, 10, 20};
    EXPECT_FALSE(MacPtInRect(Point{10, 20}, &empty));
}

TEST_F(RectMath, NullRectsAreCountedNotTouched) {
    MacSetRect(nullptr, 0, 0, 1, 1);
    MacOffsetRect(nullptr, 1, 1);
    MacInsetRect(nullptr, 1, 1);
    EXPECT_FALSE(MacPtInRect(Point{0, 0}, nullptr));
    // One for each of the four calls. MacPtInRect also has to answer, and it answers false.
    expected_misuse = 4;
}

// ---- Drawing rects on a port -------------------------------------------------------------

constexpr int32_t OLD = rgb(0x11, 0x22, 0x33);
// These are the high bytes of the 16-bit colours set in the test below, which is what a window
// pixel keeps of them.
constexpr int32_t FORE = rgb(0xC0, 0x10, 0x20);
constexpr int32_t BACK = rgb(0x30, 0xA0, 0xF0);

// Turns pixels into letters for the expected pictures. Inverting flips all the bits of each
// channel, so 0x11, 0x22, 0x33 becomes 0xEE, 0xDD, 0xCC.
const std::map<int32_t, char> LEGEND = {
    {OLD, '.'}, {FORE, 'F'}, {BACK, 'B'}, {OLD ^ 0xFFFFFF, 'I'}};

using RectDrawing = DrawingTest;

// Each call on a 6 x 4 window port, with rects inside, across every edge, larger than the
// port, outside it and empty.
TEST_F(RectDrawing, EraseFrameAndInvertStayInsideTheRectAndThePort) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since erase, frame and invert all take just a rect
        // and find port and colours themselves.
        void (*call)(const Rect*);
        Rect rect;
        std::vector<std::string> expected;
    };
    // Clipping must not move a frame's sides. For {-1, -1, 3, 3} the top and left sides lie
    // outside and only row 2 and column 2 show. For {-1, -1, 5, 7} all four sides lie outside the
    // 6 x 4 port, so nothing is drawn at all.
    const Case cases[] = {
        {"erase inside", EraseRect, {1, 1, 3, 4}, {"......", ".BBB..", ".BBB..", "......"}},
        {"erase across top left",
         EraseRect,
         {-2, -3, 2, 1},
         {"B.....", "B.....", "......", "......"}},
        {"erase across bottom right",
         EraseRect,
         {2, 4, 9, 9},
         {"......", "......", "....BB", "....BB"}},
        {"erase all and more",
         EraseRect,
         {-5, -5, 50, 50},
         {"BBBBBB", "BBBBBB", "BBBBBB", "BBBBBB"}},
        {"erase outside", EraseRect, {4, 0, 8, 6}, {"......", "......", "......", "......"}},
        {"erase empty", EraseRect, {2, 2, 2, 5}, {"......", "......", "......", "......"}},
        {"erase inside out", EraseRect, {3, 3, 1, 1}, {"......", "......", "......", "......"}},
        {"frame inside", MacFrameRect, {0, 1, 4, 5}, {".FFFF.", ".F..F.", ".F..F.", ".FFFF."}},
        {"frame of one row", MacFrameRect, {1, 1, 2, 5}, {"......", ".FFFF.", "......", "......"}},
        {"frame of one pixel",
         MacFrameRect,
         {2, 3, 3, 4},
         {"......", "......", "...F..", "......"}},
        // Only the sides that reach the port are drawn.
        {"frame across top left",
         MacFrameRect,
         {-1, -1, 3, 3},
         {"..F...", "..F...", "FFF...", "......"}},
        {"frame across bottom right",
         MacFrameRect,
         {1, 3, 8, 8},
         {"......", "...FFF", "...F..", "...F.."}},
        {"frame larger than the port",
         MacFrameRect,
         {-1, -1, 5, 7},
         {"......", "......", "......", "......"}},
        {"frame empty", MacFrameRect, {1, 1, 1, 4}, {"......", "......", "......", "......"}},
        {"invert inside", MacInvertRect, {0, 2, 2, 4}, {"..II..", "..II..", "......", "......"}},
        {"invert across right",
         MacInvertRect,
         {3, 5, 6, 9},
         {"......", "......", "......", ".....I"}},
        {"invert empty", MacInvertRect, {1, 1, 1, 1}, {"......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        // A new window for each case, filled with OLD, so that untouched pixels show as dots and
        // no earlier case shines through.
        Window window(6, 4, OLD);
        CurrentPort current(window.port);
        // The low bytes are there to be dropped: 0xC0FF must give 0xC0 and not be rounded up to
        // 0xC1.
        const RGBColor fore = color16(0xC0FF, 0x1000, 0x20AB);  // high bytes land
        const RGBColor back = color16(0x3000, 0xA0FF, 0xF001);
        RGBForeColor(&fore);
        RGBBackColor(&back);
        c.call(&c.rect);
        EXPECT_EQ(window.text(LEGEND), c.expected) << c.what;
        EXPECT_TRUE(window.spare_bytes_untouched()) << c.what;
    }
}

TEST_F(RectDrawing, InvertingTwiceRestoresEveryPixel) {
    // Gives each pixel a colour of its own with every channel within 0 to 255, so a pixel restored
    // from the wrong place would be noticed.
    auto pattern = [](int32_t x, int32_t y) { return rgb(x * 50, y * 90, 255 - x * 7 - y); };
    Window window(5, 3, pattern);
    CurrentPort current(window.port);
    // Reaches past the port above and below, and covers columns 1 to 3 of 5. Columns 0 and 4 stay
    // out of it.
    const Rect rect{-1, 1, 9, 4};
    MacInvertRect(&rect);
    // Pixel (1, 0) starts as 50, 0, 248, and each channel c becomes 255 - c, which gives 205, 255,
    // 7.
    EXPECT_EQ(window.pixel(1, 0), rgb(255 - 50, 255, 7 + 0)) << "each channel inverted";
    EXPECT_EQ(window.pixel(0, 0), rgb(0, 0, 255)) << "outside the rect";
    MacInvertRect(&rect);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(window.pixel(x, y), pattern(x, y)) << x << y;
    }
    EXPECT_TRUE(window.spare_bytes_untouched());
}

TEST_F(RectDrawing, ColoursBelongToEachPortAndStartBlackOnWhite) {
    Window first(2, 2);
    Window second(2, 2);
    SetGWorld(first.port, nullptr);
    // Starts with values that are neither black nor white, so a GetForeColor that wrote nothing
    // would be caught.
    RGBColor color{1, 2, 3};
    GetForeColor(&color);
    // Joined by OR, the three channels give 0 only when each of them is 0.
    EXPECT_EQ(color.red | color.green | color.blue, 0) << "foreground starts black";
    GetBackColor(&color);
    EXPECT_TRUE(color.red == 0xFFFF && color.green == 0xFFFF && color.blue == 0xFFFF);
    const RGBColor set_fore = color16(0x1234, 0x5678, 0x9ABC);
    const RGBColor set_back = color16(0xFEDC, 0xBA98, 0x7654);
    RGBForeColor(&set_fore);
    RGBBackColor(&set_back);
    SetGWorld(second.port, nullptr);
    GetForeColor(&color);
    EXPECT_EQ(color.red | color.green | color.blue, 0) << "the other port keeps its own";
    SetGWorld(first.port, nullptr);
    GetForeColor(&color);  // read back exactly, all 16 bits
    EXPECT_TRUE(color.red == 0x1234 && color.green == 0x5678 && color.blue == 0x9ABC);
    GetBackColor(&color);
    EXPECT_TRUE(color.red == 0xFEDC && color.green == 0xBA98 && color.blue == 0x7654);
    const Rect all{0, 0, 2, 2};
    EraseRect(&all);
    // The port keeps all 16 bits of a colour, but the window's pixel shows only the high byte of
    // each channel.
    EXPECT_EQ(first.pixel(1, 1), rgb(0xFE, 0xBA, 0x76));
    SetGWorld(nullptr, nullptr);
}

TEST_F(RectDrawing, OneBitSurfacesDrawDarkColoursAsSetBits) {
    // Four rows by six columns. The first character of text() is the pixel at row 10, column 20,
    // so the rects below are 10 and 20 ahead of the expected rows and columns.
    Surface surface(10, 20, 14, 26);  // local coordinates start at (20, 10)
    ASSERT_EQ(surface.result, 0);
    EXPECT_EQ(surface.text(), (std::vector<std::string>{"......", "......", "......", "......"}));
    CurrentPort current(surface.world);
    const Rect frame{10, 20, 14, 25};
    MacFrameRect(&frame);
    // Covers rows 1 and 2 and columns 1 to 5 of the picture, cut off at the right edge. In these
    // rows "#...#." becomes "####.#": the frame's right side is cleared and the pixels around it
    // are set.
    const Rect inner{11, 21, 13, 27};
    MacInvertRect(&inner);
    EXPECT_EQ(surface.text(), (std::vector<std::string>{"#####.", "####.#", "####.#", "#####."}));
    const Rect erase{12, 0, 99, 99};
    EraseRect(&erase);  // white background clears
    EXPECT_EQ(surface.text(), (std::vector<std::string>{"#####.", "####.#", "......", "......"}));
    // Two neighbouring greys on either side of the limit: 0x7FFF counts as dark and sets bits,
    // 0x8000 counts as light and clears them.
    const RGBColor grey_dark = color16(0x7FFF, 0x7FFF, 0x7FFF);
    const RGBColor grey_light = color16(0x8000, 0x8000, 0x8000);
    RGBBackColor(&grey_dark);
    // This row was just cleared, and the one erased next still has set bits, so both erases have
    // something visible to change.
    const Rect row2{12, 20, 13, 26};
    EraseRect(&row2);
    RGBBackColor(&grey_light);
    const Rect row1{11, 20, 12, 26};
    EraseRect(&row1);
    EXPECT_EQ(surface.text(), (std::vector<std::string>{"#####.", "......", "######", "......"}));
}

TEST_F(RectDrawing, DrawingWithoutALiveCurrentPortIsCounted) {
    const Rect rect{0, 0, 2, 2};
    RGBColor color{};
    // Reading or setting a colour needs a current port just as drawing does, so all five calls
    // here are counted.
    EraseRect(&rect);
    MacFrameRect(&rect);
    MacInvertRect(&rect);
    GetForeColor(&color);
    RGBBackColor(&color);
    EXPECT_EQ(misuse_so_far(), 5);
    {
        Window window(2, 2);
        // The window goes out of scope while its port is still current, which is the situation
        // checked next.
        SetGWorld(window.port, nullptr);
    }
    // The host disposed the current port: nothing is current any more.
    CGrafPtr port = reinterpret_cast<CGrafPtr>(1);
    GDHandle device = nullptr;
    // The bogus starting value of port must be replaced by null. Asking with no current port is
    // allowed and is not counted.
    GetGWorld(&port, &device);
    EXPECT_EQ(port, nullptr);
    EraseRect(&rect);
    EraseRect(nullptr);
    // The five calls at the start and the two erases here. The last one has both a null rect and
    // no port, yet counts once.
    expected_misuse = 7;
}

}  // namespace
}  // namespace drawing_test
