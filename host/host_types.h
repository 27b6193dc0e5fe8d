/* Basic types shared by the host, its drawing library and the module. */
#ifndef HOST_HOST_TYPES_H
#define HOST_HOST_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

typedef unsigned char Boolean;
typedef int16_t OSErr;
typedef char* Ptr;
/* A handle points to a block pointer. */
typedef char** Handle;

/* Bottom and right are exclusive. */
typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

/* v then h: passed by value as one 32-bit word with v in the low half. */
typedef struct Point {
    int16_t v;
    int16_t h;
} Point;

typedef struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} RGBColor;

/* A four-character code as a number whose most significant byte is the first character. */
#define HOST_FOURCC(a, b, c, d)                                                                  \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
     (uint32_t)(uint8_t)(d))

#ifdef __cplusplus
}
#endif

#endif
