// The numbers that network images and callers of the inference engine share.
#pragma once

#include <cstdint>

namespace zeltora::nn {

// Operators and remote peers may return values beside these; every non-zero one is passed on.
enum class KivoStatus : int32_t {
  kOk = 0,
  kNoMemory = 1,  // also a buffer smaller than its contents, or a device without a graph manager
  kBadArgument = 2,
  kNoBackend = 3,  // also a GPU kernel that cannot be made
  kShapeMismatch = 4,
  kMismatch = 5,  // of versions or pairing ids, or a workspace that is too small
  kInterrupted = 6,
  kCannotRun = 7,  // not loaded, a failed enqueue, weights in a layout that no kernel reads
  kPlanningFailed = 8,
  kGpuFailure = 9,
  kUnsupported = 101,
};

constexpr bool Failed(KivoStatus status) { return status != KivoStatus::kOk; }

enum class DeviceCode : uint32_t { kNone = 0, kCpu = 2, kGpu = 3, kDsp = 4 };

enum class DataTypeCode : uint32_t {
  kFloat32 = 20,
  kFloat16 = 34,
  kUint8 = 49,  // quantised: scale * (q - zero point)
  kInt32 = 68,
  kUint16 = 82,
  kInt16 = 98,
};

constexpr int ElementBytes(DataTypeCode type) { return static_cast<int>(static_cast<uint32_t>(type) & 15); }

// On a constant it names the packing of the weights; a kernel family declares its further packings itself.
enum class LayoutCode : uint32_t {
  kNchw = 0,
  kConvWeights = 1,
  kPerChannel = 2,
  kInnerProductWeights = 3,
  kNhwc = 4,
  kDeconvWeights = 15,
  kNv21 = 16,  // a Y plane, then pairs V U
  kNv12 = 17,  // a Y plane, then pairs U V
  kNcdhw = 18,
  kNdhwc = 19,
  kConv3dWeights = 20,
  kBatchesOf128 = 22,
  kYv12 = 23,  // planes Y, V, U
  kI420 = 24,  // planes Y, U, V
  kYuv422p = 25,
  kYuyv = 26,
  kYPlane = 39,
  kUPlane = 40,
  kVPlane = 41,
  kUvPlane = 42,
  kVuPlane = 43,
};

enum class QueryKey : uint32_t {
  kImageSize = 1,
  kParamBlobSize = 2,
  kWorkspaceSize = 3,
  kDevice = 4,
  // The backend answers these.
  kBackendWorkspaceSize = 0x40000001,
  kCapability1 = 0x80000001,
  kCapability2 = 0x80000002,
  kCapability4 = 0x80000004,
};

struct EngineVersion {
  uint32_t major, minor, patch, build;

  bool operator==(const EngineVersion&) const = default;
};

inline constexpr EngineVersion kEngineVersion = {1, 2, 0, 342};

}  // namespace zeltora::nn
