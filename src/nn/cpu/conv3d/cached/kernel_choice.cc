/*
 * Decides whether a cached kernel can run a convolution node, and works out the cache, weight and
 * border memory that goes with it. ChooseCachedKernel gathers the node's numbers in a Shape, turns
 * away what the kernels cannot take, then goes by group, kernel size, stride and weight layout; an
 * empty result means that none fits. The kernels do not check their buffers, so the sizes here
 * must follow any change to what they stage.
 */
#include "nn/cpu/conv3d/cached/kernel_choice.h"

#include <algorithm>

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/cpu/common/tensor_view.h"
#include "nn/cpu/common/weight_layouts.h"

namespace zeltora::nn {
namespace {

// What vector loads may run into after a kernel's data.
constexpr int64_t kCacheMargin = 1024;
constexpr int64_t kPointwiseCacheBytes = 513 * 1024;

// Height and width are summed in 64 bits, so large pads cannot overflow them. They are computed
// from conv and in, which must stay declared before them. As conv is a reference, a Shape must not
// outlive the node's parameters.
struct Shape {
  explicit Shape(Node node)
      : conv(node.params<ConvLayerParams>()),
        bytes(node.input().type == DataTypeCode::kUint8),
        in(node.input().dims),
        out(node.output().dims),
        in_pitch(PitchesOf(node.input())),
        out_pitch(PitchesOf(node.output())),
        height(int64_t{in.h} + conv.pad_top + conv.pad_bottom),
        width(int64_t{in.w} + conv.pad_left + conv.pad_right) {}

  bool Is(int kernel, int stride) const {
    return conv.kernel_h == kernel && conv.kernel_w == kernel && conv.stride_h == stride &&
           conv.stride_w == stride;
  }
  int largest_pad() const {
    return std::max<int>({conv.pad_top, conv.pad_left, conv.pad_bottom, conv.pad_right});
  }
  int element_size() const { return bytes ? 1 : sizeof(float); }
  // The float kernels but the pointwise one step from row to row by the width.
  bool rows_follow_each_other() const { return in_pitch.row == in.w && out_pitch.row == out.w; }
  int64_t byte_row_pitch() const { return RoundUp(width, kByteRowAlign); }

  const ConvLayerParams& conv;
  bool bytes;
  Dims in, out;
  Pitches in_pitch, out_pitch;
  int64_t height, width;  // of the bordered input
};

bool HasCommonConditions(const Shape& s) {
  const ConvLayerParams& conv = s.conv;
  if (conv.dilation_h != 1 || conv.dilation_w != 1 || conv.block_split != 1 ||
      conv.pad_type != ConvPadType::kConstant)
    return false;
  // Byte kernels write their rows up to the pitch in whole blocks of eight.
  if (s.bytes) return s.out_pitch.row % kByteRowAlign == 0;
  // The float record has no pad value, and its border is zeros. The activation test leans on the
  // order of the enum: codes after kPrelu are turned away.
  return conv.pad_value.as_float() == 0 &&
         static_cast<int32_t>(conv.activation.get()) <= static_cast<int32_t>(FusedActivation::kPrelu);
}

// Seven rows and the margin. Bytes take more when their ring, or the loads from its last row, would outgrow
// that.
uint64_t DepthwiseBytes(const Shape& s, int stride) {
  if (!s.bytes) return 7 * sizeof(float) * RoundUp(s.width, 4) + kCacheMargin;
  const int64_t row = s.byte_row_pitch(), slots = stride == 1 ? 8 : 5;
  // At stride 1 with both pitches 2000, seven rows and the margin are 15024 bytes, but the second
  // term gives 14000 + 2008 = 16008 and wins.
  return std::max(7 * row + kCacheMargin, (slots - 1) * row + std::max(row, stride * s.out_pitch.row + 8));
}

std::optional<CachedKernel> ChooseDepthwise(const Shape& s) {
  const uint64_t weights = uint64_t{9} * s.out.c;
  if (s.Is(3, 1))
    return {{mf_Kivo_ConvCached_DW3x3s1_Neon_FL, mf_Kivo_ConvCached_DW3x3s1_Neon_U8, DepthwiseBytes(s, 1),
             weights}};
  if (s.Is(3, 2))
    return {{mf_Kivo_ConvCached_DW3x3s2_Neon_FL, mf_Kivo_ConvCached_DW3x3s2_Neon_U8, DepthwiseBytes(s, 2),
             weights}};
  return std::nullopt;
}

// Blocks of four output channels of `depth` values each, then the plain channels; three last channels
// are a block when `last_three_in_block`.
uint64_t BlockedWeights(const Shape& s, uint64_t depth, uint64_t plain_depth, bool last_three_in_block) {
  const uint64_t outputs = s.out.c, left_over = outputs % kBlockChannels;
  // Seven outputs count as 8 in blocks with the flag set, or as 4 in a block and 3 plain without
  // it.
  const uint64_t in_blocks = last_three_in_block && left_over == 3 ? outputs + 1 : outputs - left_over;
  // The minimum keeps the unsigned difference from wrapping when in_blocks is one more than
  // outputs.
  return in_blocks * depth + (outputs - std::min(outputs, in_blocks)) * plain_depth;
}

// It pairs the pixels of input and output by their place in the plane.
std::optional<CachedKernel> ChoosePointwise(const Shape& s) {
  // The input's row pitch as it will be after the border step. The kernel runs through a plane as
  // one row, so a different output pitch would shift the pixels against each other from the second
  // row on.
  const int64_t row_pitch = s.largest_pad() <= 0 ? s.in_pitch.row : s.bytes ? s.byte_row_pitch() : s.width;
  if (s.in.c < 1 || row_pitch != s.out_pitch.row) return std::nullopt;
  // Above 5472 float input channels, a single panel outgrows the constant, and the kernel never
  // stages less than one.
  const uint64_t one_panel = RoundUp<uint64_t>(s.in.c, 2) * kPanelPixels * s.element_size();
  return {{mf_Kivo_ConvCached_1x1s1_Neon_FL, mf_Kivo_ConvCached_1x1s1_Neon_U8,
           std::max<uint64_t>(kPointwiseCacheBytes, one_panel),
           BlockedWeights(s, RoundUp<uint64_t>(s.in.c, 2), s.in.c, false)}};
}

std::optional<CachedKernel> Choose3x3(const Shape& s, LayoutCode layout) {
  const uint64_t inputs = s.in.c, outputs = s.out.c;
  if (s.Is(3, 1) && layout == WeightLayoutCode::kCachedWinograd) {
    const uint64_t for_inputs = s.bytes ? 768 * RoundUp(inputs, 4) + 256 : 1536 * RoundUp(inputs, 4);
    // 16 positions; bytes are transformed into int16.
    const uint64_t weights = (s.bytes ? 32 : 16) * RoundUp(outputs, 4) * RoundUp(inputs, 4);
    return {{mf_Kivo_ConvCached_3x3s1_Winograd_Neon_FL, mf_Kivo_ConvCached_3x3s1_Winograd_Neon_U8,
             for_inputs + 1536 * RoundUp(outputs, 4) + kCacheMargin, weights}};
  }
  // The direct kernels compute three last channels as a block of four and read the weights of the
  // fourth too.
  const uint64_t direct_weights = BlockedWeights(s, 9 * inputs, 9 * inputs, true);
  if (s.Is(3, 1) && layout == WeightLayoutCode::kCached3x3s1) {
    // Room for the widest window of an input channel: 3 x 18 bytes for 16 output columns, or 3 x
    // 24 floats for 22. A wider block in the kernels needs more here.
    return {{mf_Kivo_ConvCached_3x3s1_Neon_FL, mf_Kivo_ConvCached_3x3s1_Neon_U8,
             (s.bytes ? 54 : 288) * inputs + kCacheMargin, direct_weights}};
  }
  if (s.Is(3, 2) && layout == WeightLayoutCode::kCached3x3s2) {
    // At stride 2, 24 output columns span 49 input columns, or 147 values a channel; the figures
    // leave room for 156 bytes or 168 floats.
    return {{mf_Kivo_ConvCached_3x3s2_Neon_FL, mf_Kivo_ConvCached_3x3s2_Neon_U8,
             (s.bytes ? 156 : 672) * inputs + kCacheMargin, direct_weights}};
  }
  return std::nullopt;
}

bool IsSoundAxis(int64_t bordered, int kernel, int stride, int dilation, int outputs) {
  if (kernel < 1 || stride < 1 || dilation < 1 || bordered > INT32_MAX) return false;
  // What is left beside the dilated kernel. With 10 bordered values, a kernel of 3 and a dilation
  // of 2, it is 5, which allows 3 outputs at stride 2. A negative value must be refused first,
  // since -1 / 2 + 1 would still allow one output.
  const int64_t spare = bordered - (int64_t{kernel - 1} * dilation + 1);
  return spare >= 0 && outputs >= 0 && outputs <= spare / stride + 1;
}

}  // namespace

bool IsDepthwiseConv(Node node) {
  const int group = node.params<ConvLayerParams>().group;
  return group == node.input().dims.c && group == node.output().dims.c;
}

std::optional<CachedKernel> ChooseCachedKernel(Node node, LayoutCode weight_layout) {
  const Shape s(node);
  if (!HasCommonConditions(s)) return std::nullopt;
  const bool pointwise = s.Is(1, 1) && weight_layout == WeightLayoutCode::kCached1x1;
  // The float record has no row pitch, so gaps between rows cannot be passed on. The pointwise
  // kernel goes by whole planes, and its chooser compares the pitches itself.
  if (!s.bytes && !pointwise && !s.rows_follow_each_other()) return std::nullopt;
  // Comes before the group test, because a node with one input and one output channel is depthwise
  // with a group of 1. It gets a depthwise kernel or none, whatever its weight layout.
  if (IsDepthwiseConv(node)) return ChooseDepthwise(s);
  if (s.conv.group != 1) return std::nullopt;
  return pointwise ? ChoosePointwise(s) : Choose3x3(s, weight_layout);
}

// The kernels count the elements of a plane in 32 bits.
bool HasSoundGeometry(Node node) {
  const Shape s(node);
  const ConvLayerParams& conv = s.conv;
  // The plane's size is tested last: by then both sides are known to fit 32 bits, so their product
  // cannot overflow 64.
  return std::min<int>({conv.pad_top, conv.pad_left, conv.pad_bottom, conv.pad_right, s.in.c, s.in.h, s.in.w,
                        s.out.c}) >= 0 &&
         IsSoundAxis(s.height, conv.kernel_h, conv.stride_h, conv.dilation_h, s.out.h) &&
         IsSoundAxis(s.width, conv.kernel_w, conv.stride_w, conv.dilation_w, s.out.w) &&
         s.height * s.byte_row_pitch() <= INT32_MAX;
}

uint64_t BorderBytes(Node node) {
  const Shape s(node);
  // The limits must match those at which the kernels run the border step, or that step would write
  // to a buffer nobody sized.
  if (s.largest_pad() <= (IsDepthwiseConv(node) ? kMaxRingPad : 0)) return 0;
  const uint64_t plane =
      s.bytes ? s.height * s.byte_row_pitch() : RoundUp(s.height * s.width, kBorderPlaneAlign);
  // Three 5 x 5 channels with pads of 1 take 52 x 3 x 4 = 624 bytes as floats, and 7 x 8 x 3 = 168
  // as bytes.
  return plane * s.in.c * s.element_size();
}

}  // namespace zeltora::nn
