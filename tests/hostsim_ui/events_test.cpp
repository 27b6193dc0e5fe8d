// The scripted mouse and the host's event cycle: which calls follow which answers, in order.
#include <string>
#include <thread>
#include <vector>

#include "host/drawing.h"
#include "hostsim/mouse.h"
#include "hostsim_ui/ui_fixture.h"

using namespace hostsim;
using namespace ui_fixture;

namespace {

bool operator_equal(Point a, Point b) {
    return a.v == b.v && a.h == b.h;
}

// Prints h before v, the reverse of the order in Point's initializers: Point{11, 21} comes out as
// "(21,11)". Comparing whole paths as text checks length, order and values at once and shows both
// paths when they differ.
std::string points_text(const std::vector<Point>& points) {
    std::string text;
    for (Point p : points) text += "(" + std::to_string(p.h) + "," + std::to_string(p.v) + ")";
    return text;
}

// The effect's drag loop: the position once, then a position after every StillDown.
struct Polled {
    Point first = {0, 0};
    std::vector<Point> held;
};

// The position is read before the first poll, so the press point lands in `first` and `held` gets
// one entry for each poll answered true. A path of n points therefore takes n + 1 polls, the last
// of which ends the loop.
Polled poll_like_a_drag(MouseSource& mouse) {
    Polled p;
    p.first = mouse.position();
    while (mouse.still_down()) p.held.push_back(mouse.position());
    return p;
}

// Each step becomes its name and the module's result, followed by a space. The last step has that
// space too, so expected strings must end with one.
std::string steps_text(const CycleOutcome& cycle) {
    std::string text;
    for (const UiStep& s : cycle.steps) {
        text += s.what + "(" + std::to_string(s.call.result) + ") ";
    }
    return text;
}

}  // namespace

// The first poll of the button finds it held at the press point, as a real mouse is still
// there when the module first asks; the moves follow, one a held poll.
TEST(ScriptedMouseMoves, PressHeldForTheFirstPollThenOnePositionPerHeldPoll) {
    const Point press = {10, 20};
    const Point a = {11, 21};
    const Point b = {30, 5};
    struct Case {
        const char* what;
        std::vector<Point> moves;
        std::vector<Point> held;
    };
    const Case cases[] = {
        {"pressed and released without moving", {}, {press}},
        {"held still at the press point", {press}, {press, press}},
        {"a path that stops and moves on", {a, a, b}, {press, a, a, b}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedMouse mouse(press, k.moves);
        Polled p = poll_like_a_drag(mouse);
        EXPECT_TRUE(operator_equal(p.first, press));
        EXPECT_EQ(points_text(p.held), points_text(k.held));
        EXPECT_EQ(mouse.polls(), static_cast<int>(k.held.size()) + 1);
        EXPECT_EQ(mouse.positions_read(), k.held.size());
        // Released: it stays up and where it was let go.
        EXPECT_FALSE(mouse.still_down());
        EXPECT_TRUE(operator_equal(mouse.position(), k.held.back()));
    }
    // Reading twice between polls does not skip a position.
    ScriptedMouse mouse(press, {a, b});
    ASSERT_TRUE(mouse.still_down());
    EXPECT_TRUE(operator_equal(mouse.position(), press));
    ASSERT_TRUE(mouse.still_down());
    EXPECT_TRUE(operator_equal(mouse.position(), a));
    EXPECT_TRUE(operator_equal(mouse.position(), a));
    ASSERT_TRUE(mouse.still_down());
    EXPECT_TRUE(operator_equal(mouse.position(), b));
    EXPECT_EQ(mouse.positions_read(), 3u);
}

// A press held open, polled on a thread of its own as a module's call polls while a front end
// waits for the user: the front end learns when the module waits for the next move, each move
// is read once, and the release ends the polling; let go before the first poll, the press is
// still held for it.
TEST(ScriptedMouseMoves, AHeldPressTakesMovesFromAnotherThread) {
    const Point press = {10, 20};
    const Point a = {11, 21};
    const Point b = {30, 5};
    ScriptedMouse mouse(press);
    Polled polled;
    std::thread module([&] {
        polled = poll_like_a_drag(mouse);
        mouse.ended();
    });
    ASSERT_TRUE(mouse.wait_for_module());
    EXPECT_EQ(mouse.positions_read(), 1u);  // the press point, at the first poll
    for (Point p : {a, b, b}) {
        mouse.move_to(p);
        ASSERT_TRUE(mouse.wait_for_module());
    }
    EXPECT_EQ(mouse.positions_read(), 4u);
    mouse.release();
    EXPECT_FALSE(mouse.wait_for_module());
    module.join();
    EXPECT_EQ(points_text(polled.held), points_text({press, a, b, b}));

    ScriptedMouse quick(press);
    quick.release();
    EXPECT_EQ(points_text(poll_like_a_drag(quick).held), points_text({press}));
}

class Cycle : public UiHost {};

TEST_F(Cycle, AClickDrivesTheMouseThroughPortQueryAndStillDown) {
    struct Fixed : MouseSource {
        bool still_down() override { return false; }
        Point position() override { return Point{77, 88}; }
    } front_end;
    set_mouse_source(*host, &front_end);
    std::vector<uint32_t> words;
    auto query = [&](Call& c) {
        int32_t word = 0;
        EXPECT_EQ(c.input->utils->port_query(c.input->effect_ref, view_port(*host, id, VIEW_PANEL),
                                             PORT_QUERY_MOUSE, &word),
                  0);
        words.push_back(static_cast<uint32_t>(word));
    };
    answer_with([&](Call& c) {
        query(c);
        while (StillDown()) query(c);
        return 0;
    });
    send_ui_event(*host, id, VIEW_PANEL, UI_EVENT_CLICK, Point{50, 60},
                  {Point{51, 61}, Point{-2, 300}});
    answer_with(nullptr);
    // After the click the front end's mouse answers again.
    during(CMD_RENDER, [&](Call& c) {
        query(c);
        EXPECT_FALSE(StillDown());
        return 0;
    });
    // v in the low half, h in the high half, 16 bits each; the press point before and at the
    // first poll.
    EXPECT_EQ(words, (std::vector<uint32_t>{(60u << 16) | 50u, (60u << 16) | 50u, (61u << 16) | 51u,
                                            (300u << 16) | 0xFFFEu, (88u << 16) | 77u}));
    set_mouse_source(*host, nullptr);
}

// The pick round trip as the host plays it: the click asks for a render, the render takes the
// sample (517) and asks for a redraw, the draw writes a value, the render after it sees the
// value, and the draw that follows settles the cycle.
TEST_F(Cycle, EachAnswerGetsTheCallItAsksForInOrder) {
    // These two flags carry the pick from call to call: the click sets the first, the next render
    // trades it for the second, and the next draw uses that up. Each is cleared when used, so the
    // second render answers 0 and the last draw writes nothing, which lets the cycle come to rest.
    bool sample_requested = false;
    bool sample_ready = false;
    std::vector<int32_t> seen_by_renders;
    answer_with([&](Call& c) {
        if (c.command == CMD_RENDER) {
            seen_by_renders.push_back(c.value(4));
            // Set on both renders, so the one that follows the written value also leads to a draw.
            // That is the seventh and last step.
            c.output->out_flags |= OUT_REDRAW_PANEL;
            if (sample_requested) {
                sample_requested = false;
                sample_ready = true;
                return RESULT_SAMPLE_TAKEN;
            }
            return 0;
        }
        if (c.command != CMD_UI_EVENT) return 0;
        // Only a click in the layer view starts a pick. The later click in the composition view
        // would not match even with this answer still in place.
        if (c.event->kind == UI_EVENT_CLICK && (*c.event->context)->view_kind == VIEW_LAYER) {
            sample_requested = true;
            c.event->result_flags |= EVENT_HANDLED;
            c.output->out_flags |= OUT_RENDER_AGAIN;
        }
        if (c.event->kind == UI_EVENT_CURSOR) c.event->cursor = CURSOR_PICKER;
        if (c.event->kind == UI_EVENT_DRAW && sample_ready) {
            sample_ready = false;
            EXPECT_EQ(write_value(c.input, 4, 33), 0);
            // The written value makes a render due as well, and the render comes first. This
            // request and the one from that render are then met by a single draw.
            c.output->out_flags |= OUT_REDRAW_PANEL;
        }
        return 0;
    });
    CycleOutcome cycle = click_view(*host, id, VIEW_LAYER, Point{5, 5});
    answer_with(nullptr);
    EXPECT_EQ(cycle.error, "");
    // The panel was not shown yet: its first draw comes before anything else.
    EXPECT_EQ(steps_text(cycle),
              "draw(0) cursor(0) click(0) render(517) draw(0) render(0) draw(0) ");
    // Stops the test here if the count is off, since the checks below index into the steps.
    ASSERT_EQ(cycle.steps.size(), 7u);
    EXPECT_EQ(cycle.steps[1].cursor, CURSOR_PICKER);
    EXPECT_EQ(cycle.steps[1].view, VIEW_LAYER);
    EXPECT_TRUE(cycle.steps[2].handled);
    EXPECT_EQ(cycle.steps[4].suite_writes, 1);
    // The first render still sees 127. The 33 written by the draw at step 4 is seen only by the
    // render at step 5.
    EXPECT_EQ(seen_by_renders, (std::vector<int32_t>{127, 33}));
    EXPECT_TRUE(panel_shown(*host, id));
    EXPECT_FALSE(panel_redraw_due(*host, id));
    EXPECT_EQ(ui_log(*host).size(), 7u);
    EXPECT_TRUE(contract_faults(*host).empty()) << faults_text(*host);

    // Shown once: a click the module leaves alone gets no other call.
    CycleOutcome plain = click_view(*host, id, VIEW_COMPOSITION, Point{5, 5});
    EXPECT_EQ(steps_text(plain), "cursor(0) click(0) ");
}

TEST_F(Cycle, ACycleThatNeverSettlesOrARenderThatFailsEndsWithAReason) {
    // Every draw asks for another, so the module never lets the cycle end by itself. The host has
    // to stop it and give the reason in `error`.
    answer_with([](Call& c) {
        if (c.command == CMD_UI_EVENT && c.event->kind == UI_EVENT_DRAW) {
            c.output->out_flags |= OUT_REDRAW_PANEL;
        }
        return 0;
    });
    CycleOutcome endless = show_panel(*host, id);
    EXPECT_NE(endless.error.find("did not settle"), std::string::npos) << endless.error;
    EXPECT_EQ(endless.steps.size(), 33u);

    answer_with([](Call& c) {
        // The draw asks for a render and that render fails. The cycle ends there, with the failing
        // call kept as its last step and no draw after it.
        if (c.command == CMD_UI_EVENT) c.output->out_flags |= OUT_RENDER_AGAIN;
        return c.command == CMD_RENDER ? -42 : 0;
    });
    CycleOutcome failed = redraw_panel(*host, id);
    answer_with(nullptr);
    EXPECT_EQ(failed.error, "the render failed with result -42");
    EXPECT_EQ(steps_text(failed), "draw(0) render(-42) ");
}

TEST_F(Cycle, FrontEndEventsAreServed) {
    struct Script : EventSource {
        std::vector<HostEvent> events;
        size_t next_event = 0;
        bool next(HostEvent& e) override {
            // Answering false when the list is used up is what lets run_events finish.
            if (next_event >= events.size()) return false;
            e = events[next_event++];
            return true;
        }
    } script;
    HostEvent draw;
    draw.kind = HOST_EVENT_DRAW_PANEL;
    draw.instance = id;
    HostEvent set;
    set.kind = HOST_EVENT_SET_PARAM;
    set.instance = id;
    // Placed before the click in the script, so the click's call must already find 9 in parameter
    // 5.
    set.index = 5;
    set.value = 9;
    HostEvent click;
    click.kind = HOST_EVENT_CLICK;
    click.instance = id;
    click.view = VIEW_PANEL;
    click.point = Point{60, 30};
    // One held point makes the first StillDown in the click answer true. With an empty path it
    // would answer false.
    click.path = {Point{61, 30}};
    HostEvent cursor;
    cursor.kind = HOST_EVENT_CURSOR;
    cursor.instance = id;
    cursor.view = VIEW_COMPOSITION;
    script.events = {draw, set, click, cursor};

    std::vector<std::string> calls;
    answer_with([&](Call& c) {
        std::string what = std::to_string(c.command);
        if (c.event != nullptr) what += ":" + std::to_string(c.event->kind);
        if (c.event != nullptr && c.event->kind == UI_EVENT_CLICK) {
            EXPECT_EQ(c.value(5), 9);
            EXPECT_TRUE(StillDown());
        }
        calls.push_back(what);
        return 0;
    });
    std::string error;
    EXPECT_TRUE(run_events(*host, script, error)) << error;
    answer_with(nullptr);
    // Four events and four calls, but not one for one: setting the parameter makes no call, and
    // the click is preceded by a cursor call of its own. The panel was drawn by the first event,
    // so the click brings no first draw with it.
    EXPECT_EQ(calls, (std::vector<std::string>{"15:4", "15:9", "15:2", "15:9"}));

    HostEvent stray = draw;
    stray.view = 7;
    stray.kind = HOST_EVENT_CURSOR;
    script.events = {stray};
    // The first run left this at 4. Without the rewind the one-event list would look used up, and
    // the stray event would never be served.
    script.next_event = 0;
    EXPECT_FALSE(run_events(*host, script, error));
    EXPECT_EQ(error, "no view 7");
}
