// init_instance through the drawing steps, with the real drawing library: the eyedropper
// picture served from the generated resources, the library's faults, and its counts to prove
// that release gives everything back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostdraw/draw_control.h"
#include "support/case_names.h"
#include "support/fake_host.h"
#include "support/module_file.h"

using namespace huesift;

namespace {

using test_support::operator<<;

// The "Eyedroppers" picture as the build generated it.
const Bytes& picture_resource() {
    // The resource file is read once, on the first call, and the picture's copy is kept for the
    // whole run. If no picture is found, that first call alone reports the failure; later callers
    // get the same empty Bytes.
    static const Bytes picture = [] {
        std::string error;
        for (const ResourceEntry& entry :
             parse_container(read_file(HUESIFT_RESOURCE_CONTAINER), error)) {
            if (entry.type == RESOURCE_PICT && entry.id == TOOL_PICTURE_ID) return entry.data;
        }
        ADD_FAILURE() << "no picture in the resources " << error;
        return Bytes();
    }();
    return picture;
}

// Whether the picture's pixel (x, y), top row first, is black.
bool picture_black(int x, int y) {
    const Bytes& d = picture_resource();
    // Rows are stored bottom row first, 228 bytes each (76 pixels of 3 bytes), behind 64 leading
    // bytes. So pixel (0, 0) starts at 64 + 21 * 228 = 4852 and pixel (75, 21) at 64 + 225 = 289.
    const size_t pixel = 24 + 40 + static_cast<size_t>(21 - y) * 228 + 3 * static_cast<size_t>(x);
    // The first of the pixel's three bytes decides. at() throws on an empty or short picture
    // instead of reading past its end.
    return d.at(pixel) == 0;
}

// One way for a drawing step to fail. The counts describe the time between the failed init and the
// release, when the state still owns what the earlier steps made.
struct DrawingFault {
    const char* name;
    const char* call;  // the drawing call that fails, or null
    bool serve_picture;
    int32_t result;
    int32_t blocks;    // drawing-library blocks left until release
    // Also decides whether tool_picture must be set: the test expects a non-null picture exactly
    // when this is 1.
    int32_t surfaces;  // surfaces left until release
    bool layer_size_recorded;
};

// Joins the fake host to the drawing library. The library takes plain function pointers, so static
// members are registered with the fixture as their context; tests steer them through
// serve_picture_ and failing_call_ between commands.
class InitWithDrawing : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.start();
        hd_set_resource_finder(find_resource, this);
        hd_set_fault_hook(fault_hook, this);
        // Taken before the window port exists, so the fixture's own port shows up as a difference
        // of one, which counts() takes off again.
        hd_get_counts(&baseline_);
        // A window port is current, as when the host sends a command from its panel.
        port_ = hd_new_window_port(framebuffer_, 8, 8, 32);
        // A known pattern in every byte of the window lets expect_port_restored() notice a drawing
        // step that hit the window instead of its own surface.
        std::memset(framebuffer_, 0x5A, sizeof framebuffer_);
        SetGWorld(port_, nullptr);
    }
    void TearDown() override {
        hd_dispose_window_port(port_);
        // Both hooks hold a pointer to this fixture, which is destroyed after TearDown, so they
        // must be unregistered here.
        hd_set_resource_finder(nullptr, nullptr);
        hd_set_fault_hook(nullptr, nullptr);
    }

    static int HOST_CALL find_resource(void* context, ResType type, int16_t id, const void** data,
                                       uint32_t* size) {
        auto* self = static_cast<InitWithDrawing*>(context);
        // Zero means not found. On success the library gets a pointer into the static picture,
        // which stays valid after this call returns.
        if (!self->serve_picture_ || type != RESOURCE_PICT || id != TOOL_PICTURE_ID) return 0;
        *data = picture_resource().data();
        *size = static_cast<uint32_t>(picture_resource().size());
        return 1;
    }
    static int HOST_CALL fault_hook(void* context, const char* call) {
        auto* self = static_cast<InitWithDrawing*>(context);
        // Nonzero makes the call fail. While failing_call_ is set, every call of that name fails,
        // not just the first.
        return self->failing_call_ != nullptr && std::strcmp(call, self->failing_call_) == 0;
    }

    HdCounts counts() const {
        HdCounts now;
        hd_get_counts(&now);
        // The values are positional, so they must keep the field order of HdCounts. Using
        // differences keeps whatever was counted before this test out of its results.
        return {now.blocks - baseline_.blocks,
                now.surfaces - baseline_.surfaces,
                now.resources - baseline_.resources,
                now.locked_pixels - baseline_.locked_pixels,
                now.window_ports - baseline_.window_ports - 1,
                now.misuse - baseline_.misuse};
    }
    void expect_port_restored() {
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        EXPECT_EQ(port, port_);
        EXPECT_EQ(device, nullptr);
        // ASSERT leaves this helper at the first changed byte, so a stray fill gives one failure
        // and not up to 256. The calling test still goes on.
        for (const uint8_t byte : framebuffer_)
            ASSERT_EQ(byte, 0x5A) << "the window was drawn into";
    }
    int32_t run(int32_t command) {
        return effect_main(command, &host_.input, &host_.output, nullptr, nullptr, nullptr);
    }
    // Looked up afresh on each call, because pack, reinit and a size change replace the state; a
    // pointer kept across such a command would be stale.
    InstanceState* state() { return instance_state(&host_.input); }

    FakeHost host_{FAKE_BEFORE_INSTANCE};
    HdCounts baseline_ = {};
    bool serve_picture_ = true;
    const char* failing_call_ = nullptr;
    CGrafPtr port_ = nullptr;
    uint8_t framebuffer_[8 * 32];
};

TEST_F(InitWithDrawing, BuildsTheWholeStateAndReleaseGivesItBack) {
    host_.input.width = 720;
    host_.input.height = 486;
    ASSERT_EQ(run(CMD_INSTANCE_INIT), 0);
    EXPECT_EQ(host_.output.out_flags & OUT_SHOW_MESSAGE, 0);
    EXPECT_EQ(host_.locks_held(), 0);

    const InstanceState* s = state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selected_tool, TOOL_NONE);
    EXPECT_EQ(s->sample_tool, TOOL_NONE);
    EXPECT_EQ(s->sample_requested, 0);
    EXPECT_EQ(s->sample_ready, 0);
    EXPECT_EQ(s->sample_x, 0);
    EXPECT_EQ(s->sample_y, 0);
    EXPECT_EQ(std::memcmp(s->sampled_color, "\0\0\0\0", 4), 0);
    EXPECT_EQ(s->layer_width, 720);
    EXPECT_EQ(s->layer_height, 486);
    EXPECT_EQ(s->preview_bounds.top, 0);
    EXPECT_EQ(s->preview_bounds.left, 0);
    // The layer is scaled by 180 / 720 = 0.25, and 486 * 0.25 = 121.5 is cut to 121.
    EXPECT_EQ(s->preview_bounds.bottom, 121);
    EXPECT_EQ(s->preview_bounds.right, 180);
    EXPECT_NE(s->source_preview.pixels, nullptr);
    EXPECT_NE(s->matte_preview.pixels, nullptr);
    EXPECT_NE(s->yuv_tables.table[0], nullptr);
    ASSERT_NE(s->tool_picture, nullptr);
    Rect zero = {};
    EXPECT_EQ(std::memcmp(&s->preview_frame, &zero, sizeof zero), 0);

    // The picture sits in the one-bit surface: its black pixels set, its white ones clear.
    int32_t width = 0, height = 0;
    hd_port_size(s->tool_picture, &width, &height);
    ASSERT_EQ(width, 76);
    ASSERT_EQ(height, 22);
    for (int y = 0; y < 22; ++y) {
        for (int x = 0; x < 76; ++x) {
            ASSERT_EQ(hd_port_pixel(s->tool_picture, x, y), picture_black(x, y) ? 1 : 0)
                << x << ", " << y;
        }
    }

    // One block and one surface stay with the state until release. The picture resource and the
    // pixel lock are needed only while init runs, so they must already be given back here.
    const HdCounts held = counts();
    EXPECT_EQ(held.blocks, 1);
    EXPECT_EQ(held.surfaces, 1);
    EXPECT_EQ(held.resources, 0);
    EXPECT_EQ(held.locked_pixels, 0);
    EXPECT_EQ(held.misuse, 0) << hd_last_misuse();
    EXPECT_EQ(host_.images_alive(), 2);
    expect_port_restored();

    ASSERT_EQ(run(CMD_INSTANCE_RELEASE), 0);
    const HdCounts left = counts();
    EXPECT_EQ(left.blocks, 0);
    EXPECT_EQ(left.surfaces, 0);
    EXPECT_EQ(left.misuse, 0) << hd_last_misuse();
    EXPECT_EQ(host_.images_alive(), 0);
    EXPECT_EQ(host_.handles_alive(), 1);  // the global block
    EXPECT_EQ(host_.misuse, 0);
    expect_port_restored();
}

class InitDrawingFails : public InitWithDrawing,
                         public ::testing::WithParamInterface<DrawingFault> {};

TEST_P(InitDrawingFails, KeepsWhatTheStepsMadeUntilRelease) {
    const DrawingFault& c = GetParam();
    failing_call_ = c.call;
    serve_picture_ = c.serve_picture;
    EXPECT_EQ(run(CMD_INSTANCE_INIT), c.result);
    // The fault is meant for init alone; the release below runs with the library working again.
    failing_call_ = nullptr;

    EXPECT_STREQ(host_.output.message, "Not enough memory to execute Huesift.");
    EXPECT_NE(host_.output.out_flags & OUT_SHOW_MESSAGE, 0);
    EXPECT_EQ(host_.images_alive(), 0);
    // Both preview images exist before the drawing steps begin, so in each of these cases init has
    // two images to free.
    EXPECT_EQ(host_.destroyed, 2);
    EXPECT_EQ(host_.locks_held(), 0);
    const InstanceState* s = state();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->selected_tool, TOOL_NONE);
    EXPECT_EQ(s->source_preview.pixels, nullptr);
    EXPECT_EQ(s->matte_preview.pixels, nullptr);
    // The test sets no layer size, so 640 is the width the fake host starts with.
    EXPECT_EQ(s->layer_width, c.layer_size_recorded ? 640 : 0);
    EXPECT_EQ(s->tool_picture != nullptr, c.surfaces == 1);
    EXPECT_EQ(s->sample_tool, TOOL_NONE);  // no eyedropper armed on a broken state

    const HdCounts held = counts();
    EXPECT_EQ(held.blocks, c.blocks);
    EXPECT_EQ(held.surfaces, c.surfaces);
    EXPECT_EQ(held.resources, 0);
    EXPECT_EQ(held.locked_pixels, 0);
    EXPECT_EQ(held.misuse, 0) << hd_last_misuse();
    expect_port_restored();

    EXPECT_EQ(run(CMD_INSTANCE_RELEASE), 0);
    const HdCounts left = counts();
    EXPECT_EQ(left.blocks, 0);
    EXPECT_EQ(left.surfaces, 0);
    EXPECT_EQ(left.misuse, 0) << hd_last_misuse();
    // Still two: release must not free again the images that the failed init already freed.
    EXPECT_EQ(host_.destroyed, 2);
    EXPECT_EQ(host_.handles_alive(), 1);
    EXPECT_EQ(host_.misuse, 0);
    expect_port_restored();
}

// The rows follow the order of the steps. Without the first block nothing is held and no layer
// size is recorded; once it exists the size is recorded and the block stays. A picture that cannot
// be fetched comes after the surface, so both block and surface wait for release.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitDrawingFails,
    ::testing::Values(
        DrawingFault{"YuvBlock", "NewPtrClear", true, RESULT_OUT_OF_MEMORY, 0, 0, false},
        DrawingFault{"Surface", "NewGWorld", true, RESULT_INIT_FAILED, 1, 0, true},
        // A surface whose pixels cannot be held still is given back at once.
        DrawingFault{"SurfacePixels", "LockPixels", true, RESULT_INIT_FAILED, 1, 0, true},
        DrawingFault{"PictureMissing", nullptr, false, RESULT_INIT_FAILED, 1, 1, true},
        DrawingFault{"PictureUnavailable", "Get1Resource", true, RESULT_INIT_FAILED, 1, 1, true}),
    test_support::CaseName());

TEST_F(InitWithDrawing, PackLeavesNothingAndReinitStartsAfresh) {
    ASSERT_EQ(run(CMD_INSTANCE_INIT), 0);
    // Values that init would not leave behind, so the checks after reinit can tell a fresh state
    // from one carried over.
    state()->selected_tool = TOOL_ADD;
    state()->sample_tool = TOOL_SUBTRACT;
    state()->sample_ready = 1;

    ASSERT_EQ(run(CMD_INSTANCE_PACK), 0);
    EXPECT_EQ(host_.input.instance_handle, nullptr);
    EXPECT_EQ(host_.output.instance_handle, nullptr);
    EXPECT_EQ(counts().blocks, 0);
    EXPECT_EQ(counts().surfaces, 0);
    EXPECT_EQ(host_.images_alive(), 0);

    // Pack has left no instance handle, so reinit has to build the state here without an old one
    // to release.
    ASSERT_EQ(run(CMD_INSTANCE_REINIT), 0);
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->selected_tool, TOOL_NONE);
    EXPECT_EQ(state()->sample_tool, TOOL_NONE);
    EXPECT_EQ(state()->sample_ready, 0);
    EXPECT_EQ(counts().blocks, 1);
    EXPECT_EQ(counts().surfaces, 1);

    ASSERT_EQ(run(CMD_INSTANCE_RELEASE), 0);
    EXPECT_EQ(counts().blocks, 0);
    EXPECT_EQ(counts().surfaces, 0);
    EXPECT_EQ(counts().misuse, 0) << hd_last_misuse();
    EXPECT_EQ(host_.misuse, 0);
}

TEST_F(InitWithDrawing, ALayerSizeChangeRebuildsForTheNewSize) {
    ASSERT_EQ(run(CMD_INSTANCE_INIT), 0);
    state()->selected_tool = TOOL_KEY;
    host_.input.width = 1920;
    host_.input.height = 1080;

    // The recorded 720-less default size no longer matches the input, so the command rebuilds the
    // state. The new preview is scaled by 180 / 1920 = 0.09375, and 1080 * 0.09375 = 101.25 gives
    // 101.
    EXPECT_EQ(run(CMD_FRAME_PREPARE), 0);
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->layer_width, 1920);
    EXPECT_EQ(state()->layer_height, 1080);
    EXPECT_EQ(state()->source_preview.width, 180);
    EXPECT_EQ(state()->source_preview.height, 101);
    EXPECT_EQ(state()->selected_tool, TOOL_NONE);
    // One of each, not two: the old state's block and surface went back during the rebuild.
    EXPECT_EQ(counts().blocks, 1);
    EXPECT_EQ(counts().surfaces, 1);
    EXPECT_EQ(host_.images_alive(), 2);

    // The same size again: no rebuild.
    const int allocations = host_.count("alloc_handle");
    // A rebuild would need a new state block, so an unchanged alloc_handle count shows that the
    // existing state was kept.
    EXPECT_EQ(run(CMD_FRAME_PREPARE), 0);
    EXPECT_EQ(host_.count("alloc_handle"), allocations);

    ASSERT_EQ(run(CMD_INSTANCE_RELEASE), 0);
    EXPECT_EQ(counts().blocks, 0);
    EXPECT_EQ(counts().surfaces, 0);
    EXPECT_EQ(counts().misuse, 0) << hd_last_misuse();
}

}  // namespace
