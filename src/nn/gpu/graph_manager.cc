/*
 * Brings constants into GPU memory one at a time. The first to arrive also fills the network's
 * shared slot, from which constants are then cut as regions; without a shared buffer each gets
 * memory of its own. In buffer mode the shared buffer takes the whole blob in one upload, while in
 * other cases each constant is uploaded separately. The manager object is a single constant
 * without state: what changes is kept in the network image, its external data block and the
 * OclRuntime.
 */
#include "nn/gpu/graph_manager.h"

#include "base/numeric.h"
#include "nn/core/net_image.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/tensor_memory.h"
#include "nn/gpu/transfer.h"

namespace zeltora::nn::gpu {
namespace {

constexpr GraphManager kManager = {&kGpuGraphManager, DeviceCode::kGpu};

// Nulling the slot lets a release be repeated: ReleaseConstTensor comes here for each constant,
// and after the first one finds the shared slot empty.
void ReleaseSlot(Field<OclData*>& slot) {
  mf_Kivo_GpuReleaseMem(slot);
  slot = nullptr;
}

OclData* CreateByteBuffer(uint32_t size) {
  return mf_Kivo_GpuCreateBuffer(DataTypeCode::kUint8, {size}, kUnaligned);
}

// Describes the bytes as one row of one-byte elements, so every pitch and stride equals `size`.
KivoStatus UploadBytes(const void* bytes, uint32_t size, OclData* buffer) {
  const BlockLayout layout = {
      .element_bytes = 1, .w = static_cast<int32_t>(size), .row = size, .plane = size, .item = size};
  return mf_Kivo_GpuUpload(bytes, layout, buffer, {size, size, size});
}

// The buffer that the network's constants share, if its workspace has room for the pointer.
Field<OclData*>* SharedSlotOf(NetImage net) {
  return net.header().workspace_size >= kGpuWorkspaceSize ? net.workspace<Field<OclData*>>() : nullptr;
}

// Buffers are regions of one copy of the ParamBlob. Images lie in an arena, if the network asks for one.
bool FillSharedSlot(NetImage net, Field<OclData*>& slot) {
  // The blob's header isn't copied, so the first constant lands at byte 0 of the buffer. That is
  // why CreateConstantMemory subtracts kFirstConstantOffset.
  if (mf_Kivo_GpuIsBufferMode()) {
    const uint32_t size = net.header().param_size;
    slot = CreateByteBuffer(size);
    return slot && !Failed(UploadBytes(net.param_blob() + sizeof(ParamBlobHeader),
                                       size - sizeof(ParamBlobHeader), slot));
  }
  const bool has_arena =
      net.HasExtension(NetHeaderExt::kExternalDataLevel) && net.ext().cache_tensor_or_arena_size != 0;
  if (has_arena) slot = CreateByteBuffer(net.ext().cache_tensor_or_arena_size);
  // Having no arena isn't a failure. The slot stays null, and each constant then gets an image or
  // tensor memory of its own.
  return !has_arena || slot;
}

OclData* CreateConstantMemory(const TensorRecord& constant, Box extents, const OclData* shared) {
  if (shared) {
    // The two modes place constants differently: a buffer keeps the blob's order, so a slot of
    // kFirstConstantOffset + 256 starts at byte 256, while an arena has offsets of its own.
    const uint32_t origin =
        mf_Kivo_GpuIsBufferMode() ? constant.data_slot - kFirstConstantOffset : constant.arena_offset.get();
    return mf_Kivo_GpuCreateTensorMemFromParent(shared, static_cast<int32_t>(origin), constant.layout,
                                                constant.type, extents);
  }
  return IsPlanar(constant.layout) ? mf_Kivo_GpuCreateImage3D(constant.type, extents, kAlignedPlanes)
                                   : mf_Kivo_GpuCreateTensorMem(constant.layout, constant.type, extents);
}

// The loader knows where a constant starts, but only its pitches say where it ends.
bool LiesInParamBlob(NetImage net, const TensorRecord& constant, const BlockLayout& host) {
  // Room is counted in elements, from the constant's start to the blob's end. The tests divide
  // instead of forming products that might overflow: with room for 1000 elements and 4 planes, a
  // plane may span at most 250.
  const int64_t room =
      (int64_t{net.header().param_size} + kRegionBias - constant.data_slot) / host.element_bytes;
  return host.row >= host.w && host.plane / host.h >= host.row && host.plane <= room / host.n;
}

const GraphManager* mf_Kivo_GpuGraphManager_Create() { return &kManager; }

bool mf_Kivo_GpuRuntimeInit() { return OclRuntime::Instance().Init(); }
bool mf_Kivo_GpuRuntimeRelease() { return OclRuntime::Instance().Release(); }

// A start that ran out of memory is told from a device without OpenCL, so that the loader may try again.
KivoStatus mf_Kivo_GpuGraphManager_Init(const GraphManager&) {
  if (mf_Kivo_GpuRuntimeInit()) return KivoStatus::kOk;
  return OclRuntime::Instance().start_lacked_memory() ? KivoStatus::kNoMemory : KivoStatus::kGpuFailure;
}

void mf_Kivo_GpuGraphManager_Destroy(const GraphManager&) { mf_Kivo_GpuRuntimeRelease(); }

KivoStatus mf_Kivo_GpuGraphManager_CreateConstTensor(const GraphManager&, NetImage net,
                                                     Ref<TensorRecord> ref) {
  Field<OclData*>* slot = SharedSlotOf(net);
  // This comes before the test for a memory plan, so the shared buffer is made for a network
  // without a plan too.
  if (slot && !slot->get() && !FillSharedSlot(net, *slot)) return KivoStatus::kNoMemory;
  TensorRecord& constant = net.at(ref);
  // A constant that already has memory is left alone, so attaching it twice creates nothing new.
  if (!net.header().memory_plan || MemoryOf(constant)) return KivoStatus::kOk;

  const OclData* shared = slot ? slot->get() : nullptr;
  const BlockLayout host = HostLayoutOf(constant);
  constant.data = CreateConstantMemory(constant, {host.w, host.h, host.n}, shared);
  if (!MemoryOf(constant)) return KivoStatus::kNoMemory;
  // The bytes came with the whole blob when the shared slot was filled.
  if (shared && mf_Kivo_GpuIsBufferMode()) return KivoStatus::kOk;
  if (!LiesInParamBlob(net, constant, host)) return KivoStatus::kBadArgument;
  const KivoStatus status =
      mf_Kivo_GpuUpload(net.constant_data(constant), host, MemoryOf(constant), StridesOf(constant, 1));
  return Failed(status) ? KivoStatus::kNoMemory : KivoStatus::kOk;
}

// The first constant of a release also takes the network's shared buffers with it.
void mf_Kivo_GpuGraphManager_ReleaseConstTensor(const GraphManager&, NetImage net,
                                                Ref<TensorRecord> constant) {
  ExternalDataBlock* block = net.external_data();
  // Tests the same flag as CreateExternalBuffer, without which no buffer is made there.
  if (block && (block->flags & ExternalDataBlock::kWantsBuffer)) ReleaseSlot(ExternalBufferOf(*block));
  if (Field<OclData*>* slot = SharedSlotOf(net)) ReleaseSlot(*slot);
  ReleaseMemoryOf(net.at(constant));
}

KivoStatus mf_Kivo_GpuGraphManager_CreateExternalBuffer(const GraphManager&, NetImage net, uint32_t) {
  ExternalDataBlock* block = net.external_data();
  if (!block) return KivoStatus::kUnsupported;
  if (!(block->flags & ExternalDataBlock::kWantsBuffer)) return KivoStatus::kOk;
  Field<OclData*>& buffer = ExternalBufferOf(*block);
  // A buffer from an earlier call is kept, so repeated calls don't allocate again.
  if (!buffer.get()) buffer = CreateByteBuffer(block->size);
  return buffer.get() ? KivoStatus::kOk : KivoStatus::kNoMemory;
}

KivoStatus mf_Kivo_GpuGraphManager_UploadExternalBuffer(const GraphManager&, NetImage net) {
  ExternalDataBlock* block = net.external_data();
  // Uses whatever buffer the slot holds, so CreateExternalBuffer has to come first.
  return block ? UploadBytes(block, block->size, ExternalBufferOf(*block)) : KivoStatus::kUnsupported;
}

}  // namespace

Field<OclData*>& ExternalBufferOf(ExternalDataBlock& block) {
  // The slot's offset counts from the start of the block. The block is wrapped in a NetImage only
  // to resolve that offset, and is no network image itself.
  return NetImage(&block).at(Ref<Field<OclData*>>{block.buffer_slot_offset});
}

BlockLayout HostLayoutOf(const TensorRecord& constant) {
  const Dims dims = constant.dims;
  BlockLayout host = {.element_bytes = ElementBytes(constant.type)};
  if (IsPlanar(constant.layout)) {
    host.w = dims.w;
    host.h = dims.h;
    // Items, channels and depth all become planes: n = 1, c = 8, d = 2 gives 16. WrappingMul keeps
    // extents that are too large from overflowing a signed integer.
    host.n = WrappingMul(WrappingMul(dims.n, dims.c), dims.d);
    host.row = constant.row_pitch();
    host.plane = host.row * constant.plane_rows();
  } else {
    host.w = WrappingMul(WrappingMul(dims.h, dims.w), dims.d);
    host.h = dims.c;
    host.n = dims.n;
    // Here the pitches are granules, and one of 0 counts as 1. A 3x3 kernel with d = 1 has 9
    // elements, which a granule of 4 rounds up to 12; with 16 inputs a plane is 192, and a granule
    // of 128 makes that 256.
    host.row = RoundUp(int64_t{host.w}, std::max(constant.row_pitch(), 1));
    host.plane = RoundUp(host.row * dims.c, std::max(constant.plane_rows(), 1));
  }
  host.item = host.plane;
  return host;
}

// `constinit` has the table filled in before any dynamic initialiser runs, so static objects
// elsewhere may refer to it.
constinit const GraphManagerTable kGpuGraphManager = {
    .create = mf_Kivo_GpuGraphManager_Create,
    .init = mf_Kivo_GpuGraphManager_Init,
    .destroy = mf_Kivo_GpuGraphManager_Destroy,
    .attach_constant = mf_Kivo_GpuGraphManager_CreateConstTensor,
    .detach_constant = mf_Kivo_GpuGraphManager_ReleaseConstTensor,
    .create_external_buffer = mf_Kivo_GpuGraphManager_CreateExternalBuffer,
    .upload_external_data = mf_Kivo_GpuGraphManager_UploadExternalBuffer,
};

}  // namespace zeltora::nn::gpu
