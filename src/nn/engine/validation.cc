/*
 * Checks a network image before its offsets are followed, and clears the pointers stored in it.
 * The header is tested by itself first. A Validator then works outwards from it, with one
 * ImageAudit keeping the byte ranges claimed so far and the kind of object each holds. Later
 * checks build on earlier claims, so the order of the calls carries meaning. ClearStoredPointers
 * tests nothing itself and uses registry records without a null check, so it has to follow a
 * successful ValidateImage.
 */
#include "nn/engine/validation.h"

#include <algorithm>

#include "nn/core/image_audit.h"
#include "nn/core/layers/layer_types.h"
#include "nn/core/lifecycle.h"
#include "nn/core/object_heap.h"
#include "nn/core/registry.h"
#include "nn/core/tensor_size.h"

namespace zeltora::nn {
namespace {

using Kind = ImageAudit::Kind;

enum class Role { kInput, kMiddle, kOutput };

Role RoleOf(LayerCode layer) {
  if (layer == LayerCode::kInput) return Role::kInput;
  return layer == LayerCode::kOutput ? Role::kOutput : Role::kMiddle;
}

// Layers and operators have separate codes; mapping both to a Role lets ClaimOpEnvOf compare a
// node with its operator.
Role RoleOf(OpCode op) {
  if (op == OpCode::kCpuInput || op == OpCode::kGpuInput) return Role::kInput;
  return op == OpCode::kCpuOutput || op == OpCode::kGpuOutput ? Role::kOutput : Role::kMiddle;
}

bool RunsHere(DeviceCode device) { return device == DeviceCode::kCpu || device == DeviceCode::kGpu; }

uint32_t HeaderEnd(NetImage net) {
  return net.HasExtension() ? ExtendedHeaderSize(net.ext().level) : sizeof(NetHeader);
}

// Order matters here: the extension's level is read only once `used_end` is known to lie in the
// image and to reach past a level 0 extension.
bool HeaderIsSound(NetImage net) {
  const NetHeader& header = net.header();
  // The sum is taken in 64 bits, since a `used_end` close to 2^32 would otherwise wrap to a small
  // number and pass.
  if (header.image_size % kObjectAlignment != 0 || header.free_range_count != 1 ||
      uint64_t{header.used_end} + sizeof(FreeRange) > header.image_size ||
      header.param_size < sizeof(ParamBlobHeader)) {
    return false;
  }
  if (net.flags().Has(NetFlags::kExtensions) &&
      (header.used_end < ExtendedHeaderSize(0) || net.ext().level > NetHeaderExt::kPartialRunLevel)) {
    return false;
  }
  // A higher level can need a longer header than the level 0 size tested above, so the end is
  // tested again with the real level.
  return header.used_end >= HeaderEnd(net);
}

// Goes from the header outwards, claiming each record before it reads it.
class Validator {
 public:
  explicit Validator(ImageAudit& audit) : audit_(audit), net_(audit.net()), header_(net_.header()) {}

  bool CheckInputsAndOutputs() {
    return ClaimNodes(header_.nodes.inputs, Role::kInput) &&
           ClaimNodes(header_.nodes.outputs, Role::kOutput) &&
           All(header_.nodes.outputs,
               [&](Ref<NodeRecord> node) { return ClaimActivation(net_.items(net_.at(node).inputs)[0]); });
  }

  // The chain runs in order of dependence: activations are claimed before CheckTensorsOf looks
  // them up, nodes before CheckProducers and the partial lists do, and each OpEnv before
  // OperatorAgrees hands it to the operator's own audit.
  bool CheckEverything() {
    return ClaimHeaps() && ClaimActivations() && ClaimNodes(header_.nodes.inputs, Role::kInput) &&
           ClaimNodes(header_.nodes.middle, Role::kMiddle) &&
           ClaimNodes(header_.nodes.outputs, Role::kOutput) &&
           AllNodes(header_.nodes, &Validator::CheckTensorsOf) &&
           AllNodes(header_.nodes, &Validator::ClaimOpEnvOf) && CheckProducers() && CheckPlan() &&
           CheckExtension() && AllNodes(header_.nodes, &Validator::OperatorAgrees);
  }

 private:
  template <class List, class Test>
  bool All(const List& list, Test test) const {
    return std::ranges::all_of(net_.items(list), test);
  }

  // ForEachNode takes a callback that returns a status, so each verdict is wrapped as one and the
  // result unwrapped. The choice of kBadArgument doesn't matter, as only failure is read from it.
  bool AllNodes(const NodeLists& lists, bool (Validator::*test)(Node)) {
    return !Failed(ForEachNode(net_, lists, [&](Node node) {
      return (this->*test)(node) ? KivoStatus::kOk : KivoStatus::kBadArgument;
    }));
  }

  // Null unless the object still holds a code, and lies in the image at the size that the code gives it.
  template <class Object>
  const RegistryRecord* ClaimObject(Ref<Object> object, Kind kind) {
    // The size of an object is known only from its code, so the code's own bytes are tested first,
    // then read, and only then is the full size claimed.
    if (uint64_t{object.offset} + sizeof(ObjectCode) > header_.used_end) return nullptr;
    const ObjectCode code = net_.at(object.template as<ObjectCode>());
    const RegistryRecord* record = code.resolved() ? nullptr : FindRecord(code);
    return record && audit_.ClaimBytes(object.offset, record->size, kind) ? record : nullptr;
  }

  // A plan's block must come to lie at the start of the workspace.
  bool ClaimHeaps() {
    if (!audit_.Claim(header_.parameter_heap) || !audit_.Claim(header_.workspace_heap)) return false;
    const std::span<const FreeRange> free = net_.ranges(header_.workspace_heap);
    // A workspace with no free range passes, and so does one with a single range at kRegionBias.
    // Two ranges, or one that starts further in, are refused.
    return free.empty() || (free.size() == 1 && free[0].offset == kRegionBias);
  }

  bool ClaimActivation(Ref<TensorRecord> tensor) { return audit_.Claim(tensor, 1, Kind::kActivation); }

  bool ClaimActivations() {
    return audit_.Claim(header_.tensors) &&
           All(header_.tensors, [&](Ref<TensorRecord> tensor) { return ClaimActivation(tensor); });
  }

  bool ClaimNode(Ref<NodeRecord> ref, Role role) {
    const RegistryRecord* record = ClaimObject(ref, Kind::kNode);
    // A code that names an operator or a plan has a record but no layer. The role has to fit the
    // list that the node was found in, so an output layer among the middle nodes fails.
    if (!record || !record->layer || RoleOf(record->layer->code) != role) return false;
    const Node node(net_, ref);
    return (role != Role::kInput || node.output_count() == 1) &&
           (role != Role::kOutput || node.input_count() == 1);
  }

  bool ClaimNodes(const NodeList& list, Role role) {
    // The list itself is claimed before its items are read; the other list checks do the same.
    return audit_.Claim(list) && All(list, [&](Ref<NodeRecord> node) { return ClaimNode(node, role); });
  }

  bool ClaimConstant(Ref<TensorRecord> ref) {
    if (!audit_.Claim(ref, 1, Kind::kConstant)) return false;
    const TensorRecord& constant = net_.at(ref);
    // Slots count from kRegionBias, and the lower limit keeps a constant out of the blob's header.
    // With a `param_size` of 1000, a constant at kRegionBias + 900 may take up to 100 bytes.
    return constant.data_slot >= kFirstConstantOffset &&
           constant.data_slot + ConstantBytes(constant, header_.device) <=
               uint64_t{header_.param_size} + kRegionBias;
  }

  bool IsActivation(Ref<TensorRecord> tensor) const { return audit_.Holds(tensor.offset, Kind::kActivation); }
  bool IsNode(Node node) { return audit_.Holds(node.ref().offset, Kind::kNode); }

  bool CheckActivations(const OffsetList& list) {
    return audit_.Claim(list) && All(list, [&](Ref<TensorRecord> tensor) { return IsActivation(tensor); });
  }

  // One node's output is another's input, so activations turn up repeatedly and are only looked up
  // among the claims made from the header's list. Constants aren't in that list and are claimed
  // here, through their node.
  bool CheckTensorsOf(Node node) {
    const NodeRecord& record = node.record();
    return CheckActivations(record.outputs) && CheckActivations(record.inputs) &&
           audit_.Claim(record.constants) &&
           All(record.constants, [&](Ref<TensorRecord> constant) { return ClaimConstant(constant); });
  }

  bool ClaimOpEnvOf(Node node) {
    const RegistryRecord* record = ClaimObject(node.record().op_env, Kind::kOpEnv);
    // The layer is used without a test because ClaimNode has already found it. An input layer
    // needs an input operator, and a CPU operator in a GPU network is refused.
    return record && record->op && record->device == header_.device &&
           RoleOf(record->op->code) == RoleOf(FindRecord(node.record().code)->layer->code);
  }

  bool OperatorAgrees(Node node) {
    const OpDescriptor& op = *FindRecord(node.env().code)->op;
    // An operator without an audit of its own accepts its node as it is.
    return !op.audit || op.audit(net_, node.record().op_env, node.ref());
  }

  bool CheckProducers() {
    return All(header_.tensors, [&](Ref<TensorRecord> tensor) {
      const Ref<NodeRecord> producer = net_.at(tensor).producer;
      // A tensor may have no producer. Otherwise the offset has to be that of a claimed node.
      return !producer || IsNode(Node(net_, producer));
    });
  }

  bool CheckPlan() {
    if (!header_.memory_plan) {
      // Without a plan no activation may have a slot yet, so a nonzero one is refused.
      return All(header_.tensors, [&](Ref<TensorRecord> tensor) { return net_.at(tensor).data_slot == 0; });
    }
    const RegistryRecord* record = ClaimObject(header_.memory_plan, Kind::kExclusive);
    // The plan's audit gets the ImageAudit and not just the image, which gives it access to the
    // claims made so far.
    return record && record->plan && record->device == header_.device &&
           (!record->plan->audit || record->plan->audit(audit_, header_.memory_plan));
  }

  // A value may lie anywhere, among a node's parameters too.
  bool CheckRunParams() {
    const NetHeaderExt& ext = net_.ext();
    return audit_.Claim(ext.param_ids) && audit_.Claim(ext.param_values) &&
           ext.param_ids.count == ext.param_values.count &&
           std::ranges::all_of(net_.values(ext.param_values), [&](uint32_t value) {
             return value == 0 || (value >= HeaderEnd(net_) && value < header_.used_end);
           });
  }

  // The partial lists name nodes that the header's lists have already claimed, so the nodes are
  // looked up and only the lists are claimed.
  bool CheckPartialLists() {
    const NodeLists& lists = net_.ext().partial_nodes;
    return audit_.Claim(lists.inputs) && audit_.Claim(lists.middle) && audit_.Claim(lists.outputs) &&
           AllNodes(lists, &Validator::IsNode);
  }

  bool CheckExtension() {
    if (!net_.HasExtension()) return true;
    // The field is shared: on the CPU it refers to a tensor, on the GPU it holds the size of an
    // arena, which must not be taken for an offset.
    if (header_.device == DeviceCode::kCpu && net_.cache_tensor() && !IsActivation(net_.cache_tensor()))
      return false;
    return CheckRunParams() && (!net_.HasExtension(NetHeaderExt::kPartialRunLevel) || CheckPartialLists());
  }

  ImageAudit& audit_;
  // `header_` is initialised from `net_`, so it has to stay declared after it.
  const NetImage net_;
  const NetHeader& header_;
};

// Returns a status only to suit ForEachNode; it has no way to fail.
KivoStatus ClearPointersOf(Node node) {
  const NetImage net = node.net();
  for (const Ref<TensorRecord> constant : net.items(node.record().constants)) net.at(constant).data = nullptr;
  if (const auto clear = FindRecord(node.env().code)->op->clear_pointers) clear(net, node.record().op_env);
  return KivoStatus::kOk;
}

}  // namespace

KivoStatus ValidateImage(NetImage net) {
  if (!HeaderIsSound(net)) return KivoStatus::kBadArgument;
  const DeviceCode device = net.header().device;
  if (!RunsHere(device) && device != DeviceCode::kDsp) return KivoStatus::kOk;

  ImageAudit audit(net, HeaderEnd(net), net.header().used_end);
  // Kept apart from kBadArgument, so that a shortage of memory isn't reported as a corrupt image.
  if (!audit) return KivoStatus::kNoMemory;
  Validator validator(audit);
  const bool sound = RunsHere(device) ? validator.CheckEverything() : validator.CheckInputsAndOutputs();
  return sound ? KivoStatus::kOk : KivoStatus::kBadArgument;
}

void ClearStoredPointers(NetImage net) {
  NetHeader& header = net.header();
  header.api = nullptr;
  header.graph_manager = nullptr;
  header.workspace_base = 0;
  // These fields exist only from a certain extension level on, so each is written only after the
  // level is tested.
  if (net.HasExtension()) net.ext().options = nullptr;
  if (net.HasExtension(NetHeaderExt::kExternalDataLevel)) net.ext().external_data = nullptr;
  // For other devices the records behind the header haven't been checked in full, so nothing
  // beyond it is touched.
  if (!RunsHere(header.device)) return;

  mf_Kivo_ClearIoBuffers(net);
  for (const Ref<TensorRecord> tensor : net.items(header.tensors)) net.at(tensor).data = nullptr;
  ForEachNode(net, ClearPointersOf);
  if (!header.memory_plan) return;
  if (const auto clear = FindRecord(net.at(header.memory_plan).code)->plan->clear_pointers)
    clear(net, header.memory_plan);
}

}  // namespace zeltora::nn
