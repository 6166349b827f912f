/*
 * Copies an input volume into a larger one whose pads are filled in, with one template for both
 * element types. PackInput asks BorderSource which source slice and row each destination row comes
 * from. A row with no source gets the fill value throughout, and BorderRow copies the others and
 * completes both ends. Without pads nothing is written to the destination, so callers must go on
 * with the returned volume.
 */
#include "nn/cpu/conv3d/volume.h"

#include <algorithm>

#include "nn/cpu/common/rows.h"

namespace zeltora::nn::conv3d {
namespace {

template <class T>
void BorderRow(const T* source, int width, T* row, const AxisWindow& pads, Conv3dBorderMode mode, T fill) {
  const auto edge = [&](int x) {
    const int64_t from = BorderSource(mode, x, width);
    return from == kFillValue ? fill : source[from];
  };
  // With a width of 4 and pads of 2, reflection writes the elements 2, 1, then 0 to 3, then 2, 1.
  for (int x = -pads.before; x < 0; ++x) row[x + pads.before] = edge(x);
  CopyRow(source, row + pads.before, width);
  for (int x = width; x < width + pads.after; ++x) row[x + pads.before] = edge(x);
}

template <class T>
Volume<const T> PackInput(const Conv3dBorderRecord<T>& record) {
  const Volume<const T>& from = record.source;
  const auto& [depth, rows, columns] = record.pads;
  const bool padded =
      std::ranges::any_of(record.pads, [](const AxisWindow& w) { return w.before || w.after; });
  if (!padded) return from;

  // Has to equal Conv3dShape::row_align(), from which border_bytes() sized the destination.
  constexpr int kRowAlign = sizeof(T) == 1 ? 8 : 4;
  const int width = from.width + columns.before + columns.after;
  const Volume<T> to = {record.destination,
                        from.channels,
                        from.depth + depth.before + depth.after,
                        from.height + rows.before + rows.after,
                        width,
                        (width + kRowAlign - 1) / kRowAlign * kRowAlign};
  for (int c = 0; c < to.channels; ++c) {
    for (int d = 0; d < to.depth; ++d) {
      const int64_t slice = BorderSource(record.mode, d - depth.before, from.depth);
      for (int y = 0; y < to.height; ++y) {
        const int64_t row =
            slice == kFillValue ? kFillValue : BorderSource(record.mode, y - rows.before, from.height);
        if (row == kFillValue) {
          FillRow(to.row(c, d, y), width, record.fill);
        } else {
          BorderRow(from.row(c, static_cast<int>(slice), static_cast<int>(row)), from.width, to.row(c, d, y),
                    columns, record.mode, record.fill);
        }
      }
    }
  }
  return to;
}

}  // namespace

Volume<const float> mf_Kivo_Conv3D_PackInput_FL(const Conv3dBorderRecord<float>& record) {
  return PackInput(record);
}

Volume<const uint8_t> mf_Kivo_Conv3D_PackInput_U8(const Conv3dBorderRecord<uint8_t>& record) {
  return PackInput(record);
}

}  // namespace zeltora::nn::conv3d
