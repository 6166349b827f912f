// The depth-from-stereo unit of the platform's vision processor, libcvp2_1.so.
//
// A session owns memory that the unit can reach. The unit takes a rectified pair and finds, for each pixel
// of the left image, the D in 0..63 with left(x, y) = right(x - D, y). It reports D + 1, and whether it
// trusts the value. Both outputs are stored in tiles of 4 x 4 pixels, tiles and pixels in raster order: a
// byte a pixel for the disparity; a bit a pixel, lowest first, for the validity.
//
// Sessions are independent of each other. One session takes calls from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma GCC visibility push(default)
extern "C" {

enum CvpStatus : int32_t {
  kCvpSuccess = 0,
  kCvpFailure = 1,
  kCvpBadArgument = 2,
  kCvpBadState = 3,
  kCvpNoMemory = 4,
};

inline constexpr uint32_t kCvpFormatGray = 0;

// The smallest image, lying or standing. A smaller picture goes into the top-left corner of zeroed images.
inline constexpr int kCvpMinLongSide = 640;
inline constexpr int kCvpMinShortSide = 384;

inline constexpr int kCvpTileSide = 4;

struct CvpSession;
struct CvpDfs;

struct CvpImageInfo {
  uint32_t format;
  uint32_t width;
  uint32_t height;
  uint32_t plane_count;
  uint32_t total_size;  // bytes
  uint32_t stride[4];
  uint32_t reserved[4];
};

struct CvpMemory {
  uint32_t flags;
  uint32_t size;
  uint64_t reserved;
  uint8_t* address;
};

struct CvpImage {
  CvpMemory* memory;
  CvpImageInfo info;
  uint32_t reserved;
};

// The stand-in reads only the two descriptions and `want_validity`.
struct CvpDfsConfig {
  uint32_t rates[2];
  CvpImageInfo left;
  CvpImageInfo right;
  uint32_t search[2];
  uint8_t want_validity;
  uint8_t options[3];
  uint32_t tuning[2];
};

// Bytes of the two outputs.
struct CvpDfsRequirements {
  uint32_t disparity_size;
  uint32_t validity_size;
};

struct CvpDfsOutput {
  CvpMemory* disparity;
  CvpMemory* validity;
  uint32_t reserved[3];
};

static_assert(sizeof(CvpImageInfo) == 52 && offsetof(CvpImageInfo, total_size) == 16 &&
              offsetof(CvpImageInfo, stride) == 20);
static_assert(offsetof(CvpMemory, address) == 16);
static_assert(sizeof(CvpImage) == 64);
static_assert(sizeof(CvpDfsConfig) == 132 && offsetof(CvpDfsConfig, right) == 60 &&
              offsetof(CvpDfsConfig, want_validity) == 120);

CvpStatus cvpQueryImageInfo(uint32_t format, uint32_t width, uint32_t height, CvpImageInfo* info);

// Null on failure. The arguments are reserved; pass null.
CvpSession* cvpCreateSession(void*, void*, void*);
CvpStatus cvpStartSession(CvpSession* session);
CvpStatus cvpStopSession(CvpSession* session);

// Also frees whatever memory and units the session still has.
CvpStatus cvpDeleteSession(CvpSession* session);

// The memory is zeroed.
CvpStatus cvpMemAlloc(CvpSession* session, uint32_t size, uint32_t flags, CvpMemory** memory);
CvpStatus cvpMemFree(CvpSession* session, CvpMemory* memory);

// Takes all the memory that the unit will ever need. Null on failure. The last two arguments are reserved.
CvpDfs* cvpInitDfs(CvpSession* session, const CvpDfsConfig* config, CvpDfsRequirements* requirements, void*,
                   void*);
CvpStatus cvpDeInitDfs(CvpDfs* dfs);

// Needs a started session, and returns when both outputs are written. The stand-in ignores the thresholds.
CvpStatus cvpDfs_Sync(CvpDfs* dfs, const CvpImage* left, const CvpImage* right, uint32_t low_threshold,
                      uint32_t high_threshold, const CvpDfsOutput* output);
}
#pragma GCC visibility pop
