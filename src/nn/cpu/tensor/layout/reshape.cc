// Reshape, Flatten and Reshape3D. The elements keep their order N, C, D, H, W, except that Reshape may take
// and place them in the order N, H, W, C; only then does it use a buffer.
#include "nn/core/layers/layers.h"
#include "nn/cpu/tensor/layout/checks.h"
#include "nn/cpu/tensor/layout/operators.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;

constexpr char kTag[] = "5c1e8a3f92d74b06a1e6f3c84d2b7a95";

bool ChannelsLast(Node node) { return node.params<ReshapeLayerParams>().layout == LayoutCode::kNhwc; }

// The leading `items` of the input, when it has more.
template <class T>
void CopyInOrder(Node node, int32_t items) {
  TensorView<const T> in = ViewOf<const T>(node.input());
  in.dims.n = items;
  CopyRuns(RunsOf(in), RunsOf(ViewOf<T>(node.output())));
}

// buffer[((n * H + h) * W + w) * C + c] is element (n, c, h, w).
template <class T>
MoveBox ChannelsLastBox(const TensorView<T>& view, bool into_buffer) {
  const auto [n, c, h, w, d] = view.dims;
  const std::array<ptrdiff_t, kRank> steps = StepsOf(view);
  const ptrdiff_t buffer[] = {ptrdiff_t{h} * w * c, 1, ptrdiff_t{w} * c, c};
  MoveBox box;
  constexpr int kOrder[] = {kAxisN, kAxisH, kAxisW, kAxisC};
  for (int i = 0; i < 4; ++i) {
    const int axis = kOrder[i];
    box[i] = {view.dims[axis], into_buffer ? steps[axis] : buffer[axis],
              into_buffer ? buffer[axis] : steps[axis]};
  }
  return box;
}

template <class T>
KivoStatus ReshapeChannelsLast(Node node) {
  const auto in = ViewOf<const T>(node.input());
  const auto out = ViewOf<T>(node.output());
  // At the scratch offset as it is; floats of networks older than the scratch go to the heap.
  const size_t bytes = ElementCount(in.dims) * sizeof(T);
  const uint32_t first_build = sizeof(T) == 1 ? 0 : kBuildWithScratch;
  const TempBuffer buffer =
      TempBuffer::Take(node, node.env<ScratchEnv>().scratch, bytes, first_build, ScratchPlace::kExact);
  if (!buffer) return Fail(kTag, "[ERROR] mf_Kivo_FastMalloc_Align16Byte in reshape.", kNoMemory);
  StridedMove(in.data, buffer.as<T>(), ChannelsLastBox(in, true));
  StridedMove<T>(buffer.as<T>(), out.data, ChannelsLastBox(out, false));
  return kOk;
}

// Bytes in the order N, C, H, W go item by item: each of the output's items takes an input item of as many
// elements. Other reshapes take all of the input.
KivoStatus CheckCounts(const TensorRecord& in, const TensorRecord& out, bool by_items) {
  if (by_items) {
    if (out.dims.n <= 0) return kOk;
    const auto item = [](Dims dims) { return ElementCount(Dims{.c = dims.c, .h = dims.h, .w = dims.w}); };
    if (item(in.dims) != item(out.dims))
      return Fail({}, "Error: Reshape iInCh*iInH*iInW != iOutCh*iOutH*iOutW.", kBadArgument);
    return in.dims.n >= out.dims.n ? kOk : kBadArgument;
  }
  if (ElementCount(in.dims) == ElementCount(out.dims)) return kOk;
  Log({}, "Error: Reshape iInCh(%d)*iInH(%d)*iInW(%d) != iOutCh(%d)*iOutH(%d)*iOutW(%d).\n", in.dims.c.get(),
      in.dims.h.get(), in.dims.w.get(), out.dims.c.get(), out.dims.h.get(), out.dims.w.get());
  return kBadArgument;
}

KivoStatus ReshapeTensors(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!HoldsElements(in, in.type) || !HoldsElements(out, in.type)) return kBadArgument;
  const bool by_items = in.type == DataTypeCode::kUint8 && !ChannelsLast(node);
  if (const KivoStatus status = CheckCounts(in, out, by_items); Failed(status)) return status;
  if (ElementCount(out.dims) == 0) return kOk;
  return ByElementSize(in.type, [&]<class T>(T) {
    if (ChannelsLast(node)) return ReshapeChannelsLast<T>(node);
    CopyInOrder<T>(node, by_items ? out.dims.n : in.dims.n);
    return kOk;
  });
}

template <class T>
KivoStatus Flatten(Node node) {
  constexpr bool kBytes = sizeof(T) == 1;
  const LogSite closing_site = kTag;
  const char* const closing = kBytes ? "Error: mf_Kivo_Flatten_C_Qua." : "Error: mf_Kivo_Flatten_C_FL.";
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (SameData(in, out)) {
    return Fail(kTag,
                kBytes ? "Error: Unsupported Inplace Operation in Flatten Quant."
                       : "Error: Unsupported Inplace Operation in Flatten.",
                kUnsupported);
  }
  if (!in.data.get() || !out.data.get()) {
    if (kBytes) {
      Log(kTag, "pucInData: %p, pucOutData: %p\n", in.data.get(), out.data.get());
    } else {
      Log(kTag, "pfInData: %p, pfOutData: %p\n", in.data.get(), out.data.get());
    }
    return Fail(closing_site, closing, kBadArgument);
  }
  const bool fits = HoldsElements(in, in.type) && HoldsPlanes(out, in.type) && out.dims.n == in.dims.n &&
                    out.dims.h == 1 && out.dims.w == 1 && ElementCount(in.dims) == ElementCount(out.dims);
  if (!fits) return Fail(closing_site, closing, kBadArgument);
  CopyInOrder<T>(node, node.input().dims.n);
  return kOk;
}

}  // namespace

size_t ReshapeScratchBytes(Node node) {
  if (!ChannelsLast(node)) return 0;
  return ElementCount(node.input().dims) * ElementBytes(node.input().type);
}

// Work in place is refused: as an unsupported operation for floats, as a bad item for uint8 unless the order
// is channels last, which gathers the whole tensor into the scratch first.
KivoStatus mf_Kivo_Reshape_Forward(Node node) {
  const DataTypeCode type = node.input().type;
  if (!IsFloatOrByte(type)) return UnsupportedDataType(kTag);
  if (SameData(node.input(), node.output())) {
    if (type == DataTypeCode::kFloat32)
      return Fail(kTag, "Error: Unsupported Inplace Operation in reshape.", kUnsupported);
    if (!ChannelsLast(node)) return Fail(kTag, "Error: mf_Kivo_Reshape_C_FL.", kBadArgument);
  }
  return LogIfFailed(kTag, "Error: mf_Kivo_Reshape_C_FL.", ReshapeTensors(node));
}

KivoStatus mf_Kivo_Flatten_Forward(Node node) {
  switch (node.input().type) {
    case DataTypeCode::kFloat32:
      return Flatten<float>(node);
    case DataTypeCode::kUint8:
      return Flatten<uint8_t>(node);
    default:
      return UnsupportedDataType(kTag);
  }
}

KivoStatus mf_Kivo_Reshape3D_Forward(Node node) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  if (!IsFloatOrByte(in.type)) return UnsupportedDataType(kTag);
  if (SameData(in, out)) return Fail(kTag, "Error: Unsupported Inplace Operation in reshape.", kUnsupported);
  const LogSite site = in.type == DataTypeCode::kFloat32 ? LogSite("mf_Kivo_3DCNN_Reshape_FL_Imp")
                                                         : LogSite("mf_Kivo_3DCNN_Reshape_U8_Imp");
  if (IsVolume(in) == IsVolume(out) || (!IsVolume(in) && in.layout != LayoutCode::kNchw) ||
      (!IsVolume(out) && out.layout != LayoutCode::kNchw))
    return Fail(site, "Error: Unsupported Data layout.", kUnsupported);
  if (!HoldsElements(in, in.type) || !HoldsElements(out, in.type) ||
      ElementCount(in.dims) != ElementCount(out.dims))
    return Fail(site, "Error: The element counts of reshape differ.", kBadArgument);
  return ByElementSize(in.type, [&]<class T>(T) {
    CopyInOrder<T>(node, node.input().dims.n);
    return kOk;
  });
}

// Only the channels-last order has scratch.
KivoStatus mf_Kivo_Reshape_RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node,
                                         Ref<MemoryPlan> plan) {
  if (ChannelsLast(Node(net, node))) RebaseWords(net, env, plan, Words(1));
  return kOk;
}

}  // namespace zeltora::nn
