/* The host's named suites: function tables acquired by name and version through the
   SuiteService of HostInput.  Entries are numbered from 1 in table order; entries the module
   never calls are kept as placeholders so that the used ones sit at their numbers.

   The rules of host/host_api.h hold here too.  Besides: every entry may be called while its
   suite is acquired, during any call of main; each handle an entry hands out (an effect, a
   stream, a filled stream value) is the module's until it gives it back with the entry named,
   within the same call, and before the suite that made it is released.  `plugin_id` is
   always 0. */
#ifndef HOST_HOST_SUITES_H
#define HOST_HOST_SUITES_H

#include "host_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SUITE_PF_INTERFACE "KQGP PF Interface Suite"
#define SUITE_PF_INTERFACE_VERSION 1
#define SUITE_EFFECT "KQGP Effect Suite"
#define SUITE_EFFECT_VERSION 1
#define SUITE_STREAM "KQGP Stream Suite"
#define SUITE_STREAM_VERSION 4
#define SUITE_KEYFRAME "KQGP Keyframe Suite"
#define SUITE_KEYFRAME_VERSION 1

typedef struct OpaqueEffect* EffectHandle;
typedef struct OpaqueStream* StreamHandle;
typedef void(HOST_CALL* SuiteUnusedProc)(void);

/* A time: value in units of 1 / scale seconds. */
typedef struct HostTime {
    int32_t value;
    int32_t scale;
} HostTime;

/* A stream's value at one time, in the module's memory but filled by stream_value_at with the
   host's contents, which dispose_stream_value gives back; the module overwrites only
   `number`. */
typedef struct StreamValue {
    StreamHandle stream;
    double number;
    double extra[3];
} StreamValue;

typedef struct PfInterfaceSuite1 {
    SuiteUnusedProc unused_1;
    /* 2: effect_for_reference(0, ref, effect) -> result code.
       Stores in `*effect` a handle of the effect instance behind the call's effect reference,
       the module's until dispose_effect. */
    int32_t(HOST_CALL* effect_for_reference)(int32_t plugin_id, EffectRef ref,
                                             EffectHandle* effect);
} PfInterfaceSuite1;

typedef struct EffectSuite1 {
    SuiteUnusedProc unused_1;
    SuiteUnusedProc unused_2;
    SuiteUnusedProc unused_3;
    SuiteUnusedProc unused_4;
    SuiteUnusedProc unused_5;
    SuiteUnusedProc unused_6;
    SuiteUnusedProc unused_7;
    SuiteUnusedProc unused_8;
    /* 9: dispose_effect(effect) -> result code, which the module ignores.
       Gives back a handle from effect_for_reference, after the streams made from it. */
    int32_t(HOST_CALL* dispose_effect)(EffectHandle effect);
} EffectSuite1;

typedef struct StreamSuite4 {
    SuiteUnusedProc unused_1;
    SuiteUnusedProc unused_2;
    SuiteUnusedProc unused_3;
    SuiteUnusedProc unused_4;
    /* 5: stream_for_param(0, effect, index, stream) -> result code.
       Stores in `*stream` a handle of the value stream of parameter `index` (its index in the
       parameter array), the module's until dispose_stream. */
    int32_t(HOST_CALL* stream_for_param)(int32_t plugin_id, EffectHandle effect, int32_t index,
                                         StreamHandle* stream);
    SuiteUnusedProc unused_6;
    /* 7: dispose_stream(stream) -> result code, which the module ignores.
       Gives back a handle from stream_for_param. */
    int32_t(HOST_CALL* dispose_stream)(StreamHandle stream);
    SuiteUnusedProc unused_8;
    SuiteUnusedProc unused_9;
    SuiteUnusedProc unused_10;
    SuiteUnusedProc unused_11;
    SuiteUnusedProc unused_12;
    /* 13: stream_value_at(0, stream, 0, time, 1, value) -> result code.
       Fills the module's record `value` with the stream's value at `time` (read during the
       call); what it fills in is the host's until dispose_stream_value. */
    int32_t(HOST_CALL* stream_value_at)(int32_t plugin_id, StreamHandle stream, int32_t time_mode,
                                        const HostTime* time, int32_t pre_expression,
                                        StreamValue* value);
    /* 14: dispose_stream_value(value) -> result code, which the module ignores.
       Gives back what stream_value_at filled in, whatever the set calls answered. */
    int32_t(HOST_CALL* dispose_stream_value)(StreamValue* value);
    /* 15: set_stream_value(0, stream, value) -> result code.
       Makes `value` the value of a stream without keyframes; the host reads the record during
       the call. */
    int32_t(HOST_CALL* set_stream_value)(int32_t plugin_id, StreamHandle stream,
                                         StreamValue* value);
} StreamSuite4;

typedef struct KeyframeSuite1 {
    /* 1: keyframe_count(stream, count) -> result code.
       Stores in `*count` the stream's number of keyframes; 0 means it is not animated. */
    int32_t(HOST_CALL* keyframe_count)(StreamHandle stream, int32_t* count);
    SuiteUnusedProc unused_2;
    /* 3: keyframe_at_time(stream, 0, time, index) -> result code.
       Stores in `*index` the index of the stream's keyframe at `time`. */
    int32_t(HOST_CALL* keyframe_at_time)(StreamHandle stream, int32_t time_mode,
                                         const HostTime* time, int32_t* index);
    SuiteUnusedProc unused_4;
    SuiteUnusedProc unused_5;
    /* 6: set_keyframe_value(stream, index, value) -> result code.
       Makes `value` the value of keyframe `index`; the host reads the record during the
       call. */
    int32_t(HOST_CALL* set_keyframe_value)(StreamHandle stream, int32_t index,
                                           const StreamValue* value);
} KeyframeSuite1;

#ifdef __cplusplus
}
#endif

#endif
