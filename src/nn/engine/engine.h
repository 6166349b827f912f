// The inference engine. A network is an image and its weights, both written offline. The image is loaded in
// place and becomes the handle; it names the device that runs it.
//
//   query the sizes, mf_Kivo_LoadNet, { describe inputs and outputs, mf_Kivo_Forward }..., mf_Kivo_ReleaseNet
//
// Image, weights and workspace stay the caller's and must not move until the release has returned. An image
// can be loaded once. One thread at a time uses a network; the engine takes no lock.
//
// Loading checks the structure of the image: every offset, list, code and placement. It does not check a
// layer's parameters against its weights, nor the size of an operator's scratch.
//
// On a null handle, or one that no backend has taken over, calls return kCannotRun; a call that the
// backend lacks returns kUnsupported. Calls without a status do nothing in either case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/backend.h"

namespace zeltora::nn {

// The bytes of an image that mf_Kivo_QueryNet reads.
uint32_t mf_Kivo_GetNetHeaderSize();

// 0 for a null header or an unknown key.
uint32_t mf_Kivo_QueryNet(const void* header, QueryKey key);

// kNoMemory: a buffer is smaller than its contents. kMismatch: versions or pairing ids differ, or the
// workspace is too small. kBadArgument: something is missing or the image is corrupt. kNoBackend: no such
// device. Else what the backend reports. Release whatever handle it leaves, after a failure too.
KivoStatus mf_Kivo_LoadNet(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                           size_t params_size, void* workspace, size_t workspace_size, uint32_t option = 0);

// The backend allocates the workspace.
KivoStatus mf_Kivo_LoadNetOwnMemory(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                                    size_t params_size, uint32_t option = 0);

KivoStatus mf_Kivo_Forward(Kivo_Net net, const RunOptions* options = nullptr);

// Accepts a null handle.
KivoStatus mf_Kivo_ReleaseNet(Kivo_Net net);

// The caller's buffers. Setting a value again costs nothing; an index out of range is ignored. Dims are N, C,
// H, W, D and there are four alignments; both are read up to the first that is not positive. A buffer is
// float32 until told otherwise. An input buffer may serve as the network's own tensor during a run.
void mf_Kivo_SetInputData(Kivo_Net net, uint32_t index, void* data);
void mf_Kivo_SetInputDims(Kivo_Net net, uint32_t index, const int32_t* dims);
void mf_Kivo_SetInputAlign(Kivo_Net net, uint32_t index, const int32_t* align);
void mf_Kivo_SetInputDataType(Kivo_Net net, uint32_t index, DataTypeCode type);
void mf_Kivo_SetInputLayout(Kivo_Net net, uint32_t index, LayoutCode layout);
void mf_Kivo_SetOutputData(Kivo_Net net, uint32_t index, void* data);
void mf_Kivo_SetOutputDims(Kivo_Net net, uint32_t index, const int32_t* dims);
void mf_Kivo_SetOutputAlign(Kivo_Net net, uint32_t index, const int32_t* align);
void mf_Kivo_SetOutputDataType(Kivo_Net net, uint32_t index, DataTypeCode type);
void mf_Kivo_SetOutputLayout(Kivo_Net net, uint32_t index, LayoutCode layout);

// Copies the dims without their trailing ones, then a 0 if there is room, and returns how many it copied;
// with null `dims`, how many there are. Output dims follow from the inputs as now described.
uint32_t mf_Kivo_GetInputDims(Kivo_Net net, uint32_t index, int32_t* dims, uint32_t capacity);
uint32_t mf_Kivo_GetOutputDims(Kivo_Net net, uint32_t index, int32_t* dims, uint32_t capacity);

// Of quantised data; 1 and 0 when there is no such input or output.
float mf_Kivo_GetInputScale(Kivo_Net net, uint32_t index);
uint32_t mf_Kivo_GetInputZeroPoint(Kivo_Net net, uint32_t index);
float mf_Kivo_GetOutputScale(Kivo_Net net, uint32_t index);
uint32_t mf_Kivo_GetOutputZeroPoint(Kivo_Net net, uint32_t index);

// GPU: the network's own tensor.
void mf_Kivo_GetInputTensor(Kivo_Net net, uint32_t index, TensorRecord** tensor);
void mf_Kivo_GetOutputTensor(Kivo_Net net, uint32_t index, TensorRecord** tensor);

// CPU and GPU: changes a scalar that the network's writer has given an id.
KivoStatus mf_Kivo_SetParam(Kivo_Net net, uint32_t id, const void* value, DataTypeCode type);

// GPU and DSP: statistics that live outside the network. The GPU takes an ExternalDataBlock, the DSP a
// buffer of `value` bytes, which it can export into an ExternalDataBlock.
KivoStatus mf_Kivo_SetExternalData(Kivo_Net net, void* block, uint32_t value);
KivoStatus mf_Kivo_ExportExternalData(Kivo_Net net, void* target, uint32_t value = 0);
KivoStatus mf_Kivo_UploadExternalData(Kivo_Net net);
// Non-zero: operators read their statistics from the block. Zero: they compute them into it.
KivoStatus mf_Kivo_SetExternalDataMode(Kivo_Net net, uint32_t flag);

// GPU: from now on, runs only what leads from these inputs to these outputs.
KivoStatus mf_Kivo_SetPartialRun(Kivo_Net net, const uint32_t* inputs, uint32_t input_count,
                                 const uint32_t* outputs, uint32_t output_count);

// No backend supports it.
KivoStatus mf_Kivo_Reserved19(Kivo_Net net, uint32_t value);

// The version that wrote both blocks; kMismatch when they are not a pair.
KivoStatus mf_Kivo_GetNetVersion(const void* image, const void* params, EngineVersion* version);
void mf_Kivo_GetEngineVersion(EngineVersion* version);
const char* mf_Kivo_GetCpuBackendName();

}  // namespace zeltora::nn
