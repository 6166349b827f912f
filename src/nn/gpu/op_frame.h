// What every GPU operator stands on. Create makes its kernels when the network is loaded, before shapes are
// inferred. Prepare binds their arguments whenever shapes or buffers have changed. Forward only enqueues
// them.
//
// Most operators are a kernel name and a Prepare:
//
//   KivoStatus PrepareUnary(Node node, PlainEnv& env) {
//     const TensorRecord& in = node.input();
//     const TensorRecord& out = node.output();
//     return Bind(env.kernel, WorkOf(out), in, out, Block<4>(PitchesOf(in), PitchesOf(out)));
//   }
//   constexpr OpDescriptor kOperators[] = {SingleKernel<Named<"tanh">, PrepareUnary>(OpCode::kGpuTanh)};
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nn/core/descriptors.h"
#include "nn/gpu/kernel_table.h"
#include "nn/gpu/memory_plan.h"
#include "nn/gpu/op_env.h"
#include "nn/gpu/opencl/entry_table.h"
#include "nn/gpu/tensor_memory.h"

namespace zeltora::nn::gpu {

// What one file of ops/ adds to the backend.
struct OperatorFamily {
  std::span<const OpDescriptor> operators;
  std::span<const KernelRow> kernels;
};

// ---- Create

// The kernel for the element type of output 0; kNoBackend when the GPU has none of that name, kNoMemory when
// memory ran out.
KivoStatus CreateKernel(KernelSlot& slot, Node node, std::string_view name);

// Kernels for the first `count` slots, named by `name_of(index)`; kBadArgument when there are too few slots.
template <class NameOf>
KivoStatus CreateChain(std::span<KernelSlot> slots, size_t count, Node node, NameOf name_of) {
  if (count > slots.size()) return KivoStatus::kBadArgument;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> name = name_of(i);
    if (!name) return KivoStatus::kBadArgument;
    if (const KivoStatus status = CreateKernel(slots[i], node, *name); Failed(status)) return status;
  }
  return KivoStatus::kOk;
}

// A field of a kernel name: NameField("_k", {3, 5}) is "_k3x5".
std::string NameField(std::string_view prefix, std::initializer_list<int32_t> numbers);

// Hands a new memory object to its tensor; kNoMemory for null.
KivoStatus Adopt(OwnedTensor& tensor, OclData* object);

// ---- Prepare

// The dims as kernels count layers and items: a D or N of 0 counts as 1.
Dims KernelDims(Dims dims);
inline Dims KernelDims(const TensorRecord& tensor) { return KernelDims(tensor.dims.get()); }

// W, H, D, C, N in the order of work sizes; a tensor's as KernelDims counts them.
WorkSize WorkOf(const Dims& dims);
inline WorkSize WorkOf(const TensorRecord& tensor) { return WorkOf(KernelDims(tensor)); }

// Null when the node lacks it. A node's only constant answers for every index.
const TensorRecord* ConstantOrNull(Node node, uint32_t index);

// A bias, slopes or other per-channel constant, of which a kernel reads `count` values: one for each channel,
// column or unit. Where the node lacks it, or has weights in its place, it binds as null, which kernels read
// as zeros. A single value serves every channel. Values from 2 to fewer than `count` would be read past their
// end, and refuse to bind.
struct ChannelValues {
  ClMem buffer = nullptr;
  Pitches pitches;
  bool too_few = false;

  int32_t stride() const { return pitches.plane; }
};
ChannelValues ChannelConstant(Node node, uint32_t index, int32_t count);

// Whether weights hold, along each axis of their memory, what a kernel reads: `rows` rows (their N) of
// `channels` channels (their C) of `taps` values (their H x W x D) each.
bool CoversWeights(const TensorRecord& weights, int64_t rows, int64_t channels, int64_t taps);

// The slopes that a fused activation reads: one for each channel, or none while it is off.
inline int32_t SlopeCount(bool activates, int32_t channels) { return activates ? channels : 0; }

// Whether the tensor's elements are floats, of either size.
inline bool HoldsFloats(const TensorRecord& tensor) {
  return tensor.type == DataTypeCode::kFloat16 || tensor.type == DataTypeCode::kFloat32;
}

// How many elements of its type the tensor's memory object holds.
inline int64_t ElementRoom(const TensorRecord& tensor) {
  return int64_t{mf_Kivo_GpuMemByteSize(&tensor)} / ElementBytes(tensor.type);
}

// Points a scratch tensor at its block.
void Occupy(ScratchTensor& tensor, BlockIndex block, Node node);

// Asks for work-groups of `size` x 1 x 1; call it before Bind.
void RequestGroup(KernelSlot& slot, int32_t size);
// The largest power of two that is at most `items` and `limit`, and at least 1.
int32_t GroupSizeFor(int64_t items, int32_t limit = 256);
// The largest power of two p with 4 p <= items, from 1 to 256.
inline int32_t QuarterGroupSizeFor(int64_t items) { return GroupSizeFor(items / kGranule); }

// An argument of `kWords` 32-bit words: the values in turn, then zeros. A value may be several words, as
// Pitches and arrays are; a bool is one.
template <size_t kWords, class... Values>
std::array<int32_t, kWords> Block(const Values&... values) {
  static_assert(((std::is_same_v<Values, bool> || sizeof(Values) % sizeof(int32_t) == 0) && ...));
  static_assert(
      ((std::is_class_v<Values> || std::is_array_v<Values> || sizeof(Values) <= sizeof(int32_t)) && ...));
  static_assert((std::max(sizeof(Values), sizeof(int32_t)) + ...) <= kWords * sizeof(int32_t));
  std::array<int32_t, kWords> words{};
  size_t next = 0;
  ((std::memcpy(&words[next], &values, sizeof(Values)), next += std::max<size_t>(sizeof(Values) / 4, 1)),
   ...);
  return words;
}

// Sets the next argument: the memory of a tensor or of ChannelValues, and else the value's bytes.
template <class Value>
[[nodiscard]] bool SetArgument(KernelSlot& slot, const Value& value) {
  if constexpr (std::is_base_of_v<TensorRecord, Value>) {
    return SetArgument(slot, mf_Kivo_GpuGetClMem(MemoryOf(value)));
  } else if constexpr (std::is_same_v<Value, ChannelValues>) {
    return SetArgument(slot, value.buffer) && !value.too_few;
  } else {
    // A pointer argument is passed by its own bytes, as the kernel's argument is a pointer too.
    return mf_Kivo_GpuKernelSetArg(slot, sizeof(Value), &value);  // NOLINT(bugprone-sizeof-expression)
  }
}

// Sets all of a kernel's arguments and its work sizes; kBadArgument when any is refused.
template <class... Values>
KivoStatus Bind(KernelSlot& slot, const WorkSize& work, const Values&... arguments) {
  bool bound = true;
  slot.next_argument = 0;
  ((bound &= SetArgument(slot, arguments)), ...);
  slot.next_argument = 0;
  bound &= mf_Kivo_GpuKernelSetWorkSize(slot, work);
  return bound ? KivoStatus::kOk : KivoStatus::kBadArgument;
}

// ---- Forward

// Tries every kernel of `part`, an OpEnv or a piece of one; kCannotRun when any fails, and a throw where the
// driver runs out of memory.
template <class Part>
KivoStatus EnqueueAll(Node, Part& part) {
  bool enqueued = true;
  ForEachPart(part, [&]<class Leaf>(Leaf& leaf) {
    if constexpr (std::is_same_v<Leaf, KernelSlot>) enqueued &= mf_Kivo_GpuKernelEnqueue(leaf);
  });
  return enqueued ? KivoStatus::kOk : KivoStatus::kCannotRun;
}

// ---- Descriptors

// Gives back what a part holds, and forgets it.
void Destroy(KernelSlot& slot);
void Destroy(OwnedTensor& tensor);
void Destroy(ScratchTensor& tensor);
void Destroy(HostBlock& block);
inline void Destroy(BlockIndex&) {}
inline void Destroy(PartsFlag& flag) { flag = 0; }

// Only forgets it: a stored image's pointers mean nothing.
inline void Forget(KernelSlot& slot) { slot.kernel = nullptr; }
inline void Forget(TensorRecord& tensor) { tensor.data = nullptr; }
inline void Forget(HostBlock& block) { block = {nullptr, 0}; }
inline void Forget(BlockIndex&) {}
inline void Forget(PartsFlag& flag) { flag = 0; }

template <class Env>
Env EnvOfStep(KivoStatus (*)(Node, Env&));

// A function of (Node, Env&) as a slot of a descriptor.
template <auto kStep, class... Unused>
KivoStatus AsSlot(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node, Unused...) {
  return kStep(Node(net, node), net.at(env.as<decltype(EnvOfStep(kStep))>()));
}

template <class Env>
KivoStatus DestroyParts(Node, Env& env) {
  ForEachPart(env, [](auto& part) { Destroy(part); });
  return KivoStatus::kOk;
}

template <class Env>
void ForgetParts(NetImage net, Ref<OpEnv> env) {
  ForEachPart(net.at(env.as<Env>()), [](auto& part) { Forget(part); });
}

// Create may rely on input 0 and output 0, and Prepare on its blocks.
template <class Env>
bool AuditParts(NetImage net, Ref<OpEnv> env, Ref<NodeRecord> node) {
  bool sound = Node(net, node).input_count() > 0 && Node(net, node).output_count() > 0;
  ForEachPart(net.at(env.as<Env>()), [&]<class Leaf>(Leaf& leaf) {
    if constexpr (std::is_same_v<Leaf, BlockIndex>) sound &= IsBlockOrNone(net, leaf.index);
  });
  return sound;
}

// A step that runs out of memory, ours or the driver's, says so, and the caller may try again: the loader a
// Create, whatever it made being in the OpEnv, where the release finds it; the next run a Prepare or Forward.
template <auto kStep>
KivoStatus StepReportingMemory(Node node, decltype(EnvOfStep(kStep))& env) {
  return ReportingMemory([&] { return kStep(node, env); });
}

// The descriptor of an operator whose steps are functions of (Node, Env&).
template <auto kCreate, auto kPrepare, auto kForward = &EnqueueAll<decltype(EnvOfStep(kPrepare))>>
constexpr OpDescriptor Operator(OpCode code, OpDescriptor::RunSlot bind_external_data = nullptr) {
  using Env = decltype(EnvOfStep(kPrepare));
  return {.code = code,
          .size = sizeof(Env),
          .rebase_scratch = AsSlot<&StepReportingMemory<kCreate>, Ref<MemoryPlan>>,
          .release_scratch = AsSlot<&DestroyParts<Env>, Ref<MemoryPlan>>,
          .prepare = AsSlot<&StepReportingMemory<kPrepare>>,
          .forward = AsSlot<&StepReportingMemory<kForward>>,
          .bind_external_data = bind_external_data,
          .audit = AuditParts<Env>,
          .clear_pointers = ForgetParts<Env>};
}

// None for a node that the operator refuses (kBadArgument).
using KernelName = std::optional<std::string>;

template <size_t kSize>
struct NameLiteral {
  constexpr NameLiteral(const char (&literal)[kSize]) { std::copy_n(literal, kSize, text); }
  char text[kSize];
};

template <NameLiteral kName>
KernelName Named(Node) {
  return kName.text;
}

template <KernelName (*kNameOf)(Node), class Env>
KivoStatus CreateSingleKernel(Node node, Env& env) {
  const KernelName name = kNameOf(node);
  return name ? CreateKernel(env.kernel, node, *name) : KivoStatus::kBadArgument;
}

template <KernelName (*kNameOf)(Node), auto kPrepare>
constexpr OpDescriptor SingleKernel(OpCode code) {
  return Operator<&CreateSingleKernel<kNameOf, decltype(EnvOfStep(kPrepare))>, kPrepare>(code);
}

}  // namespace zeltora::nn::gpu
