// What the records of all layer types share, and the functions of the Input and Output records.
#pragma once

#include "nn/core/net_image.h"

namespace zeltora::nn {

// Makes `node` a bare node: no OpEnv, no tensors.
void mf_Kivo_Layer_InitCommon(NetImage net, NodeRecord& node);
// Frees the node's lists and constants. Activations belong to the header's tensor list.
void mf_Kivo_Layer_ReleaseCommon(NetImage net, NodeRecord& node);
bool mf_Kivo_Layer_NotInPlace(NetImage net, const NodeRecord& node);

void mf_Kivo_InputLayer_Init(NetImage net, NodeRecord& node);
void mf_Kivo_InputLayer_Release(NetImage net, NodeRecord& node);
// The tensor takes the caller's dims.
KivoStatus mf_Kivo_InputLayer_InferShape(NetImage net, Ref<NodeRecord> node);

void mf_Kivo_OutputLayer_Init(NetImage net, NodeRecord& node);
void mf_Kivo_OutputLayer_Release(NetImage net, NodeRecord& node);
// The caller's buffer takes the tensor's dims.
KivoStatus mf_Kivo_OutputLayer_InferShape(NetImage net, Ref<NodeRecord> node);

}  // namespace zeltora::nn
