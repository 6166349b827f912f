// The CPU backend: operators run on the caller's thread, on tensors in the workspace and on weights that
// stay in the ParamBlob.
#pragma once

#include "nn/core/backend.h"
#include "nn/core/net_image.h"

namespace zeltora::nn {

extern const BackendApiTable kCpuBackendApi;
extern const GraphManagerTable kCpuGraphManagerTable;

const GraphManager* mf_Kivo_CpuGraphMgr_Create();

// These two belong to network building.
KivoStatus mf_Kivo_CpuGraphMgr_CreateMemoryPlan(const GraphManager& manager, NetImage net,
                                                Ref<MemoryPlan>* plan);
KivoStatus mf_Kivo_CpuGraphMgr_GenerateOpEnv(const GraphManager& manager, NetImage net, Ref<NodeRecord> node);

}  // namespace zeltora::nn
