#include "support/nn/harness.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "nn/core/cpu_memory_plan.h"
#include "nn/core/registry.h"

// Null without the address sanitizer.
extern "C" [[gnu::weak, gnu::visibility("default")]] void __asan_poison_memory_region(const volatile void*,
                                                                                      size_t);

namespace zeltora::test {
namespace {

using nn::writer::ByteRange;
using Bytes = std::span<const std::byte>;

void Check(bool condition, const char* complaint) {
  if (condition) return;
  std::fprintf(stderr, "LoadedNet: %s\n", complaint);
  std::abort();
}

bool IsPoison(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte byte) { return byte == kPoisonByte; });
}

// The parts of `block`, from `start` on, that are in none of the ranges.
std::vector<Bytes> Gaps(Bytes block, size_t start, std::vector<ByteRange> ranges) {
  ranges.push_back({block.size(), 0});
  std::sort(ranges.begin(), ranges.end(), [](ByteRange a, ByteRange b) { return a.offset < b.offset; });
  std::vector<Bytes> gaps;
  for (const ByteRange range : ranges) {
    if (range.offset > start) gaps.push_back(block.subspan(start, range.offset - start));
    start = std::max(start, range.offset + range.size);
  }
  return gaps;
}

void ForbidAccess(const std::vector<Bytes>& gaps) {
  for (const Bytes gap : gaps) __asan_poison_memory_region(gap.data(), gap.size());
}

}  // namespace

LoadedNet::LoadedNet(nn::writer::SavedNet saved)
    : saved_(std::move(saved)),
      on_cpu_(image().header().device == nn::DeviceCode::kCpu),
      workspace_(image().header().workspace_size, kPoisonByte),
      inputs_(image().header().nodes.inputs.count) {
  for (const nn::Ref<nn::NodeRecord> output : image().items(image().header().nodes.outputs)) {
    const nn::DataTypeCode type = nn::Node(image(), output).params<nn::IoNodeParams>().type;
    outputs_.push_back({type == nn::DataTypeCode::kFloat16 ? nn::DataTypeCode::kFloat32 : type});
  }
  load_status_ = nn::mf_Kivo_LoadNet(&handle_, saved_.image.data(), saved_.image.size(), saved_.params.data(),
                                     saved_.params.size(), workspace_.empty() ? nullptr : workspace_.data(),
                                     workspace_.size());
  if (!on_cpu_) return;
  workspace_guards_ = Gaps(workspace_, 0, saved_.workspace_ranges);
  if (__asan_poison_memory_region) {
    ForbidAccess(std::exchange(workspace_guards_, {}));
    ForbidAccess(Gaps(saved_.params, sizeof(nn::ParamBlobHeader), saved_.constant_ranges));
  }
}

LoadedNet::~LoadedNet() {
  nn::mf_Kivo_ReleaseNet(handle_);
  CheckGuards();
}

// The CPU's Input and Output move any four-byte element as a float.
nn::DataTypeCode LoadedNet::CallerType(nn::DataTypeCode type) const {
  return on_cpu_ && type == nn::DataTypeCode::kInt32 ? nn::DataTypeCode::kFloat32 : type;
}

void LoadedNet::SetInputBytes(uint32_t index, const nn::Dims& dims, nn::DataTypeCode type, Bytes bytes) {
  std::vector<std::byte>& buffer = inputs_.at(index);
  if (buffer.size() != bytes.size()) buffer = std::vector<std::byte>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  nn::mf_Kivo_SetInputData(handle_, index, buffer.data());
  nn::mf_Kivo_SetInputDims(handle_, index, std::bit_cast<std::array<int32_t, nn::kRank>>(dims).data());
  nn::mf_Kivo_SetInputDataType(handle_, index, CallerType(type));
}

void LoadedNet::PrepareOutput(uint32_t index) {
  OutputBuffer& output = outputs_[index];
  std::array<int32_t, nn::kRank> dims{};
  const uint32_t rank = nn::mf_Kivo_GetOutputDims(handle_, index, dims.data(), nn::kRank);
  std::fill(dims.begin() + rank, dims.end(), 1);
  output.dims = std::bit_cast<nn::Dims>(dims);

  const size_t size = nn::ElementCount(output.dims) * nn::ElementBytes(output.type);
  if (output.bytes.size() != size) output.bytes = std::vector<std::byte>(size);
  std::fill(output.bytes.begin(), output.bytes.end(), kPoisonByte);
  nn::mf_Kivo_SetOutputData(handle_, index, output.bytes.data());
}

nn::KivoStatus LoadedNet::RunWithInputsSet() {
  if (Failed(load_status_)) return load_status_;
  for (uint32_t index = 0; index < outputs_.size(); ++index) {
    nn::mf_Kivo_SetOutputDataType(handle_, index, CallerType(outputs_[index].type));
  }
  for (uint32_t index = 0; index < outputs_.size(); ++index) PrepareOutput(index);
  const nn::KivoStatus status = nn::mf_Kivo_Forward(handle_);
  CheckGuards();
  return status;
}

void LoadedNet::CopyOutput(uint32_t index, std::span<std::byte> to) const {
  const std::vector<std::byte>& bytes = outputs_[index].bytes;
  Check(bytes.size() == to.size(), "the output has another type, or the network has not run");
  std::copy(bytes.begin(), bytes.end(), to.begin());
}

nn::KivoStatus LoadedNet::RunAsRecorded() {
  if (Failed(load_status_)) return load_status_;
  const nn::NodeLists& lists = image().header().nodes;
  for (const auto slot : {&nn::OpDescriptor::prepare, &nn::OpDescriptor::forward}) {
    for (const nn::NodeList* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
      for (const nn::Ref<nn::NodeRecord> ref : image().items(*list)) {
        const nn::Node node(image(), ref);
        const nn::KivoStatus status = (nn::OperatorOf(node)->*slot)(image(), node.record().op_env, ref);
        if (Failed(status)) return status;
      }
    }
  }
  CheckGuards();
  return nn::KivoStatus::kOk;
}

nn::KivoStatus LoadedNet::Forward(Value layer) {
  if (Failed(load_status_)) return load_status_;
  const nn::Node target = node(layer);
  return nn::OperatorOf(target)->forward(image(), target.record().op_env, target.ref());
}

std::span<std::byte> LoadedNet::Storage(Value value) {
  const auto& plan = image().at(image().header().memory_plan.as<nn::CpuMemoryPlan>());
  const size_t offset = image().element(plan.offsets, tensor(value).data_slot - 1) - nn::kRegionBias;
  const auto& ranges = saved_.workspace_ranges;
  const auto range =
      std::find_if(ranges.begin(), ranges.end(), [=](ByteRange r) { return r.offset == offset; });
  Check(range != ranges.end(), "the tensor is not in the workspace");
  return std::span(workspace_).subspan(offset, range->size);
}

bool LoadedNet::Untouched(Value value) { return IsPoison(Storage(value)); }

void LoadedNet::Poison(Value value) {
  const std::span<std::byte> storage = Storage(value);
  std::fill(storage.begin(), storage.end(), kPoisonByte);
}

void LoadedNet::CheckGuards() const {
  Check(std::all_of(workspace_guards_.begin(), workspace_guards_.end(), IsPoison),
        "an operator wrote outside its tensors and its scratch; the asan preset tells where");
}

}  // namespace zeltora::test
