// The instance state as the host meets it through the loaded module: the preview images it
// makes, every way its initialisation can fail and what is left then, and the state built
// again on demand (no state yet, a packed state, a layer of another size).
#include <algorithm>
#include <cstring>

#include "module_render/render_support.h"

using namespace huesift;

using namespace hostsim;
using namespace render_support;

namespace {

int count_calls(const Host& host, const std::string& name) {
    return static_cast<int>(call_names(host, {name}).size());
}

Point centre_of(const Rect& r) {
    return Point{static_cast<int16_t>((r.top + r.bottom) / 2),
                 static_cast<int16_t>((r.left + r.right) / 2)};
}

}  // namespace

using InstanceLifecycle = ModuleTest;

TEST_F(InstanceLifecycle, PreviewImagesFitTheLayerIntoTheBoxWithItsAspect) {
    struct Case {
        int32_t width, height;  // the layer
        int32_t preview_width, preview_height;
    } cases[] = {
        {1920, 1080, 180, 101}, {720, 486, 180, 121}, {640, 480, 180, 135}, {100, 50, 100, 50},
        {312, 100, 179, 57},    {100, 535, 25, 134},  {4000, 10, 180, 1},   {10, 4000, 1, 135},
    };
    Host& host = start_host();
    std::mt19937 rng(17);
    // All of them alive in one host at once, each with its own state.
    std::vector<InstanceId> ids;
    for (const Case& c : cases) {
        ids.push_back(add_instance(host, {random_layer(rng, c.width, c.height)}));
        set_param_value(host, ids.back(), PARAM_COLOR_SPACE, SPACE_RGB);
        CallOutcome o = init_instance(host, ids.back());
        EXPECT_EQ(o.result, 0);
        EXPECT_FALSE(o.show_message);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        InstanceState* st = state_of(host, ids[i]);
        ASSERT_NE(st, nullptr);
        for (ImageWorld* image : {&st->source_preview, &st->matte_preview}) {
            EXPECT_EQ(image->width, c.preview_width);
            EXPECT_EQ(image->height, c.preview_height);
            // A live image of this host's, with the size the host gave it.
            HostScope scope(host);
            int32_t width = 0, height = 0;
            EXPECT_EQ(host_utilities(host)->query_image(instance_effect_ref(host, ids[i]), image,
                                                        &width, &height),
                      0);
            EXPECT_EQ(width, c.preview_width);
            EXPECT_EQ(height, c.preview_height);
        }
        EXPECT_EQ(st->preview_bounds.top, 0);
        EXPECT_EQ(st->preview_bounds.left, 0);
        EXPECT_EQ(st->preview_bounds.bottom, c.preview_height);
        EXPECT_EQ(st->preview_bounds.right, c.preview_width);
        EXPECT_EQ(st->layer_width, c.width);
        EXPECT_EQ(st->layer_height, c.height);

        // The first render fills the preview with the whole layer scaled to that size.
        RgbaImage frame;
        ASSERT_EQ(render_frame(host, ids[i], frame).result, 0);
        EXPECT_EQ(rules::packed_pixels(st->source_preview),
                  converted_preview(instance_input(host, ids[i]), c.preview_width, c.preview_height,
                                    SPACE_RGB));
    }
    EXPECT_EQ(host_counts(host).images, 2 * static_cast<int32_t>(ids.size()));
    finish_effect(host);
    expect_clean(host);
    expect_nothing_alive(host);
}

// Every failure of initialisation: the host's code or the module's own, text 11 shown, the
// previews made so far freed at once and the rest freed at release.  A state left part-way
// must then serve renders and the panel without touching the freed images, whether the fault
// is gone by then or keeps failing every rebuild.
TEST_F(InstanceLifecycle, EveryInitialisationFailureIsReportedAndLeavesNothingBehind) {
    struct Row {
        const char* what;
        Fault fault;
        int32_t result;
        bool keeps_state;     // the record stays behind the handle
        bool sized;           // the layer size was stored before the failure
        int32_t blocks_left;  // drawing-library blocks and surfaces alive until release
        int32_t surfaces_left;
    } rows[] = {
        {"no block for the record", {"alloc_handle", 1, 0}, RESULT_INIT_FAILED, false, false, 0, 0},
        {"first preview not made", {"create_image", 1, 33}, 33, true, false, 0, 0},
        {"second preview not made", {"create_image", 2, 34}, 34, true, false, 0, 0},
        {"first preview not queried", {"query_image", 1, 35}, 35, true, false, 0, 0},
        {"second preview not queried", {"query_image", 2, 36}, 36, true, false, 0, 0},
        {"no YUV block", {"NewPtrClear", 1}, RESULT_OUT_OF_MEMORY, true, false, 0, 0},
        {"no surface", {"NewGWorld", 1}, RESULT_INIT_FAILED, true, true, 1, 0},
        {"surface pixels not locked", {"LockPixels", 1}, RESULT_INIT_FAILED, true, true, 1, 0},
        {"picture missing", {"Get1Resource", 1}, RESULT_INIT_FAILED, true, true, 1, 1},
    };
    struct Language {
        uint16_t id;
        const char* text11;
    } languages[] = {
        {LANGUAGE_ENGLISH, "Not enough memory to execute Huesift."},
        {LANGUAGE_GERMAN, "Nicht gen\u00fcgend Arbeitsspeicher, um Huesift auszuf\u00fchren."},
    };
    std::mt19937 rng(4);
    for (const Language& language : languages) {
        for (const Row& row : rows) {
            for (bool persists : {false, true}) {
                SCOPED_TRACE(std::string(row.what) + (persists ? ", fault persists" : "") + ", " +
                             language_code(language.id));
                Host& host = start_host(HostConfig{language.id});
                const RgbaImage layer = random_layer(rng, 40, 30);
                InstanceId id = add_instance(host, {layer});
                Fault fault = row.fault;
                fault.count = persists ? 1000 : 1;
                EXPECT_TRUE(add_fault(host, fault));
                clear_call_log(host);

                CallOutcome o = init_instance(host, id);
                EXPECT_EQ(o.result, row.result);
                EXPECT_TRUE(o.show_message);
                EXPECT_EQ(o.message, language.text11);
                const std::vector<LoggedCall>& log = call_log(host);
                EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LoggedCall& c) {
                    return c.name == "get_string" && c.arg == 11;
                }));
                EXPECT_TRUE(o.faults.empty()) << o.faults.front();

                HostCounts c = host_counts(host);
                EXPECT_EQ(c.images, 0);  // the previews made so far went at once
                EXPECT_EQ(c.locked, 0);
                EXPECT_EQ(c.handles, 1 + (row.keeps_state ? 1 : 0));
                EXPECT_EQ(c.draw_blocks, row.blocks_left);
                EXPECT_EQ(c.draw_surfaces, row.surfaces_left);
                EXPECT_EQ(c.draw_resources, 0);
                EXPECT_EQ(c.draw_locked_pixels, 0);
                InstanceState* st = state_of(host, id);
                ASSERT_EQ(st != nullptr, row.keeps_state);
                if (st != nullptr) {
                    EXPECT_EQ(st->selected_tool, TOOL_NONE);
                    EXPECT_EQ(st->source_preview.pixels, nullptr);
                    EXPECT_EQ(st->matte_preview.pixels, nullptr);
                    EXPECT_EQ(st->layer_width, row.sized ? 40 : 0);
                    EXPECT_EQ(st->layer_height, row.sized ? 30 : 0);
                    EXPECT_EQ(st->tool_picture != nullptr, row.surfaces_left == 1);
                    EXPECT_EQ(st->yuv_tables.table[0] != nullptr, row.blocks_left == 1);
                }
                // No eyedropper is armed on what is left: a window click stays the host's.
                PanelView view;
                ASSERT_NE(view.port, nullptr);
                int32_t handled = 0;
                CallOutcome click =
                    view.send(host, id, UI_EVENT_CLICK, VIEW_LAYER, {7, 5}, &handled);
                EXPECT_FALSE(click.out_flags & OUT_RENDER_AGAIN);
                EXPECT_FALSE(handled & EVENT_HANDLED);
                if (const InstanceState* now = state_of(host, id)) {
                    EXPECT_EQ(now->sample_requested, 0);
                }
                if (!persists) clear_faults(host);

                // Renders in every space key the frame exactly, with or without previews; only
                // a state that cannot be made at all stops them.
                const bool renders = !(persists && !row.keeps_state);
                for (int space : {SPACE_LAB, SPACE_YUV, SPACE_RGB}) {
                    rules::Settings s;
                    s.space = space;
                    s.fuzziness = 25;
                    int bounds[6] = {60, 200, 90, 170, 40, 150};
                    std::copy(bounds, bounds + 6, s.bounds);
                    apply_settings(host, id, s);
                    RgbaImage frame;
                    RenderOutcome r = render_frame(host, id, frame);
                    EXPECT_EQ(r.result, renders ? 0 : RESULT_INIT_FAILED) << space;
                    if (renders) {
                        EXPECT_EQ(
                            frame.pixels,
                            rules::keyed_frame(rules::packed_pixels(instance_input(host, id)), s))
                            << space;
                    }
                }

                // The panel: draw, arm a tool, drag over the preview, arm another, pick in the
                // layer window, the render that takes the sample, the draw that applies it.
                view.send(host, id, UI_EVENT_DRAW, VIEW_PANEL, {0, 0});
                if (InstanceState* now = state_of(host, id)) {
                    view.send(host, id, UI_EVENT_CLICK, VIEW_PANEL,
                              centre_of(now->tool_rects[TOOL_ADD]));
                    const int16_t top = PanelView::FRAME.top, left = PanelView::FRAME.left;
                    view.mouse.path = {
                        {static_cast<int16_t>(top + 4), static_cast<int16_t>(left + 5)},
                        {static_cast<int16_t>(top + 9), static_cast<int16_t>(left + 12)},
                        {static_cast<int16_t>(top + 20), static_cast<int16_t>(left + 30)}};
                    view.mouse.step = 0;
                    view.send(host, id, UI_EVENT_CLICK, VIEW_PANEL, view.mouse.path[0]);
                    view.mouse.path.clear();
                    view.send(host, id, UI_EVENT_DRAW, VIEW_PANEL, {0, 0});
                    now = state_of(host, id);
                    ASSERT_NE(now, nullptr);
                    view.send(host, id, UI_EVENT_CLICK, VIEW_PANEL,
                              centre_of(now->tool_rects[TOOL_KEY]));
                    CallOutcome pick =
                        view.send(host, id, UI_EVENT_CLICK, VIEW_LAYER, {7, 5}, &handled);
                    RgbaImage frame;
                    RenderOutcome r = render_frame(host, id, frame);
                    EXPECT_EQ(r.result, 0);
                    // A state that keeps failing before it learns the layer size is built
                    // anew by every command, so no tool stays armed; any other keeps it.
                    if (!persists || row.sized) {
                        EXPECT_TRUE(pick.out_flags & OUT_RENDER_AGAIN);
                        EXPECT_TRUE(handled & EVENT_HANDLED);
                        EXPECT_EQ(r.samples_taken, 1);
                    }
                    view.send(host, id, UI_EVENT_DRAW, VIEW_PANEL, {0, 0});
                    view.send(host, id, UI_EVENT_CURSOR, VIEW_LAYER, {7, 5});
                } else {
                    view.send(host, id, UI_EVENT_CLICK, VIEW_LAYER, {7, 5});
                    view.send(host, id, UI_EVENT_CURSOR, VIEW_PANEL, {0, 0});
                }

                CallOutcome release = release_instance(host, id);
                EXPECT_EQ(release.result, 0);
                EXPECT_TRUE(release.faults.empty()) << release.faults.front();
                c = host_counts(host);
                EXPECT_EQ(c.handles, 1);  // the global block only
                EXPECT_EQ(c.images, 0);
                EXPECT_EQ(c.draw_blocks, 0);
                EXPECT_EQ(c.draw_surfaces, 0);
                EXPECT_EQ(c.draw_resources, 0);
                clear_faults(host);
                finish_effect(host);
                expect_clean(host);
                expect_nothing_alive(host);
            }
        }
    }
}

// A render, like a click or draw, builds the state the host does not bring; a layer of another
// size replaces the state, dropping what it held.  In each case the new state starts over and
// the frame is keyed at once.
TEST_F(InstanceLifecycle, ARenderBuildsTheStateItNeedsAndKeysTheFrame) {
    enum How { NEVER_MADE, PACKED, RESIZED };
    struct Case {
        const char* what;
        How how;
    } cases[] = {
        {"never initialised", NEVER_MADE},
        {"packed", PACKED},
        {"layer resized", RESIZED},
    };
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        for (int space : {SPACE_LAB, SPACE_YUV, SPACE_RGB}) {
            SCOPED_TRACE(std::string(c.what) + ", space " + std::to_string(space));
            Host& host = start_host();
            const RgbaImage layer = random_layer(rng, 48, 36);
            InstanceId id =
                add_instance(host, {c.how == RESIZED ? random_layer(rng, 30, 20) : layer});
            if (c.how != NEVER_MADE) {
                ASSERT_EQ(init_instance(host, id).result, 0);
                // What the panel would have left: an armed tool and a pick waiting for its
                // colour.
                InstanceState* st = state_of(host, id);
                st->selected_tool = TOOL_ADD;
                st->sample_tool = TOOL_ADD;
                st->sample_x = 3 << 16;
                st->sample_y = 2 << 16;
                st->sample_requested = 1;
            }
            if (c.how == PACKED) {
                CallOutcome pack = send_command(host, CMD_INSTANCE_PACK, id);
                EXPECT_EQ(pack.result, 0);
                EXPECT_TRUE(pack.faults.empty()) << pack.faults.front();
                EXPECT_EQ(instance_handle(host, id), nullptr);
                HostCounts counts = host_counts(host);
                EXPECT_EQ(counts.handles, 1);
                EXPECT_EQ(counts.images, 0);
                EXPECT_EQ(counts.draw_blocks, 0);
                EXPECT_EQ(counts.draw_surfaces, 0);
            }
            if (c.how == RESIZED) set_layer(host, id, {layer});

            rules::Settings s;
            s.space = space;
            s.fuzziness = 31;
            int bounds[6] = {20, 190, 100, 60, 0, 140};
            std::copy(bounds, bounds + 6, s.bounds);
            apply_settings(host, id, s);
            clear_call_log(host);
            RgbaImage frame;
            RenderOutcome r = render_frame(host, id, frame);
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.renders, 1);
            EXPECT_EQ(r.samples_taken, 0);  // a pick of the old state is not taken
            EXPECT_EQ(count_calls(host, "alloc_handle"), 1);
            EXPECT_EQ(count_calls(host, "free_handle"), c.how == RESIZED ? 1 : 0);

            InstanceState* st = state_of(host, id);
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->selected_tool, TOOL_NONE);
            EXPECT_EQ(st->sample_tool, TOOL_NONE);
            EXPECT_EQ(st->sample_requested, 0);
            EXPECT_EQ(st->sample_ready, 0);
            EXPECT_EQ(st->layer_width, 48);
            EXPECT_EQ(st->layer_height, 36);
            EXPECT_NE(st->tool_picture, nullptr);
            const std::vector<uint8_t> preview = rules::packed_pixels(st->source_preview);
            EXPECT_EQ(preview, converted_preview(instance_input(host, id), 48, 36, space));
            EXPECT_EQ(rules::packed_pixels(st->matte_preview), rules::preview_matte(preview, s));
            EXPECT_EQ(frame.pixels, rules::keyed_frame(layer.pixels, s));
            EXPECT_EQ(host_counts(host).images, 2);

            finish_effect(host);
            expect_clean(host);
            expect_nothing_alive(host);
        }
    }
}
