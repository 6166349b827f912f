/*
 * Fills the GPU's entry table, through which calls with a network handle reach functions that work
 * on a NetImage. Most entries come from adaptor templates; those written out as functions add an
 * option check, a header extension check or a flag. Releasing and setting external data both mark
 * the network as needing preparation, so that prepared state is not reused.
 */
#include "nn/core/gpu_entries.h"

#include "nn/core/api_slots.h"
#include "nn/core/external_data.h"
#include "nn/core/lifecycle.h"
#include "nn/core/partial_run.h"
#include "nn/core/run.h"
#include "nn/core/run_params.h"

namespace zeltora::nn {
namespace {

KivoStatus mf_Kivo_GpuNet_Forward(Kivo_Net handle, const RunOptions* options) {
  // A run confined to the CPU is turned down before any node runs. Null options pass this test and
  // go on as null.
  if (options && options->cpu_only) return KivoStatus::kUnsupported;
  return mf_Kivo_RunNodes(NetImage(handle), options, nullptr, nullptr);
}

KivoStatus mf_Kivo_GpuNet_Release(Kivo_Net handle) {
  const NetImage net(handle);
  const KivoStatus status = ReleaseNet(net);
  // Raised whatever the status, because even a release that failed may have taken apart some of
  // what was prepared.
  net.flags().Set(NetFlags::kNeedsPrepare);
  return status;
}

KivoStatus mf_Kivo_GpuNet_SetExternalData(Kivo_Net handle, void* block, uint32_t value) {
  const NetImage net(handle);
  // Must come before the write below, as ext() is only there to be used when the header has this
  // extension.
  if (!net.HasExtension(NetHeaderExt::kExternalDataLevel)) return KivoStatus::kUnsupported;
  // Only the pointer is stored, so the block has to stay alive for as long as the network uses it.
  // It is stored first because binding works from the block that the header names.
  net.ext().external_data = static_cast<ExternalDataBlock*>(block);
  net.flags().Set(NetFlags::kNeedsPrepare);  // binding drops buffers that prepared kernels point to
  // The flag is already up, so a binding that fails halfway still leads to a new preparation.
  return mf_Kivo_BindExternalDataAll(net, value);
}

KivoStatus mf_Kivo_GpuNet_UploadExternalData(Kivo_Net handle) {
  const NetImage net(handle);
  // An image without the extension gets kUnsupported, whereas one that has it but no graph manager
  // gets kCannotRun from the call below.
  if (!net.HasExtension(NetHeaderExt::kExternalDataLevel)) return KivoStatus::kUnsupported;
  return mf_Kivo_UploadExternalDataAll(net);
}

// The table is a template argument here although it is defined further down; its extern
// declaration in the header gives it the linkage that this needs.
constexpr auto mf_Kivo_GpuNet_Create = CreateSlot<kGpuBackendApi>;
constexpr auto mf_Kivo_GpuNet_CreateOwnMemory = CreateOwnMemorySlot<kGpuBackendApi>;
constexpr auto mf_Kivo_GpuNet_Query = QueryImage;
// kOnImage fits a function that takes a NetImage, such as mf_Kivo_ToggleExternalData, into a slot
// that is called with a Kivo_Net.
constexpr auto mf_Kivo_GpuNet_SetParam = kOnImage<mf_Kivo_SetParamCommon>;
// This slot and the export slot are filled rather than left null, so a call through the table does
// not jump through a null pointer.
constexpr auto mf_Kivo_GpuNet_Reserved19 = Unsupported<uint32_t>;
constexpr auto mf_Kivo_GpuNet_ExportExternalData = Unsupported<void*, uint32_t>;
constexpr auto mf_Kivo_GpuNet_SetExternalDataMode = kOnImage<mf_Kivo_ToggleExternalData>;
constexpr auto mf_Kivo_GpuNet_SetPartialRun = kOnImage<mf_Kivo_SetupPartialRun>;

// The wrapped functions take an image and a node, and accept an empty Ref.
constexpr auto mf_Kivo_GpuNet_SetInputData = kOnInput<mf_Kivo_InputNode_SetData>;
constexpr auto mf_Kivo_GpuNet_GetInputTensor = kOnInput<mf_Kivo_InputNode_GetTensor>;
constexpr auto mf_Kivo_GpuNet_SetInputDims = kOnInput<mf_Kivo_InputNode_SetDims>;
constexpr auto mf_Kivo_GpuNet_SetInputAlign = kOnInput<mf_Kivo_InputNode_SetAlign>;
constexpr auto mf_Kivo_GpuNet_SetInputDataType = kOnInput<mf_Kivo_InputNode_SetDataType>;
constexpr auto mf_Kivo_GpuNet_SetInputLayout = kOnInput<mf_Kivo_InputNode_SetLayout>;
// GetScale and GetZeroPoint have no mf_Kivo_ alias in io_nodes.h, so the members are named
// directly.
constexpr auto mf_Kivo_GpuNet_GetInputScale = kOnInput<&InputNode::GetScale>;
constexpr auto mf_Kivo_GpuNet_GetInputZeroPoint = kOnInput<&InputNode::GetZeroPoint>;
constexpr auto mf_Kivo_GpuNet_GetInputDims = kOnInput<mf_Kivo_InputNode_GetDims>;

// The same set for the other side: these setters raise kOutputsChanged where the input ones raise
// kInputsChanged.
constexpr auto mf_Kivo_GpuNet_SetOutputData = kOnOutput<mf_Kivo_OutputNode_SetData>;
constexpr auto mf_Kivo_GpuNet_GetOutputTensor = kOnOutput<mf_Kivo_OutputNode_GetTensor>;
constexpr auto mf_Kivo_GpuNet_SetOutputDims = kOnOutput<mf_Kivo_OutputNode_SetDims>;
constexpr auto mf_Kivo_GpuNet_SetOutputAlign = kOnOutput<mf_Kivo_OutputNode_SetAlign>;
constexpr auto mf_Kivo_GpuNet_SetOutputDataType = kOnOutput<mf_Kivo_OutputNode_SetDataType>;
constexpr auto mf_Kivo_GpuNet_SetOutputLayout = kOnOutput<mf_Kivo_OutputNode_SetLayout>;
constexpr auto mf_Kivo_GpuNet_GetOutputScale = kOnOutput<&OutputNode::GetScale>;
constexpr auto mf_Kivo_GpuNet_GetOutputZeroPoint = kOnOutput<&OutputNode::GetZeroPoint>;
// Unlike its input twin, this one prepares the network before it answers, so it can take long and
// change the network's state.
constexpr auto mf_Kivo_GpuNet_GetOutputDims = kOnOutput<mf_Kivo_OutputNode_GetDims>;

}  // namespace

// Designated initialisers have to keep the order in which BackendApiTable declares its members.
// The two get_dims entries stand outside the input and output groups.
constexpr BackendApiTable kGpuBackendApi = {
    .create = mf_Kivo_GpuNet_Create,
    .forward = mf_Kivo_GpuNet_Forward,
    .release = mf_Kivo_GpuNet_Release,
    .input = {.set_data = mf_Kivo_GpuNet_SetInputData,
              .get_tensor = mf_Kivo_GpuNet_GetInputTensor,
              .set_dims = mf_Kivo_GpuNet_SetInputDims,
              .set_align = mf_Kivo_GpuNet_SetInputAlign,
              .set_data_type = mf_Kivo_GpuNet_SetInputDataType,
              .set_layout = mf_Kivo_GpuNet_SetInputLayout,
              .get_scale = mf_Kivo_GpuNet_GetInputScale,
              .get_zero_point = mf_Kivo_GpuNet_GetInputZeroPoint},
    .output = {.set_data = mf_Kivo_GpuNet_SetOutputData,
               .get_tensor = mf_Kivo_GpuNet_GetOutputTensor,
               .set_dims = mf_Kivo_GpuNet_SetOutputDims,
               .set_align = mf_Kivo_GpuNet_SetOutputAlign,
               .set_data_type = mf_Kivo_GpuNet_SetOutputDataType,
               .set_layout = mf_Kivo_GpuNet_SetOutputLayout,
               .get_scale = mf_Kivo_GpuNet_GetOutputScale,
               .get_zero_point = mf_Kivo_GpuNet_GetOutputZeroPoint},
    .reserved19 = mf_Kivo_GpuNet_Reserved19,
    .create_own_memory = mf_Kivo_GpuNet_CreateOwnMemory,
    .get_input_dims = mf_Kivo_GpuNet_GetInputDims,
    .get_output_dims = mf_Kivo_GpuNet_GetOutputDims,
    .query = mf_Kivo_GpuNet_Query,
    .set_param = mf_Kivo_GpuNet_SetParam,
    .set_external_data = mf_Kivo_GpuNet_SetExternalData,
    .export_external_data = mf_Kivo_GpuNet_ExportExternalData,
    .upload_external_data = mf_Kivo_GpuNet_UploadExternalData,
    .set_external_data_mode = mf_Kivo_GpuNet_SetExternalDataMode,
    .set_partial_run = mf_Kivo_GpuNet_SetPartialRun,
};

}  // namespace zeltora::nn
