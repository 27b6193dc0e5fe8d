// The host's render cycle: discarded 517 frames, the out flags, progress and cancelling.
#include <cstring>

#include "scripted_host.h"

using namespace hostsim;

namespace {

// Writes the input's colours with alpha 0x40 into the output, reporting every row.
int32_t key_everything(CallContext& c) {
    // Parameter 0 is the input layer. The loops run over the output's size, so the input must be
    // at least as large. Each image steps by its own row_bytes, since the two may be padded
    // differently, and a pixel is four bytes with alpha first.
    const ImageWorld& in = c.params[0]->u.layer;
    ImageWorld& out = *c.output_image;
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            const uint8_t* s = in.pixels + y * in.row_bytes + x * 4;
            uint8_t* d = out.pixels + y * out.row_bytes + x * 4;
            d[0] = 0x40;
            std::memcpy(d + 1, s + 1, 3);
        }
        // Reports the zero-based row once it is written. A nonzero answer ends the render and is
        // passed on unchanged as its result, which the cancelling test relies on.
        int32_t stop = c.input->report_progress(c.ref(), y, out.height);
        if (stop != 0) return stop;
    }
    return 0;
}

}  // namespace

using RenderCycle = ScriptedHost;

TEST_F(RenderCycle, A517AnswerIsDiscardedAndTheFrameRenderedAgain) {
    InstanceId id = add_instance(*host, {numbered_layer(3, 2)});
    int renders = 0;
    fixtures::script = [&](int32_t cmd, HostInput* in, HostOutput* out, ParamRecord** p,
                           ImageWorld* image, void*) {
        // Other commands succeed without being counted, so the counter follows renders alone.
        if (cmd != CMD_RENDER) return 0;
        CallContext c{cmd, in, out, p, image};
        if (++renders == 1) {
            std::memset(image->pixels, 0x77, 8);  // a frame the host must throw away
            // The frame is thrown away but this flag must not be: the host still has to report the
            // redraw after the second, good render.
            out->out_flags |= OUT_REDRAW_PANEL;
            return RESULT_SAMPLE_TAKEN;
        }
        return key_everything(c);
    };
    RgbaImage output;
    RenderOutcome r = render_frame(*host, id, output);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.renders, 2);
    EXPECT_EQ(r.samples_taken, 1);
    EXPECT_TRUE(r.panel_redraw_due);
    EXPECT_TRUE(panel_redraw_due(*host, id));
    EXPECT_TRUE(r.error.empty());
    ASSERT_EQ(output.width, 3);
    ASSERT_EQ(output.height, 2);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(pixel8(output, x, y)[0], 0x40);
            // The numbered layer stores x + 10 * y in this channel, so pixel (2, 1) holds 12. The
            // 0x77 bytes put into the first two pixels by the discarded pass would show up here
            // and in the alpha.
            EXPECT_EQ(pixel8(output, x, y)[1], x + 10 * y);
        }
    }
}

TEST_F(RenderCycle, RenderAgainIsHonouredAndAnEndlessCycleGivesUp) {
    InstanceId id = add_instance(*host, {numbered_layer(2, 2)});
    int renders = 0;
    fixtures::script = [&](int32_t cmd, HostInput* in, HostOutput* out, ParamRecord** p,
                           ImageWorld* image, void*) {
        CallContext c{cmd, in, out, p, image};
        // Only the first pass asks for another, so the host renders twice and then stops.
        if (++renders == 1) out->out_flags |= OUT_RENDER_AGAIN;
        return key_everything(c);
    };
    RgbaImage output;
    RenderOutcome r = render_frame(*host, id, output);
    EXPECT_EQ(r.renders, 2);
    EXPECT_EQ(output.width, 2);

    fixtures::script = [&](int32_t, HostInput*, HostOutput*, ParamRecord**, ImageWorld*, void*) {
        return RESULT_SAMPLE_TAKEN;
    };
    // A fresh image is needed because the earlier one already holds a frame; its width staying 0
    // shows that nothing was handed out after the limit of 4 renders.
    RgbaImage untouched;
    r = render_frame(*host, id, untouched, 4);
    EXPECT_EQ(r.renders, 4);
    EXPECT_EQ(r.samples_taken, 4);
    EXPECT_NE(r.error.find("did not settle"), std::string::npos);
    EXPECT_EQ(untouched.width, 0);
}

TEST_F(RenderCycle, ProgressCanCancelAfterAChosenRow) {
    std::atomic<bool> flag{false};
    // Rows count from 0, so cancelling after row 2 gives three reports and a hook that answers at
    // row 4 gives five. A flag raised before the render is noticed at the first report. The hook's
    // 31 comes back as the render's result and still counts as cancelled.
    struct Case {
        const char* what;
        std::function<void(Host&)> arm;
        int32_t result;
        int32_t rows_reported;
    } cases[] = {
        {"after row 2", [](Host& h) { set_cancel_after_row(h, 2); }, RESULT_CANCELLED, 3},
        {"hook answer",
         [](Host& h) {
             set_progress_hook(h, [](int32_t row, int32_t rows) {
                 EXPECT_EQ(rows, 6);
                 return row == 4 ? 31 : 0;
             });
         },
         31, 5},
        {"flag raised",
         [&flag](Host& h) {
             flag = true;
             set_cancel_flag(h, &flag);
         },
         RESULT_CANCELLED, 1},
        {"never", [](Host&) {}, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case drops the previous cancel setting and call log, which would
        // otherwise spoil the row count. The instance belongs to the host, so it is added
        // afterwards.
        make_host();
        InstanceId id = add_instance(*host, {numbered_layer(2, 6)});
        c.arm(*host);
        fixtures::script = [&](int32_t cmd, HostInput* in, HostOutput* out, ParamRecord** p,
                               ImageWorld* image, void*) {
            CallContext ctx{cmd, in, out, p, image};
            return key_everything(ctx);
        };
        RgbaImage output;
        RenderOutcome r = render_frame(*host, id, output);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.cancelled, c.result != 0);
        // A cancelled render is final and is not tried again.
        EXPECT_EQ(r.renders, 1);
        EXPECT_EQ(static_cast<int32_t>(call_names(*host, {"report_progress"}).size()),
                  c.rows_reported);
        EXPECT_EQ(output.width, c.result == 0 ? 2 : 0);  // a cancelled frame is not handed out
    }
}

TEST_F(RenderCycle, EachRenderStartsFromAClearedOutputAndAFailureEndsTheCycle) {
    InstanceId id = add_instance(*host, {numbered_layer(2, 1)});
    std::vector<uint8_t> seen;
    fixtures::script = [&](int32_t, HostInput*, HostOutput*, ParamRecord**, ImageWorld* image,
                           void*) {
        // Records the first byte before overwriting it with 9. The second pass must see 0 again,
        // which shows that the host clears the output between renders.
        seen.push_back(image->pixels[0]);
        image->pixels[0] = 9;
        // The first answer makes the host render again, and the second is a real failure that ends
        // the cycle with two renders and no image.
        return seen.size() == 1 ? RESULT_SAMPLE_TAKEN : RESULT_OUT_OF_MEMORY;
    };
    RgbaImage output;
    RenderOutcome r = render_frame(*host, id, output);
    EXPECT_EQ(r.result, RESULT_OUT_OF_MEMORY);
    EXPECT_EQ(r.renders, 2);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(output.width, 0);
}

// The frame handed back is the output exactly, whatever the image held before: larger,
// smaller, 16-bit or a frame of the same size.
TEST_F(RenderCycle, TheFrameHandedBackReplacesWhatTheImageHeld) {
    InstanceId id = add_instance(*host, {numbered_layer(3, 2)});
    fixtures::script = [&](int32_t cmd, HostInput* in, HostOutput* out, ParamRecord** p,
                           ImageWorld* image, void*) {
        CallContext c{cmd, in, out, p, image};
        return cmd == CMD_RENDER ? key_everything(c) : 0;
    };
    RgbaImage expected;
    ASSERT_EQ(render_frame(*host, id, expected).result, 0);
    // Six pixels of four bytes make 24, so the returned rows carry no padding. Pixel (1, 1) is
    // then number 1 * 3 + 1 = 4, at byte 16, and its second byte holds 1 + 10 = 11.
    ASSERT_EQ(expected.pixels.size(), 3u * 2 * 4);
    EXPECT_EQ(expected.pixels[4 * 4 + 1], 11);  // pixel (1, 1)
    struct Case {
        const char* what;
        RgbaImage before;
    } cases[] = {
        {"larger", numbered_layer(9, 9)},
        {"smaller", numbered_layer(1, 1)},
        {"16-bit", make_rgba_image(3, 2, true)},
        {"the same size", numbered_layer(3, 2)},
    };
    // The reference is not const because each case's image is the render's destination.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(render_frame(*host, id, c.before).result, 0);
        EXPECT_EQ(c.before.width, 3);
        EXPECT_EQ(c.before.height, 2);
        // A 16-bit image must switch to 8-bit and give up its old 16-bit pixels, or it would hold
        // two frames at once.
        EXPECT_FALSE(c.before.deep);
        EXPECT_TRUE(c.before.pixels16.empty());
        EXPECT_EQ(c.before.pixels, expected.pixels);
    }
}
