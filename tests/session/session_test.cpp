// The host session through the built module: what the front ends rely on beyond what the
// program's own tests show through `huesift key`.
#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace hs = huesift_session;

// A green screen with a red square and a blue stripe, shifted by `shift` pixels: frames of a
// small shot that differ.
hostsim::RgbaImage frame(int32_t width, int32_t height, int32_t shift) {
    hostsim::RgbaImage image = hostsim::make_rgba_image(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = hostsim::pixel8(image, x, y);
            const bool square = x >= 8 + shift && x < 24 + shift && y >= 8 && y < 24;
            const bool stripe = y >= height - 6;
            p[0] = 255;
            p[1] = square ? 200 : stripe ? 30 : 40;
            p[2] = square ? 40 : stripe ? 60 : 180 + (x % 7);
            p[3] = square ? 50 : stripe ? 210 : 60;
        }
    return image;
}

std::unique_ptr<hs::Session> session_on(const hostsim::RgbaImage& image) {
    std::unique_ptr<hs::Session> s = hs::open_session({HUESIFT_MODULE_PATH});
    hostsim::LayerSetup layer;
    layer.image = image;
    hs::set_layer(*s, std::move(layer));
    return s;
}

int count_commands(const hs::Session& s, int32_t command) {
    int n = 0;
    for (const hostsim::CallOutcome& c : s.log.calls) n += c.command == command;
    return n;
}

std::vector<uint8_t> rendered(hs::Session& s) {
    hostsim::RgbaImage out;
    hs::render(s, out);
    return out.pixels;
}

// Frames keyed one after another in one session equal each keyed in a session of its own:
// the module is started once, and nothing of one frame's render stays for the next.
TEST(Session, FramesReplacedInOneSessionRenderAsFreshSessions) {
    std::unique_ptr<hs::Session> shared = session_on(frame(64, 48, 0));
    hs::pick(*shared, hs::SESSION_TOOL_KEY, {50, 30}, false, "pick");
    const auto values = hs::named_values(*shared);
    for (int32_t shift : {0, 9, 20}) {
        hostsim::LayerSetup layer;
        layer.image = frame(64, 48, shift);
        hs::set_layer(*shared, std::move(layer));

        std::unique_ptr<hs::Session> fresh = session_on(frame(64, 48, shift));
        for (const auto& [name, value] : values)
            hs::set_value(*fresh, *hs::param_index(name), value);
        EXPECT_EQ(rendered(*shared), rendered(*fresh)) << "shift " << shift;
        hs::finish(*fresh);
        EXPECT_TRUE(hs::contract_faults(*fresh).empty());
    }
    hs::finish(*shared);
    EXPECT_EQ(count_commands(*shared, CMD_GLOBAL_INIT), 1);
    EXPECT_EQ(count_commands(*shared, CMD_INSTANCE_INIT), 1);
    EXPECT_TRUE(hs::contract_faults(*shared).empty());
}

// A drag driven a step at a time (as a browser drives it from the mouse) ends with what the
// whole drag gives: the same values after every step and the same panel, and each step's
// values are those the module left with that point.
TEST(Session, DragInStepsEqualsWholeDrag) {
    const std::vector<hs::PixelPoint> path = {{20, 20}, {21, 20}, {40, 30}, {40, 30}, {70, 50}};
    const hostsim::RgbaImage image = frame(96, 72, 0);
    for (int32_t tool : {hs::SESSION_TOOL_KEY, hs::SESSION_TOOL_ADD, hs::SESSION_TOOL_SUBTRACT}) {
        std::unique_ptr<hs::Session> whole = session_on(image);
        hs::draw_panel(*whole, "panel");
        hs::drag(*whole, tool, path, "drag");

        std::unique_ptr<hs::Session> stepped = session_on(image);
        hs::draw_panel(*stepped, "panel");
        hs::begin_drag(*stepped, tool, path.front(), "drag");
        EXPECT_TRUE(hs::dragging(*stepped));
        // The press took the first point.
        ASSERT_EQ(stepped->log.actions.size(), 1u);
        std::vector<std::vector<std::pair<std::string, int32_t>>> step_values = {
            stepped->log.actions[0].values};
        for (size_t i = 1; i < path.size(); ++i) {
            const hs::PixelPoint& p = path[i];
            const hs::DragStep step = hs::drag_step(*stepped, p);
            EXPECT_TRUE(step.taken);
            step_values.push_back(step.values);
            // The preview as the module redrew it, readable while the button is held.
            EXPECT_GT(hs::panel_image(*stepped).width, 0);
        }
        hs::end_drag(*stepped);
        EXPECT_FALSE(hs::dragging(*stepped));

        ASSERT_EQ(whole->log.actions.size(), path.size()) << hs::tool_name(tool);
        ASSERT_EQ(stepped->log.actions.size(), path.size());
        for (size_t i = 0; i < path.size(); ++i) {
            EXPECT_EQ(whole->log.actions[i].values, stepped->log.actions[i].values) << i;
            EXPECT_EQ(step_values[i], stepped->log.actions[i].values) << i;
        }
        EXPECT_EQ(hs::named_values(*whole), hs::named_values(*stepped));
        EXPECT_EQ(hs::panel_image(*whole).pixels, hs::panel_image(*stepped).pixels);
        EXPECT_EQ(rendered(*whole), rendered(*stepped));
        // The drag changed something: a key tool's first sample sets the ranges.
        if (tool == hs::SESSION_TOOL_KEY) {
            std::unique_ptr<hs::Session> untouched = session_on(image);
            EXPECT_NE(hs::named_values(*untouched), hs::named_values(*stepped));
        }
    }
}

// A panel button's middle as a point of the control area.
hs::PixelPoint button_point(const hs::Session& s, int32_t tool) {
    const Point p = hostsim::middle_of(
        hostsim::control_layout(Rect{}, s.layer_width, s.layer_height).buttons[tool]);
    return {p.h, p.v};
}

// Clicks and presses as a user makes them (a button first, then a window or the preview, each
// its own event, as the browser front end sends them) end as the armed picks and drags do; with
// no tool armed a click or a press samples nothing.
TEST(Session, UnarmedClicksAndPressesAsTheUserMakesThem) {
    const hostsim::RgbaImage image = frame(96, 72, 0);
    const std::vector<hs::PixelPoint> path = {{20, 20}, {40, 30}, {70, 50}};
    for (int32_t tool : {hs::SESSION_TOOL_KEY, hs::SESSION_TOOL_ADD, hs::SESSION_TOOL_SUBTRACT}) {
        std::unique_ptr<hs::Session> armed = session_on(image);
        hs::draw_panel(*armed, "panel");
        hs::pick(*armed, hs::SESSION_TOOL_KEY, {50, 30}, true, "pick");
        hs::drag(*armed, tool, path, "drag");

        std::unique_ptr<hs::Session> user = session_on(image);
        hs::draw_panel(*user, "panel");
        // A button's press is over at once: it arms the tool.
        EXPECT_FALSE(hs::press_panel(*user, button_point(*user, hs::SESSION_TOOL_KEY), "button"));
        hs::end_drag(*user);
        hs::click_view(*user, {50, 30}, true, "click");
        EXPECT_FALSE(hs::press_panel(*user, button_point(*user, tool), "button"));
        hs::end_drag(*user);
        EXPECT_TRUE(hs::press_panel(*user, path.front(), "press"));
        for (const hs::PixelPoint& p : path) EXPECT_TRUE(hs::drag_step(*user, p).taken);
        hs::end_drag(*user);

        EXPECT_EQ(hs::named_values(*armed), hs::named_values(*user)) << hs::tool_name(tool);
        EXPECT_EQ(hs::panel_image(*armed).pixels, hs::panel_image(*user).pixels);
        hs::finish(*user);
        EXPECT_TRUE(hs::contract_faults(*user).empty());
    }

    std::unique_ptr<hs::Session> idle = session_on(image);
    hs::draw_panel(*idle, "panel");
    const auto before = hs::named_values(*idle);
    hs::click_view(*idle, {50, 30}, false, "click");
    EXPECT_FALSE(hs::press_panel(*idle, path.front(), "press"));
    hs::end_drag(*idle);
    EXPECT_EQ(hs::named_values(*idle), before);
    for (const hostsim::CallOutcome& c : idle->log.calls)
        EXPECT_FALSE(c.command == CMD_RENDER && c.result == RESULT_SAMPLE_TAKEN);
}

// A press on the preview released without a move samples the colour under it, as the module's
// first poll finds the mouse still there; so does the user's own press after a button's, as
// the browser front end sends them.
TEST(Session, APressReleasedWithoutMovingSamplesThePressPoint) {
    const hostsim::RgbaImage image = frame(96, 72, 0);  // shown in the preview pixel for pixel
    const hs::PixelPoint at = {20, 20};                 // in the square: 200, 40, 50
    struct Case {
        const char* what;
        std::function<void(hs::Session&)> press;
    };
    const Case cases[] = {
        {"armed with the press",
         [&](hs::Session& s) { hs::begin_drag(s, hs::SESSION_TOOL_KEY, at, "drag"); }},
        {"armed by a press on the button",
         [&](hs::Session& s) {
             EXPECT_FALSE(hs::press_panel(s, button_point(s, hs::SESSION_TOOL_KEY), "button"));
             hs::end_drag(s);
             EXPECT_TRUE(hs::press_panel(s, at, "press"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<hs::Session> s = session_on(image);
        hs::set_value(*s, hs::SESSION_PARAM_COLOR_SPACE, 3);  // RGB: the ranges are the colour
        rendered(*s);                                         // the preview the drag samples
        hs::draw_panel(*s, "panel");
        c.press(*s);
        hs::end_drag(*s);
        std::vector<int32_t> ranges;
        for (const auto& [name, value] : hs::named_values(*s))
            if (name.rfind("min", 0) == 0 || name.rfind("max", 0) == 0) ranges.push_back(value);
        EXPECT_EQ(ranges, (std::vector<int32_t>{200, 200, 40, 40, 50, 50}));
        ASSERT_EQ(s->log.actions.size(), 1u);
        EXPECT_EQ(s->log.actions[0].kind, "drag step");
        EXPECT_EQ(s->log.actions[0].at.x, at.x);
        hs::finish(*s);
        EXPECT_TRUE(hs::contract_faults(*s).empty());
    }
}

// A session given up in the middle of a drag (a browser page closed) lets the module end its
// drag and releases everything; the next session works.
TEST(Session, SessionGoneMidDragReleasesTheModule) {
    {
        std::unique_ptr<hs::Session> s = session_on(frame(64, 48, 0));
        hs::draw_panel(*s, "panel");
        hs::begin_drag(*s, hs::SESSION_TOOL_KEY, {10, 10}, "drag");
        hs::drag_step(*s, {12, 11});
    }
    std::unique_ptr<hs::Session> next = session_on(frame(64, 48, 0));
    EXPECT_EQ(rendered(*next).size(), size_t(64 * 48 * 4));
    hs::finish(*next);
    EXPECT_TRUE(hs::contract_faults(*next).empty());
}

// Keyframes set through the session animate the render's values and come back as streams.
TEST(Session, KeyframesAnimateValuesAndReadBack) {
    std::unique_ptr<hs::Session> s = session_on(frame(32, 32, 0));
    hs::set_keyframe(*s, hs::SESSION_PARAM_MIN1, 0, 10, "key");
    hs::set_keyframe(*s, hs::SESSION_PARAM_MIN1, 60, 70, "key");
    struct Case {
        int32_t time;
        int32_t min1;
    } cases[] = {{0, 10}, {30, 40}, {60, 70}, {90, 70}};
    for (const Case& c : cases) {
        hs::set_time(*s, c.time);
        rendered(*s);
        int32_t min1 = -1;
        for (const auto& [name, value] : hs::named_values(*s))
            if (name == "min1") min1 = value;
        EXPECT_EQ(min1, c.min1) << "time " << c.time;
    }
    const std::vector<hs::StreamRecord> streams = hs::streams(*s);
    ASSERT_EQ(streams.size(), hs::param_names().size());
    EXPECT_EQ(streams[2].name, "min1");
    EXPECT_EQ(streams[2].keyframes, (std::vector<std::pair<int32_t, double>>{{0, 10}, {60, 70}}));
    hs::remove_keyframes(*s, hs::SESSION_PARAM_MIN1);
    EXPECT_TRUE(hs::streams(*s)[2].keyframes.empty());
}

// What a front end gets wrong is refused with an error of the right kind, and the session
// stays usable.
TEST(Session, MisuseIsRefusedByKind) {
    std::unique_ptr<hs::Session> bare = hs::open_session({HUESIFT_MODULE_PATH});
    struct Case {
        const char* name;
        std::function<void(hs::Session&)> call;
        hs::ErrorKind kind;
    } cases[] = {
        {"render before a layer", [](hs::Session& s) { rendered(s); }, hs::ErrorKind::failed},
        {"value past the range",
         [](hs::Session& s) { hs::check_value(s, hs::SESSION_PARAM_FUZZINESS, 100000, "v"); },
         hs::ErrorKind::bad_value},
        {"no such parameter", [](hs::Session& s) { hs::check_value(s, 40, 1, "v"); },
         hs::ErrorKind::bad_value},
        {"popup choice 0",
         [](hs::Session& s) { hs::check_value(s, hs::SESSION_PARAM_COLOR_SPACE, 0, "v"); },
         hs::ErrorKind::bad_value},
        {"step without a drag",
         [](hs::Session& s) {
             hs::drag_step(s, {1, 1});
         },
         hs::ErrorKind::failed},
    };
    for (const Case& c : cases) {
        try {
            c.call(*bare);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const hs::SessionError& e) {
            EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.what();
        }
    }
    std::unique_ptr<hs::Session> s = session_on(frame(32, 24, 0));
    try {
        hs::pick(*s, hs::SESSION_TOOL_KEY, {32, 0}, false, "pick");
        ADD_FAILURE() << "a pick outside the layer was taken";
    } catch (const hs::SessionError& e) {
        EXPECT_EQ(e.kind, hs::ErrorKind::bad_value);
        EXPECT_STREQ(e.what(), "pick lies outside the layer (32 x 24)");
    }
    EXPECT_EQ(rendered(*s).size(), size_t(32 * 24 * 4));
}

// A frame wider than the host's 16-bit window points (a video's may be) keeps its panel and
// drag, and every pixel a window point reaches can be picked; a pixel past them is refused as
// the caller's point, and the session goes on.
TEST(Session, AFramePastTheSixteenBitRangeKeepsItsPanelAndReachablePicks) {
    hostsim::RgbaImage image = frame(40000, 1, 0);
    uint8_t* last = hostsim::pixel8(image, 32767, 0);
    last[1] = 7, last[2] = 8, last[3] = 9;
    std::unique_ptr<hs::Session> s = session_on(image);
    hs::set_value(*s, hs::SESSION_PARAM_COLOR_SPACE, 3);  // RGB: a pick's ranges are its colour
    hs::set_value(*s, hs::SESSION_PARAM_FUZZINESS, 0);
    hs::drag(*s, hs::SESSION_TOOL_KEY, {{0, 0}, {179, 0}}, "drag");
    EXPECT_GT(hs::panel_image(*s).width, 0);
    auto min1 = [&] {
        for (const auto& [name, value] : hs::named_values(*s))
            if (name == "min1") return value;
        return -1;
    };
    for (bool comp_view : {false, true}) {
        hs::pick(*s, hs::SESSION_TOOL_KEY, {0, 0}, comp_view, "pick");
        EXPECT_EQ(min1(), 30) << comp_view;  // the stripe's red
        hs::pick(*s, hs::SESSION_TOOL_KEY, {32767, 0}, comp_view, "pick");
        EXPECT_EQ(min1(), 7) << comp_view;
    }
    try {
        hs::pick(*s, hs::SESSION_TOOL_KEY, {39999, 0}, false, "pick");
        ADD_FAILURE() << "a pick past the window points was taken";
    } catch (const hs::SessionError& e) {
        EXPECT_EQ(e.kind, hs::ErrorKind::bad_value) << e.what();
    }
    EXPECT_EQ(rendered(*s).size(), size_t(40000) * 4);
    hs::finish(*s);
    EXPECT_TRUE(hs::contract_faults(*s).empty());
}

// The module's declarations as a front end shows them: names in the host's language,
// ranges, the popup's choices.
TEST(Session, DeclaredParametersInTheHostLanguage) {
    std::unique_ptr<hs::Session> en = hs::open_session({HUESIFT_MODULE_PATH});
    std::unique_ptr<hs::Session> de =
        hs::open_session({HUESIFT_MODULE_PATH, hostsim::LANGUAGE_GERMAN});
    const auto en_params = hs::declared_params(*en), de_params = hs::declared_params(*de);
    ASSERT_EQ(en_params.size(), 9u);
    ASSERT_EQ(de_params.size(), 9u);
    const hs::DeclaredParam& space = en_params[hs::SESSION_PARAM_COLOR_SPACE - 1];
    EXPECT_EQ(space.choices, "Lab|YUV|RGB");
    EXPECT_EQ(space.accept_min, 1);
    EXPECT_EQ(space.accept_max, 3);
    bool any_differs = false;
    for (size_t i = 1; i < en_params.size(); ++i) {
        EXPECT_EQ(en_params[i].accept_min, de_params[i].accept_min);
        EXPECT_EQ(en_params[i].accept_max, de_params[i].accept_max);
        any_differs = any_differs || en_params[i].name != de_params[i].name;
    }
    EXPECT_TRUE(any_differs) << "the German names are the English ones";
}

}  // namespace
