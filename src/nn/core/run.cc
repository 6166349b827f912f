/*
 * Brings a network up to date with its raised flags, then calls the operators node by node. A run
 * that can be interrupted goes through the input, middle and output lists in that order, and
 * continues later from the position kept in RunProgress. Preparation belongs to the start of a run
 * and is not repeated when one resumes.
 */
#include "nn/core/run.h"

#include <iterator>

#include "nn/core/registry.h"

namespace zeltora::nn {
namespace {

template <OpDescriptor::RunSlot OpDescriptor::*kSlot>
KivoStatus CallOperator(Node node) {
  const OpDescriptor* op = OperatorOf(node);
  if (!op || !(op->*kSlot)) return KivoStatus::kBadArgument;
  return (op->*kSlot)(node.net(), node.record().op_env, node.ref());
}

const NodeLists& ListsInForce(NetImage net) {
  // The flag alone is not enough: the partial lists live in the extension, which an image may
  // lack.
  const bool partial =
      net.flags().Has(NetFlags::kPartialRun) && net.HasExtension(NetHeaderExt::kPartialRunLevel);
  return partial ? net.ext().partial_nodes : net.header().nodes;
}

void RefreshIfChanged(NetImage net, uint32_t flag, const NodeList& nodes) {
  if (!net.flags().Has(flag)) return;
  for (const Ref<NodeRecord> node : net.items(nodes))
    CallOperator<&OpDescriptor::io_refresh>(Node(net, node));
  net.flags().Clear(flag);
  // Takes over from the flag just cleared, so that a failure before prepare has succeeded still
  // leaves work for the next call.
  net.flags().Set(NetFlags::kNeedsPrepare);
}

KivoStatus BeginRun(NetImage net, const RunOptions* options) {
  if (net.HasExtension()) {
    // Null is stored too and replaces the options of an earlier run. The options must stay valid
    // across interruptions, since a resumed run does not come through here.
    net.ext().options = options;
  } else if (options) {
    return KivoStatus::kUnsupported;
  }
  return mf_Kivo_PrepareNet(net);
}

// Runs from `position` on, and leaves it where an interrupted run has to resume.
template <class StopRequested>
KivoStatus RunFrom(NetImage net, RunProgress& position, StopRequested stop_requested) {
  const NodeLists& lists = ListsInForce(net);
  const NodeList* const order[] = {&lists.inputs, &lists.middle, &lists.outputs};
  // `node` goes back to 0 only on the way to the next list: list 1 with node 3 resumes at the
  // fourth middle node.
  for (; position.list < std::size(order); ++position.list, position.node = 0) {
    const std::span<const Ref<NodeRecord>> nodes = net.items(*order[position.list]);
    while (position.node < nodes.size()) {
      const KivoStatus status = CallOperator<&OpDescriptor::forward>(Node(net, nodes[position.node]));
      if (Failed(status)) return status;
      // Counted before the stop check, so a resumed run starts with the next node. A forward that
      // itself returns kInterrupted is called again.
      ++position.node;
      if (stop_requested()) return KivoStatus::kInterrupted;
    }
  }
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus mf_Kivo_InferShapes(NetImage net) {
  return ForEachNode(net, ListsInForce(net), [](Node node) {
    const LayerTypeRecord* layer = LayerOf(node);
    return layer && layer->infer_shape ? layer->infer_shape(node.net(), node.ref())
                                       : KivoStatus::kBadArgument;
  });
}

KivoStatus mf_Kivo_PrepareNet(NetImage net) {
  if (!net.flags().Has(NetFlags::kAnyChange)) return KivoStatus::kOk;
  RefreshIfChanged(net, NetFlags::kInputsChanged, net.header().nodes.inputs);
  RefreshIfChanged(net, NetFlags::kOutputsChanged, net.header().nodes.outputs);
  if (const KivoStatus status = mf_Kivo_InferShapes(net); Failed(status)) return status;
  const KivoStatus status = ForEachNode(net, CallOperator<&OpDescriptor::prepare>);
  if (!Failed(status)) net.flags().Clear(NetFlags::kNeedsPrepare);
  return status;
}

KivoStatus RunAllNodes(NetImage net, const RunOptions* options) {
  if (const KivoStatus status = BeginRun(net, options); Failed(status)) return status;
  return ForEachNode(net, CallOperator<&OpDescriptor::forward>);
}

KivoStatus mf_Kivo_RunNodes(NetImage net, const RunOptions* options, RunProgress* progress,
                            const RunCallback* callback) {
  RunProgress position = progress ? *progress : RunProgress{};
  if (position.stage > RunProgress::kRunning) return KivoStatus::kOk;
  if (position.stage == RunProgress::kNotStarted) {
    if (const KivoStatus status = BeginRun(net, options); Failed(status)) return status;
    position = {.stage = RunProgress::kRunning};
  }
  const KivoStatus status = RunFrom(net, position, [progress, callback] {
    if (!progress || !callback) return false;
    callback->after_node(progress);
    return progress->stop_requested != 0;
  });
  if (progress && Failed(status)) {
    // Any other failure resets the position, so the next call begins anew, preparation included.
    if (status != KivoStatus::kInterrupted) position = {};
    // `position` is a copy taken before the run, so the callback's flag is carried over before the
    // copy is written back.
    position.stop_requested = progress->stop_requested;
    *progress = position;
  }
  return status;
}

}  // namespace zeltora::nn
