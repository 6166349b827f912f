/*
 * Fills a network's input tensor from the caller's buffer, by a copy or by pointing the tensor at
 * the buffer itself. InputRun goes by the two element types first and the caller's layout second,
 * and that choice yields a Transfer describing both sides. The Transfer then goes to Copy, or
 * through BindOrCopy, which compares geometries before it gives up the copy. A binding outlives
 * the call in the tensor's data pointer, so a later run has to undo it before it copies. Creation
 * has to come first, as it notes the planned dims that preparation checks the caller's dims
 * against.
 */
#include "nn/cpu/common/operator.h"
#include "nn/cpu/image/io_operators.h"
#include "nn/cpu/image/io_transfer.h"

namespace zeltora::nn {
namespace {

using enum KivoStatus;
using enum LayoutCode;

constexpr char kTag[] = "5d1c7e0b93a846f2b7d40c68e91f3a25";
constexpr auto kNoDataType = static_cast<DataTypeCode>(0);

// Camera images are bound only alone, and with rows that the image operators can take in whole vectors.
constexpr int kBoundRowMultiple = 8;

struct InputEnv {
  ObjectCode code;
  StoredDims planned_dims;  // run time
};

static_assert(sizeof(InputEnv) <= EnvLayout{}.size);

// Chooses how a buffer gets into its tensor, and then takes it there.
class InputRun {
 public:
  explicit InputRun(Node node) : net_(node.net()), io_(node.params<IoNodeParams>()), tensor_(node.output()) {}

  KivoStatus Run() const {
    // With no type on either side there is nothing to move, and that counts as success; a type on
    // the tensor alone is an error.
    if (io_.type == kNoDataType) return tensor_.type == kNoDataType ? kOk : kBadArgument;
    // Bytes come before the width test because they may also widen to float32, where 1 byte
    // against 4 would fail it.
    if (io_.type == DataTypeCode::kUint8) return FromBytes();
    if (ElementBytes(io_.type) == ElementBytes(tensor_.type)) {
      if (io_.type == DataTypeCode::kFloat32) return FromFloats();
      if (io_.type == DataTypeCode::kUint16) return FromHalfWords();
    }
    return Fail(kTag, "Error: Unsupported Data Type in Input_OpEnv_Neon.", kUnsupported);
  }

 private:
  KivoStatus FromFloats() const {
    if (io_.layout == kNchw) return BindOrCopy(Array(ElementCopy::kWords));
    if (io_.layout == kNhwc) return Copy(Array(ElementCopy::kWords));
    if (io_.layout != kNcdhw && io_.layout != kNdhwc)
      return Fail(kTag, "Error: Unsupported Data Layout.", kUnsupported);
    return tensor_.layout == kNcdhw ? Copy(Array(ElementCopy::kWords)) : kUnsupported;
  }

  KivoStatus FromHalfWords() const {
    if (io_.layout != kNchw && io_.layout != kNhwc) {
      return Fail(kTag, "[ERROR] Unsupported data layout in input(U16).", kUnsupported);
    }
    if (tensor_.layout == kNchw) return Copy(Array(ElementCopy::kHalfWords));
    Log(kTag, "[ERROR] Unsupported data layout in %s2NCHW(U16) of input.\n",
        io_.layout == kNchw ? "NCHW" : "NHWC");
    return kUnsupported;
  }

  KivoStatus FromBytes() const {
    if (tensor_.type == DataTypeCode::kUint8) return BytesToBytes();
    if (tensor_.type != DataTypeCode::kFloat32)
      return Fail(kTag, "Error: Unsupported Data Layout.", kUnsupported);
    if (io_.layout != kNchw && io_.layout != kNhwc)
      return Fail(kTag, "[ERROR] The data type of output.", kBadArgument);
    return Copy(Array(ElementCopy::kBytesToFloats));
  }

  KivoStatus BytesToBytes() const {
    switch (io_.layout.get()) {
      case kNchw:
        return BindOrCopy(Array(ElementCopy::kBytes));
      case kNhwc:
        return Copy(Array(ElementCopy::kBytes));
      case kNcdhw:
        return HoldsEverySlice(tensor_) ? Copy(Array(ElementCopy::kBytes)) : kUnsupported;
      case kNv21:
      case kNv12:
        return FromSemiPlanar();
      case kYv12:
      case kI420:
        return FromPlanar420();
      case kYuv422p:
        if (channels() != 2) return Fail(kTag, "[ERROR] Wrong channel size in YUV422P format!", kBadArgument);
        return TakeImage(Planar422Transfer(io_, tensor_));
      case kYuyv:
        if (channels() != 1)
          return Fail(kTag, "[ERROR] The YUYV's channel size is wrong in input layer!", kBadArgument);
        return TakeImage(Array(ElementCopy::kBytes));
      default:
        return FromLonePlane();
    }
  }

  KivoStatus FromSemiPlanar() const {
    if (channels() != 2)
      return Fail(kTag, "[ERROR] Wrong channel size in NV21 or NV12 format!", kBadArgument);
    if (!IsSemiPlanar(tensor_.layout)) {
      return Fail(kTag, "[ERROR] Unsupported data layout transform in Input OpEnv!", kUnsupported);
    }
    return TakeImage(SemiPlanarTransfer(io_, tensor_));
  }

  KivoStatus FromPlanar420() const {
    if (channels() != 2)
      return Fail(kTag, "[ERROR] Wrong channel size in YV12 or I420 format!", kBadArgument);
    const Transfer transfer = Planar420Transfer(io_, tensor_, PlanarChromaForm::kCompact);
    // Padded rows are copied even where TakeImage would let them bind: a width of 12 aligned to 16
    // gives rows of 16, a multiple of 8, but 16 is not 12.
    return transfer.blocks[0].caller.row == io_.dims.w ? TakeImage(transfer) : Copy(transfer);
  }

  KivoStatus FromLonePlane() const {
    const LayoutCode layout = io_.layout;
    if (layout < kYPlane || layout > kVuPlane || layout != tensor_.layout) {
      Log(kTag, "Error: Unsupported Data Layout (%d).\n", static_cast<int>(layout));
      return kUnsupported;
    }
    if (channels() != 1) {
      Log(kTag, "[ERROR] Wrong channel size (%d) in Y/U/V format!\n", channels());
      return kBadArgument;
    }
    return TakeImage(Array(ElementCopy::kBytes));
  }

  KivoStatus TakeImage(const Transfer& transfer) const {
    // The row pitch counts, not the width: 644 pixels aligned to 16 make rows of 656, which may
    // bind, while unpadded rows of 644 leave 4 over and are copied.
    const bool may_bind = io_.dims.n == 1 && transfer.blocks[0].caller.row % kBoundRowMultiple == 0;
    return may_bind ? BindOrCopy(transfer) : Copy(transfer);
  }

  KivoStatus BindOrCopy(const Transfer& transfer) const {
    if (!io_.data.get() || !transfer.SameGeometry() || NeedsOwnStorage(net_, tensor_)) return Copy(transfer);
    // No bytes move: the tensor borrows the caller's memory, which must stay valid while the
    // network reads the tensor.
    tensor_.data = io_.data;
    return kOk;
  }

  KivoStatus Copy(const Transfer& transfer) const {
    // An earlier run may have left the tensor pointing at a caller's buffer, and without this step
    // the copy would overwrite that buffer.
    RestoreOwnStorage(net_, tensor_);
    return transfer.ToTensor(io_.data, tensor_.data);
  }

  Transfer Array(ElementCopy copy) const { return ArrayTransfer(io_, tensor_, copy); }
  int channels() const { return io_.dims.c; }

  NetImage net_;
  const IoNodeParams& io_;
  TensorRecord& tensor_;
};

}  // namespace

KivoStatus KeepPlannedDims(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node, Ref<MemoryPlan>) {
  net.at(env.as<InputEnv>()).planned_dims = Node(net, node).output().dims;
  return kOk;
}

KivoStatus mf_Kivo_Input_Prepare(Node node) {
  const Dims planned = node.env<InputEnv>().planned_dims;
  const Dims given = node.output().dims;
  // Each axis is held to its own limit, not the element count: with 224 x 224 planned, 112 x 224
  // passes and 448 x 112 is refused, though it has as many elements.
  for (int axis = 0; axis < kRank; ++axis) {
    if (given[axis] < 0 || given[axis] > planned[axis]) return kShapeMismatch;
  }
  return kOk;
}

KivoStatus Input_OpEnv_Neon(Node node) { return InputRun(node).Run(); }

}  // namespace zeltora::nn
