// The three views: window ports over framebuffers, the records a UI event carries, the point
// conversions the module is handed, and the images a front end reads back.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/drawing.h"
#include "hostdraw/draw_control.h"
#include "hostsim_ui/ui_fixture.h"

using namespace hostsim;
using namespace ui_fixture;

// A window point as (v, h), or (-1, -1) for none.
std::pair<int, int> vh(const std::optional<Point>& p) {
    return p ? std::pair<int, int>{p->v, p->h} : std::pair<int, int>{-1, -1};
}

// Starts every test from the same layout, with zooms and offsets that differ between the views and
// axes, so that a swapped axis or a wrong view gives a different number.
class Views : public UiHost {
  protected:
    void SetUp() override {
        UiHost::SetUp();
        // The 40 x 30 layer at (30, 20) in a 120 x 90 composition shown at half size from
        // (5, 7); the layer view at three times its size, its left edge 10 pixels outside.
        setup.comp_width = 120;
        setup.comp_height = 90;
        setup.layer_x = 30;
        setup.layer_y = 20;
        // A zoom is a numerator and a denominator: {1, 2} draws one window pixel for two
        // composition pixels, {3, 1} three for one.
        setup.composition.zoom = {1, 2};
        setup.composition.offset_x = 5;
        setup.composition.offset_y = 7;
        setup.layer.zoom = {3, 1};
        setup.layer.offset_x = -10;
        setup.layer.offset_y = 4;
        std::string error;
        ASSERT_TRUE(set_views(*host, id, setup, error)) << error;
    }

    // A click at `point` in `view`, converted by the module as the effect converts a pick.
    std::vector<int32_t> converted(int32_t view, Point point, int32_t* result = nullptr) {
        std::vector<int32_t> xy;
        // The script writes to locals of this function by reference, so it has to be removed
        // before the function returns.
        answer_with([&](Call& c) {
            if (c.command != CMD_UI_EVENT || c.event->kind != UI_EVENT_CLICK) return 0;
            UiEventInfo& e = *c.event;
            // The conversions work in place on a 16.16 pair with the horizontal part first, while
            // Point lists the vertical first. A horizontal 10 becomes 655360.
            int32_t pair[2] = {e.click_point.h * 65536, e.click_point.v * 65536};
            int32_t r = e.view_point_to_image(e.callback_ref, e.context, pair);
            // In the composition view the first step gives composition coordinates, and a second
            // one is needed to reach the layer. It is skipped when the first failed, so the first
            // error code is the one reported.
            if (r == 0 && (*e.context)->view_kind == VIEW_COMPOSITION) {
                r = e.comp_point_to_layer(e.callback_ref, e.context, c.input->current_time,
                                          c.input->time_scale, pair);
            }
            if (result != nullptr) *result = r;
            // Stored even after a failure, so a caller that expects one must look at the result
            // and not at the pair.
            xy = {pair[0], pair[1]};
            return 0;
        });
        // The module answers inside this call, so the pair is filled when it returns.
        send_ui_event(*host, id, view, UI_EVENT_CLICK, point);
        answer_with(nullptr);
        return xy;
    }

    ViewsSetup setup;
};

TEST_F(Views, WindowPointsConvertToTheImageAndTheCompositionToTheLayer) {
    struct Case {
        const char* what;
        int32_t view;
        Point point;  // v, h
        std::vector<int32_t> xy;
    };
    // Traced for the layer view at three times from (-10, 4): horizontal 10 gives (10 + 10) / 3 =
    // 6.667, times 65536 is 436907 rounded, and horizontal 0 gives 3.333 or 218453. For the
    // composition at half size from (5, 7): horizontal 26 gives (26 - 5) * 2 - 30 = 12 and
    // vertical 18 gives (18 - 7) * 2 - 20 = 2.
    const Case cases[] = {
        {"layer view: a third of the distance from the offset, rounded in 16.16",
         VIEW_LAYER,
         {4, 10},
         {436907, 0}},
        {"layer view: left of and above the image", VIEW_LAYER, {0, 0}, {218453, -87381}},
        {"composition view: its origin is the layer's (-30, -20)",
         VIEW_COMPOSITION,
         {7, 5},
         {-30 * 65536, -20 * 65536}},
        {"composition view: twice the distance, less the layer's position",
         VIEW_COMPOSITION,
         {18, 26},
         {12 * 65536, 2 * 65536}},
        {"the panel's points are its window points",
         VIEW_PANEL,
         {50, 60},
         {60 * 65536, 50 * 65536}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(converted(k.view, k.point), k.xy);
    }
    // Two of the points lie outside the layer. Converting those is allowed and gives negative
    // coordinates without a fault.
    EXPECT_TRUE(contract_faults(*host).empty()) << faults_text(*host);
}

// Goes both ways for each pixel: the host names a window point for it, and the module's
// conversions must lead from that point back into the same pixel.
TEST_F(Views, TheWindowPointOfEveryLayerPixelConvertsBackIntoThatPixel) {
    struct Case {
        const char* what;
        int32_t view;
        Ratio zoom;
        bool every_pixel;
    };
    const Case cases[] = {
        {"layer view enlarged", VIEW_LAYER, {3, 1}, true},
        {"layer view at 3/2", VIEW_LAYER, {3, 2}, true},
        {"composition at its own size", VIEW_COMPOSITION, {1, 1}, true},
        {"composition at half size: every other pixel has a window pixel",
         VIEW_COMPOSITION,
         {1, 2},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ViewsSetup s = setup;
        // Refers into the local copy, so the layout shared by the rows is not changed. Only the
        // view under test gets the row's zoom.
        ViewSetup& shown = k.view == VIEW_LAYER ? s.layer : s.composition;
        shown.zoom = k.zoom;
        shown.offset_x = 6;  // the whole image on screen
        shown.offset_y = 4;
        std::string error;
        ASSERT_TRUE(set_views(*host, id, s, error)) << error;
        int reachable = 0;
        int wrong = 0;
        answer_with([&](Call& c) {
            if (c.command != CMD_UI_EVENT || c.event->kind != UI_EVENT_CLICK) return 0;
            UiEventInfo& e = *c.event;
            for (int32_t y = 0; y < 30; ++y) {
                for (int32_t x = 0; x < 40; ++x) {
                    std::optional<Point> p = view_point_of_layer_pixel(*host, id, k.view, x, y);
                    // At reduced size some layer pixels have no window pixel of their own, and the
                    // host answers with no point. Those are left out here and accounted for by the
                    // final count.
                    if (!p) continue;
                    ++reachable;
                    int32_t pair[2] = {p->h * 65536, p->v * 65536};
                    e.view_point_to_image(e.callback_ref, e.context, pair);
                    if (k.view == VIEW_COMPOSITION) {
                        e.comp_point_to_layer(e.callback_ref, e.context, 0, 30, pair);
                    }
                    // The pixel the host samples for a 16.16 point is the one containing it.
                    if (pair[0] >> 16 != x || pair[1] >> 16 != y) ++wrong;
                }
            }
            return 0;
        });
        // The place of this click does not matter. It only gets the script running inside an event
        // with a valid context for the view.
        send_ui_event(*host, id, k.view, UI_EVENT_CLICK, Point{0, 0});
        answer_with(nullptr);
        EXPECT_EQ(wrong, 0);
        // Guards against passing with nothing tested, as no wrong pixels would also be true if no
        // point was found. At half size every second column and row remains, 20 * 15 = 300 of the
        // 1200.
        EXPECT_EQ(reachable, k.every_pixel ? 40 * 30 : 20 * 15);
    }
    // Column 500 is far outside a layer 40 wide, and the panel does not show the layer, so neither
    // has a window point.
    EXPECT_FALSE(view_point_of_layer_pixel(*host, id, VIEW_LAYER, 500, 0).has_value());
    EXPECT_FALSE(view_point_of_layer_pixel(*host, id, VIEW_PANEL, 0, 0).has_value());
}

// A layer as wide or as tall as the 16-bit range allows is shown in a window no larger than a
// screen, scrolled to the pixel asked for: in either view the module's conversion of that
// window point gives exactly the pixel, and the window shows it there.
TEST_F(Views, LargeLayersScrollToEveryPixelAskedFor) {
    struct Case {
        const char* what;
        int32_t width, height;
    };
    const Case cases[] = {
        {"as wide as 8K DCI", 8192, 2},
        {"wider than a default composition fits", 32740, 2},
        {"the widest", 32767, 2},
        {"the tallest", 2, 32767},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        set_layer(*host, id, LayerSetup{gradient_layer(k.width, k.height)});
        std::string error;
        ASSERT_TRUE(set_views(*host, id, ViewsSetup{}, error)) << error;
        const std::pair<int32_t, int32_t> pixels[] = {{k.width - 1, k.height - 1},
                                                      {0, 0},
                                                      {k.width / 2, k.height / 2},
                                                      {k.width - 2, k.height - 2}};
        for (int32_t view : {VIEW_LAYER, VIEW_COMPOSITION}) {
            for (const auto& [x, y] : pixels) {
                SCOPED_TRACE(std::to_string(view) + ": " + std::to_string(x) + "," +
                             std::to_string(y));
                const std::optional<Point> p = scroll_to_layer_pixel(*host, id, view, x, y);
                ASSERT_TRUE(p.has_value());
                EXPECT_EQ(vh(view_point_of_layer_pixel(*host, id, view, x, y)), vh(p));
                EXPECT_EQ(converted(view, *p), (std::vector<int32_t>{x * 65536, y * 65536}));
                RgbaImage shown = view_image(*host, id, view);
                EXPECT_LE(shown.width, 4096);
                EXPECT_LE(shown.height, 4096);
                const uint8_t* q = pixel8(shown, p->h, p->v);
                EXPECT_EQ((std::vector<int>{q[1], q[2], q[3]}),
                          (std::vector<int>{x & 255, y & 255, (x + y) & 255}));
            }
        }
    }
    EXPECT_TRUE(contract_faults(*host).empty()) << faults_text(*host);
}

// A layer wider than the 16-bit range (a video may be) still has its panel and the pixels
// that the module's 16.16 points reach; the composition shows the part of it that fits.
TEST_F(Views, ALayerPastTheSixteenBitRangeKeepsItsPanelAndTheReachablePixels) {
    set_layer(*host, id, LayerSetup{gradient_layer(40000, 2)});
    std::string error;
    ASSERT_TRUE(set_views(*host, id, ViewsSetup{}, error)) << error;
    EXPECT_TRUE(send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW).error.empty());
    const std::optional<Point> last = scroll_to_layer_pixel(*host, id, VIEW_LAYER, 32767, 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(converted(VIEW_LAYER, *last), (std::vector<int32_t>{32767 * 65536, 65536}));
    EXPECT_FALSE(scroll_to_layer_pixel(*host, id, VIEW_LAYER, 32768, 1).has_value());
    const std::optional<Point> middle =
        scroll_to_layer_pixel(*host, id, VIEW_COMPOSITION, 20000, 1);
    ASSERT_TRUE(middle.has_value());
    EXPECT_EQ(converted(VIEW_COMPOSITION, *middle), (std::vector<int32_t>{20000 * 65536, 65536}));
    EXPECT_FALSE(scroll_to_layer_pixel(*host, id, VIEW_COMPOSITION, 39999, 1).has_value());
}

// A later frame of another size gets views laid out for it, as the first frame's were: its far
// pixels are reachable in both views and the panel is drawn again for the new preview.
TEST_F(Views, ALayerOfAnotherSizeIsLaidOutAfresh) {
    std::string error;
    ASSERT_TRUE(set_views(*host, id, ViewsSetup{}, error)) << error;
    EXPECT_TRUE(send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW).error.empty());
    EXPECT_FALSE(view_point_of_layer_pixel(*host, id, VIEW_LAYER, 399, 299).has_value());
    set_layer(*host, id, LayerSetup{gradient_layer(400, 300)});
    for (int32_t view : {VIEW_LAYER, VIEW_COMPOSITION}) {
        SCOPED_TRACE(view);
        const std::optional<Point> p = view_point_of_layer_pixel(*host, id, view, 399, 299);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(converted(view, *p), (std::vector<int32_t>{399 * 65536, 299 * 65536}));
    }
    // The same size again keeps the views as they are, scrolled or not.
    const std::optional<Point> before = view_point_of_layer_pixel(*host, id, VIEW_LAYER, 5, 5);
    set_layer(*host, id, LayerSetup{gradient_layer(400, 300)});
    EXPECT_EQ(vh(view_point_of_layer_pixel(*host, id, VIEW_LAYER, 5, 5)), vh(before));
    EXPECT_TRUE(contract_faults(*host).empty()) << faults_text(*host);
}

// A view that shrinks its image has no window pixel for some image pixels, wherever it is
// scrolled: the scroll refuses them and leaves the view as it was.
TEST_F(Views, NoScrollReachesAPixelTheZoomSkips) {
    ViewsSetup s = setup;
    s.layer.zoom = {1, 2};
    s.layer.offset_x = 6;
    s.layer.offset_y = 4;
    std::string error;
    ASSERT_TRUE(set_views(*host, id, s, error)) << error;
    const std::optional<Point> before = view_point_of_layer_pixel(*host, id, VIEW_LAYER, 2, 2);
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(scroll_to_layer_pixel(*host, id, VIEW_LAYER, 3, 2).has_value());
    EXPECT_EQ(vh(view_point_of_layer_pixel(*host, id, VIEW_LAYER, 2, 2)), vh(before));
    EXPECT_EQ(vh(scroll_to_layer_pixel(*host, id, VIEW_LAYER, 2, 2)), vh(before));
}

// Each view's window port is made when it is first used: drawing the panel holds no picture
// of the layer.
TEST_F(Views, AViewIsMadeWhenFirstUsed) {
    HdCounts counts{};
    hd_get_counts(&counts);
    const int32_t before = counts.window_ports;
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW);
    ASSERT_TRUE(view_point_of_layer_pixel(*host, id, VIEW_LAYER, 5, 5).has_value());
    hd_get_counts(&counts);
    EXPECT_EQ(counts.window_ports, before + 1);
    send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CLICK, Point{30, 30});
    hd_get_counts(&counts);
    EXPECT_EQ(counts.window_ports, before + 2);
}

TEST_F(Views, ConversionsRefuseWhatTheHostNeverHandedOut) {
    // A context the test made itself, with a valid kind. The conversions take the address of a
    // context pointer, hence the extra variable.
    ViewContext foreign{VIEW_LAYER, nullptr};
    ViewContext* foreign_pointer = &foreign;
    std::vector<int32_t> results;
    answer_with([&](Call& c) {
        if (c.command != CMD_UI_EVENT || c.event->kind != UI_EVENT_CLICK) return 0;
        UiEventInfo& e = *c.event;
        int32_t pair[2] = {65536, 65536};
        // The context is genuine here, but the event went to the layer view, and this conversion
        // is only for the composition.
        results.push_back(e.comp_point_to_layer(e.callback_ref, e.context, 0, 30, pair));
        results.push_back(e.view_point_to_image(e.callback_ref, &foreign_pointer, pair));
        // The context is genuine this time and the callback reference is not.
        results.push_back(e.view_point_to_image(&foreign, e.context, pair));
        results.push_back(e.view_point_to_image(e.callback_ref, e.context, nullptr));
        EXPECT_EQ(pair[0], 65536);  // untouched by the refusals
        return 0;
    });
    send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CLICK, Point{1, 1});
    answer_with(nullptr);
    EXPECT_EQ(results, std::vector<int32_t>(4, RESULT_HOST_ERROR));
    const std::vector<std::string>& faults = contract_faults(*host);
    // One fault for each refusal, in the order of the calls. It is fatal because the first entry
    // is read next.
    ASSERT_EQ(faults.size(), 4u) << faults_text(*host);
    EXPECT_NE(faults[0].find("comp_point_to_layer: the view is not the composition"),
              std::string::npos);

    int32_t result = 0;
    // An armed failure must come back to the module with its own code instead of
    // RESULT_HOST_ERROR.
    EXPECT_TRUE(add_fault(*host, Fault{"view_point_to_image", 1, -9, 1}));
    converted(VIEW_LAYER, Point{4, 10}, &result);
    EXPECT_EQ(result, -9);
    EXPECT_TRUE(add_fault(*host, Fault{"comp_point_to_layer", 1, -10, 1}));
    // Only the second conversion is made to fail, so getting -10 also shows that the first one
    // succeeded and the second was reached.
    converted(VIEW_COMPOSITION, Point{7, 5}, &result);
    EXPECT_EQ(result, -10);
}

TEST_F(Views, SetupsThatCannotBeShownAreRefusedAndTheViewsKept) {
    struct Case {
        const char* what;
        std::function<void(ViewsSetup&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"zoom 0",
         [](ViewsSetup& s) {
             s.layer.zoom = {0, 1};
         },
         "layer zoom 0/1"},
        {"zoom over 64",
         [](ViewsSetup& s) {
             s.composition.zoom = {65, 1};
         },
         "composition zoom 65/1"},
        {"zoom denominator 0",
         [](ViewsSetup& s) {
             s.layer.zoom = {1, 0};
         },
         "layer zoom 1/0"},
        {"a negative composition", [](ViewsSetup& s) { s.comp_width = -5; },
         "composition width of -5"},
        {"a view past 16-bit window points", [](ViewsSetup& s) { s.layer.width = 32768; },
         "layer width of 32768"},
        {"a view of more pixels than a framebuffer holds",
         [](ViewsSetup& s) {
             s.layer.width = 32767;
             s.layer.height = 4096;
         },
         "layer view of 32767x4096 pixels is too large"},
        {"a panel narrower than the control", [](ViewsSetup& s) { s.panel_width = 150; },
         "does not fit the panel"},
        {"a control below the panel", [](ViewsSetup& s) { s.control_top = 100; },
         "does not fit the panel"},
    };
    const CGrafPtr before = view_port(*host, id, VIEW_LAYER);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ViewsSetup s = setup;
        k.change(s);
        std::string error;
        EXPECT_FALSE(set_views(*host, id, s, error));
        EXPECT_NE(error.find(k.error), std::string::npos) << error;
        EXPECT_EQ(view_port(*host, id, VIEW_LAYER), before);
    }
}

TEST_F(Views, AUiEventCarriesItsViewWithThatPortCurrentDuringTheCall) {
    std::vector<uint8_t> elsewhere(16 * 16 * 4);
    // Four bytes to a pixel, so a row of 16 takes 64 bytes. The port draws into the vector, which
    // therefore has to outlive it.
    CGrafPtr front_end_port = hd_new_window_port(elsewhere.data(), 16, 16, 64);
    ASSERT_NE(front_end_port, nullptr);
    // Stands for a front end that has its own port current when it sends an event. The host must
    // switch to the view's port for the call and put this one back.
    SetGWorld(front_end_port, nullptr);

    struct Seen {
        int32_t view_kind;
        CGrafPtr port;
        CGrafPtr current;
        int32_t panel_area;
        Rect frame;
    };
    std::vector<Seen> seen;
    answer_with([&](Call& c) {
        if (c.command != CMD_UI_EVENT) return 0;
        CGrafPtr current = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&current, &device);
        // Copied while the call is running and compared only after all four events, when the
        // scripts are done.
        seen.push_back({(*c.event->context)->view_kind, (*c.event->context)->port, current,
                        c.event->panel_area, c.event->frame});
        return 0;
    });
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW);
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, Point{100, 220});  // right of the frame
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, Point{10, 100});   // above the control
    send_ui_event(*host, id, VIEW_LAYER, UI_EVENT_CURSOR, Point{3, 3});
    answer_with(nullptr);

    CGrafPtr after = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&after, &device);
    // Four events later the port set before them is current again.
    EXPECT_EQ(after, front_end_port);
    // Done before the disposal so that no disposed port stays current.
    SetGWorld(nullptr, nullptr);
    hd_dispose_window_port(front_end_port);

    const CGrafPtr panel = view_port(*host, id, VIEW_PANEL);
    const CGrafPtr layer = view_port(*host, id, VIEW_LAYER);
    // A Rect lists top, left, bottom, right: 40 + 140 = 180 and 8 + 185 = 193.
    const Rect control = {40, 8, 180, 193};  // 185 x 140 at (8, 40)
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) EXPECT_EQ(s.current, s.port);
    EXPECT_EQ(seen[0].view_kind, VIEW_PANEL);
    EXPECT_EQ(seen[0].port, panel);
    EXPECT_EQ(seen[0].panel_area, PANEL_AREA_CONTROL);
    // The three panel events carry the same frame wherever the point lies. Only the panel area
    // tells whether the control was hit.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].frame.top, control.top);
        EXPECT_EQ(seen[i].frame.left, control.left);
        EXPECT_EQ(seen[i].frame.bottom, control.bottom);
        EXPECT_EQ(seen[i].frame.right, control.right);
    }
    // The control's area runs on to the panel's right margin, where the buttons may reach.
    EXPECT_EQ(seen[1].panel_area, PANEL_AREA_CONTROL);
    // A vertical position of 10 is above the control's top at 40.
    EXPECT_EQ(seen[2].panel_area, 0);
    EXPECT_EQ(seen[3].view_kind, VIEW_LAYER);
    EXPECT_EQ(seen[3].port, layer);
    EXPECT_EQ(seen[3].frame.right, 120);  // the layer view's own bounds
    EXPECT_EQ(seen[3].frame.bottom, 98);
}

TEST_F(Views, ViewsShowTheirImagesAndThePanelImageIsTheControlArea) {
    // The layer view: window pixel (6, 26) lies over layer pixel (5, 7) at three times the size
    // from (-10, 4).
    RgbaImage layer_view = view_image(*host, id, VIEW_LAYER);
    ASSERT_EQ(layer_view.width, 120);
    ASSERT_EQ(layer_view.height, 98);
    // (6 + 10) / 3 and (26 - 4) / 3 both leave a remainder, 5.33 and 7.33, and the whole parts
    // pick the pixel. The layer stores its own position, so the bytes read 5, 7 and their sum 12.
    const uint8_t* p = pixel8(layer_view, 6, 26);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 5, 7, 12}));
    // (4 + 10) / 3 is 4.67 and still shows column 4, so the position is cut down and not rounded
    // to the nearest.
    const uint8_t* left = pixel8(layer_view, 4, 26);  // layer pixel (4, 7)
    EXPECT_EQ(left[1], 4);
    // The composition: (5, 7) is its origin, the layer starts 30 across and 20 down.
    RgbaImage comp_view = view_image(*host, id, VIEW_COMPOSITION);
    // The layer does not cover the composition's origin, so none of its bytes are seen there.
    EXPECT_EQ(pixel8(comp_view, 5, 7)[1], 0);
    // Window pixel (25, 17) covers composition (40..41, 20..21); its centre lies in (41, 21),
    // which is layer pixel (11, 1).
    const uint8_t* q = pixel8(comp_view, 25, 17);
    EXPECT_EQ((std::vector<int>{q[1], q[2], q[3]}), (std::vector<int>{11, 1, 12}));

    answer_with([](Call& c) {
        if (c.command != CMD_UI_EVENT || c.event->kind != UI_EVENT_DRAW) return 0;
        const Rect& f = c.event->frame;
        EraseRect(&f);
        // The sums are plain int, and narrowing them inside braces needs the casts. With the frame
        // at (8, 40) the box starts at window pixel (28, 50), which is (20, 10) counted from the
        // control's corner.
        const Rect box = {static_cast<int16_t>(f.top + 10), static_cast<int16_t>(f.left + 20),
                          static_cast<int16_t>(f.top + 20), static_cast<int16_t>(f.left + 50)};
        MacFrameRect(&box);
        return 0;
    });
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_DRAW);
    answer_with(nullptr);
    RgbaImage control = panel_control_image(*host, id);
    // The image starts at the control's left edge and runs to the panel's right margin: 240 less 8
    // on each side is 224, so it is wider than the 185 of the control.
    ASSERT_EQ(control.width, 240 - 8 - 8);
    ASSERT_EQ(control.height, 140);
    // Leaves out the first byte and packs the three colour bytes into one number, with coordinates
    // counted from the control's corner.
    auto rgb = [&](int32_t x, int32_t y) {
        const uint8_t* c = pixel8(control, x, y);
        return (c[1] << 16) | (c[2] << 8) | c[3];
    };
    EXPECT_EQ(rgb(0, 0), 0xFFFFFF);      // erased by the module
    EXPECT_EQ(rgb(20, 10), 0x000000);    // its outline
    EXPECT_EQ(rgb(21, 11), 0xFFFFFF);    // inside the outline
    EXPECT_EQ(rgb(184, 139), 0xFFFFFF);  // the frame's last pixel
    // The right edge of the frame is exclusive: column 184 was erased by the module, and column
    // 185 still has the panel's own grey.
    EXPECT_EQ(rgb(185, 0), 0x505050);    // beyond the frame the panel is untouched
}
