/*
 * Gathers the records of the layer types, the core's own parts and the linked parts into one array
 * sorted by code, and answers lookups by code or by position in it. A code read from an image is
 * overwritten with its position, so looking up a node's layer, its operator or the plan can write
 * to the image. Creating and deleting objects go through the same records, which give the size to
 * allocate or free and the hooks to run.
 */
#include "nn/core/registry.h"

#include <algorithm>
#include <array>

#include "nn/core/cpu_backend.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/gpu_entries.h"
#include "nn/core/lists.h"
#include "nn/core/object_heap.h"

namespace zeltora::nn {
namespace {

constexpr EnginePart kCoreParts[] = {
    {.device = DeviceCode::kCpu,
     .plan = &kCpuMemoryPlan,
     .graph_manager = &kCpuGraphManagerTable,
     .api = &kCpuBackendApi},
    {.device = DeviceCode::kGpu, .api = &kGpuBackendApi},
};

// Gathered at first use and constant from then on.
class Registry {
 public:
  static const Registry& Get() {
    static const Registry registry;
    return registry;
  }

  std::span<const RegistryRecord> records() const { return {records_.data(), count_}; }

  // Out of range when the code is unknown.
  uint32_t IndexOf(ObjectCode object) const {
    if (object.resolved()) return object.word;
    // A miss is negative, and the cast moves it past the end: -1 becomes 4294967295, which At()
    // refuses.
    return static_cast<uint32_t>(
        mf_Kivo_BinarySearchU32(codes_.data(), static_cast<int32_t>(count_), object.code()));
  }

  const RegistryRecord* At(uint32_t index) const {
    // Entry 0 is the blank one, so position 0 counts as no record.
    return index > 0 && index < count_ ? &records_[index] : nullptr;
  }

  struct DeviceTables {
    const BackendApiTable* api = nullptr;
    const GraphManagerTable* graph_manager = nullptr;
  };

  DeviceTables TablesOf(DeviceCode device) const {
    return device <= kLastDevice ? devices_[static_cast<size_t>(device)] : DeviceTables{};
  }

 private:
  static constexpr DeviceCode kLastDevice = DeviceCode::kDsp;

  [[gnu::cold, gnu::noinline]] Registry() {
    for (const LayerTypeRecord& layer : LayerTypeRecords()) {
      Add({.code = static_cast<uint32_t>(layer.code), .size = layer.size, .layer = &layer});
    }
    for (const EnginePart& part : kCoreParts) AddPart(part);
    for (const EnginePart& part : LinkedParts()) AddPart(part);
    // The range ends at count_, since the spare entries behind it have code 0 and would sort to
    // the front. Codes 0, 7, 3 become 0, 3, 7.
    std::ranges::sort(records_.begin(), records_.begin() + count_, {}, &RegistryRecord::code);
    // Copied after the sort, because a position found in codes_ is used as an index into records_.
    std::ranges::transform(records(), codes_.begin(), &RegistryRecord::code);
  }

  void AddPart(const EnginePart& part) {
    for (const OpDescriptor& op : part.operators) {
      // The record keeps a pointer into the part's span, so the descriptors must live as long as
      // the registry.
      Add({.code = static_cast<uint32_t>(op.code), .size = op.size, .device = part.device, .op = &op});
    }
    if (const PlanDescriptor* plan = part.plan) {
      Add({.code = static_cast<uint32_t>(plan->code),
           .size = plan->size,
           .device = part.device,
           .plan = plan});
    }
    DeviceTables& tables = devices_[static_cast<size_t>(part.device)];
    // A part without a table leaves the one already there; a part with one replaces it, and linked
    // parts come after the core's.
    if (part.api) tables.api = part.api;
    if (part.graph_manager) tables.graph_manager = part.graph_manager;
  }

  void Add(const RegistryRecord& record) {
    if (count_ < records_.size()) records_[count_++] = record;
  }

  uint32_t count_ = 1;
  std::array<RegistryRecord, kRegistrySize> records_{};
  std::array<Field<uint32_t>, kRegistrySize> codes_{};
  std::array<DeviceTables, static_cast<size_t>(kLastDevice) + 1> devices_{};
};

// `kind` picks one of the record's three pointers, so a record of another kind gives null just as
// a null reference does.
template <class Object, class Behaviour>
const Behaviour* BehaviourOf(NetImage net, Ref<Object> object, const Behaviour* RegistryRecord::*kind) {
  const RegistryRecord* record = object ? mf_Kivo_LookupOpRegistry(net, net.at(object).code) : nullptr;
  return record ? record->*kind : nullptr;
}

// mf_Kivo_CreateObject and mf_Kivo_DeleteObject both ask this first, which is why InitObject calls
// the hooks without testing them.
bool CanBeBuilt(const RegistryRecord& record) {
  return record.layer || (record.op && record.op->init_op_env) || (record.plan && record.plan->init);
}

// Only a plan can report a failure here; for operators and layers the result is kOk once the hook
// has run.
KivoStatus InitObject(NetImage net, const RegistryRecord& record, uint32_t object) {
  if (record.plan) return record.plan->init(net, net.at(Ref<MemoryPlan>{object}));
  if (record.op) record.op->init_op_env(net, net.at(Ref<OpEnv>{object}));
  if (record.layer) record.layer->init(net, net.at(Ref<NodeRecord>{object}));
  return KivoStatus::kOk;
}

}  // namespace

std::span<const RegistryRecord> OpRegistry() { return Registry::Get().records(); }

const RegistryRecord* mf_Kivo_LookupOpRegistry(NetImage, ObjectCode& object) {
  const Registry& registry = Registry::Get();
  const uint32_t index = registry.IndexOf(object);
  // An unknown code stays as it is, so a later lookup searches for it again.
  if (!object.resolved() && index < registry.records().size()) object.word = index;
  return registry.At(index);
}

const RegistryRecord* FindRecord(ObjectCode object) {
  return Registry::Get().At(Registry::Get().IndexOf(object));
}

const LayerTypeRecord* LayerOf(Node node) {
  return BehaviourOf(node.net(), node.ref(), &RegistryRecord::layer);
}

const OpDescriptor* OperatorOf(Node node) {
  return BehaviourOf(node.net(), node.record().op_env, &RegistryRecord::op);
}

const PlanDescriptor* PlanOf(NetImage net) {
  return BehaviourOf(net, net.header().memory_plan, &RegistryRecord::plan);
}

const BackendApiTable* mf_Kivo_FindBackendApiTable(DeviceCode device) {
  return Registry::Get().TablesOf(device).api;
}

const GraphManagerTable* mf_Kivo_FindGraphManagerTable(DeviceCode device) {
  return Registry::Get().TablesOf(device).graph_manager;
}

uint32_t mf_Kivo_CreateObject(NetImage net, uint32_t code) {
  const RegistryRecord* record = FindRecord(ObjectCode::Stored(code));
  if (!record || !CanBeBuilt(*record)) return 0;
  const Ref<std::byte> object = AllocateRecords<std::byte>(net, record->size);
  if (!object) return 0;
  std::ranges::fill(net.at(object, record->size), std::byte{0});
  if (!Failed(InitObject(net, *record, object.offset))) return object.offset;
  // No deinit hook runs here: an init that fails has to give back by itself what it took.
  FreeRecords(net, object, record->size);
  return 0;
}

void mf_Kivo_DeleteObject(NetImage net, uint32_t object) {
  const RegistryRecord* record =
      object ? mf_Kivo_LookupOpRegistry(net, net.at(Ref<ObjectCode>{object})) : nullptr;
  if (!record || !CanBeBuilt(*record)) return;
  // The hooks are given the object, so they run before its memory is freed. Deinit hooks are
  // optional, but a layer type must have a release.
  if (record->plan && record->plan->deinit) record->plan->deinit(net, net.at(Ref<MemoryPlan>{object}));
  if (record->op && record->op->deinit_op_env) record->op->deinit_op_env(net, net.at(Ref<OpEnv>{object}));
  if (record->layer) record->layer->release(net, net.at(Ref<NodeRecord>{object}));
  mf_Kivo_ObjectHeap_Free(net, object, record->size);
}

}  // namespace zeltora::nn
