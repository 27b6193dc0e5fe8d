/* The effect's custom control as the module lays it out in the effect-controls panel, and so as
   a user of the host finds it there: the matte preview at the control frame's top-left corner,
   the layer fitted into PANEL_PREVIEW_MAX_WIDTH x PANEL_PREVIEW_MAX_HEIGHT, and a column of
   PANEL_BUTTON_COUNT eyedropper buttons PANEL_BUTTON_GAP pixels right of the preview, button i
   PANEL_BUTTON_PITCH * i below the frame's top.  The module draws to these numbers and our host
   clicks by them, so that the two cannot disagree about where a button is. */
#ifndef HOST_PANEL_LAYOUT_H
#define HOST_PANEL_LAYOUT_H

#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PANEL_PREVIEW_MAX_WIDTH = 180,
    PANEL_PREVIEW_MAX_HEIGHT = 135,
    PANEL_BUTTON_COUNT = 3,
    PANEL_BUTTON_WIDTH = 26,
    PANEL_BUTTON_HEIGHT = 22,
    PANEL_BUTTON_PITCH = 27, /* 22 high and 5 apart */
    PANEL_BUTTON_GAP = 10    /* between the preview's right edge and the buttons */
};

/* A side of the preview: `side` truncated, at most `limit`, at least 1 (also for a side that is
   not a number, from a layer with no pixels); clamped while still a double, so that no layer
   size can overflow the conversion. */
static inline int32_t panel_preview_side(double side, int32_t limit) {
    if (side >= (double)limit) return limit;
    if (!(side >= 1.0)) return 1;
    return (int32_t)side;
}

/* The preview's size for a layer of layer_width x layer_height at full resolution: the largest
   size with the layer's aspect ratio within the maximum, never larger than the layer. */
static inline void panel_preview_size(int32_t layer_width, int32_t layer_height, int32_t* width,
                                      int32_t* height) {
    const double sx = (double)PANEL_PREVIEW_MAX_WIDTH / layer_width;
    const double sy = (double)PANEL_PREVIEW_MAX_HEIGHT / layer_height;
    double scale = sx <= sy ? sx : sy;
    if (scale > 1.0) scale = 1.0;
    *width = panel_preview_side(layer_width * scale, PANEL_PREVIEW_MAX_WIDTH);
    *height = panel_preview_side(layer_height * scale, PANEL_PREVIEW_MAX_HEIGHT);
}

#ifdef __cplusplus
}
#endif

#endif
