/*
 * Builds the layers that join, split, reorder, repeat and resample tensors. Most builders only
 * fill in a parameter record and leave the output's dims to shape inference. The two joins also go
 * through OutputFormat, which settles the output's quantisation, and for a quantised first input
 * through SetMultipliers, which rescales every input to it. Reshape and TransposeChannelBlocks
 * step in further, because they fix dims or choose the operator themselves.
 */
#include "netwriter/layers/layout.h"

#include <algorithm>
#include <numeric>

namespace zeltora::nn::writer {
namespace {

// A quantisation given for a float input is ignored, so callers can pass their option on without
// checking the type.
TensorFormat OutputFormat(Value x, const OutputQuantization& output) {
  TensorFormat format = x.format();
  if (x.quantized() && output) format.quantization = *output;
  return format;
}

// Input i's scale over the output's.
Multipliers JoinMultipliers(const std::vector<Value>& inputs, const TensorFormat& output) {
  std::vector<double> factors;
  // With input scales of 0.02 and 0.01 and an output scale of 0.02 the factors are 1 and 0.5. Only
  // scales enter here; zero points play no part in the multipliers.
  for (const Value& input : inputs) factors.push_back(input.quantization().scale / output.quantization.scale);
  return WithSharedShift(factors, kWideMultiplierBits);
}

void SetMultipliers(ConcatLayerParams& p, const std::vector<Value>& inputs, const TensorFormat& output) {
  // The record holds a fixed number of multipliers, so the count is checked before the copy below
  // writes one for each input.
  Require(inputs.size() <= kMaxRequantizedInputs, "too many uint8 inputs to join");
  const Multipliers multipliers = JoinMultipliers(inputs, output);
  std::copy(multipliers.values.begin(), multipliers.values.end(), p.multipliers.begin());
  p.shift = multipliers.shift;
}

}  // namespace

Value Concat(std::vector<Value> inputs, int axis, CombineOptions options) {
  Require(inputs.size() >= 2, "Concat joins two inputs or more");
  const TensorFormat format = OutputFormat(inputs.front(), options.output);
  std::vector<Constant> constants;
  // The slopes go in only with kPrelu, so slopes set beside another activation are dropped.
  if (options.activation == FusedActivation::kPrelu) constants.push_back(options.slopes);
  return AddLayer(LayerCode::kConcat, {inputs, constants, {format}}, [&](ConcatLayerParams& p) {
    p.axis = axis;
    p.activation = options.activation;
    // The first input decides for all of them. The multipliers must be computed against the same
    // format that was declared for the output.
    if (inputs.front().quantized()) SetMultipliers(p, inputs, format);
  });
}

std::vector<Value> Slice(Value x, int axis, const std::vector<int32_t>& sizes) {
  Require(!sizes.empty() && sizes.size() <= kMaxSlices, "a Slice has one to ten outputs");
  // AddLayer returns the first output of the layer; the others are fetched from it by index below.
  // Each output has the input's format, quantisation included.
  const Value first =
      AddLayer(LayerCode::kSlice, {{x}, {}, std::vector(sizes.size(), x.format())}, [&](SliceLayerParams& p) {
        p.axis = axis;
        p.slice_count = static_cast<int32_t>(sizes.size());
        int32_t end = 0;
        // The points are running ends, not sizes: sizes of 2, 3 and 4 give 2, 5 and 9. The last
        // point is therefore the sum of all the sizes.
        for (size_t i = 0; i < sizes.size(); ++i) p.points[i] = end += sizes[i];
      });
  std::vector<Value> outputs;
  for (size_t i = 0; i < sizes.size(); ++i) outputs.push_back(first.output(i));
  return outputs;
}

Value ShuffleChannelConcat(Value a, Value b, OutputQuantization output) {
  const TensorFormat format = OutputFormat(a, output);
  // Uses the record of Concat with the axis fixed to the channels, so the uint8 multipliers are
  // set in the same way.
  return AddLayer(LayerCode::kShuffleChannelConcat, {{a, b}, {}, {format}}, [&](ConcatLayerParams& p) {
    p.axis = kAxisC;
    if (a.quantized()) SetMultipliers(p, {a, b}, format);
  });
}

Value ShuffleChannel(Value x, int groups) {
  return AddLayer(LayerCode::kShuffleChannel, {{x}}, [&](ShuffleChannelLayerParams& p) {
    p.groups = groups;
    // The record has two words for the group count, and both must get the same value.
    p.gpu_groups = groups;
  });
}

Value Reshape(Value x, const Dims& target, LayoutCode order) {
  // Only kNcdhw makes the output a volume. With kNhwc the output tensor is still declared kNchw,
  // and the element order is told to the layer through p.layout alone.
  const bool volume = order == LayoutCode::kNcdhw;
  TensorFormat format = x.format();
  format.layout = volume ? LayoutCode::kNcdhw : LayoutCode::kNchw;
  // AddNode is used here because the callback needs the node itself, to correct the output's dims
  // as well as to fill in the record.
  return AddNode(LayerCode::kReshape, {{x}, {}, {format}}, [&](Node node) {
    auto& p = node.params<ReshapeLayerParams>();
    p.target = {target.n, target.c, target.h, target.w};
    p.target_d = target.d;
    p.layout = order;
    // Shape inference keeps the D of a planar output.
    if (!volume) node.output().dims.d = 1;
  });
}

Value Flatten(Value x) { return AddLayer(LayerCode::kFlatten, {{x}}); }

Value Permute(Value x, const std::vector<int32_t>& order) {
  Require(order.size() <= 4, "Permute orders four axes");
  return AddLayer(LayerCode::kPermute, {{x}}, [&](PermuteLayerParams& p) {
    // The axes not named follow in their own order, as the operator takes them.
    std::vector<int32_t> full = order;
    // An order of {kAxisN, kAxisH} is completed to N, H, C, W, while axis_count below stays 2, the
    // number of axes the caller named.
    for (int32_t axis = kAxisN; axis <= kAxisW; ++axis) {
      if (std::find(order.begin(), order.end(), axis) == order.end()) full.push_back(axis);
    }
    // A repeated or unknown axis leaves some real axis unnamed, which the loop then appends, so
    // the list grows past four. The size alone thus proves that this is a permutation.
    Require(full.size() == 4, "Permute needs a permutation");
    p.order = {full[0], full[1], full[2], full[3]};
    p.axis_count = static_cast<int32_t>(order.size());
    p.enabled = 1;
  });
}

Value Transpose(Value x, const std::array<int32_t, 4>& order) {
  return AddLayer(LayerCode::kTranspose, {{x}}, [&](TransposeLayerParams& p) {
    // The record has room for five axes; the fifth entry is unused for four dimensions and set to
    // 0.
    p.order = {order[0], order[1], order[2], order[3], 0};
  });
}

Value TransposeVolume(Value x, const std::array<int32_t, 5>& order) {
  return AddLayer(LayerCode::kTranspose, {{x}}, [&](TransposeLayerParams& p) {
    p.order = {order[0], order[1], order[2], order[3], order[4]};
  });
}

// The form that exchanges the last two of five axes: blocks of H x W elements, `rows` x `columns` of them.
Value TransposeChannelBlocks(Value x, int rows, int columns) {
  const Dims dims = x.dims();
  // The product is taken in 64 bits so that large arguments cannot overflow and match by accident.
  // Because it equals C, the output can be declared with the input's own dims. With 3 rows and 4
  // columns, plane 6 is at row 1, column 2 and moves to 2 * 3 + 1 = 7.
  Require(int64_t{rows} * columns == dims.c, "the blocks must be the channels");
  const Value y =
      AddLayer(LayerCode::kTranspose, {{x}, {}, {x.format()}, dims}, [&](TransposeLayerParams& p) {
        p.order = {0, 1, 2, 4, 3};
        p.extents = {dims.h, dims.w, rows, columns};
      });
  // This form is bound to the CPU transpose explicitly instead of leaving the choice of operator
  // open.
  return y.RunWith(OpCode::kCpuTranspose);
}

Value Tile(Value x, const Dims& repeats) {
  return AddLayer(LayerCode::kTile, {{x}}, [&](TileLayerParams& p) {
    p.repeats = {repeats.n, repeats.c, repeats.h, repeats.w};
    // A repeat of 1 along D is written as 0, which leaves a planar input planar; a repeat of 3 is
    // written as 3.
    p.repeat_d = repeats.d == 1 ? 0 : repeats.d;
  });
}

// Both mode words: shape inference checks one, the operators follow the other.
Value DepthToSpace(Value x, int block, DepthToSpaceMode mode) {
  return AddLayer(LayerCode::kDepthToSpace, {{x}}, [&](DepthToSpaceLayerParams& p) {
    p.block = block;
    p.declared_mode = mode;
    p.mode = mode;
  });
}

Value ResizeBilinear(Value x, int height, int width, const BilinearOptions& options) {
  return AddLayer(LayerCode::kResizeBilinear, {{x}}, [&](ResizeBilinearLayerParams& p) {
    p.align_corners = options.align_corners;
    p.half_pixel = options.half_pixel;
    p.out_h = height;
    p.out_w = width;
    // The record keeps this in one byte, so the caller's value must lie within 0 .. 255.
    p.weight_bits = static_cast<uint8_t>(options.weight_bits);
  });
}

Value ResizeNearest(Value x, int height, int width, NearestSampling sampling) {
  return AddLayer(LayerCode::kResizeNearestNeighbor, {{x}}, [&](ResizeNearestLayerParams& p) {
    p.sampling = sampling;
    p.out_h = height;
    p.out_w = width;
  });
}

Value UpSample(Value x, int factor, float multiplier) {
  return AddLayer(LayerCode::kUpSample, {{x}}, [&](UpSampleLayerParams& p) {
    p.factor = factor;
    p.multiplier = multiplier;
  });
}

}  // namespace zeltora::nn::writer
