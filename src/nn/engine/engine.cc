// The calls on a loaded network: each goes to one slot of the handle's BackendApiTable.
#include "nn/engine/engine.h"

#include "nn/core/net_image.h"

namespace zeltora::nn {
namespace {

// Stands in for a missing table. Its address matters as well as its empty slots, because Call
// compares against it to choose the status.
constexpr BackendApiTable kNoBackend;

// Never yields a null table, so the functions below can read a slot without checking the handle
// first. The pointer is read from the NetHeader at the start of the image, which the handle points
// to.
const BackendApiTable& Api(Kivo_Net net) {
  if (!net) return kNoBackend;
  const BackendApiTable* api = NetImage(net).at(Ref<Field<const BackendApiTable*>>{offsetof(NetHeader, api)});
  return api ? *api : kNoBackend;
}

// The slot's parameter types and the arguments are deduced as separate packs, so an argument may
// convert to the slot's type instead of having to match it exactly.
template <class... Params, class... Args>
KivoStatus Call(KivoStatus (*slot)(Kivo_Net, Params...), Kivo_Net net, Args... args) {
  if (slot) return slot(net, args...);
  return &Api(net) == &kNoBackend ? KivoStatus::kCannotRun : KivoStatus::kUnsupported;
}

// Chosen when the slot returns void. An empty slot is skipped, and the caller is not told.
template <class... Params, class... Args>
void Call(void (*slot)(Kivo_Net, Params...), Kivo_Net net, Args... args) {
  if (slot) slot(net, args...);
}

// Result is deduced from the fallback and from the slot, so both must have exactly the same type:
// hence 0u and 1.0f below, where a plain 0 would not compile.
template <class Result, class... Params, class... Args>
Result Ask(Result fallback, Result (*slot)(Kivo_Net, Params...), Kivo_Net net, Args... args) {
  return slot ? slot(net, args...) : fallback;
}

}  // namespace

KivoStatus mf_Kivo_Forward(Kivo_Net net, const RunOptions* options) {
  return Call(Api(net).forward, net, options);
}

// Uses Ask and not Call, so that a null handle, or one whose header holds no table, gives kOk
// where Call would give kCannotRun.
KivoStatus mf_Kivo_ReleaseNet(Kivo_Net net) { return Ask(KivoStatus::kOk, Api(net).release, net); }

// The input setters differ from the output ones only in the group of slots they use, `input` or
// `output`; a new property needs both.
void mf_Kivo_SetInputData(Kivo_Net net, uint32_t index, void* data) {
  Call(Api(net).input.set_data, net, index, data);
}

void mf_Kivo_SetInputDims(Kivo_Net net, uint32_t index, const int32_t* dims) {
  Call(Api(net).input.set_dims, net, index, dims);
}

void mf_Kivo_SetInputAlign(Kivo_Net net, uint32_t index, const int32_t* align) {
  Call(Api(net).input.set_align, net, index, align);
}

void mf_Kivo_SetInputDataType(Kivo_Net net, uint32_t index, DataTypeCode type) {
  Call(Api(net).input.set_data_type, net, index, type);
}

void mf_Kivo_SetInputLayout(Kivo_Net net, uint32_t index, LayoutCode layout) {
  Call(Api(net).input.set_layout, net, index, layout);
}

// With an empty slot *tensor is not written, so a caller who wants to detect that must set it
// beforehand.
void mf_Kivo_GetInputTensor(Kivo_Net net, uint32_t index, TensorRecord** tensor) {
  Call(Api(net).input.get_tensor, net, index, tensor);
}

// This slot lies directly in the table, not in the `input` group. A fallback of 0 means that
// `dims` was not touched.
uint32_t mf_Kivo_GetInputDims(Kivo_Net net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return Ask(0u, Api(net).get_input_dims, net, index, dims, capacity);
}

// The fallbacks, scale 1 here and zero point 0 below, describe the identity: a stored value q then
// stands for 1 * (q - 0) = q.
float mf_Kivo_GetInputScale(Kivo_Net net, uint32_t index) {
  return Ask(1.0f, Api(net).input.get_scale, net, index);
}

uint32_t mf_Kivo_GetInputZeroPoint(Kivo_Net net, uint32_t index) {
  return Ask(0u, Api(net).input.get_zero_point, net, index);
}

void mf_Kivo_SetOutputData(Kivo_Net net, uint32_t index, void* data) {
  Call(Api(net).output.set_data, net, index, data);
}

void mf_Kivo_SetOutputDims(Kivo_Net net, uint32_t index, const int32_t* dims) {
  Call(Api(net).output.set_dims, net, index, dims);
}

void mf_Kivo_SetOutputAlign(Kivo_Net net, uint32_t index, const int32_t* align) {
  Call(Api(net).output.set_align, net, index, align);
}

void mf_Kivo_SetOutputDataType(Kivo_Net net, uint32_t index, DataTypeCode type) {
  Call(Api(net).output.set_data_type, net, index, type);
}

void mf_Kivo_SetOutputLayout(Kivo_Net net, uint32_t index, LayoutCode layout) {
  Call(Api(net).output.set_layout, net, index, layout);
}

// As for inputs, *tensor keeps its old value when the slot is empty.
void mf_Kivo_GetOutputTensor(Kivo_Net net, uint32_t index, TensorRecord** tensor) {
  Call(Api(net).output.get_tensor, net, index, tensor);
}

uint32_t mf_Kivo_GetOutputDims(Kivo_Net net, uint32_t index, int32_t* dims, uint32_t capacity) {
  return Ask(0u, Api(net).get_output_dims, net, index, dims, capacity);
}

float mf_Kivo_GetOutputScale(Kivo_Net net, uint32_t index) {
  return Ask(1.0f, Api(net).output.get_scale, net, index);
}

uint32_t mf_Kivo_GetOutputZeroPoint(Kivo_Net net, uint32_t index) {
  return Ask(0u, Api(net).output.get_zero_point, net, index);
}

// From here on the calls return a status, so an operation that the backend lacks shows up as
// kUnsupported instead of passing in silence.
KivoStatus mf_Kivo_SetParam(Kivo_Net net, uint32_t id, const void* value, DataTypeCode type) {
  return Call(Api(net).set_param, net, id, value, type);
}

KivoStatus mf_Kivo_SetExternalData(Kivo_Net net, void* block, uint32_t value) {
  return Call(Api(net).set_external_data, net, block, value);
}

KivoStatus mf_Kivo_ExportExternalData(Kivo_Net net, void* target, uint32_t value) {
  return Call(Api(net).export_external_data, net, target, value);
}

KivoStatus mf_Kivo_UploadExternalData(Kivo_Net net) { return Call(Api(net).upload_external_data, net); }

KivoStatus mf_Kivo_SetExternalDataMode(Kivo_Net net, uint32_t flag) {
  return Call(Api(net).set_external_data_mode, net, flag);
}

// The index lists go to the backend unexamined; nothing at this level checks the counts or the
// indices.
KivoStatus mf_Kivo_SetPartialRun(Kivo_Net net, const uint32_t* inputs, uint32_t input_count,
                                 const uint32_t* outputs, uint32_t output_count) {
  return Call(Api(net).set_partial_run, net, inputs, input_count, outputs, output_count);
}

KivoStatus mf_Kivo_Reserved19(Kivo_Net net, uint32_t value) { return Call(Api(net).reserved19, net, value); }

}  // namespace zeltora::nn
