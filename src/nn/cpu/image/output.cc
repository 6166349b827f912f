/*
 * Hands a network's result to the caller, by a copy in the run or by letting the layer that makes
 * it write straight into the caller's buffer. Preparation settles which: it undoes any earlier
 * binding of an unfixPoint's tensor, and binds it to the buffer only if BufferCanBeTheTensor finds
 * that both would look the same. At run time OutputRun picks a Transfer by element type and
 * layout, and ToCaller drops the copy when pointers and geometries match. A network that ends in a
 * PassThrough takes a shorter way, which ignores layouts.
 */
#include <cstring>

#include "nn/core/layers/layer_types.h"
#include "nn/core/registry.h"
#include "nn/cpu/common/operator.h"
#include "nn/cpu/image/io_operators.h"
#include "nn/cpu/image/io_transfer.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum LayoutCode;

constexpr char kTag[] = "c84b02f7d61e49a3a05e9b7f3d2c8610";

bool IsLayerOfType(NetImage net, Ref<NodeRecord> node, LayerType type) {
  const LayerTypeRecord* const layer = LayerOf(Node(net, node));
  return layer && layer->op_type == type;
}

bool EndsInPassThrough(NetImage net) {
  const std::span middle = net.items(net.header().nodes.middle);
  return !middle.empty() && IsLayerOfType(net, middle.back(), LayerType::kPassThrough);
}

KivoStatus UnsupportedType() { return Fail(kTag, "[ERROR] Unsupported Data Type in output.", kUnsupported); }

KivoStatus UnsupportedTransform() {
  return Fail(kTag, "[ERROR] Unsupported data layout transform in Output OpEnv!", kUnsupported);
}

// Chooses how a tensor gets into its buffer, and then takes it there.
class OutputRun {
 public:
  explicit OutputRun(Node node) : net_(node.net()), io_(node.params<IoNodeParams>()), tensor_(node.input()) {}

  KivoStatus Run() const {
    // Comes before the type and layout checks, which this path replaces with a size check of its
    // own; a tensor that already shares the buffer goes on to them.
    if (tensor_.data.get() != io_.data.get() && EndsInPassThrough(net_)) return CopyFirstItemAsItIs();
    // Equal widths are enough, as the copies below move bits unchanged; the caller's type then
    // picks the branch.
    if (ElementBytes(io_.type) != ElementBytes(tensor_.type)) return UnsupportedType();
    if (io_.type == DataTypeCode::kFloat32) return ToFloats();
    if (io_.type == DataTypeCode::kUint8) return ToBytes();
    if (io_.type == DataTypeCode::kUint16) return ToHalfWords();
    return UnsupportedType();
  }

  // unfixPoint pads its result in the usual way, so that must come to no padding at all.
  bool BufferCanBeTheTensor() const {
    const Dims dims = tensor_.dims;
    const bool floats = tensor_.type == DataTypeCode::kFloat32;
    // Floats are judged by the plane, bytes by the row: 2 x 6 floats make 12 and pass, 3 x 6 make
    // 18 and do not, while byte rows of 6 fail at any height. The product is taken in 64 bits so
    // that it cannot overflow.
    const bool unpadded =
        floats ? int64_t{dims.h} * dims.w % 4 == 0 : tensor_.type == DataTypeCode::kUint8 && dims.w % 8 == 0;
    // The types must be equal here, not just as wide, because unfixPoint writes the tensor's own
    // type into the buffer.
    return unpadded && io_.data.get() && io_.type == tensor_.type.get() &&
           (floats ? Floats() : Array(ElementCopy::kBytes)).SameGeometry() && !NeedsOwnStorage(net_, tensor_);
  }

 private:
  // What a PassThrough hands on is dense already, whatever its record says.
  KivoStatus CopyFirstItemAsItIs() const {
    if (ElementBytes(io_.type) < ElementBytes(tensor_.type)) return UnsupportedType();
    const size_t bytes = ElementCount({.c = tensor_.dims.c, .h = tensor_.dims.h, .w = tensor_.dims.w}) *
                         ElementBytes(tensor_.type);
    if (bytes == 0) return kOk;
    if (!io_.data.get() || !tensor_.data.get()) return kBadArgument;
    // The pointers differ here, yet the ranges may overlap, which memcpy does not allow.
    std::memmove(io_.data, tensor_.data, bytes);
    return kOk;
  }

  KivoStatus ToFloats() const {
    const bool volume = io_.layout == kNcdhw && (tensor_.layout == kNchw || tensor_.layout == kNcdhw) &&
                        HoldsEverySlice(tensor_);
    return volume || io_.layout == kNchw || io_.layout == kNhwc ? Copy(Floats()) : UnsupportedTransform();
  }

  KivoStatus ToHalfWords() const {
    if (io_.layout != kNchw && io_.layout != kNhwc) {
      return Fail(kTag, "[ERROR] Unsupported data layout in output(U16).", kUnsupported);
    }
    if (tensor_.layout == kNchw) return Copy(Array(ElementCopy::kHalfWords));
    Log(kTag, "[ERROR] Unsupported data layout in %s2NCHW(U16) of output.\n",
        io_.layout == kNchw ? "NCHW" : "NHWC");
    return kUnsupported;
  }

  KivoStatus ToBytes() const {
    switch (io_.layout.get()) {
      case kNchw:
      case kNhwc:
        return Copy(Array(ElementCopy::kBytes));
      case kNcdhw:
        return tensor_.layout == kNcdhw ? Copy(Array(ElementCopy::kBytes)) : UnsupportedTransform();
      case kNv21:
      case kNv12:
        return ToSemiPlanar();
      case kYv12:
      case kI420:
        if (channels() != 2) return Fail(kTag, "[ERROR] Wrong channel size in YV12 format!", kBadArgument);
        return Copy(Planar420Transfer(io_, tensor_, PlanarChromaForm::kWide));
      case kYuv422p:
        if (channels() != 2)
          return Fail(kTag, "[ERROR] Wrong channel size in YUV422P format of output!", kBadArgument);
        return Copy(Planar422Transfer(io_, tensor_));
      case kYuyv:
        if (channels() != 1)
          return Fail(kTag, "[ERROR] The channel size of output of YUYV is wrong!", kBadArgument);
        return Copy(Array(ElementCopy::kBytes));
      default:
        Log(kTag, "[ERROR] Unsupported Layout of Output Data (%d).\n", static_cast<int>(io_.layout.get()));
        return kUnsupported;
    }
  }

  // Pairs are swapped from kNv21 to kNv12, but not the other way.
  KivoStatus ToSemiPlanar() const {
    if (channels() != 2)
      return Fail(kTag, "[ERROR] Wrong channel size in NV21 or NV12 format!", kBadArgument);
    if (tensor_.layout != kNv21 && tensor_.layout != io_.layout.get()) return UnsupportedTransform();
    return Copy(SemiPlanarTransfer(io_, tensor_));
  }

  // Items of planar floats follow each other, whatever their alignment says.
  Transfer Floats() const {
    Transfer transfer = Array(ElementCopy::kWords);
    BlockPlacement& caller = transfer.blocks[0].caller;
    // With 3 channels of 100 elements and a third alignment of 64, ArrayTransfer would space the
    // items 320 apart; this puts them back to 300. Preparation and the run both come here, so they
    // judge the same geometry.
    if (io_.layout == kNchw) caller.item = caller.channel * channels();
    return transfer;
  }

  KivoStatus Copy(const Transfer& transfer) const { return transfer.ToCaller(tensor_.data, io_.data); }
  Transfer Array(ElementCopy copy) const { return ArrayTransfer(io_, tensor_, copy); }
  int channels() const { return io_.dims.c; }

  NetImage net_;
  const IoNodeParams& io_;
  const TensorRecord& tensor_;
};

}  // namespace

KivoStatus mf_Kivo_Output_Prepare(Node node) {
  TensorRecord& tensor = node.input();
  if (!tensor.producer) return kOk;
  if (IsLayerOfType(node.net(), tensor.producer, LayerType::kUnfixPoint)) {
    const IoNodeParams& io = node.params<IoNodeParams>();
    // Comes before the tests below, since a binding from an earlier preparation may no longer suit
    // the present buffer or dims. A layout other than kNchw then leaves with the binding undone,
    // and the run copies.
    RestoreOwnStorage(node.net(), tensor);
    if (io.layout != kNchw) return kOk;
    if (OutputRun(node).BufferCanBeTheTensor()) tensor.data = io.data;
  }
  // Applies to the tensors of other layers as well, so one that has no memory fails here and not
  // in the run.
  return tensor.data.get() ? kOk : kBadArgument;
}

KivoStatus Output_OpEnv_Neon(Node node) { return OutputRun(node).Run(); }

}  // namespace zeltora::nn
