#include "far_side.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fastrpc/testing.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/net_image.h"
#include "nn/dsp/descriptors.h"
#include "nn/engine/engine.h"

namespace fastrpc_standin {
namespace {

using namespace zeltora::nn;
using dsp::DspTensorDesc;

using Bytes = std::vector<std::byte>;

// Where the far side says its own copies of the buffers lie, in the descriptors that it returns.
constexpr uint64_t kFarAddress = 0xFA5E000000000000;

struct FarNet {
  Bytes image, params, workspace;
  Kivo_Net handle = nullptr;
  uint32_t inputs = 0, outputs = 0;
  Bytes stored;  // by set_buffer

  ~FarNet() { mf_Kivo_ReleaseNet(handle); }
};

// One word of one descriptor that the far side's answers to the tensor query hold in place of its own.
struct TensorChange {
  uint32_t tensor;
  size_t byte;
  uint32_t word;
};

struct Far {
  std::mutex mutex;
  std::map<uint64_t, std::unique_ptr<FarNet>> nets;
  uint64_t next_id = 0x100000001;  // beyond 32 bits, so that a truncated id shows
  Bytes export_block;
  std::optional<TensorChange> tensor_change;
  uint32_t query_value = 0;
};

Far& far() {
  static Far* const instance = new Far;
  return *instance;
}

// What each method takes: buffer counts and the bytes of its scalar records.
struct Shape {
  uint32_t inputs, outputs, scalars_in, scalars_out;
};

constexpr Shape kShapes[] = {{1, 0, 12, 0}, {3, 1, 12, 16}, {3, 2, 24, 4}, {6, 5, 48, 4}, {10, 9, 80, 4},
                             {1, 1, 8, 4},  {2, 2, 16, 4},  {2, 1, 16, 4}, {2, 2, 16, 4}, {1, 1, 16, 4}};

class Call {
 public:
  Call(uint32_t scalars, std::span<RemoteBuffer> buffers)
      : method_(scalars >> 24), inputs_((scalars >> 16) & 0xFF), buffers_(buffers), sound_(Check(scalars)) {}

  bool sound() const { return sound_; }
  uint32_t method() const { return method_; }
  RemoteBuffer& in(size_t index) const { return buffers_[index]; }
  RemoteBuffer& out(size_t index) const { return buffers_[inputs_ + index]; }

  template <class Record>
  Record ScalarsIn() const {
    Record record;
    std::memcpy(&record, in(0).data, sizeof(record));
    return record;
  }

  // Every word of the output record is noise, but for what `record` sets.
  template <class Record = uint32_t>
  void ScalarsOut(const Record& record = kStatusWordNoise) const {
    std::memcpy(out(0).data, &record, sizeof(record));
  }

 private:
  bool Check(uint32_t scalars) const {
    if ((scalars & 0xFF) != 0 || method_ >= std::size(kShapes)) return false;
    const Shape& shape = kShapes[method_];
    const uint32_t outputs = (scalars >> 8) & 0xFF;
    if (inputs_ != shape.inputs || outputs != shape.outputs || buffers_.size() != inputs_ + outputs)
      return false;
    if (!in(0).data || in(0).length != shape.scalars_in) return false;
    return outputs == 0 || (out(0).data && out(0).length == shape.scalars_out);
  }

  uint32_t method_;
  uint32_t inputs_;
  std::span<RemoteBuffer> buffers_;
  bool sound_;
};

int Status(KivoStatus status) { return static_cast<int>(status); }

FarNet* Find(uint64_t id) {
  const auto found = far().nets.find(id);
  return found == far().nets.end() ? nullptr : found->second.get();
}

Bytes CopyOf(const RemoteBuffer& buffer) {
  const auto* start = static_cast<const std::byte*>(buffer.data);
  return Bytes(start, start + buffer.length);
}

// The image comes as the DSP backend wrote it; here it runs on the CPU, with the workspace that its plan
// needs.
int Create(const Call& call) {
  struct In {
    uint32_t image_length, params_length, workspace_size;
  };
  const auto in = call.ScalarsIn<In>();
  if (call.in(1).length != in.image_length || call.in(2).length != in.params_length || !call.in(1).data ||
      !call.in(2).data || in.image_length < sizeof(NetHeader)) {
    return kBadCall;
  }
  auto net = std::make_unique<FarNet>();
  net->image = CopyOf(call.in(1));
  net->params = CopyOf(call.in(2));
  const NetImage image(net->image.data());
  NetHeader& header = image.header();
  const uint32_t plan = header.memory_plan.offset;
  if (plan == 0 || uint64_t{plan} + sizeof(CpuMemoryPlan) > in.image_length) return kBadCall;
  header.device = DeviceCode::kCpu;
  header.workspace_size = image.at(header.memory_plan.as<CpuMemoryPlan>()).block_size + 16;
  net->workspace.resize(header.workspace_size);
  net->inputs = header.nodes.inputs.count;
  net->outputs = header.nodes.outputs.count;
  const KivoStatus status =
      mf_Kivo_LoadNet(&net->handle, net->image.data(), net->image.size(), net->params.data(),
                      net->params.size(), net->workspace.data(), net->workspace.size());
  if (Failed(status)) return Status(status);

  struct Out {
    uint64_t id;
    uint32_t value, padding;
  };
  const uint64_t id = far().next_id++;
  far().nets.emplace(id, std::move(net));
  call.ScalarsOut(Out{id, kStatusWordNoise, kStatusWordNoise});
  return 0;
}

void Describe(const FarNet& net, const std::vector<DspTensorDesc>& descs) {
  for (uint32_t index = 0; index < net.inputs; ++index) {
    const DspTensorDesc& desc = descs[index];
    mf_Kivo_SetInputDims(net.handle, index, desc.dims);
    mf_Kivo_SetInputAlign(net.handle, index, desc.align);
    mf_Kivo_SetInputDataType(net.handle, index, desc.type);
    mf_Kivo_SetInputLayout(net.handle, index, desc.layout);
  }
  for (uint32_t index = 0; index < net.outputs; ++index) {
    const DspTensorDesc& desc = descs[net.inputs + index];
    mf_Kivo_SetOutputDims(net.handle, index, desc.dims);
    mf_Kivo_SetOutputAlign(net.handle, index, desc.align);
    // Floats are expanded by the caller from the bytes.
    const bool floats = desc.type == DataTypeCode::kFloat32;
    mf_Kivo_SetOutputDataType(net.handle, index, floats ? DataTypeCode::kUint8 : desc.type);
    mf_Kivo_SetOutputLayout(net.handle, index, desc.layout);
  }
}

std::vector<DspTensorDesc> DescriptorsOf(const RemoteBuffer& buffer, uint32_t count) {
  std::vector<DspTensorDesc> descs(count);
  std::memcpy(descs.data(), buffer.data, count * sizeof(DspTensorDesc));
  return descs;
}

template <int kPlaces>
int Run(const Call& call) {
  struct In {
    uint64_t id;
    uint32_t count;
    uint32_t input_lengths[kPlaces];
    uint32_t output_lengths[kPlaces];
    uint32_t padding;
  };
  const auto in = call.ScalarsIn<In>();
  FarNet* net = Find(in.id);
  if (!net) return kUnknownNet;
  if (in.count != net->inputs + net->outputs || net->inputs > kPlaces || net->outputs > kPlaces ||
      call.in(1).length != in.count * sizeof(DspTensorDesc) || !call.in(1).data || in.padding != 0) {
    return kBadCall;
  }
  const std::vector<DspTensorDesc> descs = DescriptorsOf(call.in(1), in.count);
  for (uint32_t place = 0; place < kPlaces; ++place) {
    const RemoteBuffer& input = call.in(2 + place);
    const RemoteBuffer& output = call.out(1 + place);
    const bool input_used = place < net->inputs, output_used = place < net->outputs;
    const int64_t input_bytes = input_used ? dsp::BufferLength(descs[place]) : 0;
    const int64_t output_bytes = output_used ? dsp::BufferLength(descs[net->inputs + place]) : 0;
    if (input.length != in.input_lengths[place] || output.length != in.output_lengths[place] ||
        int64_t(input.length) != input_bytes || int64_t(output.length) != output_bytes ||
        (input.data != nullptr) != input_used || (output.data != nullptr) != output_used) {
      return kBadCall;
    }
  }

  Describe(*net, descs);
  std::vector<Bytes> bytes_of_floats(net->outputs);
  for (uint32_t index = 0; index < net->inputs; ++index)
    mf_Kivo_SetInputData(net->handle, index, call.in(2 + index).data);
  for (uint32_t index = 0; index < net->outputs; ++index) {
    const DspTensorDesc& desc = descs[net->inputs + index];
    Bytes& bytes = bytes_of_floats[index];
    if (desc.type == DataTypeCode::kFloat32)
      bytes.resize(desc.dims[0] * dsp::mf_Kivo_DspDesc_ElemCount(desc));
    mf_Kivo_SetOutputData(net->handle, index, bytes.empty() ? call.out(1 + index).data : bytes.data());
  }
  if (const KivoStatus status = mf_Kivo_Forward(net->handle); Failed(status)) return Status(status);

  // Each item's bytes go to the last quarter of its floats.
  for (uint32_t index = 0; index < net->outputs; ++index) {
    const Bytes& bytes = bytes_of_floats[index];
    if (bytes.empty()) continue;
    const int64_t elements = dsp::mf_Kivo_DspDesc_ElemCount(descs[net->inputs + index]);
    auto* floats = static_cast<std::byte*>(call.out(1 + index).data);
    for (int64_t item = 0; item < descs[net->inputs + index].dims[0]; ++item)
      std::memcpy(floats + item * 4 * elements + 3 * elements, bytes.data() + item * elements, elements);
  }
  call.ScalarsOut();
  return 0;
}

struct IdWords {
  uint64_t id;
  uint32_t word, second;
};

int Release(const Call& call) {
  const uint64_t id = call.ScalarsIn<uint64_t>();
  if (!Find(id)) return kUnknownNet;
  far().nets.erase(id);
  call.ScalarsOut();
  return 0;
}

int GetTensors(const Call& call) {
  const auto in = call.ScalarsIn<IdWords>();
  FarNet* net = Find(in.id);
  if (!net) return kUnknownNet;
  const uint64_t bytes = uint64_t{in.word} * sizeof(DspTensorDesc);
  if (in.word != in.second || in.word != net->inputs + net->outputs || call.in(1).length != bytes ||
      call.out(1).length != bytes || !call.in(1).data || !call.out(1).data) {
    return kBadCall;
  }
  std::vector<DspTensorDesc> descs = DescriptorsOf(call.in(1), in.word);
  Describe(*net, descs);
  for (uint32_t index = 0; index < in.word; ++index) {
    DspTensorDesc& desc = descs[index];
    int32_t dims[kRank] = {1, 1, 1, 1, 1};
    if (index < net->inputs) {
      mf_Kivo_GetInputDims(net->handle, index, dims, kRank);
    } else {
      mf_Kivo_GetOutputDims(net->handle, index - net->inputs, dims, kRank);
    }
    for (int32_t& dim : dims) dim = std::max(dim, 1);
    std::copy(std::begin(dims), std::end(dims), desc.dims);
    desc.data = kFarAddress + index;
  }
  if (const std::optional<TensorChange>& change = far().tensor_change; change && change->tensor < in.word) {
    std::memcpy(reinterpret_cast<std::byte*>(&descs[change->tensor]) + change->byte, &change->word,
                sizeof(change->word));
  }
  std::memcpy(call.out(1).data, descs.data(), bytes);
  call.ScalarsOut();
  return 0;
}

int SetBuffer(const Call& call) {
  const auto in = call.ScalarsIn<IdWords>();
  FarNet* net = Find(in.id);
  if (!net) return kUnknownNet;
  if (call.in(1).length != in.word || in.second != 0 || (in.word > 0 && !call.in(1).data)) return kBadCall;
  net->stored = CopyOf(call.in(1));
  call.ScalarsOut();
  return 0;
}

int GetBuffer(const Call& call) {
  const auto in = call.ScalarsIn<IdWords>();
  FarNet* net = Find(in.id);
  if (!net) return kUnknownNet;
  if (in.word != in.second || call.in(1).length != in.word || call.out(1).length != in.word ||
      (in.word > 0 && !call.out(1).data)) {
    return kBadCall;
  }
  const Bytes& block = far().export_block.empty() ? net->stored : far().export_block;
  auto* to = static_cast<std::byte*>(call.out(1).data);
  const size_t copied = std::min<size_t>(block.size(), in.word);
  std::copy_n(block.begin(), copied, to);
  std::fill(to + copied, to + in.word, std::byte{0});
  call.ScalarsOut();
  return 0;
}

int Query(const Call& call) {
  const auto in = call.ScalarsIn<IdWords>();
  if (!Find(in.id)) return kUnknownNet;
  if (in.second != 0) return kBadCall;
  far().query_value = in.word;
  call.ScalarsOut();
  return 0;
}

}  // namespace

int Serve(uint32_t scalars, std::span<RemoteBuffer> buffers) {
  const std::lock_guard lock(far().mutex);
  const Call call(scalars, buffers);
  if (!call.sound()) return kBadCall;
  switch (call.method()) {
    case 0:
      return 0;
    case 1:
      return Create(call);
    case 2:
      return Run<1>(call);
    case 3:
      return Run<4>(call);
    case 4:
      return Run<8>(call);
    case 5:
      return Release(call);
    case 6:
      return GetTensors(call);
    case 7:
      return SetBuffer(call);
    case 8:
      return GetBuffer(call);
    default:
      return Query(call);
  }
}

int LiveNets() {
  const std::lock_guard lock(far().mutex);
  return static_cast<int>(far().nets.size());
}

void DropNets() {
  const std::lock_guard lock(far().mutex);
  far().nets.clear();
}

void SetExportBlock(std::span<const std::byte> block) {
  const std::lock_guard lock(far().mutex);
  far().export_block.assign(block.begin(), block.end());
}

void SetTensorChange(uint32_t tensor, size_t byte, uint32_t word) {
  const std::lock_guard lock(far().mutex);
  far().tensor_change = TensorChange{tensor, byte, word};
}

void ForgetTensorChange() {
  const std::lock_guard lock(far().mutex);
  far().tensor_change.reset();
}

uint32_t QueryValue() {
  const std::lock_guard lock(far().mutex);
  return far().query_value;
}

}  // namespace fastrpc_standin
