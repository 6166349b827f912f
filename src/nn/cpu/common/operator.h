// The frame of a CPU operator. An operator is a function KivoStatus(Node) and a line in its folder's table:
//
//   CpuOperator<OpCode::kCpuRelu, mf_Kivo_ReLU_Forward>(),
//   CpuOperator<OpCode::kCpuEltwise, mf_Kivo_Eltwise_Forward,
//               EnvLayout{.size = 40, .kept = Words(2), .rebased =
//               Words(1)}>(PlanScratch<EltwiseScratchBytes>),
//
// It runs on the network's thread, takes no lock and keeps nothing between calls. It checks before it writes;
// each level that passes a failure on adds a log line of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/descriptors.h"
#include "nn/core/log.h"
#include "nn/cpu/common/scratch.h"
#include "nn/cpu/common/tensor_view.h"

namespace zeltora::nn {

// A set of OpEnv words. The code is word 0.
template <class... Index>
constexpr uint32_t Words(Index... index) {
  return (0u | ... | (1u << index));
}

struct EnvLayout {
  uint32_t size = 36;    // in bytes
  uint32_t kept = 0;     // the Words that initialisation does not clear
  uint32_t rebased = 0;  // the Words that are offsets into the memory plan's block
};

using ForwardFunction = KivoStatus (*)(Node);

void InitOpEnv(NetImage net, OpEnv& env, OpCode code, const EnvLayout& layout);

// Makes the `words` of the OpEnv offsets into the workspace.
void RebaseWords(NetImage net, Ref<OpEnv> env, Ref<MemoryPlan> plan, uint32_t words);

template <uint32_t kWords>
KivoStatus RebaseScratch(NetImage net, Ref<OpEnv> env, Ref<NodeRecord>, Ref<MemoryPlan> plan) {
  RebaseWords(net, env, plan, kWords);
  return KivoStatus::kOk;
}

template <ForwardFunction kFunction>
KivoStatus AsRunSlot(NetImage net, Ref<OpEnv>, Ref<NodeRecord> node) {
  return kFunction(Node(net, node));
}

// The usual ways to fill OpDescriptor::plan_scratch, from a function that tells the bytes a node needs. An
// operator with other words writes its own.
using ScratchBytesFunction = size_t (*)(Node);

template <ScratchBytesFunction kBytes>
void PlanScratch(Node node, ScratchPlanner& planner) {
  node.env<ScratchEnv>().scratch = planner.Reserve(kBytes(node));
}

// `kBytes` includes the SizedScratch::Charge of every buffer.
template <ScratchBytesFunction kBytes>
void PlanSizedScratch(Node node, ScratchPlanner& planner) {
  const size_t bytes = kBytes(node);
  node.env<SizedScratchEnv>().scratch = planner.Reserve(bytes);
  node.env<SizedScratchEnv>().scratch_size = static_cast<uint32_t>(bytes);
}

template <ScratchBytesFunction kFirstBytes, ScratchBytesFunction kSecondBytes>
void PlanTwoScratches(Node node, ScratchPlanner& planner) {
  node.env<TwoScratchEnv>().scratch = planner.Reserve(kFirstBytes(node));
  node.env<TwoScratchEnv>().second_scratch = planner.Reserve(kSecondBytes(node));
}

// `rebase` is for an operator that rebases only some of its nodes.
template <OpCode kCode, ForwardFunction kForward, EnvLayout kEnv = EnvLayout{}>
constexpr OpDescriptor CpuOperator(OpDescriptor::PlanSlot plan_scratch = nullptr,
                                   OpDescriptor::ScratchSlot rebase = RebaseScratch<kEnv.rebased>) {
  static_assert(kEnv.size % 4 == 0 && ((kEnv.kept | kEnv.rebased) >> (kEnv.size / 4)) == 0);
  return {.code = kCode,
          .size = kEnv.size,
          .init_op_env = [](NetImage net, OpEnv& env) { InitOpEnv(net, env, kCode, kEnv); },
          .deinit_op_env = mf_Kivo_OpNop,
          .plan_scratch = plan_scratch,
          .rebase_scratch = rebase,
          .forward = AsRunSlot<kForward>};
}

// The descriptor with `kPrepare` in its prepare slot, which the engine runs once the shapes are known and
// again after every change of them.
template <ForwardFunction kPrepare>
constexpr OpDescriptor WithPrepare(OpDescriptor descriptor) {
  descriptor.prepare = AsRunSlot<kPrepare>;
  return descriptor;
}

// Logs `text` and returns `status`: return Fail(kTag, "Error size don't match.", KivoStatus::kBadArgument);
[[gnu::cold]] KivoStatus Fail(LogSite site, const char* text, KivoStatus status);

// Passes on what an inner level returned, logging `text` if that is a failure.
inline KivoStatus LogIfFailed(LogSite site, const char* text, KivoStatus status) {
  return Failed(status) ? Fail(site, text, status) : status;
}

// Conv and DeConv: kCannotRun, logged, unless the input, the output and a float layer's weights input have
// memory.
KivoStatus CheckConvData(Node node, LogSite site);

// The usual answer to a data type that the operator has no path for.
inline KivoStatus UnsupportedDataType(LogSite site) {
  return Fail(site, "Error: Unsupported Data Type.", KivoStatus::kUnsupported);
}

}  // namespace zeltora::nn
