/* The host's named suites: function tables acquired by name and version through the
   SuiteService of HostInput.  Entries are numbered from 1 in table order; entries the module
   never calls are kept as placeholders so that the used ones sit at their numbers. */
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

typedef struct HostTime {
    int32_t value;
    int32_t scale;
} HostTime;

/* A stream's value at one time, filled by the host; the module overwrites `number`. */
typedef struct StreamValue {
    StreamHandle stream;
    double number;
    double extra[3];
} StreamValue;

typedef struct PfInterfaceSuite1 {
    SuiteUnusedProc unused_1;
    int32_t(HOST_CALL* effect_for_reference)(int32_t plugin_id, EffectRef ref,
                                             EffectHandle* effect); /* 2 */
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
    int32_t(HOST_CALL* dispose_effect)(EffectHandle effect); /* 9 */
} EffectSuite1;

typedef struct StreamSuite4 {
    SuiteUnusedProc unused_1;
    SuiteUnusedProc unused_2;
    SuiteUnusedProc unused_3;
    SuiteUnusedProc unused_4;
    int32_t(HOST_CALL* stream_for_param)(int32_t plugin_id, EffectHandle effect, int32_t index,
                                         StreamHandle* stream); /* 5 */
    SuiteUnusedProc unused_6;
    int32_t(HOST_CALL* dispose_stream)(StreamHandle stream); /* 7 */
    SuiteUnusedProc unused_8;
    SuiteUnusedProc unused_9;
    SuiteUnusedProc unused_10;
    SuiteUnusedProc unused_11;
    SuiteUnusedProc unused_12;
    int32_t(HOST_CALL* stream_value_at)(int32_t plugin_id, StreamHandle stream, int32_t time_mode,
                                        const HostTime* time, int32_t pre_expression,
                                        StreamValue* value);      /* 13 */
    int32_t(HOST_CALL* dispose_stream_value)(StreamValue* value); /* 14 */
    int32_t(HOST_CALL* set_stream_value)(int32_t plugin_id, StreamHandle stream,
                                         StreamValue* value); /* 15 */
} StreamSuite4;

typedef struct KeyframeSuite1 {
    int32_t(HOST_CALL* keyframe_count)(StreamHandle stream, int32_t* count); /* 1 */
    SuiteUnusedProc unused_2;
    int32_t(HOST_CALL* keyframe_at_time)(StreamHandle stream, int32_t time_mode,
                                         const HostTime* time, int32_t* index); /* 3 */
    SuiteUnusedProc unused_4;
    SuiteUnusedProc unused_5;
    int32_t(HOST_CALL* set_keyframe_value)(StreamHandle stream, int32_t index,
                                           const StreamValue* value); /* 6 */
} KeyframeSuite1;

#ifdef __cplusplus
}
#endif

#endif
