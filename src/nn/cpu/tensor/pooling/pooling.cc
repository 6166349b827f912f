// Pooling: chooses a kernel by the window's shape, and gives the kernels for fixed windows a copy of the
// input with its border.
#include <algorithm>
#include <optional>
#include <type_traits>

#include "nn/core/layers/layers.h"
#include "nn/cpu/common/border.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/common/rows.h"
#include "nn/cpu/common/tensor_checks.h"
#include "nn/cpu/tensor/pooling/kernels.h"
#include "nn/cpu/tensor/pooling/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum PoolingMethod;

// The smallest side of a plane for the global kernels.
constexpr int kMinGlobalMaxSide = 5, kMinGlobalAverageSide = 4;

// How many planes a kernel pools: one for each input plane, writing an output plane for it; one for each
// output plane, reading an input plane for it; or as many as both have, which a kernel demands.
enum class ChannelLoop { kInput, kOutput, kEqual };

struct FixedWindow {
  PoolingMethod method;
  int height, width, stride;
  PoolingKernel<float> for_floats;
  PoolingKernel<uint8_t> for_bytes;
  bool counts_all = false;  // the whole border enters an average, whatever the node says
  ChannelLoop float_loop = ChannelLoop::kInput;
};

constexpr FixedWindow kFixedWindows[] = {
    {kMax, 2, 2, 2, mf_Kivo_MaxPooling2x2S2_Neon_FL, mf_Kivo_MaxPooling2x2S2_Neon_Qua},
    {kMax, 3, 3, 2, mf_Kivo_MaxPooling3x3S2_Neon_FL, mf_Kivo_MaxPooling3x3S2_Neon_Qua},
    {kMax, 3, 3, 1, mf_Kivo_MaxPooling3x3S1_Neon_FL, mf_Kivo_MaxPooling3x3S1_Neon_Qua},
    {kMax, 5, 5, 1, mf_Kivo_MaxPooling5x5S1_Neon_FL, mf_Kivo_MaxPooling5x5S1_Neon_Qua},
    {kAverage, 2, 2, 2, mf_Kivo_AvePooling2x2S2_Neon_FL, mf_Kivo_AvePooling2x2S2_Neon_Qua, false,
     ChannelLoop::kEqual},
    {kAverage, 3, 3, 2, mf_Kivo_AvePooling3x3S2_Neon_FL, mf_Kivo_AvePooling3x3S2_Neon_Qua, false,
     ChannelLoop::kEqual},
    {kAverage, 3, 3, 1, mf_Kivo_AvePooling3x3S1_Neon_FL, mf_Kivo_AvePooling3x3S1_Neon_Qua, true},
    {kAverage, 4, 4, 4, nullptr, mf_Kivo_AvePooling4x4S4_Neon_Qua},
    {kAverage, 5, 4, 4, mf_Kivo_AvePooling5x4S4_Neon_FL, mf_Kivo_AvePooling5x4S4_Neon_Qua, false,
     ChannelLoop::kOutput},
};

// What differs between the two data types.
template <class T>
struct Path;

template <>
struct Path<float> {
  static constexpr const char* kName = "mf_Kivo_PoolingCommon_Neon_FL";
  static constexpr const char* kNoCopy = "Fast Malloc Error!";
  static constexpr const char* kBadMethod = "[ERROR] The type of pooling";
  static constexpr const char* kPaddedGlobal[] = {"Global MaxPooling Error", "Global AvePooling Error"};
  static constexpr auto kFixed = &FixedWindow::for_floats;
  static constexpr PoolingKernel<float> kGlobal[] = {mf_Kivo_GlobalPooling_Neon_FL,
                                                     mf_Kivo_GlobalPooling_Neon_FL};
  static constexpr PoolingKernel<float> kPlain[] = {mf_Kivo_Pooling_C_FL, mf_Kivo_Pooling_C_FL};
};

template <>
struct Path<uint8_t> {
  static constexpr const char* kName = "mf_Kivo_PoolingCommon_Neon_Qua";
  static constexpr const char* kNoCopy = "[ERROR]: Fast Malloc Error!";
  static constexpr const char* kBadMethod = "[ERROR] The type of pooling is wrong.";
  static constexpr const char* kPaddedGlobal[] = {"[ERROR]: Global Pooling Max Error",
                                                  "[ERROR]: Global Pooling Ave Error"};
  static constexpr auto kFixed = &FixedWindow::for_bytes;
  static constexpr PoolingKernel<uint8_t> kGlobal[] = {mf_Kivo_GlobalMaxPooling_Neon_Qua,
                                                       mf_Kivo_GlobalAvePooling_Neon_Qua};
  static constexpr PoolingKernel<uint8_t> kPlain[] = {mf_Kivo_MaxPoolingCommon_C_Qua,
                                                      mf_Kivo_AvePoolingCommon_C_Qua};
};

// A node's windows, and the source that a kernel for fixed windows would read.
struct Geometry {
  explicit Geometry(Node node)
      : params(node.params<PoolingLayerParams>()), in(node.input().dims), out(node.output().dims) {
    const auto [border, counted] = mf_Kivo_PoolingLayer_GetPads(node.net(), node.ref());
    borders = {border.top, border.left, border.bottom, border.right};
    rows = {in.h,
            params.kernel_h,
            params.stride_h,
            border.top,
            {-int64_t{counted.top}, int64_t{in.h} + counted.bottom}};
    columns = {in.w,
               params.kernel_w,
               params.stride_w,
               border.left,
               {-int64_t{counted.left}, int64_t{in.w} + counted.right}};
  }

  bool padded() const { return borders.any_positive(); }
  int64_t source_height() const { return padded() ? int64_t{borders.top} + in.h + borders.bottom : in.h; }
  int64_t source_width() const { return padded() ? int64_t{borders.left} + in.w + borders.right : in.w; }
  bool WindowsInSource() const {
    return rows.Reach(out.h) <= source_height() && columns.Reach(out.w) <= source_width();
  }

  PoolingLayerParams params;
  Dims in, out;
  Borders borders;
  PoolingAxis rows, columns;
};

template <class T>
const FixedWindow* FindFixedWindow(const Geometry& g) {
  const auto* const found = std::ranges::find_if(kFixedWindows, [&](const FixedWindow& w) {
    return w.*Path<T>::kFixed && w.method == g.params.method && w.height == g.rows.kernel &&
           w.width == g.columns.kernel && w.stride == g.rows.stride && w.stride == g.columns.stride;
  });
  return found != std::end(kFixedWindows) ? found : nullptr;
}

// `channels` of item n; without them, the planes that each tensor has.
template <class T>
BasicPoolingArgs<T> ArgsOfItem(Node node, const Geometry& g, int n, std::optional<int> channels = {}) {
  const T pad_value = std::is_same_v<T, float> ? 0 : g.params.pad_value.as_byte();
  BasicPoolingArgs<T> args = {ViewOf<const T>(node.input()).item(n),
                              ViewOf<T>(node.output()).item(n),
                              g.rows,
                              g.columns,
                              g.params.method,
                              pad_value};
  if (channels) args.source.channels = args.output.channels = *channels;
  return args;
}

// The planes that a kernel with this loop pools, unless its loop would pass the end of a tensor, or the
// kernel would refuse them and leave the output unwritten.
template <class T>
std::optional<int> PooledChannels(const Geometry& g, ChannelLoop loop) {
  const bool fits = loop == ChannelLoop::kInput    ? g.in.c <= g.out.c
                    : loop == ChannelLoop::kOutput ? g.out.c <= g.in.c
                                                   : g.in.c == g.out.c;
  if (fits) return loop == ChannelLoop::kOutput ? g.out.c : g.in.c;
  Log(Path<T>::kName, "[ERROR] The channels of input (%d) and output (%d) in pooling.\n", g.in.c, g.out.c);
  return std::nullopt;
}

// One item with its border, padded as the input is. Its sides saturate, which makes it too large to be had.
TensorRecord PaddedCopyOf(Node node, const Geometry& g) {
  const auto side = [](int64_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
  };
  TensorRecord copy = node.input();
  copy.dims = Dims{.c = g.in.c, .h = side(g.source_height()), .w = side(g.source_width())};
  // The float border routine writes rows that follow each other.
  if (copy.type == DataTypeCode::kFloat32) copy.align.n = 1;
  return copy;
}

BorderMode BorderModeOf(const Geometry& g) {
  return g.params.method == kMax ? BorderMode::kReplicate : BorderMode::kConstant;
}

KivoStatus mf_Kivo_Neon_MakeBorder_Run_FL(const MakeBorderArgs& args) {
  return LogIfFailed({}, "[ERROR] mf_Kivo_MakeBorder3D_Neon_FL", mf_Kivo_MakeBorder3D_Neon_FL(args));
}

KivoStatus Surround(const PoolingKernelArgs& args, const Geometry& g, PlaneStack<float> copy) {
  return LogIfFailed(Path<float>::kName, "[ERROR] mf_Kivo_Neon_MakeBorder_Run_FL.",
                     mf_Kivo_Neon_MakeBorder_Run_FL(
                         {args.source, BorderModeOf(g), g.borders, 0, copy.plane_pitch, copy.data}));
}

KivoStatus Surround(const PoolingKernelArgsQua& args, const Geometry& g, PlaneStack<uint8_t> copy) {
  if (g.borders.any_negative()) return kBadArgument;
  return mf_Kivo_MakeBorder3D_neon_qua(
      {args.source, copy, g.borders.top, g.borders.left, args.pad_value, BorderModeOf(g)});
}

// What an average does not divide by must add nothing to its sum.
template <class T>
void ClearUncounted(const Geometry& g, PlaneStack<T> copy) {
  const auto in_copy = [](const PoolingAxis& axis, int64_t position, int size) {
    return static_cast<int>(std::clamp<int64_t>(position + axis.lead, 0, size));
  };
  const int top = in_copy(g.rows, g.rows.counted.begin, copy.height),
            bottom = in_copy(g.rows, g.rows.counted.end, copy.height);
  const int left = in_copy(g.columns, g.columns.counted.begin, copy.width),
            right = in_copy(g.columns, g.columns.counted.end, copy.width);
  if (bottom - top == copy.height && right - left == copy.width) return;
  for (int c = 0; c < copy.channels; ++c) {
    for (int y = 0; y < copy.height; ++y) {
      FillRow<T>(copy.row(c, y), y < top || y >= bottom ? copy.width : left, 0);
      FillRow<T>(copy.row(c, y) + right, copy.width - right, 0);
    }
  }
}

template <class T>
KivoStatus PoolPaddedCopies(Node node, const Geometry& g, const FixedWindow& window, int channels) {
  TensorRecord record = PaddedCopyOf(node, g);
  const uint64_t bytes = CpuActivationBytes(record);
  const TempBuffer buffer = bytes < INT32_MAX ? SizedScratch(node).Take(bytes) : TempBuffer();
  if (!buffer) return Fail(Path<T>::kName, Path<T>::kNoCopy, kNoMemory);
  record.data = buffer.as<void>();
  const PlaneStack<T> copy = ViewOf<T>(record).item(0);
  for (int n = 0; n < g.out.n; ++n) {
    BasicPoolingArgs<T> args = ArgsOfItem<T>(node, g, n);
    if (const KivoStatus status = Surround(args, g, copy); Failed(status)) return status;
    if (window.method == kAverage && args.pad_value != 0 && !window.counts_all) ClearUncounted(g, copy);
    args.source = copy.Channels(0, channels);
    args.output.channels = channels;
    (window.*Path<T>::kFixed)(args);
  }
  return kOk;
}

template <class T>
KivoStatus PoolItems(Node node, const Geometry& g, PoolingKernel<T> kernel, std::optional<int> channels) {
  for (int n = 0; n < g.out.n; ++n) {
    if (const KivoStatus status = kernel(ArgsOfItem<T>(node, g, n, channels)); Failed(status)) return status;
  }
  return kOk;
}

// The plain routines read an input plane for each output plane.
template <class T>
KivoStatus PoolPlainly(Node node, const Geometry& g, size_t method) {
  const std::optional<int> channels = PooledChannels<T>(g, ChannelLoop::kOutput);
  return channels ? PoolItems(node, g, Path<T>::kPlain[method], channels) : kBadArgument;
}

template <class T>
KivoStatus Pool(Node node, const Geometry& g) {
  if (ElementCount(g.out) == 0) return kOk;
  if (g.padded() && g.borders.any_negative()) {
    const BasicPoolingArgs<T> args = ArgsOfItem<T>(node, g, 0);
    return Surround(args, g, args.output);  // refuses such a border before it writes
  }
  if (g.params.method > kAverage) return Fail(Path<T>::kName, Path<T>::kBadMethod, kBadArgument);
  const auto method = static_cast<size_t>(g.params.method.get());

  if (const FixedWindow* const window = FindFixedWindow<T>(g)) {
    if (!g.WindowsInSource()) return PoolPlainly<T>(node, g, method);
    const std::optional<int> channels =
        PooledChannels<T>(g, std::is_same_v<T, float> ? window->float_loop : ChannelLoop::kInput);
    if (!channels) return kBadArgument;
    return g.padded() ? PoolPaddedCopies<T>(node, g, *window, *channels)
                      : PoolItems(node, g, window->*Path<T>::kFixed, channels);
  }
  if (g.rows.kernel == g.in.h && g.columns.kernel == g.in.w) {
    if (g.padded()) return Fail(Path<T>::kName, Path<T>::kPaddedGlobal[method], kBadArgument);
    if (std::min(g.in.h, g.in.w) >= (g.params.method == kMax ? kMinGlobalMaxSide : kMinGlobalAverageSide)) {
      if constexpr (std::is_same_v<T, float>) {  // the kernel compares the channels itself
        return LogIfFailed(Path<T>::kName, "[Error]: mf_Kivo_GlobalPooling_Neon_FL.",
                           PoolItems(node, g, Path<T>::kGlobal[method], std::nullopt));
      } else {
        const std::optional<int> channels = PooledChannels<T>(g, ChannelLoop::kInput);
        return channels ? PoolItems(node, g, Path<T>::kGlobal[method], channels) : kBadArgument;
      }
    }
  }
  return PoolPlainly<T>(node, g, method);
}

bool WritesMask(Node node) { return node.output_count() == 2 && node.input().type == DataTypeCode::kFloat32; }

KivoStatus PoolWithMask(Node node, const Geometry& g) {
  const char* const name = Path<float>::kName;
  if (g.params.method != kMax)
    return Fail(name, "[ERROR] Unsupported pooling method for unpooling in pooling.", kUnsupported);
  const TensorRecord& mask = node.output(1);
  if (!HaveSameShape(mask, node.output())) {
    const Dims dims = mask.dims;
    Log(name,
        "[ERROR] The shape between output(n:%d c:%d h:%d w:%d) and mask(n:%d c:%d h:%d w:%d) in pooling "
        "(FL).\n",
        g.out.n, g.out.c, g.out.h, g.out.w, dims.n, dims.c, dims.h, dims.w);
    return kBadArgument;
  }
  const std::optional<int> channels = PooledChannels<float>(g, ChannelLoop::kOutput);
  if (!channels) return kBadArgument;
  for (int n = 0; n < g.out.n; ++n)
    MaxPoolWithMask(ArgsOfItem<float>(node, g, n, channels), ViewOf<float>(mask).item(n));
  return kOk;
}

// A batch count of its own is refused without a word. Both tensors must also be planes of one type with
// memory: a float stored into bytes would pass their end.
template <class T>
KivoStatus CheckTensors(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (in.dims.n != out.dims.n) return kBadArgument;
  const bool fits = HoldsPlanes(in, in.type) && HoldsPlanes(out, in.type) && in.data.get() && out.data.get();
  return fits ? kOk : Fail(Path<T>::kName, "[ERROR] The tensors of pooling do not fit.", kBadArgument);
}

KivoStatus mf_Kivo_PoolingCommon_Neon_FL(Node node) {
  if (const KivoStatus status = CheckTensors<float>(node); Failed(status)) return status;
  return WritesMask(node) ? PoolWithMask(node, Geometry(node)) : Pool<float>(node, Geometry(node));
}

KivoStatus mf_Kivo_PoolingCommon_Neon_Qua(Node node) {
  if (const KivoStatus status = CheckTensors<uint8_t>(node); Failed(status)) return status;
  return Pool<uint8_t>(node, Geometry(node));
}

}  // namespace

// A caller's smaller input can need a border where the planned one has none: an output that is rounded up
// overhangs some sizes and not others. Its copy is never larger than the planned input or its windows' reach.
size_t PoolingScratchBytes(Node node) {
  const Geometry g(node);
  const bool floats = node.input().type == DataTypeCode::kFloat32;
  const bool may_overhang = g.params.convention == PoolingConvention::kCeil || g.params.round_up != 0 ||
                            g.params.pad_mode == PadMode::kSame || g.params.pad_bottom > 0 ||
                            g.params.pad_right > 0;
  if (WritesMask(node) || !(g.padded() || may_overhang) ||
      !(floats ? FindFixedWindow<float>(g) : FindFixedWindow<uint8_t>(g)))
    return 0;
  return SizedScratch::Charge(CpuActivationBytes(PaddedCopyOf(node, g)));
}

// Another data type is passed over: nothing is written, and the run goes on.
KivoStatus mf_Kivo_Pooling_Forward(Node node) {
  if (node.input().type == DataTypeCode::kFloat32) return mf_Kivo_PoolingCommon_Neon_FL(node);
  return node.input().type == DataTypeCode::kUint8 ? mf_Kivo_PoolingCommon_Neon_Qua(node) : kOk;
}

KivoStatus mf_Kivo_PoolingTask_FL(void*, PoolingKernel<float> kernel, const PoolingKernelArgs& args) {
  kernel(args);
  return kOk;
}

KivoStatus mf_Kivo_PoolingTask_Qua(void*, PoolingKernel<uint8_t> kernel, const PoolingKernelArgsQua& args) {
  kernel(args);
  return kOk;
}

}  // namespace zeltora::nn
