/* The host's records, hooks and callbacks, as the host hands them to an effect module's
   entry point.  Declarations only: the module and the host both compile against them. */
#ifndef HOST_HOST_API_H
#define HOST_HOST_API_H

#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Command codes passed to the entry point ------------------------------------------ */
enum {
    CMD_ABOUT = 0,
    CMD_GLOBAL_INIT = 1,
    CMD_GLOBAL_RELEASE = 3,
    CMD_DEFINE_PARAMS = 4,
    CMD_INSTANCE_INIT = 5,
    CMD_INSTANCE_REINIT = 6,
    CMD_INSTANCE_PACK = 7,
    CMD_INSTANCE_RELEASE = 8,
    CMD_FRAME_PREPARE = 10,
    CMD_RENDER = 11,
    CMD_UI_EVENT = 15,
    CMD_COUNT = 16
};

/* ---- Out flags, ORed into HostOutput.out_flags ------------------------------------------ */
#define OUT_SHOW_MESSAGE 0x100
#define OUT_REDRAW_PANEL 0x20000
#define OUT_RENDER_AGAIN 0x400000
#define GLOBAL_OUT_FLAGS 0x8001

/* ---- Result codes ----------------------------------------------------------------------- */
/* Every handler and callback answers an int32 result code, RESULT_OK for success.  The
   module's own codes are the three below; any other nonzero code it answers is the host's,
   passed up unchanged. */
#define RESULT_OK 0
/* A block the module needs: the global block, the YUV table block. */
#define RESULT_OUT_OF_MEMORY 4
/* Out of memory or a resource missing during instance initialisation. */
#define RESULT_INIT_FAILED (-108)
/* The same code for a host service the module needs and does not get (no suite service, a
   suite acquired without its table, a null suite entry or callback): a resource missing. */
#define RESULT_SERVICE_MISSING RESULT_INIT_FAILED
/* The render took the colour sample an eyedropper click asked for, instead of rendering. */
#define RESULT_SAMPLE_TAKEN 517
/* What our host answers for a callback it refuses (an unknown suite, a bad argument).  The
   module never answers it. */
#define RESULT_HOST_ERROR 7

/* Size of the host's message buffer, and of a parameter's name field. */
#define HOST_MESSAGE_SIZE 256
#define PARAM_NAME_SIZE 32
#define PARAM_TEXT_SIZE 32

/* ---- Images ----------------------------------------------------------------------------- */
#define IMAGE_FLAG_DEEP 0x1 /* 16 bits per channel, channels 0..32768 */

/* Pixels are four bytes: alpha, then three channels (red, green, blue in host images). */
typedef struct ImageWorld {
    int32_t flags;
    uint8_t* pixels;
    int32_t row_bytes;
    int32_t width;
    int32_t height;
    void* host_data; /* the host's own bookkeeping; the module never touches it */
} ImageWorld;

typedef struct Pixel16 {
    uint16_t alpha;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} Pixel16;

/* A sampler's request.  The module sets only `source`. */
typedef struct SampleParams {
    int32_t quality;
    int32_t x_radius;
    int32_t y_radius;
    const ImageWorld* source;
} SampleParams;

/* ---- Parameters ------------------------------------------------------------------------- */
#define PARAM_UI_OWNER_DRAWN 2
#define PARAM_KIND_LAYER 0
#define PARAM_KIND_SLIDER 1
#define PARAM_KIND_POPUP 7
#define PARAM_KIND_CONTROL 9
#define VALUE_EDITED 1

typedef struct SliderDef {
    int32_t value;
    char value_text[PARAM_TEXT_SIZE];
    char value_desc[PARAM_TEXT_SIZE];
    int32_t accept_min;
    int32_t accept_max;
    int32_t slider_min;
    int32_t slider_max;
    int32_t default_value;
} SliderDef;

typedef struct PopupDef {
    int32_t value;
    int16_t choice_count;
    int16_t default_choice;
    const char* choices; /* choices separated by "|" */
} PopupDef;

typedef struct ParamRecord {
    int32_t edit_flags;
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    int32_t kind;
    char name[PARAM_NAME_SIZE];
    int32_t flags;
    union {
        int32_t value; /* the first word of every kind */
        SliderDef slider;
        PopupDef popup;
        ImageWorld layer;
    } u;
} ParamRecord;

/* Asks the host for UI events; only the event mask is used. */
#define EVENTS_ALL_VIEWS 7
typedef struct CustomUiRecord {
    int32_t version;
    int32_t event_mask;
    int32_t flags;
    void* reserved;
} CustomUiRecord;

/* ---- String tables ---------------------------------------------------------------------- */
typedef struct StringEntry {
    const char* text;
    int32_t reserved1;
    int32_t reserved2;
    int32_t reserved3;
} StringEntry;

/* The compiled-in default texts, handed to load_string_table. */
typedef struct StringTableDescriptor {
    const char* tag;
    int32_t count;
    const StringEntry* entries;
    int32_t reserved;
} StringTableDescriptor;

/* ---- UI events -------------------------------------------------------------------------- */
enum { VIEW_COMPOSITION = 0, VIEW_LAYER = 1, VIEW_PANEL = 2 };
enum { UI_EVENT_CLICK = 2, UI_EVENT_DRAW = 4, UI_EVENT_CURSOR = 9 };
#define PANEL_AREA_CONTROL 2
#define CURSOR_NONE 0
#define CURSOR_PICKER 13
#define EVENT_HANDLED 0x1
#define PORT_QUERY_DEVICE_CONTEXT 0
#define PORT_QUERY_MOUSE 1

typedef struct OpaqueGrafPort* CGrafPtr; /* a drawing port (drawing library) */

typedef struct ViewContext {
    int32_t view_kind;
    CGrafPtr port;
} ViewContext;
typedef ViewContext** ViewContextHandle;

typedef int32_t(HOST_CALL* CompPointToLayerProc)(void* callback_ref, ViewContextHandle context,
                                                 int32_t time, int32_t time_scale, int32_t* xy);
typedef int32_t(HOST_CALL* ViewPointToImageProc)(void* callback_ref, ViewContextHandle context,
                                                 int32_t* xy);

typedef struct UiEventInfo {
    ViewContextHandle context;
    int32_t kind;
    union {
        Point click_point;
        int32_t cursor;
    };
    int32_t panel_area;
    Rect frame;
    void* callback_ref;
    CompPointToLayerProc comp_point_to_layer;
    ViewPointToImageProc view_point_to_image;
    int32_t result_flags;
} UiEventInfo;

/* ---- Callbacks -------------------------------------------------------------------------- */
typedef void* EffectRef;

typedef struct HostUtilities {
    int32_t(HOST_CALL* sample_image8)(EffectRef ref, int32_t x, int32_t y,
                                      const SampleParams* params, uint8_t* pixel);
    int32_t(HOST_CALL* scale_image)(EffectRef ref, const ImageWorld* source,
                                    ImageWorld* destination, const void* reserved1,
                                    const void* reserved2);
    int32_t(HOST_CALL* create_image)(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                                     ImageWorld* image);
    int32_t(HOST_CALL* query_image)(EffectRef ref, ImageWorld* image, int32_t* word1,
                                    int32_t* word2);
    int32_t(HOST_CALL* destroy_image)(EffectRef ref, ImageWorld* image);
    Handle(HOST_CALL* alloc_handle)(int32_t size);
    int32_t(HOST_CALL* lock_handle)(Handle handle);
    int32_t(HOST_CALL* unlock_handle)(Handle handle);
    int32_t(HOST_CALL* free_handle)(Handle handle);
    double(HOST_CALL* power)(double x, double y);
    int32_t(HOST_CALL* format_text)(char* buffer, const char* format, ...);
    int32_t(HOST_CALL* copy_text)(char* destination, const char* source);
    int32_t(HOST_CALL* port_query)(EffectRef ref, CGrafPtr port, int32_t selector, int32_t* out);
    int32_t(HOST_CALL* sample_image16)(EffectRef ref, int32_t x, int32_t y,
                                       const SampleParams* params, Pixel16* pixel);
} HostUtilities;

typedef struct SuiteService {
    int32_t(HOST_CALL* acquire_suite)(const char* name, int32_t version, const void** suite);
    int32_t(HOST_CALL* release_suite)(const char* name, int32_t version);
} SuiteService;

typedef struct Ratio {
    int32_t num;
    uint32_t den;
} Ratio;

typedef struct HostInput {
    int32_t(HOST_CALL* add_parameter)(EffectRef ref, int32_t index, const ParamRecord* def);
    int32_t(HOST_CALL* report_progress)(EffectRef ref, int32_t row, int32_t rows);
    int32_t(HOST_CALL* register_custom_ui)(EffectRef ref, const CustomUiRecord* record);
    int32_t(HOST_CALL* load_string_table)(void** table, int32_t id);
    const char*(HOST_CALL* get_string)(void* table, int32_t index, int32_t reserved1,
                                       int32_t reserved2);
    int32_t(HOST_CALL* dispose_string_table)(void** table);
    const HostUtilities* utils;
    EffectRef effect_ref;
    int32_t current_time;
    int32_t time_scale;
    int32_t width; /* the layer at full resolution */
    int32_t height;
    Ratio downsample_x;
    Ratio downsample_y;
    Handle global_handle;
    Handle instance_handle;
    const SuiteService* suites;
} HostInput;

typedef struct HostOutput {
    int32_t version;
    Handle global_handle;
    int32_t param_count;
    Handle instance_handle;
    int32_t out_flags;
    char message[HOST_MESSAGE_SIZE];
} HostOutput;

/* The module's entry point, exported as "main". */
typedef int32_t(HOST_CALL* EffectEntryProc)(int32_t command, HostInput* input, HostOutput* output,
                                            ParamRecord** params, ImageWorld* output_image,
                                            void* extra);

/* ---- Module resources ------------------------------------------------------------------- */
#define RESOURCE_PIPL HOST_FOURCC('P', 'I', 'P', 'L')
#define RESOURCE_LSTR HOST_FOURCC('L', 'S', 'T', 'R')
#define RESOURCE_PICT HOST_FOURCC('P', 'I', 'C', 'T')
#define RESOURCE_VERS HOST_FOURCC('V', 'E', 'R', 'S')
#define PIPL_RESOURCE_ID 16000
#define STRING_TABLE_ID 4050
#define TOOL_PICTURE_ID 128

#ifdef __cplusplus
}
#endif

#endif
