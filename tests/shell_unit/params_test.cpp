// CMD_DEFINE_PARAMS: the nine definitions, the reused record, failures and translated names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/fake_host.h"

using namespace huesift;

namespace {

// What one add_parameter call must deliver. Its position in DEFINITIONS is the position of the
// call, and the fields below serve sliders and the popup with different meanings.
struct Expected {
    const char* name;
    int32_t kind;
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    int32_t flags;
    int32_t value;  // also the default; for the popup, the default choice
    int32_t max;    // accepted and slider maximum (minimum 0); for the popup, the choice count
};

constexpr Expected DEFINITIONS[9] = {
    {"Preview", PARAM_KIND_CONTROL, PARAM_UI_OWNER_DRAWN, 185, 140, 0, 0, 0},
    {"Fuzziness", PARAM_KIND_SLIDER, 0, 0, 0, 0, 20, 200},
    {"Color Space", PARAM_KIND_POPUP, 0, 0, 0, 0, SPACE_LAB, 3},
    {"Min (L, Y, R)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
    {"Max (L, Y, R)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
    {"Min (a, U, G)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
    {"Max (a, U, G)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
    {"Min (b, V, B)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
    {"Max (b, V, B)", PARAM_KIND_SLIDER, 0, 0, 0, 0x20, 127, 255},
};

class DefineParams : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.start();
        // A value the command would not produce, so a test can tell whether param_count was
        // written or left alone.
        host_.output.param_count = 77;
    }
    int32_t run() {
        return effect_main(CMD_DEFINE_PARAMS, &host_.input, &host_.output, nullptr, nullptr,
                           nullptr);
    }
    // Gives the raw bytes of a recorded definition's union, including those that lie outside the
    // fields of its own kind.
    const uint8_t* union_bytes(int definition) const {
        return reinterpret_cast<const uint8_t*>(&host_.added[definition].u);
    }
    FakeHost host_{FAKE_BEFORE_INSTANCE};
};

TEST_F(DefineParams, AddsTheNineDefinitionsAndTheControl) {
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(host_.added.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        const Expected& e = DEFINITIONS[i];
        const ParamRecord& def = host_.added[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(host_.add_refs[i], host_.input.effect_ref);
        // Every definition is passed with index -1, so the order of the calls alone sets the order
        // of the parameters.
        EXPECT_EQ(host_.add_indices[i], -1);
        EXPECT_STREQ(def.name, e.name);
        EXPECT_EQ(def.edit_flags, 0);
        EXPECT_EQ(def.kind, e.kind);
        EXPECT_EQ(def.ui_flags, e.ui_flags);
        EXPECT_EQ(def.ui_width, e.ui_width);
        EXPECT_EQ(def.ui_height, e.ui_height);
        EXPECT_EQ(def.flags, e.flags);
        if (e.kind == PARAM_KIND_SLIDER) {
            const SliderDef& s = def.u.slider;
            EXPECT_EQ(s.value, e.value);
            EXPECT_EQ(s.default_value, e.value);
            EXPECT_EQ(s.value_text[0], '\0');
            EXPECT_EQ(s.value_desc[0], '\0');
            EXPECT_EQ(s.accept_min, 0);
            EXPECT_EQ(s.accept_max, e.max);
            EXPECT_EQ(s.slider_min, 0);
            EXPECT_EQ(s.slider_max, e.max);
        } else if (e.kind == PARAM_KIND_POPUP) {
            const PopupDef& p = def.u.popup;
            EXPECT_EQ(p.value, SPACE_LAB);
            EXPECT_EQ(p.default_choice, e.value);
            EXPECT_EQ(p.choice_count, e.max);
            // The table's own text, not a copy of it.
            ASSERT_EQ(host_.served.count(TEXT_COLOR_SPACE_CHOICES), 1u);
            // Compares addresses, not characters. The check above makes sure that the text was
            // served, because operator[] would otherwise insert a null entry.
            EXPECT_EQ(p.choices, host_.served[TEXT_COLOR_SPACE_CHOICES]);
            EXPECT_STREQ(p.choices, "Lab|YUV|RGB");
        }
    }
    // Has replaced the 77 from SetUp.
    EXPECT_EQ(host_.output.param_count, PARAM_COUNT);
    ASSERT_EQ(host_.registered.size(), 1u);
    const CustomUiRecord& ui = host_.registered[0];
    EXPECT_EQ(ui.event_mask, EVENTS_ALL_VIEWS);
    EXPECT_EQ(ui.version, 0);
    EXPECT_EQ(ui.flags, 0);
    EXPECT_EQ(ui.reserved, nullptr);
    EXPECT_EQ(host_.misuse, 0);
}

// The definitions are built in one record that is not cleared in between, so each keeps the bytes
// its own kind does not write. This test pins down that exact content.
TEST_F(DefineParams, OneRecordCarriesLeftOversOfThePreviousKind) {
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(host_.added.size(), 9u);
    // Positions in host_.added, counted from 0; the ranges run from min1 to 8.
    const int fuzziness = 1, popup = 2, min1 = 3;

    // The popup still carries the Fuzziness slider behind its own fields.
    const size_t popup_end = offsetof(PopupDef, choices) + sizeof(const char*);
    // Covers the bytes from the end of the popup's last field to the end of the larger SliderDef,
    // which must still be those of the slider before it.
    EXPECT_EQ(std::memcmp(union_bytes(popup) + popup_end, union_bytes(fuzziness) + popup_end,
                          sizeof(SliderDef) - popup_end),
              0);
    // The same left-overs read as slider fields: 200 and 20 are the maximum and default of
    // Fuzziness.
    EXPECT_EQ(host_.added[popup].u.slider.accept_max, 200);
    EXPECT_EQ(host_.added[popup].u.slider.default_value, 20);

    // The ranges carry the popup's bytes behind the empty value text.
    const size_t text_rest = offsetof(SliderDef, value_text) + 1;
    // A slider writes just the terminator of its value text, so the rest of that array is left
    // from the popup. Each range inherits it through the one before, hence the comparison with the
    // popup for all six.
    for (int range = min1; range < 9; ++range) {
        SCOPED_TRACE(range);
        EXPECT_EQ(std::memcmp(union_bytes(range) + text_rest, union_bytes(popup) + text_rest,
                              popup_end - text_rest),
                  0);
    }
}

class DefineParamsFails : public DefineParams, public ::testing::WithParamInterface<int> {};

TEST_P(DefineParamsFails, StopsAtTheFailingDefinition) {
    // The parameter is the call's number counted from 1, so 3 fails the popup, which is
    // host_.added[2].
    ASSERT_TRUE(add_fault(host_, {"add_parameter", GetParam(), -50}));
    EXPECT_EQ(run(), -50);
    // The failing call is itself counted; no further definition may be tried after it.
    EXPECT_EQ(host_.count("add_parameter"), GetParam());
    // Neither the count nor the control may be touched once a definition has failed.
    EXPECT_EQ(host_.output.param_count, 77);
    EXPECT_EQ(host_.count("register_custom_ui"), 0);
    EXPECT_EQ(host_.output.out_flags, 0);
    // The code goes back without a message, unlike a failed init_instance.
    EXPECT_EQ(host_.output.message[0], '\0');
}

// The Preview, the Color Space popup and the last range.
INSTANTIATE_TEST_SUITE_P(Definitions, DefineParamsFails, ::testing::Values(1, 3, 9),
                         [](const auto& info) {
                             return "Definition" + std::to_string(info.param);
                         });

TEST_F(DefineParams, RegisterResultIsTheCommandsResult) {
    // All nine definitions succeed and only the control's registration fails. The parameter count
    // must be set all the same, and the host's code must come back unchanged.
    host_.register_result = -9;
    EXPECT_EQ(run(), -9);
    EXPECT_EQ(host_.output.param_count, PARAM_COUNT);
}

TEST(DefineParamsTranslated, NamesAndChoicesComeFromTheLoadedTable) {
    FakeHost host(FAKE_BEFORE_INSTANCE);
    // Text indices 1 to 9 are the names of the nine definitions in order, which is why the check
    // below reads added[index - 1].
    for (int32_t index = 1; index <= 9; ++index) {
        host.translated[index] = "Name " + std::to_string(index);
    }
    host.translated[TEXT_COLOR_SPACE_CHOICES] = "Lab*|YUV*|RGB*";
    // A host text longer than the name field is cut to fit it.
    host.translated[TEXT_FUZZINESS] = std::string(40, 'F');
    host.start();
    ASSERT_EQ(define_params(&host.input, &host.output), 0);
    ASSERT_EQ(host.added.size(), 9u);
    for (int32_t index = 1; index <= 9; ++index) {
        SCOPED_TRACE(index);
        // One place of the name field is kept for the terminator, so at most PARAM_NAME_SIZE - 1
        // characters survive.
        const std::string expected = index == TEXT_FUZZINESS ? std::string(PARAM_NAME_SIZE - 1, 'F')
                                                             : "Name " + std::to_string(index);
        EXPECT_EQ(std::string(host.added[index - 1].name), expected);
    }
    EXPECT_STREQ(host.added[2].u.popup.choices, "Lab*|YUV*|RGB*");
    EXPECT_EQ(host.added[2].u.popup.value, SPACE_LAB);
    // The cut must happen before copy_text is called: even the longest source has to fit the field
    // together with its terminator.
    EXPECT_LT(host.longest_copy_source, static_cast<size_t>(PARAM_NAME_SIZE));
    EXPECT_EQ(host.misuse, 0);
}

}  // namespace
