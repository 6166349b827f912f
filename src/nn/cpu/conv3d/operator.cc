// The Conv3D operator: checks the node, then computes one batch item after another. Every failure is reported
// by the level that finds it and by each level that passes it on.
#include <cinttypes>
#include <limits>
#include <type_traits>

#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/conv3d/conv3d.h"
#include "nn/cpu/conv3d/kernels.h"

namespace zeltora::nn {
namespace conv3d {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "3c9a61f0d4e2485b97a1c06e2f8d3b57";

// Who reports, for each type.
template <class T>
struct Names {
  static constexpr bool kBytes = sizeof(T) == 1;
  static constexpr const char* kForward = kBytes ? "mf_Kivo_Conv3D_U8_forward" : "mf_Kivo_Conv3D_FL_forward";
  static constexpr const char* kWorker =
      kBytes ? "mf_Kivo_Conv3D_U8_Struct_Set" : "mf_Kivo_Conv3D_FL_Struct_Set";
  static constexpr const char* kSliding =
      kBytes ? "mf_Kivo_Conv3D_SLIDEW_Forward_U8_Inner" : "mf_Kivo_Conv3D_SLIDEW_Forward_FL_Inner";
  using Bias = std::conditional_t<kBytes, int32_t, float>;
};

const Conv3dLayerParams& ParamsOf(Node node) { return node.params<Conv3dLayerParams>(); }

// Index of the constant that holds the bias. With a single constant it is 0, the weights
// themselves, so the null check in ComputeItems does not refuse a node merely for having no bias.
// FrameOf uses the index only when has_bias is set.
uint32_t BiasConstant(Node node) { return node.constant_count() >= 2 ? 1 : 0; }

bool IsKnownLayout(LayoutCode layout) {
  return layout == Conv3dWeights::kPlain || layout == Conv3dWeights::kBlocks ||
         layout == Conv3dWeights::kWinograd || layout == Conv3dWeights::kMatrix;
}

bool IsWinogradWindow(const Conv3dShape& shape) {
  return std::ranges::all_of(
      shape.window, [](const AxisWindow& w) { return w.kernel == 3 && w.stride == 1 && w.dilation == 1; });
}

// Copies nothing: the volume points into the tensor at channel 0 of the batch item, so writes
// through it land in the output. Volume derives its slice and channel steps from depth, height and
// row pitch alone, so slices and channels must follow each other without gaps.
template <class T>
Volume<T> ItemOf(const TensorRecord& tensor, int batch) {
  const TensorView<T> view = ViewOf<T>(tensor);
  return {view.channel(batch, 0), view.dims.c, view.dims.d, view.dims.h, view.dims.w, view.pitch.row};
}

// The unnamed pointer carries no value; FrameOf passes a null one whose type goes with the
// overload. Slopes are fetched for PReLU alone, one per output channel.
ConvOutput<float> StageOf(Node node, const float* bias, const float*) {
  const FusedActivation code = ParamsOf(node).activation;
  // Any activation code outside these three runs as kNone instead of failing. An infinite limit
  // then means that there is no upper bound; only ReLU6 sets 6.
  const bool known =
      code == FusedActivation::kRelu || code == FusedActivation::kRelu6 || code == FusedActivation::kPrelu;
  return {.bias = bias,
          .slopes = code == FusedActivation::kPrelu ? FusedSlopes(node, node.output().dims.c) : nullptr,
          .activation = known ? code : FusedActivation::kNone,
          .limit = code == FusedActivation::kRelu6 ? 6.0f : std::numeric_limits<float>::infinity()};
}

// Byte sums are scaled back by multiplier and shift and moved to the output's zero point. The
// node's activation code is not consulted here.
ConvOutput<uint8_t> StageOf(Node node, const int32_t* bias, const uint8_t*) {
  const Conv3dLayerParams& p = ParamsOf(node);
  return {bias, VectorRequantizer(Requantizer{p.multiplier, p.shift, ZeroPointOf(node.output())})};
}

// Gathers what a path needs for one batch item. The scratch is split as Conv3dShape counts it: the
// bordered input in front, the work area border_bytes() behind it. When nothing is bordered that
// offset is 0 and the work area starts at the scratch itself.
template <class T>
Conv3dFrame<T> FrameOf(Node node, const Conv3dShape& shape, int batch, std::byte* scratch) {
  using Bias = typename Names<T>::Bias;
  const Conv3dLayerParams& p = ParamsOf(node);
  const Bias* const bias = p.has_bias != 0 ? node.constant_data<Bias>(BiasConstant(node)) : nullptr;
  // The matrix path gets the unpadded input and finds window, border mode and fill in the frame.
  // This condition must agree with border_bytes(), which reserves no room for that layout; a copy
  // made anyway would overrun into the work area.
  const bool bordered = shape.layout != Conv3dWeights::kMatrix && shape.padded();
  Conv3dFrame<T> frame = {.input = ItemOf<const T>(node.input(), batch),
                          .output = ItemOf<T>(node.output(), batch),
                          .group = shape.group,
                          .window = shape.window,
                          .border = shape.border,
                          .fill = 0,
                          .weights = node.constant_data<T>(),
                          .stage = StageOf(node, bias, static_cast<const T*>(nullptr)),
                          .weight_zero_point = ZeroPointOf(node.constant()),
                          .input_zero_point = ZeroPointOf(node.input()),
                          .work = scratch + shape.border_bytes()};
  if constexpr (sizeof(T) == 1) {
    frame.fill = p.pad_value.as_byte();
  } else {
    frame.fill = p.pad_value.as_float();
  }
  // From here on frame.input is the copy in the scratch, with the pads counted in its extents, so
  // a path that receives it can start each window at the output's own position.
  if (bordered) {
    const Conv3dBorderRecord<T> record = {frame.input, shape.border, shape.window, frame.fill,
                                          reinterpret_cast<T*>(scratch)};
    if constexpr (sizeof(T) == 1) {
      frame.input = mf_Kivo_Conv3D_PackInput_U8(record);
    } else {
      frame.input = mf_Kivo_Conv3D_PackInput_FL(record);
    }
  }
  return frame;
}

// What the layout's path asks of the node beyond the common checks.
template <class T>
KivoStatus CheckPath(Node node, const Conv3dShape& shape) {
  const char* const name = Names<T>::kWorker;
  // Kernels store whole vectors, also past the last column. Five float columns are written as
  // eight, so the row pitch must be a multiple of 4, or of 8 for bytes; otherwise the store would
  // spill into the next row.
  if (ViewOf<const T>(node.output()).pitch.row % shape.row_align() != 0)
    return Fail(name, "[ERROR] The output rows are not padded to whole vectors.", kBadArgument);
  if constexpr (sizeof(T) == 1) {
    if (ParamsOf(node).shift > kMaxRequantShift)
      return Fail(name, "[ERROR] Invalid requantisation shift.", kBadArgument);
  }
  if (shape.layout == Conv3dWeights::kWinograd && !IsWinogradWindow(shape))
    return Fail(name, "[ERROR] Winograd weights serve 3 x 3 x 3 windows of stride 1 only.", kBadArgument);
  if (shape.layout == Conv3dWeights::kPlain) {
    // RunSlidingWindow repeats this lookup and calls the result without testing it, so a window
    // that has no kernel must be turned away here.
    const bool found = sizeof(T) == 1 ? FindKernel(kByteSlidingKernels, shape.window, false) != nullptr
                                      : FindKernel(kFloatSlidingKernels, shape.window, false) != nullptr;
    if (!found) return Fail(Names<T>::kSliding, "Don't have match implement in SLIDEW", kBadArgument);
  }
  return kOk;
}

// Computes one batch item, from the checks that depend on border, scratch and layout to the path
// itself. It relies on ComputeItems for the pointers, the group and the window geometry: the
// shape's sizes divide by the group, for instance.
template <class T>
KivoStatus ComputeItem(Node node, int batch) {
  const char* const name = Names<T>::kWorker;
  const Conv3dShape shape = Conv3dShape::Of(node);
  // Comes before the size and the copy, because a pad that the mode cannot fill would make
  // BorderSource name a position outside the input.
  if (!HasFillableBorder(shape))
    return Fail(name, "[ERROR] The border cannot be filled from the input.", kBadArgument);
  const SizedScratchEnv& env = node.env<SizedScratchEnv>();
  const uint64_t need = shape.scratch_bytes();
  if (need > env.scratch_size) {
    Log(name, "Prepare Memory is not match %" PRIu64 " %u\n", need, uint32_t{env.scratch_size});
    return kBadArgument;
  }
  // An unknown layout is not logged at this level. It has to leave before the dispatch below,
  // whose last branch takes every remaining layout for the matrix one.
  if (!IsKnownLayout(shape.layout)) return kCannotRun;
  if (const KivoStatus status = CheckPath<T>(node, shape); Failed(status)) return status;

  const Conv3dFrame<T> frame = FrameOf<T>(node, shape, batch, node.net().workspace(env.scratch));
  if (shape.layout == Conv3dWeights::kPlain) {
    RunSlidingWindow(frame);
  } else if (shape.layout == Conv3dWeights::kBlocks) {
    RunBlocks(frame, shape.depthwise());
  } else if (shape.layout == Conv3dWeights::kWinograd) {
    RunWinograd(frame);
  } else {
    RunMatrix(frame);
  }
  return kOk;
}

// Checks the node once, then runs its items in order. The first failing item ends the run, and the
// outputs of the items before it stay written. With a batch size of 0 the loop does nothing and
// the result is kOk.
template <class T>
KivoStatus ComputeItems(Node node) {
  const char* const name = Names<T>::kForward;
  const TensorRecord &in = node.input(), &out = node.output();
  if (in.dims.n != out.dims.n)
    return Fail(name, "Error: The batch size of input and output is not equal.", kBadArgument);

  const void* const weights = node.constant_count() > 0 ? node.constant_data<void>() : nullptr;
  // Without constants both pointers stay null and the node is refused below.
  const void* const bias = node.constant_count() > 0 ? node.constant_data<void>(BiasConstant(node)) : nullptr;
  if (!in.data.get() || !bias || !weights || !out.data.get()) {
    Log(name, "[PTR ERROR] In:%p Out:%p Knl:%p Bias:%p \n", in.data.get(), out.data.get(), weights, bias);
    return kBadArgument;
  }
  // Both tensors are held against the input's type, so an output of another type fails here as
  // well.
  if (!HoldsVolumes(in, in.type) || !HoldsVolumes(out, in.type))
    return Fail(name, "[ERROR] Conv3D needs five-dimensional tensors of one type.", kBadArgument);
  const Conv3dShape shape = Conv3dShape::Of(node);
  // Must precede every use of the shape that divides by the group.
  if (!HasDividingGroup(shape)) {
    Log(name, "[GRP ERROR]: In:%d Out:%d Grp:%d \n", in.dims.c.get(), out.dims.c.get(), shape.group);
    return kBadArgument;
  }
  if (!HasSoundWindows(shape)) return Fail(name, "[ERROR] Invalid convolution geometry.", kBadArgument);

  for (int batch = 0; batch < out.dims.n; ++batch) {
    if (const KivoStatus status = ComputeItem<T>(node, batch); Failed(status)) return status;
  }
  return kOk;
}

KivoStatus mf_Kivo_Conv3D_Forward(Node node) {
  if (node.input().type == DataTypeCode::kFloat32) {
    const KivoStatus status = ComputeItems<float>(node);
    if (Failed(status)) Log(kTag, "%s", "[ERROR] mf_Kivo_Conv3D_FL_forwardn");
    return status;
  }
  if (node.input().type == DataTypeCode::kUint8) {
    return LogIfFailed(kTag, "[ERROR] mf_Kivo_Conv3D_U8_forward", ComputeItems<uint8_t>(node));
  }
  return Fail(kTag, "[Error]: Unsupported Data Type.", kUnsupported);
}

template <class T>
bool HasWholeConstants(Node node, const Conv3dShape& shape) {
  if (!PackedConstantWith<T>(node, 0, shape.stated_weights(), shape.read_weights())) return false;
  // The cast cannot meet a negative count, since Prepare has already passed the shape through
  // HasSoundWindows.
  const auto outputs = static_cast<size_t>(shape.out.c);
  return ParamsOf(node).has_bias == 0 ||
         ConstantWith<typename Names<T>::Bias>(node, BiasConstant(node), outputs) != nullptr;
}

// Once the shapes are known, so that no run pays for it: the paths read as many weights and biases as the
// channel counts and the window give. A node that the forward refuses anyway is left to it.
KivoStatus mf_Kivo_Conv3D_Prepare(Node node) {
  const bool bytes = node.input().type == DataTypeCode::kUint8;
  if ((!bytes && node.input().type != DataTypeCode::kFloat32) || node.constant_count() == 0) return kOk;
  const Conv3dShape shape = Conv3dShape::Of(node);
  // Group and windows are tested first because read_weights() divides by the group. For an unknown
  // layout it would return 0, which says nothing about the constant's length.
  if (!HasDividingGroup(shape) || !HasSoundWindows(shape) || !IsKnownLayout(shape.layout)) return kOk;
  const bool whole = bytes ? HasWholeConstants<uint8_t>(node, shape) : HasWholeConstants<float>(node, shape);
  return whole ? kOk : Fail(__func__, "[ERROR] A constant is missing or too short.", kBadArgument);
}

size_t PlannedScratchBytes(Node node) { return Conv3dScratchBytes(node); }

// The planner reserves Conv3dScratchBytes, which is the same scratch_bytes() that ComputeItem
// later compares with the environment's scratch_size. A change to one path's needs therefore
// belongs in Conv3dShape, where both sides see it.
constexpr OpDescriptor kOperators[] = {
    WithPrepare<mf_Kivo_Conv3D_Prepare>(
        CpuOperator<OpCode::kCpuConv3d, mf_Kivo_Conv3D_Forward,
                    EnvLayout{.size = 40, .kept = Words(2), .rebased = Words(1)}>(
            PlanSizedScratch<PlannedScratchBytes>)),
};

}  // namespace

// Entry points for a single item. They start at ComputeItem, so the caller must have made sure of
// what ComputeItems checks: equal batch sizes, data pointers, tensor types, group and windows.
KivoStatus mf_Kivo_Conv3D_FL_Struct_Set(Node node, int batch) { return ComputeItem<float>(node, batch); }
KivoStatus mf_Kivo_Conv3D_U8_Struct_Set(Node node, int batch) { return ComputeItem<uint8_t>(node, batch); }

}  // namespace conv3d

std::span<const OpDescriptor> CpuConv3dOperators() { return conv3d::kOperators; }

// Yields 0 for a node that the forward will refuse, which leaves the error to the run. The tests
// go first because the sizes are meaningful only for a shape that passes them.
uint64_t Conv3dScratchBytes(Node node) {
  const conv3d::Conv3dShape shape = conv3d::Conv3dShape::Of(node);
  if (!HasDividingGroup(shape) || !HasSoundWindows(shape) || !HasFillableBorder(shape)) return 0;
  return shape.scratch_bytes();
}

}  // namespace zeltora::nn
