/* Zeltora: depth-of-field blur for live video from two rear cameras.
 *
 * Calling order
 *   QVX_ZELT_Init
 *   QVX_ZELT_SetCameraImageInfo and QVX_ZELT_SetCaliData, in either order, before the first frame
 *   QVX_ZELT_Process, for every frame
 *   QVX_ZELT_Uninit
 * An instance serves one stream: its first frame fixes the sizes, the formats, the crops and the calibration.
 * To change any of them, make a new instance.
 *
 * Depth
 *   Without focus regions the depth is measured from the two cameras, which needs the calibration. With focus
 *   regions a neural network on the GPU tells the subject from the background in the main frame alone. Where
 *   the scene, the calibration or the device gives no depth, frames come out unblurred and the status is
 *   still ZELTORA_OK; QVX_ZELT_Process lists the failures of memory and threads that it reports.
 *
 * Lag
 *   The first calls copy the main frame to the output while the depth machinery starts. From then on each
 * call outputs the blurred frame of one or of two calls earlier. Which of the two depends on the timing of
 * the start, and stays so for the life of the instance. Nothing flushes the last frames.
 *
 * Threads
 *   Calls on one instance must not overlap; different instances may be used at the same time. The blur is
 *   rendered on the calling thread. Depth is computed on the instance's own threads and never waited for: a
 *   frame is blurred with the newest depth there is.
 *
 * Memory
 *   The caller owns every record and pixel that it passes. The library copies what it keeps, and holds no
 *   pointer once a call has returned.
 *
 * Ending
 *   Uninit every instance before dlclose of the library: dlclose runs the library's exit handlers, which
 *   wait for the instance's threads inside the GPU driver while the loader's lock is held. A process may end
 *   with instances alive (docs/integration.md, "Ending the process").
 */
#ifndef ZELTORA_ZELTORA_H_
#define ZELTORA_ZELTORA_H_

#include <stdint.h>

#define ZELTORA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The result of a call. The instance stays usable after every failure. */
typedef int32_t StatusCode;

enum {
  ZELTORA_OK = 0,
  ZELTORA_PRECONDITION_FAILED = 1, /* no address for the handle; a frame before the crops were given */
  ZELTORA_INVALID_ARGUMENT = 2,    /* also: the depth machinery could not start */
  ZELTORA_OUT_OF_MEMORY = 4,       /* or out of threads */
  ZELTORA_RENDERING_REFUSED = -1   /* the instance is being destroyed */
};

/* An instance. */
typedef void* ZeltoraHandle;

/* The layout of an image's pixels: the high byte is the family, the low byte the variant. */
typedef uint32_t PixelFormat;

/* Chroma has height / 2 rows, rounded down. A row of NV12 or NV21 chroma holds (width + 1) / 2 pairs, so an
 * odd width's last column has a pair of its own: 2 * ((width + 1) / 2) bytes. A row of YV12 chroma holds
 * width / 2 samples of each plane, rounded down. */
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
  int32_t pitch[4];  /* bytes from one row of a plane to the next, at least the length of a row (see above) */
} PlanarImage;

/* What each frame shows: a crop from the centre of the image at which its camera was calibrated, in pixels of
 * that image, scaled to the frame's width. For an uncropped camera give the calibration size. */
typedef struct CameraCropInfo {
  int32_t i32MainWidth_CropNoScale;
  int32_t i32MainHeight_CropNoScale;
  int32_t i32AuxWidth_CropNoScale;
  int32_t i32AuxHeight_CropNoScale;
  /* Rotation of the image in degrees: 0 or 180 when the cameras lie along the frame's rows, 90 or 270 when
   * they lie along its columns. */
  int32_t i32ImageDegree;
} CameraCropInfo;

/* The calibration container of the camera module, as it is stored. */
typedef struct CalibrationData {
  const void* data;
  int32_t size; /* bytes: 2048 or 4096 */
} CalibrationData;

typedef struct ProcessParams {
  /* How strong the blur is. The useful range is 4 to 411: below it frames stay sharp, above it nothing more
   * changes. The largest blur radius is about a tenth of it, in pixels of the main frame. */
  int32_t strength;
  int64_t mode; /* has no effect on the picture; pass 0 */
} ProcessParams;

/* A point in pixels of the main frame, from its top left corner. */
typedef struct FocusPoint {
  int32_t x;
  int32_t y;
} FocusPoint;

/* A rectangle in pixels of the main frame. It counts only if 0 <= left < right < width and
 * 0 <= top < bottom < height; any other is dropped. */
typedef struct FocusRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} FocusRect;

enum { ZELTORA_MAX_FOCUS_REGIONS = 16 };

/* A region's value: how far the frame must be turned clockwise for the subject to stand upright. The value of
 * the first region that counts decides, and any value not listed means upright. */
enum {
  ZELTORA_REGION_UPRIGHT = 1,
  ZELTORA_REGION_TURN_90 = 2,
  ZELTORA_REGION_TURN_270 = 3,
  ZELTORA_REGION_TURN_180 = 4
};

typedef struct FocusInfo {
  FocusPoint point;       /* what lies at this point's depth stays sharp; outside the frame: no blur */
  const FocusRect* rects; /* `count` regions that hold a subject, such as detected faces; may be null */
  const int32_t* values;  /* a ZELTORA_REGION_ value for each; may be null */
  int32_t count;          /* the first ZELTORA_MAX_FOCUS_REGIONS are taken */
} FocusInfo;

typedef struct VersionInfo {
  int64_t codebase;
  int64_t major;
  int64_t minor;
  int64_t build;
  const char* version;
  const char* build_date; /* month/day/year */
  const char* legal_notice;
} VersionInfo;

/* The library's version. The record is constant and lives as long as the library is loaded. */
ZELTORA_API const VersionInfo* QVX_ZELT_GetVersion(void);

/* Creates an instance. Pass 0 for `reserved`.
 *   ZELTORA_PRECONDITION_FAILED  `handle` is null
 *   ZELTORA_OUT_OF_MEMORY        `*handle` is set to null */
ZELTORA_API StatusCode QVX_ZELT_Init(ZeltoraHandle* handle, int32_t reserved);

/* Waits for a running depth computation, destroys the instance and sets `*handle` to null. Always succeeds,
 * also for a null `handle` or `*handle`. Every instance is to be destroyed before dlclose of the library. */
ZELTORA_API StatusCode QVX_ZELT_Uninit(ZeltoraHandle* handle);

/* Gives the crops. No frame is processed until both widths are positive.
 *   ZELTORA_INVALID_ARGUMENT  a null argument */
ZELTORA_API StatusCode QVX_ZELT_SetCameraImageInfo(ZeltoraHandle handle, const CameraCropInfo* crop);

/* Gives the calibration. An instance that always gets focus regions needs none.
 *   ZELTORA_INVALID_ARGUMENT  a null argument, data that cannot be decoded, or a focal length or principal
 *                             point of either camera that is 0, infinite or not a number; an earlier
 *                             calibration stays
 *   ZELTORA_OUT_OF_MEMORY     no memory to decode it; an earlier calibration stays, and the call may be
 *                             repeated */
ZELTORA_API StatusCode QVX_ZELT_SetCaliData(ZeltoraHandle handle, const CalibrationData* calibration);

/* Takes one pair of frames and writes one output frame.
 *
 * `main` and `auxiliary` are NV12, NV21 or YV12, and must share their format for depth to be measured; their
 * sizes may differ. Each side of `main` is 9 to 16000 pixels, or depth cannot be measured (see below).
 * `output` has the format and size of `main` and may be the same image. Pitches may change from call to call.
 * The planes of an image, each plane's pitch times its rows, add up to 2^31 - 1 bytes at most.
 * Every byte of every row of `output` is written, the last chroma pair of an odd width too.
 * A null `focus` stands for the point (0, 0) and no regions.
 *
 * Reported at once, with the output untouched:
 *   ZELTORA_INVALID_ARGUMENT     a null argument, or an image that breaks the other rules above, lacks a
 *                                plane or differs in format or size from the first pair
 *   ZELTORA_PRECONDITION_FAILED  the crops have not been given
 *
 * Reported only from the 13th failing frame in a row; until then `main` is copied to the output and the
 * status is ZELTORA_OK. Likewise the status returns to ZELTORA_OK on the 13th good frame in a row. The
 * frames while the depth machinery starts are good ones, the first at least, so a machinery that cannot
 * start is reported on the 14th call at the earliest.
 *   ZELTORA_INVALID_ARGUMENT     the depth machinery could not start, for want of memory or threads or
 *                                because of the size of `main`; this lasts for the life of the instance
 *   ZELTORA_OUT_OF_MEMORY        memory ran out for this frame or for the network; the next call tries again
 */
ZELTORA_API StatusCode QVX_ZELT_Process(ZeltoraHandle handle, const PlanarImage* main,
                                        const PlanarImage* auxiliary, const ProcessParams* params,
                                        const FocusInfo* focus, PlanarImage* output);

/* Accepted for compatibility; it changes no later result.
 *   ZELTORA_INVALID_ARGUMENT  a null handle */
ZELTORA_API StatusCode QVX_ZELT_Reset(ZeltoraHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* ZELTORA_ZELTORA_H_ */
