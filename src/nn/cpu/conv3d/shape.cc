/*
 * Reads a node's dims and parameters into a Conv3dShape and derives from it how many weights each
 * layout reads and how much scratch it takes. The three predicates at the end decide whether those
 * figures mean anything, and HasDividingGroup has to hold before a size is asked for, since
 * several divide by the group. The border and work sizes mirror what the padding routines and
 * kernels really write, so both sides must change together.
 */
#include "nn/cpu/conv3d/shape.h"

#include <algorithm>
#include <limits>

#include "nn/core/tensor_size.h"

namespace zeltora::nn::conv3d {
namespace {

// Sizes of absurd nodes saturate, so that no scratch is large enough for them.
uint64_t Product(std::initializer_list<int64_t> factors) {
  // The first factor that is zero or negative gives 0, the first overflow gives the maximum, and
  // later factors are not looked at. Factor order thus matters when a list holds both.
  uint64_t product = 1;
  for (const int64_t factor : factors) {
    if (factor <= 0) return 0;
    if (__builtin_mul_overflow(product, static_cast<uint64_t>(factor), &product))
      return std::numeric_limits<uint64_t>::max();
  }
  return product;
}

uint64_t Sum(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

// For values from 0 up: 5 becomes 8, while 8 and 0 stay as they are.
int64_t RoundUp4(int64_t value) { return (value + 3) / 4 * 4; }

}  // namespace

Conv3dShape Conv3dShape::Of(Node node) {
  const Conv3dLayerParams& p = node.params<Conv3dLayerParams>();
  Conv3dShape shape;
  shape.in = node.input().dims;
  shape.out = node.output().dims;
  shape.out_row_pitch = CpuStridesOf(node.output()).row;
  shape.group = p.group;
  // The order follows the Axis enum, which indexes this array everywhere.
  shape.window = {{{p.kernel_d, p.stride_d, p.dilation_d, p.pad_front, p.pad_back},
                   {p.kernel_h, p.stride_h, p.dilation_h, p.pad_top, p.pad_bottom},
                   {p.kernel_w, p.stride_w, p.dilation_w, p.pad_left, p.pad_right}}};
  shape.border = static_cast<Conv3dBorderMode>(p.border.get());
  shape.layout = node.constant_count() > 0 ? node.constant().layout.get() : LayoutCode{};
  shape.bytes = node.input().type == DataTypeCode::kUint8;
  return shape;
}

// Negative pads count as padding too, so that HasFillableBorder gets to refuse them.
bool Conv3dShape::padded() const {
  return std::ranges::any_of(window, [](const AxisWindow& w) { return w.before != 0 || w.after != 0; });
}

int32_t Conv3dShape::extent(const Dims& dims, Axis axis) const {
  return axis == kDepth ? dims.d : axis == kRows ? dims.h : dims.w;
}

int64_t Conv3dShape::bordered(Axis axis) const {
  return int64_t{extent(in, axis)} + window[axis].before + window[axis].after;
}

int64_t Conv3dShape::taps() const {
  // With 8 inputs, a group of 2 and a 3 x 3 x 3 window, the matrix path has 8 * 27 = 216 taps and
  // the others 4 * 27 = 108.
  const int64_t inputs = layout == Conv3dWeights::kMatrix ? in.c : group_inputs();
  return inputs * window[kDepth].kernel * window[kRows].kernel * window[kColumns].kernel;
}

uint64_t Conv3dShape::stated_weights() const {
  return Product(
      {out.c, group_inputs(), window[kDepth].kernel, window[kRows].kernel, window[kColumns].kernel});
}

// The sliding window, the transform and the matrix treat the layer as ungrouped; the writer spreads the
// weights of a grouped one over every input.
uint64_t Conv3dShape::read_weights() const {
  // Blocks round the outputs up within each group. For 8 inputs, 12 outputs and a group of 2, each
  // group's 6 outputs take 8 places, so 16 * 4 * 27 = 1728 weights are read where the dims state
  // 1296.
  const auto of = [&](int64_t outputs, int64_t inputs) {
    return Product({outputs, inputs, window[kDepth].kernel, window[kRows].kernel, window[kColumns].kernel});
  };
  if (layout == Conv3dWeights::kPlain) return of(out.c, in.c);
  if (layout == Conv3dWeights::kBlocks)
    return depthwise() ? of(RoundUp4(out.c), 1) : of(int64_t{group} * RoundUp4(out.c / group), in.c / group);
  if (layout == Conv3dWeights::kWinograd)
    return Product({RoundUp4(out.c), in.c, kTilePositions, bytes ? 2 : 1});
  if (layout == Conv3dWeights::kMatrix) return of(RoundUp4(out.c), in.c);
  return 0;
}

int64_t Conv3dShape::strip_columns() const {
  const AxisWindow& w = window[kColumns];
  // A float block at stride 2 with a reach of 3 spans 3 * 2 + 3 = 9 columns.
  return int64_t{row_align() - 1} * w.stride + w.reach();
}

// Ten channels need (10 + 3) / 4 = 3 chunks. The depthwise case also covers a layer of no channels
// and group 0, which must not reach the division.
int64_t Conv3dShape::strip_chunks() const { return (int64_t{depthwise() ? in.c : in.c / group} + 3) / 4; }

uint64_t Conv3dShape::border_bytes() const {
  if (!padded() || layout == Conv3dWeights::kMatrix) return 0;
  // PackInput computes the same pitch for its copy: 12 bordered columns stay 12 for floats and
  // become 16 for bytes.
  const int64_t pitch = (bordered(kColumns) + row_align() - 1) / row_align() * row_align();
  return Product({in.c, bordered(kDepth), bordered(kRows), pitch, element_size()});
}

uint64_t Conv3dShape::work_bytes() const {
  if (layout == Conv3dWeights::kPlain)
    return bytes ? Product({out.d, out.h, out_row_pitch, sizeof(int32_t)}) : 0;
  if (layout == Conv3dWeights::kBlocks) {
    const int64_t stored = (strip_columns() + row_align() - 1) / row_align() * row_align();
    return Product({strip_chunks(), bordered(kDepth), strip_rows(), stored, 4, element_size()});
  }
  if (layout == Conv3dWeights::kWinograd) {
    const uint64_t products = Product({RoundUp4(out.c), kTilePositions, 4, sizeof(int32_t)});
    return Sum(products, Product({in.c, kTilePositions, 4, bytes ? 2 : 4}));
  }
  if (layout == Conv3dWeights::kMatrix) return Product({taps(), kWinogradColumns, element_size()});
  return 0;
}

bool HasDividingGroup(const Conv3dShape& shape) {
  // A negative group fails both branches, and 0 never becomes a divisor.
  if (shape.group > 0) return shape.in.c % shape.group == 0 && shape.out.c % shape.group == 0;
  return shape.group == 0 && shape.in.c == 0 && shape.out.c == 0;
}

bool HasSoundWindows(const Conv3dShape& shape) {
  if (shape.in.c < 0 || shape.out.c < 0) return false;
  for (const Axis axis : {kDepth, kRows, kColumns}) {
    const AxisWindow& w = shape.window[axis];
    // The stride divides below, so it has to be known positive by then.
    if (w.kernel < 1 || w.stride < 1 || w.dilation < 1) return false;
    const int64_t bordered = shape.bordered(axis), outputs = shape.extent(shape.out, axis);
    if (shape.extent(shape.in, axis) < 0 || outputs < 0 || bordered < w.reach()) return false;
    // The output may ask for less than fits, not more. Nine bordered rows with a reach of 3 and
    // stride 2 allow (9 - 3) / 2 + 1 = 4.
    if (outputs > (bordered - w.reach()) / w.stride + 1) return false;
  }
  return true;
}

bool HasFillableBorder(const Conv3dShape& shape) {
  if (!shape.padded()) return true;
  for (const Axis axis : {kDepth, kRows, kColumns}) {
    const AxisWindow& w = shape.window[axis];
    // BorderSource folds an index back only once, so the larger pad decides. With an extent of 3,
    // reflection serves pads up to 2 (index -2 reads 2), and symmetry serves pads up to 3 (index
    // -3 reads 2).
    const int32_t extent = shape.extent(shape.in, axis), pad = std::max(w.before, w.after);
    if (w.before < 0 || w.after < 0) return false;
    switch (shape.border) {
      case Conv3dBorderMode::kConstant:
        break;
      case Conv3dBorderMode::kReplicate:
        if (pad > 0 && extent < 1) return false;
        break;
      case Conv3dBorderMode::kReflect:
        if (pad > 0 && pad >= extent) return false;
        break;
      case Conv3dBorderMode::kSymmetric:
        if (pad > extent) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace zeltora::nn::conv3d
