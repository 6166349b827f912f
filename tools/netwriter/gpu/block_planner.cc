// Walks the layers in order and gives what each writes a block that nothing is using. So no layer reads and
// writes one image, which OpenCL leaves undefined, unless it moves no data and shares its input's storage.
#include <algorithm>
#include <vector>

#include "base/numeric.h"
#include "netwriter/gpu/gpu_target.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::writer {
namespace {

using gpu::Box;

Box ExtentsOf(const TensorRecord& tensor) {
  const int64_t planes = tensor.dims.n * gpu::PlanesPerItem(tensor.layout, tensor.dims);
  return {tensor.row_pitch(), tensor.plane_rows(), RoundUp(planes, gpu::kGranule)};
}

Box Enclosing(const Box& a, const Box& b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

int64_t Volume(const Box& box) { return box.x * box.y * box.z; }

struct Block {
  DataTypeCode type;
  Box extents;
  size_t last_layer;  // of its current use
};

class BlockPlanner {
 public:
  // A block is as wide, high and deep as any of its tensors, so sharing between unlike shapes can cost more
  // than it saves. Takes the free block that grows least, if that is by less than a new one would take.
  uint32_t Place(DataTypeCode type, const Box& extents, size_t first_layer, size_t last_layer) {
    size_t best = blocks_.size();
    int64_t least_growth = Volume(extents);
    for (size_t index = 0; index < blocks_.size(); ++index) {
      const Block& block = blocks_[index];
      const int64_t growth = Volume(Enclosing(block.extents, extents)) - Volume(block.extents);
      if (block.type != type || block.last_layer >= first_layer || growth >= least_growth) continue;
      best = index;
      least_growth = growth;
    }
    if (best == blocks_.size()) blocks_.push_back({type, extents, last_layer});
    blocks_[best] = {type, Enclosing(blocks_[best].extents, extents), last_layer};
    return static_cast<uint32_t>(best);
  }

  void WriteBlocks(Graph& graph, gpu::GpuMemoryPlan& plan, int64_t margin) const {
    plan.block_count = static_cast<uint32_t>(blocks_.size());
    plan.blocks = graph.Allocate<Ref<gpu::PlanBlock>>(blocks_.size());
    for (size_t index = 0; index < blocks_.size(); ++index) {
      const Ref<gpu::PlanBlock> record = graph.Allocate<gpu::PlanBlock>();
      graph.image().at(plan.blocks, blocks_.size())[index] = record;
      const auto side = [margin](int64_t extent) { return static_cast<int32_t>(extent + margin); };
      const Box& extents = blocks_[index].extents;
      TensorRecord& tensor = graph.image().at(record).tensor;
      tensor.type = blocks_[index].type;
      tensor.align = Dims{side(extents.x), side(extents.y), side(extents.z)};
    }
  }

 private:
  std::vector<Block> blocks_;
};

uint32_t PlaceStorage(BlockPlanner& planner, const Graph& graph, const Storage& storage) {
  Box extents;
  for (const TensorRef tensor : storage.tensors)
    extents = Enclosing(extents, ExtentsOf(graph.tensor(tensor)));
  return planner.Place(graph.tensor(storage.tensors.front()).type, extents, storage.first_layer,
                       storage.last_layer);
}

}  // namespace

WorkspaceUse GpuTarget::PlanMemory(Graph& graph, const SaveOptions& options) const {
  using BlockNumber = gpu::GpuMemoryPlan::BlockNumber;
  const NetImage net = graph.image();
  const std::vector<Storage> storages = graph.Storages();
  Require(!storages.empty(), "the network is empty");
  const Ref<gpu::GpuMemoryPlan> ref = graph.Allocate<gpu::GpuMemoryPlan>();
  net.header().memory_plan = ref.as<MemoryPlan>();
  gpu::GpuMemoryPlan& plan = net.at(ref);
  plan.code = ObjectCode::Stored(OpCode::kGpuMemoryPlan);
  plan.slots = graph.Allocate<Ref<BlockNumber>>(storages.size());

  BlockPlanner planner;
  uint32_t slot = 0;
  for (size_t layer = 0; layer < graph.layers().size(); ++layer) {
    for (; slot < storages.size() && storages[slot].first_layer == layer; ++slot) {
      const Ref<BlockNumber> number = graph.Allocate<BlockNumber>();
      net.at(plan.slots, storages.size())[slot] = number;
      net.at(number) = PlaceStorage(planner, graph, storages[slot]);
      for (const TensorRef tensor : storages[slot].tensors) graph.tensor(tensor).data_slot = slot + 1;
    }
    for (const ScratchUse& scratch : graph.layers()[layer].scratch) {
      const TensorRecord& tensor = graph.tensor(scratch.tensor);
      net.at(scratch.block) =
          static_cast<int32_t>(planner.Place(tensor.type, ExtentsOf(tensor), layer, layer));
    }
  }
  planner.WriteBlocks(graph, plan, options.guard_bytes > 0 ? gpu::kGranule : 0);
  return {.size = gpu::kGpuWorkspaceSize};
}

}  // namespace zeltora::nn::writer
