/* Zeltora: depth-of-field blur for live video from two rear cameras. */
#ifndef ZELTORA_ZELTORA_H_
#define ZELTORA_ZELTORA_H_

#include <stdint.h>

#define ZELTORA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a call: 0 for success. */
typedef int32_t StatusCode;

/* The layout of an image's pixels: the high byte is the family, the low byte the variant. */
typedef uint32_t PixelFormat;

enum {
  ZELTORA_FORMAT_YV12 = 0x605, /* plane 0: Y; plane 1: V and plane 2: U, at half width and height */
  ZELTORA_FORMAT_NV12 = 0x801, /* plane 0: Y; plane 1: U, V pairs at half width and height */
  ZELTORA_FORMAT_NV21 = 0x802  /* plane 0: Y; plane 1: V, U pairs at half width and height */
};

/* Describes an image; it does not own the pixels. */
typedef struct PlanarImage {
  PixelFormat format;
  int32_t width;     /* pixels */
  int32_t height;    /* rows */
  uint8_t* plane[4]; /* first byte of each plane that the format has */
  int32_t pitch[4];  /* bytes from one row of a plane to the next */
} PlanarImage;

/* A rectangle in pixels of the main frame. */
typedef struct FocusRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} FocusRect;

typedef struct VersionInfo {
  int64_t codebase;
  int64_t major;
  int64_t minor;
  int64_t build;
  const char* version;
  const char* build_date;
  const char* legal_notice;
} VersionInfo;

/* The library's version. The record is constant and lives as long as the library is loaded. */
ZELTORA_API const VersionInfo* QVX_ZELT_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELTORA_ZELTORA_H_ */
