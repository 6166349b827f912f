#include "nn/core/partial_run.h"

#include <algorithm>
#include <span>

#include "base/numeric.h"
#include "nn/core/lists.h"
#include "nn/core/work_list.h"

namespace zeltora::nn {
namespace {

// The areas begin this far into the workspace, clear of the GPU's shared slot, and are multiples of it.
constexpr uint32_t kAreaGranule = 128;
constexpr size_t kAreaCount = 3;

bool AllowsPartialRuns(NetImage net) { return net.HasExtension(NetHeaderExt::kPartialRunLevel); }

uint32_t NodeCount(NetImage net) {
  const NodeLists& lists = net.header().nodes;
  return lists.inputs.count + lists.middle.count + lists.outputs.count;
}

size_t AreaBytes(NetImage net) { return RoundUp(sizeof(uint32_t) * NodeCount(net), kAreaGranule); }

// The inputs or outputs that the caller has picked by index.
class Choice {
 public:
  Choice(std::span<const Ref<NodeRecord>> all, const uint32_t* indexes, uint32_t count)
      : all_(all), indexes_(indexes), count_(count) {}

  bool valid() const {
    return indexes_ && count_ <= all_.size() &&
           std::all_of(indexes_, indexes_ + count_, [this](uint32_t index) { return index < all_.size(); });
  }

  uint32_t size() const { return count_; }
  uint32_t operator[](uint32_t position) const { return all_[indexes_[position]].offset; }

  bool Contains(uint32_t node) const {
    return std::any_of(indexes_, indexes_ + count_,
                       [&](uint32_t index) { return all_[index].offset == node; });
  }

  // `list` has the capacity.
  void CopyTo(NetImage net, NodeList& list) const {
    list.count = count_;
    for (uint32_t i = 0; i < count_; ++i) net.values(list)[i] = (*this)[i];
  }

 private:
  std::span<const Ref<NodeRecord>> all_;
  const uint32_t* indexes_;
  uint32_t count_;
};

// A depth-first walk from the outputs to the inputs. A node is pushed once for each of its consumers, so
// a dense graph can fill the stack.
struct Walk {
  bool PushProducers(Node node) {
    for (uint32_t k = node.input_count(); k-- > 0;) {
      const Ref<NodeRecord> producer = node.input(k).producer;
      if (!producer || Failed(mf_Kivo_WorkStack_Push(net, stack, producer.offset))) return false;
    }
    return node.input_count() > 0;
  }

  bool Run() {
    for (uint32_t k = outputs.size(); k-- > 0;) {
      if (Failed(mf_Kivo_WorkStack_Push(net, stack, outputs[k]))) return false;
    }
    for (uint32_t top; !Failed(mf_Kivo_WorkStack_Top(net, stack, &top));) {
      if (!(mf_Kivo_WorkList_Contains(net, visited, top) ? Leave(top) : Enter(top))) return false;
    }
    return true;
  }

  bool Enter(uint32_t node) {
    return (inputs.Contains(node) || PushProducers(Node(net, Ref<NodeRecord>{node}))) &&
           !Failed(mf_Kivo_WorkList_Append(net, visited, node));
  }

  bool Leave(uint32_t node) {
    mf_Kivo_WorkStack_Pop(net, stack);
    return inputs.Contains(node) || outputs.Contains(node) || mf_Kivo_WorkList_Contains(net, needed, node) ||
           !Failed(mf_Kivo_WorkList_Append(net, needed, node));
  }

  NetImage net;
  Choice inputs;
  Choice outputs;
  WorkStack stack;
  WorkList visited;
  WorkList needed;  // the middle nodes on the way
};

// Calls `make(partial list, count of the full list)` for the three lists, up to the first failure.
KivoStatus SizePartialLists(NetImage net, KivoStatus (*make)(NetImage, U32Array&, uint32_t)) {
  for (NodeList NodeLists::*list : {&NodeLists::inputs, &NodeLists::middle, &NodeLists::outputs}) {
    const KivoStatus status = make(net, net.ext().partial_nodes.*list, (net.header().nodes.*list).count);
    if (Failed(status)) return status;
  }
  return KivoStatus::kOk;
}

KivoStatus StorePlan(const Walk& walk) {
  const NetImage net = walk.net;
  if (const KivoStatus status = SizePartialLists(net, ReserveValues); Failed(status)) return status;
  NodeLists& partial = net.ext().partial_nodes;
  walk.inputs.CopyTo(net, partial.inputs);
  walk.outputs.CopyTo(net, partial.outputs);
  partial.middle.count = 0;
  for (const uint32_t node : net.values(net.header().nodes.middle)) {
    if (mf_Kivo_WorkList_Contains(net, walk.needed, node)) AppendValue(net, partial.middle, node);
  }
  return KivoStatus::kOk;
}

}  // namespace

size_t PartialRunWorkspaceSize(NetImage net) { return kAreaGranule + kAreaCount * AreaBytes(net); }

KivoStatus mf_Kivo_ResetPartialRun(NetImage net) {
  return AllowsPartialRuns(net) ? SizePartialLists(net, mf_Kivo_U32Array_Init) : KivoStatus::kUnsupported;
}

KivoStatus mf_Kivo_SetupPartialRun(NetImage net, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count) {
  if (!AllowsPartialRuns(net)) return KivoStatus::kUnsupported;
  if (net.header().workspace_size < PartialRunWorkspaceSize(net)) return KivoStatus::kMismatch;
  auto* const areas = net.workspace<Field<uint32_t>>(kRegionBias + kAreaGranule);
  const size_t words = AreaBytes(net) / sizeof(uint32_t);
  const KivoStatus status = PlanPartialRun(net, inputs, input_count, outputs, output_count, areas,
                                           areas + words, areas + 2 * words);
  if (!Failed(status)) net.flags().Set(NetFlags::kPartialRun);
  return status;
}

KivoStatus PlanPartialRun(NetImage net, const uint32_t* inputs, uint32_t input_count, const uint32_t* outputs,
                          uint32_t output_count, Field<uint32_t>* stack_area, Field<uint32_t>* visited_area,
                          Field<uint32_t>* result_area) {
  const NodeLists& lists = net.header().nodes;
  Walk walk = {.net = net,
               .inputs = {net.items(lists.inputs), inputs, input_count},
               .outputs = {net.items(lists.outputs), outputs, output_count}};
  if (!walk.inputs.valid() || !walk.outputs.valid() ||
      Failed(mf_Kivo_WorkStack_Init(net, walk.stack, stack_area, NodeCount(net))) ||
      Failed(mf_Kivo_WorkList_Init(net, walk.visited, visited_area, NodeCount(net))) ||
      Failed(mf_Kivo_WorkList_Init(net, walk.needed, result_area, NodeCount(net)))) {
    return KivoStatus::kBadArgument;
  }
  if (!AllowsPartialRuns(net)) return KivoStatus::kUnsupported;
  return walk.Run() ? StorePlan(walk) : KivoStatus::kPlanningFailed;
}

}  // namespace zeltora::nn
