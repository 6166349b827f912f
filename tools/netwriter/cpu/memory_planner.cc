// Walks the layers in order, placing what each writes and its scratch, and giving back what nothing reads any
// more. So no layer's output overlaps its input, unless the graph says that they share their storage.
#include <algorithm>
#include <utility>
#include <vector>

#include "netwriter/cpu/cpu_target.h"
#include "nn/core/aligned_alloc.h"
#include "nn/core/cpu_backend.h"
#include "nn/core/cpu_memory_plan.h"
#include "nn/core/lists.h"
#include "nn/core/net_building.h"
#include "nn/core/registry.h"
#include "nn/core/tensor_size.h"

namespace zeltora::nn::writer {
namespace {

// Good for one run: Plan() is called on a temporary and moves `use_` out. A block stays in `live_`
// from its placement until its last layer has been planned. Operators reach back into the planner
// through Reserve, which charges their scratch to the current `layer_`.
class MemoryPlanner final : public ScratchPlanner {
 public:
  MemoryPlanner(Graph& graph, uint32_t guard_bytes)
      : graph_(graph), net_(graph.image()), guard_bytes_(guard_bytes) {
    RequireOk(mf_Kivo_CpuGraphMgr_CreateMemoryPlan(*mf_Kivo_CpuGraphMgr_Create(), net_, &plan_),
              "making the plan");
    net_.header().memory_plan = plan_;
  }

  WorkspaceUse Plan() && {
    // With guards, one is placed ahead of everything else, and Place adds another to the end of
    // each block.
    if (guard_bytes_ > 0) mf_Kivo_CpuMemPlan_Place(net_, plan_, guard_bytes_);
    // The last layer given here is one past the final index, so ReleaseDeadBlocks never meets it
    // and the cache keeps its bytes throughout.
    if (net_.cache_tensor()) PlaceStorage({{net_.cache_tensor()}, 0, graph_.layers().size()});
    const std::vector<Storage> storages = graph_.Storages();
    // One pass over the storages is enough only while they are sorted by first_layer. One out of
    // order would hold up `next` and leave the rest unplaced.
    auto next = storages.begin();
    for (; layer_ < graph_.layers().size(); ++layer_) {
      for (; next != storages.end() && next->first_layer == layer_; ++next) PlaceStorage(*next);
      PlaceScratch(graph_.node(graph_.layers()[layer_]));
      // Comes after PlaceScratch, so that scratch cannot land on an input that the layer still
      // reads. With guards nothing is released, and no two blocks share bytes.
      if (guard_bytes_ == 0) ReleaseDeadBlocks();
    }
    RequireOk(mf_Kivo_CpuMemPlan_Finalize(net_, plan_), "finishing the plan");
    use_.size = plan().block_size + kBufferAlignment;  // the loader rounds the workspace's address up
    return std::move(use_);
  }

  // Returns 0 for an empty request, which cannot be mistaken for a block, since Place refuses
  // offset 0.
  uint32_t Reserve(size_t bytes) override { return bytes == 0 ? 0 : Place(bytes, layer_).offset; }

 private:
  struct Block {
    uint32_t offset;
    uint32_t size;
    size_t last_layer;
  };

  CpuMemoryPlan& plan() const { return net_.at(plan_.as<CpuMemoryPlan>()); }

  Block Place(size_t bytes, size_t last_layer) {
    Require(bytes < INT32_MAX, "a tensor or a scratch is too large");
    // 100 bytes with a guard of 16 take 116, and an empty tensor without a guard still takes 1.
    // The range recorded below leaves the guard out.
    const auto size = static_cast<uint32_t>(std::max<size_t>(bytes + guard_bytes_, 1));
    const uint32_t offset = mf_Kivo_CpuMemPlan_Place(net_, plan_, size);
    Require(offset != 0 && plan().block_size < INT32_MAX, "the workspace is too large");
    // Offsets in the plan carry kRegionBias, but the ranges reported to the caller do not.
    use_.ranges.push_back({offset - kRegionBias, bytes});
    return live_.emplace_back(Block{offset, size, last_layer});
  }

  void PlaceStorage(const Storage& storage) {
    size_t bytes = 0;
    // Tensors that share a storage get one block, as large as the largest: 400 and 640 bytes take
    // 640.
    for (const TensorRef tensor : storage.tensors)
      bytes = std::max(bytes, CpuActivationBytes(net_.at(tensor)));
    const Block block = Place(bytes, storage.last_layer);

    const Ref<Placement> placement = graph_.Allocate<Placement>();
    net_.at(placement) = {storage.tensors.front().offset, block.offset, block.size};
    RefArray<Placement>& placements = net_.at(plan().placements);
    RequireOk(AppendValue(net_, placements, placement.offset), "listing a placement");
    for (const TensorRef tensor : storage.tensors) net_.at(tensor).data_slot = placements.count;
  }

  // FindRecord leaves the OpEnv's code as it is stored.
  void PlaceScratch(Node node) {
    // Needs the OpEnv that MakeOperators has put into the node, so operators must be made before
    // memory is planned.
    const OpDescriptor& op = *FindRecord(node.env().code)->op;
    if (op.plan_scratch) op.plan_scratch(node, *this);
  }

  void ReleaseDeadBlocks() {
    std::erase_if(live_, [this](const Block& block) {
      if (block.last_layer != layer_) return false;
      RequireOk(mf_Kivo_CpuMemPlan_Unplace(net_, plan_, block.offset, block.size), "releasing a block");
      return true;
    });
  }

  Graph& graph_;
  NetImage net_;
  uint32_t guard_bytes_;
  Ref<MemoryPlan> plan_ = {};
  size_t layer_ = 0;
  std::vector<Block> live_;
  WorkspaceUse use_;
};

}  // namespace

WorkspaceUse CpuTarget::PlanMemory(Graph& graph, const SaveOptions& options) const {
  Require(options.build >= kFirstBiasedBuild, "plans of such an old build cannot be written");
  return MemoryPlanner(graph, options.guard_bytes).Plan();
}

}  // namespace zeltora::nn::writer
