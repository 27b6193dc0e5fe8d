// CMD_DEFINE_PARAMS: the nine parameters the effect declares, and its custom control.
#include <cstring>

#include "shell/shell.h"

namespace huesift {

namespace {

constexpr int16_t PREVIEW_UI_WIDTH = 185;
constexpr int16_t PREVIEW_UI_HEIGHT = 140;
constexpr int32_t FUZZINESS_DEFAULT = 20;
constexpr int32_t FUZZINESS_MAX = 200;
constexpr int32_t RANGE_DEFAULT = 127;
constexpr int32_t RANGE_MAX = 255;
constexpr int32_t RANGE_PARAM_FLAGS = 0x20;
constexpr int16_t COLOR_SPACE_CHOICES = 3;

// Copies text `index` into the name field.  A text from the host's table that would not fit
// is cut to the field first, so that copy_text cannot run past it.
void set_name(HostInput* input, ParamRecord* def, int32_t index) {
    const char* text = get_text(input, index);
    char cut[PARAM_NAME_SIZE];
    if (std::strlen(text) >= PARAM_NAME_SIZE) {
        std::memcpy(cut, text, PARAM_NAME_SIZE - 1);
        cut[PARAM_NAME_SIZE - 1] = '\0';
        text = cut;
    }
    input->utils->copy_text(def->name, text);
}

void set_slider(ParamRecord* def, int32_t value, int32_t max) {
    def->kind = PARAM_KIND_SLIDER;
    def->u.slider.value = value;
    def->u.slider.value_text[0] = '\0';
    def->u.slider.value_desc[0] = '\0';
    def->u.slider.accept_min = 0;
    def->u.slider.accept_max = max;
    def->u.slider.slider_min = 0;
    def->u.slider.slider_max = max;
    def->u.slider.default_value = value;
}

}  // namespace

int32_t define_params(HostInput* input, HostOutput* output) {
    // One record serves all nine: each definition writes only its own fields, and whatever
    // the previous one left elsewhere goes to the host with it.
    ParamRecord def;
    std::memset(&def, 0, sizeof def);
    int32_t result = RESULT_OK;

    set_name(input, &def, TEXT_PREVIEW);
    def.edit_flags = 0;
    def.ui_flags = PARAM_UI_OWNER_DRAWN;
    def.ui_width = PREVIEW_UI_WIDTH;
    def.ui_height = PREVIEW_UI_HEIGHT;
    def.kind = PARAM_KIND_CONTROL;
    if ((result = input->add_parameter(input->effect_ref, -1, &def)) != RESULT_OK) return result;

    set_name(input, &def, TEXT_FUZZINESS);
    def.edit_flags = 0;
    def.ui_flags = 0;
    def.ui_width = 0;
    def.ui_height = 0;
    set_slider(&def, FUZZINESS_DEFAULT, FUZZINESS_MAX);
    if ((result = input->add_parameter(input->effect_ref, -1, &def)) != RESULT_OK) return result;

    set_name(input, &def, TEXT_COLOR_SPACE);
    def.kind = PARAM_KIND_POPUP;
    def.u.popup.value = SPACE_LAB;
    def.u.popup.choice_count = COLOR_SPACE_CHOICES;
    def.u.popup.default_choice = SPACE_LAB;
    // The table's own text, not a copy: the host keeps the pointer.
    def.u.popup.choices = get_text(input, TEXT_COLOR_SPACE_CHOICES);
    if ((result = input->add_parameter(input->effect_ref, -1, &def)) != RESULT_OK) return result;

    for (int32_t index = PARAM_MIN1; index <= PARAM_MAX3; ++index) {
        set_name(input, &def, TEXT_MIN1 + (index - PARAM_MIN1));
        def.flags = RANGE_PARAM_FLAGS;
        set_slider(&def, RANGE_DEFAULT, RANGE_MAX);
        if ((result = input->add_parameter(input->effect_ref, -1, &def)) != RESULT_OK) {
            return result;
        }
    }

    output->param_count = PARAM_COUNT;

    CustomUiRecord ui;
    std::memset(&ui, 0, sizeof ui);
    ui.event_mask = EVENTS_ALL_VIEWS;
    return input->register_custom_ui(input->effect_ref, &ui);
}

}  // namespace huesift
