/*
 * Looks up the properties of a pixel format, by its code or by its internal id. Both lookups
 * search the one table kFormats, whose rows join a name and a bit depth to a shared plane layout
 * and a copy rule. A key that no row has gives the empty entry kUnknown, so callers get a usable
 * reference in every case and see from a plane count of 0 that there is nothing to lay out.
 */
#include "image/pixel_format.h"

#include <algorithm>

namespace zeltora {
namespace {

constexpr PlaneShape kFull = {1, false, false};
constexpr PlaneShape kHalfWidth = {1, true, false};
constexpr PlaneShape kHalfHeight = {1, false, true};
constexpr PlaneShape kHalfBoth = {1, true, true};
// The width is not halved, since a pair of bytes serves two columns: a width of 5 gives 6 bytes,
// where one plane of kHalfBoth gives 2.
constexpr PlaneShape kPairs = {1, false, true, true};

constexpr PlaneLayout kSemiPlanar = {2, {kFull, kPairs}, true};
constexpr PlaneLayout kPlanar420 = {3, {kFull, kHalfBoth, kHalfBoth}, true};
constexpr PlaneLayout kPlanar422H = {3, {kFull, kHalfWidth, kHalfWidth}, true};
constexpr PlaneLayout kPlanar422V = {3, {kFull, kHalfHeight, kHalfHeight}, true};
constexpr PlaneLayout kPlanar444 = {3, {kFull, kFull, kFull}, true};
// Has the same row length as Interleaved(2), but the pitch factor applies to it.
constexpr PlaneLayout kTwoBytes = {1, {PlaneShape{2}}, true};
constexpr PlaneLayout kSemiPlanar16 = {2, {PlaneShape{2}, PlaneShape{2, false, true}}, false};
// A count of 0 makes the pitches and the buffer size 0, so images in these formats are neither
// allocated nor copied.
constexpr PlaneLayout kPacked = {};

constexpr PlaneLayout Interleaved(uint8_t bytes) { return {1, {PlaneShape{bytes}}, false}; }

using enum CopyRule;

// The first match wins, so a code or an id must not occur twice. NV21 and NV12 share a layout, as
// do I420 and YV12, because the order of U and V does not affect sizes.
constexpr PixelFormatInfo kFormats[] = {
    {kNv21, "NV21", 1, 0, kSemiPlanar, kPlanesAndRows},
    {kNv12, "NV12", 2, 0, kSemiPlanar, kPlanesAndRows},
    {kI420, "I420", 3, 0, kPlanar420, kPlanesAndRows},
    {kYv12, "YV12", 4, 0, kPlanar420, kPlanesAndRows},
    {kYuyv, "YUYV", 5, 0, kTwoBytes, kPlanesAndRows},
    {0x603, "I422H", 6, 0, kPlanar422H, kPlanes},
    {0x602, "I422V", 7, 0, kPlanar422V, kPlanes},
    {0x604, "I444", 8, 0, kPlanar444, kPlanes},
    {kNv41, "NV41", 9, 0, kSemiPlanar, kPlanes},
    {kBgra32, "BGRA32", 128, 32, Interleaved(4), kPlanesAndRows},
    {0x304, "ARGB32", 129, 32, Interleaved(4), kPlanesAndRows},
    {kBgr24, "BGR24", 130, 24, Interleaved(3), kPlanesAndRows},
    {kRgb24, "RGB24", 131, 24, Interleaved(3), kPlanesAndRows},
    {0x101, "B5G6R5", 132, 16, Interleaved(2), kPlanesAndRows},
    {0x105, "R5G6B5", 133, 16, Interleaved(2), kPlanesAndRows},
    {kGray, "GRAY", 134, 8, Interleaved(1), kPlanesAndRows},
    {kGray16, "GRAY16", 135, 16, Interleaved(2), kPlanesAndRows},
    {0xd01, "RAW10RGGB10", 136, 10, kPacked, kNone},
    {0xd02, "RAW10GRBG10", 137, 10, kPacked, kNone},
    {0xd03, "RAW10GBRG10", 138, 10, kPacked, kNone},
    {0xd04, "RAW10BGGR10", 139, 10, kPacked, kNone},
    {0xd05, "RAW12RGGB12", 140, 12, kPacked, kNone},
    {0xd06, "RAW12GRBG12", 141, 12, kPacked, kNone},
    {0xd07, "RAW12GBRG12", 142, 12, kPacked, kNone},
    {0xd08, "RAW12BGGR12", 143, 12, kPacked, kNone},
    {0xd09, "RAW10RGGB16", 144, 16, kTwoBytes, kPlanes},
    {0xd0a, "RAW10GRBG16", 145, 16, kTwoBytes, kPlanes},
    {0xd0b, "RAW10GBRG16", 146, 16, kTwoBytes, kPlanes},
    {0xd0c, "RAW10BGGR16", 147, 16, kTwoBytes, kPlanes},
    {0x305, "RGBA32", 148, 32, Interleaved(4), kPlanesAndRows},
    {0xe01, "RAW10GRAY10", 149, 0, kPacked, kNone},
    {0xe81, "RAW10GRAY16", 150, 0, kTwoBytes, kPlanes},
    {kP010Msb, "P010_MSB", 151, 16, kSemiPlanar16, kPlanesAndRows},
    {kP010Lsb, "P010_LSB", 152, 16, kSemiPlanar16, kPlanesAndRows},
};

constexpr PixelFormatInfo kUnknown = {};

template <class Key>
const PixelFormatInfo& Find(Key PixelFormatInfo::*field, Key key) {
  const auto* found = std::ranges::find(kFormats, key, field);
  return found == std::end(kFormats) ? kUnknown : *found;
}

}  // namespace

const PixelFormatInfo& PixelFormat_Describe(PixelFormat code) { return Find(&PixelFormatInfo::code, code); }

// No row has id 0, so kUnknownFormatId gives the empty entry too.
const PixelFormatInfo& PixelFormat_DescribeId(FormatId id) { return Find(&PixelFormatInfo::id, id); }

}  // namespace zeltora
