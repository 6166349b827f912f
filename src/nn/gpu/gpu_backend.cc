#include "nn/gpu/gpu_backend.h"

#include <mutex>

#include "base/immortal.h"
#include "nn/gpu/graph_manager.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

template <class Row>
std::vector<Row> Gather(std::span<const Row> OperatorFamily::*table) {
  std::vector<Row> rows;
  for (const OperatorFamily* family : kFamilies)
    rows.insert(rows.end(), (family->*table).begin(), (family->*table).end());
  return rows;
}

}  // namespace

std::vector<KernelRow> AllKernels() { return Gather(&OperatorFamily::kernels); }

// A registration that runs out of memory throws, and the next call takes it up again; the names registered
// before stay, as the first registration of a name wins.
void KernelBinaryRegistry_Init() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::ranges::for_each(AllKernels(), RegisterKernel); });
}

EnginePart GpuPart() {
  static const Immortal<std::vector<OpDescriptor>> kOperators(Gather(&OperatorFamily::operators));
  KernelBinaryRegistry_Init();
  return {.operators = kOperators.get(),
          .device = DeviceCode::kGpu,
          .plan = &kGpuMemoryPlan,
          .graph_manager = &kGpuGraphManager};
}

}  // namespace zeltora::nn::gpu
