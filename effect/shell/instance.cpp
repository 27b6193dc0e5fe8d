// The per-instance state: building it (CMD_INSTANCE_INIT), freeing it (CMD_INSTANCE_RELEASE and
// CMD_INSTANCE_PACK) and rebuilding it, plus the offscreen surface of the eyedropper icons.
#include "shell/instance.h"

#include <cstring>

#include "color/yuv.h"
#include "shell/shell.h"

namespace huesift {

namespace {

// The drawing library's OSErr of success.
constexpr OSErr DRAW_SUCCESS = 0;

// Frees a preview image and leaves its record zeroed, so that nothing treats it as present.
void free_preview(HostInput* input, ImageWorld* image) {
    input->utils->destroy_image(input->effect_ref, image);
    std::memset(image, 0, sizeof *image);
}

// create_image then query_image; a failed creation leaves the record zeroed (a host may have
// filled part of it), so that release never frees what was not made.
int32_t make_preview(HostInput* input, const PreviewSize& size, ImageWorld* image, bool* created) {
    int32_t result =
        input->utils->create_image(input->effect_ref, size.width, size.height, 1, image);
    if (result != RESULT_OK) {
        std::memset(image, 0, sizeof *image);
        return result;
    }
    *created = true;
    int32_t word1 = 0;
    int32_t word2 = 0;
    return input->utils->query_image(input->effect_ref, image, &word1, &word2);
}

// Draws the eyedropper picture into the state's surface.  False when the picture is missing.
bool draw_tool_picture(GWorldPtr surface, const Rect* rect) {
    const PicHandle picture = Get1Resource(RESOURCE_PICT, TOOL_PICTURE_ID);
    if (picture == nullptr) return false;
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    SetGWorld(surface, nullptr);
    DrawPicture(picture, rect);
    ReleaseResource(picture);
    SetGWorld(saved_port, saved_device);
    return true;
}

}  // namespace

InstanceState* instance_state(const HostInput* input) {
    const Handle handle = input->instance_handle;
    return handle != nullptr ? reinterpret_cast<InstanceState*>(*handle) : nullptr;
}

PreviewSize preview_size(const HostInput* input) {
    PreviewSize size;
    panel_preview_size(input->width, input->height, &size.width, &size.height);
    return size;
}

bool create_tool_surface(const Rect* rect, GWorldPtr* surface) {
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);

    *surface = nullptr;
    bool made =
        NewGWorld(surface, 1, rect, nullptr, nullptr, 0) == DRAW_SUCCESS && *surface != nullptr;
    if (made) {
        const PixMapHandle pixels = GetPortPixMap(*surface);
        if (LockPixels(pixels)) {
            SetGWorld(*surface, nullptr);
            EraseRect(rect);
            UnlockPixels(pixels);
        } else {
            // A surface that cannot be prepared is no surface: give it back.
            DisposeGWorld(*surface);
            *surface = nullptr;
            made = false;
        }
    } else {
        *surface = nullptr;
    }

    SetGWorld(saved_port, saved_device);
    return made;
}

void dispose_tool_surface(GWorldPtr surface) {
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    DisposeGWorld(surface);
    SetGWorld(saved_port, saved_device);
}

int32_t init_instance(HostInput* input, HostOutput* output) {
    const HostUtilities* utils = input->utils;
    int32_t result = RESULT_OK;

    Handle handle = utils->alloc_handle(static_cast<int32_t>(sizeof(InstanceState)));
    if (handle != nullptr && *handle == nullptr) {
        utils->free_handle(handle);
        handle = nullptr;
    }
    if (handle == nullptr) {
        result = RESULT_INIT_FAILED;
    } else {
        std::memset(*handle, 0, sizeof(InstanceState));
        output->instance_handle = handle;
        input->instance_handle = handle;
        // Locked while the steps below hold the record's address.
        utils->lock_handle(handle);
        InstanceState* state = reinterpret_cast<InstanceState*>(*handle);

        const PreviewSize size = preview_size(input);
        bool source_made = false;
        bool matte_made = false;
        result = make_preview(input, size, &state->source_preview, &source_made);
        if (result == RESULT_OK) {
            result = make_preview(input, size, &state->matte_preview, &matte_made);
        }
        if (result == RESULT_OK) result = build_yuv_tables(&state->yuv_tables);
        if (result == RESULT_OK) {
            state->preview_bounds =
                Rect{0, 0, static_cast<int16_t>(size.height), static_cast<int16_t>(size.width)};
            state->layer_width = input->width;
            state->layer_height = input->height;

            Rect rect;
            MacSetRect(&rect, 0, 0, TOOL_PICTURE_WIDTH, TOOL_PICTURE_HEIGHT);
            GWorldPtr surface = nullptr;
            if (!create_tool_surface(&rect, &surface)) {
                result = RESULT_INIT_FAILED;
            } else {
                state->tool_picture = surface;
                if (!draw_tool_picture(surface, &rect)) result = RESULT_INIT_FAILED;
            }
        }
        if (result == RESULT_OK) {
            state->sample_x = 0;
            state->sample_y = 0;
            state->sample_requested = 0;
            std::memset(state->sampled_color, 0, sizeof state->sampled_color);
            state->sample_tool = TOOL_NONE;
            state->sample_ready = 0;
        }

        // Both tool fields, not only the shown one: a zero-filled sample_tool would read as
        // the key eyedropper armed, and a later window click on this state would overwrite
        // the user's ranges with a pick nobody asked for.
        state->selected_tool = TOOL_NONE;
        state->sample_tool = TOOL_NONE;
        utils->unlock_handle(handle);
        if (result == RESULT_OK) return RESULT_OK;

        // The previews go at once; the YUV block and the surface stay for release.
        if (source_made) free_preview(input, &state->source_preview);
        if (matte_made) free_preview(input, &state->matte_preview);
    }

    utils->format_text(output->message, get_format_text(input, TEXT_OUT_OF_MEMORY, 0));
    output->out_flags |= OUT_SHOW_MESSAGE;
    return result;
}

int32_t release_instance(HostInput* input, HostOutput* output) {
    const Handle handle = input->instance_handle;
    if (handle == nullptr) return RESULT_OK;

    InstanceState* state = reinterpret_cast<InstanceState*>(*handle);
    if (state != nullptr) {
        if (state->source_preview.pixels != nullptr) free_preview(input, &state->source_preview);
        if (state->matte_preview.pixels != nullptr) free_preview(input, &state->matte_preview);
        if (state->tool_picture != nullptr) {
            dispose_tool_surface(state->tool_picture);
            state->tool_picture = nullptr;
        }
        if (state->yuv_tables.table[0] != nullptr) {
            DisposePtr(reinterpret_cast<Ptr>(state->yuv_tables.table[0]));
            std::memset(&state->yuv_tables, 0, sizeof state->yuv_tables);
        }
    }

    input->utils->free_handle(handle);
    output->instance_handle = nullptr;
    input->instance_handle = nullptr;
    return RESULT_OK;
}

int32_t reinit_instance(HostInput* input, HostOutput* output) {
    const int32_t result = release_instance(input, output);
    if (result != RESULT_OK) return result;
    return init_instance(input, output);
}

}  // namespace huesift
