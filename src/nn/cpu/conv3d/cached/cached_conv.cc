/*
 * Runs a convolution node on kernels that work through a shared cache block. At preparation the
 * node's constants are measured against the kernel chosen for it; at each forward the input type
 * picks the float or byte path, the node is checked again and a kernel is chosen afresh. The node
 * is then cut into slices, one for each batch item and group, and each slice is turned into the
 * argument struct that the kernel takes. Slices run one after another because they share the same
 * cache block and border scratch. The checks must come first, since the slicing code uses their
 * results without testing them again.
 */
#include "nn/cpu/conv3d/cached/cached_conv.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/activation.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/requantize.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/conv3d/cached/kernel_choice.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "7e1d05b9a3c84f26b0d9e47a51c3f682";

const ConvLayerParams& ParamsOf(Node node) { return node.params<ConvLayerParams>(); }

// Null when the network has none that can be used.
const TensorRecord* CacheTensorOf(NetImage net) {
  // Index 0 means that the network names no cache tensor, so tensor 0 itself cannot serve as one.
  if (!net.cache_tensor()) return nullptr;
  const TensorRecord& cache = net.at(net.cache_tensor());
  return cache.memory_class >= 1 && cache.data.get() ? &cache : nullptr;
}

// Counts each extent after rounding it up to its alignment, so padding counts as usable room: an
// extent of 30 aligned to 16 contributes 32.
uint32_t CacheBytes(const TensorRecord& cache) {
  const Dims dims = cache.dims, align = cache.align;
  uint32_t bytes = ElementBytes(cache.type);
  for (int axis = 0; axis < kRank; ++axis) bytes *= static_cast<uint32_t>(AlignUp(dims[axis], align[axis]));
  return bytes;
}

// The channels of one batch item that a kernel is called for.
template <class T, class Bias>
struct Slice {
  PlaneStack<const T> input;
  PlaneStack<T> output;
  // Index within the whole node, not within the group; per-channel data such as bias and slopes is
  // offset by it.
  int first_output;
  const T* weights;
  const Bias* bias;
  T* cache;
  T* border;
};

// Needs equal batch sizes, which both callers test first, because the loop counts output items and
// takes the input item of the same index. `call` returns nothing, so once the group check passes
// the result is kOk.
template <class T, class Bias, class Call>
KivoStatus ForEachSlice(Node node, const char* name, Call call) {
  const ConvLayerParams& conv = ParamsOf(node);
  const auto in = ViewOf<const T>(node.input());
  const auto out = ViewOf<T>(node.output());
  const bool depthwise = IsDepthwiseConv(node);
  // A depthwise node counts as one group, so its kernel gets all channels in one call and steps
  // through them itself.
  const int groups = depthwise ? 1 : conv.group.get();
  // Testing for groups below 1 first keeps the remainders from dividing by zero.
  if (groups < 1 || in.dims.c % groups != 0 || out.dims.c % groups != 0)
    return Fail(name, "[ERROR]: Group convolution error.", kBadArgument);

  const int inputs = in.dims.c / groups, outputs = out.dims.c / groups;
  // Example: 8 inputs and 4 outputs in 2 groups with a 3 x 3 kernel give 4 inputs and 2 outputs a
  // group, so 4 * 3 * 3 = 36 weights an output, and group 1 starts at weight 2 * 36 = 72. A
  // depthwise node has only group 0, so its offset is 0.
  const ptrdiff_t weights_per_output = ptrdiff_t{inputs} * conv.kernel_h * conv.kernel_w;
  // A depthwise node takes any nonzero flag as a bias, other nodes only 1. HasWholeConstants uses
  // the same test, so change both together or a bias could be read that was not measured.
  const Bias* const bias =
      (depthwise ? conv.has_bias != 0 : conv.has_bias == 1) ? node.constant_data<Bias>(1) : nullptr;
  const bool padded = conv.pad_top > 0 || conv.pad_left > 0 || conv.pad_bottom > 0 || conv.pad_right > 0;
  for (int n = 0; n < out.dims.n; ++n) {
    for (int group = 0; group < groups; ++group) {
      const int first = group * outputs;
      // The cache tensor is dereferenced without a test, which relies on WithKernel having refused
      // a node without one.
      call(Slice<T, Bias>{.input = in.item(n).Channels(group * inputs, inputs),
                          .output = out.item(n).Channels(first, outputs),
                          .first_output = first,
                          .weights = node.constant_data<T>() + first * weights_per_output,
                          .bias = bias ? bias + first : nullptr,
                          .cache = CacheTensorOf(node.net())->data_as<T>(),
                          .border = padded ? ScratchOf<T>(node) : nullptr});
    }
  }
  return kOk;
}

CachedConvArgs FloatArgs(Node node, const Slice<float, float>& slice) {
  const ConvLayerParams& conv = ParamsOf(node);
  // Slopes are looked up for all output channels of the node, then moved to the first channel of
  // the slice below.
  const float* const slopes =
      conv.activation == FusedActivation::kPrelu ? FusedSlopes(node, node.output().dims.c) : nullptr;
  return {.input = slice.input.data,
          .in_channels = slice.input.channels,
          .in_height = slice.input.height,
          .in_width = slice.input.width,
          .in_pitch = static_cast<int32_t>(slice.input.plane_pitch),
          .output = slice.output.data,
          .out_channels = slice.output.channels,
          .out_height = slice.output.height,
          .out_width = slice.output.width,
          .out_pitch = static_cast<int32_t>(slice.output.plane_pitch),
          .weights = slice.weights,
          .bias = slice.bias,
          .has_bias = static_cast<int32_t>(conv.has_bias),
          .pad_left = conv.pad_left,
          .pad_top = conv.pad_top,
          .pad_right = conv.pad_right,
          .pad_bottom = conv.pad_bottom,
          .act_max = conv.activation == FusedActivation::kRelu6 ? 6 : std::numeric_limits<float>::max(),
          .slopes = slopes ? slopes + slice.first_output : nullptr,
          .act_code = static_cast<int32_t>(conv.activation.get()),
          .cache = slice.cache,
          .border = slice.border};
}

// Unlike the float arguments, these carry a row pitch as well as a plane pitch, and zero points,
// multiplier and shift in place of an activation.
CachedConvKernelParamsU8 ByteParams(Node node, const Slice<uint8_t, int32_t>& slice) {
  const ConvLayerParams& conv = ParamsOf(node);
  return {.pucInData = slice.input.data,
          .iInCh = slice.input.channels,
          .iInH = slice.input.height,
          .iInW = slice.input.width,
          .iInPitch = static_cast<int32_t>(slice.input.row_pitch),
          .iInChStride = static_cast<int32_t>(slice.input.plane_pitch),
          .pucOutData = slice.output.data,
          .iOutCh = slice.output.channels,
          .iOutH = slice.output.height,
          .iOutW = slice.output.width,
          .iOutPitch = static_cast<int32_t>(slice.output.row_pitch),
          .iOutChStride = static_cast<int32_t>(slice.output.plane_pitch),
          .iBiasFlag = static_cast<int32_t>(conv.has_bias),
          .pucWeight = slice.weights,
          .piBias = slice.bias,
          .ucWeightZeroPoint = ZeroPointOf(node.constant()),
          .ucOutZeroPoint = ZeroPointOf(node.output()),
          .ucInZeroPoint = ZeroPointOf(node.input()),
          .iMultiplier = conv.multiplier,
          .iShift = conv.shift,
          .iPadLeft = conv.pad_left,
          .iPadTop = conv.pad_top,
          .iPadRight = conv.pad_right,
          .iPadBottom = conv.pad_bottom,
          .ucPadValue = conv.pad_value.as_byte(),
          .pucCache = slice.cache,
          .pucBorderBuf = slice.border};
}

// The OpEnv does not record the size of the scratch, so the workspace is the only bound.
bool BorderFitsWorkspace(Node node) {
  const uint64_t bytes = BorderBytes(node);
  const uint64_t size = node.net().header().workspace_size;
  // If the scratch began before the workspace, this unsigned difference would wrap to a huge value
  // and fail the test below.
  const uint64_t begin =
      std::bit_cast<uintptr_t>(ScratchOf<void>(node)) - std::bit_cast<uintptr_t>(node.net().workspace());
  // Comparing with the room left avoids a sum that could overflow, and `begin <= size` must come
  // first so that the subtraction cannot wrap. With size 1000 and begin 900, 100 bytes fit and 101
  // do not.
  return bytes == 0 || (begin <= size && bytes <= size - begin);
}

// The kernels read as many values as the channel counts give.
template <class T, class Bias>
bool HasWholeConstants(Node node, const CachedKernel& kernel) {
  const ConvLayerParams& conv = ParamsOf(node);
  const bool depthwise = IsDepthwiseConv(node);
  // A negative channel count becomes 0 here; converted directly to size_t it would turn into an
  // enormous one.
  const size_t outputs = std::max<int>(node.output().dims.c, 0);
  // For 3 x 3 kernels, 8 depthwise outputs need 8 * 9 = 72 values, while 8 outputs over 4 inputs
  // need 8 * 4 * 9 = 288.
  const size_t plain =
      outputs * (depthwise ? 1 : std::max<int>(node.input().dims.c, 0)) * conv.kernel_h * conv.kernel_w;
  if (!PackedConstantWith<T>(node, 0, plain, kernel.weights)) return false;
  if ((depthwise ? conv.has_bias != 0 : conv.has_bias == 1) && !ConstantWith<Bias>(node, 1, outputs))
    return false;
  // Only the float arguments have a field for slopes, so bytes need no such test.
  if constexpr (std::is_same_v<T, float>) {
    if (conv.activation == FusedActivation::kPrelu && !FusedSlopes(node, node.output().dims.c)) return false;
  }
  return true;
}

bool HasData(Node node) {
  return node.input().data.get() && node.output().data.get() &&
         node.output().type == node.input().type.get() && node.constant_count() > 0;
}

// Checks the node and chooses its kernel, which it hands to `run`.
template <class Run>
KivoStatus WithKernel(Node node, const char* name, Run run) {
  // This has to come first: it establishes that there is a constant, whose layout the choice of
  // kernel reads below.
  if (!HasData(node)) return Fail(name, "[ERROR] Missing or mismatched data.", kBadArgument);
  if (!HasSoundGeometry(node)) return Fail(name, "[ERROR] Invalid convolution geometry.", kBadArgument);
  const TensorRecord* const cache = CacheTensorOf(node.net());
  const std::optional<CachedKernel> kernel = ChooseCachedKernel(node, node.constant().layout);
  // A cache block of exactly the size the kernel asks for is accepted. These cases give
  // kUnsupported, which the forward reports again under its own tag, unlike the kBadArgument
  // failures around them.
  if (!cache || !kernel || kernel->cache_bytes > CacheBytes(*cache))
    return Fail(name, "[ERROR] Unsupported Cached-optimizing Convolution.", kUnsupported);
  if (!BorderFitsWorkspace(node))
    return Fail(name, "[ERROR] The border buffer exceeds the workspace.", kBadArgument);
  return run(*kernel);
}

KivoStatus mf_Kivo_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(Node node) {
  return WithKernel(node, __func__, [&](const CachedKernel& kernel) {
    return mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide_Cache(node, kernel.for_floats);
  });
}

KivoStatus mf_Kivo_Conv_Cached_Opt_U8_OpEnv_KnlSlide(Node node) {
  if (ParamsOf(node).shift > kMaxRequantShift)
    return Fail({}, "[ERROR] Invalid requantisation shift.", kBadArgument);
  return WithKernel(node, __func__, [&](const CachedKernel& kernel) {
    return mf_Kivo_Conv_U8_OpEnv_KnlSlide_Cache(node, kernel.for_bytes);
  });
}

KivoStatus mf_Kivo_Conv_Cached_Opt_Forward(Node node) {
  const auto report = [](KivoStatus status, const char* text) {
    // Only kUnsupported gets the second message; success and other failures pass through
    // unchanged.
    return status == kUnsupported ? Fail(kTag, text, status) : status;
  };
  if (node.input().type == DataTypeCode::kFloat32)
    return report(mf_Kivo_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(node),
                  "[ERROR] mf_Kivo_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide");
  if (node.input().type == DataTypeCode::kUint8)
    return report(mf_Kivo_Conv_Cached_Opt_U8_OpEnv_KnlSlide(node),
                  "[ERROR] mf_Kivo_Conv_Cached_Opt_U8_OpEnv_KnlSlide");
  return Fail(kTag, "[Error] Unsupported Data Type.", kUnsupported);
}

// Once the shapes are known, so that no run pays for it. A node that no kernel serves is left to the forward
// to report.
KivoStatus mf_Kivo_Conv_Cached_Opt_Prepare(Node node) {
  const bool bytes = node.input().type == DataTypeCode::kUint8;
  // HasData guards the reads of the constant further down, as it does in WithKernel. Returning kOk
  // here does not mean that the node can run.
  if (!HasData(node) || !HasSoundGeometry(node) || (!bytes && node.input().type != DataTypeCode::kFloat32))
    return kOk;
  const std::optional<CachedKernel> kernel = ChooseCachedKernel(node, node.constant().layout);
  if (!kernel) return kOk;
  const bool whole = bytes ? HasWholeConstants<uint8_t, int32_t>(node, *kernel)
                           : HasWholeConstants<float, float>(node, *kernel);
  return whole ? kOk : Fail(__func__, "[ERROR] A constant is missing or too short.", kBadArgument);
}

// With room to align it.
size_t BorderScratchBytes(Node node) {
  // Bad geometry asks for no scratch, so BorderBytes is computed only from checked shapes. The
  // extra bytes cover the worst start, one byte past a boundary, where alignment - 1 bytes are
  // skipped.
  const uint64_t bytes = HasSoundGeometry(node) ? BorderBytes(node) : 0;
  return bytes == 0 ? 0 : bytes + kBufferAlignment - 1;
}

constexpr OpDescriptor kOperators[] = {
    WithPrepare<mf_Kivo_Conv_Cached_Opt_Prepare>(
        CpuOperator<OpCode::kCpuConvCachedOpt, mf_Kivo_Conv_Cached_Opt_Forward,
                    EnvLayout{.size = 40, .rebased = Words(1)}>(PlanScratch<BorderScratchBytes>)),
};

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole program.
std::span<const OpDescriptor> CpuCachedConvOperators() { return kOperators; }

KivoStatus mf_Kivo_Conv_FLOAT_OpEnv_KnlSlide_Cache(Node node, void (*kernel)(CachedConvArgs*)) {
  if (node.input().dims.n != node.output().dims.n)
    return Fail({}, "Error: The batch size of input and output is not equal.", kBadArgument);
  return ForEachSlice<float, float>(node, __func__, [&](const auto& slice) {
    // Built anew for each slice and passed by non-const pointer, so a change that a kernel makes
    // to its arguments does not reach the next slice.
    CachedConvArgs args = FloatArgs(node, slice);
    kernel(&args);
  });
}

KivoStatus mf_Kivo_Conv_U8_OpEnv_KnlSlide_Cache(Node node, void (*kernel)(CachedConvKernelParamsU8*)) {
  if (node.input().dims.n != node.output().dims.n) return kBadArgument;
  return ForEachSlice<uint8_t, int32_t>(node, __func__, [&](const auto& slice) {
    CachedConvKernelParamsU8 params = ByteParams(node, slice);
    kernel(&params);
  });
}

}  // namespace zeltora::nn
