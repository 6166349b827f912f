// The OpRegistry: every layer type, operator and memory plan under its code, and every device's tables.
//
// The core brings the layer types, the CPU backend and the GPU's entry table, but knows no operator. Those
// come from LinkedParts(), which the program supplies: zeltora::nn_engine defines it with everything. A
// test that links only zeltora::nn_loader defines it with what it needs:
//
//   std::span<const EnginePart> zeltora::nn::LinkedParts() {
//     static const EnginePart kParts[] = {{CpuIoOperators()}, {kRecordingOperators}};
//     return kParts;
//   }
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/backend.h"
#include "nn/core/descriptors.h"

namespace zeltora::nn {

// What one folder adds to the engine.
struct EnginePart {
  std::span<const OpDescriptor> operators;
  DeviceCode device = DeviceCode::kCpu;
  const PlanDescriptor* plan = nullptr;
  const GraphManagerTable* graph_manager = nullptr;
  const BackendApiTable* api = nullptr;
};

// Called once. No code may occur twice.
std::span<const EnginePart> LinkedParts();

// Defined in layers/.
std::span<const LayerTypeRecord> LayerTypeRecords();

// The entries of the complete registry; the first has code 0 and no record.
inline constexpr uint32_t kRegistrySize = 269;

// Exactly one of the three pointers is set.
struct RegistryRecord {
  uint32_t code = 0;
  uint32_t size = 0;                      // of the object
  DeviceCode device = DeviceCode::kNone;  // of an operator or a plan
  const LayerTypeRecord* layer = nullptr;
  const OpDescriptor* op = nullptr;
  const PlanDescriptor* plan = nullptr;
};

// In ascending order of code.
std::span<const RegistryRecord> OpRegistry();

// Null for an unknown code or index. Finding a code replaces it in `object` by its index, so that only the
// first lookup searches.
const RegistryRecord* mf_Kivo_LookupOpRegistry(NetImage net, ObjectCode& object);

// The same without the replacement.
const RegistryRecord* FindRecord(ObjectCode object);

// Null when the object is missing, unknown or of another kind.
const LayerTypeRecord* LayerOf(Node node);
const OpDescriptor* OperatorOf(Node node);
const PlanDescriptor* PlanOf(NetImage net);

const BackendApiTable* mf_Kivo_FindBackendApiTable(DeviceCode device);
const GraphManagerTable* mf_Kivo_FindGraphManagerTable(DeviceCode device);

// A zeroed and initialised object in the image. 0 for an unknown code, a record that cannot initialise
// its objects, or a full image.
uint32_t mf_Kivo_CreateObject(NetImage net, uint32_t code);
void mf_Kivo_DeleteObject(NetImage net, uint32_t object);

inline Ref<NodeRecord> CreateNode(NetImage net, LayerCode code) {
  return {mf_Kivo_CreateObject(net, static_cast<uint32_t>(code))};
}

inline Ref<OpEnv> CreateOpEnv(NetImage net, OpCode code) {
  return {mf_Kivo_CreateObject(net, static_cast<uint32_t>(code))};
}

}  // namespace zeltora::nn
