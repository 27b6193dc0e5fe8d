// The server's history over a long session: a slider's movement is one undo step, the history
// keeps its newest steps within its bounds, and what the session records of each change is not
// kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "app/demo_frame.h"
#include "app/finishing.h"
#include "app/frame_sink.h"
#include "app/settings_file.h"
#include "serve/serve_app.h"
#include "support/case_names.h"

namespace {

using namespace huesift_serve;
using test_support::operator<<;

std::unique_ptr<ServeApp> small_app() {
    ServeOptions options;
    options.input = "frame.png";
    options.module_path = HUESIFT_MODULE_PATH;
    return open_app_on(huesift_app::make_demo_frame(32, 24), options);
}

int32_t value_of(ServeApp& app, const std::string& name) {
    for (const auto& [n, v] : huesift_session::named_values(*app.session))
        if (n == name) return v;
    return -1;
}

// A slider's value as the page sends it, or (name nullptr) a press of Undo.
struct Move {
    const char* name;
    int32_t value = 0;
    bool continues = false;
};
const Move UNDO = {nullptr};

struct SliderCase {
    const char* name;
    std::vector<Move> moves;
    size_t steps;              // in the history after them
    int32_t fuzziness_undone;  // after one more undo (20 is its default)
};

class SliderHistory : public testing::TestWithParam<SliderCase> {};

TEST_P(SliderHistory, HoldsOneStepForEachMovement) {
    const SliderCase& c = GetParam();
    std::unique_ptr<ServeApp> app = small_app();
    for (const Move& move : c.moves) {
        if (move.name == nullptr)
            undo(*app);
        else
            set_param(*app, move.name, move.value, move.continues);
    }
    EXPECT_EQ(app->undo.size(), c.steps);
    undo(*app);
    EXPECT_EQ(value_of(*app, "fuzziness"), c.fuzziness_undone);
    close_app(*app);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SliderHistory,
    testing::Values(
        SliderCase{"a_movement_is_one_step",
                   {{"fuzziness", 30}, {"fuzziness", 31, true}, {"fuzziness", 32, true}},
                   1,
                   20},
        SliderCase{"each_movement_is_a_step",
                   {{"fuzziness", 30},
                    {"fuzziness", 31, true},
                    {"fuzziness", 40},
                    {"fuzziness", 41, true}},
                   2,
                   31},
        SliderCase{"values_that_do_not_continue_are_steps_each",
                   {{"fuzziness", 30}, {"fuzziness", 31}, {"fuzziness", 32}},
                   3,
                   31},
        SliderCase{"another_change_ends_the_movement",
                   {{"fuzziness", 30}, {"min1", 5}, {"fuzziness", 31, true}},
                   3,
                   30},
        SliderCase{"a_movement_back_to_its_start_leaves_no_step",
                   {{"fuzziness", 30}, {"fuzziness", 40}, {"fuzziness", 30, true}},
                   1,
                   20},
        SliderCase{"a_value_continuing_nothing_begins_a_step", {{"fuzziness", 30, true}}, 1, 20},
        SliderCase{"after_an_undo_a_continuing_value_begins_a_step",
                   {{"fuzziness", 30}, {"fuzziness", 31, true}, UNDO, {"fuzziness", 35, true}},
                   1,
                   20}),
    test_support::CaseName());

// Past its bounds the history loses its oldest steps, keeping the newest; the bytes it counts
// are those of the steps it holds, through undos and redos.
// The Finishing group: each control finishes the keyed frame as `key` would, its neutral value
// leaves the module's key as it is, a movement is one undo step that restores the frame
// exactly, and a value the stage refuses changes nothing.
TEST(FinishingGroup, FinishesTheKeyWithOneUndoStepAMovement) {
    std::unique_ptr<ServeApp> app = small_app();
    set_param(*app, "fuzziness", 80);
    const hostsim::RgbaImage module_key = app->keyed;
    const size_t steps = app->undo.size();

    set_finish(*app, "choke", 0.5);
    set_finish(*app, "choke", 1.5, true);
    set_finish(*app, "choke", 2, true);
    EXPECT_EQ(app->undo.size(), steps + 1);
    // As the stage itself makes it of the module's key.
    huesift_finish::FinishSettings choke;
    choke.choke.amount = 2;
    media::Picture colour = huesift_app::picture_of_argb(app->layer);
    const huesift_app::FinishedFrame finished =
        huesift_app::finish_frame(choke, 0, colour, module_key, 1);
    EXPECT_EQ(app->keyed.pixels, huesift_app::finished_argb(module_key, colour, finished).pixels);
    EXPECT_NE(app->keyed.pixels, module_key.pixels);

    EXPECT_TRUE(undo(*app));
    EXPECT_EQ(app->keyed.pixels, module_key.pixels);
    EXPECT_TRUE(redo(*app));
    EXPECT_EQ(app->finish.values[3], 2);
    // Saved with the parameters, as `key --settings` reads it.
    app->settings_path = testing::TempDir() + "finishing.settings.json";
    const huesift_app::SettingsRecord saved = huesift_app::read_settings_file(save_settings(*app));
    ASSERT_TRUE(saved.finishing);
    EXPECT_EQ(saved.finishing->choke.amount, 2);
    std::remove(app->settings_path.c_str());

    // Refused whole: the value out of range, white below black, despill with no single screen.
    const auto refused = [&](const std::function<void()>& change, const std::string& names) {
        const ParamSnapshot before = {huesift_session::named_values(*app->session),
                                      huesift_session::streams(*app->session), app->finish};
        try {
            change();
            ADD_FAILURE() << "not refused: " << names;
        } catch (const RequestError& e) {
            EXPECT_EQ(e.status, 400);
            EXPECT_NE(std::string(e.what()).find(names), std::string::npos) << e.what();
        }
        EXPECT_TRUE(app->finish == before.finish);
    };
    refused([&] { set_finish(*app, "gamma", 20); }, "levels.gamma 20 is outside 0.1..10");
    refused([&] { set_finish(*app, "black", 1); }, "is not above levels.black 1");
    refused([&] { set_finish(*app, "blur", 1); }, "no finishing control 'blur'");
    set_screen(*app, "808080");
    refused([&] { set_finish(*app, "despill", 1); }, "has no single largest channel");
    refused([&] { set_screen(*app, "80808"); }, "screen");

    // Every control back at its neutral value: the module's key, byte for byte.
    set_finish(*app, "choke", 0);
    set_finish(*app, "soften", 0);
    EXPECT_EQ(app->keyed.pixels, module_key.pixels);
    close_app(*app);
}

TEST(History, KeepsItsNewestStepsWithinItsBounds) {
    std::unique_ptr<ServeApp> app = small_app();
    app->history_limits.steps = 5;
    for (int32_t v = 1; v <= 8; ++v) set_param(*app, "fuzziness", v);
    EXPECT_EQ(app->undo.size(), 5u);
    undo(*app);
    redo(*app);
    undo(*app);
    size_t held = 0;
    for (const auto* steps : {&app->undo, &app->redo})
        for (const ParamSnapshot& step : *steps) held += snapshot_bytes(step);
    EXPECT_EQ(app->history_bytes, held);
    while (undo(*app)) {
    }
    EXPECT_EQ(value_of(*app, "fuzziness"), 3);
    EXPECT_EQ(app->redo.size(), 5u);

    // A step larger than the bound alone is still kept, the one change it undoes.
    app->history_limits.bytes = 1;
    set_param(*app, "fuzziness", 50);
    set_param(*app, "fuzziness", 60);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_TRUE(undo(*app));
    EXPECT_EQ(value_of(*app, "fuzziness"), 50);
    close_app(*app);
}

// Changes of every kind leave nothing of themselves in the session's record or the host's
// books: the next thousand cost no more memory than the first.
TEST(History, KeepsNoRecordOfTheChanges) {
    std::unique_ptr<ServeApp> app = small_app();
    for (int32_t i = 0; i < 20; ++i) {
        set_param(*app, "fuzziness", 30 + i);
        set_keyframe(*app, "min1", i % 2 == 0);
        view_click(*app, true, i, i);
        panel_press(*app, 5, 5);
        if (app->dragging) panel_release(*app);
        undo(*app);
        const huesift_session::Session& s = *app->session;
        EXPECT_EQ(s.log.calls.size(), 0u);
        EXPECT_EQ(s.log.actions.size(), 0u);
        EXPECT_EQ(hostsim::call_log(*s.host).size(), 0u);
        EXPECT_EQ(hostsim::stream_writes(*s.host).size(), 0u);
        EXPECT_EQ(hostsim::ui_log(*s.host).size(), 0u);
    }
    close_app(*app);
}

}  // namespace
