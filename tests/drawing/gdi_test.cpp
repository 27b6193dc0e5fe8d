// SetDIBitsToDevice into the framebuffer behind a window port's device context: the panel's
// bit-field header, source and destination offsets, scan-line bands, clipping, and calls
// that must draw nothing.
#include "drawing/drawing_fixture.h"

namespace drawing_test {
namespace {

constexpr int32_t OLD = rgb(0x11, 0x22, 0x33);
constexpr int32_t PAD = rgb(1, 2, 3);

// Image pixel (x, y) gets a colour of its own; the legend names it 'a' + y * width + x.
int32_t image_color(int32_t x, int32_t y) {
    return rgb(0x40 + 16 * x, 0x80 + 16 * y, 0x21);
}

// An image as the module keeps them: bytes alpha, red, green, blue; rows `row_bytes` apart,
// top row first, with padding pixels at the end of each row.
struct Image {
    int32_t width, height, row_bytes;
    std::vector<uint8_t> bytes;

    Image(int32_t w, int32_t h, int32_t rb) : width(w), height(h), row_bytes(rb) {
        bytes.assign(static_cast<size_t>(rb) * h, 0);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < rb / 4; ++x) {
                const int32_t c = x < w ? image_color(x, y) : PAD;
                uint8_t* p = &bytes[static_cast<size_t>(y) * rb + x * 4];
                p[0] = static_cast<uint8_t>(0x80 + x);  // alpha: never shown
                p[1] = static_cast<uint8_t>(c >> 16);
                p[2] = static_cast<uint8_t>(c >> 8);
                p[3] = static_cast<uint8_t>(c);
            }
        }
    }
    // The rows in the opposite order, for a bottom-up bitmap.
    std::vector<uint8_t> bottom_up() const {
        std::vector<uint8_t> out;
        for (int32_t y = height - 1; y >= 0; --y) {
            const auto row = bytes.begin() + static_cast<ptrdiff_t>(y) * row_bytes;
            out.insert(out.end(), row, row + row_bytes);
        }
        return out;
    }
    std::map<int32_t, char> legend() const {
        std::map<int32_t, char> l = {{OLD, '.'}, {PAD, 'x'}};
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                l[image_color(x, y)] = static_cast<char>('a' + y * width + x);
            }
        }
        return l;
    }
};

// The panel's preview header: width from the row bytes, negative height, 32-bit bit fields.
BitmapV4Header panel_header(const Image& image, bool top_down = true) {
    BitmapV4Header h{};
    h.size = sizeof(BitmapV4Header);
    h.width = image.row_bytes / 4;
    h.height = top_down ? -image.height : image.height;
    h.planes = 1;
    h.bit_count = 32;
    h.compression = BI_BITFIELDS;
    h.red_mask = 0x0000FF00;
    h.green_mask = 0x00FF0000;
    h.blue_mask = 0xFF000000;
    h.alpha_mask = 0x000000FF;
    return h;
}

HDC dc_of(CGrafPtr port) {
    return reinterpret_cast<HDC>(static_cast<uintptr_t>(hd_port_device_context(port)));
}

struct Blit {
    int x, y;
    uint32_t width, height;
    int src_x, src_y;
    uint32_t start_scan, lines;
};

int blit(HDC dc, const Blit& b, const void* bits, const void* header) {
    return SetDIBitsToDevice(dc, b.x, b.y, b.width, b.height, b.src_x, b.src_y, b.start_scan,
                             b.lines, bits, header, DIB_RGB_COLORS);
}

using DibBlit = DrawingTest;

// A band of the 3 x 3 test image handed over from stored row `first_line` on: the lines GDI
// reports set and what the window shows.
struct BandCase {
    const char* what;
    Blit blit;
    size_t first_line;
    int lines_set;
    std::vector<std::string> expected;
};

template <size_t N>
void expect_bands(const BandCase (&cases)[N]) {
    Image image(3, 3, 12);
    const BitmapV4Header header = panel_header(image);
    for (const BandCase& c : cases) {
        Window window(3, 3, OLD);
        EXPECT_EQ(blit(dc_of(window.port), c.blit, image.bytes.data() + 12 * c.first_line, &header),
                  c.lines_set)
            << c.what;
        EXPECT_EQ(window.text(image.legend()), c.expected) << c.what;
    }
}

TEST_F(DibBlit, TopDownImageWithWideRowsLandsWhereAskedAndClipped) {
    Image image(3, 2, 16);  // one padding pixel a row: the bitmap is 4 wide
    const BitmapV4Header header = panel_header(image);
    ASSERT_EQ(header.size, 108u);
    struct Case {
        const char* what;
        Blit blit;
        int lines_set;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"at the origin", {0, 0, 3, 2, 0, 0, 0, 2}, 2, {"abc...", "def...", "......", "......"}},
        {"moved", {2, 1, 3, 2, 0, 0, 0, 2}, 2, {"......", "..abc.", "..def.", "......"}},
        {"the bitmap's whole width",
         {0, 0, 4, 2, 0, 0, 0, 2},
         2,
         {"abcx..", "defx..", "......", "......"}},
        {"wider than the bitmap",
         {0, 0, 6, 2, 0, 0, 0, 2},
         2,
         {"abcx..", "defx..", "......", "......"}},
        {"across the right and bottom",
         {4, 3, 3, 2, 0, 0, 0, 2},
         2,
         {"......", "......", "......", "....ab"}},
        {"across the left and top",
         {-1, -1, 3, 2, 0, 0, 0, 2},
         2,
         {"ef....", "......", "......", "......"}},
        {"off the framebuffer",
         {6, 0, 3, 2, 0, 0, 0, 2},
         2,
         {"......", "......", "......", "......"}},
        {"source x 1", {0, 0, 2, 2, 1, 0, 0, 2}, 2, {"bc....", "ef....", "......", "......"}},
        // Source rows count up from the bottom, also in a top-down bitmap.
        {"source y 1", {0, 0, 3, 1, 0, 1, 0, 2}, 2, {"abc...", "......", "......", "......"}},
        {"source left of the bitmap",
         {0, 0, 3, 2, -1, 0, 0, 2},
         2,
         {".ab...", ".de...", "......", "......"}},
        {"source rows above the bitmap",
         {0, 0, 3, 2, 0, 1, 0, 2},
         2,
         {"......", "abc...", "......", "......"}},
        {"source rows below the bitmap",
         {0, 0, 3, 2, 0, -1, 0, 2},
         2,
         {"def...", "......", "......", "......"}},
        {"nothing wide", {0, 0, 0, 2, 0, 0, 0, 2}, 0, {"......", "......", "......", "......"}},
        {"no lines", {0, 0, 3, 2, 0, 0, 0, 0}, 0, {"......", "......", "......", "......"}},
        {"first scan past the bitmap",
         {0, 0, 3, 2, 0, 0, 2, 1},
         0,
         {"......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        Window window(6, 4, OLD);
        EXPECT_EQ(blit(dc_of(window.port), c.blit, image.bytes.data(), &header), c.lines_set)
            << c.what;
        EXPECT_EQ(window.text(image.legend()), c.expected) << c.what;
        EXPECT_TRUE(window.spare_bytes_untouched()) << c.what;
    }
}

// The panel's drag redraw: a destination one pixel inside the preview's frame on every side,
// with the source offsets the module computes, draws the interior only.
TEST_F(DibBlit, SourceOffsetsOfOneDrawOnlyTheInterior) {
    Image image(4, 4, 20);
    const BitmapV4Header header = panel_header(image);
    Window window(7, 5, OLD);
    const Rect frame{0, 1, 4, 5};  // the preview at (1, 0)
    const Rect inner{1, 2, 3, 4};
    const int width = inner.right - inner.left;
    const int height = inner.bottom - inner.top;
    const Blit b{inner.left,
                 inner.top,
                 static_cast<uint32_t>(width),
                 static_cast<uint32_t>(height),
                 (image.width - width) / 2,
                 (image.height - height) / 2,
                 0,
                 static_cast<uint32_t>(image.height)};
    EXPECT_EQ(blit(dc_of(window.port), b, image.bytes.data(), &header), 4);
    EXPECT_EQ(window.text(image.legend()),
              (std::vector<std::string>{".......", "..fg...", "..jk...", ".......", "......."}));
    // The full-size blit of the same image fills the frame.
    const Blit full{frame.left, frame.top, 4, 4, 0, 0, 0, 4};
    EXPECT_EQ(blit(dc_of(window.port), full, image.bytes.data(), &header), 4);
    EXPECT_EQ(window.text(image.legend()),
              (std::vector<std::string>{".abcd..", ".efgh..", ".ijkl..", ".mnop..", "......."}));
}

TEST_F(DibBlit, BottomUpBitmapsCountSourceRowsAndScansFromTheBottom) {
    Image image(3, 3, 12);
    const std::vector<uint8_t> rows = image.bottom_up();  // scan 0 is "ghi"
    const BitmapV4Header header = panel_header(image, false);
    const size_t line = 12;
    struct Call {
        Blit blit;
        size_t first_line;  // where in `rows` the bits handed over start
        int lines_set;
    };
    struct Case {
        const char* what;
        std::vector<Call> calls;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"whole", {{{0, 0, 3, 3, 0, 0, 0, 3}, 0, 3}}, {"abc.", "def.", "ghi.", "...."}},
        {"source y 1 is one row up from the bottom",
         {{{0, 0, 3, 2, 0, 1, 0, 3}, 0, 3}},
         {"abc.", "def.", "....", "...."}},
        {"band of the bottom scan only",
         {{{0, 0, 3, 3, 0, 0, 0, 1}, 0, 1}},
         {"....", "....", "ghi.", "...."}},
        {"two bands make the whole",
         {{{0, 0, 3, 3, 0, 0, 0, 1}, 0, 1}, {{0, 0, 3, 3, 0, 0, 1, 2}, 1, 2}},
         {"abc.", "def.", "ghi.", "...."}},
        {"band clipped to the bitmap",
         {{{1, 1, 3, 3, 0, 0, 2, 5}, 2, 1}},
         {"....", ".abc", "....", "...."}},
    };
    for (const Case& c : cases) {
        Window window(4, 4, OLD);
        for (const Call& call : c.calls) {
            EXPECT_EQ(
                blit(dc_of(window.port), call.blit, rows.data() + call.first_line * line, &header),
                call.lines_set)
                << c.what;
        }
        EXPECT_EQ(window.text(image.legend()), c.expected) << c.what;
    }
}

// GDI numbers a top-down bitmap's scan lines from the bottom too, and takes the first line of
// a band as its highest: a band of the lower two stored rows shows at the top.  (The whole
// bitmap in one band, as the panel draws it, is unaffected.)
TEST_F(DibBlit, TopDownBandsNumberTheirScansFromTheBottom) {
    const BandCase cases[] = {
        {"lines 1 and 2 of 3", {0, 0, 3, 3, 0, 0, 1, 2}, 1, 2, {"def", "ghi", "..."}},
        {"line 0 of 3", {0, 0, 3, 3, 0, 0, 0, 1}, 0, 1, {"...", "...", "abc"}},
    };
    expect_bands(cases);
}

TEST_F(DibBlit, OtherHeaderFormsGiveTheSamePixels) {
    Image image(2, 2, 8);
    // Plain 32-bit rows: bytes blue, green, red, unused.
    std::vector<uint8_t> plain(image.bytes.size());
    for (size_t i = 0; i < plain.size(); i += 4) {
        plain[i] = image.bytes[i + 3];
        plain[i + 1] = image.bytes[i + 2];
        plain[i + 2] = image.bytes[i + 1];
        plain[i + 3] = 0;
    }
    BitmapV4Header rgb_header = panel_header(image);
    rgb_header.size = 40;
    rgb_header.compression = 0;
    // A 40-byte header followed by its three masks, as bit fields are passed without a V4
    // header; BitmapV4Header keeps the masks exactly there.
    BitmapV4Header short_fields = panel_header(image);
    short_fields.size = 40;
    struct Case {
        const char* what;
        const void* bits;
        const void* header;
    };
    const Case cases[] = {
        {"plain rows", plain.data(), &rgb_header},
        {"masks after a short header", image.bytes.data(), &short_fields},
    };
    for (const Case& c : cases) {
        Window window(2, 2, OLD);
        EXPECT_EQ(blit(dc_of(window.port), {0, 0, 2, 2, 0, 0, 0, 2}, c.bits, c.header), 2)
            << c.what;
        EXPECT_EQ(window.text(image.legend()), (std::vector<std::string>{"ab", "cd"})) << c.what;
    }
}

// What follows holds for our own stand-in only: it refuses what it does not draw (a real GDI
// draws 24-bit rows, for one) and counts each refusal as misuse; and it cuts a band that
// claims more lines than the bitmap has at the bitmap's top, reading only lines that exist
// (a real GDI draws nothing for such a top-down band).
#if !defined(_WIN32)

TEST_F(DibBlit, LinesClaimedPastTheTopAreNeverReadLinuxOnly) {
    const BandCase cases[] = {
        {"whole bitmap, nine lines claimed", {0, 0, 3, 3, 0, 0, 0, 9}, 0, 3, {"abc", "def", "ghi"}},
        // Scan 2 alone: only the one line handed over is read.
        {"top scan, nine lines claimed", {0, 0, 3, 3, 0, 0, 2, 9}, 0, 1, {"abc", "...", "..."}},
    };
    expect_bands(cases);
}

TEST_F(DibBlit, BadDeviceContextsAndHeadersDrawNothingLinuxOnly) {
    Image image(2, 2, 8);
    const BitmapV4Header good = panel_header(image);
    Window window(2, 2, OLD);
    const HDC dc = dc_of(window.port);
    ASSERT_NE(dc, nullptr);
    HDC disposed_dc = nullptr;
    {
        Window gone(2, 2);
        disposed_dc = dc_of(gone.port);
    }
    auto edited = [&](void (*edit)(BitmapV4Header&)) {
        BitmapV4Header h = good;
        edit(h);
        return h;
    };
    struct Case {
        const char* what;
        HDC dc;
        BitmapV4Header header;
        const void* bits;
        uint32_t color_use;
    };
    const uint8_t* bits = image.bytes.data();
    const Case cases[] = {
        {"null device context", nullptr, good, bits, DIB_RGB_COLORS},
        {"made-up device context", reinterpret_cast<HDC>(uintptr_t{0x00BADDC0}), good, bits,
         DIB_RGB_COLORS},
        {"a port, not its device context", reinterpret_cast<HDC>(window.port), good, bits,
         DIB_RGB_COLORS},
        {"a disposed port's device context", disposed_dc, good, bits, DIB_RGB_COLORS},
        {"header size 12", dc, edited([](auto& h) { h.size = 12; }), bits, DIB_RGB_COLORS},
        {"header size 0", dc, edited([](auto& h) { h.size = 0; }), bits, DIB_RGB_COLORS},
        {"24 bits", dc, edited([](auto& h) { h.bit_count = 24; }), bits, DIB_RGB_COLORS},
        {"16 bits", dc, edited([](auto& h) { h.bit_count = 16; }), bits, DIB_RGB_COLORS},
        {"no planes", dc, edited([](auto& h) { h.planes = 0; }), bits, DIB_RGB_COLORS},
        {"run-length compressed", dc, edited([](auto& h) { h.compression = 1; }), bits,
         DIB_RGB_COLORS},
        {"width 0", dc, edited([](auto& h) { h.width = 0; }), bits, DIB_RGB_COLORS},
        {"height 0", dc, edited([](auto& h) { h.height = 0; }), bits, DIB_RGB_COLORS},
        {"no red mask", dc, edited([](auto& h) { h.red_mask = 0; }), bits, DIB_RGB_COLORS},
        {"masks overlap", dc, edited([](auto& h) { h.green_mask = 0x0000FF00; }), bits,
         DIB_RGB_COLORS},
        {"mask with a gap", dc, edited([](auto& h) { h.blue_mask = 0x0F0F0000; }), bits,
         DIB_RGB_COLORS},
        {"null bits", dc, good, nullptr, DIB_RGB_COLORS},
        {"colour use 2", dc, good, bits, 2},
    };
    for (const Case& c : cases) {
        const int32_t misuse = misuse_so_far();
        EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 0, 2, c.bits, &c.header, c.color_use),
                  0)
            << c.what;
        EXPECT_EQ(misuse_so_far(), misuse + 1) << c.what;
        EXPECT_EQ(window.text(image.legend()), (std::vector<std::string>{"..", ".."})) << c.what;
    }
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, bits, nullptr, DIB_RGB_COLORS), 0);
    expected_misuse = static_cast<int32_t>(std::size(cases) + 1);
}

#endif

}  // namespace
}  // namespace drawing_test
