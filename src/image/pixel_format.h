// The pixel formats that the library knows. One table drives pitches, sizes, plane pointers and copies.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zeltora/zeltora.h"

namespace zeltora {

inline constexpr PixelFormat kNv21 = ZELTORA_FORMAT_NV21;
inline constexpr PixelFormat kNv12 = ZELTORA_FORMAT_NV12;
inline constexpr PixelFormat kYv12 = ZELTORA_FORMAT_YV12;
inline constexpr PixelFormat kI420 = 0x601;
inline constexpr PixelFormat kBgr24 = 0x201;
inline constexpr PixelFormat kRgb24 = 0x204;
inline constexpr PixelFormat kYuv24 = 0x401;  // Y, U, V for every pixel; internal to the stereo engine
inline constexpr PixelFormat kGray = 0x701;
inline constexpr PixelFormat kYuyv = 0x501;
inline constexpr PixelFormat kNv41 = 0x805;
inline constexpr PixelFormat kBgra32 = 0x302;
inline constexpr PixelFormat kGray16 = 0xc02;
inline constexpr PixelFormat kP010Msb = 0xf01;
inline constexpr PixelFormat kP010Lsb = 0xf02;

constexpr bool IsSemiPlanar420(PixelFormat format) { return format == kNv21 || format == kNv12; }

// The formats in which the engines take camera frames.
constexpr bool IsFrameFormat(PixelFormat format) { return IsSemiPlanar420(format) || format == kYv12; }

// Three bytes a pixel, in one plane.
constexpr bool IsPackedColour(PixelFormat format) { return format == kBgr24 || format == kRgb24; }

// The internal number of a format.
using FormatId = int32_t;
inline constexpr FormatId kUnknownFormatId = 0;

// How one plane's size follows from the image's. Halving rounds down. A row of 8-bit chroma pairs holds a
// whole pair for an odd width's last column too: 2 x ceil(width / 2) bytes.
struct PlaneShape {
  uint8_t bytes_per_column = 0;
  bool half_width = false;
  bool half_height = false;
  bool whole_pairs = false;

  constexpr int64_t RowBytes(int32_t width) const {
    const int64_t columns = int64_t{width} >> half_width;
    return (whole_pairs ? columns + (columns & 1) : columns) * bytes_per_column;
  }
  constexpr int32_t Rows(int32_t height) const { return height >> half_height; }
};

struct PlaneLayout {
  int count = 0;  // 0 for the packed formats, which have no size rule
  std::array<PlaneShape, 3> shape{};
  bool yuv_or_raw = false;  // the pitch factor of Image_ComputePitches applies
};

enum class CopyRule : uint8_t {
  kNone,
  kPlanes,         // Image_Copy only
  kPlanesAndRows,  // Image_CopyRows too
};

struct PixelFormatInfo {
  PixelFormat code = 0;
  std::string_view name;
  FormatId id = kUnknownFormatId;
  int bits_per_pixel = 0;  // 0 for the 8-bit YUV formats
  PlaneLayout planes;
  CopyRule copy = CopyRule::kNone;
};

// An unknown format gives an entry without name or planes.
const PixelFormatInfo& PixelFormat_Describe(PixelFormat code);
const PixelFormatInfo& PixelFormat_DescribeId(FormatId id);

inline FormatId PixelFormat_ToInternal(PixelFormat code) { return PixelFormat_Describe(code).id; }
inline int PixelFormat_BitsPerPixel(FormatId id) { return PixelFormat_DescribeId(id).bits_per_pixel; }

}  // namespace zeltora
