// Querying and loading. Every check comes before the first write, so a refused image is left as it was.
#include <cstring>

#include "base/numeric.h"
#include "nn/core/aligned_alloc.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/object_heap.h"
#include "nn/core/registry.h"
#include "nn/engine/engine.h"
#include "nn/engine/validation.h"

namespace zeltora::nn {
namespace {

// Both numbers must be equal, so a blob from a newer minor version is refused just like one from
// an older.
bool EngineCanRead(const EngineVersion& writer) {
  return writer.major == kEngineVersion.major && writer.minor == kEngineVersion.minor;
}

// The order matters: the handle is cleared before anything else can fail, the buffers must hold
// their headers before a header is read, and the versions must match before its other fields are
// relied on.
KivoStatus CheckBlobs(Kivo_Net* handle, NetImage net, size_t image_size, const void* params,
                      size_t params_size) {
  if (!handle) return KivoStatus::kBadArgument;
  *handle = nullptr;
  if (!net || !params) return KivoStatus::kBadArgument;
  if (image_size < sizeof(NetHeader) || params_size < sizeof(ParamBlobHeader)) return KivoStatus::kNoMemory;
  const NetHeader& header = net.header();
  const auto& weights = *static_cast<const ParamBlobHeader*>(params);
  if (!EngineCanRead(header.writer_version) || !EngineCanRead(weights.writer_version) ||
      header.pairing_id != weights.pairing_id) {
    return KivoStatus::kMismatch;
  }
  // The sizes that the headers claim must fit the buffers; larger buffers are fine. This precedes
  // ValidateImage, which is given the image but not the size of its buffer.
  if (header.image_size > image_size || header.param_size > params_size) return KivoStatus::kNoMemory;
  return ValidateImage(net);
}

// Where the network's workspace begins in the caller's.
uintptr_t WorkspaceStart(NetImage net, void* workspace) {
  const auto address = std::bit_cast<uintptr_t>(workspace);
  // Only a CPU workspace is rounded up; other devices take the address as it comes.
  return net.header().device == DeviceCode::kCpu ? RoundUp(address, kBufferAlignment) : address;
}

// A null workspace passes for the CPU, and for the GPU when the header asks for 0 bytes. Devices
// other than these two are not checked here.
KivoStatus CheckWorkspace(NetImage net, void* workspace, size_t size) {
  const NetHeader& header = net.header();
  if (header.device == DeviceCode::kGpu) {
    if (size < header.workspace_size) return KivoStatus::kMismatch;
    if (!workspace && header.workspace_size > 0) return KivoStatus::kBadArgument;
  }
  if (header.device == DeviceCode::kCpu && workspace) {
    const size_t skipped = WorkspaceStart(net, workspace) - std::bit_cast<uintptr_t>(workspace);
    const size_t block =
        header.memory_plan ? net.at(header.memory_plan.as<CpuMemoryPlan>()).block_size.get() : 0;
    // The planned block starts after the skipped bytes, so both must fit. With size 1000, 24 bytes
    // skipped and a block of 980, 1004 bytes are needed and the result is kMismatch.
    if (size < header.workspace_size || (block > 0 && size < skipped + block)) return KivoStatus::kMismatch;
  }
  return KivoStatus::kOk;
}

// Makes the image the handle, and returns the table that is to create it, if there is one.
const BackendApiTable* LoadInPlace(Kivo_Net* handle, NetImage net, const void* params) {
  NetHeader& header = net.header();
  // The image changes from here on, so all checks must have passed.
  ClearStoredPointers(net);
  // The free range starts at used_end and stops sizeof(FreeRange) bytes short of the image's end.
  // The length is unsigned, so used_end must not lie beyond that point.
  Wilderness(net) = {header.used_end, header.image_size - uint32_t{sizeof(FreeRange)} - header.used_end};
  // Stored less kRegionBias, like workspace_base; whoever forms an address from it must add the
  // bias back.
  header.param_base = std::bit_cast<uintptr_t>(params) - kRegionBias;
  *handle = net.base();
  // May be null for a device without a backend, and by then *handle is already set.
  return mf_Kivo_FindBackendApiTable(header.device);
}

}  // namespace

uint32_t mf_Kivo_GetNetHeaderSize() { return sizeof(NetHeader); }

// Reads nothing beyond the NetHeader, so a caller can size its buffers before it has the whole
// image. Versions are not checked.
uint32_t mf_Kivo_QueryNet(const void* header, QueryKey key) {
  if (!header) return 0;
  const auto& record = *static_cast<const NetHeader*>(header);
  switch (key) {
    case QueryKey::kImageSize:
      return record.image_size;
    case QueryKey::kParamBlobSize:
      return record.param_size;
    case QueryKey::kWorkspaceSize:
      return record.workspace_size;
    case QueryKey::kDevice:
      return static_cast<uint32_t>(record.device.get());
    case QueryKey::kBackendWorkspaceSize:
    case QueryKey::kCapability1:
    case QueryKey::kCapability2:
    case QueryKey::kCapability4:
      // The table is looked up by device because the network need not be loaded yet. A missing
      // table or query slot answers 0.
      const BackendApiTable* api = mf_Kivo_FindBackendApiTable(record.device);
      return api && api->query ? api->query(record, key) : 0;
  }
  return 0;
}

KivoStatus mf_Kivo_LoadNet(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                           size_t params_size, void* workspace, size_t workspace_size, uint32_t option) {
  const NetImage net(image);
  if (const KivoStatus status = CheckBlobs(handle, net, image_size, params, params_size); Failed(status))
    return status;
  if (const KivoStatus status = CheckWorkspace(net, workspace, workspace_size); Failed(status)) return status;

  const BackendApiTable* api = LoadInPlace(handle, net, params);
  NetHeader& header = net.header();
  // Must be set before create runs, and after LoadInPlace, since a refused image may not be
  // written to.
  header.workspace_base = WorkspaceStart(net, workspace) - kRegionBias;
  // Clears the caller's whole workspace, not just the part that the header asks for.
  if (header.device == DeviceCode::kGpu && workspace) std::memset(workspace, 0, workspace_size);
  if (!api) return KivoStatus::kNoBackend;
  // The backend receives the address as the caller gave it, not rounded, and the size from the
  // header, not the caller's.
  return api->create(handle, image, image_size, params, params_size, workspace, header.workspace_size,
                     option);
}

KivoStatus mf_Kivo_LoadNetOwnMemory(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                                    size_t params_size, uint32_t option) {
  const NetImage net(image);
  if (const KivoStatus status = CheckBlobs(handle, net, image_size, params, params_size); Failed(status))
    return status;
  // There is no workspace to check here, and workspace_base is not set by this function.
  const BackendApiTable* api = LoadInPlace(handle, net, params);
  return api ? api->create_own_memory(handle, image, image_size, params, params_size, option)
             : KivoStatus::kNoBackend;
}

}  // namespace zeltora::nn
