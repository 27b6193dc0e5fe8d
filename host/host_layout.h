/* The layout of every record the host and a module exchange, as the 32-bit Windows host lays
   them out: the host is an i686 program and reads and writes these records in place, so
   their sizes and field offsets are the contract, not a property of one build.  Included by
   host/headers_as_c.c (the headers compiled as C) and by the module's dispatch (as C++), so
   that a change that moves a field, widens one or changes a record's size fails the Windows
   build in either language.  Other targets lay some records out differently (a double is
   4-aligned in an i686 Linux record, pointers are 8 bytes on x86-64) and check nothing here.

   The numbers follow the i686 Windows rules: int16 2 bytes, int32, pointers and function
   pointers 4, all aligned to their size; a double 8 bytes and 8-aligned, also inside a
   record; a record aligned to its strictest field and padded to a multiple of it. */
#ifndef HOST_HOST_LAYOUT_H
#define HOST_HOST_LAYOUT_H

#include <stddef.h>

#include "drawing.h"
#include "host_api.h"
#include "host_suites.h"
#include "host_types.h"

#if defined(_WIN32) && defined(__i386__)

#ifdef __cplusplus
#define HOST_LAYOUT_ASSERT(condition, what) static_assert(condition, what)
#else
#define HOST_LAYOUT_ASSERT(condition, what) _Static_assert(condition, what)
#endif

#define HOST_SIZE(type, bytes) \
    HOST_LAYOUT_ASSERT(sizeof(type) == (bytes), #type " is " #bytes " bytes")
#define HOST_OFFSET(type, field, at) \
    HOST_LAYOUT_ASSERT(offsetof(type, field) == (at), #type "." #field " lies at byte " #at)

/* ---- host_types.h -------------------------------------------------------------------------- */
HOST_SIZE(Boolean, 1);
HOST_SIZE(OSErr, 2);
HOST_SIZE(Ptr, 4);
HOST_SIZE(Handle, 4);

HOST_SIZE(Rect, 8);
HOST_OFFSET(Rect, top, 0);
HOST_OFFSET(Rect, left, 2);
HOST_OFFSET(Rect, bottom, 4);
HOST_OFFSET(Rect, right, 6);

/* Passed by value as one 32-bit word, v in the low half. */
HOST_SIZE(Point, 4);
HOST_OFFSET(Point, v, 0);
HOST_OFFSET(Point, h, 2);

HOST_SIZE(RGBColor, 6);
HOST_OFFSET(RGBColor, red, 0);
HOST_OFFSET(RGBColor, green, 2);
HOST_OFFSET(RGBColor, blue, 4);

/* ---- host_api.h: images and sampling ------------------------------------------------------- */
HOST_SIZE(ImageWorld, 24);
HOST_OFFSET(ImageWorld, flags, 0);
HOST_OFFSET(ImageWorld, pixels, 4);
HOST_OFFSET(ImageWorld, row_bytes, 8);
HOST_OFFSET(ImageWorld, width, 12);
HOST_OFFSET(ImageWorld, height, 16);
HOST_OFFSET(ImageWorld, host_data, 20);

HOST_SIZE(Pixel16, 8);
HOST_OFFSET(Pixel16, alpha, 0);
HOST_OFFSET(Pixel16, red, 2);
HOST_OFFSET(Pixel16, green, 4);
HOST_OFFSET(Pixel16, blue, 6);

HOST_SIZE(SampleParams, 16);
HOST_OFFSET(SampleParams, quality, 0);
HOST_OFFSET(SampleParams, x_radius, 4);
HOST_OFFSET(SampleParams, y_radius, 8);
HOST_OFFSET(SampleParams, source, 12);

/* ---- host_api.h: parameters ---------------------------------------------------------------- */
HOST_SIZE(SliderDef, 88);
HOST_OFFSET(SliderDef, value, 0);
HOST_OFFSET(SliderDef, value_text, 4);
HOST_OFFSET(SliderDef, value_desc, 36);
HOST_OFFSET(SliderDef, accept_min, 68);
HOST_OFFSET(SliderDef, accept_max, 72);
HOST_OFFSET(SliderDef, slider_min, 76);
HOST_OFFSET(SliderDef, slider_max, 80);
HOST_OFFSET(SliderDef, default_value, 84);

HOST_SIZE(PopupDef, 12);
HOST_OFFSET(PopupDef, value, 0);
HOST_OFFSET(PopupDef, choice_count, 4);
HOST_OFFSET(PopupDef, default_choice, 6);
HOST_OFFSET(PopupDef, choices, 8);

/* The union is as large as its largest member, the slider. */
HOST_SIZE(ParamRecord, 140);
HOST_OFFSET(ParamRecord, edit_flags, 0);
HOST_OFFSET(ParamRecord, ui_flags, 4);
HOST_OFFSET(ParamRecord, ui_width, 8);
HOST_OFFSET(ParamRecord, ui_height, 10);
HOST_OFFSET(ParamRecord, kind, 12);
HOST_OFFSET(ParamRecord, name, 16);
HOST_OFFSET(ParamRecord, flags, 48);
HOST_OFFSET(ParamRecord, u, 52);
HOST_OFFSET(ParamRecord, u.value, 52);
HOST_OFFSET(ParamRecord, u.slider, 52);
HOST_OFFSET(ParamRecord, u.popup, 52);
HOST_OFFSET(ParamRecord, u.layer, 52);

HOST_SIZE(CustomUiRecord, 16);
HOST_OFFSET(CustomUiRecord, version, 0);
HOST_OFFSET(CustomUiRecord, event_mask, 4);
HOST_OFFSET(CustomUiRecord, flags, 8);
HOST_OFFSET(CustomUiRecord, reserved, 12);

/* ---- host_api.h: string tables ------------------------------------------------------------- */
HOST_SIZE(StringEntry, 16);
HOST_OFFSET(StringEntry, text, 0);
HOST_OFFSET(StringEntry, reserved1, 4);
HOST_OFFSET(StringEntry, reserved2, 8);
HOST_OFFSET(StringEntry, reserved3, 12);

HOST_SIZE(StringTableDescriptor, 16);
HOST_OFFSET(StringTableDescriptor, tag, 0);
HOST_OFFSET(StringTableDescriptor, count, 4);
HOST_OFFSET(StringTableDescriptor, entries, 8);
HOST_OFFSET(StringTableDescriptor, reserved, 12);

/* ---- host_api.h: UI events ----------------------------------------------------------------- */
HOST_SIZE(ViewContext, 8);
HOST_OFFSET(ViewContext, view_kind, 0);
HOST_OFFSET(ViewContext, port, 4);

/* click_point and cursor share one word. */
HOST_SIZE(UiEventInfo, 40);
HOST_OFFSET(UiEventInfo, context, 0);
HOST_OFFSET(UiEventInfo, kind, 4);
HOST_OFFSET(UiEventInfo, click_point, 8);
HOST_OFFSET(UiEventInfo, cursor, 8);
HOST_OFFSET(UiEventInfo, panel_area, 12);
HOST_OFFSET(UiEventInfo, frame, 16);
HOST_OFFSET(UiEventInfo, callback_ref, 24);
HOST_OFFSET(UiEventInfo, comp_point_to_layer, 28);
HOST_OFFSET(UiEventInfo, view_point_to_image, 32);
HOST_OFFSET(UiEventInfo, result_flags, 36);

/* ---- host_api.h: callbacks and the records main is handed ----------------------------------- */
HOST_SIZE(HostUtilities, 56);
HOST_OFFSET(HostUtilities, sample_image8, 0);
HOST_OFFSET(HostUtilities, scale_image, 4);
HOST_OFFSET(HostUtilities, create_image, 8);
HOST_OFFSET(HostUtilities, query_image, 12);
HOST_OFFSET(HostUtilities, destroy_image, 16);
HOST_OFFSET(HostUtilities, alloc_handle, 20);
HOST_OFFSET(HostUtilities, lock_handle, 24);
HOST_OFFSET(HostUtilities, unlock_handle, 28);
HOST_OFFSET(HostUtilities, free_handle, 32);
HOST_OFFSET(HostUtilities, power, 36);
HOST_OFFSET(HostUtilities, format_text, 40);
HOST_OFFSET(HostUtilities, copy_text, 44);
HOST_OFFSET(HostUtilities, port_query, 48);
HOST_OFFSET(HostUtilities, sample_image16, 52);

HOST_SIZE(SuiteService, 8);
HOST_OFFSET(SuiteService, acquire_suite, 0);
HOST_OFFSET(SuiteService, release_suite, 4);

HOST_SIZE(Ratio, 8);
HOST_OFFSET(Ratio, num, 0);
HOST_OFFSET(Ratio, den, 4);

HOST_SIZE(HostInput, 76);
HOST_OFFSET(HostInput, add_parameter, 0);
HOST_OFFSET(HostInput, report_progress, 4);
HOST_OFFSET(HostInput, register_custom_ui, 8);
HOST_OFFSET(HostInput, load_string_table, 12);
HOST_OFFSET(HostInput, get_string, 16);
HOST_OFFSET(HostInput, dispose_string_table, 20);
HOST_OFFSET(HostInput, utils, 24);
HOST_OFFSET(HostInput, effect_ref, 28);
HOST_OFFSET(HostInput, current_time, 32);
HOST_OFFSET(HostInput, time_scale, 36);
HOST_OFFSET(HostInput, width, 40);
HOST_OFFSET(HostInput, height, 44);
HOST_OFFSET(HostInput, downsample_x, 48);
HOST_OFFSET(HostInput, downsample_y, 56);
HOST_OFFSET(HostInput, global_handle, 64);
HOST_OFFSET(HostInput, instance_handle, 68);
HOST_OFFSET(HostInput, suites, 72);

HOST_SIZE(HostOutput, 276);
HOST_OFFSET(HostOutput, version, 0);
HOST_OFFSET(HostOutput, global_handle, 4);
HOST_OFFSET(HostOutput, param_count, 8);
HOST_OFFSET(HostOutput, instance_handle, 12);
HOST_OFFSET(HostOutput, out_flags, 16);
HOST_OFFSET(HostOutput, message, 20);

/* ---- host_suites.h ------------------------------------------------------------------------- */
HOST_SIZE(HostTime, 8);
HOST_OFFSET(HostTime, value, 0);
HOST_OFFSET(HostTime, scale, 4);

/* The double is 8-aligned: four bytes of padding follow the stream handle. */
HOST_SIZE(StreamValue, 40);
HOST_OFFSET(StreamValue, stream, 0);
HOST_OFFSET(StreamValue, number, 8);
HOST_OFFSET(StreamValue, extra, 16);

/* Entry n of a suite lies at byte 4 (n - 1). */
HOST_SIZE(PfInterfaceSuite1, 8);
HOST_OFFSET(PfInterfaceSuite1, effect_for_reference, 4);

HOST_SIZE(EffectSuite1, 36);
HOST_OFFSET(EffectSuite1, dispose_effect, 32);

HOST_SIZE(StreamSuite4, 60);
HOST_OFFSET(StreamSuite4, stream_for_param, 16);
HOST_OFFSET(StreamSuite4, dispose_stream, 24);
HOST_OFFSET(StreamSuite4, stream_value_at, 48);
HOST_OFFSET(StreamSuite4, dispose_stream_value, 52);
HOST_OFFSET(StreamSuite4, set_stream_value, 56);

HOST_SIZE(KeyframeSuite1, 24);
HOST_OFFSET(KeyframeSuite1, keyframe_count, 0);
HOST_OFFSET(KeyframeSuite1, keyframe_at_time, 8);
HOST_OFFSET(KeyframeSuite1, set_keyframe_value, 20);

/* ---- drawing.h ----------------------------------------------------------------------------- */
HOST_SIZE(ResType, 4);

HOST_SIZE(BitmapV4Header, 108);
HOST_OFFSET(BitmapV4Header, size, 0);
HOST_OFFSET(BitmapV4Header, width, 4);
HOST_OFFSET(BitmapV4Header, height, 8);
HOST_OFFSET(BitmapV4Header, planes, 12);
HOST_OFFSET(BitmapV4Header, bit_count, 14);
HOST_OFFSET(BitmapV4Header, compression, 16);
HOST_OFFSET(BitmapV4Header, size_image, 20);
HOST_OFFSET(BitmapV4Header, x_pels_per_meter, 24);
HOST_OFFSET(BitmapV4Header, y_pels_per_meter, 28);
HOST_OFFSET(BitmapV4Header, clr_used, 32);
HOST_OFFSET(BitmapV4Header, clr_important, 36);
HOST_OFFSET(BitmapV4Header, red_mask, 40);
HOST_OFFSET(BitmapV4Header, green_mask, 44);
HOST_OFFSET(BitmapV4Header, blue_mask, 48);
HOST_OFFSET(BitmapV4Header, alpha_mask, 52);
HOST_OFFSET(BitmapV4Header, cs_type, 56);
HOST_OFFSET(BitmapV4Header, endpoints, 60);
HOST_OFFSET(BitmapV4Header, gamma_red, 96);
HOST_OFFSET(BitmapV4Header, gamma_green, 100);
HOST_OFFSET(BitmapV4Header, gamma_blue, 104);

#undef HOST_OFFSET
#undef HOST_SIZE
#undef HOST_LAYOUT_ASSERT

#endif /* _WIN32 && __i386__ */

#endif
