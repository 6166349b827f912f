/*
 * Fills the two tables through which the CPU is reached, one for calls on a network and one for
 * building it. Most network slots are template instances that wrap the handle as a NetImage, look
 * up an indexed node where there is one, and call a shared function. Forward adds a check of its
 * own: workspace and parameters must both be set before the nodes run.
 */
#include "nn/core/cpu_backend.h"

#include "nn/core/api_slots.h"
#include "nn/core/descriptors.h"
#include "nn/core/lifecycle.h"
#include "nn/core/log.h"
#include "nn/core/run.h"
#include "nn/core/run_params.h"

namespace zeltora::nn {
namespace {

// Needs only the address of the table, which can therefore be defined further down, after the
// functions it lists.
constexpr GraphManager kCpuGraphManager = {&kCpuGraphManagerTable, DeviceCode::kCpu};

// Operators read their constants where they lie.
constexpr auto mf_Kivo_CpuGraphMgr_AttachConstant =
    mf_Kivo_OpReturnZero<const GraphManager&, NetImage, Ref<TensorRecord>>;
constexpr auto mf_Kivo_CpuGraphMgr_DetachConstant =
    mf_Kivo_OpNop<const GraphManager&, NetImage, Ref<TensorRecord>>;
// The manager is a constant that all networks share, so there is nothing to free.
constexpr auto mf_Kivo_CpuGraphMgr_Destroy = mf_Kivo_OpNop<const GraphManager&>;

KivoStatus ReportNotLoaded(NetImage net) {
  constexpr char kTag[] = "5c1e07a9d3b24f6e8a70c4d91b3f62e5";
  Log({kTag, 473}, "Error: Kivo_Net:%p.\n", static_cast<void*>(net.base()));
  // The bases are read only behind this test, so a null handle leaves a single log entry and an
  // unloaded network leaves two.
  if (net) {
    Log({kTag, 474}, "Error: Noload:%p, Param:%p .\n", std::bit_cast<void*>(net.header().workspace_base),
        std::bit_cast<void*>(net.header().param_base));
  }
  return KivoStatus::kCannotRun;
}

KivoStatus mf_Kivo_CpuNet_Forward(Kivo_Net handle, const RunOptions* options) {
  const NetImage net(handle);
  // The null test has to come first, because the other two read the header. A single base of zero
  // is enough to refuse the run.
  if (!net || net.header().workspace_base == 0 || net.header().param_base == 0) return ReportNotLoaded(net);
  return RunAllNodes(net, options);
}

constexpr auto mf_Kivo_CpuNet_Release = kOnImage<ReleaseNet>;
// The template argument is the table that itself holds this slot. The extern declaration in the
// header makes this circle possible.
constexpr auto mf_Kivo_CpuNet_Create = CreateSlot<kCpuBackendApi>;
constexpr auto mf_Kivo_CpuNet_CreateOwnMemory = CreateOwnMemorySlot<kCpuBackendApi>;
// Takes a header instead of a handle and so needs no adapter. The capability keys give 1, and a
// key it does not know gives 0.
constexpr auto mf_Kivo_CpuNet_Query = QueryImage;
constexpr auto mf_Kivo_CpuNet_SetParam = kOnImage<mf_Kivo_SetParamCommon>;
constexpr auto mf_Kivo_CpuNet_Reserved19 = Unsupported<uint32_t>;

constexpr auto mf_Kivo_CpuNet_SetInputData = kOnInput<mf_Kivo_InputNode_SetData>;
constexpr auto mf_Kivo_CpuNet_SetInputDims = kOnInput<mf_Kivo_InputNode_SetDims>;
constexpr auto mf_Kivo_CpuNet_SetInputAlign = kOnInput<mf_Kivo_InputNode_SetAlign>;
constexpr auto mf_Kivo_CpuNet_SetInputDataType = kOnInput<mf_Kivo_InputNode_SetDataType>;
constexpr auto mf_Kivo_CpuNet_SetInputLayout = kOnInput<mf_Kivo_InputNode_SetLayout>;
// Must be a static member function, since the slot template matches plain function pointers only.
constexpr auto mf_Kivo_CpuNet_GetInputScale = kOnInput<&InputNode::GetScale>;
constexpr auto mf_Kivo_CpuNet_GetInputZeroPoint = kOnInput<&InputNode::GetZeroPoint>;
constexpr auto mf_Kivo_CpuNet_GetInputDims = kOnInput<mf_Kivo_InputNode_GetDims>;

constexpr auto mf_Kivo_CpuNet_SetOutputData = kOnOutput<mf_Kivo_OutputNode_SetData>;
constexpr auto mf_Kivo_CpuNet_SetOutputDims = kOnOutput<mf_Kivo_OutputNode_SetDims>;
constexpr auto mf_Kivo_CpuNet_SetOutputAlign = kOnOutput<mf_Kivo_OutputNode_SetAlign>;
constexpr auto mf_Kivo_CpuNet_SetOutputDataType = kOnOutput<mf_Kivo_OutputNode_SetDataType>;
constexpr auto mf_Kivo_CpuNet_SetOutputLayout = kOnOutput<mf_Kivo_OutputNode_SetLayout>;
constexpr auto mf_Kivo_CpuNet_GetOutputScale = kOnOutput<&OutputNode::GetScale>;
constexpr auto mf_Kivo_CpuNet_GetOutputZeroPoint = kOnOutput<&OutputNode::GetZeroPoint>;
constexpr auto mf_Kivo_CpuNet_GetOutputDims = kOnOutput<mf_Kivo_OutputNode_GetDims>;

}  // namespace

const GraphManager* mf_Kivo_CpuGraphMgr_Create() { return &kCpuGraphManager; }

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// keep it local to this source. The slots for init and for external data stay null.
constexpr GraphManagerTable kCpuGraphManagerTable = {
    .create = mf_Kivo_CpuGraphMgr_Create,
    .destroy = mf_Kivo_CpuGraphMgr_Destroy,
    .attach_constant = mf_Kivo_CpuGraphMgr_AttachConstant,
    .detach_constant = mf_Kivo_CpuGraphMgr_DetachConstant,
    .create_memory_plan = mf_Kivo_CpuGraphMgr_CreateMemoryPlan,
    .generate_op_env = mf_Kivo_CpuGraphMgr_GenerateOpEnv,
};

// Slots not named here, such as get_tensor and set_partial_run, stay null, so a caller has to test
// them before a call.
constexpr BackendApiTable kCpuBackendApi = {
    .create = mf_Kivo_CpuNet_Create,
    .forward = mf_Kivo_CpuNet_Forward,
    .release = mf_Kivo_CpuNet_Release,
    .input = {.set_data = mf_Kivo_CpuNet_SetInputData,
              .set_dims = mf_Kivo_CpuNet_SetInputDims,
              .set_align = mf_Kivo_CpuNet_SetInputAlign,
              .set_data_type = mf_Kivo_CpuNet_SetInputDataType,
              .set_layout = mf_Kivo_CpuNet_SetInputLayout,
              .get_scale = mf_Kivo_CpuNet_GetInputScale,
              .get_zero_point = mf_Kivo_CpuNet_GetInputZeroPoint},
    .output = {.set_data = mf_Kivo_CpuNet_SetOutputData,
               .set_dims = mf_Kivo_CpuNet_SetOutputDims,
               .set_align = mf_Kivo_CpuNet_SetOutputAlign,
               .set_data_type = mf_Kivo_CpuNet_SetOutputDataType,
               .set_layout = mf_Kivo_CpuNet_SetOutputLayout,
               .get_scale = mf_Kivo_CpuNet_GetOutputScale,
               .get_zero_point = mf_Kivo_CpuNet_GetOutputZeroPoint},
    .reserved19 = mf_Kivo_CpuNet_Reserved19,
    .create_own_memory = mf_Kivo_CpuNet_CreateOwnMemory,
    .get_input_dims = mf_Kivo_CpuNet_GetInputDims,
    .get_output_dims = mf_Kivo_CpuNet_GetOutputDims,
    .query = mf_Kivo_CpuNet_Query,
    .set_param = mf_Kivo_CpuNet_SetParam,
};

}  // namespace zeltora::nn
