/*
 * Fills the backend's entry table with functions that work on a local handle and a network held by
 * the DSP. Creation describes the image's inputs and outputs in an array of descriptors and then
 * creates the remote network. The setters and most getters touch only that array, through Find,
 * without a remote call. Asking for output dims is different: it sends the descriptors over and
 * merges the checked answer back, so input changes must come before it. Release ends both the
 * remote network and the handle.
 */
#include "nn/dsp/dsp_backend.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "base/buffer.h"
#include "hostkit/hostkit.h"
#include "nn/core/api_slots.h"
#include "nn/core/net_image.h"
#include "nn/dsp/dsp_net.h"
#include "nn/dsp/platform_imports.h"
#include "nn/dsp/remote.h"

namespace zeltora::nn::dsp {
namespace {

// Declared ahead because creation stores the table's address in the handle, while the table in
// turn names the creation function.
extern const BackendApiTable kDspBackendApi;

// Shared memory that the DSP maps without a copy.
constexpr int kSharedHeapId = 25;
constexpr uint32_t kSharedHeapFlags = 1;

// The remote calls take lengths as uint32_t, so a larger size must be refused before the casts
// would cut it short.
constexpr bool FitsWire(size_t bytes) { return bytes <= std::numeric_limits<uint32_t>::max(); }

// Unpacks the fields into plain integers for CopyWhilePositive. `from` may hold at most kRank
// entries, the size of the local array.
void CopyFieldsWhilePositive(int32_t* to, std::span<const Field<int32_t>> from) {
  int32_t values[kRank] = {};
  for (size_t index = 0; index < from.size(); ++index) values[index] = from[index];
  CopyWhilePositive(to, values, static_cast<int>(from.size()));
}

// Starts from a zeroed record, so the first dim that is not positive and those after it stay 0: 1,
// 10, 0, 7, 7 is stored as 1, 10, 0, 0, 0. The data address also stays 0 until a setter fills it.
DspTensorDesc DescribeBuffer(const IoNodeParams& io, float scale, int32_t zero_point) {
  DspTensorDesc desc{};
  const Field<int32_t> dims[kRank] = {io.dims.n, io.dims.c, io.dims.h, io.dims.w, io.dims.d};
  CopyFieldsWhilePositive(desc.dims, dims);
  CopyFieldsWhilePositive(desc.align, io.align);
  desc.type = io.type;
  desc.layout = io.layout;
  desc.scale = scale;
  desc.zero_point = zero_point;
  return desc;
}

// An output's scale and zero point are those of the tensor that its node consumes.
void DescribeTensors(NetImage net, const DspNet& dsp) {
  // One pointer runs through both loops, which puts the outputs directly behind the inputs. Find
  // and TakeAnswer rely on that order.
  DspTensorDesc* desc = dsp.working;
  for (const Ref<NodeRecord> ref : net.items(net.header().nodes.inputs)) {
    const auto& params = Node(net, ref).params<InputNodeParams>();
    *desc++ = DescribeBuffer(params.io, params.scale, params.zero_point);
  }
  for (const Ref<NodeRecord> ref : net.items(net.header().nodes.outputs)) {
    const Node node(net, ref);
    const TensorRecord& consumed = node.input();
    *desc++ = DescribeBuffer(node.params<IoNodeParams>(), consumed.scale, consumed.zero_point);
  }
  // The snapshot is taken once both loops are done; the setters below change only the working
  // half.
  std::memcpy(dsp.initial, dsp.working, dsp.tensor_count() * sizeof(DspTensorDesc));
}

// Frees the descriptors with the network.
struct NetDeleter {
  // The handle goes last, since the pointer to the descriptors is read from it. `initial` points
  // into the same block as `working` and must not be freed by itself.
  void operator()(DspNet* dsp) const {
    HostMemFree(nullptr, dsp->working);
    HostMemFree(nullptr, dsp);
  }
};

using NetOwner = std::unique_ptr<DspNet, NetDeleter>;

// The caller's handle is null until everything has succeeded. Until then NetOwner holds the
// network, so each early return after its allocation frees what exists so far.
KivoStatus mf_Kivo_DspNet_Create(Kivo_Net* handle, void* image, size_t image_size, const void* params,
                                 size_t params_size, void* workspace, size_t workspace_size, uint32_t) {
  *handle = nullptr;
  if (workspace) return KivoStatus::kBadArgument;  // the DSP keeps its own
  if (!FitsWire(image_size) || !FitsWire(params_size) || !FitsWire(workspace_size))
    return KivoStatus::kBadArgument;
  const NetImage net(image);
  NetOwner dsp(static_cast<DspNet*>(HostMemAlloc(nullptr, sizeof(DspNet))));
  // The assignment that follows also zeroes the fields it does not name. `working` is therefore
  // null, not garbage, if the deleter runs before the descriptors are allocated.
  if (!dsp) return KivoStatus::kNoMemory;
  *dsp = {.api = &kDspBackendApi,
          .input_count = net.header().nodes.inputs.count,
          .output_count = net.header().nodes.outputs.count};

  // Room for the working and the initial array: three tensors take 2 * 3 * 64 = 384 bytes. The
  // cast makes the product 64 bits wide.
  const size_t array_bytes = 2 * size_t{dsp->tensor_count()} * sizeof(DspTensorDesc);
  // Asks for at least one byte, so a network without tensors does not turn into a request for
  // nothing whose result could be taken for a lack of memory.
  dsp->working = static_cast<DspTensorDesc*>(HostMemAlloc(nullptr, std::max<size_t>(array_bytes, 1)));
  if (!dsp->working) return KivoStatus::kNoMemory;
  std::memset(static_cast<void*>(dsp->working), 0, array_bytes);
  // Must be set before DescribeTensors, which writes its snapshot through this pointer.
  dsp->initial = dsp->working + dsp->tensor_count();
  DescribeTensors(net, *dsp);

  uint32_t value = 0;
  // The remote creation is the last step that can fail, so no later error has to undo it. A result
  // other than 0 goes to the caller unchanged as the status, and the local memory is freed.
  const int result =
      lumo_1_1_create(image, static_cast<uint32_t>(image_size), params, static_cast<uint32_t>(params_size),
                      static_cast<uint32_t>(workspace_size), &dsp->remote_id, &value);
  if (result != 0) return static_cast<KivoStatus>(result);
  *handle = dsp.release();
  return KivoStatus::kOk;
}

// Frees the blocks however it is left.
struct SharedBlock {
  void* data = nullptr;

  // The allocator is tested before use because the import may be absent. It takes an int, hence
  // the bound on the size. Either failure leaves `data` null, which the user of the block must
  // check.
  explicit SharedBlock(size_t size)
      : data(rpcmem_alloc && size <= INT32_MAX
                 ? rpcmem_alloc(kSharedHeapId, kSharedHeapFlags, static_cast<int>(size))
                 : nullptr) {}
  // A copy would free the same memory twice.
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  ~SharedBlock() {
    if (data && rpcmem_free) rpcmem_free(data);
  }
};

// Copies the image and the parameters into shared memory and creates the network from the copies.
// They are freed when this function returns, on success too; the handle holds descriptors and
// counts taken from the image, but no pointer into it.
KivoStatus mf_Kivo_DspNet_CreateOwnMemory(Kivo_Net* handle, void* image, size_t image_size,
                                          const void* params, size_t params_size, uint32_t option) {
  *handle = nullptr;
  const SharedBlock image_copy(image_size);
  if (!image_copy.data) return KivoStatus::kNoMemory;
  const SharedBlock params_copy(params_size);
  if (!params_copy.data) return KivoStatus::kNoMemory;
  std::memcpy(image_copy.data, image, image_size);
  std::memcpy(params_copy.data, params, params_size);
  // The size comes from the image's own header and goes along with a null workspace, since
  // creation refuses a workspace from the caller.
  const uint32_t workspace_size = NetImage(image).header().workspace_size;
  return mf_Kivo_DspNet_Create(handle, image_copy.data, image_size, params_copy.data, params_size, nullptr,
                               workspace_size, option);
}

// The network goes whatever the DSP answers.
KivoStatus mf_Kivo_DspNet_Release(Kivo_Net handle) {
  if (!handle) return KivoStatus::kOk;
  // Takes ownership before the remote call. The id is still readable for that call, and the memory
  // goes on return, so the handle is dead even when the status reports an error.
  const NetOwner dsp(&NetOf(handle));
  uint32_t value = 0;
  return static_cast<KivoStatus>(lumo_1_1_release(dsp->remote_id, &value));
}

// The input and output slots share their code: an output's descriptor follows the inputs'.
enum class Side { kInput, kOutput };

// Returns null for an index out of range; the setters then do nothing and the getters give a
// default. With two inputs, output 1 is working[3].
template <Side kSide>
DspTensorDesc* Find(Kivo_Net handle, uint32_t index) {
  const DspNet& dsp = NetOf(handle);
  if (kSide == Side::kInput) return index < dsp.input_count ? &dsp.working[index] : nullptr;
  return index < dsp.output_count ? &dsp.working[dsp.input_count + index] : nullptr;
}

template <Side kSide>
void SetData(Kivo_Net handle, uint32_t index, void* data) {
  // Only the address is kept, no bytes are copied.
  if (DspTensorDesc* desc = Find<kSide>(handle, index)) desc->data = std::bit_cast<uintptr_t>(data);
}

template <Side kSide>
void SetDims(Kivo_Net handle, uint32_t index, const int32_t* dims) {
  // Reads up to kRank values, so a shorter array must end with a value below 1. Passing 1, 3, 0
  // changes N and C and keeps the other extents.
  if (DspTensorDesc* desc = Find<kSide>(handle, index)) CopyWhilePositive(desc->dims, dims, kRank);
}

template <Side kSide>
void SetAlign(Kivo_Net handle, uint32_t index, const int32_t* align) {
  // The same rule holds here: an alignment cannot be set back to 0, and a 0 in front keeps all
  // four as they are.
  if (DspTensorDesc* desc = Find<kSide>(handle, index))
    CopyWhilePositive(desc->align, align, kDescAlignCount);
}

template <Side kSide>
void SetDataType(Kivo_Net handle, uint32_t index, DataTypeCode type) {
  // Changes the element size that BufferLength counts with, but leaves scale and zero point alone.
  if (DspTensorDesc* desc = Find<kSide>(handle, index)) desc->type = type;
}

template <Side kSide>
void SetLayout(Kivo_Net handle, uint32_t index, LayoutCode layout) {
  // Dims and alignments keep their values, but the new layout decides how the element count
  // combines them.
  if (DspTensorDesc* desc = Find<kSide>(handle, index)) desc->layout = layout;
}

template <Side kSide>
float GetScale(Kivo_Net handle, uint32_t index) {
  const DspTensorDesc* desc = Find<kSide>(handle, index);
  // The default of 1, like the zero point of 0 below, leaves values unchanged when dequantising. A
  // caller cannot tell it from a real scale of 1.
  return desc ? desc->scale : 1.0f;
}

template <Side kSide>
uint32_t GetZeroPoint(Kivo_Net handle, uint32_t index) {
  const DspTensorDesc* desc = Find<kSide>(handle, index);
  // A negative zero point comes out as its two's complement: -1 reads as 4294967295.
  return desc ? static_cast<uint32_t>(desc->zero_point) : 0;
}

// Trailing extents of 0 and 1 are left out; a 0 follows the copy when there is room.
uint32_t CopyDims(const DspTensorDesc* desc, int32_t* dims, uint32_t capacity) {
  if (!desc) return 0;
  // Only the tail is trimmed: 1, 3, 1, 224, 1 counts 4 and keeps the inner 1. At least one extent
  // remains, even when all are 0.
  uint32_t count = kRank;
  while (count >= 2 && desc->dims[count - 1] < 2) --count;
  // Without a target array the call just reports the count, whatever the capacity.
  if (!dims) return count;
  // Equality belongs here too, because the closing 0 would no longer fit. Four extents with a
  // capacity of 4 are copied without it; with a capacity of 3 the last is dropped and 3 is
  // returned, so only a call without a target tells the full count.
  if (count >= capacity) {
    std::copy_n(desc->dims, capacity, dims);
    return capacity;
  }
  std::copy_n(desc->dims, count, dims);
  dims[count] = 0;
  return count;
}

uint32_t mf_Kivo_DspNet_GetInputDims(Kivo_Net handle, uint32_t index, int32_t* dims, uint32_t capacity) {
  return CopyDims(Find<Side::kInput>(handle, index), dims, capacity);
}

// What the DSP's answer to the tensor query may change: the dims that it infers for the outputs, and each
// tensor's scale and zero point. Type, layout and alignment, and an input's dims, fix how long the caller's
// buffers are and what they hold, so they must come back as they went; the data addresses and the reserved
// word stay ours whatever the answer says.
bool KeepsTheBuffer(const DspTensorDesc& sent, const DspTensorDesc& answer, Side side) {
  return answer.type == sent.type && answer.layout == sent.layout &&
         std::ranges::equal(answer.align, sent.align) &&
         (side == Side::kOutput || std::ranges::equal(answer.dims, sent.dims));
}

// All of the answer or nothing of it.
bool TakeAnswer(const DspNet& dsp, std::span<const DspTensorDesc> answer) {
  const std::span<DspTensorDesc> descs = dsp.working_descs();
  const auto side = [&](size_t tensor) { return tensor < dsp.input_count ? Side::kInput : Side::kOutput; };
  // Checks every tensor before the second loop writes any, so a mismatch in the last one leaves
  // the earlier ones untouched.
  for (size_t tensor = 0; tensor < descs.size(); ++tensor) {
    if (!KeepsTheBuffer(descs[tensor], answer[tensor], side(tensor))) return false;
  }
  for (size_t tensor = 0; tensor < descs.size(); ++tensor) {
    // Copies all extents as they come, unlike SetDims, so an extent that the DSP now gives as 0
    // replaces the old one.
    if (side(tensor) == Side::kOutput) std::ranges::copy(answer[tensor].dims, descs[tensor].dims);
    descs[tensor].scale = answer[tensor].scale;
    descs[tensor].zero_point = answer[tensor].zero_point;
  }
  return true;
}

// Output dims follow from the inputs, so the DSP infers them anew. An answer that would resize the caller's
// buffers is refused as a failed query is: no dims, and the descriptors stay as they were.
uint32_t mf_Kivo_DspNet_GetOutputDims(Kivo_Net handle, uint32_t index, int32_t* dims, uint32_t capacity) {
  const DspNet& dsp = NetOf(handle);
  HostBuffer<DspTensorDesc> answer;
  if (!answer.Allocate(std::max<size_t>(dsp.tensor_count(), 1))) return 0;
  // The copy is both request and answer: the DSP reads the current descriptors from it and writes
  // over them. The working array changes only in TakeAnswer.
  std::ranges::copy(dsp.working_descs(), answer.begin());
  uint32_t value = 0;
  if (lumo_1_1_get_tensors(dsp.remote_id, answer.data(), dsp.tensor_count(), &value) != 0) return 0;
  if (!TakeAnswer(dsp, {answer.data(), dsp.tensor_count()})) return 0;
  return CopyDims(Find<Side::kOutput>(handle, index), dims, capacity);
}

KivoStatus mf_Kivo_DspNet_SetExternalData(Kivo_Net handle, void* buffer, uint32_t length) {
  DspNet& dsp = NetOf(handle);
  uint32_t value = 0;
  const int result = lumo_1_1_set_buffer(dsp.remote_id, buffer, length, &value);
  // The buffer is remembered only once the DSP has accepted it; after a failure the handle keeps
  // the earlier one. The export later has the DSP fill this address and reads from it, so the
  // caller must keep the memory alive until then.
  if (result == 0) {
    dsp.external_data = std::bit_cast<uintptr_t>(buffer);
    dsp.external_length = length;
  }
  return static_cast<KivoStatus>(result);
}

KivoStatus mf_Kivo_DspNet_SetExternalDataMode(Kivo_Net handle, uint32_t mode) {
  uint32_t answer = 0;
  // The mode is passed on as it is; the caller gets the status, while the value in `answer` is
  // dropped.
  return static_cast<KivoStatus>(lumo_1_1_query(NetOf(handle).remote_id, mode, &answer));
}

// Knows no key: every answer is the value 101.
uint32_t mf_Kivo_DspNet_Query(const NetHeader&, QueryKey) {
  return static_cast<uint32_t>(KivoStatus::kUnsupported);
}

// Each name binds one side of a shared template, so a change to the template reaches the input and
// the output slot alike.
constexpr auto mf_Kivo_DspNet_SetInputData = SetData<Side::kInput>;
constexpr auto mf_Kivo_DspNet_SetInputDims = SetDims<Side::kInput>;
constexpr auto mf_Kivo_DspNet_SetInputAlign = SetAlign<Side::kInput>;
constexpr auto mf_Kivo_DspNet_SetInputDataType = SetDataType<Side::kInput>;
constexpr auto mf_Kivo_DspNet_SetInputLayout = SetLayout<Side::kInput>;
constexpr auto mf_Kivo_DspNet_GetInputScale = GetScale<Side::kInput>;
constexpr auto mf_Kivo_DspNet_GetInputZeroPoint = GetZeroPoint<Side::kInput>;
constexpr auto mf_Kivo_DspNet_SetOutputData = SetData<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_SetOutputDims = SetDims<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_SetOutputAlign = SetAlign<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_SetOutputDataType = SetDataType<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_SetOutputLayout = SetLayout<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_GetOutputScale = GetScale<Side::kOutput>;
constexpr auto mf_Kivo_DspNet_GetOutputZeroPoint = GetZeroPoint<Side::kOutput>;

constexpr auto mf_Kivo_DspNet_Reserved19 = Unsupported<uint32_t>;
constexpr auto mf_Kivo_DspNet_UploadExternalData = Unsupported<>;

// Handles keep this table's address, so it needs static storage. The designators must follow the
// order in which the table type declares its members.
constexpr BackendApiTable kDspBackendApi = {
    .create = mf_Kivo_DspNet_Create,
    .forward = mf_Kivo_DspNet_Forward,
    .release = mf_Kivo_DspNet_Release,
    .input = {.set_data = mf_Kivo_DspNet_SetInputData,
              .set_dims = mf_Kivo_DspNet_SetInputDims,
              .set_align = mf_Kivo_DspNet_SetInputAlign,
              .set_data_type = mf_Kivo_DspNet_SetInputDataType,
              .set_layout = mf_Kivo_DspNet_SetInputLayout,
              .get_scale = mf_Kivo_DspNet_GetInputScale,
              .get_zero_point = mf_Kivo_DspNet_GetInputZeroPoint},
    .output = {.set_data = mf_Kivo_DspNet_SetOutputData,
               .set_dims = mf_Kivo_DspNet_SetOutputDims,
               .set_align = mf_Kivo_DspNet_SetOutputAlign,
               .set_data_type = mf_Kivo_DspNet_SetOutputDataType,
               .set_layout = mf_Kivo_DspNet_SetOutputLayout,
               .get_scale = mf_Kivo_DspNet_GetOutputScale,
               .get_zero_point = mf_Kivo_DspNet_GetOutputZeroPoint},
    .reserved19 = mf_Kivo_DspNet_Reserved19,
    .create_own_memory = mf_Kivo_DspNet_CreateOwnMemory,
    .get_input_dims = mf_Kivo_DspNet_GetInputDims,
    .get_output_dims = mf_Kivo_DspNet_GetOutputDims,
    .query = mf_Kivo_DspNet_Query,
    .set_external_data = mf_Kivo_DspNet_SetExternalData,
    .export_external_data = mf_Kivo_DspNet_ExportExternalData,
    .upload_external_data = mf_Kivo_DspNet_UploadExternalData,
    .set_external_data_mode = mf_Kivo_DspNet_SetExternalDataMode,
};

}  // namespace

// Hands out the table's address, the same one that creation stores in each handle.
EnginePart DspPart() { return {.device = DeviceCode::kDsp, .api = &kDspBackendApi}; }

}  // namespace zeltora::nn::dsp
