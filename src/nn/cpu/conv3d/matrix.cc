// The matrix path: the weights, [block of 4 outputs][tap][4], times a panel of 8 output columns that holds
// every tap of each, [tap][8], gathered straight from the input with the node's border. One panel serves all
// blocks of output channels.
#include <algorithm>

#include "nn/cpu/common/register_tile.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn::conv3d {
namespace {

constexpr int kPanelColumns = kWinogradColumns;

// The input index of one tap of output `position` along an axis, or kFillValue.
template <class T>
int64_t SourceOf(const Conv3dFrame<T>& frame, Axis axis, int64_t position, int tap, int32_t extent) {
  const AxisWindow& w = frame.window[axis];
  return BorderSource(frame.border, position * w.stride - w.before + int64_t{tap} * w.dilation, extent);
}

// Columns of output row (od, oh) from `ow` on; `count` of them exist, the rest of the panel is filled.
template <class T>
void GatherPanel(const Conv3dFrame<T>& frame, int od, int oh, int ow, int count, T* panel) {
  const Volume<const T>& in = frame.input;
  const auto& [wd, wh, ww] = frame.window;
  for (int c = 0; c < in.channels; ++c) {
    for (int kd = 0; kd < wd.kernel; ++kd) {
      const int64_t slice = SourceOf(frame, kDepth, od, kd, in.depth);
      for (int kh = 0; kh < wh.kernel; ++kh) {
        const int64_t row = slice == kFillValue ? kFillValue : SourceOf(frame, kRows, oh, kh, in.height);
        const T* const from =
            row == kFillValue ? nullptr : in.row(c, static_cast<int>(slice), static_cast<int>(row));
        for (int kw = 0; kw < ww.kernel; ++kw, panel += kPanelColumns) {
          const int64_t first = int64_t{ow} * ww.stride - ww.before + int64_t{kw} * ww.dilation;
          if (!from) {
            FillRow(panel, kPanelColumns, frame.fill);
          } else if (ww.stride == 1 && first >= 0 && first + kPanelColumns <= in.width) {
            CopyRow(from + first, panel, kPanelColumns);
          } else {
            for (int j = 0; j < kPanelColumns; ++j) {
              const int64_t x = j < count ? SourceOf(frame, kColumns, ow + j, kw, in.width) : kFillValue;
              panel[j] = x == kFillValue ? frame.fill : from[x];
            }
          }
        }
      }
    }
  }
}

ConvTraits<float> TraitsOf(const Conv3dFrame<float>&) { return {}; }
ConvTraits<uint8_t> TraitsOf(const Conv3dFrame<uint8_t>& frame) {
  return ConvTraits<uint8_t>(frame.weight_zero_point);
}

void StorePanel(const Conv3dFrame<float>& frame, const std::array<float32x4_t, 8>& sums,
                const TileTarget<float>& target, int count) {
  frame.stage.StoreBlock<4>(std::array{sums[0], sums[1], sums[2], sums[3]}, target, std::min(count, 4));
  if (count > 4)
    frame.stage.StoreBlock<4>(std::array{sums[4], sums[5], sums[6], sums[7]}, target.Moved(0, 4), count - 4);
}

void StorePanel(const Conv3dFrame<uint8_t>& frame, const std::array<int32x4_t, 8>& sums,
                const TileTarget<uint8_t>& target, int) {
  frame.stage.StoreBlock<8>(sums, target);
}

}  // namespace

template <class T>
void RunMatrix(const Conv3dFrame<T>& frame) {
  const Volume<T>& out = frame.output;
  const auto& [wd, wh, ww] = frame.window;
  const int taps = frame.input.channels * wd.kernel * wh.kernel * ww.kernel;
  T* const panel = static_cast<T*>(frame.work);
  const auto traits = TraitsOf(frame);
  for (int od = 0; od < out.depth; ++od) {
    for (int oh = 0; oh < out.height; ++oh) {
      for (int ow = 0; ow < out.width; ow += kPanelColumns) {
        const int count = std::min(kPanelColumns, out.width - ow);
        GatherPanel(frame, od, oh, ow, count, panel);
        for (int first = 0; first < out.channels; first += 4) {
          const int channels = std::min(4, out.channels - first);
          BlockTile<T, 1, kPanelColumns> tile(frame.stage.BlockBias(first, channels));
          tile.AddProducts(traits, panel, frame.weights + ptrdiff_t{first} * taps, taps);
          StorePanel(frame, tile.sums,
                     {out.row(first, od, oh) + ow, out.pitch, out.channel_pitch(), first, channels}, count);
        }
      }
    }
  }
}

template void RunMatrix(const Conv3dFrame<float>&);
template void RunMatrix(const Conv3dFrame<uint8_t>&);

}  // namespace zeltora::nn::conv3d
