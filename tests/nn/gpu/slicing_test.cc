// Slice, ShuffleChannelConcat, StridedSlice, Crop and the padding operators.
#include <algorithm>
#include <numeric>

#include "nn/gpu/gpu_fixture.h"
#include "support/nn/conv_reference.h"

namespace zeltora::nn::writer {
namespace {

using namespace test;

// Slices of the given extents along `axis`, in order; all are network outputs.
std::vector<Value> WriteSlice(NetWriter& net, const Dims& dims, int axis,
                              const std::vector<int32_t>& extents) {
  const Value y =
      AddLayer(LayerCode::kSlice, {{net.Input(dims)}, {}, std::vector<TensorFormat>(extents.size())},
               [&](SliceLayerParams& p) {
                 p.axis = axis;
                 p.slice_count = static_cast<int32_t>(extents.size());
                 int32_t end = 0;
                 // Each point is the end of its piece, not its length: extents 2, 3, 4 become 2,
                 // 5, 9. The extents have to add up to the size of the axis if the last piece is
                 // to reach its end.
                 for (size_t i = 0; i < extents.size(); ++i) p.points[i] = end += extents[i];
               });
  std::vector<Value> pieces;
  // The pieces are outputs 0, 1 and so on of one layer, and become network outputs in the same
  // order, which the caller's list of expected tensors has to match.
  for (size_t i = 0; i < extents.size(); ++i) pieces.push_back(y.output(i));
  for (const Value& piece : pieces) net.Output(piece);
  return pieces;
}

// The expected kernel depends on the axis: cuts along the width of a plane have one of their own,
// and the other axes share slice_common.
TEST(GpuSlice, CutsConsecutivePiecesAlongEachAxis) {
  const struct {
    Dims dims;
    int axis;
    std::vector<int32_t> extents;
    const char* kernel;
  } kCases[] = {
      {{2, 9, 5, 6}, 1, {2, 3, 4}, "slice_common"},     {{3, 2, 5, 6}, 0, {1, 2}, "slice_common"},
      {kAwkward, 2, {2, 1, 4}, "slice_common"},         {kAwkwardVolume, 1, {1, 2}, "slice_common"},
      {{2, 3, 4, 13}, 3, {1, 5, 3, 4}, "slice_axis_w"}, {{1, 2, 3, 8}, 3, {4, 4}, "slice_axis_w"},
  };
  Random random;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.extents) + " along " + std::to_string(c.axis));
    const Floats x = SmallInts(random, c.dims);
    NetWriter net;
    const std::vector<Value> pieces = WriteSlice(net, c.dims, c.axis, c.extents);
    std::vector<Floats> expected;
    int32_t start = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      expected.push_back(Generate(pieces[i].dims(), [&](int n, int ch, int d, int y, int w) {
        // Takes the order of Dims, depth last, because c.axis indexes it.
        Dims at = {n, ch, y, w, d};
        // For extents 1, 5, 3, 4 the pieces start at 0, 1, 6 and 9, so column 2 of the third piece
        // reads input column 8.
        at[c.axis] += start;
        return x.at(at.n, at.c, at.d, at.h, at.w);
      }));
      // Moves on only after Generate has filled the piece, since the lambda reads `start` by
      // reference.
      start += c.extents[i];
    }
    // Slicing copies values without arithmetic, so both tolerances are zero.
    ExpectOnGpu(net, {x}, expected, {c.kernel, 0, 0});
  }
}

TEST(GpuSlice, OnePieceRunsNothingAndTooManyAreRefused) {
  Random random;
  NetWriter whole;
  // One piece with all 3 channels is the input itself, and the output has to equal it exactly.
  WriteSlice(whole, kAwkward, 1, {3});
  const Floats x = SmallInts(random, kAwkward);
  ExpectOnGpu(whole, {x}, {x}, {.tolerance = 0, .half_tolerance = 0});
  GpuNet run(whole);
  EXPECT_EQ(run.MainKernel(), "");

  // More than the OpEnv has room for.
  NetWriter many;
  // Asks for 20 pieces of one channel each and gives their dims by hand. Only the axis is set; no
  // points are filled in.
  const Value y = AddLayer(LayerCode::kSlice,
                           {{many.Input({1, 20, 2, 3})}, {}, std::vector<TensorFormat>(20), Dims{1, 1, 2, 3}},
                           [](SliceLayerParams& p) { p.axis = 1; });
  for (size_t i = 0; i < 20; ++i) many.Output(y.output(i));
  SavedNet saved = many.Save(GpuTarget());
  // The refusal shows when the net is loaded, before anything is run.
  EXPECT_EQ(GpuNet(std::move(saved)).load_status(), KivoStatus::kBadArgument);
}

Value WriteShuffleConcat(NetWriter& net, const std::vector<Dims>& shapes, FusedActivation activation,
                         const std::vector<float>& slopes) {
  Wiring wiring;
  for (const Dims& dims : shapes) wiring.inputs.push_back(net.Input(dims));
  // Only PReLU needs slopes, one per output channel; with other activations the list is ignored
  // and can be empty.
  if (activation == FusedActivation::kPrelu) wiring.constants.push_back(PerChannel(slopes));
  const Value y = AddLayer(LayerCode::kShuffleChannelConcat, wiring, [&](ConcatLayerParams& p) {
    p.axis = 1;
    p.activation = activation;
  });
  net.Output(y);
  return y;
}

TEST(GpuShuffleChannelConcat, InterleavesAllInputsAndActivatesOnce) {
  Random random;
  for (const size_t count : {1u, 2u, 3u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(count) + " inputs");
    const Dims part = {2, 3, 5, 6};
    std::vector<Floats> inputs;
    for (size_t i = 0; i < count; ++i) inputs.push_back(SmallInts(random, part));
    const int32_t channels = part.c * static_cast<int32_t>(count);
    // Whole slopes times whole inputs stay whole, which lets the comparison below use zero
    // tolerance.
    const std::vector<float> slopes = random.Ints<float>(channels, -2, 2);
    NetWriter net;
    const Value y = WriteShuffleConcat(net, std::vector<Dims>(count, part), FusedActivation::kPrelu, slopes);
    // Output channel c comes from input c % count, at that input's channel c / count: with 3
    // inputs, channel 7 reads channel 2 of input 1. The slope goes by the output channel. A single
    // input is expected back as it is, without the activation.
    const Floats expected = count == 1 ? inputs[0] : Generate(y.dims(), [&](int n, int c, int, int h, int w) {
      return Activate(inputs[c % count].at(n, c / static_cast<int>(count), h, w), FusedActivation::kPrelu,
                      slopes[c]);
    });
    ExpectOnGpu(net, inputs, {expected}, {.tolerance = 0, .half_tolerance = 0});
  }
}

TEST(GpuShuffleChannelConcat, RefusesWhatItCannotInterleave) {
  // The first case has inputs of 2 and 3 channels, which cannot alternate evenly. The second has
  // nine equal inputs, one more than the largest count run above.
  const std::vector<Dims> kCases[] = {
      {{1, 2, 4, 4}, {1, 3, 4, 4}},
      std::vector<Dims>(9, {1, 2, 4, 4}),
  };
  for (const std::vector<Dims>& shapes : kCases) {
    NetWriter net;
    WriteShuffleConcat(net, shapes, FusedActivation::kNone, {});
    EXPECT_EQ(StatusOnGpu(net), KivoStatus::kBadArgument) << shapes.size();
  }
}

TEST(GpuStridedSlice, TakesEveryStrideFromTheBegin) {
  const struct {
    Dims dims;
    std::vector<int32_t> axes;
    std::vector<int32_t> begin, end, stride;
  } kCases[] = {
      {{2, 5, 7, 10}, {3}, {1}, {9}, {1}},
      {{2, 5, 7, 10}, {1, 2, 3}, {1, 0, 2}, {5, 7, 10}, {2, 3, 3}},
      {{2, 5, 7, 10}, {0, 3}, {1, -4}, {2, 10}, {1, 2}},
      {{1, 4, 6, 9}, {2}, {-3}, {-1}, {1}},
      {kAwkwardVolume, {2, 4}, {1, 1}, {3, 6}, {1, 2}},
  };
  Random random;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.axes) + " from " + testing::PrintToString(c.begin));
    const Floats x = SmallInts(random, c.dims);
    const bool volume = c.dims.d != 1;
    NetWriter net;
    const Value y =
        AddLayer(LayerCode::kStridedSlice, {{net.Input(c.dims)}}, [&](StridedSliceLayerParams& p) {
          for (size_t i = 0; i < c.axes.size(); ++i) {
            p.axes[i] = c.axes[i];
            // begin, end and stride are indexed by the axis itself, while `axes` is a list filled
            // from the front.
            p.begin[c.axes[i]] = c.begin[i];
            p.end[c.axes[i]] = c.end[i];
            p.stride[c.axes[i]] = c.stride[i];
          }
        });
    net.Output(y);
    Dims begin = {0, 0, 0, 0, 0}, stride = {1, 1, 1, 1, 1};
    for (size_t i = 0; i < c.axes.size(); ++i) {
      // Layer axes count depth before height, but Dims keeps depth last, so for a volume axis 2
      // has to be mapped to the depth. For a plane the two orders agree.
      const int axis = volume ? kAxisOfLogicalAxis[c.axes[i]] : c.axes[i];
      // A negative begin counts from one past the end, hence the + 1: -4 on a width of 10 gives 7,
      // and with stride 2 up to 10 the slice reads columns 7 and 9. On this scale -1 is the size
      // itself, so from -3 to -1 on a height of 6 means rows 4 and 5.
      begin[axis] = c.begin[i] < 0 ? c.begin[i] + c.dims[axis] + 1 : c.begin[i];
      stride[axis] = c.stride[i];
    }
    // Uses only the begin and stride; how many elements are taken comes from the dims of the
    // written layer.
    const Floats expected = Generate(y.dims(), [&](int n, int ch, int d, int h, int w) {
      return x.at(begin.n + stride.n * n, begin.c + stride.c * ch, begin.d + stride.d * d,
                  begin.h + stride.h * h, begin.w + stride.w * w);
    });
    ExpectOnGpu(net, {x}, {expected}, {"strided_slice", 0, 0});
  }
}

Value WriteCrop(NetWriter& net, const Dims& dims, int32_t left, int32_t top, int32_t height, int32_t width) {
  const Value y = AddLayer(LayerCode::kCrop, {{net.Input(dims)}}, [&](CropLayerParams& p) {
    p = {left, top, height, width};
  });
  net.Output(y);
  return y;
}

TEST(GpuCrop, CutsAWindowThatLiesInTheInput) {
  Random random;
  const Floats x = SmallInts(random, kAwkward);
  // The negative offsets come with the full extent of their axis, 10 columns or 7 rows.
  const struct {
    int32_t left, top, height, width;
  } kCases[] = {{3, 2, 4, 5}, {-3, 1, 6, 10}, {0, -2, 7, 7}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.left) + ", " + std::to_string(c.top));
    NetWriter net;
    const Value y = WriteCrop(net, x.dims, c.left, c.top, c.height, c.width);
    // A negative offset reads from 0, so a left of -3 gives the same columns as 0 would.
    const int32_t left = std::max(c.left, 0), top = std::max(c.top, 0);
    const Floats expected =
        Generate(y.dims(), [&](int n, int ch, int, int h, int w) { return x.at(n, ch, top + h, left + w); });
    ExpectOnGpu(net, {x}, {expected}, {"strided_slice", 0, 0});
  }
  NetWriter outside;
  // Columns 6 to 10 would be needed, and the input ends at 9.
  WriteCrop(outside, x.dims, 6, 0, 7, 5);
  EXPECT_EQ(StatusOnGpu(outside), KivoStatus::kBadArgument);
}

struct PadCase {
  Dims dims;
  ConvPadType type;
  int32_t left, right, top, bottom, front = 0, back = 0;
};

// Where an output position reads the input, or -1 for the fill.
int32_t Source(int32_t position, int32_t size, ConvPadType type) {
  if (position >= 0 && position < size) return position;
  if (type == ConvPadType::kConstant) return -1;
  if (type == ConvPadType::kReplicate) return std::clamp(position, 0, size - 1);
  return position < 0 ? -position : 2 * (size - 1) - position;
}

Floats PaddedReference(const Floats& x, const Dims& out, const PadCase& c, float fill) {
  return Generate(out, [&](int n, int ch, int d, int h, int w) {
    // An output position minus the leading pad is the input position, negative inside that pad.
    const int32_t sd = Source(d - c.front, x.dims.d, c.type), sh = Source(h - c.top, x.dims.h, c.type),
                  sw = Source(w - c.left, x.dims.w, c.type);
    // Outside on one axis is enough for the fill, so corners and edges of a constant pad need no
    // case of their own. The other modes give no -1 while their pads are smaller than the axis.
    return sd < 0 || sh < 0 || sw < 0 ? fill : x.at(n, ch, sd, sh, sw);
  });
}

// Sends planes and volumes through the same layer; the depth decides whether the kernel's name
// starts with padding_ or padding3d_. Pads differ from side to side in each case, so swapped sides
// would show.
TEST(GpuPadding, FillsTheBorderByMode) {
  const PadCase kCases[] = {
      {kAwkward, ConvPadType::kConstant, 2, 3, 1, 4},
      {kAwkward, ConvPadType::kReflect, 3, 2, 2, 3},
      {kAwkward, ConvPadType::kReplicate, 1, 5, 0, 2},
      {kAwkwardVolume, ConvPadType::kConstant, 1, 2, 2, 1, 1, 2},
      {kAwkwardVolume, ConvPadType::kReflect, 2, 1, 1, 2, 2, 1},
  };
  Random random;
  for (const PadCase& c : kCases) {
    SCOPED_TRACE("mode " + std::to_string(int(c.type)) + ", " + testing::PrintToString(c.dims));
    const Floats x = SmallInts(random, c.dims);
    NetWriter net;
    const Value y = AddLayer(LayerCode::kPadding3d, {{net.Input(c.dims)}}, [&](Padding3dLayerParams& p) {
      p.pad_type = c.type;
      // A fill of 1.5 cannot be mistaken for an input value, as those are whole numbers.
      p.pad_value.set_float(1.5f);
      p.w = {c.left, c.right};
      p.h = {c.top, c.bottom};
      p.d = {c.front, c.back};
    });
    net.Output(y);
    const char* kernel = c.type == ConvPadType::kConstant  ? "constant"
                         : c.type == ConvPadType::kReflect ? "reflect"
                                                           : "replicate";
    ExpectOnGpu(net, {x}, {PaddedReference(x, y.dims(), c, 1.5f)},
                {std::string(c.dims.d > 1 ? "padding3d_" : "padding_") + kernel, 0, 0});
  }
}

// The layer has another parameter struct, without the depth pads set above, but is expected to
// reach the same plane kernels and to give the same reference.
TEST(GpuPadding2dd, ReadsTheOtherLayerAndPadsPlanes) {
  Random random;
  const Floats x = SmallInts(random, kAwkward);
  for (const ConvPadType type : {ConvPadType::kConstant, ConvPadType::kReplicate}) {
    const PadCase c = {kAwkward, type, 3, 1, 2, 2};
    NetWriter net;
    const Value y = AddLayer(LayerCode::kPadding, {{net.Input(x.dims)}}, [&](PaddingLayerParams& p) {
      p.pad_type = type;
      p.pad_value.set_float(-2.0f);
      p.w = {c.left, c.right};
      p.h = {c.top, c.bottom};
    });
    net.Output(y);
    ExpectOnGpu(net, {x}, {PaddedReference(x, y.dims(), c, -2.0f)},
                {type == ConvPadType::kConstant ? "padding_constant" : "padding_replicate", 0, 0});
  }
}

TEST(GpuPadding, RefusesWhatItHasNoKernelFor) {
  // Tells two refusals apart: a mode without a kernel gives kNoBackend, while a pad on an axis
  // that the kernels do not cover gives kBadArgument.
  const struct {
    LayerCode layer;
    Dims dims;
    uint32_t type;
    bool pads_channels;
    KivoStatus status;
  } kCases[] = {
      {LayerCode::kPadding3d, kAwkward, 2, false, KivoStatus::kNoBackend},
      {LayerCode::kPadding3d, kAwkwardVolume, 2, false, KivoStatus::kNoBackend},
      {LayerCode::kPadding3d, kAwkwardVolume, 3, false, KivoStatus::kNoBackend},
      {LayerCode::kPadding3d, kAwkward, 4, false, KivoStatus::kNoBackend},
      {LayerCode::kPadding, kAwkward, 2, false, KivoStatus::kNoBackend},
      {LayerCode::kPadding3d, kAwkward, 0, true, KivoStatus::kBadArgument},
      {LayerCode::kPadding, kAwkward, 0, true, KivoStatus::kBadArgument},
  };
  for (const auto& c : kCases) {
    // The two layers take different parameter structs, so each needs a callback of its own, though
    // both set the same mode and row pads.
    NetWriter net;
    const Value x = net.Input(c.dims);
    net.Output(c.layer == LayerCode::kPadding ? AddLayer(c.layer, {{x}},
                                                         [&](PaddingLayerParams& p) {
                                                           p.pad_type = ConvPadType{c.type};
                                                           p.h = {1, 1};
                                                           if (c.pads_channels) p.c = {1, 0};
                                                         })
                                              : AddLayer(c.layer, {{x}}, [&](Padding3dLayerParams& p) {
                                                  p.pad_type = ConvPadType{c.type};
                                                  p.h = {1, 1};
                                                  // Only a volume gets a depth pad, so a plane is not
                                                  // turned into one.
                                                  p.d = {c.dims.d > 1 ? 1 : 0, 0};
                                                  // Here the flag pads the n member, where the other
                                                  // layer pads c; both have to be refused alike.
                                                  if (c.pads_channels) p.n = {0, 1};
                                                }));
    EXPECT_EQ(StatusOnGpu(net), c.status) << "type " << c.type << ", layer " << int(c.layer);
  }
}

}  // namespace
}  // namespace zeltora::nn::writer
