/* The host's records, hooks and callbacks, as the host hands them to an effect module's
   entry point.  Declarations only: the module and the host both compile against them, and
   host/host_layout.h holds the records to their 32-bit Windows layout.

   Every call below follows these rules unless its comment says otherwise:
   - Result: an int32 result code, RESULT_OK for success; the module passes a nonzero code up
     to the host unchanged.
   - Ownership: what the host passes in (HostInput, HostOutput, the parameter array and its
     records, the images, the UI event record, every text and table it answers with) is the
     host's.  The module reads and writes it during the call and keeps no pointer to it
     afterwards; what it may keep is said, with the call that gives it back.  What the module
     passes is the module's and is read during the call only.
   - When: "[during X]" names the calls of main in which a hook may be used; "[any call]" is
     any call of main.  Every hook runs on the host's thread inside a call of main and never
     outside one: the module has no threads, timers or callbacks of its own. */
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

/* Pixels are four bytes: alpha, then three channels (red, green, blue in host images); rows
   start row_bytes apart.  The input layer and the output image are the host's, valid during
   the call that brings them; an image from create_image is the module's until destroy_image,
   and may be kept across calls. */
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

/* A sampler's request, the module's, read during the sampling call.  The module sets only
   `source`: an image of the host's or one from create_image. */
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

/* One parameter.  At CMD_DEFINE_PARAMS the module fills one and hands it to add_parameter; in
   later calls the parameter array holds the host's records with the current values, the
   host's for the call.  During a UI event the module may change a range value in place and
   set its edit_flags to VALUE_EDITED, which tells the host to take the new value. */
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

/* Asks the host for UI events of the custom control (register_custom_ui); only the event mask
   is used. */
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

/* The compiled-in default texts, handed to load_string_table: the module's, and static, so a
   host may point into them for as long as the loaded table lives. */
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

/* The view a UI event is for: its kind (VIEW_*) and its drawing port, valid during the event. */
typedef struct ViewContext {
    int32_t view_kind;
    CGrafPtr port;
} ViewContext;
typedef ViewContext** ViewContextHandle;

/* comp_point_to_layer(callback_ref, context, time, time_scale, xy) -> result code.
   Converts the point `xy` (x then y, 16.16 fixed point) in place from the composition's
   coordinates to the layer's at `time` in `time_scale` units.  Takes the event's
   callback_ref and context and the module's pair.  [during CMD_UI_EVENT, of the event that
   brought it] */
typedef int32_t(HOST_CALL* CompPointToLayerProc)(void* callback_ref, ViewContextHandle context,
                                                 int32_t time, int32_t time_scale, int32_t* xy);
/* view_point_to_image(callback_ref, context, xy) -> result code.
   Converts the point `xy` (x then y, 16.16 fixed point) in place from the view's window
   coordinates to those of the image the view shows (the layer, or the composition).
   [during CMD_UI_EVENT, of the event that brought it] */
typedef int32_t(HOST_CALL* ViewPointToImageProc)(void* callback_ref, ViewContextHandle context,
                                                 int32_t* xy);

/* A UI event, the extra argument of main for CMD_UI_EVENT; the host's for the call.  The host
   fills it; the module writes only `cursor` (for UI_EVENT_CURSOR) and ORs EVENT_HANDLED into
   `result_flags`.  `click_point` is in the view's window coordinates, `frame` is the custom
   control's rect in the panel port's window coordinates. */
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
    /* sample_image8(ref, x, y, params, pixel) -> result code.
       Fills the module's four bytes at `pixel` (alpha, red, green, blue) with the 8-bit colour
       of params->source at x, y (16.16 fixed point, in the image's pixels).  [any call] */
    int32_t(HOST_CALL* sample_image8)(EffectRef ref, int32_t x, int32_t y,
                                      const SampleParams* params, uint8_t* pixel);
    /* scale_image(ref, source, destination, 0, 0) -> result code.
       Scales the whole of `source` into the whole of `destination`; both are images of the
       host's or from create_image.  [any call] */
    int32_t(HOST_CALL* scale_image)(EffectRef ref, const ImageWorld* source,
                                    ImageWorld* destination, const void* reserved1,
                                    const void* reserved2);
    /* create_image(ref, width, height, 1, image) -> result code.
       Makes an 8-bit image and describes it in the module's record `image`.  The image is the
       module's, also across calls, until destroy_image; after a failure the record holds
       nothing to free.  [any call] */
    int32_t(HOST_CALL* create_image)(EffectRef ref, int32_t width, int32_t height, int32_t flags,
                                     ImageWorld* image);
    /* query_image(ref, image, word1, word2) -> result code.
       Checks an image from create_image; the two words the host may write are of no use to the
       module.  [any call] */
    int32_t(HOST_CALL* query_image)(EffectRef ref, ImageWorld* image, int32_t* word1,
                                    int32_t* word2);
    /* destroy_image(ref, image) -> result code.
       Frees an image from create_image; never the host's own.  [any call] */
    int32_t(HOST_CALL* destroy_image)(EffectRef ref, ImageWorld* image);
    /* alloc_handle(size) -> a handle, or null when there is no memory.
       A block of `size` bytes, not cleared, reached through the handle.  It is the module's,
       also across calls (the global and instance handles keep their blocks), until
       free_handle; the block may move unless the handle is locked.  [any call] */
    Handle(HOST_CALL* alloc_handle)(int32_t size);
    /* lock_handle(handle), unlock_handle(handle) -> result code.
       While a handle is locked its block stays where it is; each lock is undone by one
       unlock.  [any call] */
    int32_t(HOST_CALL* lock_handle)(Handle handle);
    int32_t(HOST_CALL* unlock_handle)(Handle handle);
    /* free_handle(handle) -> result code.
       Frees a handle from alloc_handle and its block; both are gone afterwards.  [any call] */
    int32_t(HOST_CALL* free_handle)(Handle handle);
    /* power(x, y) -> x to the power y.  [any call] */
    double(HOST_CALL* power)(double x, double y);
    /* format_text(buffer, format, ...) -> result code.
       Writes `format` with printf's rules into `buffer`, a message buffer of HostOutput
       (HOST_MESSAGE_SIZE bytes) or a parameter's name field, NUL-terminated and cut to fit;
       "%d" and "%ld" take int32 arguments.  [any call] */
    int32_t(HOST_CALL* format_text)(char* buffer, const char* format, ...);
    /* copy_text(destination, source) -> result code.
       Copies the NUL-terminated `source` into `destination`, a buffer as for format_text, cut
       to fit.  [any call] */
    int32_t(HOST_CALL* copy_text)(char* destination, const char* source);
    /* port_query(ref, port, selector, out) -> result code.
       Answers a question about a drawing port of the current event's view in the module's
       word `out`: PORT_QUERY_DEVICE_CONTEXT the port's Windows device context (HDC) as a
       32-bit value, valid during the event; PORT_QUERY_MOUSE the mouse position as a Point
       word (v in the low half) in the port's window coordinates.  [during CMD_UI_EVENT] */
    int32_t(HOST_CALL* port_query)(EffectRef ref, CGrafPtr port, int32_t selector, int32_t* out);
    /* sample_image16(ref, x, y, params, pixel) -> result code.
       As sample_image8, for a 16-bit image (IMAGE_FLAG_DEEP): four uint16 alpha, red, green,
       blue, each 0..32768.  [any call] */
    int32_t(HOST_CALL* sample_image16)(EffectRef ref, int32_t x, int32_t y,
                                       const SampleParams* params, Pixel16* pixel);
} HostUtilities;

/* The host's named suites (host/host_suites.h). */
typedef struct SuiteService {
    /* acquire_suite(name, version, suite) -> result code.
       Stores in the module's `*suite` the host's function table of the suite `name` in
       `version`.  The table is the host's and stays valid until the matching release_suite;
       every acquire is undone by one release within the same call.  [any call] */
    int32_t(HOST_CALL* acquire_suite)(const char* name, int32_t version, const void** suite);
    /* release_suite(name, version) -> result code, which the module ignores.
       Gives back one acquisition of the suite.  [any call] */
    int32_t(HOST_CALL* release_suite)(const char* name, int32_t version);
} SuiteService;

/* A downsample factor, num / den. */
typedef struct Ratio {
    int32_t num;
    uint32_t den;
} Ratio;

/* The first record main is handed; the host's, for the call.  The module writes only the two
   handles (after it made or freed their blocks). */
typedef struct HostInput {
    /* add_parameter(ref, index, def) -> result code.
       Appends the parameter `def` describes (index -1).  The host copies the record; it may
       keep a popup's `choices` text as it stands, which must therefore live until global
       release (the module hands a text of its loaded string table).  [during
       CMD_DEFINE_PARAMS] */
    int32_t(HOST_CALL* add_parameter)(EffectRef ref, int32_t index, const ParamRecord* def);
    /* report_progress(ref, row, rows) -> RESULT_OK to go on; nonzero to stop, which the module
       returns at once.  Row `row` (from 0) of `rows` is done.  [during CMD_RENDER] */
    int32_t(HOST_CALL* report_progress)(EffectRef ref, int32_t row, int32_t rows);
    /* register_custom_ui(ref, record) -> result code.
       Asks for the UI events the module's record names; the host copies it.  [during
       CMD_DEFINE_PARAMS] */
    int32_t(HOST_CALL* register_custom_ui)(EffectRef ref, const CustomUiRecord* record);
    /* load_string_table(table, id) -> result code.
       `*table` holds the module's StringTableDescriptor on entry.  On success the host
       replaces it with its loaded table for resource `id` (the localised texts, or the
       descriptor's), which the module keeps across calls until it gives it back with
       dispose_string_table.  After a failure `*table` holds the descriptor or null.  [during
       CMD_GLOBAL_INIT] */
    int32_t(HOST_CALL* load_string_table)(void** table, int32_t id);
    /* get_string(table, index, 0, 0) -> text `index` of a loaded table, NUL-terminated, or
       null.  The text is the table's and lives until dispose_string_table.  [any call while
       the table is loaded] */
    const char*(HOST_CALL* get_string)(void* table, int32_t index, int32_t reserved1,
                                       int32_t reserved2);
    /* dispose_string_table(table) -> result code, which the module ignores.
       Frees the table `*table` holds and may set `*table` to null.  [during CMD_GLOBAL_INIT
       after a failure, and CMD_GLOBAL_RELEASE] */
    int32_t(HOST_CALL* dispose_string_table)(void** table);
    const HostUtilities* utils; /* the host's callbacks, above */
    /* This call's effect instance, passed back with the calls that need it; valid during the
       call only. */
    EffectRef effect_ref;
    int32_t current_time;
    int32_t time_scale;
    int32_t width; /* the layer at full resolution */
    int32_t height;
    Ratio downsample_x;
    Ratio downsample_y;
    /* The module's blocks, from alloc_handle, that the host keeps for it between calls. */
    Handle global_handle;
    Handle instance_handle;
    const SuiteService* suites; /* the host's suite service */
} HostInput;

/* The module's answers to the call, in the host's record: the version and flags at global
   initialisation, the parameter count, the handles the host keeps for it, the out flags
   (ORed in) and a message, shown when OUT_SHOW_MESSAGE is set. */
typedef struct HostOutput {
    int32_t version;
    Handle global_handle;
    int32_t param_count;
    Handle instance_handle;
    int32_t out_flags;
    char message[HOST_MESSAGE_SIZE];
} HostOutput;

/* The module's entry point, exported as "main": main(command, input, output, params,
   output_image, extra) -> result code.  `params` is the parameter array (indexed by the
   effect's parameter indices) and `output_image` the image to render into, both for
   CMD_RENDER and CMD_UI_EVENT; `extra` is the UiEventInfo for CMD_UI_EVENT.  All of them are
   the host's, for the call.  The host makes one call at a time, on its own thread. */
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
