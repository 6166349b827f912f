#include "nn/gpu/ops/io.h"

#include <cstdlib>

#include "base/numeric.h"
#include "nn/gpu/kernels/activation.cl.h"
#include "nn/gpu/kernels/bytes.cl.h"
#include "nn/gpu/ops/families.h"
#include "nn/gpu/transfer.h"

namespace zeltora::nn::gpu {
namespace {

using enum DataTypeCode;

enum class Direction { kIn, kOut };

// A caller may also fetch 32-bit unsigned integers, which no operator knows.
constexpr DataTypeCode kUint32{116};

struct Conversion {
  DataTypeCode caller;
  DataTypeCode network;
  std::string_view inward;
  std::string_view outward;
};

constexpr Conversion kConversions[] = {
    {kFloat32, kFloat16, "float2half", "half2float"},
    {kFloat16, kFloat32, "half2float", "float2half"},
    {kUint8, kFloat32, "uchar2dt", "dt2uchar"},
    {kUint8, kFloat16, "uchar2dt", "dt2uchar"},
};

bool IsPixelType(DataTypeCode type) { return type == kFloat32 || type == kFloat16 || type == kUint8; }

bool IsIndexType(DataTypeCode type) {
  return type == kInt32 || type == kUint16 || type == kInt16 || type == kUint32;
}

// The caller's buffer, as a node describes it. Its D and N of 0 count as 1, as they do for every kernel.
class CallerBuffer {
 public:
  explicit CallerBuffer(Node node) : params_(node.params<IoNodeParams>()), dims_(KernelDims(params_.dims)) {}

  std::byte* data() const { return static_cast<std::byte*>(params_.data.get()); }
  DataTypeCode type() const { return params_.type; }
  LayoutCode layout() const { return params_.layout; }
  const Dims& dims() const { return dims_; }
  Dims given_dims() const { return params_.dims; }

  bool interleaved() const { return layout() == LayoutCode::kNhwc || layout() == LayoutCode::kNdhwc; }
  // A frame of h rows of luma and h / 2 rows of chroma pairs, whatever the channel count says.
  bool two_planes() const { return IsSemiPlanar(layout()); }

  // Of the buffer itself or, when that is interleaved, of its planar copy. A channel is an item of D planes.
  BlockLayout Planar() const {
    const int64_t row = Align(dims_.w, 1, 0);
    const int64_t plane = Align(row, dims_.h, 1);
    return {ElementBytes(type()),    dims_.w, dims_.h, dims_.d, dims_.c, dims_.n, row, plane,
            Align(plane, dims_.d, 2)};
  }

  // Copies an interleaved buffer into `planar`, or back.
  void Reorder(std::byte* planar, Direction direction) const {
    switch (ElementBytes(type())) {
      case 1:
        return Reorder<1>(planar, direction);
      case 2:
        return Reorder<2>(planar, direction);
      default:
        return Reorder<4>(planar, direction);
    }
  }

 private:
  // size * count, rounded up to one of the caller's alignments. It stops growing far beyond any GPU's memory.
  int64_t Align(int64_t size, int32_t count, int level) const {
    return RoundUp(std::clamp<int64_t>(size * count, 0, INT32_MAX), std::max(params_.align[level].get(), 1));
  }

  template <size_t kBytes>
  void Reorder(std::byte* planar, Direction direction) const {
    const BlockLayout planes = Planar();
    const int64_t pixel = Align(dims_.c, 1, 0);
    const int64_t row = Align(pixel, dims_.w, 1);
    const int64_t slice = Align(row, dims_.h, 2);
    const int64_t batch = Align(slice, dims_.d, 3);
    for (int64_t item = 0; item < planes.items(); ++item) {
      for (int64_t line = 0; line < int64_t{dims_.d} * dims_.h; ++line) {
        const int64_t d = line / dims_.h;
        const int64_t y = line % dims_.h;
        std::byte* sparse = data() + (item / dims_.c * batch + d * slice + y * row + item % dims_.c) * kBytes;
        std::byte* dense = planar + (item * planes.item + d * planes.plane + y * planes.row) * kBytes;
        for (int32_t x = 0; x < dims_.w; ++x, sparse += pixel * kBytes, dense += kBytes) {
          direction == Direction::kIn ? std::memcpy(dense, sparse, kBytes)
                                      : std::memcpy(sparse, dense, kBytes);
        }
      }
    }
  }

  const IoNodeParams& params_;
  Dims dims_;
};

bool FitsStaging(const Dims& dims, const Dims& limit) {
  if (limit.n == 0 || limit.c == 0 || limit.h == 0 || limit.w == 0 || limit.d == 0) return true;
  return dims.n <= limit.n && dims.c == limit.c && dims.h <= limit.h && dims.w <= limit.w &&
         dims.d <= limit.d;
}

KivoStatus ReservePlanarCopy(HostBlock& block, const BlockLayout& layout) {
  if (layout.element_bytes == 0 || layout.item == 0 || layout.items() <= 0) return KivoStatus::kBadArgument;
  if (layout.items() > INT32_MAX / layout.element_bytes / layout.item) return KivoStatus::kNoMemory;
  const auto size = static_cast<int32_t>(layout.items() * layout.item * layout.element_bytes);
  if (size <= block.size) return KivoStatus::kOk;
  Destroy(block);
  block.data = static_cast<std::byte*>(std::calloc(size, 1));
  if (!block.data.get()) return KivoStatus::kNoMemory;
  block.size = size;
  return KivoStatus::kOk;
}

void DropConversion(IoEnv& env) {
  Destroy(env.conversion);
  Destroy(env.staging);
  env.converts = 0;
}

// The planes that a conversion covers: each item's, and the chroma plane of a frame too.
int32_t ConvertedPlanesPerItem(const TensorRecord& tensor) {
  return static_cast<int32_t>(std::min<int64_t>(PlanesPerItem(tensor.layout, KernelDims(tensor)), INT32_MAX));
}

KivoStatus CreateConversion(IoEnv& env, const Conversion& conversion, Direction direction) {
  DropConversion(env);
  if (const KivoStatus status = mf_Kivo_GpuKernelCreate(
          env.conversion, direction == Direction::kIn ? conversion.inward : conversion.outward,
          conversion.network);
      Failed(status))
    return status;
  const Dims limit = env.staging.dims;
  const Box extents = {limit.w, limit.h, WrappingMul(ConvertedPlanesPerItem(env.staging), limit.n)};
  const auto create = conversion.caller == kUint8 ? mf_Kivo_GpuCreateBuffer : mf_Kivo_GpuCreateImage3D;
  env.staging.type = conversion.caller;
  const KivoStatus status = Adopt(env.staging, create(conversion.caller, extents, kAlignedPlanes));
  env.converts = !Failed(status);
  return status;
}

KivoStatus PrepareConversion(IoEnv& env, DataTypeCode caller, const TensorRecord& tensor,
                             Direction direction) {
  if (caller == tensor.type) {
    DropConversion(env);
    return KivoStatus::kOk;
  }
  const Conversion* conversion = std::ranges::find_if(kConversions, [&](const Conversion& row) {
    return row.caller == caller && row.network == tensor.type;
  });
  if (conversion == std::end(kConversions) || !FitsStaging(tensor.dims, env.staging.dims))
    return KivoStatus::kBadArgument;
  // The kernel also goes through a frame's chroma plane, which must be in the tensor's memory.
  const int32_t planes = ConvertedPlanesPerItem(tensor);
  if (IsSemiPlanar(tensor.layout) &&
      int64_t{planes} * KernelDims(tensor).n * MemoryPitchesOf(tensor).plane > ElementRoom(tensor)) {
    return KivoStatus::kBadArgument;
  }
  if (!MemoryOf(env.staging) || env.staging.type != caller) {
    if (const KivoStatus status = CreateConversion(env, *conversion, direction); Failed(status))
      return status;
  }
  const TensorRecord& from = direction == Direction::kIn ? env.staging : tensor;
  const TensorRecord& to = direction == Direction::kIn ? tensor : env.staging;
  const WorkSize work = {tensor.dims.w, tensor.dims.h, 1, planes, tensor.dims.n};
  return Bind(env.conversion, work, from, to, Block<4>(MemoryPitchesOf(from), MemoryPitchesOf(to)));
}

KivoStatus PrepareTransfer(IoEnv& env, const CallerBuffer& caller, const TensorRecord& tensor,
                           Direction direction) {
  if (caller.two_planes() && !IsPacked(caller.Planar())) return KivoStatus::kBadArgument;
  if (caller.interleaved()) {
    if (const KivoStatus status = ReservePlanarCopy(env.planar, caller.Planar()); Failed(status))
      return status;
  }
  return PrepareConversion(env, caller.type(), tensor, direction);
}

// What the host copies to or from.
const TensorRecord& StagingOr(const IoEnv& env, const TensorRecord& tensor) {
  return env.converts ? env.staging : tensor;
}

KivoStatus CreateIo(Node, IoEnv& env) {
  env.converts = 0;
  return KivoStatus::kOk;
}

KivoStatus PrepareInput(Node node, IoEnv& env) {
  const CallerBuffer caller(node);
  const TensorRecord& tensor = node.output();
  if (caller.given_dims() != tensor.dims.get()) return KivoStatus::kShapeMismatch;
  if (!FitsStaging(caller.dims(), env.staging.dims)) return KivoStatus::kBadArgument;
  if (IsSemiPlanar(tensor.layout) && caller.layout() != tensor.layout) return KivoStatus::kBadArgument;
  if (!caller.data()) return KivoStatus::kOk;
  if (!IsPixelType(caller.type())) return KivoStatus::kBadArgument;
  return PrepareTransfer(env, caller, tensor, Direction::kIn);
}

KivoStatus ForwardInput(Node node, IoEnv& env) {
  const CallerBuffer caller(node);
  if (!caller.data()) return KivoStatus::kOk;
  if (caller.interleaved()) caller.Reorder(env.planar.data, Direction::kIn);
  const TensorRecord& target = StagingOr(env, node.output());
  const auto upload = caller.two_planes() ? mf_Kivo_GpuUploadSemiPlanar : mf_Kivo_GpuUpload;
  const KivoStatus status = upload(caller.interleaved() ? env.planar.data.get() : caller.data(),
                                   caller.Planar(), MemoryOf(target), StridesOf(target, caller.dims().d));
  return Failed(status) ? status : EnqueueAll(node, env);
}

KivoStatus PrepareOutput(Node node, IoEnv& env) {
  const CallerBuffer caller(node);
  const TensorRecord& tensor = node.input();
  if (!caller.data()) return KivoStatus::kOk;
  if ((IsSemiPlanar(tensor.layout) || IsSemiPlanar(caller.layout())) && caller.layout() != tensor.layout) {
    return KivoStatus::kBadArgument;
  }
  if (!IsPixelType(caller.type()) && (!IsIndexType(caller.type()) || caller.interleaved()))
    return KivoStatus::kBadArgument;
  return PrepareTransfer(env, caller, tensor, Direction::kOut);
}

KivoStatus ForwardOutput(Node node, IoEnv& env) {
  const CallerBuffer caller(node);
  if (!caller.data()) return KivoStatus::kOk;
  if (const KivoStatus status = EnqueueAll(node, env); Failed(status)) return status;
  const TensorRecord& source = StagingOr(env, node.input());
  const auto download = caller.two_planes() ? mf_Kivo_GpuDownloadSemiPlanar : mf_Kivo_GpuDownload;
  const KivoStatus status = download(caller.interleaved() ? env.planar.data.get() : caller.data(),
                                     caller.Planar(), MemoryOf(source), StridesOf(source, caller.dims().d));
  if (!Failed(status) && caller.interleaved()) caller.Reorder(env.planar.data, Direction::kOut);
  return status;
}

// The loader itself checks the one tensor of these nodes.
constexpr OpDescriptor AtTheEdge(OpDescriptor descriptor) {
  descriptor.io_refresh = mf_Kivo_OpReturnZero;
  descriptor.audit = nullptr;
  return descriptor;
}

constexpr OpDescriptor kOperators[] = {
    AtTheEdge(Operator<CreateIo, PrepareInput, ForwardInput>(OpCode::kGpuInput)),
    AtTheEdge(Operator<CreateIo, PrepareOutput, ForwardOutput>(OpCode::kGpuOutput)),
};

// Images convert between float32 and float16 by themselves.
constexpr KernelRow kKernels[] = {
    {"float2half", source::kActivation, "FUNCTION=Identity"},
    {"half2float", source::kActivation, "FUNCTION=Identity"},
    {"uchar2dt", source::kBytes, "WIDEN"},
    {"dt2uchar", source::kBytes},
};

}  // namespace

constinit const OperatorFamily kIoFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
