// Creation and release of a loaded image, alike for the CPU and the GPU. Creation undoes nothing when it
// fails; release copes with whatever was never done.
#pragma once

#include "nn/core/backend.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

// Stores the device's manager in `*manager`. It has to be destroyed even when its Init fails.
KivoStatus mf_Kivo_CreateGraphManager(Field<const GraphManager*>* manager, DeviceCode device);
KivoStatus mf_Kivo_DestroyGraphManager(const GraphManager* manager);

// Hands every constant of every node to the graph manager.
KivoStatus mf_Kivo_AttachConstants(NetImage net);
KivoStatus mf_Kivo_DetachConstants(NetImage net);

// Reserves the plan's memory, binds the activations to it and lets the operators place their scratch.
KivoStatus mf_Kivo_SetupWorkspace(NetImage net);
KivoStatus mf_Kivo_ReleaseWorkspace(NetImage net);

// Forgets the caller's buffers.
KivoStatus mf_Kivo_ClearIoBuffers(NetImage net);

KivoStatus CreateNet(const BackendApiTable& api, Kivo_Net* handle, NetImage net, const void* workspace);
KivoStatus CreateNetWithOwnWorkspace(const BackendApiTable& api, NetImage net);

// Leaves the image without a backend, so that releasing it again does nothing.
KivoStatus ReleaseNet(NetImage net);

// The two creating slots of the table kApi.
template <const BackendApiTable& kApi>
KivoStatus CreateSlot(Kivo_Net* handle, void* image, size_t, const void*, size_t, void* workspace, size_t,
                      uint32_t) {
  return CreateNet(kApi, handle, NetImage(image), workspace);
}

template <const BackendApiTable& kApi>
KivoStatus CreateOwnMemorySlot(Kivo_Net*, void* image, size_t, const void*, size_t, uint32_t) {
  return CreateNetWithOwnWorkspace(kApi, NetImage(image));
}

}  // namespace zeltora::nn
