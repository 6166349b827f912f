// What the OpEnvs of GPU operators are made of. They come ready-made from the network writer, which shares
// these records, and the operator keeps all its state in them.
//
// An OpEnv lists the members that need looking after in `parts()`, kernels in the order in which they run;
// one without `parts()` has just its `kernel`. From that list the frame derives Forward, Destroy and the
// loader's checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "nn/core/records.h"
#include "nn/gpu/kernel_slot.h"

namespace zeltora::nn::gpu {

// A tensor whose memory object the operator makes; the frame releases it.
struct OwnedTensor : TensorRecord {};

// A tensor that lives, while the operator runs, in a block of the memory plan.
struct ScratchTensor : TensorRecord {};

struct BlockIndex {
  Field<int32_t> index;  // or kNoBlock
};

// Host memory from malloc; the frame frees it.
struct HostBlock {
  Field<std::byte*> data;
  Field<int32_t> size;
};

// Set while the parts that it stands for exist; the frame clears it when it gives them back.
struct PartsFlag : Field<uint32_t> {
  using Field<uint32_t>::operator=;
};

// The scratch tensor of an optional kernel before or after the main one.
struct Stage {
  ScratchTensor tensor;
  BlockIndex block;
  Field<uint32_t> enabled;

  const TensorRecord& TensorOr(const TensorRecord& otherwise) const { return enabled ? tensor : otherwise; }
  auto parts() { return std::tie(tensor, block); }
};

// Negative results are scaled by their channel's slope, a constant of the node; the others are capped.
struct Activation {
  Field<uint32_t> enabled;
  Field<float> bound;
};

// Joins up to eight inputs two at a time. Every step but the last makes an intermediate.
struct OperandChain {
  static constexpr size_t kMaxSteps = 7;

  KernelSlot steps[kMaxSteps];
  ScratchTensor intermediates[kMaxSteps - 1];
  BlockIndex blocks[kMaxSteps - 1];

  auto parts() { return std::tie(steps, intermediates, blocks); }
};

inline constexpr size_t kPlainEnvSize = 204;

// One kernel, then the operator's own `Settings` from word 19 on.
template <class Settings = Reserved<4>, size_t kSize = kPlainEnvSize>
struct SingleKernelEnv {
  ObjectCode code;
  KernelSlot kernel;
  Settings settings;
  Reserved<kSize - sizeof(ObjectCode) - sizeof(KernelSlot) - sizeof(Settings)> reserved;
};
using PlainEnv = SingleKernelEnv<>;

static_assert(sizeof(PlainEnv) == kPlainEnvSize && offsetof(PlainEnv, settings) == 76);
static_assert(sizeof(Stage) == 120 && sizeof(OperandChain) == 1200);

// Calls `visit` with every KernelSlot, OwnedTensor, ScratchTensor, BlockIndex, HostBlock and PartsFlag of an
// OpEnv.
template <class Part, class Visit>
void ForEachPart(Part& part, Visit&& visit) {
  if constexpr (std::is_array_v<Part>) {
    for (auto& element : part) ForEachPart(element, visit);
  } else if constexpr (requires { part.parts(); }) {
    std::apply([&](auto&... members) { (ForEachPart(members, visit), ...); }, part.parts());
  } else if constexpr (requires { part.code, part.kernel; }) {
    visit(part.kernel);
  } else {
    visit(part);
  }
}

}  // namespace zeltora::nn::gpu
