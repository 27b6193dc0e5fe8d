// The instance state: the preview size rule, and init_instance's failures before the drawing
// steps, with everything handed out given back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_names.h"
#include "support/fake_host.h"

using namespace huesift;

namespace {

using test_support::operator<<;

// ---- preview size ------------------------------------------------------------------------

struct SizeCase {
    int32_t layer_width, layer_height;
    // The preview size expected for that layer.
    int32_t width, height;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of SizeCase.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.layer_width << " x " << c.layer_height;
}

// Builds the test name suffix. GoogleTest accepts only letters, digits and underscores there, so a
// minus sign is spelled out: -1 by 100000 becomes "minus1x100000".
std::string size_name(const SizeCase& c) {
    auto side = [](int32_t v) {
        // Widened before the negation, since INT32_MIN has no positive counterpart in 32 bits.
        return v < 0 ? "minus" + std::to_string(-int64_t{v}) : std::to_string(v);
    };
    return side(c.layer_width) + "x" + side(c.layer_height);
}

class PreviewSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSizes, FitsTheBoxWithTheLayersAspect) {
    // Apart from the size the input is all zero, without any host functions, so preview_size() has
    // to work from the two numbers alone.
    HostInput input = {};
    input.width = GetParam().layer_width;
    input.height = GetParam().layer_height;
    const PreviewSize size = preview_size(&input);
    EXPECT_EQ(size.width, GetParam().width);
    EXPECT_EQ(size.height, GetParam().height);
}

// The expected sizes follow from one factor, the smallest of 180 / width, 135 / height and 1. For
// 1920 x 1080 that is 0.09375, giving 180 x 101.25, cut to 101. For 4000 x 10 it is 0.045, and the
// height 0.45 would be cut to 0, so it is raised to 1. At 312 x 100 the width's product lands just
// under 180 and is cut to 179.
INSTANTIATE_TEST_SUITE_P(
    Layers, PreviewSizes,
    ::testing::Values(SizeCase{1920, 1080, 180, 101}, SizeCase{720, 486, 180, 121},
                      SizeCase{640, 480, 180, 135}, SizeCase{180, 135, 180, 135},
                      // Never enlarged.
                      SizeCase{100, 50, 100, 50}, SizeCase{1, 1, 1, 1},
                      // The double-precision products are truncated.
                      SizeCase{312, 100, 179, 57}, SizeCase{100, 535, 25, 134},
                      // Very thin layers keep at least one pixel.
                      SizeCase{4000, 10, 180, 1}, SizeCase{10, 4000, 1, 135},
                      // Sizes no host sends still give a usable preview.
                      SizeCase{0, 0, 1, 1}, SizeCase{0, 480, 1, 135}, SizeCase{-1, 100000, 180, 1},
                      SizeCase{INT32_MAX, 1, 180, 1}, SizeCase{1, INT32_MAX, 1, 135}),
    [](const auto& info) { return size_name(info.param); });

// ---- init_instance failures before the drawing steps ---------------------------------------

struct InitFailure {
    const char* name;
    const char* call;
    // Counted from 1: with 2, the first call of that name succeeds and the second fails.
    int occurrence;
    // What the failing host call returns. In these rows init hands it on unchanged as its own
    // result.
    int32_t code;
    int32_t result;
    int destroyed;  // preview images freed on the way out
};

class InitFails : public ::testing::TestWithParam<InitFailure> {
  protected:
    void SetUp() override {
        host_.start();
        host_.input.width = 1920;
        host_.input.height = 1080;
        // A flag already set before the command, so the test can see that init adds
        // OUT_SHOW_MESSAGE to the flags instead of overwriting them.
        host_.output.out_flags = 0x4;
    }
    InstanceState* state() { return instance_state(&host_.input); }
    FakeHost host_{FAKE_BEFORE_INSTANCE};
};

TEST_P(InitFails, FreesTheImagesAndKeepsTheBlock) {
    const InitFailure& c = GetParam();
    ASSERT_TRUE(add_fault(host_, {c.call, c.occurrence, c.code}));
    EXPECT_EQ(
        effect_main(CMD_INSTANCE_INIT, &host_.input, &host_.output, nullptr, nullptr, nullptr),
        c.result);

    EXPECT_STREQ(host_.output.message, "Not enough memory to execute Huesift.");
    EXPECT_EQ(host_.output.out_flags, 0x4 | OUT_SHOW_MESSAGE);
    EXPECT_EQ(host_.images_alive(), 0);
    EXPECT_EQ(host_.destroyed, c.destroyed);
    EXPECT_EQ(host_.locks_held(), 0);
    // The block is locked once for the whole of init; with no lock held at the end, the failure
    // path has unlocked it too.
    EXPECT_EQ(host_.count("lock_handle"), 1);

    // The state block survives the failure and stays reachable through both records, which is what
    // lets a later release free it.
    ASSERT_NE(host_.input.instance_handle, nullptr);
    EXPECT_EQ(host_.output.instance_handle, host_.input.instance_handle);
    const InstanceState* s = state();
    EXPECT_EQ(s->selected_tool, TOOL_NONE);
    EXPECT_EQ(s->source_preview.pixels, nullptr);
    EXPECT_EQ(s->matte_preview.pixels, nullptr);
    // Everything the failed steps did not reach keeps the zero fill, so the next command's
    // size check rebuilds the state; only the two tool fields say "no eyedropper".
    InstanceState zero;
    // memset also clears any padding between the fields, which the memcmp below compares along
    // with them.
    std::memset(&zero, 0, sizeof zero);
    zero.selected_tool = TOOL_NONE;
    zero.sample_tool = TOOL_NONE;
    EXPECT_EQ(std::memcmp(s, &zero, sizeof zero), 0);

    // The sides are the preview size for 1920 x 1080, followed by the flags argument.
    for (const auto& args : host_.create_args) {
        EXPECT_EQ(args, (std::array<int32_t, 3>{180, 101, 1}));
    }

    // A later release gives back the block and frees nothing twice.
    EXPECT_EQ(release_instance(&host_.input, &host_.output), 0);
    // The count has not moved since init failed, so release found no image left to destroy.
    EXPECT_EQ(host_.destroyed, c.destroyed);
    EXPECT_EQ(host_.input.instance_handle, nullptr);
    EXPECT_EQ(host_.output.instance_handle, nullptr);
    EXPECT_EQ(host_.handles_alive(), 1);  // the global block
    EXPECT_EQ(host_.misuse, 0);
}

// A failed creation leaves nothing to free, while a failed query comes after its image was made.
// That gives 0, 1, 1 and 2 destroyed images along the steps. The codes differ so that a result can
// be traced to its step.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitFails,
    ::testing::Values(InitFailure{"SourceImage", "create_image", 1, -77, -77, 0},
                      InitFailure{"SourceQuery", "query_image", 1, -78, -78, 1},
                      InitFailure{"MatteImage", "create_image", 2, -79, -79, 1},
                      InitFailure{"MatteQuery", "query_image", 2, -80, -80, 2}),
    test_support::CaseName());

TEST(InitInstance, NoBlockMeansNoState) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    host.start();
    ASSERT_TRUE(add_fault(host, {"alloc_handle", 1, -77}));
    // alloc_handle returns a handle and not a code, so the -77 cannot reach the caller and init
    // reports its own result.
    EXPECT_EQ(init_instance(&host.input, &host.output), RESULT_INIT_FAILED);
    EXPECT_EQ(host.input.instance_handle, nullptr);
    EXPECT_EQ(host.output.instance_handle, nullptr);
    // Without a block, init must stop before it locks anything or creates an image.
    EXPECT_EQ(host.count("lock_handle"), 0);
    EXPECT_EQ(host.count("create_image"), 0);
    EXPECT_STREQ(host.output.message, "Not enough memory to execute Huesift.");
    EXPECT_EQ(host.output.out_flags, OUT_SHOW_MESSAGE);
    EXPECT_EQ(host.misuse, 0);
}

TEST(InitInstance, MessageComesFromTheLoadedTable) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    // Set before start(), so that the string table is loaded with this text in it.
    host.translated[TEXT_OUT_OF_MEMORY] = "Nicht genug Speicher.";
    host.start();
    ASSERT_TRUE(add_fault(host, {"create_image", 1, -77}));
    init_instance(&host.input, &host.output);
    EXPECT_STREQ(host.output.message, "Nicht genug Speicher.");
    // Exactly one text was formatted, and it took no arguments.
    EXPECT_EQ(host.format_args, std::vector<std::vector<int32_t>>{{}});
}

TEST(InitInstance, AFailedCreationThatLeftJunkIsNotFreedLater) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    host.start();
    // Makes the failing creation write into the image record before it returns its code. Init must
    // clear that record, or release would pass the junk pointer to destroy_image.
    host.scribble_on_failed_create = true;
    ASSERT_TRUE(add_fault(host, {"create_image", 2, -77}));
    EXPECT_EQ(init_instance(&host.input, &host.output), -77);
    EXPECT_EQ(instance_state(&host.input)->matte_preview.pixels, nullptr);
    EXPECT_EQ(release_instance(&host.input, &host.output), 0);
    EXPECT_EQ(host.destroyed, 1);  // the source image, once
    EXPECT_EQ(host.misuse, 0);
}

TEST(ReleaseInstance, WithoutStateChangesNothing) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    host.start();
    // Any distinct non-null value will do: the handle is only compared, never followed.
    const Handle marker = reinterpret_cast<Handle>(&host);
    host.output.instance_handle = marker;
    EXPECT_EQ(release_instance(&host.input, &host.output), 0);
    EXPECT_EQ(host.output.instance_handle, marker);
    // Not a single host call may be made when there is no state.
    EXPECT_TRUE(host.log.empty());
}

TEST(ReinitInstance, ReleasesTheOldStateBeforeBuildingTheNew) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    host.start();
    host.make_state(640, 480);
    // The new state's first image fails, which ends init before the drawing steps; the order of
    // free and allocate is already settled by then.
    ASSERT_TRUE(add_fault(host, {"create_image", 1, -77}));
    EXPECT_EQ(reinit_instance(&host.input, &host.output), -77);
    EXPECT_EQ(host.sequence({"free_handle", "alloc_handle"}), "free_handle alloc_handle");
    // The new block is kept although reinit failed, just as after a failed init.
    EXPECT_EQ(host.handles_alive(), 2);  // the global block and the new state
    EXPECT_EQ(host.misuse, 0);
}

}  // namespace
