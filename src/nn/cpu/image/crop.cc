// Crop copies a window of every item. Where the window reaches past the right or bottom edge, planar and Y
// samples repeat the source's last column or row; the chroma of a one-buffer YUV image is copied only as far
// as the source reaches.
#include <algorithm>
#include <cstdint>
#include <string>

#include "nn/core/layers/image_params.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/image/image_geometry.h"
#include "nn/cpu/image/image_operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum LayoutCode;

// Copies a rectangle out of each image of a batch, for float or uint8 samples. The entry point
// selects the sample type, and CropItems gathers the geometry, has Fits check the memory for the
// whole batch once, and then runs CropItem per item. CropItem copies plane by plane for planar
// images, or the Y plane and then the interleaved chroma for NV21 and NV12. Fits and CopyChroma
// both get their chroma rectangle from ChromaWindowOf, so the range that is checked is the range
// that is copied; a change to one copy needs the same change in Fits.
constexpr char kTag[] = "6b2e9f04c17d4a38b5e1f9a2c06d3e71";

template <class T>
struct PlaneGeometry {
  int height = 0;
  int width = 0;
  // Both distances count samples of T, not bytes, as they are added to T pointers.
  ptrdiff_t pitch = 0;
  ptrdiff_t plane = 0;
};

template <class T>
struct CropArgs {
  PlaneGeometry<T> source;
  int out_channels = 0;
  PlaneGeometry<T> out;
  // The two item pointers are set anew for each item; the other fields stay the same for the whole
  // call.
  const T* source_item = nullptr;
  T* out_item = nullptr;
  LayoutCode layout = kNchw;
  // Held in 64 bits so that sums such as top + crop_h cannot overflow. CopyPlane takes its size
  // from `out`; crop_h and crop_w serve the evenness test and the chroma window.
  int64_t top = 0, left = 0, crop_h = 0, crop_w = 0;
};

template <class T>
void CopyPlane(const CropArgs<T>& a, const T* from, T* to) {
  // Limiting left to the source width keeps `copied` below from going negative. At the limit it is
  // 0 and the whole row becomes the last column's value.
  const int64_t top = a.top, left = std::min<int64_t>(a.left, a.source.width);
  if (top + a.out.height <= a.source.height && left + a.out.width <= a.source.width) {
    for (int r = 0; r < a.out.height; ++r)
      CopyRow(from + (top + r) * a.source.pitch + left, to + r * a.out.pitch, a.out.width);
    return;
  }
  // With a source width of 10, left 7 and an output width of 5, columns 7 to 9 are copied and
  // column 9 is then repeated twice.
  const int copied =
      left + a.out.width > a.source.width ? static_cast<int>(a.source.width - left) : a.out.width;
  for (int r = 0; r < a.out.height; ++r) {
    // With a source height of 8 and top 6, four output rows come from rows 6, 7, 7 and 7. This
    // needs a source of at least one row, which Fits demands.
    const T* const row = from + std::min<int64_t>(top + r, a.source.height - 1) * a.source.pitch;
    T* const destination = to + r * a.out.pitch;
    CopyRow(row + left, destination, copied);
    FillRow(destination + copied, a.out.width - copied, row[a.source.width - 1]);
  }
}

// The chroma rows of a one-buffer YUV window: [first, end) and `length` samples from `column`.
struct ChromaWindow {
  int64_t first, end, column, length;
};

template <class T>
ChromaWindow ChromaWindowOf(const CropArgs<T>& a) {
  const int64_t left = std::min<int64_t>(a.left, a.source.width);
  // Rounded down to even so that a copy starts on a whole chroma pair and the two components keep
  // their places.
  const int64_t column = left & ~int64_t{1};
  const int64_t right = std::min<int64_t>(left + a.crop_w, a.source.width);
  // For left 3, crop_w 4 and a source width of 10, column is 2, right is 7 and length is 5 cut to
  // 4. For top 3, crop_h 4 and a height of 8, the rows are 1 and 2.
  return {a.top / 2, std::min<int64_t>(a.top + a.crop_h, a.source.height) / 2, column,
          std::max<int64_t>(right - column, 0) & ~int64_t{1}};
}

template <class T>
void CopyChroma(const CropArgs<T>& a) {
  const ChromaWindow w = ChromaWindowOf(a);
  // A window wholly past the right or bottom edge has no chroma to copy, and the output's chroma
  // is left as it was.
  if (w.first >= w.end || w.length == 0) return;
  const T* const from = a.source_item + a.source.plane + w.column;
  T* const to = a.out_item + a.out.plane;
  for (int64_t k = w.first; k < w.end; ++k)
    CopyRow(from + k * a.source.pitch, to + (k - w.first) * a.out.pitch, static_cast<int>(w.length));
}

template <class T>
KivoStatus CropItem(const CropArgs<T>& a, const char* name) {
  if (a.layout == kNv21 || a.layout == kNv12) {
    // Chroma has half the rows and half the columns, so an odd size would split a pair or a row.
    if (a.crop_h % 2 != 0 || a.crop_w % 2 != 0)
      return Fail(name, "[ERROR] The height and width of the cropped image should be even in crop",
                  kBadArgument);
    CopyPlane(a, a.source_item, a.out_item);
    CopyChroma(a);
    return kOk;
  }
  if (a.layout != kNchw) return Fail(name, "[ERROR] The input data layout in crop.", kBadArgument);
  for (int c = 0; c < a.out_channels; ++c)
    CopyPlane(a, a.source_item + c * a.source.plane, a.out_item + c * a.out.plane);
  return kOk;
}

template <class T>
PlaneGeometry<T> GeometryOf(const TensorRecord& t) {
  const Pitches p = PitchesOf(t);
  return {t.dims.h, t.dims.w, p.row, p.plane};
}

// The source planes that the copies read and the output planes that they write, for every item.
template <class T>
bool Fits(const TensorRecord& in, const TensorRecord& out, const CropArgs<T>& a) {
  const int items = out.dims.n;
  const bool yuv = a.layout == kNv21 || a.layout == kNv12;
  const int planes = yuv ? 1 : a.out_channels;
  if (planes < 1 || a.out.height < 1 || a.out.width < 1) return true;
  // An empty source has no last row or column to repeat.
  if (a.source.height < 1 || a.source.width < 1) return false;
  const Extent source_plane = RowsExtent(0, a.source.height, a.source.pitch, a.source.width);
  const Extent out_plane = RowsExtent(0, a.out.height, a.out.pitch, a.out.width);
  // The end of the last plane: 3 planes spaced 100 apart, each ending at 90, give 290.
  Extent source = {0, (planes - 1) * a.source.plane + source_plane.end};
  Extent destination = {0, (planes - 1) * a.out.plane + out_plane.end};
  if (yuv) {
    const ChromaWindow w = ChromaWindowOf(a);
    if (w.end > w.first && w.length > 0) {
      source.end = std::max(source.end, RowsExtent(a.source.plane + w.column + w.first * a.source.pitch,
                                                   w.end - w.first, a.source.pitch, w.length)
                                            .end);
      destination.end =
          std::max(destination.end, RowsExtent(a.out.plane, w.end - w.first, a.out.pitch, w.length).end);
    }
  }
  const int bytes = sizeof(T);
  return Holds(in, items, PitchesOf(in).item, source, bytes) &&
         Holds(out, items, PitchesOf(out).item, destination, bytes);
}

template <class T>
KivoStatus CropItems(Node node, const char* runner, const char* kernel) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const CropLayerParams& p = node.params<CropLayerParams>();
  CropArgs<T> a = {.source = GeometryOf<T>(in),
                   .out_channels = out.dims.c,
                   .out = GeometryOf<T>(out),
                   .layout = in.layout,
                   .top = std::max<int32_t>(p.top, 0),
                   .left = std::max<int32_t>(p.left, 0),
                   .crop_h = p.height,
                   .crop_w = p.width};
  if (out.dims.n < 1) return kOk;
  // Other layouts skip this check so that CropItem can report the layout itself.
  if ((a.layout == kNchw || a.layout == kNv21 || a.layout == kNv12) && !Fits(in, out, a))
    return Fail(runner, "[ERROR] The window lies outside the tensors in crop.", kBadArgument);
  for (int n = 0; n < out.dims.n; ++n) {
    // The count is the output's; Fits has already checked the input for that many items.
    a.source_item = in.data_as<const T>() + n * PitchesOf(in).item;
    a.out_item = out.data_as<T>() + n * PitchesOf(out).item;
    if (const KivoStatus s = CropItem(a, kernel); Failed(s)) {
      return Fail(runner, (std::string("[ERROR] ") + kernel).c_str(), s);
    }
  }
  return kOk;
}

}  // namespace

KivoStatus mf_Kivo_Crop_Forward(Node node) {
  switch (node.input().type.get()) {
    case DataTypeCode::kFloat32:
      return LogIfFailed(kTag, "[ERROR] mf_Kivo_Crop_Quant_OpEnv_FL_Neon",
                         CropItems<float>(node, "mf_Kivo_Crop_Quant_OpEnv_FL_Neon", "mf_Kivo_Crop_Neon_FL"));
    case DataTypeCode::kUint8:
      return LogIfFailed(
          kTag, "[ERROR] mf_Kivo_Crop_Quant_OpEnv_U8_Neon",
          CropItems<uint8_t>(node, "mf_Kivo_Crop_Quant_OpEnv_U8_Neon", "mf_Kivo_Crop_Neon_U8"));
    default:
      return Fail(kTag, "Error: Unsupported data element type in Crop.", kUnsupported);
  }
}

}  // namespace zeltora::nn
